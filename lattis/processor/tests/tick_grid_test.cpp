// A host that rounds its song position to a tick grid (Ardour: 1920 ticks
// per quarter note, up to 12.5 samples off at 48 kHz and 120 BPM) plays
// LATTIS as a host with exact positions does: the SYNC curve renders the
// same, and a real locate is still followed at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "hosting/transport.h"
#include "lattis/processor/tests/processor_rig.h"

namespace {

using vask::hosting::Transport;

// Default settings: SYNC, a duck on every beat at 24 dB. DC in, so the
// output is the gain curve. `locateAt`: at that sample the transport jumps
// back to quarter note 1 (a loop or a click in the ruler).
std::vector<float> renderSync(std::optional<Transport::TickRounding> grid, std::int32_t block,
                              std::int64_t locateAt = -1) {
    lattis_test::ProcessorRig rig(4096);
    if (grid) rig.transport().setTickGrid(Transport::kArdourTicksPerQuarterNote, *grid);
    rig.start();
    const auto r = rig.render(4 * 96000, block, {[](std::int64_t, int) { return 0.5f; }, {}}, {}, {},
                              [&](std::int64_t done) {
                                  if (locateAt >= 0 && done >= locateAt && done - block < locateAt)
                                      rig.transport().jumpToQuarterNotes(1.0);
                              });
    for (Steinberg::tresult result : r.results) EXPECT_EQ(result, Steinberg::kResultOk);
    return r.out[0];
}

float largestDifference(const std::vector<float>& a, const std::vector<float>& b) {
    float most = 0.0f;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) most = std::max(most, std::fabs(a[i] - b[i]));
    return most;
}

TEST(TickGridHost, SyncRendersAsWithExactPositions) {
    for (const std::int32_t block : {512, 441}) {
        const auto exact = renderSync(std::nullopt, block);
        float lowest = 1.0f;
        for (float v : exact) lowest = std::min(lowest, v);
        ASSERT_LT(lowest, 0.5f * 0.1f) << "the curve ducks";
        for (const auto rounding : {Transport::TickRounding::Down, Transport::TickRounding::Nearest}) {
            const auto grid = renderSync(rounding, block);
            EXPECT_LT(largestDifference(exact, grid), 1e-6f)
                << "block " << block << (rounding == Transport::TickRounding::Down ? ", ticks down" : ", nearest tick");
        }
    }
}

// A locate moves the curve at once on both hosts alike (it is not taken for
// a grid's rounding): the renders match, and differ from one without it.
TEST(TickGridHost, ALocateIsFollowedAtOnce) {
    const std::int64_t locate = 100000;  // not a beat: the curve jumps
    const auto exact = renderSync(std::nullopt, 512, locate);
    const auto grid = renderSync(Transport::TickRounding::Down, 512, locate);
    EXPECT_LT(largestDifference(exact, grid), 1e-6f);
    const auto straight = renderSync(std::nullopt, 512);
    EXPECT_GT(largestDifference(exact, straight), 0.1f);
}

}  // namespace
