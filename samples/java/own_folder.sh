#!/usr/bin/env bash
# Takes the folder a user names for a program's output, which may lie in a
# place other users share (the temporary folder):
#   own_folder.sh PROGRAM FOLDER
# A missing folder is made owner-only (0700), as are the missing folders on
# the way to it. A folder found there is taken only when it is a folder (not
# a link to one) of this user that no one else may write to: anyone who could
# write into it could put links or named pipes under the names the program
# writes. The folders on the way are taken as fpgen takes them: none may be
# a link, which could lead anywhere, and one that stands where others may
# add names must be ours and closed to them as well.
# Exit status 0 when the folder is taken; otherwise 2, after one line on
# standard error saying what was refused and why.
# The programs that then write there check the folder again on what they
# open, and create each file without following a link.
set -euo pipefail

program=$1
folder=$2

refuse() {
  echo "$program: output folder $folder refused: $1" >&2
  exit 2
}

me=$(id -u)

# Why FOLDER is not ours alone; nothing when it is.
not_ours_alone() {
  local owner rights
  read -r owner rights < <(stat -c '%u %a' -- "$1")
  if [ "$owner" != "$me" ]; then
    echo "another user's folder"
  elif (((8#$rights & 8#022) != 0)); then
    echo "others may write to it"
  fi
}

# Whether only this user or the system may add names to FOLDER.
closed_to_others() {
  local owner rights
  read -r owner rights < <(stat -c '%u %a' -- "$1")
  { [ "$owner" = "$me" ] || [ "$owner" = 0 ]; } && (((8#$rights & 8#022) == 0))
}

# The folders on the way, from the top.
way=()
part=$(dirname -- "$folder")
while [ "$part" != / ] && [ "$part" != . ]; do
  way=("$part" "${way[@]}")
  part=$(dirname -- "$part")
done
for part in "${way[@]}"; do
  if [ -L "$part" ]; then refuse "$part: a link"; fi
  if [ ! -e "$part" ]; then break; fi # made below, owner-only
  if [ ! -d "$part" ]; then refuse "$part: not a folder"; fi
  if ! closed_to_others "$(dirname -- "$part")"; then
    why=$(not_ours_alone "$part")
    if [ -n "$why" ]; then refuse "$part: $why"; fi
  fi
done
if [ ! -e "$folder" ] && [ ! -L "$folder" ]; then
  made=$( (umask 077 && mkdir -p -- "$folder") 2>&1) || refuse "${made##*: }"
fi
if [ -L "$folder" ]; then refuse "a link"; fi
if [ ! -d "$folder" ]; then refuse "not a folder"; fi
why=$(not_ours_alone "$folder")
if [ -n "$why" ]; then refuse "$why"; fi
