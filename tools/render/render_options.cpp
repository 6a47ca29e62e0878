#include "tools/render/render_options.h"

#include "tools/options/option_text.h"

namespace vask::tools {

namespace {

// "NAME=VALUE" split at the first '='.
bool splitAssignment(const std::string& text, std::string& name, std::string& value) {
    auto eq = text.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    name = text.substr(0, eq);
    value = text.substr(eq + 1);
    return true;
}

bool parseLane(const std::string& text, bool normalized, AutomationLane& lane, std::string& error) {
    std::string points;
    if (!splitAssignment(text, lane.name, points)) {
        error = "automation wants NAME=TIME:VALUE,...: " + text;
        return false;
    }
    lane.normalized = normalized;
    for (const auto& item : splitAt(points, ',')) {
        auto colon = item.find(':');
        AutomationPoint point;
        if (colon == std::string::npos || !parseTime(item.substr(0, colon), point.time)) {
            error = "bad automation point \"" + item + "\" (TIME:VALUE)";
            return false;
        }
        point.value = item.substr(colon + 1);
        lane.points.push_back(point);
    }
    return true;
}

bool parseNote(const std::string& text, NoteSpec& note) {
    const std::vector<std::string> parts = splitAt(text, ':');
    if (parts.size() > 4 || !parseTime(parts[0], note.time)) return false;
    if (parts.size() > 1 && !parseInt(parts[1], 0, 127, note.pitch)) return false;
    if (parts.size() > 2) {
        double v = 0;
        if (!parseNumber(parts[2], v) || v <= 0.0 || v > 1.0) return false;
        note.velocity = static_cast<float>(v);
    }
    if (parts.size() > 3) {
        int channel = 0;
        if (!parseInt(parts[3], 1, 16, channel)) return false;
        note.channel = channel - 1;
    }
    return true;
}

}  // namespace

bool parseTime(const std::string& text, TimeSpec& out) {
    struct Suffix {
        const char* text;
        TimeSpec::Unit unit;
    };
    // Longest suffixes first ("ms" before "s").
    const Suffix suffixes[] = {{"smp", TimeSpec::Unit::Samples},
                               {"bar", TimeSpec::Unit::Bars},
                               {"ms", TimeSpec::Unit::Milliseconds},
                               {"q", TimeSpec::Unit::QuarterNotes},
                               {"s", TimeSpec::Unit::Seconds}};
    std::string number = text;
    out.unit = TimeSpec::Unit::Seconds;
    for (const auto& suffix : suffixes) {
        std::string s = suffix.text;
        if (number.size() > s.size() && number.compare(number.size() - s.size(), s.size(), s) == 0) {
            number.resize(number.size() - s.size());
            out.unit = suffix.unit;
            break;
        }
    }
    return parseNumber(number, out.value) && out.value >= 0.0;
}

const char* renderUsage() {
    return R"(usage:
  render --write-default OUT.wav [--stems PREFIX] [--tempo BPM] [--sample-rate HZ] [--bars N]
  render --plugin BUNDLE.vst3 [--input IN.wav] --output OUT.wav [options]
  render --plugin BUNDLE.vst3 --list-params

signal:
  --input WAV            process this file (default: the built-in kick-over-chord signal)
  --write-default WAV    write the built-in signal (mix); with --plugin it is also the input
  --stems PREFIX         also write PREFIX-mix.wav, PREFIX-chord.wav, PREFIX-kick.wav
  --sample-rate HZ       rate of the built-in signal (48000); with --input, a check
  --bars N               length of the built-in signal in bars (8)
plug-in:
  --plugin BUNDLE        the .vst3 bundle (or its .so)
  --class NAME           the audio class to use when the module has several
  --param NAME=TEXT      set a parameter from text (the plug-in parses it); NAME is the
                         title, short title or ParamID (decimal or 0x hex)
  --param-norm NAME=V    set a parameter to a normalized value 0..1
  --automate NAME=T:TEXT,T:TEXT,...       automation points, each a step at its exact sample
  --automate-norm NAME=T:V,T:V,...        the same with normalized values
  --state FILE           load this component state (IComponent::setState, then the
                         controller's setComponentState) before processing; --param
                         and --automate apply on top of it
  --list-params          print the parameters and exit
host:
  --tempo BPM            host tempo (120)
  --time-signature N/D   (4/4)
  --start TIME           project position of the first sample (0)
  --block-size N         samples per block (512)
  --vary-blocks SEED     random block sizes 1..N from this seed, as some hosts do
  --offline              process mode offline instead of realtime
  --tail SECONDS         extra silence processed after the input (default: the plug-in's tail, <= 10 s)
  --no-latency-compensation   keep the plug-in's latency in the output
side-chain and MIDI (second input bus, event input bus):
  --sidechain WAV        feed this file to the side-chain bus
  --sidechain-kick       feed the built-in kick stem to the side-chain bus
  --midi-kicks           send the kick pattern as notes (pitch 36, channel 1)
  --note T[:PITCH[:VEL[:CHANNEL]]]        one note-on (36, 1.0, channel 1); repeatable
output:
  --format float|pcm24|pcm16              output sample format (float)
  --quiet                only errors
times: 1.5 or 1.5s seconds, 250ms, 6q quarter notes, 2bar bars, 48000smp samples
)";
}

bool parseRenderOptions(int argc, const char* const* argv, RenderOptions& o, std::string& error, bool& help) {
    help = false;
    auto need = [&](int& i, std::string& value) {
        return takeValue(argc, argv, i, value, error);
    };
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        std::string v;
        if (a == "--help" || a == "-h") {
            help = true;
            return true;
        } else if (a == "--plugin") {
            if (!need(i, o.plugin)) return false;
        } else if (a == "--class") {
            if (!need(i, o.pluginClass)) return false;
        } else if (a == "--input") {
            if (!need(i, o.input)) return false;
        } else if (a == "--output") {
            if (!need(i, o.output)) return false;
        } else if (a == "--write-default") {
            if (!need(i, o.writeDefault)) return false;
        } else if (a == "--stems") {
            if (!need(i, o.stemsPrefix)) return false;
        } else if (a == "--sidechain") {
            if (!need(i, o.sidechainFile)) return false;
        } else if (a == "--state") {
            if (!need(i, o.stateFile)) return false;
        } else if (a == "--sidechain-kick") {
            o.sidechainKick = true;
        } else if (a == "--midi-kicks") {
            o.midiKicks = true;
        } else if (a == "--list-params") {
            o.listParams = true;
        } else if (a == "--offline") {
            o.offline = true;
        } else if (a == "--no-latency-compensation") {
            o.compensateLatency = false;
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a == "--tempo") {
            double t = 0;
            if (!need(i, v) || !parseNumber(v, t) || t < 1.0 || t > 999.0) {
                error = "--tempo wants 1..999 BPM";
                return false;
            }
            o.tempo = t;
        } else if (a == "--sample-rate") {
            double r = 0;
            if (!need(i, v) || !parseNumber(v, r) || r < kLowestSampleRate || r > kHighestSampleRate) {
                error = "--sample-rate wants 8000..384000";
                return false;
            }
            o.sampleRate = r;
        } else if (a == "--time-signature") {
            if (!need(i, v)) return false;
            auto slash = v.find('/');
            if (slash == std::string::npos || !parseInt(v.substr(0, slash), 1, 32, o.numerator) ||
                !parseInt(v.substr(slash + 1), 1, 32, o.denominator)) {
                error = "--time-signature wants N/D";
                return false;
            }
        } else if (a == "--bars") {
            if (!need(i, v) || !parseInt(v, 1, 1000, o.bars)) {
                error = "--bars wants 1..1000";
                return false;
            }
        } else if (a == "--block-size") {
            if (!need(i, v) || !parseInt(v, 1, 65536, o.blockSize)) {
                error = "--block-size wants 1..65536";
                return false;
            }
        } else if (a == "--vary-blocks") {
            int seed = 0;
            if (!need(i, v) || !parseInt(v, 0, 2147483647, seed)) {
                error = "--vary-blocks wants a seed";
                return false;
            }
            o.varyBlocksSeed = static_cast<std::uint32_t>(seed);
        } else if (a == "--tail") {
            double t = 0;
            if (!need(i, v) || !parseNumber(v, t) || t < 0 || t > 600) {
                error = "--tail wants 0..600 seconds";
                return false;
            }
            o.tailSeconds = t;
        } else if (a == "--start") {
            if (!need(i, v) || !parseTime(v, o.start)) {
                error = "--start wants a time";
                return false;
            }
        } else if (a == "--format") {
            if (!need(i, v) || !parseSampleFormat(v, o.format)) {
                error = "--format wants float, pcm24 or pcm16";
                return false;
            }
        } else if (a == "--param" || a == "--param-norm") {
            ParamSetting p;
            p.normalized = a == "--param-norm";
            if (!need(i, v) || !splitAssignment(v, p.name, p.value)) {
                error = a + " wants NAME=VALUE";
                return false;
            }
            o.params.push_back(p);
        } else if (a == "--automate" || a == "--automate-norm") {
            AutomationLane lane;
            if (!need(i, v) || !parseLane(v, a == "--automate-norm", lane, error)) {
                if (error.empty()) error = a + " needs a value";
                return false;
            }
            o.automation.push_back(lane);
        } else if (a == "--note") {
            NoteSpec note;
            if (!need(i, v) || !parseNote(v, note)) {
                error = "--note wants TIME[:PITCH[:VELOCITY[:CHANNEL]]]";
                return false;
            }
            o.notes.push_back(note);
        } else {
            error = unrecognisedArgument(a);
            return false;
        }
    }
    if (o.plugin.empty() && o.writeDefault.empty()) {
        error = "give --plugin or --write-default";
        return false;
    }
    if (!o.plugin.empty() && !o.listParams && o.output.empty()) {
        error = "--output is missing";
        return false;
    }
    if (!o.sidechainFile.empty() && o.sidechainKick) {
        error = "--sidechain and --sidechain-kick exclude each other";
        return false;
    }
    if (!o.input.empty() && !o.writeDefault.empty()) {
        error = "--input and --write-default exclude each other";
        return false;
    }
    return true;
}

}  // namespace vask::tools
