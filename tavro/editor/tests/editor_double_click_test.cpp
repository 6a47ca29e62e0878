// Double-click headless: the stage pages' graph handles open their value
// entry only when the pointer is on the handle (the de-esser's a unit wider),
// a knob's double-click opens its entry after the first click's drag ends
// without a revert, the EQ axis strip resets the zoom, nothing follows a press
// that closed an overlay; F1 turns the EQ hints on and off.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/headless_window_system.h"
#include "tavro/editor/editor_window.h"
#include "tavro/editor/layout.h"
#include "tavro/editor/tests/fake_host.h"
#include "tavro/editor/tests/headless_editor_fixture.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {
namespace {

namespace vp = vask::platform;
using testing::FakeHost;
using Log = std::vector<std::string>;

vp::PointF windowOfPage(float x, float y) {
    return {1 + (x - 1) * layout::pageScaleX, 62 + (y - 96) * layout::pageScaleY};
}

class TavroEditorDoubleClick : public testing::HeadlessEditorTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(openEditor());
    }
    void doubleClick(vp::PointF p) {
        system.click(*window, p.x, p.y);
        system.click(*window, p.x, p.y);
    }

};

// Handle x positions (page space) of the values the cases set.
constexpr float kGateOpenX = static_cast<float>((-40.0 + 104) / 104 * 986 + 67);         // threshold -40 dB
constexpr float kGateCloseX = static_cast<float>((-46.0 + 104) / 104 * 986 + 67);        // hysteresis 6 dB
constexpr float kTrackX = static_cast<float>((-24.0 + 72) / 84 * 818 + 67);              // threshold -24 dB

TEST_F(TavroEditorDoubleClick, GraphHandlesOpenTheirEntryOnlyOnTheHandle) {
    const float deEsserX = static_cast<float>(std::log(5000.0 / 1000.0) / std::log(20.0) * 986 + 67);  // 5 kHz
    struct Case {
        const char* what;
        PageKind page;
        float x, y;             // page space
        std::uint32_t entry;    // 0: no entry opens
    } cases[] = {
        {"gate open handle", PageKind::Gate, kGateOpenX + 9.5f, 180, 818},
        {"gate open lane, 10.5 off", PageKind::Gate, kGateOpenX + 10.5f, 180, 0},
        {"gate close handle", PageKind::Gate, kGateCloseX - 9.5f, 378, 824},
        {"gate close lane, far", PageKind::Gate, kGateCloseX + 40, 378, 0},
        {"track comp threshold", PageKind::TrackComp, kTrackX - 9.5f, 200, 801},
        {"track comp, 10.5 off", PageKind::TrackComp, kTrackX + 10.5f, 200, 0},
        {"de-esser frequency, 10.5 off", PageKind::DeEsser, deEsserX + 10.5f, 250, 834},
        {"de-esser frequency, 11.5 off", PageKind::DeEsser, deEsserX - 11.5f, 250, 0},
        {"multiband below", PageKind::Multiband, 0.25f * 517 + 72 + 9.5f, 360, 881},
        {"multiband above", PageKind::Multiband, 0.75f * 517 + 72 - 9.5f, 430, 884},
        {"multiband above, 10.5 off", PageKind::Multiband, 0.75f * 517 + 72 - 10.5f, 430, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.values[816] = 1;
        host.setPlain(818, -40);
        host.setPlain(824, 6);
        host.setPlain(801, -24);
        host.setPlain(834, 5000);
        host.setPlain(880, 1);  // the below side of band 1 compresses
        host.setPlain(883, 1);  // and so does the above side
        host.values[881] = 0.25;
        host.values[884] = 0.75;
        editor->showStage(c.page, true);
        ASSERT_EQ(editor->page(), c.page);
        host.log.clear();
        editor->onDoubleClick(windowOfPage(c.x, c.y));
        EXPECT_EQ(editor->valueEntryOpen(), c.entry != 0);
        if (c.entry != 0) {
            EXPECT_EQ(editor->valueEntryParameter(), c.entry);
        }
        EXPECT_EQ(host.log, Log{}) << "a double-click only opens the entry";
        editor->commitValueEntry(false);
    }
}

TEST_F(TavroEditorDoubleClick, KnobDoubleClickEndsTheFirstDragAndOpensTheEntry) {
    host.values[816] = 1;
    editor->showStage(PageKind::Gate, true);
    host.values[818] = 0.5;
    const vp::PointF p = knobCentre(818);
    system.pointerDown(*window, p.x, p.y);
    system.pointerMove(*window, p.x + 48, p.y);  // a drag the second press lands in
    ASSERT_NEAR(host.values[818], 0.75, 1e-9);
    host.log.clear();
    editor->onDoubleClick(p);
    EXPECT_EQ(host.log, Log{"end 818"}) << "no revert";
    EXPECT_NEAR(host.values[818], 0.75, 1e-9);
    ASSERT_TRUE(editor->valueEntryOpen());
    EXPECT_EQ(editor->valueEntryParameter(), 818u);
    EXPECT_EQ(editor->pressedControl(), -1);
    EXPECT_GE(editor->focusedControl(), 0);
    editor->commitValueEntry(false);

    // Through the window: two clicks in place make a double-click.
    system.pointerUp(*window, p.x + 48, p.y);
    system.manualClock().advanceMs(1000);
    doubleClick(p);
    EXPECT_TRUE(editor->valueEntryOpen());
    EXPECT_EQ(editor->valueEntryParameter(), 818u);
}

TEST_F(TavroEditorDoubleClick, AxisStripResetsTheZoomAndNothingFollowsAPressThatClosedAnOverlay) {
    editor->showStage(PageKind::Eq, true);
    ASSERT_EQ(editor->page(), PageKind::Eq);
    const vp::PointF strip = windowOfPage(layout::eqAxisStrip.x + 300, layout::eqAxisStrip.y + 9);
    editor->eqPage().setFrequencyView(0.25, 0.5);
    editor->setOverlayMode(OverlayMode::Rack);
    editor->onDoubleClick(strip);  // nothing while the rack strip is open
    EXPECT_EQ(editor->eqPageState().viewSpan, 0.5);
    editor->setOverlayMode(OverlayMode::None);
    doubleClick(strip);
    EXPECT_EQ(editor->eqPageState().viewStart, 0.0);
    EXPECT_EQ(editor->eqPageState().viewSpan, 1.0);

    // An empty spot of the graph: the first press closes the overlay, the second adds no band.
    const vp::PointF graph = windowOfPage(600, 200);
    editor->setOverlayMode(OverlayMode::Advanced);
    system.manualClock().advanceMs(1000);
    host.log.clear();
    doubleClick(graph);
    EXPECT_EQ(editor->overlay(), OverlayMode::None);
    EXPECT_EQ(host.log, Log{});
    EXPECT_FALSE(editor->bandsFullNotice()) << "no placement was tried";
    system.manualClock().advanceMs(1000);
    doubleClick(graph);  // without the overlay it tries (the fake host's bands are all taken)
    EXPECT_TRUE(editor->bandsFullNotice());
}

TEST_F(TavroEditorDoubleClick, F1TurnsTheEqHintsOnAndOffOnlyOnTheEqPage) {
    editor->showStage(PageKind::Eq, true);
    EXPECT_TRUE(system.keyDown(*window, vp::Key::F1));
    EXPECT_TRUE(editor->eqPageState().hintsShown);
    EXPECT_TRUE(editor->eqPageState().hintText == std::u16string_view{u"Hover an EQ control for its shortcut"});
    EXPECT_TRUE(system.keyDown(*window, vp::Key::F1));
    EXPECT_FALSE(editor->eqPageState().hintsShown);
    EXPECT_TRUE(editor->eqPageState().hintText.empty());

    host.values[816] = 1;
    editor->showStage(PageKind::Gate, true);
    EXPECT_FALSE(system.keyDown(*window, vp::Key::F1)) << "the host gets F1 elsewhere";
    EXPECT_FALSE(editor->eqPageState().hintsShown);
}

}  // namespace
}  // namespace tavro::ui
