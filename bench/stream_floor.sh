#!/bin/sh
# The streaming floor of a safe rewrite of a hosts file, as whole processes: what any program
# that keeps a backup and replaces the file through a flushed temporary file must at least
# do, at the kernel's own copy speed (Debian's cat copies with copy_file_range).
#
#   stream_floor.sh HOSTS BACKUP_DIR
#
# A copy of HOSTS into BACKUP_DIR, a copy into a temporary file beside HOSTS, a flush of that
# file to disk, a rename over HOSTS, the removal of the backup.
set -e
tmp="$(dirname "$1")/.floor-tmp"
cat "$1" >"$2/floor.bak"
cat "$1" >"$tmp"
sync "$tmp"
mv "$tmp" "$1"
rm "$2/floor.bak"
