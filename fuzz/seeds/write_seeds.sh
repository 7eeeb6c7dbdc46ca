#!/usr/bin/env bash
# Writes the seeds of a table into a folder: write_seeds.sh <table> <folder>.
# Each line of the table is a file name, one space, and the file's bytes with printf's backslash escapes
# (\r, \n, \t, \xHH); empty lines and lines starting with '#' are skipped.
set -euo pipefail
table=$1
out=$2
while IFS= read -r line || [[ -n "$line" ]]; do
    [[ -z "$line" || "$line" == \#* ]] && continue
    printf '%b' "${line#* }" >"$out/${line%% *}"
done <"$table"
