#!/usr/bin/env bash
# Fails when a program or library under the given folders would search the
# working folder (or any folder relative to it) for libraries: an empty
# element in its RPATH or RUNPATH (a leading, trailing or doubled colon) or
# one that is neither absolute nor relative to the file itself ($ORIGIN).
# Run from a folder another user can write, such a file would load a
# library planted there.
#   check_search_paths.sh FOLDER...
# Every file that may be run or loaded (an execute bit, or a shared
# library's name) is read, and checked when it is an ELF program or shared
# library; object files and archives are never loaded.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 FOLDER..." >&2; exit 2; }
command -v readelf >/dev/null || { echo "readelf (binutils) is missing" >&2; exit 2; }

# One readelf for many files: /dev/null (refused, silently) makes every
# batch name at least two files, so each file's part starts with "File:".
find "$@" -type f \( -perm /111 -o -name '*.so' -o -name '*.so.*' \) -print0 |
  xargs -0 -r sh -c 'readelf -h -d --wide /dev/null "$@" 2>/dev/null; exit 0' readelf |
  awk '
    function finish() {
      if (file != "" && linked) checked++
      file = ""; linked = 0
    }
    /^File: / { finish(); file = substr($0, 7); next }
    /^  Type: +(EXEC|DYN) / { linked = 1; next }
    /\((RPATH|RUNPATH)\)/ {
      if (!linked) next
      path = $0
      sub(/^.*\[/, "", path); sub(/\][[:space:]]*$/, "", path)
      n = split(path, element, ":")
      found = ""
      for (i = 1; i <= n; i++) {
        e = element[i]
        if (e ~ /^\// || e ~ /^\$\{?ORIGIN\}?(\/|$)/) continue
        found = found "\n  element " (e == "" ? "(empty: the working folder)" : e " (relative to the working folder)")
      }
      if (found != "") {
        bad++
        printf "FAIL: %s searches the working folder: %s%s\n", file, path, found
      }
    }
    END {
      finish()
      printf "%d programs and libraries read, %d searching the working folder\n", checked, bad
      if (checked == 0) { print "FAIL: no program or library found"; exit 1 }
      exit bad > 0
    }'
