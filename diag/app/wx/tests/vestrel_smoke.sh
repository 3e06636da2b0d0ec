#!/usr/bin/env bash
# Smoke runs of the program in a temporary working folder.
#   vestrel_smoke.sh VESTREL CASE
# CASE: batch-no-scanner | batch-families | batch-frame-pair | batch-args | dialog-click
set -euo pipefail
vestrel=$1
case_name=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }

case "$case_name" in
  batch-no-scanner)
    # A simulated bus with no diagnosis scanner on it: the two lines, no file.
    set +e
    out=$("$vestrel" --simulate type5 --batch create-log)
    status=$?
    set -e
    [ "$status" = 1 ] || fail "create-log without a scanner exits $status"
    grep -qx 'searching for Velmora Scanner Device . . .' <<<"$out" || fail "no searching line"
    grep -qx 'No Velmora Scanner Device . . ' <<<"$out" || fail "no 'No ... Device' line"
    [ -z "$(ls -A)" ] || fail "files left: $(ls -A)"
    "$vestrel" --batch decrypt-all "$work" || fail "decrypt-all of an empty folder"
    ;;
  batch-families)
    # One scanner of each family on the simulated bus.
    out=$("$vestrel" --simulate dkr400,tarnholt10 --batch create-log) || fail "create-log exits $?"
    grep -qx 'searching for Velmora Scanner Device . . .' <<<"$out" || fail "no searching line"
    grep -qx 'Quillon-DkR400 Detected' <<<"$out" || fail "no DkR400 line"
    grep -q 'Tarnholt.* Detected$' <<<"$out" || fail "no Tarnholt line"
    [ "$(grep -cx '=> Log files are generated.' <<<"$out")" = 2 ] || fail "not two 'generated' lines"
    for suffix in sys dev i; do
      [ -f "Quillon-DkR400_TQ2-0001_$suffix" ] || fail "no DkR400 $suffix file"
    done
    [ "$(ls | wc -l)" = 6 ] || fail "not six files: $(ls)"
    out=$("$vestrel" --batch decrypt-all) || fail "decrypt-all exits $?"
    for kind in "system log" "device log" "image"; do
      n=$(grep -c "=> $kind file extracted\$" <<<"$out" || true)
      [ "$n" = 2 ] || fail "$n $kind files extracted, not 2"
    done
    ;;
  batch-frame-pair)
    # The frame-pair models: each opens, reads its calibration memory and
    # writes its three files.
    out=$("$vestrel" --simulate dkr550,dkr600,dkr700 --batch create-log) || fail "create-log exits $?"
    for model in DkR550 DkR600 DkR700; do
      grep -qx "Quillon-$model Detected" <<<"$out" || fail "no $model line"
    done
    [ "$(grep -cx '=> Log files are generated.' <<<"$out")" = 3 ] || fail "not three 'generated' lines"
    [ "$(ls | wc -l)" = 9 ] || fail "not nine files: $(ls)"
    ;;
  batch-args)
    set +e
    "$vestrel" --batch decrypt "$work/missing" >/dev/null; s1=$?
    "$vestrel" --batch unknown-mode 2>/dev/null; s2=$?
    "$vestrel" --simulate no-such-scanner --batch create-log 2>/dev/null; s3=$?
    set -e
    [ "$s1" = 1 ] || fail "decrypt of a missing file exits $s1"
    [ "$s2" = 2 ] || fail "an unknown mode exits $s2"
    [ "$s3" = 2 ] || fail "an unknown scanner exits $s3"
    ;;
  dialog-click)
    # The dialog starts, "Create Log" is clicked, the program ends cleanly.
    "$vestrel" --simulate dkr400 --click create-log || fail "the dialog run exits $?"
    [ -f Quillon-DkR400_TQ2-0001_sys ] || fail "the click wrote no diagnosis file"
    ;;
  *) fail "unknown case $case_name" ;;
esac
echo "ok: $case_name"
