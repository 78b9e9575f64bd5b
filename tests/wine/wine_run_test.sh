#!/usr/bin/env bash
# wine-run's rule for a start Wine loses: a program that says its wmain and
# ended without saying it is started once more; one that said it and failed
# is never run twice, and its failure names its exit code; a program that
# does not say its wmain is run as it was, with nothing added.
#
#   wine_run_test.sh WINE-RUN PROGRAM     PROGRAM: a GoogleTest suite built for Windows
set -uo pipefail
wine_run="$1" program="$2"
real_wine="$(command -v wine || command -v wine64 || echo /usr/lib/wine/wine64)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }

# A wine that loses the first N starts (ends 1 and says nothing) and then
# either passes the program on to the real Wine or, under FAKE_END=CODE,
# plays a program that reached its wmain and ended with CODE.
mkdir "$work/bin"
cat >"$work/bin/wine" <<FAKE
#!/usr/bin/env bash
n=\$(( \$(cat "$work/starts" 2>/dev/null || echo 0) + 1 ))
echo "\$n" >"$work/starts"
[ "\$n" -le "\${FAKE_LOSE:-0}" ] && exit 1
if [ -n "\${FAKE_END:-}" ]; then
  [ "\${KESTRUNE_TRACE_WMAIN:-}" = 1 ] && echo "kestrune-trace wmain 1.0" >&2
  echo "the program's own words" >&2
  exit "\$FAKE_END"
fi
exec "$real_wine" "\$@"
FAKE
chmod +x "$work/bin/wine"
cp "$program" "$work/says-main.exe"
# The same bytes with the line's text put out of reach: a program that does not say it.
sed 's/kestrune-trace wmain/kestrune-trace xxxxx/g' "$program" >"$work/says-nothing.exe"

# NAME LOSE END PROGRAM: CODE STARTS STDOUT-PATTERN STDERR-PATTERN STDERR-ABSENT
cases=(
  "a lost start, made once more|1||says-main.exe|0|2|Sqlite|Wine lost its start|kestrune-trace wmain"
  "a start lost twice fails, saying so|2||says-main.exe|1|2||reached its wmain: no|"
  "a program that ran and failed is not run again|0|3|says-main.exe|3|1||reached its wmain: yes|lost its start"
  "a program that does not say its wmain is left as it was|1||says-nothing.exe|1|1|||wine-run"
  "a start that went well adds nothing|0||says-main.exe|0|1|Sqlite||wine-run"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name lose end prog want_code want_starts out_has err_has err_lacks <<<"$row"
  rm -f "$work/starts"
  PATH="$work/bin:$PATH" FAKE_LOSE="$lose" FAKE_END="$end" \
    "$wine_run" "$work/$prog" --gtest_list_tests >"$work/out" 2>"$work/err"
  code=$?
  starts=$(cat "$work/starts")
  [ "$code" = "$want_code" ] || fail "$name: ended with $code, not $want_code"
  [ "$starts" = "$want_starts" ] || fail "$name: $starts starts, not $want_starts"
  [ -z "$out_has" ] || grep -qF "$out_has" "$work/out" || fail "$name: its output lacks \"$out_has\""
  [ -z "$err_has" ] || grep -qF "$err_has" "$work/err" || fail "$name: its error stream lacks \"$err_has\""
  [ -z "$err_lacks" ] || ! grep -qF "$err_lacks" "$work/err" || fail "$name: its error stream holds \"$err_lacks\""
  if [ "$failed" = 1 ]; then echo "--- $name: error stream:"; cat "$work/err"; fi
done
exit "$failed"
