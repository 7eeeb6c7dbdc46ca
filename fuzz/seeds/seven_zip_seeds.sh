#!/usr/bin/env bash
# Writes the seed corpus of the seven_zip fuzz target: small 7z archives made with the 7zz tool, one for
# each method the engine update may use, with folders, a Korean name and a read-only file.
#   fuzz/seeds/seven_zip_seeds.sh <output folder>
set -euo pipefail
out=${1:?usage: seven_zip_seeds.sh <output folder>}
mkdir -p "$out"
out=$(cd "$out" && pwd)

content=$(mktemp -d)
trap 'rm -r -- "${content:?}"' EXIT
mkdir -p "$content/bin" "$content/empty" "$content/한글"
printf '\177ELF%0200d' 0 >"$content/bin/prog"
printf 'hello %.0s' $(seq 1 50) >"$content/한글/문서.txt"
printf 'read me' >"$content/readme.txt"
chmod a-w "$content/readme.txt"

make() { # <name> <7zz switches...>
    local name=$1
    shift
    rm -f "$out/$name.7z"
    (cd "$content" && 7zz a -t7z -bd -spd "$@" "$out/$name.7z" . >/dev/null)
}
make lzma -m0=LZMA
make lzma2 -m0=LZMA2
make bcj -m0=BCJ -m1=LZMA2
make bcj2 -m0=BCJ2 -m1=LZMA -m2=LZMA -m3=LZMA -mb0:1 -mb0s1:2 -mb0s2:3
make copy -m0=Copy -ms=off
make arm -m0=ARM -m1=LZMA2
