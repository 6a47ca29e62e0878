// The layout's rectangles at the default, minimum and maximum sizes, with
// and without the trigger row and the band split, and in each view.
#include "orblen/editor/tests/editor_probe.h"

namespace vask::orblen {
namespace {

using testing::EditorRig;
using Rect = juce::Rectangle<int>;

struct Expected {
    const char* name;  // a layout rectangle or a child's component ID
    Rect rect;
};

struct LayoutCase {
    const char* name;
    int width, height;
    bool trigger, multiband;
    int view;
    std::vector<Expected> expected;
};

Rect boundsOf(OrblenEditorProbe& probe, const std::string& name) {
    if (auto* c = probe.child(name)) return c->getBounds();
    return probe.rect(name);
}

TEST(EditorLayout, RectanglesAtTheAllowedSizes) {
    const LayoutCase cases[] = {
        {"default size",
         1160,
         760,
         false,
         false,
         0,
         {{"headerArea", {14, 10, 1132, 45}},
          {"globalRow", {14, 60, 1132, 52}},
          {"triggerRow", {14, 112, 1132, 0}},
          {"moduleStrip", {14, 117, 1132, 72}},
          {"bandPanel", {14, 194, 350, 134}},
          {"modulePanel", {369, 194, 777, 134}},
          {"viewArea", {14, 333, 1132, 355}},
          {"followerRow", {14, 693, 1132, 54}},
          {"bandDisplay", {20, 225, 338, 95}},
          {"followerDisplay", {614, 701, 265, 42}},
          {"bypass", {1050, 17, 96, 31}},
          {"preset", {859, 17, 182, 31}},
          {"rack-status", {334, 17, 517, 31}},
          {"clock", {22, 83, 217, 25}},
          {"cycle", {246, 83, 217, 25}},
          {"rate", {470, 83, 217, 25}},
          {"mix", {694, 83, 217, 25}},
          {"trim", {918, 83, 220, 25}},
          {"move-down", {1065, 120, 76, 19}},
          {"move-up", {985, 120, 76, 19}},
          {"cancel-queued-order", {809, 120, 172, 19}},
          {"arm-queued-order", {629, 120, 172, 19}},
          {"reverb_edit", {21, 142, 90, 44}},
          {"reverb_on", {23, 143, 15, 16}},
          {"delay_edit", {115, 142, 89, 44}},
          {"compressor_edit", {1049, 142, 90, 44}},
          {"reverb_multiband", {20, 199, 100, 22}},
          {"selected-effect-power", {1052, 199, 86, 22}},
          {"reverb_a", {381, 262, 144, 60}},
          {"reverb_depth", {989, 262, 144, 60}},
          {"reverb_env_source", {22, 716, 140, 27}},
          {"reverb_env_amount", {167, 716, 140, 27}},
          {"reverb_env_release", {457, 716, 140, 27}},
          {"effect-view", {21, 336, 62, 26}},
          {"curve-view", {87, 336, 62, 26}},
          {"scope-view", {153, 336, 62, 26}},
          {"curve-target", {222, 336, 912, 26}},
          {"effect-display", {21, 365, 1118, 315}}}},
        {"default size, curve view",
         1160,
         760,
         false,
         false,
         1,
         {{"curve-shape", {1012, 336, 127, 26}},
          {"curve-input-trace", {909, 336, 98, 26}},
          {"curve_interp", {822, 336, 82, 26}},
          {"reverb_curve", {704, 336, 113, 26}},
          {"curve-target", {222, 336, 477, 26}},
          {"curve", {21, 365, 1118, 299}}}},
        {"default size, scope view",
         1160,
         760,
         false,
         false,
         2,
         {{"scope-freeze", {1064, 336, 75, 26}},
          {"scope-key", {990, 336, 69, 26}},
          {"scope-output", {916, 336, 69, 26}},
          {"scope-input", {842, 336, 69, 26}},
          {"curve-target", {222, 336, 610, 26}},
          {"scope", {21, 365, 1118, 299}}}},
        {"minimum size, trigger row and bands",
         920,
         690,
         true,
         true,
         0,
         {{"headerArea", {14, 10, 892, 45}},
          {"triggerRow", {14, 112, 892, 46}},
          {"moduleStrip", {14, 163, 892, 72}},
          {"bandPanel", {14, 240, 276, 158}},
          {"modulePanel", {295, 240, 611, 158}},
          {"viewArea", {14, 403, 892, 215}},
          {"followerRow", {14, 623, 892, 54}},
          {"triggerDisplay", {325, 122, 365, 40}},
          {"bandDisplay", {20, 271, 264, 78}},
          {"followerDisplay", {614, 631, 265, 42}},
          {"rack-status", {334, 17, 277, 31}},
          {"clock", {22, 83, 169, 25}},
          {"trigger_threshold", {22, 134, 140, 21}},
          {"trigger_hold", {169, 134, 140, 21}},
          {"band-low", {124, 245, 50, 22}},
          {"band-mid", {178, 245, 50, 22}},
          {"band-high", {232, 245, 50, 22}},
          {"reverb_cross_low", {20, 371, 129, 22}},
          {"reverb_cross_high", {155, 371, 129, 22}},
          {"selected-effect-power", {812, 245, 86, 22}},
          {"reverb_low_enabled", {729, 245, 78, 22}},
          {"reverb_low_a", {307, 308, 111, 84}},
          {"reverb_low_env_source", {22, 646, 140, 27}}}},
        {"minimum size",
         920,
         690,
         false,
         false,
         0,
         {{"viewArea", {14, 333, 892, 285}}, {"bandPanel", {14, 194, 276, 134}}, {"followerDisplay", {614, 631, 265, 42}}}},
        {"maximum size",
         1600,
         1050,
         false,
         false,
         0,
         {{"headerArea", {14, 10, 1572, 45}},
          {"bandPanel", {14, 194, 350, 134}},
          {"modulePanel", {369, 194, 1217, 134}},
          {"viewArea", {14, 333, 1572, 645}},
          {"followerRow", {14, 983, 1572, 54}}}},
        {"band panel reaches 350 at 1158", 1158, 760, false, false, 0, {{"bandPanel", {14, 194, 350, 134}}}},
        {"band panel below 350 at 1157", 1157, 760, false, false, 0, {{"bandPanel", {14, 194, 349, 134}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EditorRig rig;
        auto probe = rig.probe();
        rig.editor->setSize(c.width, c.height);
        if (c.trigger) rig.set("clock", 1);  // "Audio In"
        if (c.multiband) rig.set("reverb_multiband", 1);
        probe.tick();
        probe.setView(c.view);
        ASSERT_EQ(probe.triggerShown(), c.trigger);
        ASSERT_EQ(probe.multiband(), c.multiband);
        for (const auto& e : c.expected) EXPECT_EQ(boundsOf(probe, e.name), e.rect) << e.name;
    }
}

// Every control shown keeps a positive size at every allowed window size,
// with and without the trigger row and the bands, in each view; the curve
// keeps a usable plot.
TEST(EditorLayout, EveryShownControlHasAPositiveSize) {
    EditorRig rig;
    auto probe = rig.probe();
    for (const bool extras : {false, true}) {
        rig.set("clock", extras ? 1.0f : 0.0f);
        rig.set("reverb_multiband", extras ? 1.0f : 0.0f);
        probe.tick();
        for (int w = OrblenEditor::kMinWidth; w <= OrblenEditor::kMaxWidth; w += 85)
            for (int h = OrblenEditor::kMinHeight; h <= OrblenEditor::kMaxHeight; h += 90)
                for (int view = 0; view < 3; ++view) {
                    rig.editor->setSize(w, h);
                    probe.setView(view);
                    for (auto* child : rig.editor->getChildren()) {
                        if (!child->isVisible() || dynamic_cast<juce::TooltipWindow*>(child) != nullptr) continue;
                        EXPECT_GT(child->getWidth(), 0) << child->getComponentID() << " at " << w << "x" << h;
                        EXPECT_GT(child->getHeight(), 0) << child->getComponentID() << " at " << w << "x" << h;
                    }
                    if (view == 1) {
                        const auto plot = probe.curve().plot();
                        EXPECT_GT(plot.pw, 700.0f);
                        EXPECT_GT(plot.ph, 100.0f);
                    }
                }
    }
}

// The strip's cells follow the queued order; a module's power switch stays
// in its edit button's corner.
TEST(EditorLayout, ModuleButtonsFollowTheQueuedOrder) {
    EditorRig rig;
    auto probe = rig.probe();
    const Rect first = probe.module(0).editButton.getBounds();
    const Rect second = probe.module(1).editButton.getBounds();
    ASSERT_TRUE(rig.processor->moveModule(0, +1));
    probe.tick();  // the timer sees the new order and refreshes the page
    EXPECT_EQ(probe.module(0).editButton.getBounds().getX(), second.getX());
    EXPECT_EQ(probe.module(1).editButton.getBounds().getX(), first.getX());
    for (int m = 0; m < kModuleCount; ++m) {
        const Rect edit = probe.module(m).editButton.getBounds();
        EXPECT_EQ(probe.module(m).powerButton.getBounds(), Rect(edit.getX() + 2, edit.getY() + 1, 15, 16)) << m;
    }
}

// Knob columns share the module panel's inner width among the visible knobs.
TEST(EditorLayout, KnobColumnsWidenWhenKnobsAreHidden) {
    const struct {
        int module;
        int visible;
    } cases[] = {{module_index::kPan, 2}, {module_index::kVolume, 2}, {module_index::kWidth, 3},
                 {module_index::kFilter, 4}, {module_index::kCompressor, 5}};
    EditorRig rig;
    auto probe = rig.probe();
    const int inner = probe.rect("modulePanel").getWidth() - 16;
    for (const auto& c : cases) {
        rig.orblen().selectModule(c.module);
        int shown = 0;
        for (int k = 0; k < 5; ++k) {
            if (!probe.knob(k).isVisible()) continue;
            ++shown;
            EXPECT_EQ(probe.knob(k).getWidth(), inner / c.visible - 8) << c.module << " knob " << k;
        }
        EXPECT_EQ(shown, c.visible) << c.module;
    }
}

}  // namespace
}  // namespace vask::orblen
