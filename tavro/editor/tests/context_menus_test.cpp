// The parameter context menu's items: the knob group with MIDI learn, the
// band group, the EQ graph's commands and the three shared groups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavro/editor/context_menus.h"
#include "tavro/editor/tests/fake_host.h"

namespace tavro::ui {
namespace {

namespace vp = vask::platform;
using testing::FakeHost;

// The menu as "id:text" lines ("-" for a separator, "[off]" grayed, "[x]" checked).
std::vector<std::string> menuLines(const vp::Menu& menu) {
    std::vector<std::string> out;
    for (const vp::MenuItem& item : menu.items) {
        if (item.separator) {
            out.push_back("-");
            continue;
        }
        std::string line = std::to_string(item.id) + ":" + item.text;
        if (!item.enabled) line += " [off]";
        if (item.checked) line += " [x]";
        out.push_back(line);
    }
    return out;
}

using Lines = std::vector<std::string>;

TEST(TavroParameterMenu, KnobItemsWithMidiLearnStates) {
    FakeHost host;
    ParameterMenuFacts f;
    f.knob = true;
    f.parameter = 801;
    EXPECT_EQ(menuLines(buildParameterMenu(f, host)),
              (Lines{"1:Enter value\xE2\x80\xA6", "2:Reset to default"}));
    f.applicable = true;
    EXPECT_EQ(menuLines(buildParameterMenu(f, host)).size(), 2u) << "no MIDI items when the host cannot learn";
    f.canLearnMidi = true;
    EXPECT_EQ(menuLines(buildParameterMenu(f, host)),
              (Lines{"1:Enter value\xE2\x80\xA6", "2:Reset to default", "-", "7:Learn MIDI CC\xE2\x80\xA6"}));
    f.assignment = {0, 74, true};
    EXPECT_EQ(menuLines(buildParameterMenu(f, host)),
              (Lines{"1:Enter value\xE2\x80\xA6", "2:Reset to default", "-", "7:Learn MIDI CC\xE2\x80\xA6",
                     "9:Forget MIDI Ch 1 \xC2\xB7 CC 74"}));
    // Learning (for whatever parameter): cancel instead of learn.
    f.learning = true;
    EXPECT_EQ(menuLines(buildParameterMenu(f, host))[3], "8:Cancel MIDI Learn");
    // Not applicable now: no MIDI items even when the host could learn.
    f.applicable = false;
    EXPECT_EQ(menuLines(buildParameterMenu(f, host)).size(), 2u);
    // A knob inside the graph gets only the knob group.
    f.inGraph = true;
    f.band = 3;
    EXPECT_EQ(menuLines(buildParameterMenu(f, host)).size(), 2u);

    EXPECT_EQ(forgetMidiItemText(-2, -1), "Forget MIDI Ch -1 \xC2\xB7 CC -1");
    EXPECT_EQ(forgetMidiItemText(15, 127), "Forget MIDI Ch 16 \xC2\xB7 CC 127");
}

TEST(TavroParameterMenu, BandItemsGrayByMissingSlotsAndShape) {
    FakeHost host;
    ParameterMenuFacts f;
    f.band = 2;
    f.bandEnableExists = f.bandFrequencyExists = f.bandGainExists = f.bandQExists = true;
    const struct { std::int32_t shape; bool gain; } shapes[] = {
        {0, true}, {1, true}, {2, true}, {3, false}, {4, false}, {5, false}, {6, false}, {7, true}, {8, false},
    };
    for (const auto& s : shapes) {
        f.bandShape = s.shape;
        const Lines lines = menuLines(buildParameterMenu(f, host));
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[2], s.gain ? "5:Reset gain" : "5:Reset gain [off]") << s.shape;
    }
    f.bandShape = 0;
    f.bandEnableExists = false;
    f.bandQExists = false;
    EXPECT_EQ(menuLines(buildParameterMenu(f, host)),
              (Lines{"3:Disable band [off]", "4:Reset frequency", "5:Reset gain", "6:Reset Q [off]"}));
    f.bandGainExists = false;
    EXPECT_EQ(menuLines(buildParameterMenu(f, host))[2], "5:Reset gain [off]");
    // Nothing under the point: no items.
    EXPECT_TRUE(buildParameterMenu(ParameterMenuFacts{}, host).items.empty());
}

TEST(TavroParameterMenu, GraphItemsFollowHistoryPresetsSelectionClipboardAndTools) {
    FakeHost host;
    ParameterMenuFacts f;
    f.inGraph = true;
    EXPECT_EQ(menuLines(buildParameterMenu(f, host)),
              (Lines{"105:Undo EQ edit\tCtrl+Z [off]", "106:Redo EQ edit\tCtrl+Y [off]", "-",
                     "109:EQ preset library\xE2\x80\xA6 [off]", "107:Load EQ preset\xE2\x80\xA6 [off]",
                     "108:Save EQ preset\xE2\x80\xA6 [off]", "-", "100:Select active bands\tCtrl+A",
                     "101:Copy selected bands\tCtrl+C [off]", "102:Paste bands\tCtrl+V [off]", "-",
                     "103:Smart placement\tG [off]", "104:Sketch correction\tK [off]"}));
    host.eqUndo = true;
    host.eqPresetNode = 3;
    f.selectionEmpty = false;
    f.componentHandler = true;
    f.clipboardHasBands = true;
    f.toolMode = 2;
    EXPECT_EQ(menuLines(buildParameterMenu(f, host)),
              (Lines{"105:Undo EQ edit\tCtrl+Z", "106:Redo EQ edit\tCtrl+Y [off]", "-",
                     "109:EQ preset library\xE2\x80\xA6", "107:Load EQ preset\xE2\x80\xA6",
                     "108:Save EQ preset\xE2\x80\xA6", "-", "100:Select active bands\tCtrl+A",
                     "101:Copy selected bands\tCtrl+C", "102:Paste bands\tCtrl+V", "-",
                     "103:Smart placement\tG", "104:Sketch correction\tK [x]"}));
    // Paste needs the component handler as well as the clipboard.
    f.componentHandler = false;
    EXPECT_EQ(menuLines(buildParameterMenu(f, host))[9], "102:Paste bands\tCtrl+V [off]");
    // A band handle in the graph: band items, a separator, then the graph items.
    f.band = 0;
    const Lines withBand = menuLines(buildParameterMenu(f, host));
    ASSERT_EQ(withBand.size(), 18u);
    EXPECT_EQ(withBand[0], "3:Disable band [off]");
    EXPECT_EQ(withBand[4], "-");
    EXPECT_EQ(withBand[5], "105:Undo EQ edit\tCtrl+Z");
    // No id of 10..99 ever.
    for (int id : buildParameterMenu(f, host).choosableIds()) EXPECT_TRUE(id < 10 || id >= 100) << id;
}

}  // namespace
}  // namespace tavro::ui
