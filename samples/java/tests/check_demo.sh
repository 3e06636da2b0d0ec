#!/usr/bin/env bash
# Runs the demonstration launcher into a fresh folder and checks what a user
# would check: the decisions in the report and the exported image files.
#   check_demo.sh RUN_DEMO
set -uo pipefail

run_demo=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
report=$out/report.txt
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Report lines that must be there: extended regular expression | why.
decision_checks=(
  "genuine +1_2 +-> MATCH +correct|a second impression of the claimed finger is accepted"
  "impostor +2_2 +-> NO MATCH +correct|another finger is refused against the claimed one"
  "enrolled +3_2 +-> finger 3 \(gallery index 2\) +correct|1:N finds an enrolled finger"
  "stranger +5_2 +-> not in the gallery +correct|1:N finds nobody for a finger never enrolled"
  "^Decisions: 6 of 6 correct|2 verifications in each template type, 2 identifications"
)

check_decisions() {
  local row pattern
  for row in "${decision_checks[@]}"; do
    pattern=${row%%|*}
    grep -Eq -- "$pattern" "$report" || fail "report lacks /$pattern/: ${row#*|}"
  done
  # One genuine and one impostor verification in each of the two template types.
  [ "$(grep -Ec 'genuine .*correct' "$report")" -eq 2 ] ||
    fail "expected a genuine verification in each template type"
  [ "$(grep -Ec 'impostor .*correct' "$report")" -eq 2 ] ||
    fail "expected an impostor verification in each template type"
  if grep -q WRONG "$report"; then
    fail "a decision is marked WRONG"
  fi
}

# Exported files: name | leading bytes in hex | why that signature.
file_checks=(
  "1_1.bmp|424d|BMP file header 'BM'"
  "1_1.jpg|ffd8ff|JPEG start-of-image marker"
  "1_1.jp2|0000000c6a5020200d0a870a|JPEG 2000 signature box"
  "1_1_19794-4.bin|46495200|ISO/IEC 19794-4 format identifier 'FIR' and a zero"
)

check_files() {
  local row name magic why file head_hex
  for row in "${file_checks[@]}"; do
    IFS='|' read -r name magic why <<<"$row"
    file=$out/result/$name
    if [ ! -s "$file" ]; then
      fail "$name missing or empty"
      continue
    fi
    head_hex=$(head -c $((${#magic} / 2)) "$file" | od -An -tx1 | tr -d ' \n')
    [ "$head_hex" = "$magic" ] || fail "$name starts with $head_hex, not $magic ($why)"
  done
}

"$run_demo" "$out/result" >"$report" 2>&1
status=$?
cat "$report"
echo "----"
[ "$status" -eq 0 ] || fail "run_demo exited with $status"
check_decisions
check_files

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "demo report and exported files are as expected"
