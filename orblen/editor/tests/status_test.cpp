// The rack status line, the view's status line and the follower read-out.
#include "orblen/editor/tests/editor_probe.h"

namespace vask::orblen {
namespace {

using testing::EditorRig;

TEST(EditorStatus, RackStatusFirstMatchWins) {
    const struct {
        const char* name;
        std::vector<std::pair<const char*, float>> settings;
        int blocks;
        float level;
        const char* want;  // null: "Active: input " + the input meter
    } cases[] = {
        {"bypassed beats everything", {{"bypass", 1}, {"mix", 0}}, 0, 0, "Bypassed"},
        {"mix at 0", {{"mix", 0}, {"reverb_on", 1}}, 0, 0, "Dry: rack mix at 0%"},
        {"nothing on, no trim", {{"trim", 0.04f}}, 0, 0, "Dry: enable an effect"},
        {"trim alone is active", {{"trim", 1}}, 0, 0, "Active: awaiting host audio"},
        {"a module on, no audio", {{"reverb_on", 1}}, 0, 0, "Active: awaiting host audio"},
        {"a module changing the signal", {{"reverb_on", 1}}, 6, 0.5f, nullptr},
        {"input the module leaves alone", {{"volume_on", 1}}, 6, 0.5f, "Active: no measured change"},
        {"silent input", {{"reverb_on", 1}}, 6, 0.0f, "Active: no input signal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EditorRig rig;
        auto probe = rig.probe();
        for (const auto& [id, value] : c.settings) rig.set(id, value);
        if (c.blocks > 0) rig.process(c.blocks, c.level);
        probe.tick();
        const LaneStatus s = rig.processor->getLaneStatus(0, -1);
        const juce::String want = c.want != nullptr ? juce::String(c.want)
                                                    : "Active: input " + juce::String(s.inputMeterDb, 1) + " dBFS";
        EXPECT_EQ(probe.status(), want);
        if (c.blocks > 0) {
            // No block for 650 ms: back to waiting.
            probe.markAudioLongAgo();
            probe.tick();
            EXPECT_EQ(probe.status(), "Active: awaiting host audio");
        }
    }
}

// A queued order (latency mode) replaces the status text until it is
// applied or cancelled; a busy order word replaces everything.
TEST(EditorStatus, OrderTextsAndButtons) {
    EditorRig rig;
    auto probe = rig.probe();
    rig.set("reverb_on", 1);
    rig.process(1);
    probe.tick();
    EXPECT_FALSE(probe.cancelOrderButton().isVisible());
    rig.orblen().selectModule(module_index::kDelay);
    testing::click(probe.moveUpButton());
    EXPECT_EQ(probe.status(), "Order preview only: audio and saved sound unchanged");
    EXPECT_TRUE(probe.cancelOrderButton().isVisible());
    EXPECT_TRUE(probe.armOrderButton().isEnabled());
    testing::click(probe.armOrderButton());
    EXPECT_EQ(probe.status(), "Order armed: remains queued until host reset applies it");
    EXPECT_FALSE(probe.armOrderButton().isEnabled());
    rig.processor->engine().order().setBusyFlag(true);
    probe.tick();
    EXPECT_EQ(probe.status(), "Order busy/changed: retry the requested action");
    rig.processor->engine().order().setBusyFlag(false);
    testing::click(probe.cancelOrderButton());
    EXPECT_FALSE(probe.cancelOrderButton().isVisible());
    EXPECT_NE(probe.status(), "Order armed: remains queued until host reset applies it");
}

TEST(EditorStatus, CurveViewRightText) {
    EditorRig rig;
    auto probe = rig.probe();
    probe.setView(1);
    EXPECT_EQ(probe.viewRight(), "Effect bypassed");
    rig.set("reverb_on", 1);
    EXPECT_EQ(probe.viewRight(), "Curve off (Depth 0%)");
    rig.set("reverb_depth", 50);
    EXPECT_EQ(probe.viewRight(), "Awaiting audio");
    rig.process(2);
    const LaneStatus reverb = rig.processor->getLaneStatus(0, -1);
    EXPECT_EQ(probe.viewRight(), "Mix target  " + juce::String(reverb.amount * 100.0f, 1) + "%");
    rig.set("volume_on", 1);
    rig.set("volume_depth", 50);
    rig.orblen().selectModule(module_index::kVolume);
    rig.process(2);
    const LaneStatus volume = rig.processor->getLaneStatus(module_index::kVolume, -1);
    EXPECT_EQ(probe.viewRight(), "Modulation  " + juce::String(volume.modulation * 100.0f, 1) + "%");
    // A split module's lane is on only with its band switch.
    rig.set("volume_multiband", 1);
    probe.tick();
    rig.set("volume_low_enabled", 0);
    EXPECT_EQ(probe.viewRight(), "Effect bypassed");
}

TEST(EditorStatus, FollowerText) {
    EditorRig rig;
    auto probe = rig.probe();
    EXPECT_EQ(probe.follower(), "Follower off");
    rig.set("reverb_env_source", 2);  // "Sidechain", no key connected
    EXPECT_EQ(probe.follower(), "Key unavailable");
    rig.set("reverb_env_source", 1);  // "Input"
    EXPECT_EQ(probe.follower(), "Lane bypassed");
    rig.set("reverb_on", 1);
    rig.process(4, 0.5f);
    const float follower = rig.processor->getLaneStatus(0, -1).follower;
    EXPECT_GT(follower, 0.0f);
    EXPECT_EQ(probe.follower(), "Detected envelope  " + juce::String(std::clamp(follower, 0.0f, 1.0f) * 100.0f, 1) + "%");
}

}  // namespace
}  // namespace vask::orblen
