// The rack strip, its items, the dragged tile's preview and the add-module
// popup: drop targets, item looks, notices and markers, the popup's items
// and empty texts, and frames of the strip in both modes and the popup kept
// as PNGs for looking at.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "platform/image_codec.h"
#include "platform/raster_canvas.h"
#include "platform/recording_canvas.h"
#include "platform/tests/testkit.h"
#include "tavro/editor/control_model.h"
#include "tavro/editor/layout.h"
#include "tavro/editor/tests/fake_host.h"
#include "tavro/pages/header_painting.h"
#include "tavro/pages/output_meter_painting.h"
#include "tavro/pages/rack_strip_painting.h"
#include "testsupport/test_paths.h"

namespace tavro::ui {
namespace {

namespace vp = vask::platform;
using testing::FakeHost;

// Indexes kStageEnableIds by the kind's underlying value, so every kind passed in must fall inside
// that array.
std::uint32_t enableOf(PageKind kind) { return kStageEnableIds[static_cast<std::size_t>(kind)]; }

// Stores each flag as the integer 0 or 1. In the strip test below, a stalled entry is what brings
// up the "Host restart needed" notice.
RackEntry entry(std::int32_t node, PageKind kind, bool active = true, bool pending = false, bool stalled = false) {
    RackEntry e;
    e.nodeId = node;
    e.enableId = enableOf(kind);
    e.active = active ? 1 : 0;
    e.pending = pending ? 1 : 0;
    e.stalled = stalled ? 1 : 0;
    return e;
}

// Nodes 1..n of cycling stage kinds.
std::vector<RackEntry> plainRack(int n) {
    std::vector<RackEntry> out;
    // Kinds cycle through the underlying values 2 to 10 (2 + i % 9). For example, node 1 gets
    // value 2, node 9 gets value 10, and node 10 wraps back to value 2, so a rack of ten or more
    // repeats kinds.
    for (int i = 0; i < n; ++i) out.push_back(entry(i + 1, static_cast<PageKind>(2 + i % 9)));
    return out;
}

// Fields are held, moved, node and pointer position. The default y of 580 lies inside the strip's
// band: the drop cases reject 536 as above it and 635 as below it.
RackTileDrag dragOf(std::uint32_t node, float x, float y = 580, bool moved = true) {
    return {true, moved, node, {x, y}};
}

// A host, telemetry and state with the paint context over them.
struct RackFixture {
    FakeHost host;
    TelemetrySnapshot telemetry;
    ControlState state;
    RackPaintContext context;
    // The paint context keeps pointers to this object's own host, telemetry and state. The fixture
    // should stay where it was built, because a copy would still point at the original's members.
    RackFixture() {
        state.overlay = OverlayMode::Rack;
        context.base.host = &host;
        context.base.telemetry = &telemetry;
        context.base.state = &state;
    }
    void rack(std::vector<RackEntry> entries) {
        // A connected host switches the panel into rack mode, with one tile per entry. Without
        // this call, the fixed-stage layout is built from host.inRack.
        host.rackConnected = true;
        host.rack = std::move(entries);
    }
    // A fresh model is built over the current host, telemetry and state on each call. Changes made
    // after an earlier panel() call show up in the next layout.
    ControlModel model() { return ControlModel(host, telemetry, state); }
    std::vector<Control> panel() { return model().layoutRackPanel(); }
    // Index of the control of `kind` for a node (rack mode) or stage (fixed mode).
    std::int32_t indexOf(const std::vector<Control>& list, ControlKind kind, std::uint32_t node, int stage = -1) {
        // This is a linear search for the first match. A nonzero node matches on nodeId; node 0
        // matches on argument == stage instead. It returns -1 when nothing matches, and callers
        // index the list with the result without checking.
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i].kind == kind && (node ? list[i].nodeId == node : list[i].argument == stage))
                return static_cast<std::int32_t>(i);
        return -1;
    }
};

TEST(TavroRackDrop, TargetsFollowTheSlotCentresAndNoOpDropsAreInvalid) {
    // The target is the node the dragged one will sit in front of, with 0 meaning the end. A drop
    // that would leave the order unchanged is invalid, such as node 5 dropped at the end or node 2
    // dropped onto itself.
    const std::vector<RackEntry> five = plainRack(5);  // slots at x 42, 134, 226, 318, 410
    const std::vector<RackEntry> fourteen = plainRack(14);
    // Targets are compared only for valid cases. An invalid case's target column is never checked.
    const struct {
        const char* what;
        const std::vector<RackEntry>* rack;
        RackTileDrag drag;
        std::int32_t firstVisible;
        std::int32_t target;
        bool valid;
    } cases[] = {
        {"left of the first tile", &five, dragOf(2, 60), 0, 1, true},
        {"onto itself", &five, dragOf(2, 150), 0, 3, false},
        {"onto its right neighbour's left half", &five, dragOf(2, 250), 0, 3, false},
        {"past its neighbour's centre", &five, dragOf(2, 300), 0, 4, true},
        {"right of every tile: the end", &five, dragOf(2, 1000), 0, 0, true},
        {"the last node to the end", &five, dragOf(5, 1000), 0, 0, false},
        {"the last node to the front", &five, dragOf(5, 60), 0, 1, true},
        {"not moved yet", &five, dragOf(2, 60, 580, false), 0, 0, false},
        {"above the strip", &five, dragOf(2, 60, 536), 0, 0, false},
        {"below the strip", &five, dragOf(2, 60, 635), 0, 0, false},
        {"a node no longer in the rack", &five, dragOf(9, 60), 0, 0, false},
        {"scrolled past count - 10: window clamped to the last ten", &fourteen, dragOf(1, 50), 20, 5, true},
        {"right of the window: the first entry after it", &fourteen, dragOf(3, 1050), 0, 11, true},
        {"right of the window, the first after it is the next node", &fourteen, dragOf(11, 1050), 0, 12, false},
        {"right of the window, skipping the dragged node", &fourteen, dragOf(12, 1050, 580), 1, 13, false},
    };
    // Each case runs independently over its own rack pointer and first visible index.
    for (const auto& c : cases) {
        // With fourteen entries and firstVisible 20, the window is clamped to 14 - 10 = 4. Index 4
        // holds node 5, so a drop at x 50 lands in front of node 5.
        const RackDropTarget t = rackDropTarget(*c.rack, c.drag, c.firstVisible);
        EXPECT_EQ(t.valid, c.valid) << c.what;
        if (c.valid) {
            EXPECT_EQ(t.target, c.target) << c.what;
        }
    }
    // A released drag is never a valid drop, even at the same position that gives target 1 in the
    // first case.
    RackTileDrag released = dragOf(2, 60);
    released.held = false;
    EXPECT_FALSE(rackDropTarget(five, released, 0).valid);
}

TEST(TavroRackDrop, PreviewMovesTheDraggedEntryBeforeTheTargetOrToTheEnd) {
    const std::vector<RackEntry> five = plainRack(5);
    // Reduces a preview to its node order, so whole sequences can be compared.
    const auto order = [](const std::vector<RackEntry>& entries) {
        std::vector<std::int32_t> nodes;
        for (const RackEntry& e : entries) nodes.push_back(e.nodeId);
        return nodes;
    };
    EXPECT_EQ(order(rackDropPreviewEntries(five, dragOf(5, 60), 0)), (std::vector<std::int32_t>{5, 1, 2, 3, 4}));
    EXPECT_EQ(order(rackDropPreviewEntries(five, dragOf(2, 1000), 0)), (std::vector<std::int32_t>{1, 3, 4, 5, 2}));
    // Node 1 dropped at x 300 goes in front of node 4, and the other nodes close up around it: 2,
    // 3, 1, 4, 5.
    EXPECT_EQ(order(rackDropPreviewEntries(five, dragOf(1, 300), 0)), (std::vector<std::int32_t>{2, 3, 1, 4, 5}));
    // A drop that changes nothing yields an empty preview rather than the unchanged order.
    EXPECT_TRUE(rackDropPreviewEntries(five, dragOf(2, 150), 0).empty());
}

// Node 5 is skipped on purpose, so node ids need not be contiguous.
TEST(TavroRackItems, TileNamesCurrentPendingAndSwitchLooks) {
    RackFixture f;
    f.rack({entry(1, PageKind::Eq), entry(2, PageKind::TrackComp, true, true), entry(3, PageKind::Eq, false),
            entry(4, PageKind::NoiseReduction), entry(6, PageKind::Multiband)});
    const std::vector<Control> list = f.panel();
    const auto tile = [&](std::uint32_t node) { return f.indexOf(list, ControlKind::selectModule, node); };
    const auto toggle = [&](std::uint32_t node) { return f.indexOf(list, ControlKind::toggleModuleActive, node); };
    // The list position is passed as the index here. Hover and press are decided by comparing that
    // index with hoveredIndex and pressedIndex.
    const auto look = [&](std::int32_t i) { return rackItemLook(list[static_cast<std::size_t>(i)], i, f.context); };

    // Kinds with more than one instance are numbered in rack order ("EQ 1", "EQ 2"). An inactive
    // instance still takes its number, and a single instance gets no number.
    EXPECT_EQ(look(tile(1)).name, u"EQ 1");
    EXPECT_EQ(look(tile(2)).name, u"Track");
    EXPECT_EQ(look(tile(3)).name, u"EQ 2");
    EXPECT_EQ(look(tile(4)).name, u"Noise");
    EXPECT_EQ(look(tile(6)).name, u"Multiband");

    // No node selected: the shown page's first instance is current.
    f.state.page = PageKind::Eq;
    // With no node selected, only the first EQ instance counts as current. The second EQ instance
    // stays in the secondary icon colour.
    EXPECT_TRUE(look(tile(1)).current);
    EXPECT_FALSE(look(tile(3)).current);
    EXPECT_EQ(look(tile(1)).iconColour, palette::accent);
    EXPECT_EQ(look(tile(3)).iconColour, palette::textSecondary);
    // A selected node: only that tile.
    f.context.selectedRackNode = 3;
    // A selected node overrides the page rule, so the first EQ instance loses its current look.
    EXPECT_FALSE(look(tile(1)).current);
    EXPECT_TRUE(look(tile(3)).current);

    // Pending: the tile's dot and the switch's text and dot, whatever the active state.
    EXPECT_TRUE(look(tile(2)).pending);
    // Node 2 is both active and pending, and the switch text still reads "Pending" rather than
    // "On".
    EXPECT_EQ(look(toggle(2)).name, u"Pending");
    EXPECT_EQ(look(toggle(2)).dotColour, palette::accent);
    EXPECT_FALSE(look(tile(1)).pending);
    EXPECT_EQ(look(toggle(1)).name, u"On");
    EXPECT_TRUE(look(toggle(1)).active);
    EXPECT_EQ(look(toggle(1)).dotColour, stageAccentColour(2));
    EXPECT_EQ(look(toggle(3)).name, u"Off");
    EXPECT_FALSE(look(toggle(3)).active);
    EXPECT_EQ(look(toggle(3)).dotColour, palette::textMuted);

    // Chain Bypass on: every icon in the secondary colour, every active dot muted.
    f.host.values[16] = 1.0;
    // Id 16 is the Chain Bypass value, the same one the frame test marks below. Bypass mutes
    // active dots but leaves the pending dot in the accent.
    EXPECT_EQ(look(tile(3)).iconColour, palette::textSecondary);
    EXPECT_EQ(look(toggle(1)).dotColour, palette::textMuted);
    EXPECT_EQ(look(toggle(2)).dotColour, palette::accent) << "pending stays in the accent";
}

TEST(TavroRackItems, HoverPressAndTheDraggedTile) {
    RackFixture f;
    f.rack(plainRack(4));
    const std::vector<Control> list = f.panel();
    const std::int32_t t1 = f.indexOf(list, ControlKind::selectModule, 1);
    const std::int32_t t2 = f.indexOf(list, ControlKind::selectModule, 2);
    const auto look = [&](std::int32_t i, std::int32_t index) {
        return rackItemLook(list[static_cast<std::size_t>(i)], index, f.context);
    };
    // Passing -1 as the index below shows that the index argument, not the control itself, decides
    // whether the hover fill applies.
    f.context.base.hoveredIndex = t2;
    EXPECT_EQ(look(t2, t2).tileFill, palette::hover);
    EXPECT_EQ(look(t2, -1).tileFill, palette::panelBottom) << "index -1: no hover look";
    f.context.base.pressedIndex = t2;
    EXPECT_EQ(look(t2, t2).tileFill, palette::pressed);

    // Tile 1 dragged over tile 2: it keeps the pressed look; tile 2 shows only its hover.
    f.context.base.pressedIndex = t1;
    // The dragged tile keeps its pressed look even though the pointer is over tile 2, and tile 2
    // is not marked as dragged.
    f.context.drag = dragOf(1, 180);
    const RackItemLook dragged = look(t1, -1);
    EXPECT_TRUE(dragged.dragged);
    EXPECT_TRUE(dragged.pressedLook);
    EXPECT_EQ(dragged.tileFill, palette::pressed);
    EXPECT_FALSE(look(t2, t2).dragged);
    // Outside the design surface the drag is not shown as in progress.
    f.context.drag = dragOf(1, 1300);
    // x 1300 lies past the 1120-wide design surface that compose fills, so the same drag is no
    // longer shown as in progress.
    EXPECT_FALSE(look(t1, -1).dragged);
}

TEST(TavroRackItems, FixedStageModeUsesThePageAndTheEnablePending) {
    RackFixture f;
    // rack() is never called here, so the panel is the fixed-stage layout built from these enable
    // ids.
    f.host.inRack = {enableOf(PageKind::Gate), enableOf(PageKind::Multiband), enableOf(PageKind::Glue)};
    f.state.page = PageKind::Gate;
    f.telemetry.multibandEffective = 1;
    f.telemetry.multibandPending = true;
    const std::vector<Control> list = f.panel();
    const auto look = [&](PageKind k, ControlKind kind) {
        // Node 0 makes indexOf match on the control's argument, which in fixed mode holds the page
        // kind.
        const std::int32_t i = f.indexOf(list, kind, 0, static_cast<int>(k));
        return rackItemLook(list[static_cast<std::size_t>(i)], i, f.context);
    };
    EXPECT_TRUE(look(PageKind::Gate, ControlKind::selectModule).current);
    EXPECT_FALSE(look(PageKind::Glue, ControlKind::selectModule).current);
    EXPECT_TRUE(look(PageKind::Multiband, ControlKind::selectModule).pending);
    EXPECT_EQ(look(PageKind::Multiband, ControlKind::toggleModuleActive).name, u"Pending");
    EXPECT_FALSE(look(PageKind::Glue, ControlKind::selectModule).pending);
    // The switch follows the enable parameter without a node.
    f.host.values[enableOf(PageKind::Glue)] = 0.0;
    // With no node, the switch state comes straight from the host's value for that stage's enable
    // id.
    EXPECT_FALSE(look(PageKind::Glue, ControlKind::toggleModuleActive).active);
    f.host.values[enableOf(PageKind::Glue)] = 1.0;
    EXPECT_TRUE(look(PageKind::Glue, ControlKind::toggleModuleActive).active);
}

// Lines of a log that begin with `prefix` and contain `text`.
std::size_t linesWith(const vp::RecordingCanvas& rec, std::string_view prefix, std::string_view text) {
    // A line matches when it starts with prefix (rfind at position 0) and contains text. An empty
    // text therefore matches every line that has the prefix.
    return static_cast<std::size_t>(std::count_if(rec.log().begin(), rec.log().end(), [&](const std::string& line) {
        return line.rfind(prefix, 0) == 0 && line.find(text) != std::string::npos;
    }));
}

TEST(TavroRackStrip, RestartNoticeDropMarkerArrowsAndRemoveCrossesLast) {
    RackFixture f;
    // The stalled flag on node 3 is what should produce exactly one restart notice below.
    f.rack({entry(1, PageKind::Eq), entry(2, PageKind::Gate), entry(3, PageKind::Glue, true, false, true)});
    vp::RecordingCanvas rec;
    Canvas c{&rec, 1.0f, nullptr};
    const std::vector<Control> list = f.panel();
    paintRackStrip(c, list, f.context);
    EXPECT_EQ(linesWith(rec, "drawText \"Host restart needed\"", "#FFF4B464"), 1u);
    // One connector arrow (three lines) per tile, in the dim accent.
    EXPECT_EQ(linesWith(rec, "drawLine", "585 #FF9B6F46 width=1.25"), 3u);
    // The crosses come after every tile and switch.
    std::size_t lastTileText = 0, firstCross = rec.log().size();
    // This records the last "On" label and the earliest width 1.3 stroke, so the assertion can
    // check that every cross is drawn after every tile.
    for (std::size_t i = 0; i < rec.log().size(); ++i) {
        const std::string& line = rec.log()[i];
        if (line.rfind("drawText \"On\"", 0) == 0) lastTileText = i;
        if (line.find("width=1.3") != std::string::npos) firstCross = std::min(firstCross, i);
    }
    EXPECT_LT(lastTileText, firstCross);
    // Six cross strokes across the three entries.
    EXPECT_EQ(linesWith(rec, "drawLine", "width=1.3"), 6u);

    // A drag preview: the marker before the dragged tile's new place, the notice still there.
    rec.clearLog();
    // Node 3 dragged to x 60 moves in front of node 1. The marker is the vertical line at x 37,
    // just left of the first slot's centre at 42, running from y 551 to 621.
    f.context.drag = dragOf(3, 60);
    paintRackStrip(c, list, f.context);
    EXPECT_EQ(linesWith(rec, "drawText \"Host restart needed\"", ""), 1u);
    EXPECT_EQ(linesWith(rec, "drawLine 37 551 37 621", "#FFF4B464 width=1.4"), 1u);
    EXPECT_EQ(linesWith(rec, "drawLine", "585 #FFF4B464 width=1.25"), 1u) << "the dragged tile's arrow in the accent";
    // With Chain Bypass on the other arrows turn to the box border colour.
    f.host.values[16] = 1.0;
    // Only the two arrows that are not being dragged change colour; the dragged one stays in the
    // accent.
    rec.clearLog();
    paintRackStrip(c, list, f.context);
    EXPECT_EQ(linesWith(rec, "drawLine", "585 #FF424344 width=1.25"), 2u);

    // A drop that changes nothing: no marker.
    rec.clearLog();
    // Since no valid target exists, no marker is drawn. The check matches any line touching y 551.
    f.context.drag = dragOf(1, 150);
    paintRackStrip(c, list, f.context);
    EXPECT_EQ(linesWith(rec, "drawLine", "551"), 0u);
    // Not connected: no preview, no notice (fixed-stage list).
    f.host.rackConnected = false;
    // Without a connection the panel is rebuilt in fixed-stage mode, which has neither a drag
    // preview nor a restart notice.
    rec.clearLog();
    f.context.drag = dragOf(3, 60);
    paintRackStrip(c, f.panel(), f.context);
    EXPECT_EQ(linesWith(rec, "drawLine", "551"), 0u);
    EXPECT_EQ(linesWith(rec, "drawText \"Host restart needed\"", ""), 0u);
}

TEST(TavroAddModulePopup, ItemsFocusAndTheEmptyTexts) {
    RackFixture f;
    f.state.overlay = OverlayMode::AddModule;
    f.rack(plainRack(3));
    vp::RecordingCanvas rec;
    Canvas c{&rec, 1.0f, nullptr};
    const std::vector<Control> items = f.model().layoutAddModulePopup(f.model().addModulePopupBounds());
    f.context.base.focusShown = true;
    // Focus is shown only because focusShown is set. The index alone draws no ring.
    f.context.base.focusIndex = 7;  // Gate's "Add"
    paintAddModulePopup(c, f.context);
    EXPECT_EQ(linesWith(rec, "drawText \"Add a module\"", "font=\"Segoe UI\" 15 bold #FFF1F0ED near"), 1u);
    // Eleven "Add" buttons are offered while three entries sit in the rack. Only the focused one,
    // checked next, takes Gate's accent.
    EXPECT_EQ(linesWith(rec, "drawText \"Add\"", "font=\"Segoe UI Semibold\" 12"), 11u);
    EXPECT_EQ(linesWith(rec, "drawText \"Add\"", "#FFFFB64B centre"), 1u) << "Gate's accent";
    EXPECT_EQ(linesWith(rec, "drawText \"Track Comp\"", "font=\"Segoe UI\" 14 #FFF1F0ED near"), 1u);
    EXPECT_EQ(linesWith(rec, "drawPath", "#FFFFB64B width=2"), 1u) << "focus ring in the item's accent";
    EXPECT_EQ(linesWith(rec, "drawText \"Rack is full.\"", ""), 0u);

    // A full rack offers nothing.
    f.rack(plainRack(32));
    // Thirty-two entries fill the rack, so the popup shows the full text instead of any items.
    rec.clearLog();
    paintAddModulePopup(c, f.context);
    EXPECT_EQ(linesWith(rec, "drawText \"Rack is full.\"", "font=\"Segoe UI\" 13 #FFC1C0BC near"), 1u);
    // Fixed stages, every stage already in the strip: the other text.
    f.host.rackConnected = false;
    for (std::uint32_t id : kStageEnableIds) f.host.inRack.insert(id);
    // In fixed mode, with every enable id already in the strip, the popup shows its own empty text
    // and no "Add" buttons.
    rec.clearLog();
    paintAddModulePopup(c, f.context);
    EXPECT_EQ(linesWith(rec, "drawText \"All stages are in the rack.\"", ""), 1u);
    EXPECT_EQ(linesWith(rec, "drawText \"Add\"", ""), 0u);
}

// ---- frames to look at ------------------------------------------------------------------

struct FrameShot {
    // A 1120 by 680 design surface times 1.5 gives the 1680 by 1020 image.
    float scale = 1.5f;
    vp::Image image = vp::Image::create(1680, 1020);
    // Members initialise in declaration order, so the image exists before the raster that draws
    // into it, and the raster before the canvas over it.
    vp::RasterCanvas raster{image};
    Canvas canvas{&raster, 1.0f, nullptr};

    // The frame around the pages with the overlay of the fixture's state.
    void compose(RackFixture& f, const MidiLearnStatus& midi = {}, std::uint64_t midiExpiry = 0) {
        // The whole frame is drawn in design units after the 1.5 scale, which maps design space
        // onto the full image.
        raster.setAntialias(true);
        raster.clear(0xFF0C0D0C);
        raster.scale(scale, scale);
        canvas.fillRect({0, 0, 1120, 680}, palette::windowBackground);
        paintHeader(canvas, u"0.5.0");
        canvas.fillGradientRoundRect({1, 62, 1118 * layout::pageScaleX, 573}, 0, palette::pageTop,
                                     palette::pageBottom, palette::none, 0);
        canvas.fillGradientRoundRect(layout::bottomBar, 0, palette::panelTop, palette::panelBottom, palette::none, 0);
        canvas.drawLine({1, 635}, {1119, 635}, palette::separator, 1);
        if (f.state.overlay == OverlayMode::Rack || f.state.overlay == OverlayMode::AddModule) {
            // save and restore keep the page stretch confined to the strip and popup. The MIDI
            // status, meter and border then draw unstretched.
            raster.save();
            // After translate(1 - s) and scale(s), a design x maps to 1 - s + s·x. For example, x
            // = 1 stays at 1 while everything to its right stretches by pageScaleX.
            raster.translate(1 - layout::pageScaleX, 0);
            raster.scale(layout::pageScaleX, 1);
            paintRackStrip(canvas, f.panel(), f.context);
            if (f.state.overlay == OverlayMode::AddModule) paintAddModulePopup(canvas, f.context);
            raster.restore();
        }
        paintMidiLearnStatus(canvas, midi, midiExpiry);
        paintOutputMeter(canvas, f.telemetry);
        // The border is drawn last so that nothing painted earlier covers it.
        canvas.drawRoundRect({0.5f, 0.5f, 1119, 679}, 2, palette::none, palette::separator, 1);
    }
    void save(const std::string& name) const {
        // The folder is created on demand under the build tree. A failed PNG write is reported as
        // a test failure, not thrown.
        const std::filesystem::path folder = vask::testing::buildPath("tavro/frame-shots");
        std::filesystem::create_directories(folder);
        EXPECT_TRUE(vp::savePng(image.view(), (folder / (name + ".png")).string()));
    }
};

TEST(TavroFrameShots, RackStripBothModesPopupAndMeter) {
    {
        RackFixture f;
        f.rack({entry(1, PageKind::NoiseReduction), entry(2, PageKind::Eq), entry(3, PageKind::Gate),
                entry(4, PageKind::TrackComp, false), entry(5, PageKind::Multiband, true, true),
                entry(6, PageKind::Eq), entry(7, PageKind::Glue), entry(8, PageKind::Clip, true, false, true)});
        f.context.selectedRackNode = 3;
        f.state.page = PageKind::Gate;
        const std::vector<Control> list = f.panel();
        // Hovers node 6's tile, the second EQ, while node 3 (Gate) is both selected and the shown
        // page.
        f.context.base.hoveredIndex = f.indexOf(list, ControlKind::selectModule, 6);
        f.telemetry.channels = 2;
        f.telemetry.scalars = {-8.5f, -11.0f, 1.2f, -3.4f, 0, 0};
        FrameShot shot;
        shot.compose(f, {MidiLearnStatus::kLearned, 801, 0, 74}, 100);
        shot.save("rack-strip-entries");
    }
    {
        RackFixture f;
        f.rack(plainRack(14));
        // Fourteen entries with a scroll offset of 2 fill a ten-slot window that starts past the
        // first entries. The drag of node 5 then previews its new place.
        f.state.rackScrollOffset = 2;
        f.context.drag = dragOf(5, 100);
        f.context.selectedRackNode = 5;
        FrameShot shot;
        shot.compose(f, {MidiLearnStatus::kLearning, 801, 0, 0});
        shot.save("rack-strip-drag-preview");
    }
    {
        RackFixture f;
        f.host.inRack = {enableOf(PageKind::Eq), enableOf(PageKind::Gate), enableOf(PageKind::TrackComp),
                         enableOf(PageKind::Multiband), enableOf(PageKind::Glue)};
        f.state.page = PageKind::TrackComp;
        f.telemetry.multibandEffective = 1;
        f.telemetry.multibandPending = true;
        // Turns the Glue stage off by its enable value, while Multiband is marked pending through
        // telemetry.
        f.host.values[enableOf(PageKind::Glue)] = 0.0;
        f.telemetry.channels = 1;
        f.telemetry.scalars = {-20.0f, NAN, -0.4f, NAN, 0, 0};
        FrameShot shot;
        shot.compose(f);
        shot.save("rack-strip-fixed");
        // The same fixture is reused, so the popup is drawn over the fixed strip that was just
        // shot.
        f.state.overlay = OverlayMode::AddModule;
        f.context.base.hoveredIndex = 2;  // Noise Reduction's name
        f.context.base.focusShown = true;
        f.context.base.focusIndex = 11;   // De-esser's "Add"
        FrameShot popup;
        popup.compose(f);
        popup.save("add-module-popup-fixed");
    }
    {
        RackFixture f;
        f.rack(plainRack(4));
        f.state.overlay = OverlayMode::AddModule;
        // Index 3 is pressed in the add-module popup drawn for this rack of four.
        f.context.base.pressedIndex = 3;
        f.host.values[16] = 1.0;  // Chain Bypass
        FrameShot shot;
        shot.compose(f, {MidiLearnStatus::kTimedOut, 801, 0, 0}, 100);
        shot.save("add-module-popup-entries");
        // Refilling the same fixture to thirty-two entries gives the full-rack popup, with every
        // other setting unchanged.
        f.rack(plainRack(32));
        FrameShot full;
        full.compose(f);
        full.save("add-module-popup-full");
    }
}

}  // namespace
}  // namespace tavro::ui
