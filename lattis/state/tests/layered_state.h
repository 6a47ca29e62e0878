#pragma once
// Component states for the LATTIS state tests: the bare parameter block the
// processor saves ("VLL1"), and a block wrapped in the three layers around
// it - VMB1 (private settings), LFT1 (Time plan), MID1 (MIDI source) - with
// every layer kept for the tests that look inside.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "foundation/lab_state.h"
#include "lattis/state/component_layers.h"
#include "lattis/processor/parameters.h"

namespace lattis_state_test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes vll1(const vask::lattislab::Parameters::Values& values) {
    using Block = vask::core::LabState<59, vask::lattislab::HostParameters::stateMagic>;
    Block::Bytes b{};
    EXPECT_TRUE(Block::encode(values, b));
    return Bytes(b.begin(), b.end());
}

struct Layers {
    Bytes inner, vmb1, lft1, mid1;
};

inline Layers layered(const Bytes& inner, const lattis_private::Settings& settings, bool withSettings,
                      const lattis_new_time::Plan& plan, bool withPlan, bool arrangement, bool withSource,
                      bool enabled, std::int32_t channel) {
    Layers n;
    n.inner = inner;
    EXPECT_TRUE(lattis_component_state::encode(n.inner, settings, withSettings, n.vmb1));
    EXPECT_TRUE(lattis_authored_time::encode(n.vmb1, plan, withPlan, n.lft1, arrangement));
    EXPECT_TRUE(lattis_midi_state::encode(n.lft1, withSource, enabled, channel, n.mid1));
    return n;
}

}  // namespace lattis_state_test
