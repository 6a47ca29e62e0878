#!/usr/bin/env bash
# plugin-check checks itself: the probe passes with its expectations, a
# wrong expectation fails, and the probe with deliberate faults (NaN output
# in 7-sample blocks, a half-applied bad state) fails with those findings.
# With "editor" as the fourth argument: the probe's editor is dragged under
# a private Xvfb and the change of "Gain" must be seen.
# usage: plugin_check_selftest.sh PLUGIN_CHECK PROBE FAULTY_PROBE [editor]
set -u
check="$1"; probe="$2"; faulty="$3"; mode="${4:-}"
here="$(cd "$(dirname "$0")/.." && pwd)"
expect="$here/plugin-check/expectations/host-probe.txt"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
fail() { echo "FAIL: $*"; cat "$log"; exit 1; }

if [ "$mode" = editor ]; then
  out=$(mktemp -d)
  "$check" --no-process --no-state --editor --xvfb --editor-wait 10000 --out-dir "$out" \
    --editor-actions "drag 20 40 250 40; await Gain" --expect-changed Gain --print-values "$probe" >"$log" 2>&1 \
    || fail "the editor drag was not seen"
  grep -q "Gain = 0.8" "$log" || fail "Gain is not 0.8 after the drag"
  [ -s "$out/host-probe-editor.png" ] && [ -s "$out/host-probe-editor-after.png" ] || fail "no screenshots"
  # A user's bare X server: no window manager, and started without -noreset
  # (it resets, forgetting its atoms, whenever its last client leaves).
  fifo="$out/display"; mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  xvfb=$!
  read -r -t 15 number <"$fifo" || { kill "$xvfb"; fail "no Xvfb"; }
  DISPLAY=":$number" "$check" --no-process --no-state --editor --editor-wait 10000 --out-dir "$out" "$probe" >"$log" 2>&1
  got=$?
  kill "$xvfb"; wait "$xvfb" 2>/dev/null
  [ "$got" -eq 0 ] || fail "the editor did not open on a bare X server without -noreset"
  rm -rf "$out"
  echo "editor self-test passed"
  exit 0
fi

"$check" --expect-file "$expect" "$probe" >"$log" 2>&1 || fail "the probe did not pass"
"$check" --no-process --no-state --expect "params=5" --expect "bus=in;audio;1;Key" "$probe" >"$log" 2>&1 \
  && fail "wrong expectations passed"
grep -q "found 4" "$log" || fail "the parameter count mismatch was not reported"
grep -q 'name is "Side", expected "Key"' "$log" || fail "the bus name mismatch was not reported"
"$check" --seconds nan "$probe" >"$log" 2>&1 && fail "a non-finite --seconds was taken"
grep -q -- "--seconds wants" "$log" || fail "the non-finite --seconds was not reported"
"$check" "$faulty" >"$log" 2>&1 && fail "the faulty probe passed"
grep -q "non-finite output at 48000 Hz, block size 7" "$log" || fail "the NaN block was not found"
grep -q "random bytes: the component state changed" "$log" || fail "the half-applied state was not found"
echo "plugin-check self-test passed"
