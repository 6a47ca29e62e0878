// What the 30 Hz refresh repaints: with nothing moving nothing; a live
// read-out whose numbers changed only its own rectangle (not the row or
// panel around it, whose controls would repaint with it); and the frame
// painted only there equals a whole new frame pixel for pixel.
#include "orblen/editor/tests/editor_probe.h"

namespace vask::orblen {
namespace {

using testing::EditorRig;

juce::Image wholeFrame(juce::Component& editor) {
    return editor.createComponentSnapshot(editor.getLocalBounds(), true, 1.0f);
}

// Paints the editor into the picture it showed before, inside the areas
// only, as the window paints what was asked to repaint.
void paintAreas(juce::Image& shown, juce::Component& editor, const juce::RectangleList<int>& areas) {
    juce::Graphics g(shown);
    if (g.reduceClipRegion(areas)) editor.paintEntireComponent(g, true);
}

// The box around the pixels that differ (empty when none does).
juce::Rectangle<int> differingPixels(const juce::Image& a, const juce::Image& b) {
    juce::RectangleList<int> found;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y)) found.add({x, y, 1, 1});
    return found.getBounds();
}

TEST(EditorRefresh, NothingMovingRepaintsNothing) {
    EditorRig rig;
    auto probe = rig.probe();
    rig.set("clock", 1);  // "Audio In": the trigger row
    rig.set("delay_on", 1);
    rig.set("delay_multiband", 1);
    rig.set("delay_mid_env_source", 1);
    rig.orblen().selectModule(module_index::kDelay);
    rig.orblen().selectBand(1);
    rig.process(6);
    for (int view : {0, 1, 2}) {
        SCOPED_TRACE(view);
        probe.setView(view);
        wholeFrame(*rig.editor);
        probe.refresh();
        wholeFrame(*rig.editor);
        EXPECT_TRUE(probe.refresh().isEmpty());
    }
}

// Each live read-out with the level under it changing between two ticks.
TEST(EditorRefresh, AReadoutChangeRepaintsOnlyItsRectangle) {
    const struct {
        const char* name;
        std::vector<std::pair<const char*, float>> settings;
        int module, band;
        const char* display;                  // the read-out's rectangle
        std::vector<const char*> untouched;   // controls beside it (component IDs)
    } cases[] = {
        {"trigger row", {{"clock", 1}, {"reverb_on", 1}}, module_index::kReverb, -1, "triggerText",
         {"trigger_threshold", "trigger_hold"}},
        {"band levels", {{"delay_on", 1}, {"delay_multiband", 1}}, module_index::kDelay, 0, "bandCells",
         {"delay_multiband", "delay_cross_low", "delay_cross_high", "band-low"}},
        {"follower", {{"filter_on", 1}, {"filter_env_source", 1}}, module_index::kFilter, -1, "followerDisplay",
         {"filter_env_source", "filter_env_amount"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EditorRig rig;
        auto probe = rig.probe();
        for (const auto& [id, value] : c.settings) rig.set(id, value);
        rig.orblen().selectModule(c.module);
        if (c.band >= 0) rig.orblen().selectBand(c.band);
        rig.process(6, 0.5f);
        probe.markAudioNow();
        probe.refresh();
        juce::Image shown = wholeFrame(*rig.editor);
        EXPECT_TRUE(probe.refresh().isEmpty());

        rig.process(6, 0.05f);
        probe.markAudioNow();
        auto areas = probe.refresh();
        ASSERT_FALSE(areas.isEmpty());
        const auto display = probe.rect(c.display).expanded(2);  // with the margin the refresh adds
        EXPECT_TRUE(display.contains(areas.getBounds())) << areas.getBounds().toString() << " in " << display.toString();
        for (const char* id : c.untouched) {
            auto* control = probe.child(id);
            ASSERT_NE(control, nullptr) << id;
            EXPECT_FALSE(areas.intersects(control->getBounds())) << id;
        }
        // The rack status line repaints itself (a label) when its text changes.
        areas.add(probe.statusLabel().getBounds());
        paintAreas(shown, *rig.editor, areas);
        const juce::Image whole = wholeFrame(*rig.editor);
        const auto differing = differingPixels(shown, whole);
        EXPECT_TRUE(differing.isEmpty()) << "differing pixels in " << differing.toString() << ": "
                                         << shown.getPixelAt(differing.getX(), differing.getY()).toString() << " for "
                                         << whole.getPixelAt(differing.getX(), differing.getY()).toString();
        if (!differing.isEmpty()) {
            testing::savePng(shown, std::string("refresh-") + c.name + "-partial");
            testing::savePng(whole, std::string("refresh-") + c.name + "-whole");
        }
    }
}

}  // namespace
}  // namespace vask::orblen
