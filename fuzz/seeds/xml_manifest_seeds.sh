#!/usr/bin/env bash
# Writes the seed corpus of the xml_manifest fuzz target: update manifests of every shape the engine
# update reads, and the reader's quirks.
#   fuzz/seeds/xml_manifest_seeds.sh <output folder>
set -euo pipefail
out=${1:?usage: xml_manifest_seeds.sh <output folder>}
mkdir -p "$out"

engine='<RAZUrezuzorV32.exe url="http://cdn/engine.7z" hash="http://cdn/engine.7z.md4" ver="3.2.1.0"/>'
all='<all><all url="http://cdn/all.zip" hash="http://cdn/all.zip.md4"/></all>'

printf '%s\n' '<?xml version="1.0" encoding="UTF-8"?>' "<updater><file>$engine</file>$all</updater>" >"$out/one-file.xml"
printf '%s\n' '<?xml version="1.0"?>' "<updater><file>$engine<helper.dll url=\"h.7z\" ver=\"1\"/></file>$all</updater>" \
    >"$out/two-files.xml"
printf '%s\n' '<?xml version="1.0"?>' '<!-- comment --><?pi data?>' \
    "<u><FILE><razurezuzorv32.EXE url=\"a&amp;b&lt;c&#x41;&#54620;\" ver=\"1\"/></FILE><![CDATA[<x>]]>text</u>" \
    >"$out/entities-and-markup.xml"
printf '%s' '<u a="1"	b="2"
c="3" d=4 e="5" f="6/><x>1</x><y>2</y><p/>' >"$out/attribute-quirks.xml"
printf '%s' '<?x?><a><b></a>' >"$out/unclosed.xml"
printf '%s' 'no markup at all' >"$out/text.xml"
