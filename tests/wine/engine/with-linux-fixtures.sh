#!/bin/sh
# Runs a command (the engine's suites that need them) with what only the
# Linux side can make in the prefix WINEPREFIX names:
#   - a small drive S:, a tmpfs of 32 MiB, for runs that do not fit;
#   - C:\engine-links\base and C:\engine-links\777, Unix symlinks (Wine shows
#     them as reparse points) to C:\engine-docs and C:\engine-docs2, folders
#     of documents that nothing may delete.
# Mounting needs root: without it the suites are skipped (exit code 77).
# Everything is taken down again however the command ends.
set -u
: "${WINEPREFIX:?with-linux-fixtures.sh: WINEPREFIX names no prefix}"
drive="$WINEPREFIX/small-drive"
c="$WINEPREFIX/drive_c"

take_down() {
  rm -f "$WINEPREFIX/dosdevices/s:"
  if mountpoint -q "$drive" 2>/dev/null; then umount "$drive"; fi
  rmdir "$drive" 2>/dev/null
  rm -rf "$c/engine-links" "$c/engine-docs" "$c/engine-docs2"
  # A link the suite moved into the setup's place is taken away as a link.
  for link in "$c/Program Files/Kestrune Setup Files" "$c/Program Files/Kestrune Setup Files/777"; do
    if [ -L "$link" ]; then rm -f "$link"; fi
  done
}
trap take_down EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

take_down
mkdir -p "$drive"
if ! mount -t tmpfs -o size=32m tmpfs "$drive" 2>/dev/null; then
  echo "with-linux-fixtures.sh: a tmpfs cannot be mounted here (root is needed); skipped"
  exit 77
fi
ln -s "$drive" "$WINEPREFIX/dosdevices/s:"

mkdir -p "$c/engine-links" "$c/engine-docs/sub" "$c/engine-docs2"
echo "a letter" >"$c/engine-docs/letter.txt"
echo "scans" >"$c/engine-docs/sub/my scans.pdf"
echo "numbered" >"$c/engine-docs/12345"
mkdir -p "$c/engine-docs/4242"
echo "kept" >"$c/engine-docs/4242/kept.txt"
echo "more" >"$c/engine-docs2/more.txt"
ln -s "$c/engine-docs" "$c/engine-links/base"
ln -s "$c/engine-docs2" "$c/engine-links/777"

"$@"
