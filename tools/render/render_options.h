#pragma once
// Command line of tools/render (see tools/README.md for the full text).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/audio/wav_file.h"

namespace vask::tools {

// A time on the command line: "1.5" or "1.5s" seconds, "250ms", "6q"
// quarter notes, "2bar" bars, "48000smp" samples.
struct TimeSpec {
    enum class Unit { Seconds, Milliseconds, QuarterNotes, Bars, Samples };
    double value = 0.0;
    Unit unit = Unit::Seconds;
};
bool parseTime(const std::string& text, TimeSpec& out);

struct ParamSetting {
    std::string name;   // title, short title or ParamID (decimal or 0x hex)
    std::string value;  // text for the plug-in's own parser, or a normalized number
    bool normalized = false;
};

struct AutomationPoint {
    TimeSpec time;
    std::string value;
};

struct AutomationLane {
    std::string name;
    bool normalized = false;
    std::vector<AutomationPoint> points;
};

struct NoteSpec {
    TimeSpec time;
    int pitch = 36;
    float velocity = 1.0f;
    int channel = 0;  // 0-based (MIDI channel 1)
};

struct RenderOptions {
    std::string plugin;
    std::string pluginClass;  // name of the audio class when a module has several
    std::string input;        // empty: the built-in default signal
    std::string output;
    std::string writeDefault;
    std::string stemsPrefix;
    std::string sidechainFile;
    std::string stateFile;    // a component state to load before processing
    bool sidechainKick = false;
    bool midiKicks = false;
    bool listParams = false;
    bool offline = false;
    bool compensateLatency = true;
    bool quiet = false;
    double tempo = 120.0;
    std::optional<double> sampleRate;  // default signal's rate (48000), or a check on the input's
    int numerator = 4;
    int denominator = 4;
    int bars = 8;
    int blockSize = 512;
    std::optional<std::uint32_t> varyBlocksSeed;
    std::optional<double> tailSeconds;  // default: what the plug-in reports, at most 10 s
    TimeSpec start;
    SampleFormat format = SampleFormat::Float32;
    std::vector<ParamSetting> params;
    std::vector<AutomationLane> automation;
    std::vector<NoteSpec> notes;
};

// False with a message on a bad command line; `help` is set for --help.
bool parseRenderOptions(int argc, const char* const* argv, RenderOptions& out, std::string& error, bool& help);
const char* renderUsage();

}  // namespace vask::tools
