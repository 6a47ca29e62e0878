// Band audition: the band's filter by shape, its routing, the -6 dBFS
// limit, and the fades in and out.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "tavro/dsp/band_audition.h"
#include "tavro/dsp/tests/test_values.h"
#include "testsupport/allocation_counter.h"
#include "tavro/dsp/tests/golden_inputs.h"
#include "testsupport/golden.h"

namespace tavro::dsp {
namespace {

using testing::setBand;
using testing::setBandShape;

constexpr double kAuditionRate = 48000.0;
constexpr int kFade = 240;

struct Rendered {
    std::vector<StereoFrame> out;
};

// Runs `frames` frames: source (sin at hz, amplitude a on the left, b on
// the right), normal output (0.1, -0.1); the band is selected from frame
// `from` to frame `to`.
Rendered audition(BandAudition& a, const ParameterValues& v, int band, double hz, double left, double right, int frames,
             int channels = 2, int from = 0, int to = 1 << 30) {
    Rendered r;
    for (int n = 0; n < frames; ++n) {
        const double s = std::sin(2.0 * std::numbers::pi * hz * n / kAuditionRate);
        StereoFrame out;
        a.process(out, {left * s, right * s}, {0.1, -0.1}, v, n >= from && n < to ? band : -1, channels);
        r.out.push_back(out);
    }
    return r;
}

double peakOf(const Rendered& r, bool rightChannel, int from, int to) {
    double p = 0.0;
    for (int n = from; n < to; ++n) p = std::max(p, std::fabs(rightChannel ? r.out[n].right : r.out[n].left));
    return p;
}

TEST(BandAudition, ABellAuditionsItsBandAtUnityGainUnderMinusSixDecibels) {
    ParameterValues v = params::defaultValues();
    setBandShape(v, 3, static_cast<int>(BandShape::Bell), 1000.0, 6.0, 2.0);
    BandAudition a;
    a.prepare(kAuditionRate, kFade);
    const Rendered quiet = audition(a, v, 3, 1000.0, 0.3, 0.3, 9600);
    EXPECT_NEAR(peakOf(quiet, false, 4800, 9600), 0.3, 0.003);  // unity at the centre
    EXPECT_NEAR(peakOf(quiet, true, 4800, 9600), 0.3, 0.003);
    const Rendered off = audition(a, v, 3, 8000.0, 0.3, 0.3, 9600);  // three octaves away: Q 2 passes little
    EXPECT_LT(peakOf(off, false, 4800, 9600), 0.03);
    BandAudition b;
    b.prepare(kAuditionRate, kFade);
    const Rendered loud = audition(b, v, 3, 1000.0, 1.0, 0.5, 9600);
    EXPECT_LE(peakOf(loud, false, 0, 9600), BandAudition::kLimit);
    EXPECT_NEAR(peakOf(loud, false, 4800, 9600), BandAudition::kLimit, 1e-3);
    // the limit keeps the ratio of the channels
    for (int n = 4800; n < 9600; ++n)
        if (std::fabs(loud.out[n].left) > 0.1) {
            ASSERT_NEAR(loud.out[n].right / loud.out[n].left, 0.5, 1e-9);
        }
}

TEST(BandAudition, ShelvesAndCutsAuditionAsLowpassOrHighpassOthersAsBandpass) {
    // gains at 100 Hz, 1 kHz and 10 kHz around a band at 1 kHz, Q 0.707
    const double lowpass[3] = {1.0, 0.7071, 0.0};
    const double highpass[3] = {0.0, 0.7071, 1.0};
    const double bandpass[3] = {0.141, 1.0, 0.12};
    const struct {
        BandShape shape;
        const double* gains;
    } cases[] = {
        {BandShape::LowShelf, lowpass}, {BandShape::LowCut, lowpass}, {BandShape::HighShelf, highpass},
        {BandShape::HighCut, highpass}, {BandShape::Notch, bandpass}, {BandShape::TiltShelf, bandpass},
    };
    for (const auto& c : cases) {
        ParameterValues v = params::defaultValues();
        setBandShape(v, 0, static_cast<int>(c.shape), 1000.0, 0.0, 0.70710678);
        const double hz[3] = {100.0, 1000.0, 10000.0};
        for (int i = 0; i < 3; ++i) {
            BandAudition a;
            a.prepare(kAuditionRate, kFade);
            const double gain = peakOf(audition(a, v, 0, hz[i], 0.2, 0.2, 9600), false, 4800, 9600) / 0.2;
            EXPECT_NEAR(gain, c.gains[i], 0.02) << static_cast<int>(c.shape) << " at " << hz[i];
        }
    }
}

TEST(BandAudition, RoutesLeftRightMidAndSide) {
    const auto run = [](BandRoute route, double left, double right, int channels = 2) {
        ParameterValues v = params::defaultValues();
        setBandShape(v, 5, static_cast<int>(BandShape::Bell), 1000.0, 3.0, 1.0);
        setBand(v, 5, band_slot::kRoute, static_cast<int>(route));
        BandAudition a;
        a.prepare(kAuditionRate, kFade);
        return audition(a, v, 5, 1000.0, left, right, 9600, channels);
    };
    // Left: the right output is 0 once faded in, and fades from the normal right
    const Rendered left = run(BandRoute::Left, 0.3, 0.2);
    EXPECT_EQ(peakOf(left, true, kFade, 9600), 0.0);
    EXPECT_NEAR(left.out[kFade / 2 - 1].right, -0.1 * 0.5, 1e-6);
    EXPECT_NEAR(peakOf(left, false, 4800, 9600), 0.3, 0.003);
    // Right: the left output is 0
    const Rendered right = run(BandRoute::Right, 0.3, 0.2);
    EXPECT_EQ(peakOf(right, false, kFade, 9600), 0.0);
    EXPECT_NEAR(peakOf(right, true, 4800, 9600), 0.2, 0.003);
    // Mid: (l + r)/2 on both; Side: (l - r)/2 on the left, its negative on the right
    const Rendered mid = run(BandRoute::Mid, 0.3, 0.1);
    EXPECT_NEAR(peakOf(mid, false, 4800, 9600), 0.2, 0.003);
    for (int n = kFade; n < 9600; ++n) ASSERT_EQ(mid.out[n].right, mid.out[n].left);
    const Rendered side = run(BandRoute::Side, 0.3, 0.1);
    EXPECT_NEAR(peakOf(side, false, 4800, 9600), 0.1, 0.002);
    for (int n = kFade; n < 9600; ++n) ASSERT_EQ(side.out[n].right, -side.out[n].left);
    // mono: only the left channel is auditioned; the right is normal while
    // fading and 0 once faded in
    const Rendered mono = run(BandRoute::Stereo, 0.3, 0.3, 1);
    EXPECT_EQ(mono.out[10].right, -0.1);
    EXPECT_EQ(peakOf(mono, true, kFade, 9600), 0.0);
}

TEST(BandAudition, FadesInAndOutOverTheRampAndForgetsTheBandAfterwards) {
    ParameterValues v = params::defaultValues();
    setBandShape(v, 2, static_cast<int>(BandShape::Bell), 1000.0, 0.0, 1.0);
    BandAudition a;
    a.prepare(kAuditionRate, kFade);
    const Rendered r = audition(a, v, 2, 1000.0, 0.0, 0.0, 2000, 2, 0, 1000);
    // silent source: the output is the normal frame scaled down by the fade
    for (int n = 0; n < kFade; ++n) ASSERT_NEAR(r.out[n].left, 0.1 * (1.0 - (n + 1.0) / kFade), 1e-7) << n;
    for (int n = kFade; n < 1000; ++n) ASSERT_EQ(r.out[n].left, 0.0);
    for (int n = 1000; n < 1000 + kFade; ++n) ASSERT_NEAR(r.out[n].left, 0.1 * (n - 999.0) / kFade, 1e-7) << n;
    EXPECT_EQ(r.out[1000 + kFade].left, 0.1);
    EXPECT_EQ(a.band(), -1);
    EXPECT_FALSE(a.active());
    // another band while auditioning: no new fade
    BandAudition b;
    b.prepare(kAuditionRate, kFade);
    setBandShape(v, 7, static_cast<int>(BandShape::Bell), 3000.0, 0.0, 1.0);
    audition(b, v, 2, 1000.0, 0.2, 0.2, 1000);
    StereoFrame out;
    b.process(out, {0.0, 0.0}, {0.1, -0.1}, v, 7, 2);
    EXPECT_EQ(b.fadeValue(), 1.0f);
    EXPECT_EQ(b.band(), 7);
}

TEST(BandAudition, NonFiniteSourceNeverReachesTheOutputAndNothingAllocates) {
    ParameterValues v = params::defaultValues();
    setBandShape(v, 0, static_cast<int>(BandShape::Bell), 500.0, 0.0, 1.0);
    BandAudition a;
    a.prepare(kAuditionRate, kFade);
    vask::testing::ScopedAllocationCounter counter;
    for (int n = 0; n < 2000; ++n) {
        StereoFrame out;
        const double x = n % 7 == 0 ? std::nan("") : (n % 11 == 0 ? HUGE_VAL : 0.5);
        a.process(out, {x, -x}, {0.1, -0.1}, v, 0, 2);
        ASSERT_TRUE(std::isfinite(out.left) && std::isfinite(out.right)) << n;
    }
    EXPECT_EQ(counter.count(), 0u);
}

TEST(BandAudition, KnownAnswerRender) {
    // program (kicks + sweep left, noise bursts + sweep right): a bell at
    // 2 kHz Q 2 from 20 ms, a Mid-routed low shelf at 200 Hz from 120 ms,
    // a Side-routed high cut at 5 kHz from 200 ms, none from 260 ms
    using namespace vask::testing;
    const tavro::dsp::testing::GoldenInput program = tavro::dsp::testing::programInput(0.3);
    ParameterValues v = params::defaultValues();
    setBandShape(v, 3, static_cast<int>(BandShape::Bell), 2000.0, 4.0, 2.0);
    setBandShape(v, 9, static_cast<int>(BandShape::LowShelf), 200.0, -3.0, 1.2);
    setBand(v, 9, band_slot::kRoute, static_cast<int>(BandRoute::Mid));
    setBandShape(v, 20, static_cast<int>(BandShape::HighCut), 5000.0, 0.0, 0.9);
    setBand(v, 20, band_slot::kRoute, static_cast<int>(BandRoute::Side));
    BandAudition a;
    a.prepare(kAuditionRate, kFade);
    GoldenRender render;
    render.sampleRate = kAuditionRate;
    render.channels.resize(2);
    for (std::size_t n = 0; n < program.left.size(); ++n) {
        const double t = n / kAuditionRate;
        const int band = t < 0.02 ? -1 : t < 0.12 ? 3 : t < 0.2 ? 9 : t < 0.26 ? 20 : -1;
        const StereoFrame source{program.left[n], program.right[n]};
        StereoFrame out;
        a.process(out, source, {0.5 * source.left, 0.5 * source.right}, v, band, 2);
        render.channels[0].push_back(static_cast<float>(out.left));
        render.channels[1].push_back(static_cast<float>(out.right));
    }
    GoldenOptions options;
    options.stride = 8;
    EXPECT_TRUE(matchesGolden("tavro/dsp/tests/data/golden/band-audition.golden", render, options));
}

}  // namespace
}  // namespace tavro::dsp
