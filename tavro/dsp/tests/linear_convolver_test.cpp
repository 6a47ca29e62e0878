/*
 * Tests LinearConvolver, which runs a 2x2 FIR matrix on stereo frames with a fixed latency, in
 * 128-frame blocks. Filter sets are built from explicit taps through LinearFirMatrix and
 * buildLinearFilters. process takes the current set and an optional previous one, which triggers a
 * one-block crossfade. The tests check per-resolution partition counts and latency, and equality
 * with direct convolution shifted by 128 frames. They also cover exact pass-through sets,
 * crossfade weights, the shared-diagonal path, non-finite input, validCount growth and run
 * splitting. The vector spectrum and conversion kernels are compared against their reference loops
 * at every feature level, and process is checked for heap allocation.
 */
#include "tavro/dsp/linear_convolver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "feature_levels.h"
#include "testsupport/allocation_counter.h"

namespace tavro::dsp {
namespace {

// Uniform values in [-scale, scale) from a fixed seed, so every run gives the same data.
std::vector<double> randomSignalInLinearConvolver(std::size_t n, unsigned seed, double scale = 1.0) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(-scale, scale);
    std::vector<double> x(n);
    for (auto& v : x) v = dist(rng);
    return x;
}

// A filter set from explicit rows (taps 0..T-1 of each of the four entries).
std::unique_ptr<FilterSet> filterSetOf(int resolution, const std::vector<double> (&rows)[4]) {
    auto m = std::make_unique<LinearFirMatrix>();
    m->resolution = resolution;
    for (int k = 0; k < 4; ++k)
        for (std::size_t t = 0; t < rows[k].size(); ++t) m->rows[k][t] = rows[k][t];
    auto set = std::make_unique<FilterSet>();
    EXPECT_TRUE(buildLinearFilters(*m, *set));
    return set;
}

// A single tap of the given height at halfLength on both direct entries. At height 1 the set is
// flagged passThrough, a pure delay of the latency.
std::unique_ptr<FilterSet> unitDelaySet(int resolution, double height = 1.0) {
    const auto s = linearResolutionSizes(resolution);
    std::vector<double> rows[4];
    for (auto& r : rows) r.assign(s.taps, 0.0);
    rows[0][s.halfLength] = height;
    rows[3][s.halfLength] = height;
    return filterSetOf(resolution, rows);
}

// configure must succeed for the resolution.
std::unique_ptr<LinearConvolver> makeConvolver(int resolution) {
    auto c = std::make_unique<LinearConvolver>();
    EXPECT_TRUE(c->configure(resolution));
    return c;
}

struct Stereo {
    std::vector<double> left, right;
};

// Frame by frame, with no previous set and hence no crossfade.
Stereo run(LinearConvolver& c, const Stereo& in, const FilterSet& set) {
    Stereo out{std::vector<double>(in.left.size()), std::vector<double>(in.left.size())};
    for (std::size_t t = 0; t < in.left.size(); ++t) {
        const StereoFrame y = c.process({in.left[t], in.right[t]}, set, nullptr);
        out.left[t] = y.left;
        out.right[t] = y.right;
    }
    return out;
}

// Resolution -3 gives the same partitions and latency as 1. A fresh convolver starts in
// pass-through and at a block boundary.
TEST(LinearConvolver, ConfigureSetsPartitionsAndLatency) {
    struct Case {
        int resolution;
        std::uint64_t partitions, latency;
    };
    for (const Case c : {Case{0, 9, 640}, Case{1, 33, 2176}, Case{2, 65, 4224}, Case{-3, 33, 2176}}) {
        auto conv = makeConvolver(c.resolution);
        EXPECT_EQ(conv->partitions(), c.partitions);
        EXPECT_EQ(conv->latency(), c.latency);
        EXPECT_TRUE(conv->inPassThrough());
        EXPECT_TRUE(conv->atBlockBoundary());
    }
}

// The property: a random 2x2 FIR matrix on random stereo input gives the
// direct convolution y[t] = sum h[m] x[t - 128 - m], from the first sample.
TEST(LinearConvolver, EqualsDirectConvolutionOnRandomData) {
    // Repeats the whole check at each feature level.
    testing::forEachFeatureLevel([] {
        for (int resolution : {0, 1}) {
            SCOPED_TRACE(resolution);
            const auto s = linearResolutionSizes(resolution);
            std::vector<double> rows[4];
            for (int k = 0; k < 4; ++k) rows[k] = randomSignalInLinearConvolver(s.taps, 10 + k, 0.1);
            // Zeroes the cross entry over taps 300 to 699, so some of its partitions are entirely
            // zero.
            for (std::size_t t = 300; t < 700; ++t) rows[1][t] = 0.0;  // some all-zero partitions
            auto set = filterSetOf(resolution, rows);
            auto conv = makeConvolver(resolution);
            // Covers a whole filter length plus three blocks, and ends 77 frames into a block.
            const std::size_t frames = s.taps + 3 * 128 + 77;
            Stereo in{randomSignalInLinearConvolver(frames, 1), randomSignalInLinearConvolver(frames, 2)};
            const Stereo out = run(*conv, in, *set);
            // the spectra are single precision: each output is within 1e-6 of
            // the sum of |h||x| that makes it (measured about 5e-8)
            double worst = 0.0;
            for (std::size_t t = 0; t < frames; ++t) {
                // scale starts at 1e-30, so frames with no terms (t < 128) divide by a nonzero
                // value and must come out 0.
                double l = 0.0, r = 0.0, scale = 1e-30;
                // The output lags by 128 frames: x[i] first contributes at t = i + 128.
                for (std::size_t m = 0; m < s.taps && m + 128 <= t; ++m) {
                    const std::size_t i = t - 128 - m;
                    l += rows[0][m] * in.left[i] + rows[1][m] * in.right[i];
                    r += rows[2][m] * in.left[i] + rows[3][m] * in.right[i];
                    scale += std::abs(rows[0][m] * in.left[i]) + std::abs(rows[1][m] * in.right[i]) +
                             std::abs(rows[2][m] * in.left[i]) + std::abs(rows[3][m] * in.right[i]);
                }
                // The error is relative to the sum of absolute terms, which keeps large sums from
                // hiding errors in small ones.
                worst = std::max({worst, std::abs(out.left[t] - l) / scale, std::abs(out.right[t] - r) / scale});
            }
            EXPECT_LT(worst, 1e-6);
        }
    });
}

TEST(LinearConvolver, PassThroughDelaysByTheLatencyAndRegularDelayMatches) {
    for (int resolution : {0, 1, 2}) {
        SCOPED_TRACE(resolution);
        const std::size_t latency = linearResolutionSizes(resolution).latency;
        auto pass = unitDelaySet(resolution);
        ASSERT_TRUE(pass->passThrough);
        // the same delay as a regular set: built at height 2 (not the unit
        // matrix), then its spectra halved, which is exact
        auto regular = unitDelaySet(resolution, 2.0);
        ASSERT_FALSE(regular->passThrough);
        // Halves every spectrum value, leaving the set flagged as regular but equal to a unit
        // delay.
        for (auto& entry : regular->spectra)
            for (auto& chunk : entry)
                for (auto& partition : chunk)
                    for (SpectrumValue& value : partition) value *= 0.5f;
        const std::size_t frames = latency + 1000;
        Stereo in{randomSignalInLinearConvolver(frames, 3), randomSignalInLinearConvolver(frames, 4)};
        auto a = makeConvolver(resolution);
        auto b = makeConvolver(resolution);
        const Stereo outPass = run(*a, in, *pass);
        const Stereo outRegular = run(*b, in, *regular);
        for (std::size_t t = 0; t < frames; ++t) {
            const double expectedL = t >= latency ? in.left[t - latency] : 0.0;
            const double expectedR = t >= latency ? in.right[t - latency] : 0.0;
            // The pass-through set must reproduce the delayed input bit for bit. The regular set
            // must come within single-precision error.
            ASSERT_EQ(outPass.left[t], expectedL) << t;
            ASSERT_EQ(outPass.right[t], expectedR) << t;
            ASSERT_NEAR(outRegular.left[t], expectedL, 1e-6) << t;  // single-precision spectra
            ASSERT_NEAR(outRegular.right[t], expectedR, 1e-6) << t;
        }
        // Both convolvers keep their mode after the run: the pass-through one stays in
        // pass-through, the regular one does not.
        EXPECT_TRUE(a->inPassThrough());
        EXPECT_FALSE(b->inPassThrough());
    }
}

// A switch from A to B at a block boundary: the next block starts exactly
// at A's output, ends exactly at B's and blends linearly in between.
TEST(LinearConvolver, SwitchCrossfadesOverOneBlock) {
    const int resolution = 0;
    const auto s = linearResolutionSizes(resolution);
    std::vector<double> rowsA[4], rowsB[4];
    for (int k = 0; k < 4; ++k) {
        rowsA[k] = randomSignalInLinearConvolver(s.taps, 20 + k, 0.05);
        rowsB[k] = randomSignalInLinearConvolver(s.taps, 30 + k, 0.05);
    }
    auto setA = filterSetOf(resolution, rowsA);
    auto setB = filterSetOf(resolution, rowsB);
    auto pass = unitDelaySet(resolution);
    struct Case {
        const char* name;
        const FilterSet* from;
        // A switchBlock of 0 starts the fade while the pass-through delay is still empty.
        std::size_t switchBlock;  // the block whose end renders the fade
    };
    for (const Case& c : {Case{"filtered to filtered", setA.get(), 5}, Case{"pass-through to filtered", pass.get(), 5},
                          Case{"pass-through before its delay filled", pass.get(), 0}}) {
        SCOPED_TRACE(c.name);
        const std::size_t frames = 8 * 128;
        Stereo in{randomSignalInLinearConvolver(frames, 5), randomSignalInLinearConvolver(frames, 6)};
        auto onlyA = makeConvolver(resolution);
        auto onlyB = makeConvolver(resolution);
        auto switching = makeConvolver(resolution);
        const std::size_t switchBlock = c.switchBlock;
        std::vector<StereoFrame> outA(frames), outB(frames), outS(frames);
        for (std::size_t t = 0; t < frames; ++t) {
            const StereoFrame x{in.left[t], in.right[t]};
            outA[t] = onlyA->process(x, *c.from, nullptr);
            outB[t] = onlyB->process(x, *setB, nullptr);
            // During the switch block, B is passed as current and the old set as previous. After
            // it, B is passed alone.
            const bool inSwitchBlock = t / 128 == switchBlock;
            const bool after = t / 128 > switchBlock;
            outS[t] = switching->process(x, after || inSwitchBlock ? *setB : *c.from,
                                         inSwitchBlock ? c.from : nullptr);
        }
        // The fade shows one block after the switch block: with switchBlock 5 it covers frames 768
        // to 895. Weight w = i / 127 runs from 0 (exactly A) to 1 (exactly B).
        const std::size_t start = (switchBlock + 1) * 128;
        for (std::size_t t = 0; t < start; ++t) ASSERT_EQ(outS[t].left, outA[t].left) << t;
        EXPECT_EQ(outS[start].left, outA[start].left);
        EXPECT_EQ(outS[start].right, outA[start].right);
        EXPECT_EQ(outS[start + 127].left, outB[start + 127].left);
        EXPECT_EQ(outS[start + 127].right, outB[start + 127].right);
        for (std::size_t i = 1; i < 127; ++i) {
            const double w = static_cast<double>(i) / 127.0;
            EXPECT_NEAR(outS[start + i].left, outA[start + i].left + w * (outB[start + i].left - outA[start + i].left),
                        1e-15);
        }
        // From the next block on, the output is exactly B's.
        for (std::size_t t = start + 128; t < frames; ++t) ASSERT_EQ(outS[t].left, outB[t].left) << t;
    }
}

// A set whose direct rows are equal and cross rows empty takes the shared
// path and gives the same samples as the same set read row by row.
TEST(LinearConvolver, SharedDiagonalSetMatchesTheGeneralPath) {
    const auto s = linearResolutionSizes(1);
    std::vector<double> rows[4];
    rows[0] = randomSignalInLinearConvolver(s.taps, 60, 0.05);
    rows[1].assign(s.taps, 0.0);
    rows[2].assign(s.taps, 0.0);
    rows[3] = rows[0];
    auto shared = filterSetOf(1, rows);
    // Equal direct rows with empty cross rows are detected as shared.
    ASSERT_TRUE(shared->sharedDiagonal);
    // A copy with the flag cleared has identical spectra but is forced onto the general path.
    auto general = std::make_unique<FilterSet>(*shared);
    general->sharedDiagonal = false;
    // A 1e-3 change in one tap is enough to clear the flag.
    rows[3][5] += 1e-3;
    EXPECT_FALSE(filterSetOf(1, rows)->sharedDiagonal);
    testing::forEachFeatureLevel([&] {
        auto a = makeConvolver(1);
        auto b = makeConvolver(1);
        const auto x = randomSignalInLinearConvolver(9000, 61);
        // The right input is the left shifted by one frame, so the two channels differ.
        for (std::size_t t = 0; t + 1 < x.size(); ++t) {
            const StereoFrame ya = a->process({x[t], x[t + 1]}, *shared, nullptr);
            const StereoFrame yb = b->process({x[t], x[t + 1]}, *general, nullptr);
            ASSERT_EQ(ya.left, yb.left) << t;
            ASSERT_EQ(ya.right, yb.right) << t;
        }
    });
}

// Passing the current set as previous gives the same bits as passing no previous set.
TEST(LinearConvolver, PreviousEqualToCurrentIsNoCrossfade) {
    auto set = unitDelaySet(0, 0.5);
    auto a = makeConvolver(0);
    auto b = makeConvolver(0);
    const auto x = randomSignalInLinearConvolver(2000, 7);
    for (std::size_t t = 0; t < x.size(); ++t) {
        const StereoFrame ya = a->process({x[t], -x[t]}, *set, nullptr);
        const StereoFrame yb = b->process({x[t], -x[t]}, *set, set.get());
        ASSERT_EQ(ya.left, yb.left);
        ASSERT_EQ(ya.right, yb.right);
    }
}

// NaN at frame 100 leaves the filtered output finite. The pass-through set delivers it after the
// 640-frame latency of resolution 0, at frame 740 and at no other frame.
TEST(LinearConvolver, NanInputCountsAsZeroWhenFilteredAndPassesThroughTheDelay) {
    auto filtered = unitDelaySet(0, 0.5);
    auto pass = unitDelaySet(0);
    auto a = makeConvolver(0);
    auto b = makeConvolver(0);
    bool sawNan = false;
    for (std::size_t t = 0; t < 2000; ++t) {
        const double x = t == 100 ? std::nan("") : 0.25;
        const StereoFrame ya = a->process({x, x}, *filtered, nullptr);
        const StereoFrame yb = b->process({x, x}, *pass, nullptr);
        ASSERT_TRUE(std::isfinite(ya.left) && std::isfinite(ya.right)) << t;
        if (t == 100 + 640) sawNan = std::isnan(yb.left) && std::isnan(yb.right);
        else ASSERT_FALSE(std::isnan(yb.left)) << t;
    }
    EXPECT_TRUE(sawNan);
}

// validCount rises by one per 128-frame block and stops at resolution 0's 9 partitions. reset
// returns it to 0 and the convolver to pass-through.
TEST(LinearConvolver, ValidCountGrowsOnePerBlockUpToThePartitions) {
    auto conv = makeConvolver(0);
    auto set = unitDelaySet(0, 0.5);
    for (std::uint64_t block = 1; block <= 12; ++block) {
        for (int i = 0; i < 128; ++i) conv->process({0.1, 0.1}, *set, nullptr);
        EXPECT_EQ(conv->validCount(), std::min<std::uint64_t>(block, 9));
    }
    conv->reset();
    EXPECT_EQ(conv->validCount(), 0u);
    EXPECT_TRUE(conv->inPassThrough());
}

// processRun works in place on the buffers. Each run is 1 to 200 frames, cut at the block end by
// framesToBlockEnd, so no run crosses a boundary. The output must equal frame-by-frame processing
// bit for bit.
TEST(LinearConvolver, RunsEqualFramesForAnySplit) {
    const auto s = linearResolutionSizes(0);
    std::vector<double> rows[4];
    for (int k = 0; k < 4; ++k) rows[k] = randomSignalInLinearConvolver(s.taps, 40 + k, 0.05);
    auto set = filterSetOf(0, rows);
    const std::size_t frames = 3000;
    Stereo in{randomSignalInLinearConvolver(frames, 8), randomSignalInLinearConvolver(frames, 9)};
    auto byFrame = makeConvolver(0);
    const Stereo expected = run(*byFrame, in, *set);
    auto byRun = makeConvolver(0);
    Stereo out = in;
    std::mt19937 rng(3);
    std::size_t t = 0;
    while (t < frames) {
        std::size_t n = std::min<std::size_t>({rng() % 200 + 1, frames - t, byRun->framesToBlockEnd()});
        byRun->processRun(out.left.data() + t, out.right.data() + t, n, *set, nullptr);
        t += n;
    }
    for (std::size_t i = 0; i < frames; ++i) {
        ASSERT_EQ(out.left[i], expected.left[i]) << i;
        ASSERT_EQ(out.right[i], expected.right[i]) << i;
    }
}

// The vector kernels against the plain loops, on spectra laid out with a
// chunk stride as the convolver lays them out (chunk c at c x stride).
TEST(LinearConvolver, SpectrumProductsMatchThePlainLoopsAtEveryLevel) {
    using Value = SpectrumValue;
    constexpr std::size_t kCount = 13;
    // The stride is three chunks plus 16 padding values, so the spectra are not packed end to end.
    constexpr std::size_t kStride = 3 * kSpectrumChunk + 16;
    std::vector<std::vector<Value>> f, x;
    const Value* fp[kCount];
    const Value* xp[kCount];
    for (std::size_t i = 0; i < kCount; ++i) {
        const auto a = randomSignalInLinearConvolver(kStride * kSpectrumChunks, 100 + static_cast<unsigned>(i));
        const auto b = randomSignalInLinearConvolver(kStride * kSpectrumChunks, 200 + static_cast<unsigned>(i));
        f.emplace_back(a.begin(), a.end());
        x.emplace_back(b.begin(), b.end());
        fp[i] = f.back().data();
        xp[i] = x.back().data();
    }
    // element e of a spectrum is at (e / chunk) x stride + e % chunk
    auto at = [](std::size_t e) { return (e / kSpectrumChunk) * kStride + e % kSpectrumChunk; };
    std::vector<Value> expected(256);
    // The reference output is 256 values summed over all 13 filter and input pairs.
    convolver_detail::accumulateProductsReference(expected.data(), fp, xp, kCount, kStride);
    // one product by hand: bin 40 (in chunk 1), DC and Nyquist
    std::vector<Value> single(256);
    convolver_detail::accumulateProductsReference(single.data(), fp, xp, 1, kStride);
    // Away from index 0 and 1, values pair as (real, imaginary): index 80 is the real part and 81
    // the imaginary part of a complex product. Indices 0 and 1 are multiplied as plain reals.
    EXPECT_FLOAT_EQ(single[80], f[0][at(80)] * x[0][at(80)] - f[0][at(81)] * x[0][at(81)]);
    EXPECT_FLOAT_EQ(single[81], f[0][at(80)] * x[0][at(81)] + f[0][at(81)] * x[0][at(80)]);
    EXPECT_FLOAT_EQ(single[0], f[0][0] * x[0][0]);
    EXPECT_FLOAT_EQ(single[1], f[0][1] * x[0][1]);
    std::vector<Value> expectedRight(256);
    // The filters multiplied by themselves, to check the second channel of the shared kernel.
    convolver_detail::accumulateProductsReference(expectedRight.data(), fp, fp, kCount, kStride);
    testing::forEachFeatureLevel([&] {
        // Prefilled with 99 so that a kernel adding to old contents, instead of overwriting them,
        // fails.
        std::vector<Value> acc(256, 99.0f), accRight(256, 99.0f);
        convolver_detail::accumulateProducts(acc.data(), fp, xp, kCount, kStride);
        for (std::size_t i = 0; i < 256; ++i) ASSERT_NEAR(acc[i], expected[i], 1e-5f) << i;
        // both channels through the same filters give each channel's own sum, bit for bit
        std::vector<Value> accLeft(256);
        // The third spectrum argument, fp, is the right channel's input, so the right output must
        // match expectedRight.
        convolver_detail::accumulateSharedProducts(accLeft.data(), accRight.data(), fp, xp, fp, kCount, kStride);
        for (std::size_t i = 0; i < 256; ++i) {
            ASSERT_EQ(accLeft[i], acc[i]) << i;
            ASSERT_NEAR(accRight[i], expectedRight[i], 1e-5f) << i;
        }
        // A count of zero overwrites the output with zeros.
        convolver_detail::accumulateProducts(acc.data(), fp, xp, 0, kStride);
        for (Value v : acc) ASSERT_EQ(v, 0.0f);
    });
}

// The conversions against their plain loops on odd lengths, with values
// beyond the float range and non-finite samples.
TEST(LinearConvolver, ConversionsMatchThePlainLoopsAtEveryLevel) {
    std::vector<double> in = randomSignalInLinearConvolver(37, 9, 1e3);
    in[3] = 1e300;
    in[4] = -1e300;
    in[5] = std::numeric_limits<double>::infinity();
    in[6] = std::nan("");
    in[7] = -1e201;
    in[36] = std::nan("");  // only the sanitizing sees the last one
    std::vector<SpectrumValue> expectedValues(in.size());
    std::vector<double> expectedSanitized(in.size());
    // The reference conversion covers the first 36 values and clamps to ±float max. The reference
    // sanitizing covers all 37 values, mapping infinity and NaN to 0 and clamping -1e201 to
    // -1e200.
    convolver_detail::toSpectrumValuesReference(in.data(), expectedValues.data(), in.size() - 1);
    convolver_detail::sanitizeSamplesReference(in.data(), expectedSanitized.data(), in.size());
    EXPECT_EQ(expectedValues[3], std::numeric_limits<float>::max());
    EXPECT_EQ(expectedValues[4], -std::numeric_limits<float>::max());
    EXPECT_EQ(expectedSanitized[5], 0.0);
    EXPECT_EQ(expectedSanitized[6], 0.0);
    EXPECT_EQ(expectedSanitized[7], -1e200);
    testing::forEachFeatureLevel([&] {
        std::vector<SpectrumValue> values(in.size());
        std::vector<double> sanitized(in.size()), back(in.size());
        convolver_detail::toSpectrumValues(in.data(), values.data(), in.size() - 1);  // no NaN
        convolver_detail::sanitizeSamples(in.data(), sanitized.data(), in.size());
        convolver_detail::fromSpectrumValues(expectedValues.data(), back.data(), in.size() - 1);
        for (std::size_t i = 0; i + 1 < in.size(); ++i) {
            if (i == 6) continue;  // NaN never reaches the conversion
            ASSERT_EQ(values[i], expectedValues[i]) << i;
            // Widening back from SpectrumValue must be exact.
            ASSERT_EQ(back[i], static_cast<double>(expectedValues[i])) << i;
        }
        for (std::size_t i = 0; i < in.size(); ++i) ASSERT_EQ(sanitized[i], expectedSanitized[i]) << i;
    });
}

TEST(LinearConvolver, ProcessNeitherAllocatesNorNeedsAPlan) {
    auto set = unitDelaySet(2, 0.5);
    auto conv = makeConvolver(2);
    {
        vask::testing::ScopedAllocationCounter counter;
        // 5000 frames with a previous set given must not touch the heap.
        for (int i = 0; i < 5000; ++i) conv->process({0.1, -0.1}, *set, set.get());
        EXPECT_EQ(counter.count(), 0u);
    }
    // An unconfigured convolver returns the input frame unchanged, with no delay.
    auto unconfigured = std::make_unique<LinearConvolver>();
    const StereoFrame y = unconfigured->process({0.3, -0.2}, *set, nullptr);
    EXPECT_EQ(y.left, 0.3);
    EXPECT_EQ(y.right, -0.2);
}

}  // namespace
}  // namespace tavro::dsp
