// The settings panel, the factory preset browser and the waveform source
// panel drawn into a recording canvas, with their hit tests, keyboard
// orders and enabling rules as tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "lattis/editor/canvas_resources.h"
#include "lattis/editor/shared_canvas.h"
#include "lattis/render/preset_panels.h"
#include "lattis/render/settings_panel.h"
#include "platform/recording_canvas.h"

namespace settings_presets_render {

using vask::appearance::creamPalette;
namespace sp = vask::settingspanel;
namespace cp = vask::compactpresets;

// Holds a 1120 x 776 recording canvas. Each draw clears the log, wraps the recording in a fresh
// SharedGdiCanvas of the same size, runs the render callback on it, and returns only that draw's
// log lines.
struct PanelRecorder {
    vask::platform::RecordingCanvas recording{{1120, 776}};
    vask::lattiseditor::CanvasResources resources;
    std::uint64_t fonts = 0;
    template <class Draw>
    std::vector<std::string> draw(Draw&& render) {
        recording.clearLog();
        vask::lattiseditor::SharedGdiCanvas canvas(recording, resources, {1120, 776}, fonts);
        render(canvas);
        return recording.log();
    }
};

// The drawn line of a text, empty when it is not drawn.
std::string drawnText(const std::vector<std::string>& log, const std::string& text) {
    // The search text ends after the wanted text with no closing quote, so a text that is only the
    // start of a drawn line also matches.
    for (const std::string& line : log)
        if (line.find("drawText \"" + text + "\"") != std::string::npos) return line;
    return {};
}
// Formats a colour as # and eight uppercase hex digits, for example 0xFFF5EFE7 gives #FFF5EFE7,
// the form searched for inside a log line.
std::string argb(std::uint32_t c) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "#%08X", static_cast<unsigned>(c));
    return buffer;
}

// Sets one enabled bit per code in sp::order, then clears numericOffset so that row is drawn
// disabled.
sp::State allEnabled() {
    sp::State s;
    for (const int code : sp::order) s.enabled |= 1u << code;
    s.enabled &= ~(1u << sp::numericOffset);
    return s;
}

TEST(SettingsPanel, KeyboardOrderTargetsAndThemes) {
    sp::State main = allEnabled();
    sp::State theme;
    theme.themePage = true;
    sp::State trial = theme;
    trial.trialTheme = sp::cardGraphite;
    struct Case {
        const char* what;
        const sp::State& state;
        int from, direction, expected;
    } cases[] = {
        {"first entry after the close box", main, sp::close, +1, sp::division},
        {"a disabled row is skipped", main, sp::extraNode, +1, sp::inputKey},
        {"backwards from the first wraps to the close box", main, sp::division, -1, sp::close},
        {"an unknown code counts as the close box", main, 99, +1, sp::division},
        {"theme: cards then Reset preview", theme, sp::cardBeach, +1, sp::resetPreview},
        {"theme: no Apply without a trial", theme, sp::cancel, +1, sp::close},
        {"theme: Apply during a trial", trial, sp::cancel, +1, sp::apply},
        {"theme: no Advanced colors during a trial", trial, sp::resetPreview, +1, sp::steamIn},
        {"theme: an unknown code gives Cream", theme, sp::division, -1, sp::cardCream},
    };
    for (const Case& c : cases) EXPECT_EQ(sp::next(c.state, c.from, c.direction), c.expected) << c.what;
    // target(x, y, themePage) hit-tests one point. The same point gives division on the main page
    // and the Cream card on the theme page. A point on no control gives -1.
    EXPECT_EQ(sp::target(600, 150, false), sp::division);
    EXPECT_EQ(sp::target(600, 150, true), sp::cardCream);
    EXPECT_EQ(sp::target(1080, 80, true), sp::close);
    EXPECT_EQ(sp::target(1000, 600, false), -1);
    EXPECT_EQ(sp::themeIndex(vask::appearance::presetRecipe(2)), sp::cardBeach);
    auto changed = vask::appearance::presetRecipe(2);
    // Flipping the lowest bit of a single palette colour is enough for themeIndex to match no
    // preset.
    changed.palette.text ^= 1;
    EXPECT_EQ(sp::themeIndex(changed), -1) << "one changed colour is custom";
}

TEST(SettingsPanel, PagesDrawTheirState) {
    PanelRecorder r;
    sp::State main = allEnabled();
    // Custom envelope is ticked and reads On, Invert envelope is not and reads Off, and Meters
    // follows peakMarksMeters.
    main.ticked = (1u << sp::customEnvelope) | (1u << sp::peakMarks);
    main.peakMarksMeters = true;
    main.timeOpen = true;
    auto log = r.draw([&](auto& c) { sp::render(c, main, creamPalette); });
    EXPECT_FALSE(drawnText(log, "Settings").empty());
    for (const char* text : {"Custom envelope: On", "Invert envelope: Off", "Peak marks: Meters", "Time controls...", "APPEARANCE"})
        EXPECT_FALSE(drawnText(log, text).empty()) << text;
    // The disabled row is drawn in the muted colour; the check looks for that colour's hex text
    // inside its drawText line.
    EXPECT_NE(drawnText(log, "Numeric offset").find(argb(creamPalette.muted)), std::string::npos) << "disabled";

    sp::State theme;
    theme.themePage = true;
    // currentTheme -1 is the custom case, reported by a sentence instead of a marked card.
    theme.currentTheme = -1;
    theme.steam = 1;
    log = r.draw([&](auto& c) { sp::render(c, theme, creamPalette); });
    EXPECT_FALSE(drawnText(log, "Current appearance is custom.").empty());
    EXPECT_FALSE(drawnText(log, "Stop Steam").empty());
    EXPECT_FALSE(drawnText(log, "Steam Out").empty());
    theme.trialTheme = sp::cardBeach;
    theme.currentTheme = sp::cardCream;
    log = r.draw([&](auto& c) { sp::render(c, theme, creamPalette); });
    EXPECT_FALSE(drawnText(log, "Live preview. Apply to save, or Cancel.").empty());
    EXPECT_FALSE(drawnText(log, "Preview").empty());
    EXPECT_FALSE(drawnText(log, "Current").empty());
    theme.saveFailed = true;
    log = r.draw([&](auto& c) { sp::render(c, theme, creamPalette); });
    EXPECT_NE(drawnText(log, "Save failed. Preview is still open.").find(argb(creamPalette.warning)), std::string::npos);
}

// ------------------------------------------------------------ preset browser

TEST(PresetBrowser, KeysMoveThroughCategoriesAndZones) {
    // The second State value is the focus and the third the category, as the checks below read
    // them. key returns -1 when nothing is loaded or closed, a preset index to load, or -2 to
    // close.
    struct Case {
        const char* what;
        cp::State before;
        int key;
        bool shift;
        int result, focus, category;
    } cases[] = {
        {"Up on the first Basics preset", {-1, 0, 0, -1}, cp::up, false, -1, 9, 0},
        {"Down on the last wraps", {-1, 9, 0, -1}, cp::down, false, -1, 0, 0},
        {"Right from LIVE is Basics", {-1, 20, 3, -1}, cp::right, false, -1, cp::firstTab, 0},
        {"Left from Basics is LIVE", {-1, 0, 0, -1}, cp::left, false, -1, cp::firstTab + 3, 3},
        {"End of Effects", {-1, 16, 2, -1}, cp::end, false, -1, 25, 2},
        {"Tab from a preset is the close control", {-1, 17, 2, -1}, cp::tab, false, -1, cp::closeControl, 2},
        {"Tab from the close control is the tab", {-1, cp::closeControl, 2, -1}, cp::tab, false, -1, cp::firstTab + 2, 2},
        {"Shift+Tab from the tab is the close control", {-1, cp::firstTab, 0, -1}, cp::tab, true, -1, cp::closeControl, 0},
        {"Enter on a tab makes it current", {-1, cp::firstTab + 1, 0, -1}, cp::enter, false, -1, cp::firstTab + 1, 1},
        {"Enter on a preset loads it", {-1, 23, 2, -1}, cp::space, false, 23, 23, 2},
        {"Enter on the close control closes", {-1, cp::closeControl, 0, -1}, cp::enter, false, -2, cp::closeControl, 0},
        {"a focus outside the category moves in first", {-1, 12, 0, -1}, cp::home, false, -1, 0, 0},
        {"Escape closes", {-1, 3, 0, -1}, cp::escape, false, -2, 3, 0},
    };
    for (const Case& c : cases) {
        // key changes the state in place, so focus and category are checked after each call.
        cp::State s = c.before;
        EXPECT_EQ(cp::key(s, c.key, c.shift), c.result) << c.what;
        EXPECT_EQ(s.focus, c.focus) << c.what;
        EXPECT_EQ(s.category, c.category) << c.what;
    }
    const cp::State effects{-1, 0, 2, -1};
    EXPECT_EQ(cp::target(effects, 500, 30), cp::closeControl) << "the header";
    EXPECT_EQ(cp::target(effects, 770, 100), cp::closeControl);
    EXPECT_EQ(cp::target(effects, 650, 130), cp::firstTab + 2);
    // Preset rows start at y = 158 and are 42 pixels tall. y = 158 + 42 x 4 + 1 falls in the fifth
    // row, which for Effects is preset 23. The eighth row is already below Effects' rows.
    EXPECT_EQ(cp::target(effects, 500, 158 + 42 * 4 + 1), 23);
    EXPECT_EQ(cp::target(effects, 500, 158 + 42 * 7 + 1), -1) << "below the category's rows";
    EXPECT_EQ(cp::categoryOf(24), 2);
    // panel(3) is three rows of 42 plus 172, so 298 pixels tall.
    EXPECT_EQ(cp::panel(3).height, 42 * 3 + 172);
}

TEST(PresetBrowser, HeaderRowsAndWrappedDescription) {
    PanelRecorder r;
    auto log = r.draw([&](auto& c) { cp::render(c, {-1, 0, 0, -1}); });
    EXPECT_FALSE(drawnText(log, "Modified").empty());
    EXPECT_FALSE(drawnText(log, "Kick Curve Long").empty());
    // "Light quarter-note breathing; no external" is exactly 41 characters, so the wrap breaks
    // before "key needed."
    EXPECT_FALSE(drawnText(log, "Light quarter-note breathing; no external").empty()) << "a line of at most 41 characters";
    EXPECT_FALSE(drawnText(log, "key needed.").empty());
    log = r.draw([&](auto& c) { cp::render(c, {13, cp::closeControl, 1, -1}); });
    EXPECT_FALSE(drawnText(log, "Close without changing the sound").empty());
    // The current preset is drawn in bold; the check looks for bold in its drawText line.
    EXPECT_NE(drawnText(log, "Genre - Drum and Bass Starter").find("bold"), std::string::npos) << "the current preset";
    log = r.draw([&](auto& c) { cp::render(c, {-1, cp::firstTab, 0, -1}); });
    EXPECT_FALSE(drawnText(log, "Left / Right changes category. Down").empty()) << "wrapped at the last space";
    EXPECT_FALSE(drawnText(log, "browses presets.").empty());
}

TEST(WaveSourcePanel, RowsAndTargets) {
    namespace ws = vask::wavesourcepanel;
    PanelRecorder r;
    const auto log = r.draw([&](auto& c) { ws::render(c, {4, 7, 2}, creamPalette); });
    EXPECT_NE(drawnText(log, "Program Out").find(argb(creamPalette.selected_text)), std::string::npos);
    EXPECT_NE(drawnText(log, "Key input").find(argb(creamPalette.text)), std::string::npos);
    EXPECT_FALSE(drawnText(log, "SYNC waveform source").empty());
    EXPECT_EQ(ws::target(790, 200), ws::closeIndex);
    // Rows here are 38 pixels apart from y = 246, so y = 246 + 38 x 6 + 2 is in row 6 and y = 240
    // is above the rows.
    EXPECT_EQ(ws::target(400, 246 + 38 * 6 + 2), 6);
    EXPECT_EQ(ws::target(400, 240), -1);
}

}  // namespace settings_presets_render
