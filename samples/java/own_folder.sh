#!/usr/bin/env bash
# Takes the folder a user names for a program's output, which may lie in a
# place other users share (the temporary folder):
#   own_folder.sh PROGRAM FOLDER
# A missing folder is made owner-only (0700), as are the missing folders on
# the way to it. A folder found there is taken only when it is a folder (not
# a link to one) of this user that no one else may write to: anyone who could
# write into it could put links or named pipes under the names the program
# writes. No part of the name may be a link, which could lead anywhere. Exit status 0 when the folder is taken; otherwise 2, after one line
# on standard error saying what was refused and why.
# The programs that then write there check the folder again on what they
# open, and create each file without following a link.
set -euo pipefail

program=$1
folder=$2

refuse() {
  echo "$program: output folder $folder refused: $1" >&2
  exit 2
}

part=$(dirname -- "$folder")
while [ "$part" != / ] && [ "$part" != . ]; do
  if [ -L "$part" ]; then refuse "a link at $(basename -- "$part")"; fi
  part=$(dirname -- "$part")
done
if [ ! -e "$folder" ] && [ ! -L "$folder" ]; then
  made=$( (umask 077 && mkdir -p -- "$folder") 2>&1) || refuse "${made##*: }"
fi
if [ -L "$folder" ]; then refuse "a link"; fi
if [ ! -d "$folder" ]; then refuse "not a folder"; fi
read -r owner rights < <(stat -c '%u %a' -- "$folder")
if [ "$owner" != "$(id -u)" ]; then refuse "another user's folder"; fi
if (((8#$rights & 8#022) != 0)); then refuse "others may write to it"; fi
