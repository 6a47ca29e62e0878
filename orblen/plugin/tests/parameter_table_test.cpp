// ORBLEN's whole host parameter table, written out here from the product's
// definition (module names, units, modes, ranges, the build order) and held
// against what the plug-in gives its host: every identifier, name, label,
// range (minimum, maximum, step, skew), default and choice list, in order.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "orblen/plugin/orblen_processor.h"

namespace vask::orblen {
namespace {

// The three parameter classes the host sees: a float range, a choice list and an on/off switch.
enum class Kind { Float, Choice, Switch };

struct Expected {
    std::string id, name;
    Kind kind = Kind::Float;
    // These defaults suit a switch, which sets only its default and step and keeps the range 0 to
    // 1. A skew centre of 0 means a linear range.
    float minimum = 0, maximum = 1, defaultValue = 0, step = 0, skewCentre = 0;
    std::string label;
    std::vector<std::string> choices;
};

struct Range {
    float minimum, maximum, defaultValue, step, skewCentre;
};

// One effect: up to four numbered parameters in slots a to d, an optional mode list, and one range
// per slot. A slot with an empty name is skipped and its range left zeroed.
struct Module {
    const char* name;
    const char* id;
    const char* parameterNames[4];  // keys a, b, c, d; "" for none
    const char* units[4];
    std::vector<std::string> modes;
    Range ranges[4];
};

const std::vector<Module>& modules() {
    // The order of this table is host order: each module's block follows the previous one in both
    // loops of expectedTable.
    static const std::vector<Module> table = {
        {"Reverb", "reverb", {"Mix", "Size", "Damping", "Pre-delay"}, {"%", "%", "%", " ms"}, {},
         {{0, 100, 30, 0.1f, 0}, {0, 100, 55, 0.1f, 0}, {0, 100, 50, 0.1f, 0}, {0, 250, 20, 0.1f, 0}}},
        {"Delay", "delay", {"Mix", "Time", "Feedback", "Tone"}, {"%", " ms", "%", "%"},
         {"Free Stereo", "Free Ping-Pong", "Sync Stereo", "Sync Ping-Pong"},
         {{0, 100, 32, 0.1f, 0}, {1, 4000, 350, 0.1f, 400}, {0, 92, 45, 0.1f, 0}, {0, 100, 65, 0.1f, 0}}},
        {"Width", "width", {"Width", "Mono Below", "", ""}, {"%", " Hz", "", ""}, {},
         {{0, 200, 100, 0.1f, 0}, {0, 300, 0, 1, 0}, {}, {}}},
        {"Pan", "pan", {"Pan", "", "", ""}, {"%", "", "", ""}, {"Balance", "Stereo Pan"}, {{-100, 100, 0, 0.1f, 0}, {}, {}, {}}},
        {"Volume", "volume", {"Gain", "", "", ""}, {" dB", "", "", ""}, {}, {{-48, 12, 0, 0.1f, 0}, {}, {}, {}}},
        {"Filter", "filter", {"Cutoff", "Resonance", "Mix", ""}, {" Hz", "", "%", ""}, {"Low Pass", "High Pass", "Band Pass"},
         {{20, 20000, 6500, 1, 1200}, {0.5f, 8, 0.707f, 0.001f, 1.2f}, {0, 100, 100, 0.1f, 0}, {}}},
        {"Mod", "mod", {"Rate", "Depth", "Feedback", "Mix"}, {" Hz", "%", "%", "%"}, {"Chorus", "Flanger", "Phaser"},
         {{0.02f, 12, 0.45f, 0.01f, 1.2f}, {0, 100, 45, 0.1f, 0}, {0, 80, 20, 0.1f, 0}, {0, 100, 40, 0.1f, 0}}},
        {"Drive", "drive", {"Drive", "Tone", "Mix", ""}, {" dB", "%", "%", ""}, {"Soft", "Hard", "Fold"},
         {{0, 30, 10, 0.1f, 0}, {0, 100, 55, 0.1f, 0}, {0, 100, 65, 0.1f, 0}, {}}},
        {"Crush", "crush", {"Bits", "Sample Rate", "Mix", ""}, {" bits", " kHz", "%", ""}, {},
         {{2, 16, 10, 1, 0}, {0.5f, 48, 12, 0.01f, 9}, {0, 100, 65, 0.1f, 0}, {}}},
        {"Noise", "noise", {"Level", "Tone", "Mix", ""}, {" dB", "%", "%", ""}, {"White", "Pink"},
         {{-60, -6, -28, 0.1f, 0}, {0, 100, 50, 0.1f, 0}, {0, 100, 100, 0.1f, 0}, {}}},
        {"Time / Pitch", "time", {"Mix", "Window", "Shift", "Formant"}, {"%", " ms", " st", " st"},
         {"Pitch", "Stutter", "Reverse", "Tape"},
         {{0, 100, 50, 0.1f, 0}, {20, 1000, 160, 1, 180}, {-12, 12, 0, 0.1f, 0}, {-12, 12, 0, 0.1f, 0}}},
        {"Compressor", "compressor", {"Threshold", "Ratio", "Attack", "Release"}, {" dB", ":1", " ms", " ms"}, {},
         {{-48, 0, -18, 0.1f, 0}, {1, 16, 3, 0.1f, 4}, {0.5f, 100, 12, 0.1f, 15}, {10, 500, 120, 1, 100}}},
    };
    return table;
}

// The default values of every 16-step curve, shared and per lane: from 0.5 up to 1.0 at step 5,
// down to 0.0 at step 13 and back toward 0.5.
const float kDefaultCurve[16] = {0.5f, 0.69f, 0.85f, 0.96f, 1.0f, 0.96f, 0.85f, 0.69f,
                                 0.5f, 0.31f, 0.15f, 0.04f, 0.0f, 0.04f, 0.15f, 0.31f};
const std::vector<std::string> kInterpolation = {"Linear", "Hold"};
const std::vector<std::string> kCurve = {"Shared", "Custom"};
const std::vector<std::string> kEnvelopeSource = {"Off", "Input", "Sidechain"};

// Strips leading and trailing spaces, so " ms" becomes "ms"; an empty or all-space unit gives an
// empty label.
std::string trimmed(const std::string& unit) {
    const auto begin = unit.find_first_not_of(' '), end = unit.find_last_not_of(' ');
    return begin == std::string::npos ? std::string() : unit.substr(begin, end - begin + 1);
}

// The 1,385 parameters in host order, by the build rules.
std::vector<Expected> expectedTable() {
    std::vector<Expected> t;
    // Each lambda appends one row, so the order of the calls below is the host order the test
    // checks.
    auto number = [&](std::string id, std::string name, Range r, std::string unit) {
        t.push_back({std::move(id), std::move(name), Kind::Float, r.minimum, r.maximum, r.defaultValue, r.step,
                     r.skewCentre, trimmed(unit), {}});
    };
    // A choice's range runs from 0 to the last index with step 1, and its default is an index:
    // Cycle's six items give maximum 5 and default 4, "1 Bar".
    auto choice = [&](std::string id, std::string name, std::vector<std::string> items, int defaultItem) {
        Expected e{std::move(id), std::move(name), Kind::Choice};
        e.maximum = static_cast<float>(items.size() - 1);
        e.defaultValue = static_cast<float>(defaultItem);
        e.step = 1;
        e.choices = std::move(items);
        t.push_back(e);
    };
    // A switch keeps the 0 to 1 range and has no label; its default is 1 when on.
    auto toggle = [&](std::string id, std::string name, bool on) {
        Expected e{std::move(id), std::move(name), Kind::Switch};
        e.defaultValue = on ? 1.f : 0.f;
        e.step = 1;
        t.push_back(e);
    };
    // Six global parameters come first, at host indices 0 to 5.
    choice("clock", "Clock", {"Host Sync", "Audio In", "Free Run", "Sidechain", "MIDI Reset"}, 0);
    choice("cycle", "Cycle", {"1/16", "1/8", "1/4", "1/2", "1 Bar", "2 Bars"}, 4);
    number("rate", "Free Rate", {0.02f, 20, 1, 0.01f, 2}, "Hz");
    number("mix", "Output Mix", {0, 100, 100, 0.1f, 0}, "%");
    number("trim", "Output Trim", {-24, 12, 0, 0.1f, 0}, "dB");
    toggle("bypass", "Bypass", false);
    const char* keys[4] = {"a", "b", "c", "d"};
    // Each module adds its On switch, its named slots, a Type choice when it has modes, and its
    // Orblen depth. That makes 67 rows over the twelve modules, such as 6 for Reverb and 7 for
    // Delay.
    for (const Module& m : modules()) {
        const std::string id = m.id, name = m.name;
        toggle(id + "_on", name + " On", false);
        for (int k = 0; k < 4; ++k)
            if (*m.parameterNames[k]) number(id + "_" + keys[k], name + " " + m.parameterNames[k], m.ranges[k], m.units[k]);
        if (!m.modes.empty()) choice(id + "_mode", name + " Type", m.modes, 0);
        number(id + "_depth", name + " Orblen", {0, 100, 0, 0.1f, 0}, "%");
    }
    // Then come the shared curve's 16 steps, the two trigger parameters and the shared
    // interpolation: 19 rows.
    for (int n = 1; n <= 16; ++n)
        number("step_" + std::to_string(n), "Curve Step " + std::to_string(n), {0, 1, kDefaultCurve[n - 1], 0.001f, 0}, "");
    number("trigger_threshold", "Audio Trigger Threshold", {-60, 0, -24, 0.1f, 0}, "dB");
    number("trigger_hold", "Audio Trigger Hold", {10, 500, 70, 1, 85}, "ms");
    choice("curve_interp", "Shared Curve Interpolation", kInterpolation, 0);
    const char* suffixes[4] = {"", " Low", " Mid", " High"};
    const char* prefixes[4] = {"", "low_", "mid_", "high_"};
    // For each module: the Multiband switch and two crossovers, then four lanes of 22 curve and
    // envelope rows, with lanes 1 to 3 also repeating the module's first-loop block. That is 91
    // plus three times that block, so 91 + 18 = 109 for Reverb and 1293 in all, giving 6 + 67 + 19
    // + 1293 = 1385.
    for (const Module& m : modules()) {
        const std::string id = m.id, name = m.name;
        toggle(id + "_multiband", name + " Multiband", false);
        number(id + "_cross_low", name + " Low Crossover", {40, 1000, 180, 1, 180}, "Hz");
        number(id + "_cross_high", name + " High Crossover", {1000, 16000, 3200, 1, 3200}, "Hz");
        for (int lane = 0; lane < 4; ++lane) {
            // Lane 0 has an empty prefix and suffix, so its rows read reverb_curve and "Reverb
            // Curve", while lane 1 reads reverb_low_curve and "Reverb Low Curve".
            const std::string l = name + suffixes[lane], p = id + "_" + prefixes[lane];
            if (lane > 0) {
                // Only lanes 1 to 3 carry their own copy of the module's slots, mode and depth,
                // behind an On switch that defaults to on.
                toggle(p + "enabled", l + " On", true);
                for (int k = 0; k < 4; ++k)
                    if (*m.parameterNames[k]) number(p + keys[k], l + " " + m.parameterNames[k], m.ranges[k], m.units[k]);
                if (!m.modes.empty()) choice(p + "mode", l + " Type", m.modes, 0);
                number(p + "depth", l + " Orblen", {0, 100, 0, 0.1f, 0}, "%");
            }
            choice(p + "curve", l + " Curve", kCurve, 0);
            choice(p + "interp", l + " Curve Interpolation", kInterpolation, 0);
            for (int n = 1; n <= 16; ++n)
                number(p + "step_" + std::to_string(n), l + " Curve Step " + std::to_string(n),
                       {0, 1, kDefaultCurve[n - 1], 0.001f, 0}, "");
            choice(p + "env_source", l + " Envelope Source", kEnvelopeSource, 0);
            number(p + "env_amount", l + " Envelope Amount", {-100, 100, 0, 0.1f, 0}, "%");
            number(p + "env_attack", l + " Envelope Attack", {1, 200, 15, 0.1f, 25}, "ms");
            number(p + "env_release", l + " Envelope Release", {10, 1000, 120, 1, 150}, "ms");
        }
    }
    return t;
}

TEST(ParameterTable, EveryHostParameterMatchesTheTable) {
    const std::vector<Expected> expected = expectedTable();
    // Checks the builder itself before the plug-in is compared with it.
    ASSERT_EQ(expected.size(), 1385u);
    OrblenProcessor processor;
    const auto& params = processor.getParameters();
    ASSERT_EQ(static_cast<std::size_t>(params.size()), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Expected& e = expected[i];
        auto* p = dynamic_cast<juce::RangedAudioParameter*>(params[static_cast<int>(i)]);
        ASSERT_NE(p, nullptr) << i;
        SCOPED_TRACE(e.id);
        // An ASSERT, because one id out of place would shift every later comparison.
        ASSERT_EQ(p->paramID.toStdString(), e.id) << "host index " << i;
        EXPECT_EQ(p->getName(256).toStdString(), e.name);
        EXPECT_EQ(p->getLabel().toStdString(), e.label);
        const auto& range = p->getNormalisableRange();
        EXPECT_FLOAT_EQ(range.start, e.minimum);
        EXPECT_FLOAT_EQ(range.end, e.maximum);
        EXPECT_FLOAT_EQ(range.interval, e.step);
        // The default is compared in plain units, mapped back from the normalised default.
        EXPECT_FLOAT_EQ(p->convertFrom0to1(p->getDefaultValue()), e.defaultValue);
        // The expected skew puts normalised 0.5 on the centre: skew = log 0.5 / log of the
        // centre's proportion of the range. For delay time, 1 to 4000 with centre 400, that is log
        // 0.5 / log(399/3999) ≈ 0.301. A centre of 0, or one outside the open range, gives 1.
        const bool skewed = e.skewCentre != 0 && e.skewCentre > e.minimum && e.skewCentre < e.maximum;
        const double skew = skewed ? std::log(0.5) / std::log((e.skewCentre - e.minimum) / (e.maximum - e.minimum)) : 1.0;
        EXPECT_NEAR(range.skew, skew, 1e-5 * skew);
        // Every range's skew must be one-sided, not symmetric about its midpoint.
        EXPECT_FALSE(range.symmetricSkew);
        switch (e.kind) {
            // For a float only the absence of the choice class is checked. Switches must be the
            // bool class, and choices the choice class with their items in order.
            case Kind::Float: EXPECT_EQ(dynamic_cast<juce::AudioParameterChoice*>(p), nullptr); break;
            case Kind::Switch: EXPECT_NE(dynamic_cast<juce::AudioParameterBool*>(p), nullptr); break;
            case Kind::Choice: {
                auto* c = dynamic_cast<juce::AudioParameterChoice*>(p);
                ASSERT_NE(c, nullptr);
                std::vector<std::string> items;
                for (const auto& s : c->choices) items.push_back(s.toStdString());
                EXPECT_EQ(items, e.choices);
                break;
            }
        }
    }
}

}  // namespace
}  // namespace vask::orblen
