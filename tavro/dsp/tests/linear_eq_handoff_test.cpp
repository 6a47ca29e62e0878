// The linear-phase EQ's designer thread and its lock-free hand-off. These
// tests also run under ThreadSanitizer (command in tavro/dsp/README.md).
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "linear_eq_support.h"
#include "tavro/dsp/linear_eq.h"

namespace tavro::dsp {

// Publishes values the way the audio thread does at a block boundary.
struct LinearEqTestAccess {
    static void publish(LinearEq& eq, const ParameterValues& v) { eq.publish(v); }
};

namespace {

using testing::linearValues;
using testing::preparedEq;
using testing::setBand;
using testing::setBandShape;
using Clock = std::chrono::steady_clock;

template <typename Predicate>
bool waitFor(Predicate done, std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

ParameterValues bellAt(double gainDb, double resolution = 0.0) {
    ParameterValues v = linearValues(resolution);
    setBandShape(v, 0, 0, 1000.0, gainDb, 1.0);
    setBandShape(v, 1, static_cast<int>(BandShape::LowShelf), 120.0, -3.0, 0.7071);
    return v;
}

std::vector<StereoFrame> noiseInLinearEqHandoff(std::size_t frames, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(-0.5, 0.5);
    std::vector<StereoFrame> x(frames);
    for (auto& f : x) f = {dist(rng), dist(rng)};
    return x;
}

// A realtime kernel takes a finished design only at a 128-sample boundary:
// its output is the old EQ's until one block after that boundary, a linear
// crossfade over the next block, then the new EQ's bit for bit. The audio
// (The audio thread's allocations during hand-offs are counted in
// linear_eq_test.cpp: the counting allocator and ThreadSanitizer's runtime
// both replace operator new, so this program links neither.)
TEST(LinearEqHandOff, DesignsArePickedUpAtBlockBoundaries) {
    const ParameterValues before = bellAt(6.0);
    const ParameterValues after = bellAt(-4.0);
    auto oldEq = preparedEq(before);
    auto newEq = preparedEq(after);
    auto live = preparedEq(before, 48000.0, 2, false);
    const std::size_t frames = 6000;
    const auto input = noiseInLinearEqHandoff(frames, 3);
    std::vector<StereoFrame> a(frames), b(frames), s(frames);
    ParameterValues current = before;
    for (std::size_t t = 0; t < frames; ++t) {
        if (t == 1000) {
            current = after;
            live->markCurveDirty();
        }
        if (t == 1100) {  // published at 1024: let the designer finish before going on
            ASSERT_TRUE(waitFor([&] { return live->readySlot() >= 0; }));
        }
        a[t] = oldEq->process(before, input[t], {}).wet;
        b[t] = newEq->process(after, input[t], {}).wet;
        s[t] = live->process(current, input[t], {}).wet;
    }
    std::size_t firstDifference = 0;
    while (firstDifference < frames && s[firstDifference].left == a[firstDifference].left) ++firstDifference;
    ASSERT_LT(firstDifference, frames);
    const std::size_t fadeStart = firstDifference - 1;
    EXPECT_EQ(fadeStart % 128, 0u);
    EXPECT_EQ(fadeStart, 1152u + 128u);  // taken at 1152, the boundary after the design was ready
    for (std::size_t i = 1; i < 127; ++i) {
        const std::size_t t = fadeStart + i;
        EXPECT_NEAR(s[t].left, a[t].left + (static_cast<double>(i) / 127.0) * (b[t].left - a[t].left), 1e-15);
    }
    for (std::size_t t = fadeStart + 127; t < frames; ++t) ASSERT_EQ(s[t].left, b[t].left) << t;
    EXPECT_EQ(live->previousSlot(), -1);
    EXPECT_EQ(std::popcount(live->freeSlots()), 3);
}

// Two designs finished between two pick-ups: only the newer becomes active,
// the older set goes straight back to the free mask.
TEST(LinearEqHandOff, ANewerDesignReplacesAnOlderOne) {
    const ParameterValues first = bellAt(3.0);
    const ParameterValues second = bellAt(-9.0);
    auto live = preparedEq(bellAt(0.5), 48000.0, 2, false);
    EXPECT_EQ(live->freeSlots(), 0b1110u);
    LinearEqTestAccess::publish(*live, first);
    ASSERT_TRUE(waitFor([&] { return live->designsCompleted() == 1; }));
    EXPECT_EQ(live->readySlot(), 1);
    LinearEqTestAccess::publish(*live, second);
    ASSERT_TRUE(waitFor([&] { return live->designsCompleted() == 2; }));
    EXPECT_EQ(live->readySlot(), 2);
    EXPECT_EQ(live->freeSlots(), 0b1010u);  // slot 1 (the older design) is free again

    auto reference = preparedEq(second);
    const auto input = noiseInLinearEqHandoff(2000, 4);
    for (std::size_t t = 0; t < input.size(); ++t) {
        const StereoFrame y = live->process(second, input[t], {}).wet;
        const StereoFrame r = reference->process(second, input[t], {}).wet;
        if (t == 0) {
            EXPECT_EQ(live->activeSlot(), 2);
            EXPECT_EQ(live->previousSlot(), 0);
        }
        if (t >= 256) {
            ASSERT_EQ(y.left, r.left) << t;
        }
    }
    EXPECT_EQ(live->freeSlots(), 0b1011u);
}

// Destroying a kernel while its designer works on the longest design
// neither crashes nor waits for more than that one design.
TEST(LinearEqHandOff, DestroyingAKernelWhileADesignRunsIsQuick) {
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        auto live = preparedEq(bellAt(2.0, 1.0), 48000.0, 2, false);
        LinearEqTestAccess::publish(*live, bellAt(-2.0 - round, 1.0));
        if (round % 2 == 0) {  // wait until the designer holds a set: designing
            ASSERT_TRUE(waitFor([&] { return live->freeSlots() != 0b1110u; }));
        }
        const auto start = Clock::now();
        live.reset();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        EXPECT_LT(took.count(), 1000);
    }
}

// Parameter changes at every block while the designer keeps designing: no
// set is lost or shared, and once things settle the newest values sound.
TEST(LinearEqHandOff, RapidChangesSettleOnTheNewestDesign) {
    auto live = preparedEq(bellAt(1.0), 48000.0, 2, false);
    ParameterValues v = bellAt(1.0);
    const auto input = noiseInLinearEqHandoff(128, 5);
    const std::size_t gain = static_cast<std::size_t>(
        params::indexOf(static_cast<ParameterId>(params::bandParameterId(0, band_slot::kGain))));
    const auto until = Clock::now() + std::chrono::milliseconds(400);
    int block = 0;
    while (Clock::now() < until) {
        v[gain] = 0.3 + 0.4 * static_cast<double>(block % 97) / 97.0;
        live->markCurveDirty();
        for (const StereoFrame& x : input) live->process(v, x, {});
        ++block;
        if (block % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    // settle: run blocks until the newest request is designed and taken
    ASSERT_TRUE(waitFor([&] {
        for (const StereoFrame& x : input) live->process(v, x, {});
        return live->readySlot() < 0 && live->previousSlot() < 0 &&
               live->freeSlots() == (0b1111u & ~(1u << live->activeSlot())) &&
               live->publishedGeneration() > 0;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // any design still running lands
    for (int i = 0; i < 4; ++i)
        for (const StereoFrame& x : input) live->process(v, x, {});
    EXPECT_EQ(live->readySlot(), -1);
    EXPECT_EQ(std::popcount(live->freeSlots()), 3);
    auto reference = preparedEq(v);
    const auto check = noiseInLinearEqHandoff(3000, 6);
    for (std::size_t t = 0; t < check.size(); ++t) {
        const StereoFrame y = live->process(v, check[t], {}).wet;
        const StereoFrame r = reference->process(v, check[t], {}).wet;
        if (t >= 1280) {  // the same filters once both histories hold only this input
            ASSERT_NEAR(y.left, r.left, 1e-12) << t;
        }
    }
}

}  // namespace
}  // namespace tavro::dsp
