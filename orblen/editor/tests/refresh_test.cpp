// What the 30 Hz refresh repaints: with nothing moving nothing; a live
// read-out whose numbers changed only its own rectangle (not the row or
// panel around it, whose controls would repaint with it); and the frame
// painted only there equals a whole new frame pixel for pixel.
#include "orblen/editor/tests/editor_probe.h"
#include "orblen/editor/tests/playing_transport.h"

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

// The box around the pixels that differ by more than `levels` in a channel
// (empty when none does).
juce::Rectangle<int> differingPixels(const juce::Image& a, const juce::Image& b, int levels = 0) {
    juce::RectangleList<int> found;
    auto apart = [levels](juce::uint8 p, juce::uint8 q) { return std::abs(int(p) - int(q)) > levels; };
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x) {
            const auto p = a.getPixelAt(x, y), q = b.getPixelAt(x, y);
            if (apart(p.getRed(), q.getRed()) || apart(p.getGreen(), q.getGreen()) || apart(p.getBlue(), q.getBlue()) ||
                apart(p.getAlpha(), q.getAlpha()))
                found.add({x, y, 1, 1});
        }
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
        probe.endTriggerFlash();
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
        probe.endTriggerFlash();
        juce::Image shown = wholeFrame(*rig.editor);
        EXPECT_TRUE(probe.refresh().isEmpty());

        rig.process(6, 0.05f);
        probe.markAudioNow();
        auto areas = probe.refresh();
        probe.endTriggerFlash();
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

// Audio that goes on where the last blocks left off (the rig's process
// starts the transport again at its first beat).
class ContinuingAudio {
public:
    explicit ContinuingAudio(OrblenProcessor& p) : processor_(p) {}
    void process(int blocks, float level) {
        processor_.setPlayHead(&head_);
        juce::AudioBuffer<float> buffer(4, 512);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b, ++block_) {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i) buffer.setSample(ch, i, level * std::sin(0.05f * static_cast<float>(block_ * 512 + i)));
            for (int ch = 2; ch < 4; ++ch) buffer.clear(ch, 0, 512);
            processor_.processBlock(buffer, midi);
            head_.advance(512);
        }
        processor_.setPlayHead(nullptr);
    }

private:
    OrblenProcessor& processor_;
    testing::PlayingTransport head_;
    long block_ = 0;
};

// The curve view with audio running: the playhead moves and the input
// trace grows between two ticks. The curve paints only what reaches the
// areas asked for, over its own ground; the picture equals a whole frame.
TEST(EditorRefresh, TheCurveViewRepaintedInPartsShowsAWholeFrame) {
    for (const bool hold : {false, true}) {
        SCOPED_TRACE(hold ? "hold" : "linear");
        EditorRig rig;
        auto probe = rig.probe();
        rig.set("filter_on", 1);
        rig.set("filter_depth", 70);
        rig.set("curve_interp", hold ? 1.0f : 0.0f);
        rig.orblen().selectModule(module_index::kFilter);
        probe.curveShapeBox().setSelectedId(2, juce::sendNotificationSync);  // "Sine"
        probe.setView(1);
        rig.process(1);  // prepared
        ContinuingAudio audio(*rig.processor);
        audio.process(40, 0.5f);
        probe.markAudioNow();
        probe.refresh();
        juce::Image shown = wholeFrame(*rig.editor);
        for (int tick = 0; tick < 4; ++tick) {
            audio.process(3, 0.3f + 0.1f * static_cast<float>(tick));
            probe.markAudioNow();
            auto areas = probe.refresh();
            // The playhead's strips and the trace's new columns: a small
            // part of the curve.
            const auto curve = probe.curve().getBounds();
            auto inCurve = areas;
            inCurve.clipTo(curve);
            int covered = 0;
            for (const auto& r : inCurve) covered += r.getWidth() * r.getHeight();
            EXPECT_GT(covered, 0);
            EXPECT_LT(covered, curve.getWidth() * curve.getHeight() / 8);
            // Beside the curve only the lane's live value under it.
            const auto value = probe.rect("viewStatusRight").expanded(2);
            for (const auto& r : areas)
                EXPECT_TRUE(curve.contains(r) || value.contains(r)) << r.toString() << " outside " << value.toString();
            areas.add(probe.statusLabel().getBounds());
            paintAreas(shown, *rig.editor, areas);
            // The framework's renderer shades the pixels along the edge of a
            // painted strip by a few levels (a fill there blends as if its
            // coverage were a little short; measured: at most 3), as it did
            // before the curve painted only what reaches the strip: up to 4
            // levels apart counts as the same.
            const juce::Image whole = wholeFrame(*rig.editor);
            const auto differing = differingPixels(shown, whole, 4);
            EXPECT_TRUE(differing.isEmpty()) << "tick " << tick << ": differing pixels in " << differing.toString();
            shown = whole;
        }
    }
}

// The scope view during a clock's first cycle: each tick's frame adds a
// few columns to the capture. Only those (and the one the capture was
// filling) repaint; the picture equals a whole frame.
TEST(EditorRefresh, TheScopeRepaintsOnlyTheColumnsAdded) {
    EditorRig rig;
    auto probe = rig.probe();
    rig.set("filter_on", 1);
    rig.orblen().selectModule(module_index::kFilter);
    probe.setView(2);
    rig.process(1);  // prepared
    ContinuingAudio audio(*rig.processor);
    audio.process(20, 0.4f);
    probe.markAudioNow();
    probe.refresh();
    juce::Image shown = wholeFrame(*rig.editor);
    const auto scope = probe.scope().getBounds();
    for (int tick = 0; tick < 4; ++tick) {
        audio.process(3, 0.4f);  // same level: the scale stays
        probe.markAudioNow();
        auto areas = probe.refresh();
        auto inScope = areas;
        inScope.clipTo(scope);
        int covered = 0;
        for (const auto& r : inScope) covered += r.getWidth() * r.getHeight();
        EXPECT_GT(covered, 0) << "tick " << tick;
        EXPECT_LT(covered, scope.getWidth() * scope.getHeight() / 8) << "tick " << tick;
        areas.add(probe.statusLabel().getBounds());
        paintAreas(shown, *rig.editor, areas);
        const juce::Image whole = wholeFrame(*rig.editor);
        // Up to 4 levels apart at a strip's edge, as for the curve.
        const auto differing = differingPixels(shown, whole, 4);
        EXPECT_TRUE(differing.isEmpty()) << "tick " << tick << ": differing pixels in " << differing.toString();
        shown = whole;
    }
}

}  // namespace
}  // namespace vask::orblen
