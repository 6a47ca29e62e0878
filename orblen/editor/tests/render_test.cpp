// The editor rendered without a display (the framework's software renderer
// into an image): at the minimum, default and maximum sizes, and a picture
// of each page, written to build/orblen/editor/screenshots/.
#include "orblen/editor/palette.h"
#include "orblen/editor/tests/editor_probe.h"

namespace vask::orblen {
namespace {

using testing::EditorRig;

juce::Image snapshot(juce::Component& editor) { return editor.createComponentSnapshot(editor.getLocalBounds(), true, 1.0f); }

// The picture holds the window's ground at its margin and a panel's colour
// inside each panel.
void expectDrawn(const juce::Image& image, OrblenEditorProbe& probe, const std::string& name) {
    EXPECT_FALSE(testing::uniform(image)) << name;
    EXPECT_EQ(image.getPixelAt(3, 3), windowColour) << name;
    for (const char* panel : {"globalRow", "moduleStrip", "followerRow", "bandPanel"}) {
        const auto r = probe.rect(panel);
        EXPECT_EQ(image.getPixelAt(r.getX() + 2, r.getY() + 2), panelColour) << name << " " << panel;
    }
    testing::savePng(image, name);
}

TEST(EditorRender, AtTheMinimumDefaultAndMaximumSizes) {
    const struct {
        const char* name;
        int w, h;
    } sizes[] = {{"size-min", 920, 690}, {"size-default", 1160, 760}, {"size-max", 1600, 1050}};
    for (const auto& s : sizes) {
        EditorRig rig;
        auto probe = rig.probe();
        rig.editor->setSize(s.w, s.h);
        const juce::Image image = snapshot(*rig.editor);
        EXPECT_EQ(image.getWidth(), s.w);
        EXPECT_EQ(image.getHeight(), s.h);
        expectDrawn(image, probe, s.name);
    }
}

// One page per module in the effect view, with the module on and audio
// through it; the curve and scope views; a split module with the trigger row.
TEST(EditorRender, EveryPage) {
    for (int m = 0; m < kModuleCount; ++m) {
        EditorRig rig;
        auto probe = rig.probe();
        const juce::String id = moduleTable[static_cast<std::size_t>(m)].id;
        rig.set(id + "_on", 1);
        rig.set(id + "_depth", 60);
        rig.orblen().selectModule(m);
        rig.process(6);
        probe.tick();
        expectDrawn(snapshot(*rig.editor), probe, "page-" + id.toStdString());
    }
    {
        EditorRig rig;
        auto probe = rig.probe();
        rig.set("filter_on", 1);
        rig.set("filter_depth", 70);
        rig.orblen().selectModule(module_index::kFilter);
        probe.curveShapeBox().setSelectedId(2, juce::sendNotificationSync);  // "Sine"
        probe.setView(1);
        rig.process(40);
        probe.tick();
        expectDrawn(snapshot(*rig.editor), probe, "view-curve");
        probe.setView(2);
        probe.tick();
        expectDrawn(snapshot(*rig.editor), probe, "view-scope");
    }
    {
        EditorRig rig;
        auto probe = rig.probe();
        rig.editor->setSize(920, 690);
        rig.set("clock", 1);  // "Audio In"
        rig.set("delay_on", 1);
        rig.set("delay_multiband", 1);
        rig.set("delay_mid_env_source", 1);
        rig.orblen().selectModule(module_index::kDelay);
        rig.orblen().selectBand(1);
        rig.process(8);
        probe.tick();
        expectDrawn(snapshot(*rig.editor), probe, "page-delay-mid-band-trigger");
    }
}

}  // namespace
}  // namespace vask::orblen
