// The block entries of the kernels against their per-sample reference, bit
// for bit, on odd lengths: the crossover's processBlock, the delay line's
// block writes and delays, the time/pitch module's delay block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "orblen/dsp/crossover.h"
#include "orblen/dsp/delay_lines.h"
#include "orblen/dsp/time_pitch_module.h"

namespace vask::orblen {
namespace {

std::vector<Stereo> signal(int n, float scale = 0.5f) {
    std::vector<Stereo> v(static_cast<std::size_t>(n));
    std::uint32_t s = 77;
    for (int i = 0; i < n; ++i) {
        s = s * 1664525u + 1013904223u;
        const float noise = static_cast<float>(s >> 8) / 16777216.0f - 0.5f;
        v[static_cast<std::size_t>(i)] = {scale * (std::sin(i * 0.05f) + noise), scale * (std::cos(i * 0.031f) - noise)};
    }
    return v;
}

bool same(Stereo a, Stereo b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Block lengths that cross every boundary: odd, single samples, long runs.
const int kLengths[] = {1, 7, 64, 3, 129, 2, 300, 31, 5, 511};

TEST(BlockKernels, CrossoverBlockEqualsProcess) {
    Crossover a, b;
    a.prepare(48000.0);
    b.prepare(48000.0);
    const auto in = signal(4000);
    std::vector<Stereo> low(in.size()), mid(in.size()), high(in.size());
    std::size_t at = 0;
    int k = 0;
    while (at < in.size()) {
        const int n = std::min<int>(kLengths[k++ % 10], static_cast<int>(in.size() - at));
        const float lowHz = at < 2000 ? 150.0f : 900.0f;  // a change: the coefficients glide
        a.processBlock(in.data() + at, low.data() + at, mid.data() + at, high.data() + at, n, lowHz, 4000.0f);
        for (int i = 0; i < n; ++i) {
            const BandSplit s = b.process(in[at + static_cast<std::size_t>(i)], lowHz, 4000.0f);
            const std::size_t j = at + static_cast<std::size_t>(i);
            ASSERT_TRUE(same(low[j], s.low) && same(mid[j], s.mid) && same(high[j], s.high)) << j;
        }
        at += static_cast<std::size_t>(n);
    }
}

TEST(BlockKernels, DelayLineBlocksEqualWritesAndReads) {
    StereoDelayLine a, b, c, d;
    a.allocate(100);
    b.allocate(100);
    c.allocate(57);
    d.allocate(57);
    const auto in = signal(1500);
    std::vector<Stereo> out(in.size());
    std::size_t at = 0;
    int k = 0;
    while (at < in.size()) {
        const int n = std::min<int>(kLengths[k++ % 10] % 90 + 1, static_cast<int>(in.size() - at));
        a.delayBlock(in.data() + at, out.data() + at, n);
        c.writeBlock(in.data() + at, n);
        for (int i = 0; i < n; ++i) {
            const std::size_t j = at + static_cast<std::size_t>(i);
            const Stereo want = b.ago(b.size());
            b.write(in[j]);
            d.write(in[j]);
            ASSERT_TRUE(same(out[j], want)) << j;
        }
        ASSERT_EQ(c.filled(), d.filled());
        for (std::size_t back = 1; back <= c.filled(); ++back) ASSERT_TRUE(same(c.ago(back), d.ago(back)));
        at += static_cast<std::size_t>(n);
    }
    // In place.
    std::vector<Stereo> buffer = signal(90);
    StereoDelayLine e, f;
    e.allocate(40);
    f.allocate(40);
    for (const Stereo& x : signal(50)) {
        e.write(x);
        f.write(x);
    }
    const std::vector<Stereo> copy = buffer;
    e.delayBlock(buffer.data(), buffer.data(), 90);
    for (std::size_t i = 0; i < copy.size(); ++i) {
        const Stereo want = f.ago(f.size());
        f.write(copy[i]);
        ASSERT_TRUE(same(buffer[i], want)) << i;
    }
}

// The time/pitch module in latency mode at its defaults ("Pitch", no shift,
// no formant) only delays: the block entry takes over from process() and
// gives its outputs and its state (what follows is the same too).
TEST(BlockKernels, TimePitchDelayBlockEqualsProcess) {
    for (const float shift : {0.0f, 0.0001f, 3.0f}) {
        TimePitchModule a, b;
        for (TimePitchModule* m : {&a, &b}) {
            m->setAlignDry(true);
            m->prepare(48000.0);
        }
        const auto in = signal(9000);
        std::vector<Stereo> out(in.size());
        std::size_t at = 0;
        int k = 0, blocks = 0;
        while (at < in.size()) {
            const int n = std::min<int>(kLengths[k++ % 10] % 128 + 1, static_cast<int>(in.size() - at));
            // A block entry only when the module only delays; then process()
            // again for the rest of the block when it does more.
            if (a.processDelayBlock(in.data() + at, out.data() + at, n, 0.5f, 0, 160.0f, shift, 0.0f)) {
                ++blocks;
            } else {
                for (int i = 0; i < n; ++i)
                    out[at + static_cast<std::size_t>(i)] = a.process(in[at + static_cast<std::size_t>(i)], 0.5f, 0, 160.0f, shift, 0.0f);
            }
            for (int i = 0; i < n; ++i) {
                const std::size_t j = at + static_cast<std::size_t>(i);
                ASSERT_TRUE(same(out[j], b.process(in[j], 0.5f, 0, 160.0f, shift, 0.0f))) << shift << " at " << j;
            }
            at += static_cast<std::size_t>(n);
        }
        if (shift == 0.0f) {
            EXPECT_GT(blocks, 10) << "the block entry takes over once the lines are full";
        } else {
            EXPECT_EQ(blocks, 0) << "a pitch shift is more than a delay";
        }
        // Then a formant request: both start the shifter the same way.
        for (int i = 0; i < 5000; ++i) {
            const Stereo x = in[static_cast<std::size_t>(i)];
            ASSERT_TRUE(same(a.process(x, 0.7f, 0, 160.0f, shift, 4.0f), b.process(x, 0.7f, 0, 160.0f, shift, 4.0f))) << i;
        }
    }
}

TEST(BlockKernels, TimePitchDelayBlockRefusesNonFiniteInput) {
    TimePitchModule m;
    m.setAlignDry(true);
    m.prepare(48000.0);
    for (const Stereo& x : signal(3000)) m.process(x, 0.5f, 0, 160.0f, 0.0f, 0.0f);
    auto in = signal(64);
    std::vector<Stereo> out(in.size());
    EXPECT_TRUE(m.processDelayBlock(in.data(), out.data(), 64, 0.5f, 0, 160.0f, 0.0f, 0.0f));
    in[10].left = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(m.processDelayBlock(in.data(), out.data(), 64, 0.5f, 0, 160.0f, 0.0f, 0.0f));
    EXPECT_FALSE(m.processDelayBlock(in.data(), out.data(), 64, 0.5f, 1, 160.0f, 0.0f, 0.0f)) << "another mode";
    TimePitchModule plain;  // without dry alignment the module mixes at once
    plain.prepare(48000.0);
    EXPECT_FALSE(plain.processDelayBlock(in.data(), out.data(), 8, 0.5f, 0, 160.0f, 0.0f, 0.0f));
}

}  // namespace
}  // namespace vask::orblen
