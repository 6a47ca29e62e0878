#!/usr/bin/env bash
# Renders the default signal through BRONEK with a few settings per LIFT
# mode and draws spectra and waveforms in and out, to look at by eye.
#   bash bronek/tests/render_profiles.sh [BUILD_DIR] [OUT_DIR]
set -euo pipefail
B="${1:-build}"
O="${2:-out/bronek}"
mkdir -p "$O"
R=("$B/tools/render" --plugin "$B/vst3/BRONEK.vst3" --bars 4 --tail 1 --quiet)
"$B/tools/render" --write-default "$O/dry.wav" --bars 4 --quiet
"${R[@]}" --output "$O/default.wav"
"${R[@]}" --output "$O/classic.wav" --param Lift=70% --param "Lift Bloom=Off" --param Mass=40%
"${R[@]}" --output "$O/air.wav" --param Lift=70% --param "Lift Profile=Air" --param Mass=40%
"${R[@]}" --output "$O/spiral.wav" --param Lift=70% --param "Lift Profile=Spiral" --param Mass=40%
"${R[@]}" --output "$O/surge.wav" --param Lift=70% --param "Lift Profile=Surge" --param Mass=40% --param "Mass Drive=+6 dB"
"${R[@]}" --output "$O/bloom.wav" --param Lift=80% --param Mass=40%
"${R[@]}" --output "$O/ascend.wav" --param Lift=90% --param "Lift Ascend=On"
"${R[@]}" --output "$O/contrast.wav" --param Lift=70% --param "Lift Profile=Spiral" --param "Lift Contrast=On"
"${R[@]}" --output "$O/mass_focus.wav" --param Mass=90% --param "Mass Voicing=Focus" --param "Mass Tone=50" --param "Power Mode=On"
"$B/tools/plot" --output "$O/profiles_spectrum.png" --title "BRONEK LIFT modes: spectra in (first) and out" \
  --width 1200 --panel-height 220 \
  --spectrum "$O/dry.wav,$O/classic.wav" --label "Classic, lift 70%, mass 40%" \
  --spectrum "$O/dry.wav,$O/air.wav" --label "Air" \
  --spectrum "$O/dry.wav,$O/spiral.wav" --label "Spiral" \
  --spectrum "$O/dry.wav,$O/surge.wav" --label "Surge, drive +6 dB" \
  --spectrum "$O/dry.wav,$O/bloom.wav" --label "Bloom (Classic + Bloom), lift 80%" \
  --spectrum "$O/dry.wav,$O/ascend.wav" --label "Ascend, lift 90%"
"$B/tools/plot" --output "$O/waveforms.png" --title "BRONEK: waveforms in and out" --width 1200 --panel-height 150 \
  --end 8.5 --grid-bpm 120 \
  --wave "$O/dry.wav" --label "input (default signal)" \
  --wave "$O/default.wav" --label "defaults (passes unchanged)" \
  --wave "$O/mass_focus.wav" --label "Mass 90%, Focus, tone +50, Power Mode" \
  --wave "$O/classic.wav" --label "Classic lift 70%, mass 40%" \
  --wave "$O/ascend.wav" --label "Ascend lift 90% (riser)" \
  --envelope "$O/dry.wav,$O/mass_focus.wav,$O/contrast.wav" --label "RMS: in, mass 90%, Spiral contrast"
echo "pictures in $O"
