// Known-answer renders of the ORBLEN engine: every module in each of its
// modes, the band split, the modulation clocks and lanes, latency mode and
// the event paths (automation between blocks of odd sizes, fades, mode
// crossfades, bypass, order moves, a state write with a DSP reset), each
// compared with a small stored fixture. The fixtures and how to regenerate
// and review them: orblen/engine/tests/data/golden/README.md.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "orblen/engine/tests/render_cases.h"
#include "testsupport/golden.h"

namespace vask::orblen {
namespace {

using testing::Case;

class GoldenRender : public ::testing::TestWithParam<Case> {};

TEST_P(GoldenRender, MatchesTheStoredRender) {
    const Case& c = GetParam();
    const std::vector<Stereo> out = testing::renderCase(c);
    vask::testing::GoldenRender render;
    render.sampleRate = c.rate;
    render.channels.assign(2, std::vector<float>(out.size()));
    for (std::size_t i = 0; i < out.size(); ++i) {
        render.channels[0][i] = out[i].left;
        render.channels[1][i] = out[i].right;
    }
    vask::testing::GoldenOptions options;
    // Renders are bit-exact across optimisation levels; the tolerance
    // leaves room for a last-bit difference of the maths library.
    options.absolute = 2e-6;
    options.relative = 2e-6;
    options.stride = 16;
    EXPECT_TRUE(vask::testing::matchesGolden("orblen/engine/tests/data/golden/" + c.name + ".golden", render, options));
}

INSTANTIATE_TEST_SUITE_P(Orblen, GoldenRender, ::testing::ValuesIn(testing::goldenCases()), testing::caseName);

}  // namespace
}  // namespace vask::orblen
