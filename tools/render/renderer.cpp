#include "tools/render/renderer.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>

#include "hosting/component_handler.h"
#include "hosting/host_application.h"
#include "hosting/module.h"
#include "hosting/plugin_instance.h"
#include "hosting/process_data.h"
#include "hosting/transport.h"
#include "tools/options/input_file.h"
#include "tools/options/option_text.h"
#include "tools/options/same_file.h"
#include "tools/options/value_reading.h"
#include "tools/render/default_signal.h"
#include "tools/render/state_refusal.h"

namespace vask::tools {

using namespace Steinberg;
using namespace Steinberg::Vst;
using vask::hosting::PluginInstance;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitSetup = 1;
constexpr int kExitRefused = 2;
constexpr int kExitNonFinite = 3;

// Sample positions from 2^53 on lie beyond any render (years of audio) and
// beyond what a double holds exactly: a time that far is not placed.
constexpr std::int64_t kBeyondReach = std::int64_t{1} << 53;

// The sample of a time, or kBeyondReach for a time at or past it.
std::int64_t toSamples(const TimeSpec& t, double rate, double tempo, int numerator, int denominator) {
    double samples = 0.0;
    switch (t.unit) {
        case TimeSpec::Unit::Seconds: samples = t.value * rate; break;
        case TimeSpec::Unit::Milliseconds: samples = t.value * rate / 1000.0; break;
        case TimeSpec::Unit::QuarterNotes: samples = t.value * 60.0 * rate / tempo; break;
        case TimeSpec::Unit::Bars: samples = t.value * (4.0 * numerator / denominator) * 60.0 * rate / tempo; break;
        case TimeSpec::Unit::Samples: samples = t.value; break;
    }
    if (!(samples < static_cast<double>(kBeyondReach))) return kBeyondReach;  // NaN included
    return static_cast<std::int64_t>(std::llround(samples));
}

// A time as given on the command line ("1e+15 s", "6 q").
std::string timeText(const TimeSpec& t) {
    std::ostringstream s;
    s << t.value;
    switch (t.unit) {
        case TimeSpec::Unit::Seconds: s << " s"; break;
        case TimeSpec::Unit::Milliseconds: s << " ms"; break;
        case TimeSpec::Unit::QuarterNotes: s << " q"; break;
        case TimeSpec::Unit::Bars: s << " bar"; break;
        case TimeSpec::Unit::Samples: s << " smp"; break;
    }
    return s.str();
}

std::string describe(const Audio& audio, const std::string& what) {
    Levels levels = measure(audio);
    std::ostringstream s;
    s << what << ": " << std::fixed << std::setprecision(3) << audio.seconds() << " s, "
      << std::lround(audio.sampleRate) << " Hz, " << audio.channelCount() << " ch, peak " << formatDb(levels.peak)
      << ", RMS " << formatDb(levels.rms);
    if (levels.nonFinite) s << ", " << levels.nonFinite << " NON-FINITE samples";
    return s.str();
}

SpeakerArrangement arrangementFor(int channels) {
    return channels == 1 ? SpeakerArr::kMono : (channels == 2 ? SpeakerArr::kStereo : SpeakerArr::kEmpty);
}

// Writes the default signal's stems as PREFIX-mix/-chord/-kick.wav.
bool writeStems(const DefaultSignal& signal, const std::string& prefix, SampleFormat format, std::ostream& out,
                std::ostream& err, bool quiet) {
    const std::pair<const char*, const Audio*> stems[] = {
        {"mix", &signal.mix}, {"chord", &signal.chord}, {"kick", &signal.kick}};
    for (const auto& [name, audio] : stems) {
        std::string path = prefix + "-" + name + ".wav";
        std::string error;
        if (!writeAudio(path, *audio, format, error)) {
            err << "render: " << error << "\n";
            return false;
        }
        if (!quiet) out << describe(*audio, std::string("wrote ") + path) << "\n";
    }
    return true;
}

struct TimedPoint {
    std::int64_t sample;
    ParamID id;
    ParamValue value;
    bool hold = false;  // the value before a step, one sample ahead of it
    TimeSpec time{};    // as given (for a point beyond reach)
};

struct TimedNote {
    std::int64_t sample;
    bool on;
    int channel;
    int pitch;
    float velocity;
};

}  // namespace

int runRender(const RenderOptions& o, std::ostream& out, std::ostream& err) {
    // No output may land on a file the render reads (or on another output).
    {
        std::vector<NamedPath> inputs{{"--input", o.input}, {"--sidechain", o.sidechainFile}, {"--state", o.stateFile}};
        if (!o.plugin.empty()) inputs.push_back({"--plugin", vask::hosting::Module::libraryPath(o.plugin)});
        std::vector<NamedPath> outputs{{"--write-default", o.writeDefault}};
        if (!o.stemsPrefix.empty())
            for (const char* stem : {"-mix.wav", "-chord.wav", "-kick.wav"})
                outputs.push_back({"--stems", o.stemsPrefix + stem});
        outputs.push_back({"--output", o.output});
        const std::string clash = outputClash(inputs, outputs);
        if (!clash.empty()) {
            err << "render: " << clash << "\n";
            return kExitSetup;
        }
    }
    const double defaultRate = o.sampleRate.value_or(48000.0);
    DefaultSignalSettings settings;
    settings.sampleRate = defaultRate;
    settings.tempo = o.tempo;
    settings.beatsPerBar = std::max(1, o.numerator * 4 / o.denominator);
    settings.bars = o.bars;

    // The built-in signal, when it is written or used.
    std::optional<DefaultSignal> signal;
    if (!o.writeDefault.empty() || o.input.empty()) signal = makeDefaultSignal(settings);
    if (!o.writeDefault.empty()) {
        std::string error;
        if (!writeAudio(o.writeDefault, signal->mix, o.format, error)) {
            err << "render: " << error << "\n";
            return kExitSetup;
        }
        if (!hasWavExtension(o.writeDefault))
            err << "render: warning: " << o.writeDefault << " does not end in .wav; it is written as a WAV file\n";
        if (!o.quiet) out << describe(signal->mix, "wrote " + o.writeDefault) << "\n";
    }
    if (signal && !o.stemsPrefix.empty() && !writeStems(*signal, o.stemsPrefix, o.format, out, err, o.quiet))
        return kExitSetup;
    if (o.plugin.empty()) return kExitOk;

    // The plug-in.
    std::string error;
    // The bundle stays mapped until the process ends, as hosts keep plug-in
    // modules: libraries an editor pulls in (Cairo's pixman) allocate when
    // they load and cannot give that back when they unload.
    vask::hosting::Module::Options moduleOptions;
    moduleOptions.keepLoaded = true;
    auto module = vask::hosting::Module::load(o.plugin, moduleOptions, &error);
    if (!module) {
        err << "render: " << error << "\n";
        return kExitSetup;
    }
    const vask::hosting::ClassInfo* audioClass = nullptr;
    for (const auto& c : module->classes())
        if (c.category == kVstAudioEffectClass && (o.pluginClass.empty() || c.name == o.pluginClass)) {
            audioClass = &c;
            break;
        }
    if (!audioClass) {
        err << "render: no audio class" << (o.pluginClass.empty() ? "" : " named " + o.pluginClass) << " in "
            << o.plugin << "\n";
        return kExitSetup;
    }
    auto host = vask::hosting::HostApplication::create();
    auto plugin = PluginInstance::create(*module, *host, {}, &error, audioClass);
    if (!plugin) {
        err << "render: " << error << "\n";
        return kExitSetup;
    }
    if (!o.stateFile.empty()) {
        std::vector<std::uint8_t> state;
        if (!readStateFile(o.stateFile, "the state", state, error)) {
            err << "render: " << error << "\n";
            return kExitSetup;
        }
        const tresult loaded = plugin->loadComponentState(state);
        if (loaded != kResultOk) {
            err << "render: the plug-in refused the state in " << o.stateFile << " (setState returned "
                << resultName(loaded) << "): " << stateRefusalReason(state, plugin->componentState()) << "\n";
            return kExitRefused;
        }
        if (!o.quiet) out << "state: " << o.stateFile << " (" << state.size() << " bytes) loaded\n";
    }
    const auto parameters = plugin->parameters();
    if (o.listParams) {
        out << audioClass->name << " (" << audioClass->vendor << " " << audioClass->version << "): "
            << parameters.size() << " parameters\n";
        for (const auto& p : parameters) {
            out << "  " << std::setw(10) << p.info.id << "  " << p.title;
            if (!p.units.empty()) out << " [" << p.units << "]";
            out << "  steps " << p.info.stepCount << "  default " << plugin->valueText(p.info.id, p.info.defaultNormalizedValue)
                << " (" << p.info.defaultNormalizedValue << ")";
            if (p.info.flags & ParameterInfo::kIsBypass) out << "  bypass";
            if (!(p.info.flags & ParameterInfo::kCanAutomate)) out << "  not automatable";
            if (p.info.flags & ParameterInfo::kIsReadOnly) out << "  read-only";
            out << "\n";
        }
        return kExitOk;
    }

    // Input and side-chain.
    Audio input;
    std::string inputName = "default signal (kick over chord)";
    // An empty file is refused; one shorter than its header says is used as
    // far as it goes.
    auto readInput = [&](const std::string& path, Audio& audio) {
        std::string warning;
        if (!readInputAudio(path, audio, error, warning)) {
            err << "render: " << error << "\n";
            return false;
        }
        if (!warning.empty()) err << "render: warning: " << warning << "\n";
        return true;
    };
    if (!o.input.empty()) {
        if (!readInput(o.input, input)) return kExitSetup;
        if (o.sampleRate && std::lround(*o.sampleRate) != std::lround(input.sampleRate)) {
            err << "render: " << o.input << " is at " << input.sampleRate << " Hz, not " << *o.sampleRate << "\n";
            return kExitSetup;
        }
        inputName = o.input;
    } else {
        input = signal->mix;
    }
    const double rate = input.sampleRate;
    settings.sampleRate = rate;
    const auto inputFrames = static_cast<std::int64_t>(input.frames());
    if (inputFrames == 0 || input.channelCount() == 0) {
        err << "render: the input is empty\n";
        return kExitSetup;
    }
    std::optional<Audio> sidechain;
    if (!o.sidechainFile.empty()) {
        Audio key;
        if (!readInput(o.sidechainFile, key)) return kExitSetup;
        if (std::lround(key.sampleRate) != std::lround(rate)) {
            err << "render: the side-chain file's rate differs from the input's\n";
            return kExitSetup;
        }
        sidechain = std::move(key);
    } else if (o.sidechainKick) {
        sidechain = signal && o.input.empty() ? signal->kick : makeKickStem(settings, inputFrames);
    }

    // The project position of the first sample.
    const std::int64_t startSample = toSamples(o.start, rate, o.tempo, o.numerator, o.denominator);
    if (startSample >= kBeyondReach) {
        err << "render: --start " << timeText(o.start) << " lies beyond any project position (at most " << kBeyondReach - 1
            << " samples, " << std::fixed << std::setprecision(0) << static_cast<double>(kBeyondReach - 1) / rate
            << " s at " << rate << " Hz)\n" << std::defaultfloat;
        return kExitSetup;
    }

    // Notes.
    std::vector<TimedNote> notes;
    auto addNote = [&](std::int64_t at, int channel, int pitch, float velocity) {
        notes.push_back({at, true, channel, pitch, velocity});
        notes.push_back({at + static_cast<std::int64_t>(0.1 * rate), false, channel, pitch, 0.f});
    };
    if (o.midiKicks)
        for (const auto& hit : kickPattern(settings, inputFrames)) addNote(hit.sample, 0, 36, hit.velocity);
    for (const auto& n : o.notes)
        addNote(toSamples(n.time, rate, o.tempo, o.numerator, o.denominator), n.channel, n.pitch, n.velocity);
    std::stable_sort(notes.begin(), notes.end(), [](const TimedNote& a, const TimedNote& b) { return a.sample < b.sample; });

    // Buses: the main buses follow the input's channel count when the
    // plug-in accepts that; other buses keep their arrangement.
    const int32 audioIns = plugin->busCount(kAudio, kInput);
    const int32 audioOuts = plugin->busCount(kAudio, kOutput);
    const int32 eventIns = plugin->busCount(kEvent, kInput);
    if (audioOuts < 1) {
        err << "render: the plug-in has no audio output\n";
        return kExitSetup;
    }
    {
        auto ins = plugin->audioChannels(kInput);
        auto outs = plugin->audioChannels(kOutput);
        int wanted = std::min(input.channelCount(), 2);
        if (!ins.empty() && ins[0] != wanted) {
            std::vector<SpeakerArrangement> inArr, outArr;
            for (auto c : ins) inArr.push_back(arrangementFor(c));
            for (auto c : outs) outArr.push_back(arrangementFor(c));
            inArr[0] = arrangementFor(wanted);
            outArr[0] = arrangementFor(wanted);
            // A refusal keeps the plug-in's layout; channels are mapped below.
            plugin->processor()->setBusArrangements(inArr.data(), static_cast<int32>(inArr.size()), outArr.data(),
                                                    static_cast<int32>(outArr.size()));
        }
    }
    const auto inChannels = plugin->audioChannels(kInput);
    const auto outChannels = plugin->audioChannels(kOutput);
    // Say how the files' channels meet the buses when they do not fit.
    auto channelUse = [](int fileChannels, int busChannels, bool mixToMono) {
        if (busChannels == 1) return std::string(mixToMono ? "their mix in mono" : "channel 1");
        std::string used = "channels 1-" + std::to_string(std::min(fileChannels, busChannels));
        if (fileChannels < busChannels) used += ", the last repeated";
        return used;
    };
    if (!inChannels.empty() && input.channelCount() > inChannels[0])
        err << "render: warning: the input has " << input.channelCount() << " channels, the plug-in's main input "
            << inChannels[0] << "; used " << channelUse(input.channelCount(), inChannels[0], true) << "\n";
    if (sidechain && inChannels.size() > 1 && sidechain->channelCount() > inChannels[1])
        err << "render: warning: the side-chain has " << sidechain->channelCount() << " channels, the plug-in's side-chain input "
            << inChannels[1] << "; used " << channelUse(sidechain->channelCount(), inChannels[1], false) << "\n";
    if (sidechain && audioIns < 2 && !o.quiet)
        out << "note: the plug-in has no side-chain bus; the side-chain is not used\n";
    if (!notes.empty() && eventIns < 1 && !o.quiet) out << "note: the plug-in has no event input; notes are not sent\n";

    // Parameters.
    auto resolve = [&](const std::string& name, ParamID& id) {
        auto found = plugin->findParameter(name);
        if (!found) {
            err << "render: no parameter \"" << name << "\" (see --list-params)\n";
            return false;
        }
        id = *found;
        return true;
    };
    auto titleOf = [&](ParamID id) {
        for (const auto& p : parameters)
            if (p.info.id == id) return p.title;
        return std::to_string(id);
    };
    // Texts a user can give (every step of a stepped parameter, or the
    // ends and default of a continuous one).
    auto examplesOf = [&](ParamID id) {
        for (const auto& p : parameters)
            if (p.info.id == id)
                return exampleTexts(p.info.stepCount, p.info.defaultNormalizedValue,
                                    [&](double v) { return plugin->valueText(id, v); });
        return std::string();
    };
    auto valueOf = [&](ParamID id, const std::string& text, bool normalized, ParamValue& value) {
        if (normalized) {
            char* end = nullptr;
            value = std::strtod(text.c_str(), &end);
            if (end != text.c_str() + text.size() || !(value >= 0.0 && value <= 1.0)) {
                err << "render: \"" << text << "\" for " << titleOf(id) << " is not a normalized value 0..1\n";
                return false;
            }
            return true;
        }
        auto parsed = plugin->valueFromText(id, text);
        const std::string shown = parsed && *parsed >= 0.0 && *parsed <= 1.0 ? plugin->valueText(id, *parsed) : "";
        if (!parsed || !(*parsed >= 0.0 && *parsed <= 1.0) || readingOf(text, *parsed, shown) == TextReading::NotUnderstood) {
            err << "render: " << titleOf(id) << " does not take \"" << text << "\"";
            if (!shown.empty()) err << " (the plug-in read it as \"" << shown << "\")";
            err << "; it takes texts like " << examplesOf(id) << ", or use --param-norm with 0..1\n";
            return false;
        }
        int steps = 0;
        for (const auto& row : parameters)
            if (row.info.id == id) steps = row.info.stepCount;
        const TextReading reading =
            readingOf(text, *parsed, shown, steps, plugin->valueText(id, 0.0), plugin->valueText(id, 1.0));
        if (reading == TextReading::Clamped)
            err << "render: warning: " << titleOf(id) << " \"" << text << "\" is out of range; used \"" << shown << "\"\n";
        else if (reading == TextReading::Snapped)
            err << "render: warning: " << titleOf(id) << " \"" << text << "\" lies between its steps; snapped to the nearest, \""
                << shown << "\"\n";
        value = *parsed;
        return true;
    };
    std::vector<TimedPoint> points;
    for (const auto& p : o.params) {
        ParamID id = 0;
        ParamValue value = 0;
        if (!resolve(p.name, id) || !valueOf(id, p.value, p.normalized, value)) return kExitSetup;
        points.push_back({0, id, value});
    }
    for (const auto& lane : o.automation) {
        ParamID id = 0;
        if (!resolve(lane.name, id)) return kExitSetup;
        for (const auto& point : lane.points) {
            ParamValue value = 0;
            if (!valueOf(id, point.value, lane.normalized, value)) return kExitSetup;
            points.push_back({toSamples(point.time, rate, o.tempo, o.numerator, o.denominator), id, value, false, point.time});
        }
    }
    std::stable_sort(points.begin(), points.end(), [](const TimedPoint& a, const TimedPoint& b) { return a.sample < b.sample; });
    if (!o.quiet)
        for (const auto& p : points) {
            out << "param " << titleOf(p.id) << " = \"" << plugin->valueText(p.id, p.value) << "\" (" << p.value << ")";
            if (p.sample >= kBeyondReach) out << " at " << timeText(p.time);
            else if (p.sample > 0) out << " at sample " << p.sample;
            out << "\n";
        }
    // A VST3 point is the value a parameter reaches at its offset, in a line
    // from the previous point (or from the value at the block start). A
    // step is therefore two points, as a host's automation sends it: the old
    // value one sample ahead, the new one at its sample. The result is then
    // the same for every block size.
    {
        std::map<ParamID, std::pair<std::int64_t, ParamValue>> last;  // sample and value of the latest point
        std::vector<TimedPoint> stepped;
        for (const auto& p : points) {
            auto at = last.find(p.id);
            if (at == last.end())
                at = last.emplace(p.id, std::make_pair(std::int64_t{-1}, plugin->controller()->getParamNormalized(p.id))).first;
            if (p.sample > 0 && at->second.first < p.sample - 1) stepped.push_back({p.sample - 1, p.id, at->second.second, true});
            stepped.push_back(p);
            at->second = {p.sample, p.value};
        }
        points = std::move(stepped);
    }

    // The settings in force from the start reach the controller before the
    // plug-in is activated, as a host restores a plug-in's settings before
    // playback: a plug-in whose latency depends on a setting can then be
    // activated with it. The processor receives them at the first block.
    for (const auto& p : points)
        if (p.sample == 0) plugin->controller()->setParamNormalized(p.id, p.value);

    // Set-up and activation, in host order.
    const int32 maxBlock = o.blockSize;
    tresult r = plugin->setupProcessing(rate, maxBlock, o.offline ? kOffline : kRealtime);
    if (r != kResultOk) {
        err << "render: setupProcessing(" << rate << " Hz, " << maxBlock << ") refused (" << resultName(r) << ")\n";
        return kExitRefused;
    }
    for (int32 i = 0; i < audioIns; ++i) {
        bool on = i == 0 || (i == 1 && sidechain.has_value());
        plugin->component()->activateBus(kAudio, kInput, i, on);
    }
    for (int32 i = 0; i < audioOuts; ++i) plugin->component()->activateBus(kAudio, kOutput, i, true);
    for (int32 i = 0; i < eventIns; ++i) plugin->component()->activateBus(kEvent, kInput, i, !notes.empty());
    r = plugin->setActive(true);
    if (r != kResultOk) {
        err << "render: the plug-in refused to start at " << rate << " Hz with blocks of up to " << maxBlock
            << " samples (setActive returned " << resultName(r) << "); it may not support that sample rate or block size"
            << " (--sample-rate or the input file's rate, --block-size)\n";
        return kExitRefused;
    }
    const std::int64_t latency = o.compensateLatency ? plugin->processor()->getLatencySamples() : 0;
    // The tail a plug-in reports can depend on its settings, which reach it
    // with the first block; without --tail it is asked again after that block.
    auto reportedTail = [&]() -> std::int64_t {
        uint32 reported = plugin->processor()->getTailSamples();
        if (reported == kInfiniteTail) return 0;
        return std::min<std::int64_t>(reported, static_cast<std::int64_t>(10 * rate));
    };
    std::int64_t tail = o.tailSeconds ? static_cast<std::int64_t>(*o.tailSeconds * rate) : reportedTail();
    r = plugin->setProcessing(true);
    if (r != kResultOk && r != kNotImplemented) {
        err << "render: setProcessing refused (" << resultName(r) << ")\n";
        return kExitRefused;
    }

    vask::hosting::ProcessBuffers buffers(inChannels, outChannels, maxBlock);
    vask::hosting::Transport transport(rate, o.tempo);
    transport.setTimeSignature(o.numerator, o.denominator);
    transport.jumpToSample(startSample);
    vask::hosting::ProcessDataBuilder builder(buffers, &transport, o.offline ? kOffline : kRealtime);

    std::int64_t total = inputFrames + tail + latency;
    Audio output;
    output.sampleRate = rate;
    output.resize(std::max(outChannels[0], 1), static_cast<std::size_t>(total));
    std::uint32_t lcg = o.varyBlocksSeed.value_or(0) * 2654435761u + 1u;
    std::size_t nextPoint = 0, nextNote = 0;
    std::int64_t blocks = 0;
    double processSeconds = 0.0;
    std::map<ParamID, ParamValue> controllerUpdates;
    std::size_t callsSeen = plugin->handler().calls().size();

    for (std::int64_t pos = 0; pos < total;) {
        int32 n = maxBlock;
        if (o.varyBlocksSeed) {
            lcg = lcg * 1664525u + 1013904223u;
            n = 1 + static_cast<int32>((lcg >> 8) % static_cast<std::uint32_t>(maxBlock));
        }
        n = static_cast<int32>(std::min<std::int64_t>(n, total - pos));

        // Main input: the file's channels, mapped onto the bus.
        const int32 mainChannels = buffers.inputChannels(0);
        for (int32 c = 0; c < mainChannels; ++c) {
            float* dst = buffers.input(0, c);
            for (int32 i = 0; i < n; ++i) {
                std::int64_t at = pos + i;
                float x = 0.f;
                if (at < inputFrames) {
                    if (mainChannels == 1 && input.channelCount() > 1) {
                        for (const auto& ch : input.channels) x += ch[static_cast<std::size_t>(at)];
                        x /= static_cast<float>(input.channelCount());
                    } else {
                        x = input.channels[static_cast<std::size_t>(std::min(c, input.channelCount() - 1))]
                                          [static_cast<std::size_t>(at)];
                    }
                }
                dst[i] = x;
            }
        }
        // Side-chain: the second input bus.
        if (buffers.numInputs() >= 2) {
            for (int32 c = 0; c < buffers.inputChannels(1); ++c) {
                float* dst = buffers.input(1, c);
                for (int32 i = 0; i < n; ++i) {
                    std::int64_t at = pos + i;
                    float x = 0.f;
                    if (sidechain && at < static_cast<std::int64_t>(sidechain->frames()))
                        x = sidechain->channels[static_cast<std::size_t>(std::min(c, sidechain->channelCount() - 1))]
                                               [static_cast<std::size_t>(at)];
                    dst[i] = x;
                }
            }
        }
        // Parameter points and notes of this block, at their exact offsets.
        while (nextPoint < points.size() && points[nextPoint].sample < pos + n) {
            const auto& p = points[nextPoint++];
            auto offset = static_cast<int32>(std::max<std::int64_t>(p.sample - pos, 0));
            builder.inputChanges().addPoint(p.id, offset, p.value);
            controllerUpdates[p.id] = p.value;
        }
        while (nextNote < notes.size() && notes[nextNote].sample < pos + n) {
            const auto& note = notes[nextNote++];
            if (eventIns < 1) continue;
            auto offset = static_cast<int32>(std::max<std::int64_t>(note.sample - pos, 0));
            if (note.on)
                builder.inputEvents().addNoteOn(offset, static_cast<int16>(note.channel), static_cast<int16>(note.pitch),
                                                note.velocity);
            else
                builder.inputEvents().addNoteOff(offset, static_cast<int16>(note.channel), static_cast<int16>(note.pitch));
        }

        ProcessData& data = builder.build(n);
        auto started = std::chrono::steady_clock::now();
        r = plugin->processor()->process(data);
        processSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (r != kResultOk) {
            err << "render: process refused block " << blocks << " at sample " << pos << " (" << resultName(r) << ")\n";
            return kExitRefused;
        }
        for (int32 c = 0; c < output.channelCount() && c < buffers.outputChannels(0); ++c)
            std::copy(buffers.output(0, c), buffers.output(0, c) + n,
                      output.channels[static_cast<std::size_t>(c)].begin() + pos);
        // The controller follows the automation and the plug-in's own
        // output changes between blocks, as a host's UI thread does.
        auto& outChanges = builder.outputChanges();
        for (int32 q = 0; q < outChanges.getParameterCount(); ++q) {
            auto* queue = outChanges.queue(q);
            if (queue && !queue->points().empty()) controllerUpdates[queue->getParameterId()] = queue->points().back().value;
        }
        for (const auto& [id, value] : controllerUpdates) plugin->controller()->setParamNormalized(id, value);
        controllerUpdates.clear();
        // A latency restart the plug-in asked for is carried out between
        // blocks, as a DAW does: processing stops, the plug-in is activated
        // again and goes on. The output keeps the latency found at the start.
        bool restart = false;
        const auto& calls = plugin->handler().calls();
        for (; callsSeen < calls.size(); ++callsSeen)
            restart = restart || (calls[callsSeen].kind == vask::hosting::ComponentHandler::Kind::RestartComponent &&
                                  (calls[callsSeen].flags & kLatencyChanged) != 0);
        if (restart) {
            plugin->setProcessing(false);
            plugin->setActive(false);
            if (plugin->setActive(true) != kResultOk || plugin->setProcessing(true) == kResultFalse) {
                err << "render: the plug-in refused its restart after block " << blocks << "\n";
                return kExitRefused;
            }
            if (!o.quiet)
                out << "restart after block " << blocks << " (latency " << plugin->processor()->getLatencySamples()
                    << " samples)\n";
        }
        builder.nextBlock();
        pos += n;
        ++blocks;
        if (blocks == 1 && !o.tailSeconds) {
            std::int64_t settled = reportedTail();
            if (settled > tail) {
                total += settled - tail;
                tail = settled;
                for (auto& channel : output.channels) channel.resize(static_cast<std::size_t>(total), 0.f);
            }
        }
    }
    plugin->setProcessing(false);
    plugin->setActive(false);
    // Points and notes after the end of the render were not sent.
    const double renderedSeconds = static_cast<double>(total) / rate;
    for (; nextPoint < points.size(); ++nextPoint) {
        const auto& p = points[nextPoint];
        if (p.hold) continue;
        err << "render: warning: the automation point " << titleOf(p.id) << " = \"" << plugin->valueText(p.id, p.value) << "\" at ";
        if (p.sample >= kBeyondReach) err << timeText(p.time) << " (beyond any sample position)";
        else err << "sample " << p.sample << " (" << std::fixed << std::setprecision(3) << p.sample / rate << " s)";
        err << std::fixed << std::setprecision(3) << " lies after the end of the render (" << total << " samples, "
            << renderedSeconds << " s with the tail); it was not sent\n" << std::defaultfloat;
    }
    std::size_t lateNotes = 0;
    for (; nextNote < notes.size(); ++nextNote) lateNotes += notes[nextNote].on ? 1 : 0;
    const std::size_t sentNotes = notes.size() / 2 - lateNotes;
    if (lateNotes > 0 && eventIns > 0)
        err << "render: warning: " << lateNotes << (lateNotes == 1 ? " note lies" : " notes lie") << " after the end of the render ("
            << total << " samples); not sent\n";

    // Drop the plug-in's latency from the front.
    if (latency > 0)
        for (auto& channel : output.channels) channel.erase(channel.begin(), channel.begin() + latency);

    Levels levels = measure(output);
    WriteReport written;
    if (!writeAudio(o.output, output, o.format, error, &written)) {
        err << "render: " << error << "\n";
        return kExitSetup;
    }
    if (!hasWavExtension(o.output))
        err << "render: warning: " << o.output << " does not end in .wav; it is written as a WAV file (" << sampleFormatName(o.format)
            << ")\n";
    // Integer formats clip: the file is measured as written.
    Audio inFile;
    if (written.clippedSamples > 0 && readAudio(o.output, inFile, error)) {
        err << "render: warning: " << written.clippedSamples << " samples above full scale (peak " << formatDb(levels.peak)
            << ") were clipped in " << o.output << " (" << sampleFormatName(o.format) << "); the file's peak is "
            << formatDb(measure(inFile).peak) << " (use --format float to keep them)\n";
        output = std::move(inFile);
    }
    if (!o.quiet) {
        out << "plugin: " << audioClass->name << " (" << audioClass->vendor << " " << audioClass->version << ") from "
            << o.plugin << "\n";
        out << describe(input, "input " + inputName) << "\n";
        if (sidechain) out << describe(*sidechain, std::string("side-chain ") + (o.sidechainKick ? "kick stem" : o.sidechainFile)) << "\n";
        if (!notes.empty() && eventIns > 0) out << "notes: " << counted(sentNotes, "note-on") << " sent on the event bus\n";
        out << describe(output, "output " + o.output) << "\n";
        double audioSeconds = static_cast<double>(total) / rate;
        out << std::fixed << std::setprecision(3) << "processing: " << blocks << " blocks of "
            << (o.varyBlocksSeed ? "1.." : "") << maxBlock << " samples at " << std::setprecision(2) << o.tempo
            << " BPM " << o.numerator << "/" << o.denominator << ", latency " << latency << ", tail " << tail
            << " samples, " << std::setprecision(3) << processSeconds << " s, real-time factor "
            << std::setprecision(1) << (processSeconds > 0 ? audioSeconds / processSeconds : 0.0) << "x\n";
    }
    if (levels.nonFinite) {
        err << "render: the output holds " << levels.nonFinite << " non-finite samples\n";
        return kExitNonFinite;
    }
    return kExitOk;
}

}  // namespace vask::tools
