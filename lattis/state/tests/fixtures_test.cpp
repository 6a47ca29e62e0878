// Component states kept as files for the tools: what the encoders make of
// two known projects must equal the committed files byte for byte.
//   tests/data/kick-via-notes.state  KICK with the one-shot curve, the KICK MIDI
//                                    source on (any channel): note-ons duck
//                                    (tools/render --state, the demo)
//   tests/data/project.state         settings, a Time plan and a MIDI source
//                                    (plugin-check restores it whole; a copy is
//                                    tools/plugin-check/expectations/lattis-pilot.state)
// LATTIS_WRITE_FIXTURES=1 rewrites them after a format change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lattis/state/component_layers.h"
#include "lattis/state/tests/layered_state.h"
#include "testsupport/test_paths.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using vask::lattislab::Parameters;

Bytes nest(const Parameters::Values& values, const lattis_private::Settings& settings, bool withSettings,
           const lattis_new_time::Plan& plan, bool withPlan, bool withSource, bool enabled, std::int32_t channel) {
    return lattis_state_test::layered(lattis_state_test::vll1(values), settings, withSettings, plan, withPlan, false,
                                      withSource, enabled, channel)
        .mid1;
}

Bytes kickViaNotes() {
    Parameters::Values values = Parameters::defaults();
    values[0] = Parameters::normalized(0, 1.0f);    // Trigger: KICK
    values[14] = Parameters::normalized(14, 1.0f);  // Kick Behavior: one-shot curve
    return nest(values, {}, false, {}, false, true, true, -1);
}

Bytes project() {
    Parameters::Values values = Parameters::defaults();
    values[1] = Parameters::normalized(1, 2.0f);   // Division
    values[3] = Parameters::normalized(3, 15.0f);  // Depth
    values[8] = Parameters::normalized(8, 80.0f);  // Sync Return
    lattis_private::Settings settings;
    settings.sync.depth = {4.0f, 9.0f, 14.0f};
    settings.kick.depth = {2.0f, 4.0f, 6.0f};
    settings.liveDepth = {20.0f, 40.0f, 60.0f};
    lattis_new_time::Plan plan;
    plan.enabled = plan.mapped = plan.musical = plan.onTrigger = 1;
    plan.landing = 1;
    plan.beats = 1.0;
    plan.map.count = 2;
    plan.map.slices[0] = {12000, 12000, 0, 1};
    plan.map.slices[1] = {12000, 0, 32, 1};
    return nest(values, settings, true, plan, true, true, true, 9);
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

}  // namespace

TEST(Fixtures, StateFilesMatchTheEncoders) {
    const std::string data = vask::testing::sourcePath("lattis/state/tests/data").string();
    const std::string expectations =
        vask::testing::sourcePath("tools/plugin-check/expectations/lattis-pilot.state").string();
    const struct {
        std::string path;
        Bytes bytes;
    } files[] = {
        {data + "/kick-via-notes.state", kickViaNotes()},
        {data + "/project.state", project()},
        {expectations, project()},
    };
    const bool write = std::getenv("LATTIS_WRITE_FIXTURES") != nullptr;
    for (const auto& f : files) {
        if (write) writeFile(f.path, f.bytes);
        EXPECT_EQ(readFile(f.path), f.bytes) << f.path << " (LATTIS_WRITE_FIXTURES=1 rewrites it)";
    }
    // What they hold, read back.
    lattis_midi_state::Decoded source;
    lattis_authored_time::Decoded time;
    ASSERT_TRUE(lattis_midi_state::decode(kickViaNotes(), source));
    EXPECT_TRUE(source.hasSource && source.enabled);
    EXPECT_EQ(source.channel, -1);
    ASSERT_TRUE(lattis_midi_state::decode(project(), source));
    ASSERT_TRUE(lattis_authored_time::decode(source.inner, time));
    EXPECT_TRUE(time.hasSettings && time.hasPlan && !time.arrangement);
    EXPECT_EQ(source.channel, 9);
}
