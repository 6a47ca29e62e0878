#!/usr/bin/env bash
# Renders two bars of the built-in signal through every bundle with the
# kick as side-chain and as MIDI notes (what scripts/demo does, shorter).
# usage: render_all.sh RENDER VST3_DIR OUT_DIR
set -u
render="$1"; vst3_dir="$2"; out="$3"
mkdir -p "$out"
shopt -s nullglob
bundles=("$vst3_dir"/*.vst3)
if [ ${#bundles[@]} -eq 0 ]; then echo "no bundles in $vst3_dir"; exit 0; fi
"$render" --write-default "$out/input.wav" --bars 2 --quiet || exit 1
failed=()
for bundle in "${bundles[@]}"; do
  name=$(basename "$bundle" .vst3)
  if ! "$render" --plugin "$bundle" --tempo 120 --input "$out/input.wav" --output "$out/$name.wav" \
       --sidechain-kick --midi-kicks; then
    failed+=("$name")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then echo "render failed for: ${failed[*]}"; exit 1; fi
