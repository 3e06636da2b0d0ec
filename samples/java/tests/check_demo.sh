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

# Report lines: extended regular expression | how many lines match ("2+": at
# least 2) | why. The scanner part repeats its per-scanner lines for every
# model the scanner API opens, so those counts are minimums.
report_checks=(
  # The Glyptor part, on the print files.
  "genuine +1_2 +-> MATCH +correct|2|a second impression of the claimed finger is accepted, in both template types"
  "impostor +2_2 +-> NO MATCH +correct|2|another finger is refused against the claimed one, in both template types"
  "enrolled +3_2 +-> finger 3 \(gallery index 2\) +correct|1|1:N finds an enrolled finger"
  "stranger +5_2 +-> not in the gallery +correct|1|1:N finds nobody for a finger never enrolled"
  "^Decisions: 6 of 6 correct|1|2 verifications in each template type, 2 identifications"
  # The scanner part: the virtual type-5 scanner, and any other model the kit opens.
  "^  type5 +type code 1005 +device [0-9]+$|1|the type-5 virtual scanner is in the build and plugged in"
  "index [0-9]+ +ID [^ ]+ +type 1005 \(type5\)|1|the scanner API finds the plugged type-5 scanner"
  "^  A, 1st +scanner|1+|finger A's first impression is captured from the scanner"
  "^  A, 2nd +scanner|1+|finger A's second impression is captured from the scanner"
  "genuine +A, 2nd vs A, 1st -> MATCH +score .* correct|2+|two captures of finger A match, in both template types"
  "impostor +B +vs A, 1st -> NO MATCH +score .* correct|2+|finger B does not match finger A, in both template types"
  "enrolled +type5 A, 2nd +-> type[0-9]+ A \(gallery index [0-9]+\) +correct|1|1:N finds finger A among the enrolments of finger A"
  "stranger +type5 stranger +-> not in the gallery +correct|1|1:N finds nobody for the stranger"
  "^  mode [0-6] .* restored +correct$|7|a template survives encryption and decryption in every mode"
  "frames in .* with the finger on; each 320 x 480 pixels .* correct$|1|frames stream into the Java callback"
  "unplugged: [0-9]+ scanner\(s\) before, [0-9]+ after QVS_Update +correct|1|the kit notices the scanner is gone"
  "plugged in: [0-9]+ scanner\(s\) after QVS_Update; .* captures again +correct|1|and finds it again when it is back"
)

check_report() {
  local row pattern rest count why found
  for row in "${report_checks[@]}"; do
    pattern=${row%%|*}
    rest=${row#*|}
    count=${rest%%|*}
    why=${rest#*|}
    found=$(grep -Ec -- "$pattern" "$report")
    if [[ $count == *+ ]]; then
      [ "$found" -ge "${count%+}" ] ||
        fail "$found line(s) match /$pattern/, expected at least ${count%+}: $why"
    else
      [ "$found" -eq "$count" ] ||
        fail "$found line(s) match /$pattern/, expected $count: $why"
    fi
  done
  if grep -q WRONG "$report"; then
    fail "a decision is marked WRONG"
  fi
  # The scanner part ends the run with its own tally, all of it correct.
  tail -n 1 "$report" | grep -Eq '^Decisions: ([0-9]+) of \1 correct' ||
    fail "the last line is not a tally of correct decisions: $(tail -n 1 "$report")"
}

# Exported files: name | leading bytes in hex | why that signature.
file_checks=(
  "1_1.bmp|424d|BMP file header 'BM'"
  "1_1.jpg|ffd8ff|JPEG start-of-image marker"
  "1_1.jp2|0000000c6a5020200d0a870a|JPEG 2000 signature box"
  "1_1_19794-4.bin|46495200|ISO/IEC 19794-4 format identifier 'FIR' and a zero"
  "type5_finger_A.bmp|424d|BMP file header 'BM'"
  "type5_finger_A.wsq|ffa0|WSQ start-of-image marker"
  "type5_finger_A_19794-4.bin|46495200|ISO/IEC 19794-4 format identifier 'FIR' and a zero"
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
check_report
check_files

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "demo report and exported files are as expected"
