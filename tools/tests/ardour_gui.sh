#!/usr/bin/env bash
# Every bundle in Ardour 7's own GUI, as a user works with it: a private
# Xvfb with a window manager (openbox), the dummy audio backend playing a
# swelling sine sweep, one session with a track per plug-in instance (two TAVROs and two
# ORBLENs among them), built headless with luasession first. Then, through
# the mixer: each editor opens (double-click on its insert), repaints where
# it shows live audio while the transport rolls, and a mouse drag moves a
# parameter (read from the saved session); TAVRO goes fullscreen and back
# (F11, then F11 and Esc); an editor closes and opens again; of two open
# ORBLEN editors one plug-in is deleted and the other editor must still
# repaint and answer the mouse; TAVRO's EQ preset picker (zenity) is opened
# and cancelled four times, and LATTIS's colour picker once, from its theme
# dialog; on TAVRO's EQ page an edit, "Add band" and the editor's undo;
# "Enter value…" on a TAVRO knob by mouse, a typed value and Enter; the
# session is saved (the edits must be in it) and Ardour quits; luasession
# loads the saved session and the plug-ins themselves must report the
# saved values. A crash is a failure at any step, never a retry.
# Ardour must not crash, and nothing but the lines Ardour always prints
# (tools/ardour-gui/stderr-allowed.txt) may reach its stderr. Screenshots and
# logs stay in WORK_DIR. Skipped (exit 77) without Ardour, Xvfb, openbox,
# xdotool, wmctrl or ImageMagick. See tools/ardour-gui/README.md.
# usage: ardour_gui.sh VST3_DIR WORK_DIR
set -u
vst3_dir="$1"; work="$2"
here="$(cd "$(dirname "$0")/../ardour-gui" && pwd)"
table="$here/plugins.txt"
ardour_lib=/usr/lib/ardour7
for tool in ardour Xvfb openbox xdotool wmctrl xwininfo import convert compare; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed: skipped"; exit 77; }
done
[ -x "$ardour_lib/luasession" ] && [ -x "$ardour_lib/ardour-vst3-scanner" ] ||
  { echo "Ardour 7 (luasession, ardour-vst3-scanner) is not installed: skipped"; exit 77; }

rm -rf "$work"
mkdir -p "$work/home/.config/ardour7" "$work/home/.cache" "$work/home/.local/share" "$work/plugins" "$work/shots"
log="$work/steps.log"
start_time=$SECONDS
say() { printf '%s\n' "$*" | tee -a "$log"; }
# A step's time, in the log only.
mark() { printf '%4d s  %s\n' $((SECONDS - start_time)) "$*" >>"$log"; }
failures=0
fail() { say "FAIL $*"; failures=$((failures + 1)); }
# Stops the run at once (Ardour gone, a window that never came).
abort() { fail "$*"; finish; }

# ---- The plug-ins and their rows ----
trim() { local s="$1"; s="${s#"${s%%[![:space:]]*}"}"; printf '%s' "${s%"${s##*[![:space:]]}"}"; }
declare -a B_NAME B_PLUGIN B_TRACKS B_SHOW B_ACTIONS B_DRAG B_PARAM B_METERS
while IFS= read -r line; do
  [[ "$line" =~ ^[[:space:]]*(#|$) ]] && continue
  IFS='|' read -r -a f <<< "$line"
  plugin=$(trim "${f[1]}")
  [ "$plugin" = "-" ] && continue
  [ -d "$vst3_dir/$(trim "${f[0]}").vst3" ] || continue
  B_NAME+=("$(trim "${f[0]}")"); B_PLUGIN+=("$plugin"); B_TRACKS+=("$(trim "${f[2]}")")
  B_SHOW+=("$(trim "${f[3]}")"); B_ACTIONS+=("$(trim "${f[4]}")"); B_DRAG+=("$(trim "${f[5]}")")
  B_PARAM+=("$(trim "${f[6]}")"); B_METERS+=("$(trim "${f[7]}")")
done < "$table"
if [ ${#B_NAME[@]} -eq 0 ]; then echo "no deliverable bundles in $vst3_dir"; exit 0; fi
# One entry per track, in session (and mixer strip) order.
declare -a T_NAME T_ROW
plugin_list=""
for i in "${!B_NAME[@]}"; do
  IFS=',' read -r -a names <<< "${B_TRACKS[$i]}"
  for n in "${names[@]}"; do
    T_NAME+=("$(trim "$n")"); T_ROW+=("$i")
    plugin_list+="${B_PLUGIN[$i]}|$(trim "$n");"
  done
  ln -s "$(cd "$vst3_dir/${B_NAME[$i]}.vst3" && pwd)" "$work/plugins/${B_NAME[$i]}.vst3"
done
track_index() { local t; for t in "${!T_NAME[@]}"; do [ "${T_NAME[$t]}" = "$1" ] && { echo "$t"; return; }; done; echo -1; }

# ---- A scratch home: the dummy backend (a swelling sine sweep, so meters
# move) starts by itself, no
# first-run wizard, the plug-in folder; caches under it ----
home="$work/home"
cat > "$home/.config/ardour7/config" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="try-autostart-engine" value="1"/>
    <Option name="plugin-path-vst3" value="$work/plugins"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="Normal Speed" device="Sine Sweep Swell" input-device="" output-device="" sample-rate="48000" buffer-size="1024" n-periods="0" input-latency="0" output-latency="0" lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="1 in, 1 out, Silence" lru="1">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
XML
touch "$home/.config/ardour7/.a7"   # Ardour 7 has been run here before: no welcome wizard
# No LV2 or LADSPA plug-ins: Ardour would index every one installed at each
# start (seconds of the test's time for nothing it uses).
mkdir -p "$work/no-plugins"
base_env=(env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache"
          LV2_PATH="$work/no-plugins" LADSPA_PATH="$work/no-plugins")
lua_env=("${base_env[@]}" LD_LIBRARY_PATH="$ardour_lib" ARDOUR_DATA_PATH=/usr/share/ardour7
         ARDOUR_CONFIG_PATH=/etc/ardour7 ARDOUR_DLL_PATH="$ardour_lib")

# ---- Index the bundles and build the session headless ----
# Ardour takes a scan from its cache only while the cache file is newer,
# in whole seconds, than the module: a bundle built in the second of its
# scan would stay unknown to luasession. The scan waits for the next second.
newest=$(find -L "$work/plugins" -type f -printf '%T@\n' | sort -n | tail -1)
while [ "$(date +%s)" -le "${newest%.*}" ]; do sleep 0.1; done
for i in "${!B_NAME[@]}"; do
  if ! "${lua_env[@]}" timeout -k 5 60 "$ardour_lib/ardour-vst3-scanner" "$work/plugins/${B_NAME[$i]}.vst3" \
       >>"$work/scan.log" 2>&1; then
    say "FAIL Ardour's scanner refused ${B_NAME[$i]}"; exit 1
  fi
done
session_dir="$work/session"; session_name="gui"; session_file="$session_dir/$session_name.ardour"
build_session() {
  rm -rf "$session_dir"
  "${lua_env[@]}" VASK_SESSION_DIR="$session_dir" VASK_SESSION_NAME="$session_name" VASK_PLUGINS="$plugin_list" \
    timeout -k 5 60 "$ardour_lib/luasession" "$here/build_session.lua" </dev/null >"$work/build.log" 2>&1
}
# A build that luasession does not survive, or that fails in any other
# way, fails the test (a crash is never retried).
build_session; rc=$?
if [ "$rc" -ne 0 ] || ! grep -q '^build: done$' "$work/build.log"; then
  say "FAIL the session was not built (luasession exit $rc):"
  grep -v '^ dev' "$work/build.log" | tail -20 | sed 's/^/       /'; exit 1
fi
cp "$session_file" "$work/session-built.ardour"
say "session: ${#T_NAME[@]} tracks (${plugin_list//|/ on }) built in $((SECONDS - start_time)) s"

# ---- Private X server and window manager ----
display=""
for n in $(seq 140 199); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
  Xvfb ":$n" -screen 0 1920x1200x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  if kill -0 "$xvfb_pid" 2>/dev/null && [ -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "no private X display could be started"; exit 1; }
export DISPLAY="$display"
"${base_env[@]}" openbox >"$work/openbox.log" 2>&1 &
wm_pid=$!
for _ in $(seq 50); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.1; done
ardour_pid=""
cleanup() {
  [ -n "$ardour_pid" ] && kill -9 "$ardour_pid" 2>/dev/null
  kill "$wm_pid" "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT

# ---- Screen helpers ----
shot_count=0
# shot NAME: the whole screen into shots/NN-NAME.png, named in SHOT.
shot() {
  shot_count=$((shot_count + 1))
  SHOT=$(printf '%s/shots/%02d-%s.png' "$work" "$shot_count" "$1")
  import -window root -quality 10 "$SHOT" 2>/dev/null
}
# differs A B X Y W H: the two screenshots differ in that screen rectangle
# (more than 50 pixels by more than 2 %).
differs() {
  local n
  n=$(compare -metric AE -fuzz 2% "$1[${5}x${6}+${3}+${4}]" "$2[${5}x${6}+${3}+${4}]" null: 2>&1 >/dev/null)
  awk -v n="${n%% *}" 'BEGIN { exit !(n + 0 > 50) }'
}
# repaints NAME X Y W H: screenshots 0.7 s apart (at most four) differ in
# that rectangle; the first is in SHOT, the last in LAST_SHOT.
repaints() {
  local first k
  shot "$1"; first=$SHOT
  for k in 1 2 3; do
    sleep 0.7; shot "$1-later"; LAST_SHOT=$SHOT
    differs "$first" "$LAST_SHOT" "$2" "$3" "$4" "$5" && { SHOT=$first; return 0; }
  done
  SHOT=$first
  return 1
}
# lively FILE X Y W H: the rectangle is not one flat colour (a black or
# unpainted window is).
lively() {
  local sd
  sd=$(convert "$1" -crop "${4}x${5}+${2}+${3}" +repage -colorspace Gray -format '%[fx:standard_deviation]' info: 2>/dev/null)
  awk -v s="${sd:-0}" 'BEGIN { exit !(s > 0.02) }'
}
# window_id TITLE-REGEX: the first top-level window whose title matches.
window_id() { wmctrl -l | awk -v re="$1" '{ t=""; for (i=4;i<=NF;i++) t=t (i>4?" ":"") $i; if (t ~ re) { print $1; exit } }'; }
# await_window TITLE-REGEX SECONDS: waits for it, prints its id.
await_window() {
  local id
  for _ in $(seq $(( $2 * 10 ))); do
    id=$(window_id "$1"); [ -n "$id" ] && { printf '%s' "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
await_gone() {
  for _ in $(seq $(( $2 * 10 ))); do [ -z "$(window_id "$1")" ] && return 0; sleep 0.1; done
  return 1
}
# focus_inside WINDOW WHOSE: whether the keyboard focus is on one of WINDOW's
# descendants (indented lines of xwininfo, not its own header line);
# WHOSE "plug-in": a window of another X client than Ardour (another
# resource-id base), "any": whoever made it. `getwindowfocus -f` reports the
# focused window itself (without -f, xdotool reports its top-level).
focus_inside() {
  local focus
  focus=$(xdotool getwindowfocus -f 2>/dev/null) && [ -n "$focus" ] || return 1
  [ "$2" = any ] || [ $(( focus >> 21 )) -ne $(( $1 >> 21 )) ] || return 1
  xwininfo -tree -id "$1" 2>/dev/null | grep -qiE "^[[:space:]]+$(printf '0x%x' "$focus")[[:space:]]"
}
# await_focus WINDOW SECONDS WHOSE: waits until focus_inside holds.
await_focus() {
  for _ in $(seq $(( $2 * 10 ))); do focus_inside "$1" "$3" && return 0; sleep 0.1; done
  return 1
}
# await_focus_in WINDOW SECONDS: the focus on a window of the plug-in's own
# inside WINDOW (a click's focus reaches the embedded editor through the
# editor's next event pass, later under load; a key sent before then goes to
# Ardour's window).
await_focus_in() { await_focus "$1" "$2" plug-in; }
# await_window_focused WINDOW SECONDS: the focus on any of WINDOW's
# descendants: a window the window manager has activated hands its focus to
# a child window of Ardour's own (its toolkit's focus window) once Ardour has
# read the manager's message, which under load comes late; an editor clicked
# before then loses the focus to it again.
await_window_focused() { await_focus "$1" "$2" any; }
ardour_alive() { [ -n "$ardour_pid" ] && kill -0 "$ardour_pid" 2>/dev/null; }
# view_geometry WINDOW: "X Y W H" on screen of the plug-in's view in Ardour's
# plug-in window: the outermost window inside it made by another X client
# (the plug-in's own connection; Ardour's windows share its id base).
view_geometry() {
  xwininfo -tree -id "$1" 2>/dev/null | awk -v top="$1" '
    function base(id,  i, n) {
      n = 0; id = tolower(id)
      for (i = 3; i <= length(id); i++) n = n * 16 + index("0123456789abcdef", substr(id, i, 1)) - 1
      return int(n / 2097152)
    }
    /^[[:space:]]+0x[0-9a-f]+ / {
      match($0, /^ */); depth = RLENGTH
      if (base($1) == base(top)) next
      if (!match($0, /[0-9]+x[0-9]+\+-?[0-9]+\+-?[0-9]+  \+-?[0-9]+\+-?[0-9]+/)) next
      g = substr($0, RSTART, RLENGTH); split(g, p, /[x+ ]+/)
      if (best == "" || depth < bestDepth) { bestDepth = depth; best = p[5] " " p[6] " " p[1] " " p[2] }
    }
    END { if (best != "") print best }'
}
# client_base WINDOW: the resource-id base of the X client that made the
# window (each connection's windows share it).
client_base() { printf '%d' $(( $1 >> 21 )); }
# view_window WINDOW: the id of the plug-in's view in Ardour's plug-in window
# (the outermost window inside it made by another X client).
view_window() {
  local top="$1" id
  xwininfo -tree -id "$top" 2>/dev/null | awk '/^[[:space:]]+0x[0-9a-f]+ / { print $1 }' | while read -r id; do
    [ "$(client_base "$id")" -ne "$(client_base "$top")" ] && { printf '%s' "$id"; break; }
  done
}
# popup_geometry VIEW: "X Y W H" on screen of a popup (a menu) the plug-in
# shows: a viewable window at the top of the screen made by the view's own
# X client (menus are override-redirect: no window list shows them).
popup_geometry() {
  local base id info
  base=$(client_base "$1")
  xwininfo -root -children 2>/dev/null | awk '/^[[:space:]]+0x[0-9a-f]+ / { print $1 }' | while read -r id; do
    [ "$(client_base "$id")" -eq "$base" ] || continue
    info=$(xwininfo -id "$id" 2>/dev/null)
    grep -q 'Map State: IsViewable' <<< "$info" || continue
    awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
         /^ *Width:/ { w = $NF } /^ *Height:/ { h = $NF }
         END { if (w > 20 && h > 20) print x, y, w, h }' <<< "$info"
  done | head -1
}
# await_popup VIEW SECONDS: waits for the plug-in's popup, prints its geometry.
await_popup() {
  local g
  for _ in $(seq $(( $2 * 10 ))); do
    g=$(popup_geometry "$1"); [ -n "$g" ] && { printf '%s' "$g"; return 0; }
    sleep 0.1
  done
  return 1
}
# await_no_popup VIEW SECONDS: waits until the plug-in shows no popup.
await_no_popup() {
  for _ in $(seq $(( $2 * 10 ))); do [ -z "$(popup_geometry "$1")" ] && return 0; sleep 0.1; done
  return 1
}
# client_origin WINDOW: "X Y" on screen of a top-level window's client area.
client_origin() {
  xwininfo -id "$1" 2>/dev/null | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } END { print x, y }'
}
# act X0 Y0 STEPS: xdotool steps at view coordinates ("click X Y", "wait MS").
act() {
  local x0="$1" y0="$2" step verb a b
  IFS=';' read -r -a steps <<< "$3"
  for step in "${steps[@]}"; do
    read -r verb a b <<< "$step"
    case "$verb" in
      click) xdotool mousemove $((x0 + a)) $((y0 + b)) click 1 ;;
      wait) sleep "$(awk -v m="$a" 'BEGIN { print m / 1000 }')" ;;
      ""|-) ;;
    esac
  done
}
# drag X0 Y0 "X1 Y1 X2 Y2": a mouse drag in 12 steps at view coordinates.
drag() {
  local x0="$1" y0="$2" x1 y1 x2 y2 k
  read -r x1 y1 x2 y2 <<< "$3"
  xdotool mousemove $((x0 + x1)) $((y0 + y1)) mousedown 1
  for k in $(seq 1 12); do
    xdotool mousemove $((x0 + x1 + (x2 - x1) * k / 12)) $((y0 + y1 + (y2 - y1) * k / 12)); sleep 0.03
  done
  xdotool mouseup 1
}
# param_value FILE TRACK PARAMETER: the parameter's value in a session file.
param_value() {
  awk -v track="$2" -v param="$3" '
    /<Route / { inside = index($0, "name=\"" track "\"") > 0 }
    inside && /<Controllable / && index($0, "name=\"" param "\"") {
      match($0, /value="[^"]*"/); print substr($0, RSTART + 7, RLENGTH - 8); exit }' "$1"
}
# The mixer's plug-in inserts, left to right, from a screenshot: pre-fader
# processors are drawn red (the tracks' own colours are grey, see
# build_session.lua); prints "X Y" of each insert's middle. The band of
# the maximized window where the strips' processor boxes begin is read at
# half resolution, from a screenshot file or straight from the "screen".
find_inserts() {
  if [ "$1" = "screen" ]; then
    import -window root -crop 1920x300+0+100 +repage miff:- 2>/dev/null | convert miff:- -sample 50% -depth 8 txt:-
  else
    convert "$1" -crop 1920x300+0+100 +repage -sample 50% -depth 8 txt:-
  fi | awk '
    NR > 1 {
      split($1, xy, /[,:]/); x = xy[1]; y = xy[2]
      if (!match($0, /\(([0-9.]+),([0-9.]+),([0-9.]+)/)) next
      split(substr($0, RSTART + 1, RLENGTH - 1), c, ",")
      r = c[1]; g = c[2]; b = c[3]
      if (r > 80 && r - g > 35 && r - b > 35) { n[x]++; sy[x] += y }
    }
    END {
      inRun = 0
      for (x = 0; x <= 961; x++) {
        if (n[x] >= 4) { if (!inRun) { inRun = 1; x0 = x; cnt = 0; ys = 0 } cnt += n[x]; ys += sy[x]; last = x }
        else if (inRun) { inRun = 0; if (last - x0 >= 20) printf "%d %d\n", x0 + last, 2 * ys / cnt + 100 }
      }
    }'
}

# ---- Ardour ----
main_id=""
start_ardour() {
  "${base_env[@]}" ardour "$session_file" >>"$work/ardour.out" 2>>"$work/ardour.err" &
  ardour_pid=$!
  main_id=$(await_window ' - Ardour$' 40) || abort "Ardour's editor window did not appear"
  wmctrl -i -r "$main_id" -b add,maximized_vert,maximized_horz
  sleep 1.5
}
# await_mixer COUNT: shows the mixer (Alt+M) once the session has loaded
# and waits until it shows COUNT plug-in inserts (INSERT_XY, left to right).
mixer_shot=""
await_mixer() {
  local tries
  INSERT_XY=()
  for tries in $(seq 40); do
    # Alt+M again now and then: a press while the session still loads is lost.
    if [ $((tries % 3)) -eq 1 ]; then wmctrl -i -a "$main_id"; sleep 0.2; xdotool key alt+m; fi
    sleep 1
    mapfile -t INSERT_XY < <(find_inserts screen)
    [ ${#INSERT_XY[@]} -eq "$1" ] && break
  done
  shot mixer; mixer_shot=$SHOT
  mapfile -t INSERT_XY < <(find_inserts "$mixer_shot")
  [ ${#INSERT_XY[@]} -eq "$1" ]
}
# open_editor TRACK: double-clicks the track's insert in the mixer; prints
# the plug-in window's id. The window goes to the lower right, off the
# mixer's inserts (Ardour keeps plug-in windows above its own).
declare -a INSERT_XY
open_editor() {
  local t id; t=$(track_index "$1")
  wmctrl -i -a "$main_id"; sleep 0.2
  # shellcheck disable=SC2086
  xdotool mousemove ${INSERT_XY[$t]} click --repeat 2 --delay 60 1
  id=$(await_window "^$1: " 10) || return 1
  wmctrl -i -r "$id" -e 0,760,340,-1,-1
  await_view_shown "$id" 15 || mark "$1: the plug-in's view is not shown in its window"
  # Clicks come once the window is active and its focus has arrived, as a
  # user clicks a window that has come up (a click that activates it races
  # the window manager's and Ardour's own focus changes under load).
  wmctrl -i -a "$id"
  await_window_focused "$id" 15 || mark "$1: the keyboard focus is not in the plug-in's window"
  printf '%s' "$id"
}
# await_view_shown WINDOW SECONDS: waits until the plug-in's view in Ardour's
# plug-in window is viewable and stays where it is for 0.2 s. Under a loaded
# machine the window manager's placing and the view's mapping come late; a
# click before then lands on Ardour's window beneath.
await_view_shown() {
  local view last="" now
  for _ in $(seq $(( $2 * 5 ))); do
    view=$(view_window "$1")
    if [ -n "$view" ] && xwininfo -id "$view" 2>/dev/null | grep -q 'Map State: IsViewable'; then
      now=$(view_geometry "$1")
      [ -n "$now" ] && [ "$now" = "$last" ] && return 0
      last=$now
    else
      last=""
    fi
    sleep 0.2
  done
  return 1
}
finish() {
  local elapsed=$((SECONDS - start_time))
  if ardour_alive; then kill -9 "$ardour_pid" 2>/dev/null; fi
  # Ardour's stderr, less the lines it always prints.
  if [ -s "$work/ardour.err" ]; then
    grep -v -x -E -f <(grep -v '^#' "$here/stderr-allowed.txt" | sed '/^$/d') "$work/ardour.err" >"$work/stderr-unexpected.txt"
    if [ -s "$work/stderr-unexpected.txt" ]; then
      fail "Ardour's stderr has lines it does not always print:"; head -20 "$work/stderr-unexpected.txt" | sed 's/^/       /'
    fi
  fi
  say "took ${elapsed} s; screenshots and logs in $work"
  if [ "$failures" -gt 0 ]; then say "Ardour GUI test: $failures failure(s)"; exit 1; fi
  say "Ardour GUI test passed"
  exit 0
}

start_ardour
await_mixer "${#T_NAME[@]}" || abort "the mixer shows ${#INSERT_XY[@]} plug-in inserts, the session has ${#T_NAME[@]} ($mixer_shot)"
say "Ardour is up with the session in its mixer ($((SECONDS - start_time)) s)"
# The transport rolls; the tracks monitor their input (the swelling sweep).
wmctrl -i -a "$main_id"; xdotool key space; sleep 0.5

# ---- Each editor: opens, repaints while playing, a drag moves its parameter ----
# The last track of each bundle: each plug-in once.
declare -A VIEW
for t in "${!T_NAME[@]}"; do
  track="${T_NAME[$t]}"; row="${T_ROW[$t]}"; slug="${track// /-}"
  [ $((t + 1)) -lt ${#T_NAME[@]} ] && [ "${T_ROW[$((t + 1))]}" = "$row" ] && continue
  mark "$track: opening the editor"
  win=$(open_editor "$track") || { fail "$track: no plug-in window after a double-click on its insert"; continue; }
  sleep 1.2
  read -r vx vy vw vh <<< "$(view_geometry "$win")"
  if [ -z "${vh:-}" ]; then
    fail "$track: the plug-in window holds no view of the plug-in"
    wmctrl -i -c "$win"; await_gone "^$track: " 5; continue
  fi
  VIEW[$track]="$vx $vy $vw $vh"
  read -r mx my mw mh <<< "${B_METERS[$row]}"
  act "$vx" "$vy" "${B_SHOW[$row]}"; sleep 0.3
  if repaints "$slug-open" $((vx + mx)) $((vy + my)) "$mw" "$mh" && lively "$SHOT" "$vx" "$vy" "$vw" "$vh"; then
    say "ok   $track: the editor opened (${vw}x${vh} at $vx,$vy) and repaints while playing"
  else
    fail "$track: the editor does not repaint while playing ($SHOT, $LAST_SHOT)"
  fi
  act "$vx" "$vy" "${B_ACTIONS[$row]}"
  drag "$vx" "$vy" "${B_DRAG[$row]}"
  sleep 0.4
  shot "$slug-dragged"
  ardour_alive || abort "Ardour died with $track's editor open"
  wmctrl -i -c "$win"; await_gone "^$track: " 5 || fail "$track: the plug-in window did not close"
done

mark "fullscreen"
# ---- TAVRO fullscreen and back, with F11 and with Esc ----
t=$(track_index "TAVRO A")
if [ "$t" -ge 0 ]; then
  win=$(open_editor "TAVRO A") || abort "TAVRO A: no plug-in window"
  sleep 1
  read -r vx vy vw vh <<< "$(view_geometry "$win")"
  for leave in F11 Escape; do
    await_view_shown "$win" 10 || mark "TAVRO A: the plug-in's view is not shown in its window"
    # Back from fullscreen the window manager focuses Ardour's window again:
    # that focus is awaited before the click, as for a window just opened.
    wmctrl -i -a "$win"
    await_window_focused "$win" 15 || mark "TAVRO A: the keyboard focus is not in the plug-in's window"
    # A click on the sample-rate read-out gives the editor the keyboard.
    xdotool mousemove $((vx + 915)) $((vy + 30)) click 1
    # Under a loaded machine (CI runs other tests beside this one) the
    # click's focus and the fullscreen window can take seconds.
    if ! await_focus_in "$win" 15; then
      focus=$(xdotool getwindowfocus -f 2>/dev/null)
      shot "TAVRO-focus-$leave"
      fail "TAVRO A: the click left the keyboard focus outside the editor, on $(printf '0x%x' "${focus:-0}") \"$(xdotool getwindowname "${focus:-0}" 2>/dev/null)\" ($SHOT)"
      continue
    fi
    xdotool key F11
    await_window '^TAVRO Fullscreen$' 15 >/dev/null && sleep 0.8
    shot "TAVRO-fullscreen-$leave"; full=$SHOT
    if [ -n "$(window_id '^TAVRO Fullscreen$')" ] && lively "$full" 200 200 1520 800; then
      say "ok   TAVRO A: F11 shows the editor fullscreen"
    else
      fail "TAVRO A: F11 does not show the editor fullscreen ($full)"
    fi
    xdotool key "$leave"; sleep 1.2
    shot "TAVRO-back-$leave"; back=$SHOT
    ardour_alive || abort "Ardour died when TAVRO A left fullscreen"
    read -r bx by bw bh <<< "$(view_geometry "$win")"
    if [ -z "$(window_id '^TAVRO Fullscreen$')" ] && [ "${bw:-0}x${bh:-0}" = "${vw}x${vh}" ] &&
       lively "$back" "$bx" "$by" "$bw" "$bh"; then
      say "ok   TAVRO A: $leave brings the editor back into Ardour's window"
    else
      fail "TAVRO A: after $leave the editor is not back in Ardour's window ($back)"
      wmctrl -c 'TAVRO Fullscreen' 2>/dev/null; sleep 0.5
    fi
    repaints "TAVRO-back-$leave-playing" $((bx + 1042)) $((by + 62)) 78 573 ||
      fail "TAVRO A: the editor does not repaint after $leave ($SHOT, $LAST_SHOT)"
  done
  wmctrl -i -c "$win"; await_gone "^TAVRO A: " 5 || fail "TAVRO A: the plug-in window did not close"
  # Closed and opened again, it repaints.
  win=$(open_editor "TAVRO A") || abort "TAVRO A: no plug-in window the second time"
  sleep 1.2
  read -r vx vy vw vh <<< "$(view_geometry "$win")"
  if repaints "TAVRO-reopened" $((vx + 1042)) $((vy + 62)) 78 573; then
    say "ok   TAVRO A: closed and opened again, the editor repaints"
  else
    fail "TAVRO A: opened again, the editor does not repaint ($SHOT, $LAST_SHOT)"
  fi
  wmctrl -i -c "$win"; await_gone "^TAVRO A: " 5
fi

# ---- Two ORBLEN editors open, one plug-in deleted: the other lives on ----
orblen_scope_tab="click 183 349"
ta=$(track_index "ORBLEN A"); tb=$(track_index "ORBLEN B")
if [ "$ta" -ge 0 ] && [ "$tb" -ge 0 ]; then
  row="${T_ROW[$tb]}"
  # Both editors open, each showing its live scope.
  win_a=$(open_editor "ORBLEN A") || abort "ORBLEN A: no plug-in window"
  sleep 1; read -r vx vy vw vh <<< "$(view_geometry "$win_a")"; act "$vx" "$vy" "${B_SHOW[$row]}"
  win_b=$(open_editor "ORBLEN B") || abort "ORBLEN B: no plug-in window"
  sleep 1; read -r vx vy vw vh <<< "$(view_geometry "$win_b")"; act "$vx" "$vy" "${B_SHOW[$row]}"
  mark "two ORBLEN editors open"
  # ORBLEN A's insert is selected in the mixer and deleted.
  wmctrl -i -a "$main_id"; sleep 0.3
  # shellcheck disable=SC2086
  xdotool mousemove ${INSERT_XY[$ta]} click 1; sleep 0.3; xdotool key Delete; sleep 1.5
  await_gone "^ORBLEN A: " 5 || fail "ORBLEN A: its window stayed after the plug-in was deleted"
  ardour_alive || abort "Ardour died when ORBLEN A was deleted"
  wmctrl -i -a "$win_b"; sleep 0.8
  read -r vx vy vw vh <<< "$(view_geometry "$win_b")"
  read -r mx my mw mh <<< "${B_METERS[$row]}"
  if [ -n "${vh:-}" ] && repaints "ORBLEN-B-after-delete" $((vx + mx)) $((vy + my)) "$mw" "$mh"; then
    say "ok   ORBLEN B: repaints after ORBLEN A was deleted"
  else
    fail "ORBLEN B: does not repaint after ORBLEN A was deleted ($SHOT, $LAST_SHOT)"
  fi
  # A click on another of its views (the scope tab) changes what it shows.
  act "$vx" "$vy" "$orblen_scope_tab"; sleep 0.4
  shot "ORBLEN-B-clicked"; c=$SHOT
  if differs "$LAST_SHOT" "$c" "$vx" "$vy" "$vw" "$vh" && ardour_alive; then
    say "ok   ORBLEN B: answers a click after ORBLEN A was deleted"
  else
    fail "ORBLEN B: does not answer a click after ORBLEN A was deleted ($c)"
  fi
  wmctrl -i -c "$win_b"; await_gone "^ORBLEN B: " 5
fi

# ---- ORBLEN B: the keyboard after its view buttons, and on its curve ----
# Scope, then Effect, then the "Mix" value box: a typed 20 and Return must
# land (Output Mix in the saved session). Then the curve view: a click on
# point 16 (the session saved with the value the click set), the same click
# again and Up: the point must be 0.01 higher in the final save.
orblen_scope="click 183 349"; orblen_effect="click 52 349"; orblen_curve="click 118 349"
orblen_mix_box="click 802 95"; orblen_point16="click 1060 520"
orblen_typed_mix=20
if [ "$tb" -ge 0 ]; then
  mark "ORBLEN B: typed value and curve keys"
  win=$(open_editor "ORBLEN B") || abort "ORBLEN B: no plug-in window for its keys"
  sleep 1; read -r vx vy vw vh <<< "$(view_geometry "$win")"
  act "$vx" "$vy" "$orblen_scope; wait 600; $orblen_effect; wait 600; $orblen_mix_box; wait 600"
  if await_focus_in "$win" 15; then
    xdotool key ctrl+a; xdotool type --delay 80 "$orblen_typed_mix"; sleep 0.2; xdotool key Return; sleep 0.5
    shot "ORBLEN-B-mix-typed"
  else
    shot "ORBLEN-B-mix-box"; fail "ORBLEN B: after a click on the Mix value box the keyboard is not in the editor ($SHOT)"
  fi
  act "$vx" "$vy" "$orblen_curve; wait 600; $orblen_point16; wait 600"
  wmctrl -i -a "$main_id"; sleep 0.3; xdotool key ctrl+s; sleep 2
  cp "$session_file" "$work/session-curve-clicked.ardour"
  wmctrl -i -a "$win"; sleep 0.5
  act "$vx" "$vy" "$orblen_point16; wait 400"
  if await_focus_in "$win" 15; then
    xdotool key Up; sleep 0.6
    shot "ORBLEN-B-curve-up"
  else
    shot "ORBLEN-B-curve-click"; fail "ORBLEN B: after a click on the curve the keyboard is not in the editor ($SHOT)"
  fi
  ardour_alive || abort "Ardour died with ORBLEN B's keys"
  wmctrl -i -c "$win"; await_gone "^ORBLEN B: " 5
fi

# ---- Pickers: a file or colour picker (zenity) an editor opens is cancelled ----
# cancel_picker NAME TITLE-REGEX [SHOT-NAME]: the picker the last step asked
# for shows up as a window with that title (a screenshot of it when named);
# Escape (as a user presses it) ends it, its window goes and Ardour lives
# on. Returns 1 when any of that failed.
cancel_picker() {
  local picker
  if ! picker=$(await_window "$2" 10); then shot "${1// /-}-no-picker"; fail "$1: no picker window ($SHOT)"; return 1; fi
  sleep 0.3
  [ -n "${3:-}" ] && shot "$3"
  wmctrl -i -a "$picker"; sleep 0.2; xdotool key Escape
  if ! await_gone "$2" 5; then
    shot "${1// /-}-picker-stays"; fail "$1: Escape did not end the picker ($SHOT)"
    wmctrl -i -c "$picker"; await_gone "$2" 5; return 1
  fi
  sleep 0.4
  ardour_alive || abort "Ardour died when $1's picker ended"
  return 0
}
# menu_item VIEW N: clicks the Nth row (from 0) of the plug-in's popup menu
# once it shows; the rows before it are menu items (24 pixels each at scale
# 1, below the menu's 5-pixel top) and SEPARATORS separators (9 pixels).
menu_item() {
  local g px py separators="${3:-0}"
  g=$(await_popup "$1" 5) || return 1
  read -r px py _ _ <<< "$g"
  xdotool mousemove $((px + 60)) $((py + 5 + 24 * $2 + 9 * separators + 12)) click 1
}

# TAVRO A, on its EQ page: "Bands ▾" on the bottom bar, "Load EQ preset…"
# (the menu's second item), and the picker cancelled, four times over. Then
# an edit, "Add band" and the editor's undo: "Add band" puts a band at
# 1 kHz, 0 dB; its handle is dragged up; a second "Add band"; "Undo EQ edit"
# (Bands ▾) must take the second band away and leave the first as dragged
# (read from the saved session).
tavro_bands="click 217 657"
tavro_typed_width=150
tavro_add_band="click 1008 657"
tavro_new_band_drag="591 339 591 250"
if [ "$(track_index "TAVRO A")" -ge 0 ]; then
  mark "TAVRO A: the preset picker"
  win=$(open_editor "TAVRO A") || abort "TAVRO A: no plug-in window for its EQ page"
  sleep 1; read -r vx vy vw vh <<< "$(view_geometry "$win")"; view=$(view_window "$win")
  cancelled=0
  for n in 1 2 3 4; do
    act "$vx" "$vy" "$tavro_bands"
    menu_item "$view" 1 || { shot "TAVRO-A-no-bands-menu"; fail "TAVRO A: no Bands menu ($SHOT)"; break; }
    cancel_picker "TAVRO A" '^Load TAVRO EQ preset$' "$([ "$n" -eq 1 ] && echo TAVRO-A-preset-picker)" || break
    cancelled=$n
  done
  if [ "$cancelled" -eq 4 ] && repaints "TAVRO-A-after-pickers" $((vx + 1042)) $((vy + 62)) 78 573; then
    say "ok   TAVRO A: the EQ preset picker opened and was cancelled 4 times; the editor repaints"
  else
    fail "TAVRO A: after $cancelled cancelled preset pickers the editor does not repaint ($SHOT, ${LAST_SHOT:-})"
  fi
  mark "TAVRO A: an edit, Add band, undo"
  act "$vx" "$vy" "$tavro_add_band; wait 600"
  drag "$vx" "$vy" "$tavro_new_band_drag"
  sleep 0.4
  act "$vx" "$vy" "$tavro_add_band; wait 600"
  shot "TAVRO-A-second-band"
  act "$vx" "$vy" "$tavro_bands"
  menu_item "$view" 3 1 || fail "TAVRO A: no Bands menu for the undo"
  sleep 0.6; shot "TAVRO-A-undone"
  ardour_alive || abort "Ardour died with TAVRO A's EQ edits"
  wmctrl -i -c "$win"; await_gone "^TAVRO A: " 5
fi

# ---- An editor's dialog open: Ardour keeps running (its clock moves) ----
# dialog_leaves_host_running TRACK OPEN-STEPS TITLE-REGEX ANSWER-STEPS "X Y W H"
#                            [PICKER-STEPS PICKER-TITLE-REGEX]:
# in the track's editor the steps open a dialog (a top-level window with that
# title); while it is open two screenshots of Ardour's primary clock must
# differ (the transport rolls). The picker steps (at the dialog's
# coordinates) open a picker, which is cancelled (cancel_picker). The dialog
# is closed, and then the answer steps must change the editor's rectangle
# (view coordinates; one no live audio is drawn in).
ardour_clock="505 48 150 27"
# clock_moves NAME: a screenshot and one of the next three, 0.7 s apart,
# differ in Ardour's clock; the first is in SHOT, the last in LAST_SHOT.
clock_moves() {
  local first k
  shot "$1"; first=$SHOT
  for k in 1 2 3; do
    sleep 0.7; shot "$1-later"; LAST_SHOT=$SHOT
    # shellcheck disable=SC2086
    differs "$first" "$LAST_SHOT" $ardour_clock && { SHOT=$first; return 0; }
  done
  SHOT=$first
  return 1
}
dialog_leaves_host_running() {
  local track="$1" slug="${1// /-}" win dlg a vx vy vw vh rx ry rw rh dx dy
  read -r rx ry rw rh <<< "$5"
  mark "$track: a dialog open"
  win=$(open_editor "$track") || { fail "$track: no plug-in window"; return; }
  sleep 1; read -r vx vy vw vh <<< "$(view_geometry "$win")"
  act "$vx" "$vy" "$2"
  if ! dlg=$(await_window "$3" 10); then
    shot "$slug-no-dialog"; fail "$track: the dialog did not open ($SHOT)"
    wmctrl -i -c "$win"; await_gone "^$track: " 5; return
  fi
  sleep 0.5
  if clock_moves "$slug-dialog-open"; then
    say "ok   $track: Ardour's clock moves while the dialog is open"
  else
    fail "$track: Ardour's clock stands still while the dialog is open ($SHOT, $LAST_SHOT)"
  fi
  ardour_alive || abort "Ardour died with a dialog of $track open"
  # A picker the dialog opens (steps at the dialog's own coordinates),
  # cancelled: the dialog stays.
  if [ -n "${6:-}" ]; then
    read -r dx dy <<< "$(client_origin "$dlg")"
    act "$dx" "$dy" "$6"
    if cancel_picker "$track" "$7" "$slug-dialog-picker" && [ -n "$(window_id "$3")" ]; then
      say "ok   $track: a picker of the dialog opened and was cancelled; the dialog stays"
    else
      fail "$track: the dialog's picker did not end as cancelled, or took the dialog along"
    fi
  fi
  wmctrl -i -c "$dlg"; await_gone "$3" 5 || fail "$track: the dialog did not close"
  sleep 0.4; read -r vx vy vw vh <<< "$(view_geometry "$win")"
  shot "$slug-dialog-closed"; a=$SHOT
  act "$vx" "$vy" "$4"; sleep 0.5
  shot "$slug-dialog-closed-answer"
  if [ -n "${vh:-}" ] && differs "$a" "$SHOT" $((vx + rx)) $((vy + ry)) "$rw" "$rh"; then
    say "ok   $track: the editor answers after the dialog closed"
  else
    fail "$track: the editor does not answer after the dialog closed ($a, $SHOT)"
  fi
  wmctrl -i -c "$win"; await_gone "^$track: " 5
}
# LATTIS: the settings panel (gear), "Theme...", "Advanced colors..."; in
# the dialog "Choose color..." opens the colour picker, cancelled; the
# dialog closed, the theme page is back and its close box shuts it (its
# title goes). TAVRO A (on its EQ page): "Session" on the bottom bar; then
# the "Utility" tab in the header (the tab's highlight moves to it).
[ "$(track_index "LATTIS")" -ge 0 ] &&
  dialog_leaves_host_running "LATTIS" "click 1067 35; wait 400; click 982 452; wait 400; click 982 346" \
    '^LATTIS .*Theme$' "click 1092 91" "588 71 300 40" "click 91 98" '^Color$'
[ "$(track_index "TAVRO A")" -ge 0 ] &&
  dialog_leaves_host_running "TAVRO A" "click 892 657" '^TAVRO Session$' "click 598 30" "560 12 80 36"
# TAVRO A, now on its Utility page: the Width knob's context menu (a popup
# the window manager does not list, found by what it covers) open, the
# clock moves too; Escape closes it.
if [ "$(track_index "TAVRO A")" -ge 0 ]; then
  mark "TAVRO A: a context menu open"
  win=$(open_editor "TAVRO A") || abort "TAVRO A: no plug-in window for the context menu"
  sleep 1; read -r vx vy vw vh <<< "$(view_geometry "$win")"
  shot "TAVRO-A-menu-before"; a=$SHOT
  xdotool mousemove $((vx + 82)) $((vy + 186)) click 3; sleep 0.7
  if clock_moves "TAVRO-A-menu-open" && differs "$a" "$SHOT" $((vx + 82)) $((vy + 186)) 150 120; then
    say "ok   TAVRO A: Ardour's clock moves while a context menu is open"
  else
    fail "TAVRO A: no context menu, or Ardour's clock stands still while it is open ($a, $SHOT, $LAST_SHOT)"
  fi
  xdotool key Escape; sleep 0.4
  ardour_alive || abort "Ardour died with TAVRO A's context menu open"
  # "Enter value…" by mouse (the menu's first item), a typed value, Enter:
  # the value must land (read from the saved session). The box takes the
  # keyboard; keys sent before it has it would go to Ardour.
  mark "TAVRO A: Enter value"
  view=$(view_window "$win")
  xdotool mousemove $((vx + 82)) $((vy + 186)) click 3
  if menu_item "$view" 0 && await_no_popup "$view" 3; then
    if await_focus_in "$win" 15; then
      xdotool type --delay 80 "$tavro_typed_width"; sleep 0.2; xdotool key Return; sleep 0.5
      shot "TAVRO-A-value-entered"
    else
      shot "TAVRO-A-value-entry"
      fail "TAVRO A: after \"Enter value…\" the keyboard is not in the editor ($SHOT)"
    fi
  else
    shot "TAVRO-A-no-value-entry"; fail "TAVRO A: no context menu with \"Enter value…\" ($SHOT)"
  fi
  ardour_alive || abort "Ardour died with TAVRO A's value entry"
  wmctrl -i -c "$win"; await_gone "^TAVRO A: " 5
fi

mark "saving"
# ---- Saved: what the editors changed is in the session Ardour writes ----
ardour_alive || abort "Ardour died"
wmctrl -i -a "$main_id"; sleep 0.3; xdotool key space; sleep 0.3; xdotool key ctrl+s; sleep 2
cp "$session_file" "$work/session-saved.ardour"
saved() { param_value "$work/session-saved.ardour" "$1" "$2"; }
# holds VALUE TEST: awk's test of the number v ("v > 1", "v == 0", ...).
holds() { [ -n "$1" ] && awk -v v="$1" "BEGIN { exit !($2) }"; }
for t in "${!T_NAME[@]}"; do
  track="${T_NAME[$t]}"; row="${T_ROW[$t]}"; param="${B_PARAM[$row]}"
  [ -n "${VIEW[$track]:-}" ] || continue  # not dragged
  before=$(param_value "$work/session-built.ardour" "$track" "$param")
  after=$(saved "$track" "$param")
  if [ -n "$before" ] && [ -n "$after" ] && [ "$before" != "$after" ]; then
    say "ok   $track: the drag moved $param ($before -> $after in the saved session)"
  else
    fail "$track: the drag did not move $param (built \"$before\", saved \"$after\")"
  fi
done
# What TAVRO A's value entry and EQ edits left: the typed width, the first
# band on and dragged up, the second band (added, then undone) off.
if [ "$(track_index "TAVRO A")" -ge 0 ]; then
  width=$(saved "TAVRO A" "Stereo Width")
  if holds "$width" "v > $tavro_typed_width - 0.5 && v < $tavro_typed_width + 0.5"; then
    say "ok   TAVRO A: the typed value landed (Stereo Width $width)"
  else
    fail "TAVRO A: the typed Stereo Width $tavro_typed_width did not land (saved \"$width\")"
  fi
  on1=$(saved "TAVRO A" "Band 1 Enable"); gain1=$(saved "TAVRO A" "Band 1 Gain"); on2=$(saved "TAVRO A" "Band 2 Enable")
  if holds "$on1" "v == 1" && holds "$gain1" "v > 1" && holds "$on2" "v == 0"; then
    say "ok   TAVRO A: after an edit, \"Add band\" and undo, band 1 is on at +$gain1 dB and band 2 is off"
  else
    fail "TAVRO A: an edit, \"Add band\" and undo left band 1 on \"$on1\" at \"$gain1\" dB, band 2 on \"$on2\" (shots TAVRO-A-second-band, TAVRO-A-undone)"
  fi
fi
# What ORBLEN B's keys left: the typed mix and point 16 one Up (0.01) above
# what the click set. (Ardour saves ORBLEN's Output Mix as the fraction of
# its 0..100 % range: its built default, 100 %, reads 1.)
if [ "$tb" -ge 0 ]; then
  mix=$(saved "ORBLEN B" "Output Mix")
  mix_scale=$(awk -v b="$(param_value "$work/session-built.ardour" "ORBLEN B" "Output Mix")" 'BEGIN { print (b > 1.5) ? 1 : 0.01 }')
  if holds "$mix" "v > ($orblen_typed_mix - 0.5) * $mix_scale && v < ($orblen_typed_mix + 0.5) * $mix_scale"; then
    say "ok   ORBLEN B: the Mix typed after Scope and Effect landed (Output Mix $mix)"
  else
    fail "ORBLEN B: the Mix $orblen_typed_mix typed after Scope and Effect did not land (saved \"$mix\", shot ORBLEN-B-mix-typed)"
  fi
  clicked=$(param_value "$work/session-curve-clicked.ardour" "ORBLEN B" "Curve Step 16")
  raised=$(saved "ORBLEN B" "Curve Step 16")
  if [ -n "$clicked" ] && holds "$raised" "v - ($clicked) > 0.009 && v - ($clicked) < 0.011"; then
    say "ok   ORBLEN B: Up on the selected curve point raised it by 0.01 ($clicked -> $raised)"
  else
    fail "ORBLEN B: Up on the selected curve point left it at \"$raised\" (clicked \"$clicked\", shot ORBLEN-B-curve-up)"
  fi
fi
mark "quitting"
xdotool key ctrl+q
for _ in $(seq 150); do ardour_alive || break; sleep 0.1; done
if ardour_alive; then fail "Ardour did not quit"; kill -9 "$ardour_pid"; fi
wait "$ardour_pid" 2>/dev/null; rc=$?
[ "$rc" -eq 0 ] || fail "Ardour exited with $rc"
ardour_pid=""

# ---- Reloaded: the plug-ins themselves report what was saved ----
# luasession loads the saved session (every plug-in made again from its
# saved state) and asks each track's plug-in for the parameters the test
# changed; each must read as the saved session has it. ORBLEN A (deleted)
# must have no plug-in, every other track its one.
mark "reading the session back"
declare -a READ_TRACK READ_PARAM
for t in "${!T_NAME[@]}"; do
  [ "${T_NAME[$t]}" = "ORBLEN A" ] && continue
  READ_TRACK+=("${T_NAME[$t]}"); READ_PARAM+=("${B_PARAM[${T_ROW[$t]}]}")
done
if [ "$(track_index "TAVRO A")" -ge 0 ]; then
  # (TAVRO's dragged parameter is the typed one: Stereo Width.)
  for p in "Band 1 Enable" "Band 1 Gain" "Band 2 Enable"; do READ_TRACK+=("TAVRO A"); READ_PARAM+=("$p"); done
fi
read_list=""
for i in "${!READ_TRACK[@]}"; do read_list+="${READ_TRACK[$i]}|${READ_PARAM[$i]};"; done
"${lua_env[@]}" VASK_SESSION_DIR="$session_dir" VASK_SESSION_NAME="$session_name" VASK_READ="$read_list" \
  timeout -k 5 60 "$ardour_lib/luasession" "$here/read_session.lua" </dev/null >"$work/read.log" 2>&1; rc=$?
if [ "$rc" -ne 0 ] || ! grep -q '^read: done$' "$work/read.log"; then
  fail "luasession did not read the saved session back (exit $rc):"; grep -v '^ dev' "$work/read.log" | tail -20 | sed 's/^/       /'
else
  for t in "${!T_NAME[@]}"; do
    track="${T_NAME[$t]}"; want=1; [ "$track" = "ORBLEN A" ] && want=0
    n=$(awk -F'|' -v t="$track" '$1 == "read: plugins" && $2 == t { print $3 }' "$work/read.log")
    [ "$n" = "$want" ] || fail "$track: $want plug-in(s) expected after the reload, the session has \"$n\""
  done
  for i in "${!READ_TRACK[@]}"; do
    track="${READ_TRACK[$i]}"; param="${READ_PARAM[$i]}"
    got=$(awk -F'|' -v t="$track" -v p="$param" '$1 == "read: value" && $2 == t && $3 == p { print $4 }' "$work/read.log")
    want=$(saved "$track" "$param")
    if [ -n "$want" ] && holds "$got" "v - ($want) <= 1e-3 * ((($want) < 0 ? -($want) : ($want)) + 1) && ($want) - v <= 1e-3 * ((($want) < 0 ? -($want) : ($want)) + 1)"; then
      say "ok   $track: $param reads $got from the reloaded plug-in (saved $want)"
    else
      fail "$track: $param reads \"$got\" from the reloaded plug-in, the saved session has \"$want\""
    fi
  done
fi
finish
