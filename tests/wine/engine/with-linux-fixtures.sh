#!/bin/sh
# Runs a command (the engine's test program) once for each suite that needs
# what only the Linux side can make or read in the prefix WINEPREFIX names:
#   - a small drive S:, a tmpfs of 32 MiB, for runs that do not fit;
#   - the setup's work-folder base "C:\Program Files\Kestrune Setup Files" as
#     a Unix symlink (which Wine shows as a reparse point) to C:\engine-docs,
#     a folder of documents that nothing may delete.
#   - the Unix error stream, where Wine's trace goes, kept in a file and read.
# Mounting needs root: without it the suites are skipped (exit code 77).
# Everything is taken down again however the command ends.
set -u
: "${WINEPREFIX:?with-linux-fixtures.sh: WINEPREFIX names no prefix}"
drive="$WINEPREFIX/small-drive"
c="$WINEPREFIX/drive_c"
base="$c/Program Files/Kestrune Setup Files"

take_down() {
  rm -f "$WINEPREFIX/dosdevices/s:"
  if mountpoint -q "$drive" 2>/dev/null; then umount "$drive"; fi
  rmdir "$drive" 2>/dev/null
  if [ -L "$base" ]; then rm -f "$base"; fi
  rm -rf "$c/engine-docs"
}
trap take_down EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

take_down
mkdir -p "$drive"
if ! mount -t tmpfs -o size=32m tmpfs "$drive" 2>/dev/null; then
  rmdir "$drive" 2>/dev/null
  echo "with-linux-fixtures.sh: a tmpfs cannot be mounted here (root is needed); skipped"
  exit 77
fi
ln -s "$drive" "$WINEPREFIX/dosdevices/s:"

# The small drive's suite first, while the base is the setup's own.
failed=0
GTEST_FILTER='SmallDrive.*' "$@" || failed=1

# The access list an app folder outside Program Files gets, seen in Wine's
# trace (Wine keeps no lists): the suite turns the trace on for its runs,
# and it reaches the Unix error stream, kept here in a file. The list must
# be set on C:\Apps\Kestrune Reader (owner, list, protected: 0x80000005)
# before the package writes the reader there and before the remover is
# opened (under its own name first, ~setup.new, then swapped in as
# setup.exe), and never for the install into Program Files after the suite's
# marker line.
trace="$WINEPREFIX/access-list-trace.txt"
GTEST_FILTER='AccessList.*' "$@" 2>"$trace" || failed=1
if ! awk '
  /^--- into Program Files ---$/ { inside = 1; next }
  !inside && !protect && index($0, "SetNamedSecurityInfoW L\"C:\\\\Apps\\\\Kestrune Reader\" 1 -2147483643") { protect = NR }
  !inside && !package && index($0, "CreateFileW L\"C:\\\\Apps\\\\Kestrune Reader\\\\kestrune-reader.exe\"") { package = NR }
  !inside && !remover && (index($0, "CreateFileW L\"C:\\\\Apps\\\\Kestrune Reader\\\\~setup.new\"") ||
                          index($0, "CreateFileW L\"C:\\\\Apps\\\\Kestrune Reader\\\\setup.exe\"")) { remover = NR }
  inside && index($0, "SetNamedSecurityInfoW") { again = NR }
  END {
    if (!protect) { print "with-linux-fixtures.sh: no access list was set on C:\\Apps\\Kestrune Reader"; exit 1 }
    if (!remover) { print "with-linux-fixtures.sh: the writing of the remover was not traced"; exit 1 }
    if (!package) { print "with-linux-fixtures.sh: the package writing the reader was not traced"; exit 1 }
    if (package < protect) { print "with-linux-fixtures.sh: the package wrote into the folder before it was protected"; exit 1 }
    if (remover < protect) { print "with-linux-fixtures.sh: the remover was written before its folder was protected"; exit 1 }
    if (again) { print "with-linux-fixtures.sh: an access list was set for the install into Program Files"; exit 1 }
    print "with-linux-fixtures.sh: the access list was set (trace line " protect ") before the package wrote (line " package ") and the remover was written (line " remover ")"
  }' "$trace"; then
  failed=1
fi
grep -v ':trace:' "$trace" >&2
rm -f "$trace"

# Then the base as a link to documents, with a numbered file and a numbered
# folder among them, as a run folder is named.
mkdir -p "$c/engine-docs/sub" "$c/engine-docs/4242"
echo "a letter" >"$c/engine-docs/letter.txt"
echo "scans" >"$c/engine-docs/sub/my scans.pdf"
echo "numbered" >"$c/engine-docs/12345"
echo "kept" >"$c/engine-docs/4242/kept.txt"
rm -rf "$base"
ln -s "$c/engine-docs" "$base"
GTEST_FILTER='LinkedWorkFolder.*' "$@" || failed=1
exit "$failed"
