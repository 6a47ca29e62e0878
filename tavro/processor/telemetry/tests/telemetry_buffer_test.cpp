// The telemetry triple buffer and its reader: fresh blocks only, never one
// written under another configuration, the conversions to display values
// (closed forms), peaks and spectra per channel count and analyzer size,
// and blocks crossing between two threads whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "tavro/processor/telemetry/telemetry_units.h"
#include "tavro/processor/telemetry/tests/telemetry_fixtures.h"
#include "testsupport/allocation_counter.h"

namespace tavro::vst3 {
namespace {

using namespace testing;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(TelemetryBuffer, OnlyFreshBlocksOfTheCurrentConfiguration) {
    auto buffer = configuredBuffer();
    auto frame = std::make_unique<TelemetryFrame>();
    EXPECT_FALSE(buffer->consume(*frame, false));  // nothing published yet

    beginSlot(*buffer).blockSequence = 7;
    buffer->publish();
    ASSERT_TRUE(buffer->consume(*frame, false));
    EXPECT_EQ(frame->sequence, 7u);
    EXPECT_EQ(frame->rate, 48000.0);
    EXPECT_FALSE(buffer->consume(*frame, false));  // a block is offered once

    // Written before a re-configuration: never shown.
    beginSlot(*buffer).blockSequence = 8;
    buffer->beginConfiguration();
    buffer->endConfiguration(44100.0);
    buffer->publish();
    frame->sequence = 0;
    EXPECT_FALSE(buffer->consume(*frame, false));
    EXPECT_EQ(frame->sequence, 0u);  // untouched

    // While the configuration changes: nothing.
    beginSlot(*buffer).blockSequence = 9;
    buffer->publish();
    buffer->beginConfiguration();
    EXPECT_FALSE(buffer->consume(*frame, false));
    buffer->endConfiguration(44100.0);

    // The newest of several publications wins.
    for (std::uint64_t n = 10; n < 13; ++n) {
        beginSlot(*buffer).blockSequence = n;
        buffer->publish();
    }
    ASSERT_TRUE(buffer->consume(*frame, false));
    EXPECT_EQ(frame->sequence, 12u);
    EXPECT_EQ(frame->rate, 44100.0);
}

TEST(TelemetryBuffer, RawValuesBecomeDisplayValues) {
    auto buffer = configuredBuffer();
    TelemetrySlot& s = beginSlot(*buffer);
    s.rackMeterStage = 14;
    s.observedTicket = 33;
    s.bandSettingsHashes[3] = 0xABCDEF;
    s.gateSettingsHash = 5;
    s.largestGlueReductionDb = 2.5f;
    s.smallestSmoothDb = -1.25f;
    s.gateGain = 0.5;
    s.gateDetectorLevel = 0.1;
    s.gateState = 2;
    s.trackGain = 1.0;
    s.trackDetectorLevel = 0.0f;
    s.deEsserGain = 1.5;  // not a reduction: NaN
    s.transientGain = 2.0;
    s.multibandGains = {0.5, 1.0, 2.0};
    s.clipInputPeak = 1.0;
    s.clipOutputPeak = -1.0;
    s.finishGain = 0.25;
    s.outputCorrelation = 0.75f;
    s.trackKeyState = 1;
    s.noiseSettingsHash = 9;
    s.noiseReferencePower = 1.0;
    s.noiseProcessedPower = 0.01;
    s.dynamicBandGains[0] = 2.0f;
    s.dynamicBandGains[1] = 0.0f;
    s.dynamicBandDetectors[0] = 0.5f;
    s.dynamicBandDetectors[1] = -0.5f;
    s.spectralGainCount = 513;
    s.spectralGain[512] = 0.5f;
    buffer->publish();
    auto f = std::make_unique<TelemetryFrame>();
    ASSERT_TRUE(buffer->consume(*f, false));

    EXPECT_EQ(f->rackMeterStage, 14u);
    EXPECT_EQ(f->dynamicObservedRequest, 33u);
    EXPECT_EQ(f->dynamicBandSettings[3], 0xABCDEFu);
    EXPECT_EQ(f->gateSettings, 5u);
    EXPECT_EQ(f->scalars[4], 2.5f);
    EXPECT_EQ(f->scalars[5], -1.25f);
    EXPECT_FLOAT_EQ(f->gateReductionDb, static_cast<float>(20.0 * std::log10(2.0)));
    EXPECT_FLOAT_EQ(f->gateDetectorDb, -20.0f);
    EXPECT_EQ(f->gateState, 2);
    EXPECT_EQ(f->trackReductionDb, 0.0f);
    EXPECT_EQ(f->trackDetectorDb, -160.0f);
    EXPECT_TRUE(std::isnan(f->deEsserReductionDb));
    EXPECT_FLOAT_EQ(f->transientGainDb, static_cast<float>(20.0 * std::log10(2.0)));
    EXPECT_FLOAT_EQ(f->multibandGainDb[0], static_cast<float>(20.0 * std::log10(0.5)));
    EXPECT_EQ(f->multibandGainDb[1], 0.0f);
    EXPECT_EQ(f->clipInputPeakDb, 0.0f);
    EXPECT_TRUE(std::isnan(f->clipOutputPeakDb));
    EXPECT_FLOAT_EQ(f->finishReductionDb, static_cast<float>(40.0 * std::log10(2.0)));
    EXPECT_EQ(f->outputCorrelation, 0.75f);
    EXPECT_EQ(f->trackKeyState, 1);
    EXPECT_FLOAT_EQ(f->noiseAppliedReductionDb, 20.0f);
    EXPECT_EQ(f->noiseAppliedSettings, 9u);
    EXPECT_FLOAT_EQ(f->dynamicGainDb[0], static_cast<float>(20.0 * std::log10(2.0)));
    EXPECT_TRUE(std::isnan(f->dynamicGainDb[1]));
    EXPECT_FLOAT_EQ(f->dynamicDetectorDb[0], static_cast<float>(20.0 * std::log10(0.5)));
    EXPECT_TRUE(std::isnan(f->dynamicDetectorDb[1]));
    EXPECT_TRUE(std::isnan(f->dynamicGainDb[2]));
    EXPECT_EQ(f->spectralGainCount, 513u);
    EXPECT_EQ(f->spectralGain[512], 0.5f);
}

// The reader takes the peaks measured at publication: every block gives
// the peaks and spectrum flags its own rows give (blocks of different
// levels one after another, so a peak left over from an earlier block
// shows), with non-finite samples, mono, and incomplete EQ and key rows.
TEST(TelemetryBuffer, PublishedPeaksAreThoseOfTheBlocksRows) {
    struct Case {
        const char* what;
        std::uint32_t channels;
        double level;
        int badRow;  // a row with an infinity at its end (-1 none)
        bool eqComplete;
        bool keyComplete;
        std::uint32_t keyChannels;
    };
    const Case cases[] = {
        {"stereo, everything", 2, 0.5, -1, true, true, 2},
        {"silence", 2, 0.0, -1, true, true, 2},
        {"louder", 2, 3.0, -1, true, true, 1},
        {"output right not finite", 2, 0.25, kRowOutputRight, true, true, 2},
        {"EQ output not finite", 2, 0.25, kRowEqOutputLeft, true, false, 2},
        {"key not finite", 2, 0.125, kRowKeyRight, false, true, 2},
        {"mono", 1, 0.75, -1, true, true, 1},
        {"mono, right rows not finite (not taken)", 1, 0.5, kRowOutputRight, true, true, 1},
        {"incomplete EQ and key", 2, 0.5, -1, false, false, 2},
        {"silence again", 2, 0.0, -1, true, true, 2},
    };
    auto buffer = configuredBuffer();
    auto f = std::make_unique<TelemetryFrame>();
    std::uint64_t sequence = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TelemetrySlot& s = beginSlot(*buffer, c.channels);
        for (int r = 0; r < kTelemetryRows; ++r) fillSine(s.rows[r], 300.0 * (r + 1), c.level * (1.0 + 0.1 * r));
        if (c.badRow >= 0) s.rows[c.badRow].back() = std::numeric_limits<double>::infinity();
        s.eqCaptureCount = c.eqComplete ? kTelemetryBlock : 100;
        s.sidechainCaptureCount = c.keyComplete ? kTelemetryBlock : 100;
        s.sidechainChannels = c.keyChannels;
        s.blockSequence = ++sequence;
        buffer->publish();
        ASSERT_TRUE(buffer->consume(false, true, [&](const TelemetryFrame& frame) { *f = frame; }));

        const int ch = static_cast<int>(c.channels);
        float expected[4];
        std::fill(std::begin(expected), std::end(expected), std::numeric_limits<float>::quiet_NaN());
        const double in = blockPeak(&s.rows[kRowInputLeft], ch, &expected[0]);
        const double out = blockPeak(&s.rows[kRowOutputLeft], ch, &expected[2]);
        for (int i = 0; i < 4; ++i) {
            if (std::isnan(expected[i])) {
                EXPECT_TRUE(std::isnan(f->scalars[i])) << i;
            } else {
                EXPECT_EQ(f->scalars[i], expected[i]) << i;
            }
        }
        EXPECT_EQ(f->spectrum, std::isfinite(in) && std::isfinite(out));
        const bool eqFinite = std::isfinite(blockPeak(&s.rows[kRowEqInputLeft], ch, nullptr)) &&
                              std::isfinite(blockPeak(&s.rows[kRowEqOutputLeft], ch, nullptr));
        EXPECT_EQ(f->eqSpectra, c.eqComplete && eqFinite);
        const bool keyFinite = std::isfinite(blockPeak(&s.rows[kRowKeyLeft], static_cast<int>(c.keyChannels), nullptr));
        EXPECT_EQ(f->sidechainSpectrum, c.keyComplete && keyFinite);
        if (f->spectrum && c.level == 0.0) {
            EXPECT_EQ(f->post[10], -160.0f);
        }
    }
}

// The reader's frame is used again for every block, and a silent block
// after a silent block of the same analyzer size is not analysed again:
// over a sequence of silent, loud, non-finite and incomplete blocks with
// both analyzer sizes, every array holds what a fresh analysis of its rows
// gives (NaN when its flag is off).
TEST(TelemetryBuffer, EveryBlocksSpectraAreItsOwnWhateverCameBefore) {
    struct Case {
        const char* what;
        double level;   // 0: silence
        bool fast;      // the 1024-point analyzer
        bool badInput;  // a NaN in the input rows: no "pre"/"post"
        bool eq;        // EQ rows complete
        bool key;       // key rows complete
    };
    const Case cases[] = {
        {"silence", 0.0, false, false, true, true},
        {"silence again", 0.0, false, false, true, true},
        {"silence, 1024 points", 0.0, true, false, true, true},
        {"silence, 1024 points again", 0.0, true, false, true, true},
        {"silence, 2048 points again", 0.0, false, false, true, true},
        {"loud", 0.5, false, false, true, true},
        {"silence after loud", 0.0, false, false, true, true},
        {"no chain spectra, no EQ or key rows", 0.0, false, true, false, false},
        {"silence with everything back", 0.0, false, false, true, true},
        {"loud, 1024 points", 0.25, true, false, true, true},
        {"silence, 1024 points", 0.0, true, false, false, true},
    };
    auto buffer = configuredBuffer();
    auto f = std::make_unique<TelemetryFrame>();
    SpectrumAnalyzer full(2048), fast(1024);
    std::array<float, kSpectrumBins> expected{};
    const auto same = [](const std::array<float, kSpectrumBins>& a, const std::array<float, kSpectrumBins>& b) {
        return std::memcmp(a.data(), b.data(), sizeof(float) * kSpectrumBins) == 0;
    };
    const auto none = noneArray<kSpectrumBins>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TelemetrySlot& s = beginSlot(*buffer, 2);
        for (int r = 0; r < kTelemetryRows; ++r) fillSine(s.rows[r], 500.0 * (r + 1), c.level);
        if (c.badInput) s.rows[kRowInputRight][7] = std::numeric_limits<double>::quiet_NaN();
        s.eqCaptureCount = c.eq ? kTelemetryBlock : 0;
        s.sidechainCaptureCount = c.key ? kTelemetryBlock : 0;
        s.sidechainChannels = 2;
        buffer->publish();
        ASSERT_TRUE(buffer->consume(c.fast, true, [&](const TelemetryFrame& frame) { *f = frame; }));
        SpectrumAnalyzer& analyzer = c.fast ? fast : full;
        const auto check = [&](bool present, int firstRow, const std::array<float, kSpectrumBins>& got) {
            if (!present) {
                EXPECT_TRUE(same(got, none)) << firstRow;
                return;
            }
            analyzer.analyze(&s.rows[firstRow], 2, blockPeak(&s.rows[firstRow], 2, nullptr), expected.data());
            EXPECT_TRUE(same(got, expected)) << firstRow;
        };
        EXPECT_EQ(f->spectrum, !c.badInput);
        check(f->spectrum, kRowInputLeft, f->pre);
        check(f->spectrum, kRowOutputLeft, f->post);
        EXPECT_EQ(f->eqSpectra, c.eq);
        check(f->eqSpectra, kRowEqInputLeft, f->eqPre);
        check(f->eqSpectra, kRowEqOutputLeft, f->eqPost);
        EXPECT_EQ(f->sidechainSpectrum, c.key);
        check(f->sidechainSpectrum, kRowKeyLeft, f->eqSidechain);
    }
}

TEST(TelemetryBuffer, PartialMultibandAndNoiseValuesStayUnknown) {
    auto buffer = configuredBuffer();
    TelemetrySlot& s = beginSlot(*buffer);
    s.multibandGains = {0.5, kNaN, 1.0};
    s.noiseSettingsHash = 0;  // no noise reduction settings: nothing applied
    s.noiseReferencePower = 1.0;
    s.noiseProcessedPower = 0.5;
    buffer->publish();
    auto f = std::make_unique<TelemetryFrame>();
    ASSERT_TRUE(buffer->consume(*f, false));
    for (float g : f->multibandGainDb) EXPECT_TRUE(std::isnan(g));
    EXPECT_TRUE(std::isnan(f->noiseAppliedReductionDb));
    EXPECT_TRUE(std::isnan(f->transientGainDb));
}

TEST(TelemetryBuffer, PeaksAndSpectraFollowTheChannelsAndTheAnalyzer) {
    auto buffer = configuredBuffer();
    auto f = std::make_unique<TelemetryFrame>();
    {
        TelemetrySlot& s = beginSlot(*buffer, 1);  // mono
        fillSine(s.rows[kRowInputLeft], 1500.0, 0.5);
        fillSine(s.rows[kRowOutputLeft], 3000.0, 0.25);
        s.rows[kRowInputRight].fill(1.0);  // a mono processor's right rows are never read
        buffer->publish();
        ASSERT_TRUE(buffer->consume(*f, false));
        EXPECT_NEAR(f->scalars[0], 20.0 * std::log10(0.5), 1e-3);
        EXPECT_TRUE(std::isnan(f->scalars[1]));
        EXPECT_NEAR(f->scalars[2], 20.0 * std::log10(0.25), 1e-3);
        EXPECT_TRUE(std::isnan(f->scalars[3]));
        ASSERT_TRUE(f->spectrum);
        EXPECT_EQ(std::max_element(f->pre.begin(), f->pre.end()) - f->pre.begin(), 64);    // 1500 Hz
        EXPECT_EQ(std::max_element(f->post.begin(), f->post.end()) - f->post.begin(), 128);  // 3000 Hz
        EXPECT_FALSE(f->eqSpectra);
        EXPECT_FALSE(f->sidechainSpectrum);
    }
    {
        TelemetrySlot& s = beginSlot(*buffer, 2);
        fillSine(s.rows[kRowInputLeft], 1500.0, 0.5);
        s.rows[kRowInputRight].fill(0.0);
        s.rows[kRowInputRight][100] = std::numeric_limits<double>::quiet_NaN();
        fillSine(s.rows[kRowEqInputLeft], 750.0, 0.5);
        fillSine(s.rows[kRowEqOutputLeft], 750.0, 0.5);
        s.eqCaptureCount = 2048;
        s.sidechainChannels = 1;
        fillSine(s.rows[kRowKeyLeft], 93.75, 0.5);
        s.sidechainCaptureCount = 2048;
        buffer->publish();
        ASSERT_TRUE(buffer->consume(*f, true));
        EXPECT_EQ(f->spectrumFftSize, 1024);
        EXPECT_FALSE(f->spectrum);  // a NaN in the input: no "pre"/"post"
        EXPECT_TRUE(std::isnan(f->scalars[1]));
        EXPECT_NEAR(f->scalars[0], 20.0 * std::log10(0.5), 1e-3);
        ASSERT_TRUE(f->eqSpectra);
        EXPECT_EQ(std::max_element(f->eqPre.begin(), f->eqPre.begin() + 513) - f->eqPre.begin(), 16);
        EXPECT_TRUE(std::isnan(f->eqPre[513]));
        ASSERT_TRUE(f->sidechainSpectrum);
        EXPECT_EQ(std::max_element(f->eqSidechain.begin(), f->eqSidechain.begin() + 513) - f->eqSidechain.begin(), 2);
    }
}

// Neither the audio side's publication nor the reader's conversion with
// its spectra takes memory.
TEST(TelemetryBuffer, PublishingAndReadingNeverAllocate) {
    auto buffer = configuredBuffer();
    auto f = std::make_unique<TelemetryFrame>();
    vask::testing::ScopedAllocationCounter counter;
    for (int n = 0; n < 4; ++n) {
        TelemetrySlot& s = beginSlot(*buffer);
        fillSine(s.rows[kRowInputLeft], 1000.0, 0.5);
        fillSine(s.rows[kRowOutputLeft], 1000.0, 0.5);
        s.eqCaptureCount = 2048;
        buffer->publish();
        ASSERT_TRUE(buffer->consume(*f, n % 2 == 1));
        ASSERT_TRUE(f->spectrum && f->eqSpectra);
    }
    EXPECT_EQ(counter.count(), 0u);
}

// The writer publishes blocks whose rows all hold their block number while
// the reader consumes: every frame read is one whole block.
TEST(TelemetryBuffer, BlocksCrossThreadsWhole) {
    auto buffer = configuredBuffer();
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (std::uint64_t n = 1; !done.load(); ++n) {
            TelemetrySlot& s = beginSlot(*buffer, 2);
            s.blockSequence = n;
            const double level = static_cast<double>(n % 1000 + 1) / 1000.0;
            s.rows[kRowInputLeft].fill(level);
            s.rows[kRowInputRight].fill(level);
            s.rows[kRowOutputLeft].fill(level);
            s.rows[kRowOutputRight].fill(level);
            buffer->publish();
        }
    });
    auto f = std::make_unique<TelemetryFrame>();
    int consumed = 0;
    std::uint64_t last = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int i = 0; consumed < 200 && std::chrono::steady_clock::now() < deadline; ++i) {
        if (!buffer->consume(*f, i % 2 == 0)) continue;
        ++consumed;
        const float expected = levelDb(static_cast<double>(f->sequence % 1000 + 1) / 1000.0);
        ASSERT_EQ(f->scalars[0], expected);
        ASSERT_EQ(f->scalars[3], expected);
        ASSERT_GT(f->sequence, last);
        last = f->sequence;
    }
    done = true;
    writer.join();
    EXPECT_EQ(consumed, 200);
}

}  // namespace
}  // namespace tavro::vst3
