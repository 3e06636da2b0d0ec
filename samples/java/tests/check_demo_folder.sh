#!/usr/bin/env bash
# The demonstration's output folder, named in a place other users share.
# Another user made the folder first, or put something under its name or on
# the way to it: the launcher refuses it in one line before anything runs,
# the victim's files stay as they were, and nothing waits on a named pipe. A
# folder of the user's own (or a missing one, then made owner-only) is taken,
# also through the user's own link or open to the user's private group.
#   check_demo_folder.sh RUN_DEMO JAVA SAMPLES_JAR
set -uo pipefail

run_demo=$1
java=$2
samples_jar=$3
other_user=65534 # nobody
# Far above what a refusal takes, also on a loaded machine: it only catches
# a hang (or a check that let the whole demonstration run).
hang_bound=120

base=$(mktemp -d)
trap 'rm -rf "$base"' EXIT
victim=$base/victim
# Where the user names the folder: anyone may add names there, as to the
# temporary folder.
tmp=$base/tmp
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Every entry under the victim's folder, with a checksum of each file.
victim_state() {
  find "$victim" -printf '%P %y %s\n' | sort
  find "$victim" -type f -exec md5sum {} + | sort
}

# Every entry of the shared place: kind, link target, rights and owner.
planted_state() {
  find "$base" -mindepth 1 -printf '%P %y %l %m %U\n' | sort
}

# What another user put at FOLDER (or on the way to it) before the run.
plant() {
  local shape=$1 folder=$2
  case $shape in
    link) ln -s "$victim" "$folder" ;;
    part) ln -s "$victim" "$(dirname "$folder")" ;;
    their-link)
      # In the user's own folder, but the link is another user's.
      ln -s "$victim" "$(dirname "$folder")"
      chown -h "$other_user:$other_user" "$(dirname "$folder")"
      ;;
    loop) ln -s "$(basename "$(dirname "$folder")")" "$(dirname "$folder")" ;;
    way | theirs)
      # A folder on the way where anyone may add names: open to others, or
      # another user's.
      mkdir "$(dirname "$folder")" && chmod 777 "$(dirname "$folder")"
      if [ "$shape" = theirs ]; then chown "$other_user:$other_user" "$(dirname "$folder")"; fi
      ;;
    open)
      # The shape the demo met: a folder anyone may write to, a link where
      # the prints go, a link and a named pipe at names of exported images.
      mkdir "$folder" && chmod 777 "$folder"
      ln -s "$victim" "$folder/synthetic-prints"
      ln -s "$victim/notes.txt" "$folder/1_1.bmp"
      mkfifo "$folder/1_1.jpg"
      ;;
    group) mkdir "$folder" && chmod 775 "$folder" && chgrp "$other_user" "$folder" ;;
    pipe) mkfifo "$folder" ;;
    file) echo "not a folder" >"$folder" ;;
    others) mkdir -m 755 "$folder" && chown "$other_user:$other_user" "$folder" ;;
  esac
}

# Planted shape | the folder named | the refusal said | needs root to plant.
refusals=(
  "link|tmp/my-demo|a link|"
  "part|tmp/shared/my-demo|$tmp/shared: a link|"
  "their-link|theirs/my-demo|$base/theirs: a link|root"
  "loop|loop/my-demo|$base/loop: too many links|"
  "way|tmp/open/my-demo|$tmp/open: others may write to it|"
  "theirs|tmp/theirs/my-demo|$tmp/theirs: another user's folder|root"
  "open|tmp/my-demo|others may write to it|"
  "group|tmp/my-demo|others may write to it|root"
  "pipe|tmp/my-demo|not a folder|"
  "file|tmp/my-demo|not a folder|"
  "others|tmp/my-demo|another user's folder|root"
)

for row in "${refusals[@]}"; do
  IFS='|' read -r shape name why needs <<<"$row"
  if [ "$needs" = root ] && [ "$(id -u)" -ne 0 ]; then
    echo "skipped: $shape (giving a folder away needs root)"
    continue
  fi
  rm -rf "$victim" "$tmp" "$base/theirs" "$base/loop"
  mkdir -m 700 "$victim"
  mkdir -m 1777 "$tmp"
  echo "the victim's notes" >"$victim/notes.txt"
  echo "the victim's print" >"$victim/print.pgm"
  echo "the victim's truth" >"$victim/print.txt"
  before=$(victim_state)
  folder=$base/$name
  plant "$shape" "$folder"
  planted=$(planted_state)

  said=$(timeout -k 5 "$hang_bound" "$run_demo" "$folder" 2>&1)
  status=$?

  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    fail "$shape: run_demo did not end"
  elif [ "$status" -ne 2 ]; then
    fail "$shape: run_demo exited with $status, not 2"
  fi
  expected="run_demo: output folder $folder refused: $why"
  [ "$said" = "$expected" ] || fail "$shape: run_demo said '$said', not '$expected'"
  [ "$(victim_state)" = "$before" ] || fail "$shape: the victim's folder changed"
  [ "$(planted_state)" = "$planted" ] || fail "$shape: what was planted changed"
done

# Folders that are taken: checked with the samples' folder check alone,
# which the launcher runs first (taking them with run_demo would run the
# whole demo).
take() {
  "$java" -cp "$samples_jar" com.velmora.samples.OwnFolder run_demo "$1"
}
rm -rf "$tmp" && mkdir -m 1777 "$tmp"
mkdir -m 700 "$base/private" "$base/real"
mkdir -m 755 "$base/readable"
ln -s real "$base/worklink"
taken=("$base/private" "$base/readable" "$base/new/my-demo" "$tmp/mine" "$base/worklink/my-demo")
if [ "$(id -u)" -eq 0 ]; then
  # Root's own group is root's private group.
  mkdir -m 775 "$tmp/group-own" && chgrp 0 "$tmp/group-own"
  taken+=("$tmp/group-own")
fi
for folder in "${taken[@]}"; do
  said=$(take "$folder" 2>&1)
  status=$?
  [ "$status" -eq 0 ] && [ -z "$said" ] || fail "$folder not taken ($status): $said"
done
for made in "$base/new" "$base/new/my-demo" "$tmp/mine" "$base/real/my-demo"; do
  rights=$(stat -c %a "$made")
  [ "$rights" = 700 ] || fail "$made was made with rights $rights, not 700"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the demo's output folder check refuses what was planted and takes the user's own"
