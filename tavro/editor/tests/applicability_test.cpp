// Which parameters are meaningful now, as one table of situations.
#include <gtest/gtest.h>

#include <functional>

#include "tavro/editor/tests/fake_host.h"

namespace tavro::ui {
namespace {

using testing::ModelFixture;

// Parameter id of one slot of a band. slotId(5, 1) is band 5's shape slot, which shape() writes.
std::uint32_t slotId(std::uint32_t band, std::uint32_t slot) {
    return static_cast<std::uint32_t>(params::bandParameterId(band, slot));
}

// Plain values of the shape slot, in the zero-based order of the band shape menu.
enum Shape { kBell = 0, kLowShelf = 1, kLowCut = 3, kNotch = 5, kTilt = 7, kAllPass = 8 };

// One situation: `what` names it in a failure, `setup` changes a fresh fixture, and `applicable`
// is the answer expected for parameter `id`.
struct ApplicabilityCase {
    const char* what;
    std::function<void(ModelFixture&)> setup;
    std::uint32_t id;
    bool applicable;
};

void shape(ModelFixture& f, std::uint32_t band, int s) { f.host.setPlain(slotId(band, 1), s); }
// Sets the phase in effect (telemetry). This differs from requesting linear phase through
// parameter 22, which some cases set on its own.
void linearPhase(ModelFixture& f) { f.telemetry.phaseEffective = 1; }

// Each case builds its own fixture, so no setup carries over into the next case. `none` checks the
// default state.
TEST(EditorApplicability, RulesInOrder) {
    auto none = [](ModelFixture&) {};
    // The setup lambdas capture nothing and write band 5 directly, so b must stay 5 to match them.
    // 736 + b is band b's spectral parameter.
    const std::uint32_t b = 5;
    const ApplicabilityCase cases[] = {
        {"a parameter the host lacks", [](ModelFixture& f) { f.host.missing.insert(801); }, 801, false},
        {"no parameter at all", none, 4000, false},
        {"an ordinary parameter", none, 801, true},
        // EQ Linear Dynamics follows the requested phase, not the one in effect.
        {"linear dynamics, minimum phase", none, 28, false},
        {"linear dynamics, linear phase requested", [](ModelFixture& f) { f.host.setPlain(22, 1); }, 28, true},
        // Spectral
        {"spectral, all conditions", [](ModelFixture& f) {
             // Every condition for spectral holds: linear phase and linear dynamics in effect,
             // band 5's slot 6 on, and its dynamics able to run. Each case that follows takes away
             // one of them.
             linearPhase(f); f.telemetry.linearDynamicsEffective = 1; f.host.setPlain(slotId(5, 6), 1); }, 736 + b, true},
        {"spectral, phase unknown though requested", [](ModelFixture& f) {
             // Requesting linear phase through parameter 22 is not enough without phaseEffective
             // set to 1.
             f.host.setPlain(22, 1); f.telemetry.linearDynamicsEffective = 1; f.host.setPlain(slotId(5, 6), 1); },
         736 + b, false},
        {"spectral, linear dynamics not in effect", [](ModelFixture& f) {
             linearPhase(f); f.host.setPlain(slotId(5, 6), 1); }, 736 + b, false},
        {"spectral, dynamics switch off", [](ModelFixture& f) {
             linearPhase(f); f.telemetry.linearDynamicsEffective = 1; }, 736 + b, false},
        {"spectral, dynamics cannot run", [](ModelFixture& f) {
             linearPhase(f); f.telemetry.linearDynamicsEffective = 1; f.host.setPlain(slotId(5, 6), 1);
             // bandDynamicsUnavailable is a bit mask by band; bit 5 marks band 5.
             f.state.bandDynamicsUnavailable = 1u << 5; }, 736 + b, false},
        {"spectral of a shelf follows the shelf switch", [](ModelFixture& f) {
             linearPhase(f); f.telemetry.linearDynamicsEffective = 1; shape(f, 5, kLowShelf);
             // For a shelf, slot 6 does not enable spectral; the next case shows that slot 16
             // does.
             f.host.setPlain(slotId(5, 6), 1); }, 736 + b, false},
        {"spectral of a shelf, shelf switch on", [](ModelFixture& f) {
             linearPhase(f); f.telemetry.linearDynamicsEffective = 1; shape(f, 5, kLowShelf);
             f.host.setPlain(slotId(5, 16), 1); }, 736 + b, true},
        // Mono input
        {"mono: width", [](ModelFixture& f) { f.telemetry.channels = 1; }, 950, false},
        {"mono: balance", [](ModelFixture& f) { f.telemetry.channels = 1; }, 945, false},
        {"mono: swap", [](ModelFixture& f) { f.telemetry.channels = 1; }, 948, false},
        {"mono: bass mono", [](ModelFixture& f) { f.telemetry.channels = 1; }, 951, false},
        {"mono: audition", [](ModelFixture& f) { f.telemetry.channels = 1; }, 953, false},
        {"mono: invert left stays", [](ModelFixture& f) { f.telemetry.channels = 1; }, 946, true},
        {"mono: input trim unaffected", [](ModelFixture& f) { f.telemetry.channels = 1; }, 944, true},
        {"stereo: width", [](ModelFixture& f) { f.telemetry.channels = 2; }, 950, true},
        {"channels unknown: width", none, 950, true},
        // Gate Ratio
        {"gate ratio in gate mode", none, 819, false},
        {"gate ratio in expand mode", [](ModelFixture& f) { f.host.setPlain(817, 1); }, 819, true},
        {"gate ratio without a gate mode", [](ModelFixture& f) {
             // Mode 817 holds expand but is marked missing, and a mode the host lacks leaves the
             // ratio not applicable.
             f.host.setPlain(817, 1); f.host.missing.insert(817); }, 819, false},
        // Multiband sides
        {"multiband low above mode, always", [](ModelFixture& f) { f.host.setPlain(883, 0); }, 883, true},
        {"multiband low above threshold, mode off", [](ModelFixture& f) { f.host.setPlain(883, 0); }, 884, false},
        {"multiband low above threshold, mode on", [](ModelFixture& f) { f.host.setPlain(883, 2); }, 884, true},
        {"multiband high below ratio, mode compress", [](ModelFixture& f) { f.host.setPlain(896, 1); }, 898, true},
        {"multiband high below ratio, mode off", [](ModelFixture& f) { f.host.setPlain(896, 0); }, 898, false},
        // Band dynamics
        {"dynamic threshold", none, slotId(b, 7), true},
        {"dynamic threshold under auto threshold", [](ModelFixture& f) { f.host.setPlain(slotId(5, 15), 1); },
         slotId(b, 7), false},
        {"key low cut following the band", none, slotId(b, 18), false},
        {"key high cut, free key", [](ModelFixture& f) { f.host.setPlain(slotId(5, 17), 1); }, slotId(b, 19), true},
        {"dynamic range, dynamics cannot run", [](ModelFixture& f) { f.state.bandDynamicsUnavailable = 1u << 5; },
         slotId(b, 8), false},
        {"dynamic range of another band", [](ModelFixture& f) { f.state.bandDynamicsUnavailable = 1u << 6; },
         slotId(b, 8), true},
        // Band shape rules
        {"notch: slope", [](ModelFixture& f) { shape(f, 5, kNotch); }, slotId(b, 11), false},
        {"notch: brickwall", [](ModelFixture& f) { shape(f, 5, kNotch); linearPhase(f); }, slotId(b, 13), false},
        {"notch: skirt", [](ModelFixture& f) { shape(f, 5, kNotch); }, slotId(b, 21), true},
        {"bell: skirt", none, slotId(b, 21), false},
        {"tilt: skirt", [](ModelFixture& f) { shape(f, 5, kTilt); }, slotId(b, 21), true},
        {"tilt with flat tilt: skirt", [](ModelFixture& f) { shape(f, 5, kTilt); f.host.setPlain(slotId(5, 12), 1); },
         slotId(b, 21), false},
        {"low shelf: slope", [](ModelFixture& f) { shape(f, 5, kLowShelf); }, slotId(b, 11), true},
        {"low cut, linear, brickwall: slope", [](ModelFixture& f) {
             // Under linear phase with brickwall (slot 13) on, a low cut's slope (slot 11) stops
             // applying. Under minimum phase it still applies and brickwall does not.
             shape(f, 5, kLowCut); linearPhase(f); f.host.setPlain(slotId(5, 13), 1); }, slotId(b, 11), false},
        {"low cut, linear, brickwall: brickwall", [](ModelFixture& f) {
             shape(f, 5, kLowCut); linearPhase(f); f.host.setPlain(slotId(5, 13), 1); }, slotId(b, 13), true},
        {"low cut, minimum, brickwall: slope", [](ModelFixture& f) {
             shape(f, 5, kLowCut); f.telemetry.phaseEffective = 0; f.host.setPlain(slotId(5, 13), 1); },
         slotId(b, 11), true},
        {"low cut, minimum: brickwall", [](ModelFixture& f) { shape(f, 5, kLowCut); f.telemetry.phaseEffective = 0; },
         slotId(b, 13), false},
        {"all pass, linear: frequency", [](ModelFixture& f) { shape(f, 5, kAllPass); linearPhase(f); }, slotId(b, 3), false},
        {"all pass, linear: Q", [](ModelFixture& f) { shape(f, 5, kAllPass); linearPhase(f); }, slotId(b, 5), false},
        {"all pass, linear: sections", [](ModelFixture& f) { shape(f, 5, kAllPass); linearPhase(f); }, slotId(b, 22), false},
        {"all pass, minimum: frequency", [](ModelFixture& f) { shape(f, 5, kAllPass); }, slotId(b, 3), true},
        {"all pass, minimum: Q", [](ModelFixture& f) { shape(f, 5, kAllPass); }, slotId(b, 5), true},
        {"all pass, minimum: sections", [](ModelFixture& f) { shape(f, 5, kAllPass); }, slotId(b, 22), true},
        {"bell: sections", none, slotId(b, 22), false},
        {"bell, linear: gain", [](ModelFixture& f) { linearPhase(f); }, slotId(b, 4), true},
    };
    for (const auto& c : cases) {
        ModelFixture f;
        c.setup(f);
        // The stream adds the case's label, naming the failing situation.
        EXPECT_EQ(f.model().isParameterApplicable(c.id), c.applicable) << c.what;
    }
}

TEST(EditorApplicability, DynamicsBandOfParameter) {
    for (std::uint32_t slot = 0; slot < 23; ++slot) {
        const bool dynamics = (slot >= 6 && slot <= 10) || (slot >= 14 && slot <= 20);
        EXPECT_EQ(dynamicsBandOfParameter(slotId(23, slot)), dynamics ? 23 : -1) << slot;
    }
    EXPECT_EQ(dynamicsBandOfParameter(736), 0);
    EXPECT_EQ(dynamicsBandOfParameter(801), -1);
}

// A stored 1.7 reads as 1.0. A NaN value and a parameter the host lacks both read as
// params::defaultNormalized of that id.
TEST(EditorApplicability, NormalizedValueFallsBackToTheDefault) {
    ModelFixture f;
    f.host.values[17] = 1.7;
    f.host.values[801] = std::nan("");
    f.host.missing.insert(802);
    const ControlModel m = f.model();
    EXPECT_EQ(m.normalizedValue(17), 1.0);
    EXPECT_EQ(m.normalizedValue(801), params::defaultNormalized(801));
    EXPECT_EQ(m.normalizedValue(802), params::defaultNormalized(802));
}

}  // namespace
}  // namespace tavro::ui
