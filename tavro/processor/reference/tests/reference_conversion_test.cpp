// Sample-rate conversion of reference tracks: which converter a ratio gets,
// exact output lengths, unity gain and no delay, the refusals, and the
// 128-point overview.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <numeric>

#include "tavro/processor/reference/reference_conversion.h"

namespace tavro::vst3 {
namespace {

WaveData sineData(std::uint32_t rate, int channels, std::size_t frames, double hz, double amplitude) {
    WaveData d;
    d.sampleRate = rate;
    d.channels = static_cast<std::uint32_t>(channels);
    d.frames.assign(2 * frames, 0.0);
    for (std::size_t i = 0; i < frames; ++i) {
        const double x = amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate);
        d.frames[2 * i] = x;
        if (channels == 2) d.frames[2 * i + 1] = -x;
    }
    return d;
}

// Amplitude and phase of a tone in the middle half of a track: the least-squares fit of a sine and a cosine.
struct Tone {
    double amplitude;
    double phase;
};
Tone measureTone(const ReferenceTrack& t, double hz, int channel) {
    const std::uint64_t n = t.frameCount();
    double ss = 0.0, sc = 0.0, cc = 0.0, xs = 0.0, xc = 0.0;
    for (std::uint64_t i = n / 4; i < 3 * n / 4; ++i) {
        const double w = 2.0 * std::numbers::pi * hz * static_cast<double>(i) / t.sampleRate;
        const double s = std::sin(w);
        const double c = std::cos(w);
        const double x = t.frames[2 * i + channel];
        ss += s * s;
        sc += s * c;
        cc += c * c;
        xs += x * s;
        xc += x * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det;  // sine part
    const double b = (xc * ss - xs * sc) / det;  // cosine part
    return {std::hypot(a, b), std::atan2(b, a)};
}

struct RatioCase {
    std::uint32_t source;
    double target;
    Conversion conversion;
};

class Ratios : public ::testing::TestWithParam<RatioCase> {};

// Every converter keeps a 1 kHz tone's amplitude and phase (no delay) and
// gives exactly ceil(frames x target / source) frames.
TEST_P(Ratios, KeepToneAndLength) {
    const RatioCase c = GetParam();
    const std::size_t frames = c.source / 5 + 7;  // 0.2 s and an odd tail
    const ConversionResult r = convertReference(sineData(c.source, 2, frames, 1000.0, 0.5), c.target);
    ASSERT_EQ(r.error, kLoadOk);
    ASSERT_TRUE(r.track);
    EXPECT_EQ(r.track->conversion, c.conversion);
    EXPECT_EQ(r.track->frameCount(),
              static_cast<std::uint64_t>(std::ceil(static_cast<double>(frames) * c.target / c.source - 1e-9)));
    EXPECT_EQ(r.track->sampleRate, c.target);
    EXPECT_EQ(r.track->sourceChannels, 2u);
    const Tone left = measureTone(*r.track, 1000.0, 0);
    const Tone right = measureTone(*r.track, 1000.0, 1);
    EXPECT_NEAR(left.amplitude, 0.5, 0.5 * 1e-4);
    EXPECT_NEAR(left.phase, 0.0, 1e-4);
    EXPECT_NEAR(right.amplitude, 0.5, 0.5 * 1e-4);
    EXPECT_NEAR(std::fabs(right.phase), std::numbers::pi, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Conversions, Ratios,
                         ::testing::Values(RatioCase{48000, 48000.0, Conversion::Copy},
                                           RatioCase{44100, 48000.0, Conversion::Polyphase},   // L 160, M 147
                                           RatioCase{48000, 44100.0, Conversion::Polyphase},
                                           RatioCase{96000, 48000.0, Conversion::Polyphase},   // L 1, M 2
                                           RatioCase{8000, 384000.0, Conversion::Polyphase},   // L 48, M 1
                                           RatioCase{44100, 47999.0, Conversion::Interpolation},  // L 47999: refused
                                           RatioCase{48000, 44100.5, Conversion::Interpolation},  // not integral
                                           RatioCase{192000, 22050.0, Conversion::Polyphase}));

TEST(ReferenceConversion, SixteenBitMonoAt44k1Into48kUsesThePolyphaseLengths) {
    const std::size_t frames = 44100 + 1;
    const ConversionResult r = convertReference(sineData(44100, 1, frames, 440.0, 0.25), 48000.0);
    ASSERT_EQ(r.error, kLoadOk);
    EXPECT_EQ(r.track->conversion, Conversion::Polyphase);
    EXPECT_EQ(r.track->frameCount(), (frames * 48000 + 44099) / 44100);
    EXPECT_EQ(r.track->sourceChannels, 1u);
    for (std::uint64_t i = 0; i < r.track->frameCount(); ++i) ASSERT_EQ(r.track->frames[2 * i + 1], 0.0);
}

TEST(ReferenceConversion, PrototypeIsAWindowedSincWithGainL) {
    const std::vector<double> taps = polyphasePrototype(160, 147);
    ASSERT_EQ(taps.size(), 128u * 160 + 1);
    EXPECT_NEAR(std::accumulate(taps.begin(), taps.end(), 0.0), 160.0, 1e-9);
    for (std::size_t t = 0; t < taps.size() / 2; ++t) ASSERT_EQ(taps[t], taps[taps.size() - 1 - t]);
    // Known answers relative to the centre tap: sin(wc o) / o times the
    // 4-term Blackman-Harris window, wc = 0.9 pi / 160, over 64 x 160 taps.
    const double wc = 0.9 * std::numbers::pi / 160.0;
    const std::size_t centre = 64 * 160;
    for (std::size_t o : {1u, 100u, 177u, 5000u, 10240u}) {
        const double r = std::numbers::pi * static_cast<double>(o) / 10240.0;
        const double window = 0.35875 + 0.48829 * std::cos(r) + 0.14128 * std::cos(2 * r) + 0.01168 * std::cos(3 * r);
        const double expected = std::sin(wc * static_cast<double>(o)) / static_cast<double>(o) * window / wc;
        EXPECT_NEAR(taps[centre - o] / taps[centre], expected, 1e-12) << o;
    }
}

TEST(ReferenceConversion, ImpulseLandsWhereItWasInTime) {
    // An impulse at 10 ms stays centred at 10 ms after conversion (delay removed).
    for (double target : {48000.0, 47999.0}) {
        WaveData d;
        d.sampleRate = 44100;
        d.channels = 1;
        d.frames.assign(2 * 4410, 0.0);
        d.frames[2 * 441] = 1.0;
        const ConversionResult r = convertReference(d, target);
        ASSERT_EQ(r.error, kLoadOk);
        std::uint64_t peak = 0;
        for (std::uint64_t i = 0; i < r.track->frameCount(); ++i)
            if (std::fabs(r.track->frames[2 * i]) > std::fabs(r.track->frames[2 * peak])) peak = i;
        EXPECT_NEAR(static_cast<double>(peak), 0.01 * target, 1.0) << target;
    }
}

TEST(ReferenceConversion, DownsamplingRemovesWhatNoLongerFits) {
    // 30 kHz at 96 kHz cannot exist at 48 kHz: it must be filtered away, not folded to 18 kHz.
    const ConversionResult r = convertReference(sineData(96000, 1, 19200, 30000.0, 0.5), 48000.0);
    ASSERT_EQ(r.error, kLoadOk);
    EXPECT_LT(measureTone(*r.track, 18000.0, 0).amplitude, 0.5 * 1e-4);
}

TEST(ReferenceConversion, Refusals) {
    const WaveData good = sineData(44100, 2, 100, 100.0, 0.5);
    EXPECT_EQ(convertReference(good, 7999.0).error, kLoadBadRate);
    EXPECT_EQ(convertReference(good, 384001.0).error, kLoadBadRate);
    EXPECT_EQ(convertReference(good, std::nan("")).error, kLoadBadRate);

    WaveData d = good;
    d.sampleRate = 4000;
    EXPECT_EQ(convertReference(d, 48000.0).error, kLoadMalformed);
    d = good;
    d.channels = 3;
    EXPECT_EQ(convertReference(d, 48000.0).error, kLoadMalformed);
    d = good;
    d.frames.clear();
    EXPECT_EQ(convertReference(d, 48000.0).error, kLoadMalformed);
    d = good;
    d.frames[10] = 2e12;
    EXPECT_EQ(convertReference(d, 48000.0).error, kLoadMalformed);
    d = sineData(44100, 1, 100, 100.0, 0.5);
    d.frames[7] = 0.25;  // a right sample in a mono source
    EXPECT_EQ(convertReference(d, 48000.0).error, kLoadMalformed);
    // 1,000,000 frames at 8 kHz become 48,000,000 at 384 kHz: too many.
    d = sineData(8000, 1, 1000000, 100.0, 0.5);
    EXPECT_EQ(convertReference(d, 384000.0).error, kLoadTooLarge);
}

TEST(ReferenceConversion, WaveformHoldsThePeakOfEachSegment) {
    WaveData d;
    d.sampleRate = 48000;
    d.channels = 2;
    d.frames.assign(2 * 1280, 0.0);
    for (int g = 0; g < 128; ++g) d.frames[2 * (g * 10 + 3) + (g & 1)] = (g % 2 ? -1.0 : 1.0) * g / 128.0;
    const ConversionResult r = convertReference(d, 48000.0);
    ASSERT_EQ(r.error, kLoadOk);
    for (int g = 0; g < 128; ++g) EXPECT_EQ(r.track->waveform[g], static_cast<float>(g / 128.0)) << g;

    // Fewer frames than points: each point still covers at least one frame.
    const auto few = waveformOf(d.frames.data(), 3);
    EXPECT_EQ(few[0], 0.0f);
    EXPECT_EQ(few[127], 0.0f);
}

TEST(ReferenceConversion, AStopEndsTheConversion) {
    const StopCheck always{[](const void*) noexcept { return true; }, nullptr};
    EXPECT_EQ(convertReference(sineData(44100, 1, 10000, 100.0, 0.5), 48000.0, always).error, kLoadStopped);
    EXPECT_EQ(convertReference(sineData(44100, 1, 10000, 100.0, 0.5), 47999.0, always).error, kLoadStopped);
}

}  // namespace
}  // namespace tavro::vst3
