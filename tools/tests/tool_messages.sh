#!/usr/bin/env bash
# What render, plot and plugin-check say when a user asks for something they
# cannot do as asked: each row runs one command and checks its exit code and
# one line of its output. The WAV files are made here, byte by byte.
# usage: tool_messages.sh RENDER PLOT PLUGIN_CHECK VST3_DIR WORK_DIR
set -u
render="$1"; plot="$2"; check="$3"; vst3="$4"; work="$5"
expect="$(cd "$(dirname "$0")/../plugin-check/expectations" && pwd)"
mkdir -p "$work"
lattis="$vst3/lattis-pilot.vst3"; bronek="$vst3/BRONEK.vst3"; orblen="$vst3/Vaskaudio ORBLEN.vst3"
tavro="$vst3/Vaskaudio TAVRO.vst3"

# float_wav FILE CHANNELS FRAMES SAMPLE_BYTES [DECLARED_FRAMES] [RATE]: a
# 32-bit float WAV (48 kHz unless RATE says otherwise) whose samples all have
# the 4 little-endian bytes given (e.g. '\x00\x00\x00\x40' is 2.0);
# DECLARED_FRAMES > FRAMES cuts it short.
le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))\\x$(printf %02x $((($1 >> 16) & 255)))\\x$(printf %02x $((($1 >> 24) & 255)))"; }
le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))"; }
float_wav() {
  local file="$1" ch="$2" frames="$3" sample="$4" declared="${5:-$3}" rate="${6:-48000}"
  local data=$((declared * ch * 4))
  { printf 'RIFF'; le32 $((36 + data)); printf 'WAVEfmt '; le32 16; le16 3; le16 "$ch"; le32 "$rate"
    le32 $((rate * ch * 4)); le16 $((ch * 4)); le16 32; printf 'data'; le32 "$data"
    local i; for ((i = 0; i < frames * ch; ++i)); do printf "$sample"; done; } > "$file"
}
quarter='\x00\x00\x80\x3e'  # 0.25
double='\x00\x00\x00\x40'   # 2.0
float_wav "$work/short.wav" 2 4800 "$quarter" 48000
float_wav "$work/six.wav" 6 4800 "$quarter"
float_wav "$work/loud.wav" 2 4800 "$double"
float_wav "$work/quiet.wav" 2 4800 "$quarter"
float_wav "$work/empty.wav" 2 0 "$quarter"
float_wav "$work/rate-10mhz.wav" 2 480 "$quarter" 480 10000000
float_wav "$work/rate-0.wav" 2 480 "$quarter" 480 0
float_wav "$work/rate-max.wav" 2 480 "$quarter" 480 4294967295
printf '0 0\n0.5 -3\n' > "$work/trace.png"
mkdir -p "$work/folder"
printf 'not a state at all' > "$work/refused.state"
printf 'sixteen bytes!!!' > "$work/text.state"
: > "$work/empty.state"
rm -f "$work/big.state" "$work/large.state"
truncate -s 17M "$work/big.state"    # over the 16 MB a state may hold
truncate -s 2M "$work/large.state"   # under it: read, and refused by the plug-in

failed=0
# row EXIT PATTERN COMMAND...: the command exits with EXIT and prints a line
# matching the extended regular expression PATTERN.
row() {
  local want="$1" pattern="$2"; shift 2
  local out; out=$("$@" 2>&1); local got=$?
  if [ "$got" -ne "$want" ] || ! grep -qE -- "$pattern" <<<"$out"; then
    echo "FAIL (exit $got, wanted $want; wanted a line matching: $pattern): $*"
    sed 's/^/    /' <<<"$out" | tail -8
    failed=1
  else
    echo "ok   exit $got: $(grep -m1 -E -- "$pattern" <<<"$out")"
  fi
}
r() { "$render" --bars 1 "$@"; }
p() { "$plot" "$@"; }
# limited KB COMMAND...: the command under a file-size limit of KB kilobytes.
limited() { local kb="$1"; shift; (ulimit -f "$kb"; "$@"); }
# kept FILE COPY: FILE still holds what COPY holds (a failed write left it whole).
kept() {
  if cmp -s "$1" "$2" && ! compgen -G "$1.pending*" > /dev/null; then echo "ok   $(basename "$1") kept whole, no pending file left"
  else echo "FAIL $(basename "$1") was not kept whole (or a pending file was left)"; failed=1; fi
}

# Parameter texts the plug-in did not understand are refused, naming the
# parameter by its title and showing texts it takes.
row 1 'Filter Type does not take "Banana".*takes texts like' r --plugin "$orblen" --output "$work/o.wav" --param "Filter Type=Banana"
row 1 'Filter Cutoff does not take "lots"' r --plugin "$orblen" --output "$work/o.wav" --param "Filter Cutoff=lots"
row 1 'Filter On does not take "maybe".*"Off", "On"' r --plugin "$orblen" --output "$work/o.wav" --param "Filter On=maybe"
# A stepped parameter offers each of its choices once.
row 1 'Band 1 Shape does not take "Shelf".*takes texts like "Bell", "Low Shelf", "High Shelf", "Low Cut", "High Cut", "Notch", "Band Pass", "Tilt Shelf", "All Pass", or' \
    r --plugin "$tavro" --output "$work/o.wav" --param "Band 1 Shape=Shelf"
row 1 'Depth does not take "deep"' r --plugin "$lattis" --output "$work/o.wav" --automate "Depth=0:6,1q:deep"
# Out-of-range numbers are clamped, with a warning naming the value used.
row 0 'warning: Depth "99" is out of range; used "36' r --plugin "$lattis" --output "$work/o.wav" --param Depth=99
row 0 'warning: Mass "150%" is out of range; used "100' r --plugin "$bronek" --output "$work/o.wav" --param Mass=150%
# A number inside the range of a switch or stepped parameter is snapped to a
# step, not out of range.
row 0 'warning: Trigger "0.5" lies between its steps; snapped to the nearest, "1' \
    r --plugin "$lattis" --output "$work/o.wav" --param Trigger=0.5
# Times too far ahead for any sample position: reported as after the end, a
# start position refused; never placed at the first sample.
row 0 'the automation point Depth = "6.000" at 1e\+15 s \(beyond any sample position\) lies after the end of the render' \
    r --plugin "$lattis" --output "$work/o.wav" --automate "Depth=1e15:6"
row 1 '--start 1e\+15 s lies beyond any project position' r --plugin "$lattis" --output "$work/o.wav" --start 1e15
# One late note is one note; the count of notes sent leaves it out.
row 0 'warning: 1 note lies after the end of the render' r --plugin "$lattis" --output "$work/o.wav" --note 100
row 0 '^notes: 0 note-ons sent on the event bus' r --plugin "$lattis" --output "$work/o.wav" --note 100
row 0 '^notes: 1 note-on sent on the event bus' r --plugin "$lattis" --output "$work/o.wav" --note 0.5 --note 100
# A number between named steps, and one the plug-in moves onto a grid of its
# own (LATTIS keeps Point Times on 0.01), warn as a number between numeric
# steps does.
row 0 'warning: Lift Profile "0.5" lies between its steps; snapped to the nearest, "Air"' \
    r --plugin "$bronek" --output "$work/o.wav" --param "Lift Profile=0.5"
row 0 'warning: Point 2 Time "2.005" lies between its steps; snapped to the nearest, "2.010"' \
    r --plugin "$lattis" --output "$work/o.wav" --param "Point 2 Time=2.005"
# Input rates outside 8000..384000 Hz are refused in render's words, also
# where the decoding library cannot open the file at all.
row 1 'rate-10mhz.wav is at 10000000 Hz; the sample rates taken are 8000 to 384000 Hz' \
    r --plugin "$lattis" --input "$work/rate-10mhz.wav" --output "$work/o.wav"
row 1 'rate-0.wav is at 0 Hz; the sample rates taken are 8000 to 384000 Hz' \
    r --plugin "$lattis" --input "$work/rate-0.wav" --output "$work/o.wav"
row 1 'rate-max.wav is at 4294967295 Hz; the sample rates taken are 8000 to 384000 Hz' \
    r --plugin "$lattis" --input "$work/quiet.wav" --sidechain "$work/rate-max.wav" --output "$work/o.wav"
# A write that fails (here past a file-size limit) leaves the old file whole
# and says why.
row 0 '^output .*exist.wav' r --plugin "$lattis" --output "$work/exist.wav"
cp "$work/exist.wav" "$work/exist.copy"
row 1 'writing .*exist.wav failed: File too large \(.*exist.wav is left as it was\)' \
    limited 64 "$render" --bars 1 --plugin "$lattis" --output "$work/exist.wav" --param Depth=3
kept "$work/exist.wav" "$work/exist.copy"
row 1 'writing .*exist.wav failed: File too large' limited 64 "$render" --bars 1 --write-default "$work/exist.wav"
kept "$work/exist.wav" "$work/exist.copy"
# A state file that cannot be read is named with the cause.
row 1 'cannot read the state .*folder: it is a folder, not a file' r --plugin "$lattis" --output "$work/o.wav" --state "$work/folder"
row 1 'cannot read the state .*big.state: it holds 17825792 bytes, more than the 16 MB it may hold' \
    r --plugin "$lattis" --output "$work/o.wav" --state "$work/big.state"
# A folder where an audio file belongs.
row 1 'cannot read .*folder: it is a folder, not an audio file' r --plugin "$lattis" --input "$work/folder" --output "$work/o.wav"
row 1 'cannot read .*folder: it is a folder, not an audio file' p --output "$work/f.png" --wave "$work/folder"
# Every parameter set is printed as the plug-in shows it.
row 0 '^param Depth = "12\.000" \(0\.33' r --plugin "$lattis" --output "$work/o.wav" --param Depth=12
# Input files: cut short, empty, more channels than the bus takes.
row 0 'short.wav is cut short: its header declares 48000 frames, the file holds 4800' \
    r --plugin "$lattis" --input "$work/short.wav" --output "$work/o.wav"
row 1 'empty.wav is empty: it holds no audio frames' r --plugin "$lattis" --input "$work/empty.wav" --output "$work/o.wav"
row 1 'empty.wav is empty: it holds no audio frames' \
    r --plugin "$lattis" --input "$work/quiet.wav" --sidechain "$work/empty.wav" --output "$work/o.wav"
row 0 'the input has 6 channels, the plug-in.s main input 2; used channels 1-2' \
    r --plugin "$lattis" --input "$work/six.wav" --output "$work/o.wav"
row 0 'the side-chain has 6 channels, the plug-in.s side-chain input 2; used channels 1-2' \
    r --plugin "$lattis" --input "$work/quiet.wav" --sidechain "$work/six.wav" --output "$work/o.wav"
# Output: clipping in integer formats, the file's real peak; a name that is
# not .wav.
row 0 '9600 samples above full scale \(peak 6\.0 dBFS\) were clipped in .*pcm16.*the file.s peak is -0\.0 dBFS' \
    r --plugin "$lattis" --input "$work/loud.wav" --output "$work/o16.wav" --format pcm16 --param Depth=0
row 0 'clipped in .*pcm24' r --plugin "$lattis" --input "$work/loud.wav" --output "$work/o24.wav" --format pcm24 --param Depth=0
row 0 'o.flac does not end in .wav; it is written as a WAV file' r --plugin "$lattis" --output "$work/o.flac"
# An argument that belongs to no option.
row 1 'unexpected argument stereo16.wav' r --plugin "$lattis" --output "$work/o.wav" stereo16.wav
# A refused activation names the rate and block size.
row 2 'refused to start at 8000 Hz with blocks of up to 512 samples \(setActive returned kResultFalse\)' r --plugin "$lattis" --sample-rate 8000 --output "$work/o.wav"
# plot: the same input checks as render's (cut short, empty), never its own
# input as its output, the window's real range, an argument that belongs to
# no option.
row 0 'short.wav is cut short: its header declares 48000 frames, the file holds 4800' \
    p --output "$work/short.png" --wave "$work/short.wav"
row 1 'empty.wav is empty: it holds no audio frames' p --output "$work/empty.png" --wave "$work/empty.wav"
row 1 '--output .*trace.png is the same file as --trace .*trace.png' p --output "$work/trace.png" --trace "$work/trace.png"
row 1 '--window-ms wants more than 0 and at most 10000 ms \(not 0\)' \
    p --output "$work/w.png" --wave "$work/quiet.wav" --window-ms 0
row 1 'unexpected argument stereo16.wav' p --output "$work/x.png" --wave "$work/quiet.wav" stereo16.wav
row 0 '^wrote .*exist.png' p --output "$work/exist.png" --wave "$work/quiet.wav"
cp "$work/exist.png" "$work/exist-png.copy"
row 1 'writing .*exist.png failed: File too large \(.*exist.png is left as it was\)' \
    limited 4 "$plot" --output "$work/exist.png" --wave "$work/quiet.wav" --title "another picture"
kept "$work/exist.png" "$work/exist-png.copy"
# plugin-check --param: texts the plug-in cannot read (JUCE would take their
# digits as a normalized value) are refused as render refuses them.
pc() { "$check" --no-process --no-state "$@"; }
row 1 'Depth does not take "abc".*takes texts like' pc --param Depth=abc "$lattis"
row 1 'Glue Threshold does not take "-100"' pc --param "Glue Threshold=-100" "$tavro"
row 1 'Band 1 Shape does not take "Shelf".*"Bell", "Low Shelf", "High Shelf"' pc --param "Band 1 Shape=Shelf" "$tavro"
row 0 'warning: Depth "99" is out of range; used "36' pc --param Depth=99 "$lattis"
row 0 'warning: Trigger "0.5" lies between its steps; snapped to the nearest, "1' pc --param Trigger=0.5 "$lattis"
row 0 'set Depth = 12 \(12\.000' pc --param Depth=12 "$lattis"
row 0 'set Glue Threshold = -30 dBFS \(-30\.0 dBFS' pc --param "Glue Threshold=-30 dBFS" "$tavro"
# plugin-check: a path that does not exist; ORBLEN's latency read after activation.
row 1 'no bundle at .*nowhere.vst3 \(the path does not exist\)' "$check" --no-process --no-state "$work/nowhere.vst3"
row 1 'is a folder of [0-9]+ bundles, not a bundle; give them one by one: .*lattis-pilot.vst3' "$check" --no-process --no-state "$vst3"
row 0 'latency 1280 samples at 48000 Hz after activation' "$check" --no-process --no-state --expect latency=1280 "$orblen"
# Whatever stops the check early, it ends with its verdict line.
row 1 'plugin-check: quiet: FAIL \(1 problem, ' "$check" --no-process --no-state "$work/quiet.wav"
row 1 'quiet.wav is a file, not a VST3 bundle' "$check" --no-process --no-state "$work/quiet.wav"
# A component or controller state the plug-in refuses is reported as refused.
row 1 'the plug-in refused the component state of .*refused.state \(18 bytes; setState returned kResultFalse\)' \
    "$check" --no-process --component-state "$work/refused.state" "$lattis"
row 1 'the plug-in refused the controller state of .*text.state \(16 bytes; setState returned kResultFalse\)' \
    "$check" --no-process --component-state "$expect/lattis-pilot.state" --controller-state "$work/text.state" "$lattis"
# A state file that cannot be read is named with the cause (a usage error,
# exit code 2); render's limit (16 MB) is plugin-check's.
row 2 'cannot read the component state .*nowhere.state: No such file or directory' \
    "$check" --no-process --component-state "$work/nowhere.state" "$lattis"
row 2 'cannot read the component state .*folder: it is a folder, not a file' \
    "$check" --no-process --component-state "$work/folder" "$lattis"
row 2 'cannot read the controller state .*empty.state: it is empty' \
    "$check" --no-process --component-state "$expect/lattis-pilot.state" --controller-state "$work/empty.state" "$lattis"
row 2 'cannot read the component state .*big.state: it holds 17825792 bytes, more than the 16 MB it may hold' \
    "$check" --no-process --component-state "$work/big.state" "$lattis"
row 1 'the plug-in refused the component state of .*large.state \(2097152 bytes; setState returned kResultFalse\)' \
    "$check" --no-process --component-state "$work/large.state" "$lattis"
# An editor script that is a folder (or holds no actions) is refused.
row 2 'cannot read the editor script .*folder: it is a folder, not a file' \
    "$check" --no-process --no-state --editor --xvfb --out-dir "$work" --editor-script "$work/folder" "$lattis"
# One finding is one problem.
row 1 'lattis-pilot: FAIL \(1 problem, ' pc --expect params=1 "$lattis"

exit $failed
