// The spectrum analyzer and block peaks: a sine peaks at its frequency with
// its level (closed forms of the Hann window), loud and quiet blocks read
// the same, silence reads -160, the 1024-point analyzer leaves its upper
// half NaN, and a non-finite sample makes the peak NaN.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "tavro/dsp/cpu_features.h"
#include "tavro/processor/telemetry/tests/telemetry_fixtures.h"

namespace tavro::vst3 {
namespace {

using testing::fillSine;

std::size_t loudestBin(const float* bins, std::size_t count) {
    return static_cast<std::size_t>(std::max_element(bins, bins + count) - bins);
}

TEST(SpectrumAnalyzer, ABinCentredSinePeaksAtItsBinWithItsLevel) {
    SpectrumAnalyzer analyzer(2048);
    TelemetryRow row;
    fillSine(row, 100 * 48000.0 / 2048, 0.5);  // bin 100
    float out[kSpectrumBins];
    analyzer.analyze(&row, 1, blockPeak(&row, 1, nullptr), out);
    EXPECT_EQ(loudestBin(out, kSpectrumBins), 100u);
    EXPECT_NEAR(out[100], 20.0 * std::log10(0.5), 1e-4);
    // The Hann window's neighbours: half the amplitude, 6 dB down.
    EXPECT_NEAR(out[99], 20.0 * std::log10(0.25), 1e-3);
    EXPECT_NEAR(out[101], 20.0 * std::log10(0.25), 1e-3);
    EXPECT_LT(out[110], -120.0f);
}

TEST(SpectrumAnalyzer, AnySinePeaksAtItsFrequency) {
    for (const std::size_t size : {std::size_t{2048}, std::size_t{1024}}) {
        SpectrumAnalyzer analyzer(size);
        for (const double hz : {52.0, 440.0, 997.0, 6000.0, 15123.0}) {
            TelemetryRow row;
            fillSine(row, hz, 0.1);
            float out[kSpectrumBins];
            analyzer.analyze(&row, 1, blockPeak(&row, 1, nullptr), out);
            const double binWidth = 48000.0 / static_cast<double>(size);
            const std::size_t peak = loudestBin(out, size / 2 + 1);
            EXPECT_LE(std::fabs(static_cast<double>(peak) * binWidth - hz), binWidth) << size << " " << hz;
        }
    }
}

TEST(SpectrumAnalyzer, LoudBlocksAreNormalizedAndReadTheirTrueLevel) {
    SpectrumAnalyzer analyzer(2048);
    TelemetryRow rows[2];
    fillSine(rows[0], 200 * 48000.0 / 2048, 4.0);  // +12 dB over full scale
    rows[1].fill(0.0);
    float out[kSpectrumBins];
    analyzer.analyze(rows, 2, blockPeak(rows, 2, nullptr), out);
    // Two channels averaged: one of them silent, 3 dB down.
    EXPECT_NEAR(out[200], 20.0 * std::log10(4.0) - 10.0 * std::log10(2.0), 1e-3);
}

TEST(SpectrumAnalyzer, SilenceAndTheFastAnalyzersUpperHalf) {
    TelemetryRow silent{};
    float out[kSpectrumBins];
    SpectrumAnalyzer full(2048);
    full.analyze(&silent, 1, 0.0, out);
    for (float v : out) ASSERT_EQ(v, -160.0f);
    SpectrumAnalyzer fast(1024);
    TelemetryRow row;
    fillSine(row, 50 * 48000.0 / 1024, 1.0);
    fast.analyze(&row, 1, 1.0, out);
    EXPECT_NEAR(out[50], 0.0, 1e-4);
    for (std::size_t k = 513; k < kSpectrumBins; ++k) ASSERT_TRUE(std::isnan(out[k])) << k;
    fast.analyze(&silent, 1, 0.0, out);
    EXPECT_EQ(out[512], -160.0f);
    EXPECT_TRUE(std::isnan(out[513]));
}

TEST(BlockPeak, LargestMagnitudeAndPerChannelLevels) {
    TelemetryRow rows[2]{};
    rows[0][17] = -0.5;
    rows[1][2000] = 0.25;
    float db[2];
    EXPECT_EQ(blockPeak(rows, 2, db), 0.5);
    EXPECT_FLOAT_EQ(db[0], static_cast<float>(20.0 * std::log10(0.5)));
    EXPECT_FLOAT_EQ(db[1], static_cast<float>(20.0 * std::log10(0.25)));
    rows[1][5] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isnan(blockPeak(rows, 2, db)));
    EXPECT_FLOAT_EQ(db[0], static_cast<float>(20.0 * std::log10(0.5)));
    EXPECT_TRUE(std::isnan(db[1]));
    TelemetryRow silent{};
    EXPECT_EQ(blockPeak(&silent, 1, db), 0.0);
    EXPECT_EQ(db[0], -160.0f);
}

// The peak as defined: the largest magnitude, NaN when any sample is not
// finite. Each vector pass (SSE2, and AVX2 where the processor has it) must
// agree on every lane a sample can fall in.
void expectPeaksAsDefined(const char* pass);

TEST(BlockPeak, AgreesWithTheDefinitionWhereverTheSampleLiesInEveryPass) {
    dsp::limitCpuFeaturesForTesting({});
    expectPeaksAsDefined("SSE2");
    const dsp::CpuFeatures detected = dsp::detectedCpuFeatures();
    dsp::limitCpuFeaturesForTesting(detected);
    if (detected.avx2) expectPeaksAsDefined("AVX2");
}

void expectPeaksAsDefined(const char* pass) {
    SCOPED_TRACE(pass);
    const auto defined = [](const TelemetryRow& row) {
        double peak = 0.0;
        for (double x : row) {
            if (!std::isfinite(x)) return std::numeric_limits<double>::quiet_NaN();
            peak = std::max(peak, std::fabs(x));
        }
        return peak;
    };
    const double specials[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(), -0.75, 0.75, -0.0,
                               std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max()};
    std::uint32_t seed = 12345;
    TelemetryRow row;
    for (double& x : row) {
        seed = seed * 1664525u + 1013904223u;
        x = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.5;  // within +-0.25
    }
    EXPECT_EQ(blockPeak(&row, 1, nullptr), defined(row));
    for (double special : specials)
        for (std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4},
                               std::size_t{5}, std::size_t{6}, std::size_t{7}, std::size_t{8}, std::size_t{9},
                               std::size_t{10}, std::size_t{11}, std::size_t{12}, std::size_t{13}, std::size_t{14},
                               std::size_t{15}, std::size_t{1029}, std::size_t{2047}}) {
            TelemetryRow r = row;
            r[at] = special;
            const double want = defined(r);
            const double got = blockPeak(&r, 1, nullptr);
            if (std::isnan(want)) EXPECT_TRUE(std::isnan(got)) << special << " at " << at;
            else EXPECT_EQ(got, want) << special << " at " << at;
        }
    TelemetryRow silent{};
    silent[300] = -0.0;
    EXPECT_EQ(blockPeak(&silent, 1, nullptr), 0.0);
}

}  // namespace
}  // namespace tavro::vst3
