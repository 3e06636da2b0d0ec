#!/usr/bin/env bash
# The demonstration's output folder, named in a place other users share.
# Another user made the folder first, or put something under its name: the
# launcher refuses it in one line before anything runs, the victim's files
# stay as they were, and nothing waits on a named pipe. A folder of the
# user's own (or a missing one, then made owner-only) is taken.
#   check_demo_folder.sh RUN_DEMO OWN_FOLDER_SH
set -uo pipefail

run_demo=$1
own_folder=$2
other_user=65534 # nobody
# Far above what a refusal takes, also on a loaded machine: it only catches
# a hang (or a check that let the whole demonstration run).
hang_bound=120

base=$(mktemp -d)
trap 'rm -rf "$base"' EXIT
victim=$base/victim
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

# What another user put at FOLDER before the run.
plant() {
  local shape=$1 folder=$2
  case $shape in
    link) ln -s "$victim" "$folder" ;;
    part) ln -s "$victim" "$(dirname "$folder")" ;;
    way | theirs)
      # A folder on the way in a place anyone may add to (as the temporary
      # folder is): open to others, or another user's.
      mkdir "$base/shared" && chmod 1777 "$base/shared"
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
    group) mkdir "$folder" && chmod 775 "$folder" ;;
    pipe) mkfifo "$folder" ;;
    file) echo "not a folder" >"$folder" ;;
    others) mkdir -m 755 "$folder" && chown "$other_user:$other_user" "$folder" ;;
  esac
}

# Planted shape | the folder named | the refusal said | needs root to plant.
refusals=(
  "link|my-demo|a link|"
  "part|shared/my-demo|$base/shared: a link|"
  "way|shared/open/my-demo|$base/shared/open: others may write to it|"
  "theirs|shared/theirs/my-demo|$base/shared/theirs: another user's folder|root"
  "open|my-demo|others may write to it|"
  "group|my-demo|others may write to it|"
  "pipe|my-demo|not a folder|"
  "file|my-demo|not a folder|"
  "others|my-demo|another user's folder|root"
)

for row in "${refusals[@]}"; do
  IFS='|' read -r shape name why needs <<<"$row"
  if [ "$needs" = root ] && [ "$(id -u)" -ne 0 ]; then
    echo "skipped: $shape (giving a folder away needs root)"
    continue
  fi
  rm -rf "$victim" "$base/my-demo" "$base/shared"
  mkdir -m 700 "$victim"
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

# Folders that are taken: checked with the folder check alone, which the
# launcher runs first (taking them with run_demo would run the whole demo).
mkdir -m 700 "$base/private"
mkdir -m 755 "$base/readable"
for folder in "$base/private" "$base/readable" "$base/new/my-demo"; do
  said=$(bash "$own_folder" run_demo "$folder" 2>&1)
  status=$?
  [ "$status" -eq 0 ] && [ -z "$said" ] || fail "$folder not taken ($status): $said"
done
for made in "$base/new" "$base/new/my-demo"; do
  rights=$(stat -c %a "$made")
  [ "$rights" = 700 ] || fail "$made was made with rights $rights, not 700"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the demo's output folder check refuses what was planted and takes the user's own"
