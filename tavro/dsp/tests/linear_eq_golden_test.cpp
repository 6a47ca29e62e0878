// Known-answer renders of the linear-phase EQ kernel in each of its modes
// (three resolutions, auto gain with character, brickwalls, dynamics, mono),
// offline, through the rack kernel's block entry, on the program input,
// compared with small fixtures in tests/data/golden (see its README).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "golden_inputs.h"
#include "linear_eq_support.h"
#include "tavro/dsp/linear_eq_kernel.h"
#include "testsupport/golden.h"

namespace tavro::dsp {
namespace {

using testing::linearValues;
using testing::setBand;
using testing::setBandShape;
using testing::setNormalized;
using testing::setPlain;

vask::testing::GoldenRender render(const ParameterValues& v, int channels = 2, double seconds = 0.3) {
    auto kernel = linearKernel(v, 48000.0, channels, true);
    EXPECT_TRUE(kernel);
    testing::GoldenInput in = testing::programInput(seconds);
    if (kernel)
        testing::inBlocks(in, [&](double* l, double* r, std::size_t n, const KeyFrame* k) {
            kernel->processBlock(l, r, n, k);
        });
    return testing::toRender(in, 48000.0, channels);
}

// Resolution 0: bells, a high shelf, a Mid and a Side bell, trim -1 dB.
vask::testing::GoldenRender shortMixed() {
    ParameterValues v = testing::mixedEq(0.0);
    setPlain(v, params::ids::kEqTrim, -1.0);
    return render(v, 2, 0.25);
}

// Resolution 1: a low shelf and two bells with auto gain on and "Warm", trim +2 dB.
vask::testing::GoldenRender standardAutoGainWarm() {
    ParameterValues v = linearValues(0.5);
    setBandShape(v, 0, static_cast<int>(BandShape::LowShelf), 150.0, 5.0, 0.7071);
    setBandShape(v, 1, 0, 900.0, -4.0, 1.2);
    setBandShape(v, 2, 0, 6000.0, 6.0, 0.8);
    setPlain(v, params::ids::kEqTrim, 2.0);
    setNormalized(v, params::ids::kEqAutoGain, 1.0);
    setNormalized(v, params::ids::kEqCharacter, 1.0);  // Warm
    return render(v);
}

// Resolution 2: brickwall Low Cut at 60 Hz and High Cut at 6 kHz, a tilt.
vask::testing::GoldenRender longBrickwalls() {
    ParameterValues v = linearValues(1.0);
    setBandShape(v, 0, static_cast<int>(BandShape::LowCut), 60.0, 0.0, 0.7071);
    setBand(v, 0, band_slot::kBrickwall, 1.0);
    setBandShape(v, 1, static_cast<int>(BandShape::HighCut), 6000.0, 0.0, 0.7071);
    setBand(v, 1, band_slot::kBrickwall, 1.0);
    setBandShape(v, 2, static_cast<int>(BandShape::TiltShelf), 1000.0, 4.0, 0.7071);
    return render(v);
}

// Resolution 0 with "EQ Linear Dynamics": a dynamic bell at 100 Hz on the
// kicks (-6 dB above -30 dB) and a spectral high shelf with auto threshold.
vask::testing::GoldenRender dynamics() {
    ParameterValues v = linearValues(0.0, true);
    setBandShape(v, 0, 0, 100.0, 2.0, 1.0);
    setBand(v, 0, band_slot::kDynamicEnable, 1.0);
    setBand(v, 0, band_slot::kDynamicThreshold, -30.0);
    setBand(v, 0, band_slot::kDynamicRange, -6.0);
    setBandShape(v, 1, static_cast<int>(BandShape::HighShelf), 5000.0, 0.0, 0.7071);
    setBand(v, 1, band_slot::kDynamicShelfEnable, 1.0);
    setBand(v, 1, band_slot::kSpectral, 1.0);
    setBand(v, 1, band_slot::kDynamicAutoThreshold, 1.0);
    setBand(v, 1, band_slot::kDynamicRange, -9.0);
    return render(v);
}

// Resolution 1 in mono: two bells (a Left-routed band is ignored).
vask::testing::GoldenRender mono() {
    ParameterValues v = linearValues(0.5);
    setBandShape(v, 0, 0, 250.0, 5.0, 1.0);
    setBandShape(v, 1, 0, 3000.0, -6.0, 3.0);
    setBandShape(v, 2, 0, 1000.0, 9.0, 1.0);
    setBand(v, 2, band_slot::kRoute, static_cast<double>(BandRoute::Left));
    return render(v, 1);
}

TEST(LinearEqGolden, RendersMatchTheirFixtures) {
    struct Case {
        const char* name;
        std::function<vask::testing::GoldenRender()> render;
    };
    const Case cases[] = {
        {"linear-eq-short-mixed", shortMixed},
        {"linear-eq-standard-auto-gain-warm", standardAutoGainWarm},
        {"linear-eq-long-brickwalls", longBrickwalls},
        {"linear-eq-dynamics", dynamics},
        {"linear-eq-mono", mono},
    };
    vask::testing::GoldenOptions options;
    options.stride = 8;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string fixture = std::string("tavro/dsp/tests/data/golden/") + c.name + ".golden";
        EXPECT_TRUE(vask::testing::matchesGolden(fixture, c.render(), options));
    }
}

}  // namespace
}  // namespace tavro::dsp
