#!/usr/bin/env bash
# Sound output folders the demonstration must serve, each run whole: the
# prints and every exported image are written and every decision is right.
#   check_demo_sound_folders.sh RUN_DEMO
# Rows marked "opener" rely on fpgen following the user's own links and
# taking folders open only to the user's private group, as the Java samples
# do; the others pass with any fpgen that starts at the working folder.
set -uo pipefail

run_demo=$1
other_user=65534 # nobody

base=$(mktemp -d)
# A scratch account with a private group of its own, for the rows run as a
# second user (root reads every folder, so no folder would stop it), and a
# folder of the account's own in the temporary folder to plant them in.
account=kitdemo$$
account_made=no
own=
cleanup() {
  rm -rf "$base" ${own:+"$own"}
  if [ "$account_made" = yes ]; then
    userdel "$account" >/dev/null 2>&1
    groupdel "$account" >/dev/null 2>&1
  fi
}
trap cleanup EXIT
if [ "$(id -u)" -eq 0 ] &&
  useradd --user-group --no-create-home --shell /usr/sbin/nologin "$account" >/dev/null 2>&1; then
  account_made=yes
  own=$(mktemp -d)
  chown "$account:$account" "$own"
fi
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Prepares the row's folders in a folder of the user's own, ROW_BASE; prints
# the working folder and the name given.
prepare() {
  local b=$2
  mkdir -m 700 "$b"
  case $1 in
    relative)
      # The user's own working folder inside another user's folder, in a
      # place anyone may add names to: nothing above the working folder is
      # judged, as it is already open.
      mkdir -m 1777 "$b/tmp"
      mkdir -m 755 "$b/tmp/theirs"
      mkdir -m 700 "$b/tmp/theirs/work"
      chown "$other_user:$other_user" "$b/tmp/theirs"
      echo "$b/tmp/theirs/work|demo"
      ;;
    own-link)
      # As ~/worklink -> ~/real.
      mkdir -m 700 "$b/real"
      ln -s real "$b/worklink"
      echo "$b|$b/worklink/demo"
      ;;
    private-group)
      # A folder made under umask 002 on a system that gives each user a
      # group of their own (root's own group here), where anyone may add
      # names.
      mkdir -m 1777 "$b/tmp"
      mkdir -m 775 "$b/tmp/grp"
      chgrp 0 "$b/tmp/grp"
      echo "$b|$b/tmp/grp"
      ;;
    home | home-relative)
      # A multi-user system's /home, root's, which others may pass through
      # but not read (0711), with the user's own folder in it and the output
      # folder beneath: named from the user's folder, or from /home itself.
      chmod 711 "$b"
      mkdir -m 700 "$b/alice"
      chown "$account:$account" "$b/alice"
      if [ "$1" = home ]; then
        echo "$b/alice|$b/alice/demo"
      else
        echo "$b|alice/demo"
      fi
      ;;
  esac
}

# Row | needs root to plant, or the scratch account to run as | what it
# relies on.
rows=(
  "relative|root|"
  "own-link||opener"
  "private-group|root|opener"
  "home|account|"
  "home-relative|account|"
)

for row in "${rows[@]}"; do
  IFS='|' read -r name needs relies <<<"$row"
  if [ "$needs" = root ] && [ "$(id -u)" -ne 0 ]; then
    echo "skipped: $name (planting as another user or group needs root)"
    continue
  fi
  as=()
  row_base=$base
  if [ "$needs" = account ]; then
    if [ "$account_made" != yes ]; then
      echo "skipped: $name (a second user needs root and useradd)"
      continue
    fi
    as=(setpriv --reuid="$account" --regid="$account" --clear-groups)
    row_base=$own
  fi
  IFS='|' read -r cwd folder <<<"$(prepare "$name" "$row_base/$name")"
  report=$(cd "$cwd" && "${as[@]}" "$run_demo" "$folder" 2>&1)
  status=$?
  written=0
  for file in synthetic-prints/1_1.pgm 1_1.bmp type5_finger_A.bmp; do
    (cd "$cwd" && [ -s "$folder/$file" ]) && written=$((written + 1))
  done
  if [ "$status" -ne 0 ] || [ "$written" -ne 3 ]; then
    fail "$name${relies:+ ($relies)}: run_demo exited with $status, $written of 3 files written"
    echo "$report" | tail -n 5
  fi
  tail -n 1 <<<"$report" | grep -Eq '^Decisions: ([0-9]+) of \1 correct' ||
    fail "$name: the last line is not a tally of correct decisions"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the demonstration serves every sound output folder"
