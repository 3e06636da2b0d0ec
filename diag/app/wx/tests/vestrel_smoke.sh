#!/usr/bin/env bash
# Smoke runs of the program in a temporary working folder.
#   vestrel_smoke.sh VESTREL CASE
# CASE: batch-no-scanner | batch-families | batch-frame-pair | batch-args |
#       batch-unwritable | batch-decrypt-pipes | batch-decrypt-reasons | dialog-click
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
  batch-unwritable)
    # Folders and named pipes at every name the DkR400 writes: its files are
    # not written, nothing blocks, each name is listed and the run fails,
    # although the Tarnholt scanner writes its files.
    mkdir first
    (cd first && "$vestrel" --simulate dkr400,tarnholt10 --batch create-log >/dev/null) ||
      fail "the first create-log exits $?"
    names=$(cd first && ls Quillon-*)
    [ "$(wc -w <<<"$names")" = 3 ] || fail "not three DkR400 names: $names"
    mkdir planted
    cd planted
    i=0
    for name in $names; do
      if [ $((i % 2)) = 0 ]; then mkdir "$name"; else mkfifo "$name"; fi
      i=$((i + 1))
    done
    set +e
    out=$(timeout 60 "$vestrel" --simulate dkr400,tarnholt10 --batch create-log)
    status=$?
    set -e
    [ "$status" = 1 ] || fail "create-log over planted names exits $status"
    if grep -q "Quillon.*file is generated" <<<"$out"; then fail "a 'file is generated' line: $out"; fi
    [ "$(grep -cx '=> Log files are generated.' <<<"$out")" = 1 ] || fail "not one 'generated' line: $out"
    grep -qx '=> Log files cannot all be written.' <<<"$out" || fail "no 'cannot' line: $out"
    for name in $names; do
      grep -q "^$name=> " <<<"$out" || fail "$name is not listed: $out"
      [ -f "$name" ] && fail "$name was replaced by a file"
    done
    [ "$(ls Tarnholt-* | wc -l)" = 3 ] || fail "the Tarnholt files are missing"
    ;;
  batch-decrypt-pipes)
    # Named pipes at the output names of decrypt-all: the walk ends, the
    # pipes stay, and the list says why nothing was written.
    "$vestrel" --simulate dkr400 --batch create-log >/dev/null || fail "create-log exits $?"
    for name in *; do mkfifo "$name.txt" "$name.bmp"; done
    set +e
    out=$(timeout 60 "$vestrel" --batch decrypt-all)
    status=$?
    set -e
    [ "$status" = 0 ] || fail "decrypt-all exits $status"
    for name in Quillon-DkR400_TQ2-0001_sys Quillon-DkR400_TQ2-0001_dev Quillon-DkR400_TQ2-0001_i; do
      grep -qx "$name=> output name is not a regular file, nothing written" <<<"$out" ||
        fail "$name: no entry for its pipe: $out"
    done
    [ "$(find . -type p | wc -l)" = 6 ] || fail "the pipes did not stay"
    ;;
  batch-decrypt-reasons)
    # Inputs that cannot be deciphered: each run fails and says why.
    ln -s loop_b loop_a
    ln -s loop_a loop_b
    ln -s nowhere dangling
    mkdir folder
    for case_line in "loop_a:loop" "dangling:dangling" "folder:folder" "missing:no such file"; do
      input=${case_line%%:*}
      reason=${case_line#*:}
      set +e
      err=$("$vestrel" --batch decrypt "$input" 2>&1 >/dev/null)
      status=$?
      set -e
      [ "$status" = 1 ] || fail "decrypt $input exits $status"
      grep -q "$input" <<<"$err" || fail "decrypt $input: no message naming it: '$err'"
      grep -qi "$reason" <<<"$err" || fail "decrypt $input: the message does not say '$reason': '$err'"
    done
    ;;
  dialog-click)
    # The dialog starts, "Create Log" is clicked, the program ends cleanly.
    "$vestrel" --simulate dkr400 --click create-log || fail "the dialog run exits $?"
    [ -f Quillon-DkR400_TQ2-0001_sys ] || fail "the click wrote no diagnosis file"
    ;;
  *) fail "unknown case $case_name" ;;
esac
echo "ok: $case_name"
