#pragma once
// The settings panel: a modal overlay with two pages. The main page
// ("Settings") holds CURVE (shape and envelope switches, entries that open
// the division panel, the routing guide and the Time workspace), DISPLAY
// (A/B reference, waveform source, history span and style, peak marks) and
// APPEARANCE (the theme page, the window size panel). The theme page
// ("Theme") shows the three built-in themes as cards to try live and apply,
// the theme dialog's entry and the experimental meter materials.
//
// Rows are named by codes (the table of `row`); the view fills a State for
// every frame and acts on the code a press or a key lands on. Renderers
// only draw.
#include <array>
#include <cstdint>

#include "lattis/editor/shared_canvas.h"
#include "lattis/render/palette.h"
#include "lattis/render/recipe.h"
#include "lattis/render/rect.h"

namespace vask::settingspanel {

struct State {
    std::uint32_t enabled = 0;  // bit n: main-page row n can be chosen
    std::uint32_t ticked = 0;   // bit n: main-page row n shows as on
    std::int32_t focus = -1;
    std::int32_t hover = -1;
    bool peakMarksMeters = false;  // the history display style is "Audio envelope"
    bool themePage = false;
    bool saveFailed = false;           // the last Apply of a tried theme failed
    bool materialUnavailable = false;  // the last meter-material choice was refused
    std::int32_t currentTheme = -1;    // card code matching the saved recipe
    std::int32_t trialTheme = -1;      // card code matching the tried theme
    std::uint32_t steam = 0;           // bit 0 input meter, bit 1 output meter
    std::uint32_t lava = 0;
    bool timeOpen = false;  // the Time workspace is open (row 30's label)
};

// Row codes.
enum Code : std::int32_t {
    division = 0,
    shapeTight = 1,
    shapeSmooth = 2,
    shapeLong = 3,
    customEnvelope = 4,
    invertEnvelope = 5,
    extraNode = 6,
    numericOffset = 7,
    abReference = 8,
    waveform = 9,
    historySpan = 10,
    theme = 11,
    resize = 12,
    close = 13,
    peakOutline = 14,
    smoothedOutline = 15,
    audioEnvelope = 16,
    inputKey = 17,
    peakMarks = 18,
    cardCream = 19,
    cardGraphite = 20,
    cardBeach = 21,
    advancedColors = 22,
    resetPreview = 23,
    cancel = 24,
    apply = 25,
    steamIn = 26,
    steamOut = 27,
    lavaIn = 28,
    lavaOut = 29,
    timeEditor = 30,
};

// The labels of codes 0..12 (rows 4, 5, 6 and 8 add ": On" / ": Off").
inline constexpr std::array<const char*, 13> names{
    "Timing division...", "Shape: Tight", "Shape: Smooth", "Shape: Long", "Custom envelope", "Invert envelope", "Extra node",
    "Numeric offset", "A/B reference", "SYNC waveform...", "History span...", "Theme...", "Resize..."};

inline constexpr lattisrender::Rect panel{576, 70, 544, 477};
inline constexpr lattisrender::Rect closeHit{1072, 71, 40, 40};
// Keyboard order of the main page and of the theme page.
inline constexpr std::array<std::int32_t, 20> order{0, 1, 2, 3, 4, 5, 6, 7, 17, 30, 8, 9, 10, 14, 15, 16, 18, 11, 12, 13};
inline constexpr std::array<std::int32_t, 12> themeOrder{19, 20, 21, 23, 22, 26, 27, 28, 29, 24, 25, 13};

// The rectangle of a row code (the close box gives closeHit; unknown codes
// an empty rectangle).
lattisrender::Rect row(int code) noexcept;
// 13 on the close box; else the first row of the page's order whose
// rectangle holds the point; else -1. Enabling is not tested.
int target(float x, float y, bool themePage) noexcept;
bool enabled(const State& state, int code) noexcept;
// The next code from `from` in the page's order (direction +1 or -1),
// cyclically, that is the close box or enabled.
int next(const State& state, int from, int direction) noexcept;
// 19, 20 or 21 when the recipe equals the Cream, Graphite or Beach preset;
// else -1.
int themeIndex(const appearance::recipe::Data& recipe) noexcept;
void render(lattiseditor::SharedGdiCanvas& canvas, const State& state, const appearance::Palette& palette);

}  // namespace vask::settingspanel
