// Known-answer renders of the rack kernels: every Engine stage (as a rack
// stage, through its block entry), the Engine's fixed chain with Multiband
// and Clip, the Multiband, both De-hum lines and the noise reduction, each
// at fixed settings on deterministic inputs, compared with small fixtures in
// tests/data/golden (see its README; VASK_REGENERATE_GOLDEN=1 rewrites them).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "golden_inputs.h"
#include "tavro/dsp/clip_stage.h"
#include "tavro/dsp/de_hum.h"
#include "tavro/dsp/engine.h"
#include "tavro/dsp/multiband.h"
#include "tavro/dsp/noise_reduction.h"
#include "test_values.h"
#include "testsupport/golden.h"
#include "testsupport/test_signals.h"

namespace tavro::dsp {
namespace {

using testing::setBand;
using testing::setBandShape;
using testing::setPlain;
using namespace stage_ids;

constexpr double kGoldenRate = 48000.0;
constexpr int kGoldenRamp = 240;

using Input = testing::GoldenInput;
using testing::inBlocks;
using testing::programInput;
using testing::toDouble;
using testing::toRender;

ParameterValues engineValues() {
    ParameterValues v = params::defaultValues();
    setBandShape(v, 0, 3, 30.0, 0.0, 0.7071);  // low cut
    setBand(v, 0, band_slot::kSlope, 24.0);
    setBandShape(v, 1, 1, 100.0, 4.0, 0.7071);
    setBandShape(v, 2, 0, 400.0, -5.0, 1.5);
    setBandShape(v, 3, 0, 3000.0, 0.0, 2.0);  // dynamic bell
    setBand(v, 3, band_slot::kDynamicEnable, 1.0);
    setBand(v, 3, band_slot::kDynamicThreshold, -30.0);
    setBand(v, 3, band_slot::kDynamicRange, -8.0);
    setBandShape(v, 4, 2, 9000.0, 3.0, 0.7071);
    setBand(v, 4, band_slot::kRoute, 4.0);  // side
    setPlain(v, params::ids::kEqTrim, -2.0);
    setPlain(v, kGateEnable, 1.0);
    setPlain(v, kGateThreshold, -30.0);
    setPlain(v, kGateHold, 5.0);
    setPlain(v, kTrackEnable, 1.0);
    setPlain(v, kTrackThreshold, -24.0);
    setPlain(v, kTrackRatio, 4.0);
    setPlain(v, kTrackMakeup, 3.0);
    setPlain(v, kDeEsserEnable, 1.0);
    setPlain(v, kDeEsserThreshold, -36.0);
    setPlain(v, kDeEsserFrequency, 5000.0);
    setPlain(v, kGlueEnable, 1.0);
    setPlain(v, kGlueThreshold, -20.0);
    setPlain(v, kGlueRatio, 3.0);
    setPlain(v, kSmoothEnable, 1.0);
    setPlain(v, kSmoothThreshold, -40.0);
    setPlain(v, kSmoothMaxReduction, 6.0);
    setPlain(v, kTransientEnable, 1.0);
    setPlain(v, kTransientAttack, 6.0);
    setPlain(v, kTransientSustain, -4.0);
    setPlain(v, params::ids::kFinalTrim, -1.5);
    return v;
}

std::unique_ptr<Engine> engine() {
    auto e = std::make_unique<Engine>();
    e->setValues(engineValues());
    EXPECT_TRUE(e->prepare(kGoldenRate));
    return e;
}

vask::testing::GoldenRender engineStage(EngineStage stage) {
    auto e = engine();
    Input in = programInput(0.25);
    inBlocks(in, [&](double* l, double* r, std::size_t n, const KeyFrame* k) {
        e->processStageBlock(stage, l, r, n, 2, k);
    });
    return toRender(in);
}

// Track Comp on its external key: a steady chord compressed by kicks on the key.
vask::testing::GoldenRender trackCompExternalKey() {
    ParameterValues v = engineValues();
    setPlain(v, kTrackKey, 1.0);
    auto e = std::make_unique<Engine>();
    e->setValues(v);
    EXPECT_TRUE(e->prepare(kGoldenRate));
    using namespace vask::testing;
    const auto a = sine(kGoldenRate, 0.25, 220.0, 0.3f);
    const auto b = sine(kGoldenRate, 0.25, 330.0, 0.3f);
    const auto key = kickPattern(kGoldenRate, 0.25, 480.0, 0.9f);
    Input in{toDouble(a), toDouble(b), {}};
    for (const float k : key) in.keys.push_back(makeKeyFrame(k, k, 1));
    inBlocks(in, [&](double* l, double* r, std::size_t n, const KeyFrame* k) {
        e->processStageBlock(EngineStage::TrackComp, l, r, n, 2, k);
    });
    return toRender(in);
}

std::unique_ptr<detail::Multiband> multiband(int channels) {
    MultibandSettings s;
    s.bands[0].above = {-24.0, 4.0, 1};  // low: compress above
    s.bands[1].below = {-50.0, 2.0, 1};  // mid: lift when quiet
    s.bands[2].above = {-20.0, 1.5, 2};  // high: expand above
    s.attackMs = 5.0;
    s.releaseMs = 80.0;
    auto m = std::make_unique<detail::Multiband>();
    EXPECT_TRUE(m->prepare(kGoldenRate, channels, kGoldenRamp, s));
    return m;
}

vask::testing::GoldenRender fixedChain() {
    auto e = engine();
    auto mb = multiband(2);
    auto clip = std::make_unique<clip::ClipStage>();
    clip::ClipSettings cs;
    cs.enabled = true;
    cs.driveDb = 9.0;
    cs.thresholdDb = -3.0;
    cs.shape = 1;
    EXPECT_TRUE(clip->prepare(kGoldenRate, 2, kGoldenRamp, cs, true));
    Input in = programInput(0.3);
    inBlocks(in, [&](double* l, double* r, std::size_t n, const KeyFrame* k) {
        e->processBlock(l, r, n, 2, k, mb.get(), clip.get(), false, nullptr);
    });
    return toRender(in);
}

vask::testing::GoldenRender multibandAlone() {
    auto m = multiband(2);
    Input in = programInput(0.3);
    for (std::size_t i = 0; i < in.left.size(); ++i) m->process(in.left[i], in.right[i]);
    return toRender(in);
}

vask::testing::GoldenRender deHum(int line, int harmonics, float depthDb) {
    using namespace vask::testing;
    auto d = std::make_unique<detail::DeHum>();
    DeHumSettings s;
    s.line = line;
    s.harmonics = harmonics;
    s.depthDb = depthDb;
    EXPECT_TRUE(d->prepare(kGoldenRate, 2, kGoldenRamp, s));
    // Hum of the other line on the right, so both banks' notches show.
    const double hz = line == 0 ? 50.0 : 60.0;
    std::vector<double> l(12000);
    std::vector<double> r(12000);
    const auto bursts = noiseBursts(kGoldenRate, 0.25, 0.03, 0.02, {0.1f}, 3u);
    for (std::size_t i = 0; i < l.size(); ++i) {
        const double t = static_cast<double>(i) / kGoldenRate;
        double hum = 0.0;
        double other = 0.0;
        for (int k = 1; k <= 8; ++k) {
            hum += 0.3 / k * std::sin(2.0 * std::numbers::pi * k * hz * t);
            other += 0.3 / k * std::sin(2.0 * std::numbers::pi * k * (110.0 - hz) * t);
        }
        l[i] = hum + bursts[i];
        r[i] = other + bursts[i];
    }
    Input in{l, r, {}};
    for (std::size_t i = 0; i < l.size(); ++i) d->process(in.left[i], in.right[i], true);
    return toRender(in);
}

vask::testing::GoldenRender noiseReduction() {
    using namespace vask::testing;
    ParameterValues v = params::defaultValues();
    setPlain(v, noise_ids::kAmount, 90.0);
    setPlain(v, noise_ids::kLimit, 24.0);
    // Learn the hiss alone, then reduce it under a tone.
    auto learner = std::make_unique<detail::NoiseReduction>();
    EXPECT_TRUE(learner->prepare(v, kGoldenRate, 2, kGoldenRamp, RackStageSettings{}));
    NoiseSource hiss(11u);
    EXPECT_TRUE(learner->startCapture());
    for (int i = 0; i < 24000; ++i) learner->process({0.02 * hiss.uniform(), 0.02 * hiss.uniform()});
    NoiseProfile profile;
    EXPECT_TRUE(learner->captureProfile(profile));
    RackStageSettings settings;
    settings.noiseProfile = &profile;
    auto nr = std::make_unique<detail::NoiseReduction>();
    EXPECT_TRUE(nr->prepare(v, kGoldenRate, 2, kGoldenRamp, settings));
    const auto tone = sine(kGoldenRate, 0.3, 440.0, 0.2f);
    Input in{toDouble(tone), toDouble(tone), {}};
    for (std::size_t i = 0; i < tone.size(); ++i) {
        const StereoFrame out = nr->process({in.left[i] + 0.02 * hiss.uniform(), in.right[i] + 0.02 * hiss.uniform()});
        in.left[i] = out.left;
        in.right[i] = out.right;
    }
    return toRender(in);
}

struct Case {
    const char* name;
    std::function<vask::testing::GoldenRender()> render;
};

TEST(RackKernelGolden, RendersMatchTheirFixtures) {
    const Case cases[] = {
        {"engine-eq", [] { return engineStage(EngineStage::Eq); }},
        {"engine-gate", [] { return engineStage(EngineStage::Gate); }},
        {"engine-track-comp", [] { return engineStage(EngineStage::TrackComp); }},
        {"engine-track-comp-key", trackCompExternalKey},
        {"engine-de-esser", [] { return engineStage(EngineStage::DeEsser); }},
        {"engine-glue", [] { return engineStage(EngineStage::Glue); }},
        {"engine-smooth", [] { return engineStage(EngineStage::Smooth); }},
        {"engine-transient", [] { return engineStage(EngineStage::Transient); }},
        {"engine-fixed-chain", fixedChain},
        {"multiband", multibandAlone},
        {"de-hum-50", [] { return deHum(0, 12, 40.0f); }},
        {"de-hum-60", [] { return deHum(1, 6, 30.0f); }},
        {"noise-reduction", noiseReduction},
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
