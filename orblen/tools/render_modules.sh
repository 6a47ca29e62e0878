#!/usr/bin/env bash
# Renders the built-in signal through the ORBLEN bundle with tools/render,
# each module alone and a chain, the curve clocked by the host tempo, and
# draws input, output and the module's modulation lane (from orblen-lane)
# into one PNG each. Usage: render_modules.sh BUILD_DIR OUT_DIR
set -euo pipefail
build=${1:-build}
out=${2:-out/orblen}
bundle="$build/vst3/Vaskaudio ORBLEN.vst3"
render=$build/tools/render
plot=$build/tools/plot
lane=$build/tools/orblen-lane
# scripts/demo builds all three; a tree built otherwise may lack one.
for tool in "$render:render" "$plot:plot" "$lane:orblen_lane"; do
  if [ ! -x "${tool%:*}" ]; then
    echo "render_modules.sh: ${tool%:*} is not built; build it with: TARGETS=${tool##*:} bash scripts/build" >&2
    exit 1
  fi
done
if [ ! -d "$bundle" ]; then
  echo "render_modules.sh: $bundle is not built; build it with: TARGETS=orblen_plugin_VST3 bash scripts/build" >&2
  exit 1
fi
mkdir -p "$out"
"$render" --write-default "$out/in.wav" --bars 4 --quiet

# name | module traced | bundle parameters (title=text) | engine settings (id=value)
cases=(
  "reverb|reverb|Reverb On=On;Reverb Orblen=60|reverb_on=1 reverb_depth=60"
  "delay|delay|Delay On=On;Delay Orblen=50;Delay Type=Sync Ping-Pong;Cycle=1/2|delay_on=1 delay_depth=50 delay_mode=3 cycle=3"
  "width|width|Width On=On;Width Orblen=80|width_on=1 width_depth=80"
  "pan|pan|Pan On=On;Pan Orblen=80;Pan Type=Stereo Pan|pan_on=1 pan_depth=80 pan_mode=1"
  "volume|volume|Volume On=On;Volume Orblen=100|volume_on=1 volume_depth=100"
  "filter|filter|Filter On=On;Filter Orblen=60|filter_on=1 filter_depth=60"
  "mod|mod|Mod On=On;Mod Orblen=60;Mod Mix=100|mod_on=1 mod_depth=60 mod_d=100"
  "drive|drive|Drive On=On;Drive Orblen=60|drive_on=1 drive_depth=60"
  "crush|crush|Crush On=On;Crush Orblen=60|crush_on=1 crush_depth=60"
  "noise|noise|Noise On=On;Noise Orblen=60|noise_on=1 noise_depth=60"
  "time|time|Time / Pitch On=On;Time / Pitch Orblen=40|time_on=1 time_depth=40"
  "compressor|compressor|Compressor On=On;Compressor Orblen=60|compressor_on=1 compressor_depth=60"
  "chain|volume|Volume On=On;Volume Orblen=100;Cycle=1/2;Filter On=On;Filter Orblen=60;Delay On=On;Delay Orblen=30;Delay Type=Sync Stereo;Reverb On=On;Reverb Orblen=40|volume_on=1 volume_depth=100 cycle=3 filter_on=1 filter_depth=60 delay_on=1 delay_depth=30 delay_mode=2 reverb_on=1 reverb_depth=40"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name module params sets <<<"$c"
  args=()
  IFS=';' read -ra plist <<<"$params"
  for p in "${plist[@]}"; do args+=(--param "$p"); done
  "$render" --plugin "$bundle" --input "$out/in.wav" --output "$out/$name.wav" --tempo 120 --tail 0 --quiet "${args[@]}"
  setargs=()
  for s in $sets; do setargs+=(--set "$s"); done
  "$lane" --input "$out/in.wav" --trace "$out/$name-lane.txt" --module "$module" --output "$out/$name-engine.wav" "${setargs[@]}"
  "$plot" --output "$out/$name.png" --title "ORBLEN $name, 120 BPM, curve clocked by the host" \
    --wave "$out/in.wav" --label input --wave "$out/$name.wav" --label "output (bundle)" \
    --trace "$out/$name-lane.txt" --label "$module modulation lane" --grid-bpm 120 --width 1200 --panel-height 160
done
echo "renders and plots in $out"
