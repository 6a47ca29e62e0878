#pragma once
// The animated materials a meter well can show instead of its bars: steam
// and lava. Each well has a `materialtrial::Slot` (choice, the two
// presentations made the first time they are chosen, flags and colours the
// frame composition sets); a presentation is idle until ticked with a
// positive level, runs while ticks come at most 0.1 s apart and restarts
// after a longer gap or a tick backwards in time. A presentation draws a
// tiny image (steam 24 x 72, lava 22 x 67) stretched into the well with
// bilinear filtering; the level line of `renderSteamIndicators` goes over it.
// `PreviewSession` is the "not saved" banner of a material chosen from the
// settings panel until it is kept or cancelled.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "lattis/render/history_frame.h"
#include "lattis/render/lava_tile.h"
#include "lattis/render/steam_field.h"
#include "platform/image.h"

namespace vask::materialtrial {

using lattisrender::Canvas;
using lattisrender::Colour;
using lattisrender::Rect;

// The image a presentation draws from: a view over pixels the presentation
// owns, with the size it must have.
struct MaterialBitmap {
    platform::ImageView view{};
    int expectedWidth = 0;
    int expectedHeight = 0;
    bool created = false;
    bool attempted = false;

    void attempt(std::uint32_t* pixels, int width, int height) noexcept;
    bool ok() const noexcept { return created && view.width == expectedWidth && view.height == expectedHeight; }
};

}  // namespace vask::materialtrial

namespace vask::steamtrial {

struct Appearance {
    std::array<float, 3> colour0{135, 159, 171};
    std::array<float, 3> colour1{247, 252, 248};
    lattisrender::Colour wellBackground = 0xFF090E16u;
    float opacity = 1;
};

struct Presentation {
    steamstudy::Field field{};
    double accumulator = 0;
    materialtrial::MaterialBitmap bitmap{};
    bool running = false;
    bool active = false;
    double lastTick = 0;
    float level = 0;          // input: the display level 0..1
    float previousLevel = 0;  // the level of the last tick

    // Advances the smoke to `now` (seconds) at up to 6 steps of 1/60 s and
    // colours the pixels.
    void tick(double now, const Appearance& appearance) noexcept;
    // Back to idle: grids, time, step accumulator, level memory, impulse.
    void reset() noexcept;
};

}  // namespace vask::steamtrial

namespace vask::lava_trial {

// The tiles every lava presentation shares (built on first use).
const lava_tile::Tiles& tiles();

struct Presentation {
    Presentation();
    lava_tile::State state{};
    lava_tile::PainterState painter{};
    materialtrial::MaterialBitmap bitmap{};
    const lava_tile::Tiles* sharedTiles = nullptr;
    bool running = false;
    bool active = false;
    double lastTick = 0;
    float level = 0;  // input: the display level 0..1
    std::vector<platform::PointF> chipPoints;

    void tick(double now, const lava_tile::Tone& tone) noexcept;
    // The three crust chips over the lava image in `rect`.
    void paintChips(lattisrender::Canvas& canvas, lattisrender::Rect rect);
    void reset() noexcept;
};

}  // namespace vask::lava_trial

namespace vask::materialtrial {

enum Choice : std::int32_t { off = 0, steam = 1, lava = 2 };

struct Slot {
    Choice choice = off;
    std::unique_ptr<steamtrial::Presentation> steamPresentation;
    std::unique_ptr<lava_trial::Presentation> lavaPresentation;
    bool live = false;    // the frame shows this material in the well
    bool queued = false;  // part of the queued half-step repaint
    bool failed = false;  // drawing the material image failed
    float level = 0;      // linear peak of the last frame
    Colour wellColour = 0;
    Colour meterColour = 0;
    steamtrial::Appearance appearance{};
    lava_tile::Tone tone{};

    // Switches the material (presentations made on first use, kept after);
    // false only when a presentation could not be made (nothing changes).
    bool select(Choice next);
    // Both presentations back to idle (they and their images are kept).
    void resetAnimation() noexcept;
    // The chosen presentation's image was attempted and is not usable.
    bool bitmapUnusable() const noexcept;
    // The chosen presentation's display level input.
    void setDisplayLevel(float n) noexcept;
    // Ticks the chosen presentation at `now` seconds.
    void tick(double now) noexcept;
};

// The well of meter `index` drawn with its material: false (nothing drawn)
// when the slot has no live material; false too, after drawing the plain
// well base, when the image could not be drawn (the slot is then failed).
bool drawWell(Canvas& canvas, Slot& slot, int index, float level, float scale, bool marks);

// The "not saved" banner of a material chosen from the settings panel.
struct PreviewSession {
    bool open = false;
    std::array<Choice, 2> remembered{};

    // Remembers both slots' choices when no preview runs yet.
    void begin(const std::array<Slot, 2>& slots) noexcept;
    // Selects the remembered choices again in both slots and closes.
    void cancel(std::array<Slot, 2>& slots);
    // Closes, keeping the choices.
    void keep() noexcept { open = false; }

    static constexpr Rect banner{300, 106, 520, 48};
    static constexpr Rect useButton{570, 106, 124, 48};
    static constexpr Rect cancelButton{696, 106, 124, 48};
    static void render(Canvas& canvas, Colour fill, Colour text, Colour outline);
    // 0 "Use locally", 1 "Cancel", 2 elsewhere on the banner, -1 outside it.
    static int hit(float x, float y) noexcept;
};

// Both meter wells' materials and the preview: what the canvas draws a
// material well from.
class Wells final : public lattiseditor::MaterialWells {
public:
    std::array<Slot, 2> slots{};
    PreviewSession preview{};
    float scale = 1;     // min(client height / 776, client width / 1120)
    bool marks = false;  // the warning marks setting

    bool steamAudition(Canvas& canvas, int slot, float level) override;
};

}  // namespace vask::materialtrial

namespace vask::meterwitness {

// The level line of a fallback indicator: a dark bar with a light core at
// the fraction's height, and with `clip` an exclamation mark right of the
// well; nothing (false) when the rectangle is narrower than 4 device pixels.
bool draw(lattisrender::Canvas& canvas, lattisrender::Rect rect, float fraction, bool clip, float scale);

}  // namespace vask::meterwitness

namespace vask::lattisrender {

// The vector level indicator of material well `slot` for a linear level:
// the level line, and the warning mark (at -3 dBFS and above, with marks
// on) in `meterColour` or black or white, whichever reads on the well.
void renderSteamIndicators(Canvas& canvas, int slot, float level, float scale, bool marks, Colour meterColour,
                           Colour wellColour);

}  // namespace vask::lattisrender
