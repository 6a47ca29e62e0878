/*
 * Holds the fixed description tables the engine and parameter layer index by module number:
 * display text per module, numeric ranges per parameter slot, a default sixteen-step curve and the
 * choice lists. makeParameterId composes the per-lane parameter identifiers from these tables, and
 * skewFactorFor turns a range's skew centre into an exponent.
 */
#include "orblen/engine/module_table.h"

#include <cmath>

namespace vask::orblen {

// Each row's modeCount equals the number of non-empty modeNames, and rows with modeCount 0 keep
// all four mode names empty. An empty parameter name marks an unused key slot.
const std::array<ModuleInfo, kModuleCount> moduleTable{{
    {"Reverb", "reverb", "Stereo ambience. Orblen moves the wet level.",
     {"Mix", "Size", "Damping", "Pre-delay"}, {"%", "%", "%", " ms"}, {"", "", "", ""}, 0},
    {"Delay", "delay", "Feedback echoes. Sync modes take their time from Cycle. Orblen moves the wet level.",
     {"Mix", "Time", "Feedback", "Tone"}, {"%", " ms", "%", "%"},
     {"Free Stereo", "Free Ping-Pong", "Sync Stereo", "Sync Ping-Pong"}, 4},
    {"Width", "width", "Mid/side width with a mono-bass split. Orblen moves the width.",
     {"Width", "Mono Below", "", ""}, {"%", " Hz", "", ""}, {"", "", "", ""}, 0},
    {"Pan", "pan", "Stereo balance or panning. Orblen moves the stereo position.",
     {"Pan", "", "", ""}, {"%", "", "", ""}, {"Balance", "Stereo Pan", "", ""}, 2},
    {"Volume", "volume", "Gain shaping. Orblen moves the level up to 48 dB below the base setting.",
     {"Gain", "", "", ""}, {" dB", "", "", ""}, {"", "", "", ""}, 0},
    {"Filter", "filter", "Resonant sweep. Orblen moves the cutoff across octaves.",
     {"Cutoff", "Resonance", "Mix", ""}, {" Hz", "", "%", ""}, {"Low Pass", "High Pass", "Band Pass", ""}, 3},
    {"Mod", "mod", "Chorus, flanger or phaser. Orblen moves the modulation depth.",
     {"Rate", "Depth", "Feedback", "Mix"}, {" Hz", "%", "%", "%"}, {"Chorus", "Flanger", "Phaser", ""}, 3},
    {"Drive", "drive", "Soft saturation, hard clipping or folding. Orblen moves the drive.",
     {"Drive", "Tone", "Mix", ""}, {" dB", "%", "%", ""}, {"Soft", "Hard", "Fold", ""}, 3},
    {"Crush", "crush", "Bit and sample-rate reduction. Orblen moves the sample rate.",
     {"Bits", "Sample Rate", "Mix", ""}, {" bits", " kHz", "%", ""}, {"", "", "", ""}, 0},
    {"Noise", "noise", "White or pink texture that follows the input level. Orblen moves the noise level.",
     {"Level", "Tone", "Mix", ""}, {" dB", "%", "%", ""}, {"White", "Pink", "", ""}, 2},
    {"Time / Pitch", "time", "Short-window tape, stutter, reverse or pitch. Orblen moves pitch or wet level.",
     {"Mix", "Window", "Shift", "Formant"}, {"%", " ms", " st", " st"}, {"Pitch", "Stutter", "Reverse", "Tape"}, 4},
    {"Compressor", "compressor", "Stereo-linked compression. Orblen moves the threshold.",
     {"Threshold", "Ratio", "Attack", "Release"}, {" dB", ":1", " ms", " ms"}, {"", "", "", ""}, 0},
}};

// The rows follow moduleTable's order and the four slots follow keys "a".."d". An unused slot is
// an all-zero record wherever moduleTable gives that slot an empty name: Width uses two slots, Pan
// and Volume one, Filter, Drive, Crush and Noise three, the rest four.
const std::array<std::array<RangeRecord, 4>, kModuleCount> moduleRanges{{
    {{{0, 100, 30, 0.1f, 0}, {0, 100, 55, 0.1f, 0}, {0, 100, 50, 0.1f, 0}, {0, 250, 20, 0.1f, 0}}},
    {{{0, 100, 32, 0.1f, 0}, {1, 4000, 350, 0.1f, 400}, {0, 92, 45, 0.1f, 0}, {0, 100, 65, 0.1f, 0}}},
    {{{0, 200, 100, 0.1f, 0}, {0, 300, 0, 1, 0}, {}, {}}},
    {{{-100, 100, 0, 0.1f, 0}, {}, {}, {}}},
    {{{-48, 12, 0, 0.1f, 0}, {}, {}, {}}},
    {{{20, 20000, 6500, 1, 1200}, {0.5f, 8, 0.707f, 0.001f, 1.2f}, {0, 100, 100, 0.1f, 0}, {}}},
    {{{0.02f, 12, 0.45f, 0.01f, 1.2f}, {0, 100, 45, 0.1f, 0}, {0, 80, 20, 0.1f, 0}, {0, 100, 40, 0.1f, 0}}},
    {{{0, 30, 10, 0.1f, 0}, {0, 100, 55, 0.1f, 0}, {0, 100, 65, 0.1f, 0}, {}}},
    {{{2, 16, 10, 1, 0}, {0.5f, 48, 12, 0.01f, 9}, {0, 100, 65, 0.1f, 0}, {}}},
    {{{-60, -6, -28, 0.1f, 0}, {0, 100, 50, 0.1f, 0}, {0, 100, 100, 0.1f, 0}, {}}},
    {{{0, 100, 50, 0.1f, 0}, {20, 1000, 160, 1, 180}, {-12, 12, 0, 0.1f, 0}, {-12, 12, 0, 0.1f, 0}}},
    {{{-48, 0, -18, 0.1f, 0}, {1, 16, 3, 0.1f, 4}, {0.5f, 100, 12, 0.1f, 15}, {10, 500, 120, 1, 100}}},
}};

// Steps 0 and 8 sit at 0.5, step 4 peaks at 1.0 and step 12 reaches 0.0, so the shared curve
// starts at the midpoint, rises, then falls symmetrically.
const std::array<float, kCurveSteps> defaultCurve{0.5f, 0.69f, 0.85f, 0.96f, 1.0f, 0.96f, 0.85f, 0.69f,
                                                  0.5f, 0.31f, 0.15f, 0.04f, 0.0f, 0.04f, 0.15f, 0.31f};

// The engine compares the clock value by index: 0 is host sync, 1 and 3 are audio-triggered, 2 is
// free running at the rate parameter and 4 resets on MIDI.
const std::array<const char*, 5> clockChoices{"Host Sync", "Audio In", "Free Run", "Sidechain", "MIDI Reset"};
// The engine's clock reads these indices 0..5 against a quarter-note table, so the last two
// entries scale with the host's bar length.
const std::array<const char*, 6> cycleChoices{"1/16", "1/8", "1/4", "1/2", "1 Bar", "2 Bars"};
const std::array<const char*, 3> envelopeSourceChoices{"Off", "Input", "Sidechain"};
const std::array<const char*, 2> interpolationChoices{"Linear", "Hold"};
const std::array<const char*, 2> curveChoices{"Shared", "Custom"};
// Indexed by lane row, where row 0 is the full band and rows 1..3 are the bands, while
// bandPrefixes below is indexed by band, which is row minus one.
const std::array<const char*, 4> bandSuffixes{"", " Low", " Mid", " High"};
const std::array<const char*, 3> bandPrefixes{"low_", "mid_", "high_"};
const std::array<const char*, 4> parameterKeys{"a", "b", "c", "d"};

// Example: module 1 with band -1 and key "a" gives "delay_a", and with band 0 it gives
// "delay_low_a".
std::string makeParameterId(int module, int band, const std::string& key) {
    // Band -1 means the full-band lane, and anything outside -1..2 or an invalid module yields an
    // empty id.
    if (module < 0 || module >= kModuleCount || band < -1 || band > 2) return {};
    std::string id = moduleTable[static_cast<std::size_t>(module)].id;
    id += '_';
    if (band >= 0) id += bandPrefixes[static_cast<std::size_t>(band)];
    id += key;
    return id;
}

double skewFactorFor(float minimum, float maximum, float skewCentre) {
    // A centre of 0 stands for "no centre" (linear), even where 0 lies
    // inside the range (output trim, the volume gains).
    if (skewCentre == 0.0f || !(minimum < skewCentre && skewCentre < maximum)) return 1.0;
    // The centre's relative position p inside the range, with the factor chosen so that p raised
    // to it is 0.5. Example: the Filter cutoff, 20..20000 with centre 1200, gives p = 1180/19980 ≈
    // 0.059 and a factor of ln 0.5 / ln 0.059 ≈ 0.245.
    const double proportion = (static_cast<double>(skewCentre) - minimum) / (static_cast<double>(maximum) - minimum);
    return std::log(0.5) / std::log(proportion);
}

}  // namespace vask::orblen
