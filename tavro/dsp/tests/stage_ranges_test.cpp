// The ranges of the kernels, bound by bound: each bound is accepted and the
// nearest value beyond it refused - the stage settings (isValid, or Glue's
// configure), the sample rates the kernels prepare for, and the frequency
// ratios inside band designs (clamped to 2.5e-5..0.495). Also the settings
// records' own defaults (what the default parameter values read as) and the
// unity gain every stage reports before it has heard anything.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "tavro/dsp/band_design.h"
#include "tavro/dsp/clip_stage.h"
#include "tavro/dsp/dynamic_eq.h"
#include "tavro/dsp/dynamics_stages.h"
#include "tavro/dsp/shaping_stages.h"
#include "tavro/dsp/stage_settings.h"

namespace tavro::dsp {
namespace {

// One field of a settings record, named by a pointer to member, with inclusive bounds. Field fixes
// the precision in which nextafter steps past each bound.
template <class Settings, class Field>
struct Bound {
    const char* what;
    Field Settings::*field;
    double low, high;
};

// Every bound of every field: inside at the bound, outside one step beyond.
template <class Settings, class Field>
void checkBounds(const Settings& base, const std::vector<Bound<Settings, Field>>& bounds,
                 const std::function<bool(const Settings&)>& valid) {
    // The default record must itself pass; otherwise every refusal below would prove nothing, so
    // the test stops here.
    ASSERT_TRUE(valid(base));
    for (const auto& b : bounds) {
        for (const double edge : {b.low, b.high}) {
            Settings s = base;
            // Exactly at the edge must pass: every range is inclusive.
            s.*b.field = static_cast<Field>(edge);
            EXPECT_TRUE(valid(s)) << b.what << " at " << edge;
            const Field inf = std::numeric_limits<Field>::infinity();
            // Steps one representable value outward in Field's own precision: down at the low
            // bound, up at the high one. For a float bound of 0 this gives about -1.4e-45, so even
            // the tiniest negative must be refused.
            s.*b.field = std::nextafter(static_cast<Field>(edge), edge == b.low ? -inf : inf);
            EXPECT_FALSE(valid(s)) << b.what << " beyond " << edge;
        }
    }
}

// Gate, De-esser and Transient judge records through isValid. Glue is judged by configure at 48
// kHz on a fresh Glue for each record.
TEST(StageRanges, GateDeEsserTransientAndGlueRefuseJustOutsideTheirRanges) {
    using G = GateSettings;
    checkBounds<G, float>(G{},
                          {{"threshold", &G::thresholdDb, -80, 0},
                           {"ratio", &G::ratio, 1, 20},
                           {"range", &G::rangeDb, 0, 96},
                           {"attack", &G::attackMs, 0, 100},
                           {"hold", &G::holdMs, 0, 500},
                           {"release", &G::releaseMs, 0, 1000},
                           {"hysteresis", &G::hysteresisDb, 0, 24}},
                          [](const G& s) { return s.isValid(); });
    using D = DeEsserSettings;
    checkBounds<D, float>(D{},
                          {{"frequency", &D::frequencyHz, 2000, 12000},
                           {"threshold", &D::thresholdDb, -60, 0},
                           {"ratio", &D::ratio, 1, 20},
                           {"range", &D::rangeDb, 0, 24},
                           {"attack", &D::attackMs, 0, 100},
                           {"release", &D::releaseMs, 0, 500}},
                          [](const D& s) { return s.isValid(); });
    using T = TransientSettings;
    checkBounds<T, float>(T{},
                          {{"attack", &T::attackDb, -12, 12},
                           {"sustain", &T::sustainDb, -12, 12},
                           {"onset", &T::onsetMs, 6, 40},
                           {"tail", &T::tailMs, 20, 500}},
                          [](const T& s) { return s.isValid(); });
    using L = GlueSettings;
    checkBounds<L, float>(L{},
                          {{"threshold", &L::thresholdDb, -60, 0},
                           {"ratio", &L::ratio, 1, 20},
                           {"attack", &L::attackMs, 0, 250},
                           {"release", &L::releaseMs, 0, 2000},
                           {"blend", &L::blend, 0, 1}},
                          [](const L& s) {
                              Glue glue;
                              return glue.configure(48000.0, s);
                          });
}

// Clip's fields are doubles, so each step is one double ulp. Shape is checked apart: -1 and 2 are
// both refused, while the default shape passes.
TEST(StageRanges, ClipRefusesJustOutsideItsRanges) {
    using C = clip::ClipSettings;
    checkBounds<C, double>(C{},
                           {{"drive", &C::driveDb, 0, 36},
                            {"threshold", &C::thresholdDb, -36, 0},
                            {"mix", &C::mix, 0, 1},
                            {"input trim", &C::inputTrimDb, -24, 24},
                            {"output trim", &C::outputTrimDb, -24, 12}},
                           [](const C& s) { return s.isValid(); });
    C shape;
    shape.shape = 2;
    EXPECT_FALSE(shape.isValid());
    shape.shape = -1;
    EXPECT_FALSE(shape.isValid());
}

// Reading the default parameter vector must give records equal to default-constructed ones, field
// by field through operator==.
TEST(StageRanges, RecordDefaultsAreTheDefaultParameterValues) {
    const ParameterValues v = params::defaultValues();
    EXPECT_EQ(readGateSettings(v), GateSettings{});
    EXPECT_EQ(readTrackCompSettings(v), TrackCompSettings{});
    EXPECT_EQ(readDeEsserSettings(v), DeEsserSettings{});
    EXPECT_EQ(readGlueSettings(v), GlueSettings{});
    EXPECT_EQ(readTransientSettings(v), TransientSettings{});
    EXPECT_EQ(clip::readClipSettings(v), clip::ClipSettings{});
}

TEST(StageRanges, KernelsPrepareForExactlyTheirSampleRates) {
    // below is the largest double under 8000 and above the smallest over 384000. The five kernels
    // that follow must accept exactly 8000..384000.
    const double below = std::nextafter(8000.0, 0.0), above = std::nextafter(384000.0, 1e9);
    const std::function<bool(double)> prepares[] = {
        [](double fs) { return std::make_unique<MinimumPhaseEq>()->prepare(fs, params::defaultValues()); },
        [](double fs) { return std::make_unique<clip::ClipStage>()->prepare(fs, 2, 240, clip::ClipSettings{}, true); },
        [](double fs) { return DeEsser().configure(fs, 240, DeEsserSettings{}); },
        [](double fs) { return Glue().configure(fs, GlueSettings{}); },
        [](double fs) { return Transient().prepare(fs, 240, TransientSettings{}); },
    };
    for (const auto& prepare : prepares) {
        EXPECT_TRUE(prepare(8000.0));
        EXPECT_TRUE(prepare(384000.0));
        EXPECT_FALSE(prepare(below));
        EXPECT_FALSE(prepare(above));
    }
    // Only the Gate's upper bound is checked here.
    EXPECT_TRUE(Gate().prepare(384000.0, 240, GateSettings{}));
    EXPECT_FALSE(Gate().prepare(above, 240, GateSettings{}));
    SmoothStage smooth;  // the Smooth stage from 32 kHz on
    // prepare returns nothing; available() reports the result. Preparing again just under 32 kHz
    // turns it off, so each prepare decides afresh.
    smooth.prepare(32000.0);
    EXPECT_TRUE(smooth.available());
    smooth.prepare(std::nextafter(32000.0, 0.0));
    EXPECT_FALSE(smooth.available());
}

// A section designed at a ratio outside 2.5e-5..0.495 runs at the nearest
// bound (shapes designed at their own frequency; shelves shift it first);
// one just inside does not.
TEST(StageRanges, SectionFrequenciesAreClampedToTheirRatioRange) {
    // For each shape, g is tan(pi x ratio) at the clamped ratio: 1e-6 lands on 2.5e-5 and 0.6 on
    // 0.495, where tan is about 63.66. Exact equality holds only if clamping yields the identical
    // bound.
    for (const BandShape shape : {BandShape::Bell, BandShape::LowCut, BandShape::HighCut, BandShape::Notch}) {
        // Gain 6 dB and Q 0.7071 are fixed; only the section's g is compared.
        auto g = [shape](double ratio) { return designSvfSection(shape, ratio, 6.0, 0.7071).g; };
        EXPECT_EQ(g(1e-6), g(2.5e-5));
        EXPECT_EQ(g(2.5e-5), std::tan(std::numbers::pi * 2.5e-5));
        EXPECT_NE(g(2.6e-5), g(2.5e-5));
        EXPECT_EQ(g(0.6), g(0.495));
        EXPECT_EQ(g(0.495), std::tan(std::numbers::pi * 0.495));
        EXPECT_NE(g(0.49), g(0.495));
    }
}

// Each stage, freshly configured or prepared, reports gain 1 before any sample; Glue also reports
// 0 dB of reduction.
TEST(StageRanges, StagesReportUnityBeforeTheyHearAnything) {
    DeEsser deEsser;
    ASSERT_TRUE(deEsser.configure(48000.0, 240, DeEsserSettings{}));
    EXPECT_EQ(deEsser.lastGain(), 1.0);
    Glue glue;
    ASSERT_TRUE(glue.configure(48000.0, GlueSettings{}));
    EXPECT_EQ(glue.lastGain(), 1.0);
    EXPECT_EQ(glue.reductionDb(), 0.0f);
    Gate gate;
    ASSERT_TRUE(gate.prepare(48000.0, 240, GateSettings{}));
    EXPECT_EQ(gate.lastGain(), 1.0);
    Transient transient;
    ASSERT_TRUE(transient.prepare(48000.0, 240, TransientSettings{}));
    EXPECT_EQ(transient.lastGain(), 1.0);
}

// Before preparation every stage leaves the audio as it came and refuses
// settings.
TEST(StageRanges, UnpreparedStagesLeaveAudioUntouched) {
    // Unprepared stages must pass audio through in place and return gain 1.0 from each gain query.
    double l = 0.7, r = -0.4;
    DeEsser deEsser;
    deEsser.process(l, r, true);
    EXPECT_EQ(l, 0.7);
    EXPECT_EQ(r, -0.4);
    EXPECT_EQ(Gate().gain(0.7, -0.4, true), 1.0);
    EXPECT_EQ(Transient().gain(0.7, -0.4, true), 1.0);
    const StereoFrame glued = Glue().process({0.7, -0.4});
    EXPECT_EQ(glued.left, 0.7);
    EXPECT_EQ(glued.right, -0.4);
    SmoothStage smooth;
    const StereoFrame smoothed = smooth.process({0.7, -0.4}, true);
    EXPECT_EQ(smoothed.left, 0.7);
    EXPECT_EQ(smoothed.right, -0.4);
    // Settings given before preparation, or for a rate of 0, are refused.
    EXPECT_FALSE(Transient().configure(48000.0, TransientSettings{}));
    Transient prepared;
    ASSERT_TRUE(prepared.prepare(48000.0, 240, TransientSettings{}));
    // A rate of 0 is refused even after preparation. A later valid configure still succeeds.
    EXPECT_FALSE(prepared.configure(0.0, TransientSettings{}));
    EXPECT_TRUE(prepared.configure(48000.0, TransientSettings{}));
    // setSettings on a De-esser never configured is refused as well.
    EXPECT_FALSE(DeEsser().setSettings(DeEsserSettings{}));
}

// The De-esser's band sits at most at 0.49 of the rate: at 8 kHz a 6 kHz
// setting sounds like 3920 Hz, whether configured so or set later.
TEST(StageRanges, DeEsserFrequencyIsCappedAtTheRatioBound) {
    // Configures at 8 kHz with ramp 40 and switches frequency at sample 1000 through setSettings.
    // Input mixes sines at 0.3 and 2.9 rad/sample, about 382 and 3692 Hz; the left output is
    // recorded.
    auto render = [](float configured, float set) {
        DeEsserSettings s;
        s.enabled = true;
        s.thresholdDb = -30.0f;
        s.frequencyHz = configured;
        DeEsser d;
        EXPECT_TRUE(d.configure(8000.0, 40, s));
        std::vector<double> out;
        for (int i = 0; i < 4000; ++i) {
            if (i == 1000) {
                s.frequencyHz = set;
                EXPECT_TRUE(d.setSettings(s));
            }
            double l = 0.5 * std::sin(0.3 * i) + 0.3 * std::sin(2.9 * i), r = l;
            d.process(l, r, false);
            out.push_back(l);
        }
        return out;
    };
    // 0.49 x 8000 = 3920, so 6000 Hz configured and 12000 Hz set later both cap there. The output
    // must equal a 3920 render bit for bit.
    EXPECT_EQ(render(6000.0f, 12000.0f), render(3920.0f, 3920.0f));
    // 3800 Hz, under the cap, renders differently, so the comparison above can tell frequencies
    // apart.
    EXPECT_NE(render(3800.0f, 3800.0f), render(3920.0f, 3920.0f));
}

}  // namespace
}  // namespace tavro::dsp
