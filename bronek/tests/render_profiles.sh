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
# Parameter moves, to look for clicks and zipper noise: steps of the amount,
# profile and contrast switches, MASS moves, the Bloom release, the riser
# and the (hard) bypass switch.
A=("$B/tools/render" --plugin "$B/vst3/BRONEK.vst3" --input "$O/dry.wav" --tail 0.5 --quiet)
"${A[@]}" --output "$O/move_lift.wav" --param "Lift Bloom=Off" --param Mass=40% \
  --automate "Lift=0:0%,1:70%,2:20%,3:100%,4:0%,5:60%,6:0%"
"${A[@]}" --output "$O/move_profile.wav" --param "Lift Bloom=Off" --param Lift=70% \
  --automate "Lift Profile=0:Classic,1.23:Air,2.23:Spiral,3.23:Surge,4.23:Classic,5.23:Spiral"
"${A[@]}" --output "$O/move_contrast.wav" --param Lift=70% --param "Lift Profile=Spiral" \
  --automate "Lift Contrast=0:Off,1.23:On,1.73:Off,2.23:On,3.23:Off,3.25:On,3.27:Off"
"${A[@]}" --output "$O/move_mass.wav" --automate "Mass=0:0%,1:90%,2:30%,3:100%,4:0%" \
  --automate "Mass Voicing=0:Tilt,2.5:Focus,3.5:Tilt" --automate "Mass Tone=0:0,1.5:100,2.5:-100"
"${A[@]}" --output "$O/move_bloom.wav" --param Mass=30% --automate "Lift=0:0%,0.5:80%,2.23:0%,3:90%,4.23:0%"
"${A[@]}" --output "$O/move_ascend.wav" --param "Lift Ascend=On" --automate "Lift=0:50%,0.5:80%,1:90%,1.2:95%,2:50%,3:100%"
"${A[@]}" --output "$O/move_bypass.wav" --param Lift=70% --param Mass=60% --param "Lift Bloom=Off" \
  --automate "Bypass=0:Off,1.23:On,2.23:Off,3.23:On,3.73:Off"
"$B/tools/plot" --output "$O/moves.png" --title "BRONEK: parameter moves" --width 1400 --panel-height 130 \
  --end 7 --grid-bpm 120 \
  --wave "$O/move_lift.wav" --label "Lift steps 0, 70, 20, 100, 0, 60, 0 % (Classic, mass 40%)" \
  --wave "$O/move_profile.wav" --label "Profile Classic, Air, Spiral, Surge, Classic, Spiral (lift 70%)" \
  --wave "$O/move_contrast.wav" --label "Lift Contrast switched (Spiral 70%)" \
  --wave "$O/move_mass.wav" --label "Mass 0, 90, 30, 100, 0 %; voicing and tone moves" \
  --wave "$O/move_bloom.wav" --label "Bloom: lift 0, 80, 0, 90, 0 % (release fades over 5 ms)" \
  --wave "$O/move_ascend.wav" --label "Ascend: lift 50, 80, 90, 95, 50, 100 % (riser)" \
  --wave "$O/move_bypass.wav" --label "Bypass on at 1.23 s, off 2.23 s, on 3.23 s, off 3.73 s (a hard switch)"
"$B/tools/plot" --output "$O/moves_zoom.png" --title "BRONEK: switches between two kicks (1.23 s)" --width 1400 \
  --panel-height 110 --start 1.2 --end 1.28 \
  --wave "$O/dry.wav" --label "input" \
  --wave "$O/move_profile.wav" --label "Classic to Air: 45 ms crossfade" \
  --wave "$O/move_contrast.wav" --label "Lift Contrast on: 50 ms crossfade" \
  --wave "$O/move_bypass.wav" --label "Bypass on: the dry signal at once"
echo "pictures in $O"
