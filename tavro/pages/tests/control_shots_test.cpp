// Sheets of every control look, kept as PNGs in the build tree
// (tavro/editor-shots/controls-*.png) to be looked at: one row per control
// in a given state of the editor, one column per interaction look (idle,
// hovered, pressed, focused). Each control is drawn as the window draws it:
// page controls through the page stretch, advanced-row controls compressed
// horizontally, on the background of the area they sit in.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/vst_strings.h"
#include "platform/image_codec.h"
#include "platform/tests/testkit.h"
#include "tavro/pages/tests/control_fixture.h"
#include "testsupport/test_paths.h"

namespace tavro::ui {
namespace {

namespace vp = vask::platform;
using testing::makeControl;
using testing::PaintFixture;
using K = ControlKind;

// The image size is the sheet size in design units times this factor, rounded up, so a sheet 898
// units wide becomes ceil(1347) = 1347 pixels.
constexpr float kShotScale = 1.5f;  // device pixels per design unit
// Width of the left column that holds each row's label; the four look columns start at x = 210,
// and the label box is 210 − 12 = 198 wide.
constexpr float kNameColumn = 210;
// Padding around the control inside its cell on every side, so both the cell width and each row
// height grow by 2 × 12 = 24.
constexpr float kMargin = 12;
// Height of the strip of column titles; the first row starts at y = 26.
constexpr float kHeading = 26;

// One sheet row: the label shown in the name column, the control to paint, and an optional setup
// that is run again on a fresh fixture for each of the four cells. A null setup leaves the fixture
// as constructed.
struct Specimen {
    std::string name;
    Control control;
    std::function<void(PaintFixture&)> setup;
};

// drawText takes UTF-16, so labels and column titles written as UTF-8 literals are converted here.
std::u16string utf16(std::string_view text) {
    std::u16string out;
    vask::core::fromUtf8(text, out);
    return out;
}

enum class Area { page, header, bottomBar, advancedRow };

// The pageSpace flag is checked first. Other controls are told apart only by an exact match of
// their top edge with the header or bottom-bar top edge, so any window-space control whose y
// matches neither is treated as an advanced-row control.
Area areaOf(const Control& c) {
    if (c.pageSpace) return Area::page;
    if (c.bounds.y == layout::header.y) return Area::header;
    if (c.bounds.y == layout::bottomBar.y) return Area::bottomBar;
    return Area::advancedRow;
}

// Horizontal and vertical scale from the control's own space to the sheet.
PointF areaScale(Area a) {
    // The same factors size the cells in writeSheet and scale the control when it is painted, so a
    // drawn control fills the space reserved for it. The advanced row is stretched only
    // horizontally, and the header and bottom bar keep their own size.
    switch (a) {
        case Area::page: return {layout::pageScaleX, layout::pageScaleY};
        case Area::advancedRow: return {layout::pageScaleX, 1.0f};
        default: return {1.0f, 1.0f};
    }
}

// Page controls get the page gradient; the three window areas share the panel gradient. A radius
// of 0 keeps the cell corners square, so neighbouring cells meet edge to edge.
void paintBackground(const Canvas& c, Area a, const RectF& r) {
    switch (a) {
        case Area::page: c.fillGradientRoundRect(r, 0, palette::pageTop, palette::pageBottom, palette::none, 0); break;
        case Area::advancedRow:
        case Area::header:
        case Area::bottomBar:
            c.fillGradientRoundRect(r, 0, palette::panelTop, palette::panelBottom, palette::none, 0);
            break;
    }
}

// One sheet: rows of specimens, columns idle / hovered / pressed / focused.
void writeSheet(const std::string& name, const std::vector<Specimen>& specimens) {
    // The column index also picks the interaction state set on the fixture for each cell, so this
    // order must match the checks on col inside the row loop.
    const char* columns[] = {"idle", "hovered", "pressed", "focused"};
    // One shared cell width, the widest scaled control on the sheet, keeps the columns lined up.
    // Each row keeps its own height.
    float cellWidth = 0;
    std::vector<float> rowHeights;
    for (const Specimen& s : specimens) {
        const PointF k = areaScale(areaOf(s.control));
        // For bottom-bar specimens the scale is 1, so bar(1, 145) contributes a width of 144; page
        // and advanced-row controls contribute their width times pageScaleX.
        cellWidth = std::max(cellWidth, s.control.bounds.width * k.x);
        rowHeights.push_back(s.control.bounds.height * k.y + 2 * kMargin);
    }
    // The margins are added once, after the widest control is found, so every cell has the same
    // 12-unit padding on each side.
    cellWidth += 2 * kMargin;
    float height = kHeading;
    // The heading plus each row and a 4-unit gap below it: two rows of 50 give 26 + 54 + 54 = 134.
    for (float h : rowHeights) height += h + 4;
    // The name column plus four cells, each followed by a 4-unit gap: a cell width of 168 gives
    // 210 + 4 × 172 = 898 units.
    const float width = kNameColumn + 4 * (cellWidth + 4);
    // Rounding up keeps a fractional last pixel from being cut off the right or bottom edge.
    vp::Image image = vp::Image::create(static_cast<int>(std::ceil(width * kShotScale)),
                                        static_cast<int>(std::ceil(height * kShotScale)));
    // ASSERT_TRUE in a void function returns from writeSheet on failure, so nothing is drawn or
    // saved for that sheet; the sheet name goes into the failure message.
    ASSERT_TRUE(image.valid()) << name;
    image.fill(palette::windowBackground);
    vp::RasterCanvas raster(image);
    raster.setAntialias(true);
    // Set once, before any drawing, so all later sheet coordinates are in design units; each
    // cell's own transform is stacked on top of it.
    raster.scale(kShotScale, kShotScale);
    // The second Canvas argument is given the vertical scale of the space being drawn: 1 for the
    // sheet's own text and backgrounds, and k.y for the control inside each cell.
    const Canvas sheet{&raster, 1.0f, nullptr};
    // Titles use the same x formula as the cells below them, so each title is centred over its
    // column.
    for (int col = 0; col < 4; ++col)
        sheet.drawText({kNameColumn + static_cast<float>(col) * (cellWidth + 4), 0, cellWidth, kHeading},
                       utf16(columns[col]), 12, palette::textMuted, kAlignCentre, 0, u"Segoe UI");
    // Running top edge of the current row, starting below the heading strip.
    float y = kHeading;
    for (std::size_t row = 0; row < specimens.size(); ++row) {
        const Specimen& s = specimens[row];
        const float rowHeight = rowHeights[row];
        // The label spans the whole row height, inset 8 from the sheet edge and 4 from the first
        // cell.
        sheet.drawText({8, y, kNameColumn - 12, rowHeight}, utf16(s.name), 12, palette::textSecondary,
                       kAlignLeft, 0, u"Segoe UI");
        const Area area = areaOf(s.control);
        const PointF k = areaScale(area);
        for (int col = 0; col < 4; ++col) {
            // A fresh fixture for each cell keeps state set for one look, such as hover or press,
            // from carrying into the next cell; the setup therefore runs four times per row.
            PaintFixture f;
            if (s.setup) s.setup(f);
            // The pressed column also sets hover, so it shows a pressed control under the pointer.
            // 0 matches the index 0 passed to paintControl for the cell, and −1 clears the state.
            f.context.hoveredIndex = col == 1 || col == 2 ? 0 : -1;
            f.context.pressedIndex = col == 2 ? 0 : -1;
            f.context.focusIndex = col == 3 ? 0 : -1;
            // focusShown is turned on only in the focused column, alongside focusIndex.
            f.context.focusShown = col == 3;
            const float x = kNameColumn + static_cast<float>(col) * (cellWidth + 4);
            // The background is filled in sheet coordinates, before the cell transform, so it
            // covers the full cell including its margins.
            paintBackground(sheet, area, {x, y, cellWidth, rowHeight});
            // save and restore bracket each cell's transform, so the next cell starts again from
            // the plain sheet scale.
            raster.save();
            // The steps apply in this order: move to the inner corner of the cell, scale by the
            // area factors, then shift back by the control's own origin. A control laid out at
            // (145, bottomBar.y) therefore lands at (x + 12, y + 12).
            raster.translate(x + kMargin, y + kMargin);
            raster.scale(k.x, k.y);
            raster.translate(-s.control.bounds.x, -s.control.bounds.y);
            const Canvas canvas{&raster, k.y, nullptr};
            // The control is painted at its own layout bounds; the transform above places it in
            // the cell.
            paintControl(f.context, canvas, s.control, 0);
            raster.restore();
        }
        y += rowHeight + 4;
    }
    // Flushed before saving so all pending drawing has reached the image pixels.
    raster.flush();
    const std::filesystem::path folder = vask::testing::buildPath("tavro/editor-shots");
    // create_directories does nothing when the folder already exists, so every sheet and frame can
    // call it.
    std::filesystem::create_directories(folder);
    // EXPECT_TRUE reports a failed save without stopping the rest of the test; the file is named
    // controls-<name>.png.
    EXPECT_TRUE(vp::savePng(image.view(), (folder / ("controls-" + name + ".png")).string())) << name;
}

// ---- setups ---------------------------------------------------------------------------

auto onPage(PageKind page) {
    // Setup that only selects the page.
    return [page](PaintFixture& f) { f.state.page = page; };
}
// Captures by value because the returned lambda runs later, once per cell, after this call has
// returned. The value is set through setPlain.
auto withValue(PageKind page, std::uint32_t id, double plain) {
    return [=](PaintFixture& f) {
        f.state.page = page;
        f.host.setPlain(id, plain);
    };
}
// Marks the parameter as missing on the host, which is how the "unavailable" and "disabled" rows
// are set up.
auto without(PageKind page, std::uint32_t id) {
    return [=](PaintFixture& f) {
        f.state.page = page;
        f.host.missing.insert(id);
    };
}

// A tile spanning x0 to x1 at the bottom bar's top edge and full height, so areaOf treats it as
// bottom bar; bar(145, 289) gives x 145, width 144.
RectF bar(float x0, float x1) { return {x0, layout::bottomBar.y, x1 - x0, layout::bottomBar.height}; }
// x is measured from the advanced row's left edge, so rowTile(255, 180) starts 255 units into the
// row.
RectF rowTile(float x, float w) { return {layout::advancedRow.x + x, layout::advancedRow.y, w, layout::advancedRow.height}; }

TEST(TavroControlShots, BottomBar) {
    std::vector<Specimen> s;
    // The three stage rows share one control shape and differ only in setup: value 1, value 0, or
    // the parameter missing.
    s.push_back({"stage on", makeControl(bar(1, 145), K::toggleParameter, u"EQ", 20), withValue(PageKind::Eq, 20, 1)});
    s.push_back({"stage off", makeControl(bar(1, 145), K::toggleParameter, u"Gate", 816), withValue(PageKind::Gate, 816, 0)});
    s.push_back({"stage unavailable", makeControl(bar(1, 145), K::toggleParameter, u"Gate", 816), without(PageKind::Gate, 816)});
    s.push_back({"Bands menu", makeControl(bar(145, 289), K::bandsMenu, u"Bands \u25BE"), onPage(PageKind::Eq)});
    s.push_back({"EQ A current", makeControl(bar(289, 349), K::selectEqCompareSlot, u"EQ A", 0, 0), onPage(PageKind::Eq)});
    s.push_back({"EQ B not current", makeControl(bar(349, 409), K::selectEqCompareSlot, u"EQ B", 0, 1), onPage(PageKind::Eq)});
    // This setup leaves the page at the fixture's default and sets only compareSlot to −1.
    s.push_back({"EQ A, no EQ selected", makeControl(bar(289, 349), K::selectEqCompareSlot, u"EQ A", 0, 0),
                 [](PaintFixture& f) { f.host.compareSlot = -1; }});
    s.push_back({"EQ trim value box", makeControl(bar(409, 555), K::knob, u"EQ trim", 17), withValue(PageKind::Eq, 17, -2.5)});
    s.push_back({"Analyzer menu", makeControl(bar(555, 720), K::analyzerMenu, u"Analyzer \u25BE"), onPage(PageKind::Eq)});
    s.push_back({"range, full", makeControl(bar(720, 849), K::displayRangeMenu, u"Full range \u25BE"), onPage(PageKind::Eq)});
    // Same label as the previous row; the setup marks the view zoomed and sets the visible span to
    // 120–8500 Hz.
    s.push_back({"range, zoomed", makeControl(bar(720, 849), K::displayRangeMenu, u"Full range \u25BE"),
                 [](PaintFixture& f) {
                     f.state.frequencyViewZoomed = true;
                     f.context.viewLeftHz = 120;
                     f.context.viewRightHz = 8500;
                 }});
    s.push_back({"Session", makeControl(bar(849, 935), K::openSessionBrowser, u"Session"), onPage(PageKind::Eq)});
    // This row sets freeBandExists. The next row instead selects the Eq page and leaves
    // freeBandExists at the fixture's default.
    s.push_back({"Add band", makeControl(bar(935, 1081), K::addBand, u"Add band"),
                 [](PaintFixture& f) { f.state.freeBandExists = true; }});
    s.push_back({"Add band, bands full", makeControl(bar(935, 1081), K::addBand, u"Add band"), onPage(PageKind::Eq)});
    s.push_back({"Gate choice selected", makeControl(bar(145, 270), K::choiceButton, u"Gate", 817, 0),
                 withValue(PageKind::Gate, 817, 0)});
    s.push_back({"Expand choice", makeControl(bar(270, 395), K::choiceButton, u"Expand", 817, 1),
                 withValue(PageKind::Gate, 817, 0)});
    s.push_back({"Guide shown", makeControl(bar(145, 276), K::toggleGuide, u"Guide"),
                 [](PaintFixture& f) {
                     f.state.page = PageKind::NoiseReduction;
                     f.context.noiseGuideShown = true;
                 }});
    s.push_back({"Multiband amount", makeControl(bar(735, 943), K::knob, u"Amount", 865), onPage(PageKind::Multiband)});
    s.push_back({"Load OTT", makeControl(bar(943, 1081), K::loadOttPreset, u"Load OTT"), onPage(PageKind::Multiband)});
    // The three quality rows step clipQualityEffective through −1, 0 and 1. The last two also
    // write 1.0 straight into host.values for parameter 917 instead of using setPlain.
    s.push_back({"Clip quality, awaiting", makeControl(bar(851, 1081), K::clipQualityMenu, u"Quality", 917),
                 [](PaintFixture& f) {
                     f.state.page = PageKind::Clip;
                     f.telemetry.clipQualityEffective = -1;
                 }});
    s.push_back({"Clip quality, 4x pending", makeControl(bar(851, 1081), K::clipQualityMenu, u"Quality", 917),
                 [](PaintFixture& f) {
                     f.state.page = PageKind::Clip;
                     f.telemetry.clipQualityEffective = 0;
                     f.host.values[917] = 1.0;
                 }});
    s.push_back({"Clip quality, 4x", makeControl(bar(851, 1081), K::clipQualityMenu, u"Quality", 917),
                 [](PaintFixture& f) {
                     f.state.page = PageKind::Clip;
                     f.telemetry.clipQualityEffective = 1;
                     f.host.values[917] = 1.0;
                 }});
    s.push_back({"Peaks tab selected", makeControl(bar(605, 724), K::selectMeterView, u"Peaks", 0, 0),
                 onPage(PageKind::Output)});
    s.push_back({"Compare tab", makeControl(bar(724, 843), K::selectMeterView, u"Compare", 0, 3), onPage(PageKind::Output)});
    // Both grip rows set canResize; the second also sets resizeDragging. Which area these rows are
    // drawn on depends on how layout::resizeGrip's top edge compares in areaOf.
    s.push_back({"resize grip", makeControl(layout::resizeGrip, K::sizeMenu, u"Resize"),
                 [](PaintFixture& f) { f.state.canResize = true; }});
    s.push_back({"resize grip, dragging", makeControl(layout::resizeGrip, K::sizeMenu, u"Resize"),
                 [](PaintFixture& f) {
                     f.state.canResize = true;
                     f.context.resizeDragging = true;
                 }});
    writeSheet("bottom-bar", s);
}

TEST(TavroControlShots, Header) {
    std::vector<Specimen> s;
    // Builds a setup for the EQ phase rows: it writes the given value for parameter 22 and three
    // phase telemetry fields, and leaves the page unchanged.
    auto phase = [](double linear, std::int32_t applied, std::int32_t resolution, bool reactivation) {
        return [=](PaintFixture& f) {
            f.host.values[22] = linear;
            f.telemetry.phaseEffective = applied;
            f.telemetry.resolutionEffective = resolution;
            f.telemetry.phasePending = reactivation;
        };
    };
    // A null setup draws the control against an unmodified fixture.
    s.push_back({"Rack closed", makeControl(layout::rackTab, K::openRackPanel, u"Rack"), nullptr});
    s.push_back({"Rack open (add module)", makeControl(layout::rackTab, K::openRackPanel, u"Rack"),
                 [](PaintFixture& f) { f.state.overlay = OverlayMode::AddModule; }});
    s.push_back({"Advanced closed", makeControl(layout::advancedTab, K::openAdvancedPanel, u"Advanced"), nullptr});
    s.push_back({"Advanced open", makeControl(layout::advancedTab, K::openAdvancedPanel, u"Advanced"),
                 [](PaintFixture& f) { f.state.overlay = OverlayMode::Advanced; }});
    s.push_back({"Advanced, no row (Smooth)", makeControl(layout::advancedTab, K::openAdvancedPanel, u"Advanced"),
                 onPage(PageKind::Smooth)});
    // The same control appears twice, once with the default fixture and once with the Output page
    // selected.
    s.push_back({"Output page button", makeControl(layout::outputTab, K::selectPage, u"Output", 0, 11), nullptr});
    s.push_back({"Output page shown", makeControl(layout::outputTab, K::selectPage, u"Output", 0, 11),
                 onPage(PageKind::Output)});
    s.push_back({"Utility page button", makeControl(layout::utilityTab, K::selectPage, u"Utility", 0, 12), nullptr});
    s.push_back({"EQ phase, minimum", makeControl(layout::eqPhaseButton, K::eqPhaseMenu, u"EQ phase \u25BE", 22),
                 phase(0, 0, -1, false)});
    s.push_back({"EQ phase, awaiting host", makeControl(layout::eqPhaseButton, K::eqPhaseMenu, u"EQ phase \u25BE", 22),
                 phase(1, -1, -1, false)});
    s.push_back({"EQ phase, linear pending", makeControl(layout::eqPhaseButton, K::eqPhaseMenu, u"EQ phase \u25BE", 22),
                 phase(1, 0, -1, false)});
    s.push_back({"EQ phase, linear 2,176", makeControl(layout::eqPhaseButton, K::eqPhaseMenu, u"EQ phase \u25BE", 22),
                 phase(1, 1, 1, false)});
    s.push_back({"EQ phase, reactivation", makeControl(layout::eqPhaseButton, K::eqPhaseMenu, u"EQ phase \u25BE", 22),
                 phase(1, 1, 1, true)});
    s.push_back({"Chain bypass off", makeControl(layout::chainBypassButton, K::chainBypass, u"Chain bypass", 16), nullptr});
    s.push_back({"Chain bypass on", makeControl(layout::chainBypassButton, K::chainBypass, u"Chain bypass", 16),
                 [](PaintFixture& f) { f.host.values[16] = 1.0; }});
    writeSheet("header", s);
}

TEST(TavroControlShots, AdvancedRow) {
    std::vector<Specimen> s;
    // Opens the advanced overlay and leaves the page at the fixture's default.
    auto eq = [](PaintFixture& f) { f.state.overlay = OverlayMode::Advanced; };
    // Opens the overlay, selects the page and sets two channels, then runs the optional extra
    // setup last so it can override these, as the mono Balance row does by setting channels back
    // to 1.
    auto page = [](PageKind p, std::function<void(PaintFixture&)> more = nullptr) {
        return [p, more](PaintFixture& f) {
            f.state.overlay = OverlayMode::Advanced;
            f.state.page = p;
            f.telemetry.channels = 2;
            if (more) more(f);
        };
    };
    s.push_back({"EQ gain scale knob", makeControl(rowTile(0, 255), K::knob, u"EQ gain scale", 24), eq});
    s.push_back({"Auto gain on", makeControl(rowTile(255, 180), K::toggleParameter, u"Auto gain", 25),
                 [](PaintFixture& f) {
                     f.state.overlay = OverlayMode::Advanced;
                     f.host.values[25] = 1.0;
                 }});
    s.push_back({"Auto gain off", makeControl(rowTile(255, 180), K::toggleParameter, u"Auto gain", 25), eq});
    s.push_back({"Auto gain unavailable", makeControl(rowTile(255, 180), K::toggleParameter, u"Auto gain", 25),
                 [](PaintFixture& f) {
                     f.state.overlay = OverlayMode::Advanced;
                     f.host.missing.insert(25);
                 }});
    s.push_back({"Character menu", makeControl(rowTile(435, 200), K::eqCharacterMenu, u"Character \u25BE", 26), eq});
    s.push_back({"Bands tile", makeControl(rowTile(635, 200), K::bandsMenu, u"Bands \u25BE"),
                 [](PaintFixture& f) {
                     f.state.overlay = OverlayMode::Advanced;
                     f.state.selectedBand = 2;
                     // Mask 4 has only bit 2 set, matching selectedBand 2.
                     f.context.bandSelectionMask = 4;
                 }});
    s.push_back({"Bands tile, 4 selected", makeControl(rowTile(635, 200), K::bandsMenu, u"Bands \u25BE"),
                 [](PaintFixture& f) {
                     f.state.overlay = OverlayMode::Advanced;
                     f.state.selectedBand = 2;
                     // 0xF0 sets bits 4 to 7, four bits in all, while selectedBand stays 2.
                     f.context.bandSelectionMask = 0xF0;
                 }});
    s.push_back({"Gate ratio (gate mode)", makeControl(rowTile(669, 223), K::knob, u"Ratio", 819),
                 page(PageKind::Gate, [](PaintFixture& f) { f.host.setPlain(817, 0); })});
    s.push_back({"Balance slider, L 50", makeControl(rowTile(224, 224), K::knob, u"Balance", 945),
                 page(PageKind::Utility, [](PaintFixture& f) { f.host.setPlain(945, -50); })});
    s.push_back({"Balance, mono input", makeControl(rowTile(224, 224), K::knob, u"Balance", 945),
                 page(PageKind::Utility, [](PaintFixture& f) { f.telemetry.channels = 1; })});
    s.push_back({"Final trim knob", makeControl(rowTile(0, 224), K::knob, u"Final trim", 21), page(PageKind::Output)});
    s.push_back({"Load WAV", makeControl(rowTile(0, 230), K::loadWav, u"Load WAV"), page(PageKind::Output)});
    s.push_back({"Rewind (no reference)", makeControl(rowTile(230, 190), K::transport, u"Rewind", 0, kTransportRewind),
                 page(PageKind::Output)});
    s.push_back({"Position (seconds)", makeControl(rowTile(615, 272), K::positionSeconds, u"Position (seconds)"),
                 page(PageKind::Output, [](PaintFixture& f) { f.telemetry.playback.seconds = 12.3456; })});
    s.push_back({"Clear WAV", makeControl(rowTile(887, 210), K::transport, u"Clear WAV", 0, kTransportClear),
                 page(PageKind::Output, [](PaintFixture& f) { f.telemetry.playback.referenceStatus = 3; })});
    s.push_back({"Clear profile (none)", makeControl(rowTile(200, 200), K::noiseLearn, u"Clear profile", 0, 3),
                 page(PageKind::NoiseReduction)});
    writeSheet("advanced-row", s);
}

// Page-space rows; areaOf stretches each one by both page scale factors when its pageSpace flag is
// set.
TEST(TavroControlShots, PageKnobs) {
    std::vector<Specimen> s;
    // The two rows share a rect and parameter and differ only in whether the parameter has a value
    // or is missing.
    s.push_back({"style 6 (Glue threshold)", makeControl({67, 419, 245, 74}, K::knob, u"Threshold", 769, 0, 6, true),
                 withValue(PageKind::Glue, 769, -18)});
    s.push_back({"style 6 disabled", makeControl({67, 419, 245, 74}, K::knob, u"Threshold", 769, 0, 6, true),
                 without(PageKind::Glue, 769)});
    s.push_back({"style 4 (Clip drive)", makeControl(layout::clipDriveKnob, K::knob, u"Drive", 913, 0, 4, true),
                 withValue(PageKind::Clip, 913, 6)});
    s.push_back({"style 5 (Clip threshold tile)", makeControl({400, 200, 124, 43}, K::knob, u"Threshold", 914, 0, 5, true),
                 onPage(PageKind::Clip)});
    // Like the row above, but gestureParameter is set to the knob's own parameter 914.
    s.push_back({"style 5 while dragged", makeControl({400, 200, 124, 43}, K::knob, u"Threshold", 914, 0, 5, true),
                 [](PaintFixture& f) {
                     f.state.page = PageKind::Clip;
                     f.context.gestureParameter = 914;
                 }});
    s.push_back({"style 1 De-Hum depth", makeControl(layout::deHumDepthKnob, K::knob, u"Depth", 963, 0, 1, true),
                 onPage(PageKind::DeHum)});
    // Sets parameter 818 as well as the knob's own 824.
    s.push_back({"style 1 Gate close", makeControl({276, 431, 195, 48}, K::knob, u"Close", 824, 0, 1, true),
                 [](PaintFixture& f) {
                     f.state.page = PageKind::Gate;
                     f.host.setPlain(818, -40);
                     f.host.setPlain(824, 6);
                 }});
    s.push_back({"style 1 Limiter release", makeControl(layout::limiterReleaseKnob, K::knob, u"Release", 931, 0, 1, true),
                 onPage(PageKind::Output)});
    s.push_back({"side value (NR amount)", makeControl(layout::noiseAmountKnob, K::knob, u"Amount", 977, 0, 0, true),
                 onPage(PageKind::NoiseReduction)});
    s.push_back({"side value (Smooth threshold)",
                 makeControl(layout::smoothThresholdKnob, K::knob, u"Threshold", 785, 0, 0, true),
                 withValue(PageKind::Smooth, 785, -12)});
    s.push_back({"wide value, small", makeControl({578, 300, 216, 170}, K::knob, u"Mix", 807, 0, 0, true),
                 onPage(PageKind::TrackComp)});
    s.push_back({"Transient attack", makeControl(layout::transientAttackKnob, K::knob, u"Attack", 849, 0, 0, true),
                 withValue(PageKind::Transient, 849, 35)});
    s.push_back({"Transient sustain", makeControl(layout::transientSustainKnob, K::knob, u"Sustain", 850, 0, 0, true),
                 withValue(PageKind::Transient, 850, -20)});
    s.push_back({"De-esser frequency", makeControl({67, 419, 245, 74}, K::knob, u"Cutoff", 834, 0, 0, true),
                 onPage(PageKind::DeEsser)});
    s.push_back({"standard knob (MB threshold)", makeControl({769, 301, 151, 92}, K::knob, u"Threshold", 881, 0, 0, true),
                 onPage(PageKind::Multiband)});
    s.push_back({"standard knob, bipolar", makeControl({927, 301, 147, 92}, K::knob, u"Trim", 944, 0, 0, true),
                 withValue(PageKind::Utility, 944, -9)});
    s.push_back({"menu box (Below mode)", makeControl({622, 301, 140, 92}, K::multibandModeMenu, u"Below mode", 880, 0, 0, true),
                 onPage(PageKind::Multiband)});
    // Same control as the previous row, but bound to kNoControlParameter instead of 880.
    s.push_back({"menu box, no band", makeControl({622, 301, 140, 92}, K::multibandModeMenu, u"Below mode",
                                                   kNoControlParameter, 0, 0, true),
                 onPage(PageKind::Multiband)});
    writeSheet("page-knobs", s);
}

TEST(TavroControlShots, PageButtons) {
    std::vector<Specimen> s;
    // Shared by the harmonic and Hz rows: it selects De-Hum and sets parameters 961 and 962. The
    // three harmonic rows all see 962 = 4 and differ only in the number passed to makeControl.
    auto dehum = [](PaintFixture& f) {
        f.state.page = PageKind::DeHum;
        f.host.setPlain(961, 1);
        f.host.setPlain(962, 4);
    };
    // Builds a Noise Reduction setup from a profile state and a pending flag, with learning
    // allowed, noise option 1 in effect and parameter 976 at 1.0.
    auto noise = [](std::int32_t profile, bool pending) {
        return [=](PaintFixture& f) {
            f.state.page = PageKind::NoiseReduction;
            f.telemetry.noise.profileState = profile;
            f.telemetry.noise.canLearn = true;
            f.telemetry.noise.actionPending = pending;
            f.telemetry.noiseOption.effective = 1;
            f.host.values[976] = 1.0;
        };
    };
    // These rows use a null setup, so the fixture's default page and state apply.
    s.push_back({"trace Input shown", makeControl(layout::inputTraceButton, K::toggleSpectrumTrace, u"Input", 0, 0, 0, true), nullptr});
    s.push_back({"trace Key hidden", makeControl(layout::keyTraceButton, K::toggleSpectrumTrace, u"Key", 0, 2, 0, true), nullptr});
    s.push_back({"Reset zoom", makeControl(layout::resetZoomButton, K::resetZoom, u"Reset zoom", 0, 0, 0, true), nullptr});
    s.push_back({"harmonic 4 (last active)", makeControl({300, 248, 76, 39}, K::setHarmonics, u"Harmonic", 962, 4, 0, true), dehum});
    s.push_back({"harmonic 2 (active)", makeControl({300, 248, 76, 39}, K::setHarmonics, u"Harmonic", 962, 2, 0, true), dehum});
    s.push_back({"harmonic 7 (off)", makeControl({300, 248, 76, 39}, K::setHarmonics, u"Harmonic", 962, 7, 0, true), dehum});
    s.push_back({"60 Hz selected", makeControl(layout::deHum60HzButton, K::choiceButton, u"60 Hz", 961, 1, 0, true), dehum});
    s.push_back({"50 Hz", makeControl(layout::deHum50HzButton, K::choiceButton, u"50 Hz", 961, 0, 0, true), dehum});
    s.push_back({"Learn", makeControl(layout::noiseLearnButton, K::noiseLearn, u"Learn", 0, 0, 0, true), noise(0, false)});
    s.push_back({"Waiting (disabled)", makeControl(layout::noiseLearnButton, K::noiseLearn, u"Waiting\u2026", 0, 0, 0, true),
                 noise(0, true)});
    s.push_back({"Cancel", makeControl(layout::noiseCancelButton, K::noiseLearn, u"Cancel", 0, 2, 0, true), noise(1, false)});
    s.push_back({"Meter on (toggle)", makeControl(layout::loudnessMeterButton, K::toggleParameter, u"Meter", 928, 0, 0, true),
                 withValue(PageKind::Output, 928, 1)});
    s.push_back({"Meter off (toggle)", makeControl(layout::loudnessMeterButton, K::toggleParameter, u"Meter", 928, 0, 0, true),
                 withValue(PageKind::Output, 928, 0)});
    s.push_back({"Reset (disabled)", makeControl(layout::loudnessResetButton, K::resetLoudness, u"Reset", 0, 0, 0, true),
                 onPage(PageKind::Output)});
    s.push_back({"Compare on", makeControl(layout::compareToggle, K::monitoringToggle, u"Compare on", 0, 0, 0, true),
                 [](PaintFixture& f) {
                     f.state.page = PageKind::Output;
                     f.telemetry.playback.monitor[0] = true;
                 }});
    s.push_back({"B source menu", makeControl({600, 108, 247, 40}, K::bSourceMenu, u"B source \u00B7 WAV \u25BE", 0, 0, 0, true),
                 onPage(PageKind::Output)});
    s.push_back({"Listen to A (hover area)",
                 makeControl(layout::listenATileWav, K::monitoringToggle, u"Listen to A", 0, 1, 2, true),
                 onPage(PageKind::Output)});
    s.push_back({"Play (accent)", makeControl(layout::playButton, K::transport, u"Play", 0, kTransportPlay, 0, true),
                 [](PaintFixture& f) {
                     f.state.page = PageKind::Output;
                     f.telemetry.playback.flags[3] = true;
                     f.telemetry.playback.duration = 10;
                 }});
    // Uses the Play button's rect, so both looks can be compared at the same size.
    s.push_back({"Load WAV (accent)", makeControl(layout::playButton, K::loadWav, u"Load WAV", 0, 0, 0, true),
                 onPage(PageKind::Output)});
    s.push_back({"Mono fold off (Utility)", makeControl({900, 372, 188, 37}, K::toggleParameter, u"Mono fold", 949, 0, 0, true),
                 [](PaintFixture& f) {
                     f.state.page = PageKind::Utility;
                     f.telemetry.channels = 2;
                 }});
    s.push_back({"Invert right, mono (Utility)",
                 makeControl({514, 372, 188, 37}, K::toggleParameter, u"Invert right", 947, 0, 0, true),
                 [](PaintFixture& f) {
                     f.state.page = PageKind::Utility;
                     f.telemetry.channels = 1;
                 }});
    s.push_back({"audition choice selected", makeControl({185, 444, 181, 44}, K::choiceButton, u"Stereo", 953, 0, 0, true),
                 [](PaintFixture& f) {
                     f.state.page = PageKind::Utility;
                     f.telemetry.channels = 2;
                 }});
    s.push_back({"Multiband card (generic)", makeControl({42, 168, 333, 115}, K::selectMultibandBand, u"Low", 0, 0, 0, true),
                 onPage(PageKind::Multiband)});
    writeSheet("page-buttons", s);
}

// Every page with its whole control list as the frame lays it out (header,
// page controls through the page stretch, bottom bar), and with the
// advanced row open: how the looks sit together. The page painters'
// graphics are not drawn here.
void writeFrame(const std::string& name, PaintFixture& f) {
    // The 1120 × 680 design-unit frame becomes a 1400 × 850 pixel image.
    constexpr float kFrameScale = 1.25f;
    vp::Image image = vp::Image::create(static_cast<int>(1120 * kFrameScale), static_cast<int>(680 * kFrameScale));
    // Returns from writeFrame on failure, so nothing is drawn or saved.
    ASSERT_TRUE(image.valid());
    vp::RasterCanvas g(image);
    g.setAntialias(true);
    g.scale(kFrameScale, kFrameScale);
    const Canvas frame{&g, 1.0f, nullptr};
    frame.fillRect({0, 0, 1120, 680}, palette::windowBackground);
    frame.fillGradientRoundRect(layout::header, 0, palette::panelTop, palette::panelBottom, palette::none, 0);
    // The page area starts at (1, 62), is 1118 units wide scaled by pageScaleX, and is 573 tall,
    // ending at y = 635 where the separator is drawn.
    frame.fillGradientRoundRect({1, 62, 1118 * layout::pageScaleX, 573}, 0, palette::pageTop, palette::pageBottom,
                                palette::none, 0);
    // Laid out once and shared by the page-space and window-space passes, so both draw from the
    // same list.
    const std::vector<Control> list = f.model().layoutPageControls();
    // Controls are drawn as interactive only when no overlay is open.
    const bool interactive = f.state.overlay == OverlayMode::None;
    g.save();
    // Translate then scale maps page point (1, 96) to window point (1, 62): 1 − s + s·1 = 1 and 62
    // − 96·s + 96·s = 62, for any page scale s.
    g.translate(1 - layout::pageScaleX, 62 - 96 * layout::pageScaleY);
    g.scale(layout::pageScaleX, layout::pageScaleY);
    // The clip is given in page coordinates because it is applied after the scale.
    g.clipRect(layout::pageSpace);
    paintControlList(f.context, Canvas{&g, layout::pageScaleY, nullptr}, list, ControlPass::pageSpace, interactive);
    g.restore();
    // The bottom bar and separator are drawn after the page transform is restored, so they sit in
    // plain window coordinates.
    frame.fillGradientRoundRect(layout::bottomBar, 0, palette::panelTop, palette::panelBottom, palette::none, 0);
    frame.drawLine({1, 635}, {1119, 635}, palette::separator, 1);
    // Window-space controls such as the header and bottom bar use the unscaled frame canvas.
    paintControlList(f.context, frame, list, ControlPass::windowSpace, interactive);
    if (f.state.overlay == OverlayMode::Advanced) {
        g.save();
        // Compresses horizontally around x = 1, the same way the page is, while leaving y
        // unscaled.
        g.translate(1 - layout::pageScaleX, 0);
        g.scale(layout::pageScaleX, 1);
        // frame wraps g, so the advanced row is drawn under the transform just pushed on g.
        paintAdvancedRow(f.context, frame, f.model().layoutStageControls());
        g.restore();
    }
    // The half-unit offset places the 1-unit border on whole design units.
    frame.drawRoundRect({0.5f, 0.5f, 1119, 679}, 2, palette::none, palette::separator, 1);
    g.flush();
    const std::filesystem::path folder = vask::testing::buildPath("tavro/editor-shots");
    std::filesystem::create_directories(folder);
    // Files are named controls-frame-<name>.png, next to the control sheets.
    EXPECT_TRUE(vp::savePng(image.view(), (folder / ("controls-frame-" + name + ".png")).string())) << name;
}

TEST(TavroControlShots, EveryPageWithItsControls) {
    // Indexed by the numeric page value, so the order must follow PageKind, and kPageKindCount
    // must not exceed these 13 entries.
    const char* names[] = {"de-hum", "noise", "eq", "gate", "track-comp", "de-esser", "multiband",
                           "glue", "smooth", "transient", "clip", "output", "utility"};
    for (std::int32_t page = 0; page < kPageKindCount; ++page) {
        // Each page is drawn twice, plain and with the advanced overlay.
        for (const bool advanced : {false, true}) {
            // A fresh fixture per frame, filled with values that give the controls something to
            // show.
            PaintFixture f;
            f.state.page = static_cast<PageKind>(page);
            f.state.canResize = true;
            f.state.selectedBand = 0;
            f.state.freeBandExists = true;
            f.state.clipOperatingPoint = {520, 260};
            f.telemetry.channels = 2;
            f.telemetry.rate = 48000;
            f.telemetry.noise.profileState = 0;
            f.telemetry.noise.canLearn = true;
            f.telemetry.noiseOption.effective = 1;
            f.host.values[20] = 1.0;
            f.context.bandSelectionMask = 1;
            if (advanced) {
                // Pages without an advanced row are skipped here, after the shared setup, so they
                // get no "-advanced" file.
                if (!f.model().hasAdvancedRow()) continue;
                f.state.overlay = OverlayMode::Advanced;
            }
            // Page 2 with the overlay open gives "eq-advanced", saved as
            // controls-frame-eq-advanced.png.
            writeFrame(std::string(names[page]) + (advanced ? "-advanced" : ""), f);
        }
    }
    // The Output page's other views.
    for (const std::int32_t view : {kMeterLoudness, kMeterFinish, kMeterCompare}) {
        PaintFixture f;
        f.state.page = PageKind::Output;
        f.state.meterView = view;
        f.telemetry.channels = 2;
        f.state.canResize = true;
        // The file name uses the view's numeric value rather than a word.
        writeFrame("output-view" + std::to_string(view), f);
    }
}

}  // namespace
}  // namespace tavro::ui
