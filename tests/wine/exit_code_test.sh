#!/usr/bin/env bash
# The exit-code driver from the Linux side: wine's own status keeps at most
# the low 8 bits of a Windows program's exit code; the driver's result file
# holds the whole signed 32-bit code.
#
#   exit_code_test.sh WINE-RUN DRIVER RECORDER
set -uo pipefail
wine_run="$1" driver="$2" recorder="$3"
result="$WINEPREFIX/drive_c/exit-code.txt"
said="$(mktemp)"
trap 'rm -f "$said"' EXIT
failed=0

# Runs the driver; its status is the driver's. The driver ends with 0 or one
# of its own codes (120-122) and says why on its error stream, so an end
# with 1 and no word is Wine having lost the driver's start, as it does now
# and then on a busy machine: that run is made once more.
drive() {
  rm -f "$result"
  "$wine_run" "$driver" 'C:\exit-code.txt' "$@" >/dev/null 2>"$said"
  local status=$?
  if [ "$status" -eq 1 ] && [ ! -s "$said" ]; then
    echo "the driver ended with 1 without a word: Wine lost its start, once more" >&2
    rm -f "$result"
    "$wine_run" "$driver" 'C:\exit-code.txt' "$@" >/dev/null 2>"$said"
    status=$?
  fi
  return "$status"
}

for code in 0 7 255 256 300 -1 -1073741819 2147483647; do
  KESTRUNE_RECORD_EXIT="$code" drive "$recorder"
  status=$?
  read -r seen <"$result" || seen="(no result)"
  if [ "$status" -ne 0 ] || [ "$seen" != "$code" ]; then
    echo "exit code $code: the driver ended with $status and wrote $seen, saying: $(cat "$said")"
    failed=1
  fi
done

# A program that cannot be started: the driver says so with its own code.
drive 'C:\no such program.exe'
status=$?
if [ "$status" -ne 121 ] || [ -e "$result" ]; then
  echo "a missing program: the driver ended with $status, saying: $(cat "$said")"
  failed=1
fi
exit "$failed"
