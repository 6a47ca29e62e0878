// The block loop against the per-sample reference loop, bit for bit: the
// output, every lane's read-out and the newest scope frame, on the golden
// cases and on a table of settings (defaults, each module alone, all
// twelve with one and three bands, automation; latency mode on and off;
// blocks of 1 to 512 samples, so chunks and blocks cut everywhere).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "orblen/engine/tests/render_cases.h"

namespace vask::orblen {
namespace {

using testing::Case;
using testing::Readout;

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expectSameReadout(const Readout& a, const Readout& b) {
    ASSERT_EQ(a.lanes.size(), b.lanes.size());
    for (std::size_t i = 0; i < a.lanes.size(); ++i) {
        const LaneStatus& x = a.lanes[i];
        const LaneStatus& y = b.lanes[i];
        const float fx[] = {x.phase, x.inputPeakDb, x.keyPeakDb, x.follower, x.lanePeakDb, x.sampleRate, x.modulation,
                            x.amount, x.inputMeterDb, x.changeMeterDb, x.bandPeakDb[0], x.bandPeakDb[1], x.bandPeakDb[2]};
        const float fy[] = {y.phase, y.inputPeakDb, y.keyPeakDb, y.follower, y.lanePeakDb, y.sampleRate, y.modulation,
                            y.amount, y.inputMeterDb, y.changeMeterDb, y.bandPeakDb[0], y.bandPeakDb[1], y.bandPeakDb[2]};
        for (std::size_t k = 0; k < std::size(fx); ++k)
            EXPECT_TRUE(sameBits(fx[k], fy[k])) << "module " << i / 4 << " lane " << i % 4 << " field " << k << ": "
                                                << fx[k] << " vs " << fy[k];
        EXPECT_EQ(x.keyAvailable, y.keyAvailable);
        EXPECT_EQ(x.waitingForTrigger, y.waitingForTrigger);
        EXPECT_EQ(x.laneActive, y.laneActive);
        EXPECT_EQ(x.triggerCount, y.triggerCount);  // (blockCount counts the shared engine's blocks)
    }
    ASSERT_EQ(a.frameTaken, b.frameTaken);
    EXPECT_EQ(a.frame.count, b.frame.count);
    EXPECT_EQ(a.frame.columns, b.frame.columns);
    EXPECT_TRUE(sameBits(a.frame.cycleSeconds, b.frame.cycleSeconds));
    EXPECT_EQ(a.frame.keyAvailable, b.frame.keyAvailable);
    EXPECT_EQ(a.frame.cycleAligned, b.frame.cycleAligned);
    for (int i = 0; i < std::min(a.frame.count, ScopeFrame::kMaxColumns); ++i) {
        const ScopePoint& p = a.frame.points[static_cast<std::size_t>(i)];
        const ScopePoint& q = b.frame.points[static_cast<std::size_t>(i)];
        EXPECT_TRUE(sameBits(p.inMin, q.inMin) && sameBits(p.inMax, q.inMax) && sameBits(p.outMin, q.outMin) &&
                    sameBits(p.outMax, q.outMax) && sameBits(p.keyMin, q.keyMin) && sameBits(p.keyMax, q.keyMax))
            << "scope column " << i;
    }
}

void expectSameAsReference(const Case& c) {
    Readout fast, reference;
    const std::vector<Stereo> a = testing::renderCase(c, false, &fast);
    const std::vector<Stereo> b = testing::renderCase(c, true, &reference);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t n = 0; n < a.size(); ++n) {
        ASSERT_TRUE(sameBits(a[n].left, b[n].left) && sameBits(a[n].right, b[n].right))
            << "frame " << n << ": " << a[n].left << ", " << a[n].right << " vs " << b[n].left << ", " << b[n].right;
    }
    expectSameReadout(fast, reference);
}

class BlockLoop : public ::testing::TestWithParam<Case> {};

TEST_P(BlockLoop, GivesTheReferenceLoopsOutputAndReadoutsBitForBit) { expectSameAsReference(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Golden, BlockLoop, ::testing::ValuesIn(testing::goldenCases()), testing::caseName);
INSTANTIATE_TEST_SUITE_P(Settings, BlockLoop, ::testing::ValuesIn(testing::settingsCases()), testing::caseName);

}  // namespace
}  // namespace vask::orblen
