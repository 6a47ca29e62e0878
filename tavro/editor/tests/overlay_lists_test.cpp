// The overlays' control lists: advanced row per page, rack strip in both
// modes, add-module popup bounds and rows.
#include <gtest/gtest.h>

#include <functional>

#include "tavro/editor/layout.h"
#include "tavro/editor/tests/fake_host.h"
#include "tavro/editor/tests/list_expectations.h"

namespace tavro::ui {
namespace {

using testing::ControlRow;
using testing::expectList;
using testing::ModelFixture;
using K = ControlKind;

// Builds the rectangle of one slot in the advanced row, which is 497 down and 138 tall. In each
// table below, a slot's x is the previous slot's x plus its width: row(1, 200) is followed by
// row(201, 200).
constexpr RectF row(float x, float width) { return {x, 497, width, 138}; }

// Covers one case per page, or per meter view on Output, with the advanced overlay open. The
// expected rows of a page's advanced row must match exactly; De-Hum and Smooth expect an empty
// list.
TEST(EditorOverlayLists, AdvancedRowOfEveryPage) {
    struct Case {
        PageKind page;
        // Only the Output cases set this; the other pages use 0. On Output, the same trim
        // parameter 21 is labelled "Pre-limiter trim" and made wider under Finish, and is labelled
        // "Final trim" under Peaks and Loudness.
        std::int32_t meterView;
        std::vector<ControlRow> rows;
    } cases[] = {
        {PageKind::NoiseReduction, 0,
         {{u"Limit", K::knob, 978, 0, row(1, 200)}, {u"Clear profile", K::noiseLearn, 0, 3, row(201, 200)}}},
        {PageKind::Eq, 0,
         {{u"EQ gain scale", K::knob, 24, 0, row(1, 255)},
          {u"Auto gain", K::toggleParameter, 25, 0, row(256, 180)},
          {u"Character ▾", K::eqCharacterMenu, 26, 0, row(436, 200)}}},
        {PageKind::Gate, 0,
         {{u"Attack", K::knob, 821, 0, row(1, 223)},
          {u"Hold", K::knob, 822, 0, row(224, 223)},
          {u"Release", K::knob, 823, 0, row(447, 223)},
          {u"Ratio · Expand", K::knob, 819, 0, row(670, 223)}}},
        {PageKind::TrackComp, 0,
         {{u"Knee", K::knob, 803, 0, row(1, 192)},
          {u"Attack", K::knob, 804, 0, row(193, 463)},
          {u"Release", K::knob, 805, 0, row(656, 463)}}},
        {PageKind::DeEsser, 0,
         {{u"Ratio", K::knob, 836, 0, row(1, 224)},
          {u"Attack", K::knob, 838, 0, row(225, 224)},
          {u"Release", K::knob, 839, 0, row(449, 224)}}},
        {PageKind::Multiband, 0,
         {{u"Attack", K::knob, 866, 0, row(1, 231)},
          {u"Release", K::knob, 867, 0, row(232, 231)},
          {u"Max lift", K::knob, 868, 0, row(463, 231)},
          {u"Max cut", K::knob, 869, 0, row(694, 231)}}},
        {PageKind::Glue, 0, {{u"Attack", K::knob, 771, 0, row(1, 224)}, {u"Release", K::knob, 772, 0, row(225, 224)}}},
        {PageKind::Transient, 0, {{u"Onset", K::knob, 851, 0, row(1, 224)}, {u"Tail", K::knob, 852, 0, row(225, 224)}}},
        {PageKind::Clip, 0, {{u"Input trim", K::knob, 918, 0, row(1, 248)}, {u"Mix", K::knob, 916, 0, row(249, 248)}}},
        {PageKind::Output, kMeterFinish, {{u"Pre-limiter trim", K::knob, 21, 0, row(1, 248)}}},
        {PageKind::Output, kMeterPeaks, {{u"Final trim", K::knob, 21, 0, row(1, 224)}}},
        {PageKind::Output, kMeterLoudness, {{u"Final trim", K::knob, 21, 0, row(1, 224)}}},
        {PageKind::Output, kMeterCompare,
         {{u"Load WAV", K::loadWav, 0, 0, row(1, 230)},
          {u"Rewind", K::transport, 0, 2, row(231, 190)},
          {u"Clear WAV", K::transport, 0, 6, row(421, 210)}}},
        {PageKind::Utility, 0, {{u"Input trim", K::knob, 944, 0, row(1, 224)}}},
        {PageKind::DeHum, 0, {}},
        {PageKind::Smooth, 0, {}},
    };
    // Each case gets a fresh fixture, so the page, meter view and overlay set here are its only
    // changes from the fixture defaults. The page's enum value labels any failure.
    for (const auto& c : cases) {
        ModelFixture f;
        f.state.page = c.page;
        f.state.meterView = c.meterView;
        f.state.overlay = OverlayMode::Advanced;
        expectList(f.model().currentControls(), c.rows, false, "page " + std::to_string(static_cast<int>(c.page)));
    }
}

// Each case changes the host or telemetry through its setup lambda and then compares
// layoutStageControls directly. The overlay is not set here, unlike the test above.
TEST(EditorOverlayLists, AdvancedRowVariants) {
    struct Case {
        const char* what;
        PageKind page;
        std::function<void(ModelFixture&)> setup;
        // The rows expected after setup, in list order, with the same x chaining as the table
        // above.
        std::vector<ControlRow> rows;
    } cases[] = {
        {"EQ without character", PageKind::Eq, [](ModelFixture& f) { f.host.missing = {26}; },
         {{u"EQ gain scale", K::knob, 24, 0, row(1, 255)}, {u"Auto gain", K::toggleParameter, 25, 0, row(256, 180)}}},
        {"gate in expand mode", PageKind::Gate, [](ModelFixture& f) { f.host.setPlain(817, 1); },
         {{u"Attack", K::knob, 821, 0, row(1, 223)},
          {u"Hold", K::knob, 822, 0, row(224, 223)},
          {u"Release", K::knob, 823, 0, row(447, 223)},
          {u"Ratio", K::knob, 819, 0, row(670, 223)}}},
        {"finish selected without a limiter shows peaks' row", PageKind::Output,
         [](ModelFixture& f) { f.state.meterView = kMeterFinish; f.host.missing = {929, 930, 931, 932}; },
         {{u"Final trim", K::knob, 21, 0, row(1, 224)}}},
        {"compare, raw input, reference loaded and looping", PageKind::Output,
         [](ModelFixture& f) {
             // With both of these playback flags set, the Compare row expects "Replace WAV", "Loop
             // on" and a position field. These push "Clear WAV" out to x 888.
             f.state.meterView = kMeterCompare;
             f.telemetry.playback.flags[3] = true;
             f.telemetry.playback.flags[2] = true;
         },
         {{u"Replace WAV", K::loadWav, 0, 0, row(1, 230)},
          {u"Rewind", K::transport, 0, 2, row(231, 190)},
          {u"Loop on", K::transport, 0, 5, row(421, 195)},
          {u"Position (seconds)", K::positionSeconds, 0, 0, row(616, 272)},
          {u"Clear WAV", K::transport, 0, 6, row(888, 210)}}},
        {"compare, WAV source, nothing loaded", PageKind::Output,
         [](ModelFixture& f) { f.state.meterView = kMeterCompare; f.telemetry.playback.monitor[2] = true; },
         {{u"Rewind", K::transport, 0, 2, row(1, 190)}, {u"Clear WAV", K::transport, 0, 6, row(191, 210)}}},
        {"compare, WAV source, loaded", PageKind::Output,
         [](ModelFixture& f) {
             // This case sets the monitor slot of the case above that had nothing loaded, plus the
             // loaded flag. The position and loop rows stay absent; only the loader label changes
             // to "Replace WAV".
             f.state.meterView = kMeterCompare;
             f.telemetry.playback.monitor[2] = true;
             f.telemetry.playback.flags[3] = true;
         },
         {{u"Replace WAV", K::loadWav, 0, 0, row(1, 230)},
          {u"Rewind", K::transport, 0, 2, row(231, 190)},
          {u"Clear WAV", K::transport, 0, 6, row(421, 210)}}},
        {"compare, raw input, the loader holds a file", PageKind::Output,
         [](ModelFixture& f) { f.state.meterView = kMeterCompare; f.telemetry.playback.referenceStatus = 2; },
         {{u"Replace WAV", K::loadWav, 0, 0, row(1, 230)},
          {u"Rewind", K::transport, 0, 2, row(231, 190)},
          {u"Clear WAV", K::transport, 0, 6, row(421, 210)}}},
    };
    // Setup runs after the page is set. A setup that changes meterView therefore overrides the
    // fixture default before the layout is built.
    for (const auto& c : cases) {
        ModelFixture f;
        f.state.page = c.page;
        c.setup(f);
        expectList(f.model().layoutStageControls(), c.rows, false, c.what);
    }
}

// Fixed-stage strip: the expected rows of stage kind k at slot x, or hidden.
void appendFixedStage(std::vector<ControlRow>& rows, std::int32_t k, float x, bool shown, std::u16string_view onOff) {
    // Looks up the enable id and name by stage kind, so k must lie in 0..kStagePageCount-1.
    const std::uint32_t enable = kStageEnableIds[static_cast<std::size_t>(k)];
    const std::u16string_view name = kStageNames[static_cast<std::size_t>(k)];
    // A hidden stage still contributes its three rows, with empty bounds. The list therefore keeps
    // three rows for every stage kind whether or not it is shown.
    if (!shown) {
        rows.push_back({u"Remove", K::removeModule, enable, k, {}});
        rows.push_back({name, K::selectModule, 0, k, {}});
        rows.push_back({u"", K::toggleModuleActive, enable, k, {}});
        return;
    }
    // A shown slot is 76 wide from x: Remove sits at x+53, 550 down; the selector is 548..600; the
    // on/off toggle is 64 by 21 at x+6, 600 down.
    rows.push_back({u"Remove", K::removeModule, enable, k, {x + 53, 550, 22, 22}});
    rows.push_back({name, K::selectModule, 0, k, {x, 548, 76, 52}});
    rows.push_back({onOff, K::toggleModuleActive, enable, k, {x + 6, 600, 64, 21}});
}

// Rack overlay with no rack connection: the strip is built from fixed stages. Three kinds (1, 2
// and 3) get slots and the rest are hidden rows.
TEST(EditorOverlayLists, FixedStageRackStrip) {
    ModelFixture f;
    f.state.overlay = OverlayMode::Rack;
    // These are the enable ids of the two stages placed in the rack. Setting 20 to 1 below makes
    // only that one read "On".
    f.host.inRack = {20, 816};             // EQ (on) and Gate (off) in the rack
    f.host.setPlain(20, 1);
    f.telemetry.noiseOption.effective = 1;  // Noise Reduction off but still applied
    // "Add" comes first in the list but sits after the three shown slots: 23 + 3*92 = 299.
    std::vector<ControlRow> rows{{u"Add", K::openAddModulePopup, 0, 0, {23 + 3 * 92, 548, 76, 76}}};
    float x = 23;
    // x moves on by 92 only for shown kinds, so the three slots land at 23, 115 and 207.
    for (std::int32_t k = 0; k < kStagePageCount; ++k) {
        const bool shown = k == 1 || k == 2 || k == 3;
        appendFixedStage(rows, k, x, shown, k == 2 ? u"On" : u"Off");
        if (shown) x += 92;
    }
    const auto list = f.model().currentControls();
    // 34 = one "Add" + 3 rows for each of the 11 stage kinds.
    EXPECT_EQ(list.size(), 34u);
    expectList(list, rows, false, "fixed strip");
}

// Makes rack entries from (node, enable) pairs, each with the third field set to 1 and the last
// two set to 0.
std::vector<RackEntry> rackOf(std::initializer_list<std::pair<std::int32_t, std::uint32_t>> nodes) {
    std::vector<RackEntry> out;
    for (auto [node, enable] : nodes) out.push_back({node, enable, 1, 0, 0});
    return out;
}

// Uses the connected-rack panel. Entries cycle through the enable ids with i % 11, so entry 11
// (node 12) repeats the enable id of entry 0 (node 1).
TEST(EditorOverlayLists, RackEntriesStripScrolled) {
    // 12 entries at offset 2: "‹", entries 2..11, "Add", no "›".
    ModelFixture f;
    f.host.rackConnected = true;
    for (std::int32_t i = 0; i < 12; ++i)
        f.host.rack.push_back({i + 1, kStageEnableIds[static_cast<std::size_t>(i % 11)], 1, 0, 0});
    // Only entry 4 is inactive, pending and stalled, so the per-control flag checks below see both
    // values.
    f.host.rack[4].active = 0;
    f.host.rack[4].pending = 1;
    f.host.rack[4].stalled = 1;
    // Offset 2 with 12 entries shows entries 2..11 in the ten slots. So there is a left arrow, and
    // the last entry is already visible, so there is no right arrow.
    f.state.rackScrollOffset = 2;
    const auto list = f.model().layoutRackPanel();
    // One left arrow, three rows for each of the ten slots, and "Add".
    ASSERT_EQ(list.size(), 1u + 30u + 1u);
    EXPECT_EQ(list.front().kind, K::scrollRackStrip);
    EXPECT_EQ(list.front().argument, -1);
    // The left arrow's argument is -1 and its x comes from the layout constant.
    EXPECT_EQ(list.front().bounds.x, layout::rackScrollLeft.x);
    for (std::size_t slot = 0; slot < 10; ++slot) {
        const RackEntry& e = f.host.rack[slot + 2];
        const auto kind = stageKindOfEnableId(e.enableId);
        // The connected strip starts its slots at 42, 92 apart, so slot 9 is at 870.
        const float x = 42 + 92 * static_cast<float>(slot);
        const std::u16string_view onOff = e.active ? u"On" : u"Off";
        const ControlRow rows[] = {{u"Remove", K::removeModule, e.enableId, kind, {x + 53, 550, 22, 22}},
                                   {kStageNames[static_cast<std::size_t>(kind)], K::selectModule, 0, kind, {x, 548, 76, 52}},
                                   {onOff, K::toggleModuleActive, e.enableId, kind, {x + 6, 600, 64, 21}}};
        // Rows for a slot start at 1 + 3*slot, after the left arrow.
        testing::expectRows(list, 1 + 3 * slot, rows, false, "slot " + std::to_string(slot));
        // Every row of a slot carries its entry's node id, enable id and the three state flags.
        // The flags are compared as booleans against nonzero.
        for (std::size_t i = 0; i < 3; ++i) {
            const Control& c = list[1 + 3 * slot + i];
            EXPECT_EQ(c.nodeId, static_cast<std::uint32_t>(e.nodeId));
            EXPECT_EQ(c.nodeEnableId, e.enableId);
            EXPECT_EQ(c.nodeActive, e.active != 0);
            EXPECT_EQ(c.nodePending, e.pending != 0);
            EXPECT_EQ(c.nodeRestartNeeded, e.stalled != 0);
        }
    }
    const Control& add = list.back();
    EXPECT_EQ(add.kind, K::openAddModulePopup);
    // "Add" follows the tenth slot: 42 + 920 = 962.
    EXPECT_EQ(add.bounds.x, 42 + 92 * 10);
    // The first of two De-Hum nodes (1 and 12) is instance 1, the second (slot 9) instance 2.
    EXPECT_EQ(list[1 + 3 * 9 + 1].instanceNumber, 2);
    // Slot 2 is entry 4, whose enable id appears once in the rack, so its instance number stays 0.
    EXPECT_EQ(list[1 + 3 * 2 + 1].instanceNumber, 0);  // entry 4: the only Track Comp
}

// Calls layoutRackStrip with the entries directly. Each case checks the control count, whether a
// left arrow leads, whether a right arrow (argument 1) ends the list, and whether "Add" is
// present.
TEST(EditorOverlayLists, RackEntriesStripEdges) {
    struct Case {
        const char* what;
        std::vector<RackEntry> rack;
        std::int32_t offset;
        std::size_t controls;
        bool left, add, right;
    } cases[] = {
        {"empty rack", {}, 5, 1, false, true, false},
        {"12 entries at the start", rackOf({{1, 960}, {2, 976}, {3, 20}, {4, 816}, {5, 800}, {6, 832}, {7, 864},
                                            {8, 768}, {9, 784}, {10, 848}, {11, 912}, {12, 20}}),
         0, 30 + 1 + 1, false, true, true},
        {"an entry of no stage and one of node 0 take no slot", rackOf({{1, 960}, {2, 17}, {0, 20}, {3, 816}}), 0,
         6 + 1, false, true, false},
    };
    for (const auto& c : cases) {
        ModelFixture f;
        f.state.rackScrollOffset = c.offset;
        const auto list = f.model().layoutRackStrip(c.rack);
        EXPECT_EQ(list.size(), c.controls) << c.what;
        // The list.empty() guards keep front() and back() off an empty list.
        EXPECT_EQ(!list.empty() && list.front().kind == K::scrollRackStrip, c.left) << c.what;
        EXPECT_EQ(!list.empty() && list.back().kind == K::scrollRackStrip && list.back().argument == 1, c.right) << c.what;
        bool add = false;
        for (const auto& control : list) add = add || control.kind == K::openAddModulePopup;
        EXPECT_EQ(add, c.add) << c.what;
    }
    // Two EQ nodes 3 and 12: instance numbers 1 and 2 whatever their order in the strip.
    ModelFixture f;
    // Node 12 comes before node 3 in the strip, yet instance numbers follow the node ids.
    const auto list = f.model().layoutRackStrip(rackOf({{12, 20}, {3, 20}}));
    // No left arrow here, so index 1 is the first slot's selector and index 4 is the second's.
    EXPECT_EQ(list[1].instanceNumber, 2);
    EXPECT_EQ(list[4].instanceNumber, 1);
    // Index 6 is the row after the two three-row slots.
    EXPECT_EQ(list[6].bounds.x, 42 + 2 * 92);  // "Add" in the third slot
}

// Thirty-two entries of one kind fill the rack, so no "Add" control appears in the strip and the
// popup lists nothing.
TEST(EditorOverlayLists, FullRackHasNoAddAndAnEmptyPopup) {
    ModelFixture f;
    f.host.rackConnected = true;
    for (std::int32_t i = 0; i < 32; ++i) f.host.rack.push_back({i + 1, 20, 1, 0, 0});
    // With 32 entries and ten slots, the largest offset is 32 - 10 = 22.
    f.state.rackScrollOffset = 100;  // clamped to 22
    const auto strip = f.model().layoutRackPanel();
    // One left arrow plus ten slots, and no right arrow at the end.
    EXPECT_EQ(strip.size(), 1u + 30u);
    for (const auto& c : strip) EXPECT_NE(c.kind, K::openAddModulePopup);
    // Index 2 is the first slot's selector, which is entry 22 (node 23).
    EXPECT_EQ(strip[2].nodeId, 23u);
    const RectF popup = f.model().addModulePopupBounds();
    // No rows: 0*28 + 38 = 66. The popup's bottom is at 542.
    EXPECT_EQ(popup.height, 66);
    EXPECT_EQ(popup.y, 542 - 66);
    // 42 + 920 would run off the right. The limit is 1 + 1118 - 10 - 248 = 861.
    EXPECT_EQ(popup.x, 861);  // 42 + 920 limited to 1 + 1118 - 10 - 248
    const auto rows = f.model().layoutAddModulePopup(popup);
    // Two rows for each of the 11 kinds, every one with empty bounds.
    ASSERT_EQ(rows.size(), 22u);
    for (const auto& c : rows) EXPECT_FALSE(hasArea(c.bounds));
}

// Two rack entries put the popup at the third slot: x = 42 + 184 = 226. The height is 11*28 + 38 =
// 346, so y = 542 - 346 = 196.
TEST(EditorOverlayLists, AddModulePopupWithRackEntries) {
    ModelFixture f;
    f.host.rackConnected = true;
    f.host.rack = rackOf({{3, 20}, {4, 816}});
    f.state.overlay = OverlayMode::AddModule;
    const RectF b = f.model().addModulePopupBounds();
    const RectF expected{42 + 2 * 92, 542 - (11 * 28 + 38), 248, 11 * 28 + 38};
    EXPECT_EQ(b.x, expected.x);
    EXPECT_EQ(b.y, expected.y);
    EXPECT_EQ(b.width, expected.width);
    EXPECT_EQ(b.height, expected.height);
    std::vector<ControlRow> rows;
    // All 11 kinds are listed as addRackModule rows, including the two already in the rack. The
    // name is 174 wide at x+6 and "Add" is 62 wide at x+180, with rows 28 apart from 32 below the
    // top.
    for (std::int32_t k = 0; k < kStagePageCount; ++k) {
        const float y = b.y + 32 + 28 * static_cast<float>(k);
        const std::uint32_t enable = kStageEnableIds[static_cast<std::size_t>(k)];
        rows.push_back({kStageNames[static_cast<std::size_t>(k)], K::addRackModule, enable, k, {b.x + 6, y, 174, 28}});
        rows.push_back({u"Add", K::addRackModule, enable, k, {b.x + 180, y, 62, 28}});
    }
    expectList(f.model().currentControls(), rows, false, "rack popup");
}

// No rack connection, so the popup lists fixed stages as selectPage/addModule rows.
TEST(EditorOverlayLists, AddModulePopupWithFixedStages) {
    // Shown: EQ and Gate. Without parameters: Smooth (page unavailable).
    // Glue's enable is missing but its page is available: a name spanning the row, no "Add".
    ModelFixture f;
    // The enable ids of the two stages already placed.
    f.host.inRack = {20, 816};
    // Missing ids 784..786 and enable 768 produce the two cases the comment above describes.
    for (std::uint32_t id = 784; id <= 786; ++id) f.host.missing.insert(id);
    f.host.missing.insert(768);
    f.state.overlay = OverlayMode::AddModule;
    const RectF b = f.model().addModulePopupBounds();
    // Eight rows: 8*28 + 38 = 262. The popup sits after the two placed stages at 23 + 184 = 207.
    const std::int32_t rowCount = 8;  // 11 - EQ, Gate, Smooth
    EXPECT_EQ(b.height, rowCount * 28 + 38);
    EXPECT_EQ(b.x, 23 + 2 * 92);
    EXPECT_EQ(b.y, 542 - b.height);
    std::vector<ControlRow> rows;
    // y advances only for rows that are shown, so the hidden kinds leave no gaps.
    float y = b.y + 32;
    for (std::int32_t k = 0; k < kStagePageCount; ++k) {
        const std::uint32_t enable = kStageEnableIds[static_cast<std::size_t>(k)];
        const std::u16string_view name = kStageNames[static_cast<std::size_t>(k)];
        // Kinds 2, 3 and 8 keep both rows with empty bounds.
        if (k == 2 || k == 3 || k == 8) {
            rows.push_back({name, K::selectPage, 0, k, {}});
            rows.push_back({u"Add", K::addModule, enable, k, {}});
        } else if (k == 7) {
            // The name widens to 236, from x+6 to x+242, taking the room of the absent "Add".
            rows.push_back({name, K::selectPage, 0, k, {b.x + 6, y, 236, 28}});
            rows.push_back({u"Add", K::addModule, enable, k, {}});
            y += 28;
        } else {
            rows.push_back({name, K::selectPage, 0, k, {b.x + 6, y, 174, 28}});
            rows.push_back({u"Add", K::addModule, enable, k, {b.x + 180, y, 62, 28}});
            y += 28;
        }
    }
    expectList(f.model().currentControls(), rows, false, "fixed popup");
}

// An overlay value outside the named modes gives an empty control list.
TEST(EditorOverlayLists, UnknownOverlayHasNoControls) {
    ModelFixture f;
    // The value 9 is cast from an integer and names no mode.
    f.state.overlay = static_cast<OverlayMode>(9);
    EXPECT_TRUE(f.model().currentControls().empty());
}

}  // namespace
}  // namespace tavro::ui
