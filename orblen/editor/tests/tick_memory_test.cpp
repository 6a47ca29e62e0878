// What a tick keeps from the ticks before it so that a tick with nothing
// changing makes no texts and decodes nothing: the displays' contents with
// the inputs they were made from, the queued order's decoded rank, the
// split switch's parameter; and the wordmark, decoded outside the
// framework's image cache (whose timer would run as long as it is held);
// the scope's frames behind the curve view taken without the scope's
// repaint bookkeeping.
#include <functional>
#include <vector>

#include "orblen/editor/tests/editor_probe.h"
#include "orblen/engine/module_table.h"

namespace orblen_resources {
extern const unsigned char orblen_wordmark_png[];
}  // namespace orblen_resources

namespace vask::orblen {
namespace {

using testing::EditorRig;

// One editor through a run of changes, each of one input of a display
// (levels, switches, sliders, menus, module, view, size, order word); after
// each, a tick, and every kept content must equal one made afresh.
TEST(EditorTickMemory, KeptContentsEqualFreshOnesAfterEveryChange) {
    EditorRig rig;
    auto probe = rig.probe();
    auto& editor = rig.orblen();
    const struct {
        const char* name;
        std::function<void()> change;
    } steps[] = {
        {"opened", [] {}},
        {"trigger row and reverb on", [&] {
             rig.set("clock", 1);
             rig.set("reverb_on", 1);
             rig.set("volume_on", 1);  // the rack stays active while the reverb goes off below
         }},
        {"loud audio", [&] { rig.process(6, 0.5f); probe.markAudioNow(); }},
        {"quiet audio", [&] { rig.process(6, 0.05f); probe.markAudioNow(); }},
        {"audio long ago", [&] { probe.markAudioLongAgo(); }},
        {"threshold", [&] { probe.thresholdSlider().setValue(-20.0, juce::sendNotificationSync); }},
        {"key clock", [&] { rig.set("clock", 3); }},
        {"audio clock", [&] { rig.set("clock", 1); }},
        {"triggered", [&] { rig.process(4, 0.9f); }},
        {"follower on input", [&] { rig.set("reverb_env_source", 1); }},
        {"follower moves", [&] { rig.process(3, 0.3f); probe.markAudioNow(); }},
        {"follower on the key", [&] { rig.set("reverb_env_source", 2); }},
        {"curve view", [&] { probe.setView(1); }},
        {"depth up", [&] { rig.set("reverb_depth", 50); }},
        {"curve moves", [&] { rig.process(3, 0.3f); }},
        {"trace off", [&] { testing::click(probe.traceButton()); }},
        {"custom curve", [&] { rig.set("reverb_curve", 1); }},
        {"depth off", [&] { rig.set("reverb_depth", 0); }},
        {"reverb off", [&] { rig.set("reverb_on", 0); }},
        {"time module in a mix mode", [&] {
             rig.set("time_on", 1);
             rig.set("time_depth", 40);
             editor.selectModule(module_index::kTime);
             probe.modeBox().setSelectedId(2, juce::sendNotificationSync);
             rig.process(2);
         }},
        // The switch shown ahead of its parameter (as between a host's
        // automation and the attachment's update), then back.
        {"power switch off alone", [&] {
             probe.module(module_index::kTime).powerButton.setToggleState(false, juce::dontSendNotification);
         }},
        {"power switch on alone", [&] {
             probe.module(module_index::kTime).powerButton.setToggleState(true, juce::dontSendNotification);
         }},
        {"split into bands", [&] { rig.set("time_multiband", 1); }},
        {"a band off", [&] { rig.set("time_low_enabled", 0); }},
        {"scope view", [&] { probe.setView(2); rig.process(4); }},
        {"frozen", [&] { testing::click(probe.freezeButton()); }},
        {"narrower", [&] { editor.setSize(OrblenEditor::kMinWidth, OrblenEditor::kMinHeight); }},
        {"bypass", [&] { rig.set("bypass", 1); }},
        {"mix 0", [&] { rig.set("bypass", 0); rig.set("mix", 0); }},
        {"order queued", [&] { rig.set("mix", 100); testing::click(probe.moveUpButton()); }},
        {"order armed", [&] { testing::click(probe.armOrderButton()); }},
        {"order busy", [&] { rig.processor->engine().order().setBusyFlag(true); }},
        {"order free, cancelled", [&] {
             rig.processor->engine().order().setBusyFlag(false);
             testing::click(probe.cancelOrderButton());
         }},
        {"effect view, everything off", [&] {
             probe.setView(0);
             rig.set("time_on", 0);
             rig.set("volume_on", 0);
             rig.set("trim", 0);
         }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        probe.refresh();
        probe.endTriggerFlash();
        EXPECT_EQ(probe.staleContents(), "");
    }
}

// Every lane-status field and scope-frame field the displays read, changed
// alone from a status the displays were just made from, in set-ups where
// it shows (the trigger on the input and on the key, the follower on the
// input and on the key, the curve view's mix-target and modulation texts,
// the scope view's status line).
TEST(EditorTickMemory, EachStatusFieldAloneMakesTheContentsAgain) {
    using Change = std::function<void(LaneStatus&, ScopeFrame&)>;
    const std::vector<std::pair<const char*, Change>> changes = {
        {"input peak", [](LaneStatus& s, ScopeFrame&) { s.inputPeakDb += 3.0f; }},
        {"key peak", [](LaneStatus& s, ScopeFrame&) { s.keyPeakDb += 3.0f; }},
        {"key available", [](LaneStatus& s, ScopeFrame&) { s.keyAvailable = !s.keyAvailable; }},
        {"waiting", [](LaneStatus& s, ScopeFrame&) { s.waitingForTrigger = !s.waitingForTrigger; }},
        {"lane active", [](LaneStatus& s, ScopeFrame&) { s.laneActive = !s.laneActive; }},
        {"no blocks", [](LaneStatus& s, ScopeFrame&) { s.blockCount = 0; }},
        {"follower", [](LaneStatus& s, ScopeFrame&) { s.follower = s.follower + 0.25f; }},
        {"follower -0", [](LaneStatus& s, ScopeFrame&) { s.follower = s.follower == 0.0f ? -0.0f : 0.0f; }},
        {"amount", [](LaneStatus& s, ScopeFrame&) { s.amount += 0.125f; }},
        {"modulation", [](LaneStatus& s, ScopeFrame&) { s.modulation += 0.125f; }},
        {"frame empty", [](LaneStatus&, ScopeFrame& f) { f.count = f.count > 0 ? 0 : 1; }},
        {"frame aligned", [](LaneStatus&, ScopeFrame& f) { f.cycleAligned = !f.cycleAligned; }},
        {"frame key", [](LaneStatus&, ScopeFrame& f) { f.keyAvailable = !f.keyAvailable; }},
    };
    const struct {
        const char* name;
        int module, clock, follower, view;  // follower source: 1 input, 2 sidechain
    } setups[] = {
        {"reverb, input", module_index::kReverb, 1, 1, 1},
        {"volume, key", module_index::kVolume, 3, 2, 1},
        {"scope", module_index::kReverb, 1, 1, 2},
    };
    for (const auto& setup : setups) {
        EditorRig rig;
        auto probe = rig.probe();
        const juce::String id = moduleTable[static_cast<std::size_t>(setup.module)].id;
        rig.set(id + "_on", 1);
        rig.set(id + "_depth", 50);
        rig.set(id + "_env_source", static_cast<float>(setup.follower));
        rig.set("clock", static_cast<float>(setup.clock));
        rig.orblen().selectModule(setup.module);
        probe.setView(setup.view);
        rig.process(4, 0.3f);
        probe.refresh();
        probe.endTriggerFlash();
        const LaneStatus base = rig.processor->getLaneStatus(setup.module, -1);
        const ScopeFrame baseFrame = probe.scope().frame;
        for (const auto& [name, change] : changes) {
            SCOPED_TRACE(std::string(setup.name) + ": " + name);
            probe.scope().frame = baseFrame;
            ASSERT_EQ(probe.staleContents(&base), "");  // kept: made from the base
            LaneStatus changed = base;
            change(changed, probe.scope().frame);
            EXPECT_EQ(probe.staleContents(&changed), "");
        }
    }
    // The page changing under a held status: another module of the same
    // kind (its colour alone differs), the time module's type (mix target
    // or modulation alone).
    EditorRig rig;
    auto probe = rig.probe();
    for (const char* id : {"reverb", "delay", "time"}) {
        rig.set(juce::String(id) + "_on", 1);
        rig.set(juce::String(id) + "_depth", 50);
    }
    rig.set("clock", 1);
    probe.setView(1);
    rig.process(4, 0.3f);
    probe.refresh();
    probe.endTriggerFlash();
    const LaneStatus held = rig.processor->getLaneStatus(module_index::kReverb, -1);
    ASSERT_EQ(probe.staleContents(&held), "");
    rig.orblen().selectModule(module_index::kDelay);
    EXPECT_EQ(probe.staleContents(&held), "") << "another module";
    rig.orblen().selectModule(module_index::kTime);
    probe.modeBox().setSelectedId(1, juce::sendNotificationSync);
    EXPECT_EQ(probe.staleContents(&held), "");
    probe.modeBox().setSelectedId(2, juce::sendNotificationSync);
    EXPECT_EQ(probe.staleContents(&held), "") << "the time module's type";
}

// The strip follows the queued order through ticks that each see a change
// (the decoded rank is kept between them).
TEST(EditorTickMemory, TheStripFollowsEveryQueuedOrderChange) {
    EditorRig rig;
    auto probe = rig.probe();
    auto x = [&](int m) { return probe.module(m).editButton.getX(); };
    const int first = x(0), second = x(1), third = x(2);
    probe.tick();
    ASSERT_TRUE(rig.processor->moveModule(0, +1));
    probe.tick();
    EXPECT_EQ(x(0), second);
    EXPECT_EQ(x(1), first);
    ASSERT_TRUE(rig.processor->moveModule(0, +1));
    probe.tick();
    EXPECT_EQ(x(0), third);
    ASSERT_TRUE(rig.processor->moveModule(0, -1));
    ASSERT_TRUE(rig.processor->moveModule(0, -1));
    probe.tick();
    EXPECT_EQ(x(0), first);
    EXPECT_EQ(x(1), second);
}

// Automation of the split switch of whichever module is selected reaches
// the page at the next tick.
TEST(EditorTickMemory, TheSplitSwitchFollowsTheSelectedModulesParameter) {
    EditorRig rig;
    auto probe = rig.probe();
    for (const int module : {module_index::kDelay, module_index::kFilter, module_index::kReverb}) {
        SCOPED_TRACE(module);
        rig.orblen().selectModule(module);
        probe.tick();
        const juce::String id = moduleTable[static_cast<std::size_t>(module)].id;
        rig.set(id + "_multiband", 1);
        probe.tick();
        EXPECT_TRUE(probe.multiband());
        EXPECT_EQ(probe.selectedBand(), 0);
        rig.set(id + "_multiband", 0);
        probe.tick();
        EXPECT_FALSE(probe.multiband());
    }
}

// Hidden behind the curve view, the scope takes the frames the trace draws
// and asks for no repaint; shown again, its next frame repaints it whole
// (what it kept from before it was hidden no longer holds).
TEST(EditorTickMemory, AHiddenScopeOnlyTakesFrames) {
    EditorRig rig;
    auto probe = rig.probe();
    rig.set("reverb_on", 1);
    rig.set("reverb_depth", 50);
    probe.setView(2);
    rig.process(6, 0.4f);
    probe.refresh();
    rig.editor->createComponentSnapshot(rig.editor->getLocalBounds(), true, 1.0f);  // painted whole
    ASSERT_TRUE(probe.scopeKeepsShown());
    probe.setView(1);
    ASSERT_TRUE(probe.traceButton().getToggleState());
    ASSERT_FALSE(probe.scope().isVisible());
    const int before = probe.scope().frame.count;
    for (const float level : {0.4f, 0.2f}) {
        rig.process(12, level);
        probe.refresh();
        EXPECT_TRUE(probe.scope().lastRepaint().isEmpty());
    }
    EXPECT_NE(probe.scope().frame.count, before);  // taken for the trace
    EXPECT_FALSE(probe.scopeKeepsShown());
    probe.setView(2);
    rig.process(12, 0.3f);
    probe.refresh();
    EXPECT_EQ(probe.scope().lastRepaint(), probe.scope().getLocalBounds());
}

TEST(EditorTickMemory, TheWordmarkIsDecodedOutsideTheImageCache) {
    EditorRig rig;
    auto probe = rig.probe();
    ASSERT_TRUE(probe.wordmark().isValid());
    EXPECT_GT(probe.wordmark().getWidth(), 100);
    const auto hash = static_cast<juce::int64>(reinterpret_cast<juce::pointer_sized_int>(orblen_resources::orblen_wordmark_png));
    EXPECT_TRUE(juce::ImageCache::getFromHashCode(hash).isNull());
}

}  // namespace
}  // namespace vask::orblen
