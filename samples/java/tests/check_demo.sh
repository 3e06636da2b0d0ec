#!/usr/bin/env bash
# Runs the demonstration launcher into a fresh folder and checks what a user
# would check: the decisions in the report and the exported image files.
#   check_demo.sh RUN_DEMO
set -uo pipefail

run_demo=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

"$run_demo" "$out/result" >"$out/report.txt" 2>&1
status=$?
cat "$out/report.txt"
echo "----"
[ "$status" -eq 0 ] || fail "run_demo exited with $status"

# Report lines that must be there, each with why.
report_checks=(
  "genuine +1_2 +-> MATCH +correct|a second impression of the enrolled finger is accepted (2001)"
  "impostor +2_2 +-> NO MATCH +correct|another finger is refused against the claimed one"
  "probe +5_2 +-> finger 5 \(gallery index 4\) +correct|1:N finds the probe's finger in the gallery"
  "^Decisions: ([0-9]+) of \\1 correct|every decision made is correct"
  "^Decisions: [1-9][0-9]* of|at least one decision was made"
)
for row in "${report_checks[@]}"; do
  pattern=${row%%|*}
  grep -Eq -- "$pattern" "$out/report.txt" || fail "report lacks /$pattern/: ${row#*|}"
done
# Both template types are verified: two genuine and two impostor lines.
[ "$(grep -Ec 'genuine .*correct' "$out/report.txt")" -eq 2 ] ||
  fail "expected a genuine verification in each template type"
[ "$(grep -Ec 'impostor .*correct' "$out/report.txt")" -eq 2 ] ||
  fail "expected an impostor verification in each template type"
grep -q WRONG "$out/report.txt" && fail "a decision is marked WRONG"

# Exported files: name, leading bytes (hex) and why that signature.
file_checks=(
  "1_1.bmp|424d|BMP file header 'BM'"
  "1_1.jpg|ffd8ff|JPEG start of image marker"
  "1_1.jp2|0000000c6a5020200d0a870a|JPEG 2000 signature box"
  "1_1_19794-4.bin|46495200|ISO/IEC 19794-4 record format identifier 'FIR\\0'"
)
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

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "demo report and exported files are as expected"
