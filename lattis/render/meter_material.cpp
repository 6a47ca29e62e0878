#include "lattis/render/meter_material.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "lattis/render/meter_well.h"
#include "lattis/render/ocean_water.h"

namespace vask::materialtrial {

void MaterialBitmap::attempt(std::uint32_t* pixels, int width, int height) noexcept {
    attempted = true;
    view = {pixels, width, height, width * 4};
    created = view.valid();
}

}  // namespace vask::materialtrial

namespace vask::steamtrial {

namespace {

constexpr double kStep = 1.0 / 60.0;
constexpr double kLongestGap = 0.1;

float channel(float v) noexcept { return std::isfinite(v) ? std::clamp(v, 0.0f, 255.0f) : 0.0f; }

}  // namespace

void Presentation::reset() noexcept {
    field.clear();
    accumulator = 0;
    previousLevel = 0;
    running = active = false;
    lastTick = 0;
}

void Presentation::tick(double now, const Appearance& appearance) noexcept {
    if (!std::isfinite(now) || !(level > 0)) {
        if (active || running) reset();
        running = active = false;
        lastTick = 0;
        return;
    }
    if (!bitmap.attempted) bitmap.attempt(field.pixels(), steamstudy::Field::columns, steamstudy::Field::rows);
    bitmap.expectedWidth = steamstudy::Field::columns;
    bitmap.expectedHeight = steamstudy::Field::rows;
    if (!bitmap.ok()) {
        reset();
        return;
    }
    double dt = 0;
    if (running) {
        dt = now - lastTick;
        if (dt < 0 || dt > kLongestGap) {
            // A stall or a clock going back: the smoke starts over.
            reset();
            return;
        }
    }
    lastTick = now;
    running = active = true;

    const float g = std::clamp(level, 0.0f, 1.0f);
    field.level = g;
    field.impulse = std::max(field.impulse, 3.0f * std::max(g - previousLevel, 0.0f));
    previousLevel = g;

    accumulator += dt;
    for (int i = 0; i < 6 && accumulator + 1e-10 >= kStep; ++i) {
        field.step();
        accumulator -= kStep;
    }

    steamstudy::Palette palette;
    for (std::size_t c = 0; c < 3; ++c) {
        palette.colour0[c] = channel(appearance.colour0[c]);
        palette.colour1[c] = channel(appearance.colour1[c]);
    }
    field.colorize(palette);

    const float opacity = std::isfinite(appearance.opacity) ? std::clamp(appearance.opacity, 0.0f, 1.0f) : 0.0f;
    const std::uint32_t a = static_cast<std::uint32_t>(std::lround(255.0f * opacity));
    if (a < 255) {
        std::uint32_t* p = field.pixels();
        for (int i = 0; i < steamstudy::Field::cells; ++i) {
            std::uint32_t out = 0;
            for (int shift = 0; shift < 32; shift += 8) out |= ((a * ((p[i] >> shift) & 0xFFu) + 127u) / 255u) << shift;
            p[i] = out;
        }
    }
}

}  // namespace vask::steamtrial

namespace vask::lava_trial {

namespace {

constexpr double kLongestGap = 0.1;

struct ChipShape {
    platform::PointF points[7];
    float halfWidth, halfHeight;
};
constexpr ChipShape chipShapes[3] = {
    {{{-0.94f, -0.2f}, {-0.67f, -0.82f}, {0.13f, -1}, {0.87f, -0.66f}, {1, 0.05f}, {0.52f, 0.78f}, {-0.28f, 0.96f}}, 0.2f, 0.046f},
    {{{-1, -0.28f}, {-0.45f, -0.88f}, {0.43f, -0.95f}, {0.91f, -0.44f}, {0.96f, 0.41f}, {0.36f, 1}, {-0.65f, 0.58f}}, 0.204f, 0.056f},
    {{{-0.9f, -0.49f}, {0.03f, -1}, {0.8f, -0.62f}, {1, 0.08f}, {0.52f, 0.76f}, {-0.5f, 0.96f}, {-0.9f, 0.4f}}, 0.17f, 0.046f},
};

}  // namespace

const lava_tile::Tiles& tiles() {
    static const lava_tile::Tiles shared;
    return shared;
}

Presentation::Presentation() : sharedTiles(&tiles()) {
    painter.setTone({});
    chipPoints.reserve(7);
}

void Presentation::reset() noexcept {
    state = {};
    if (active || running) painter.pixels.fill(0);
    running = active = false;
    lastTick = 0;
}

void Presentation::tick(double now, const lava_tile::Tone& tone) noexcept {
    if (!std::isfinite(now) || !(level > 0)) {
        reset();
        return;
    }
    if (!(tone == painter.tone)) {
        painter.setTone(tone);
        painter.pixels.fill(0);
    }
    if (!bitmap.attempted) bitmap.attempt(painter.pixels.data(), lava_tile::columns, lava_tile::rows);
    bitmap.expectedWidth = lava_tile::columns;
    bitmap.expectedHeight = lava_tile::rows;
    if (!bitmap.ok()) {
        reset();
        return;
    }
    if (!running) {
        state.tick(level, 0);
    } else {
        const double dt = now - lastTick;
        if (dt < 0 || dt > kLongestGap) state = {};
        else state.tick(level, static_cast<float>(dt));
    }
    lastTick = now;
    running = active = true;
    painter.updateDib(state, *sharedTiles);
}

void Presentation::paintChips(lattisrender::Canvas& canvas, lattisrender::Rect rect) {
    if (!running || !bitmap.ok() || state.fast < 0.08f) return;
    for (int k = 0; k < 3; ++k) {
        const lava_tile::Chip& chip = state.chips[static_cast<std::size_t>(k)];
        if (!(chip.y >= 0.035f && chip.y <= 1.0f)) continue;
        const ChipShape& shape = chipShapes[k];
        const float c = std::cos(chip.angle), s = std::sin(chip.angle);
        chipPoints.clear();
        for (const platform::PointF& p : shape.points) {
            const float x = (p.x * c - p.y * s) * shape.halfWidth + chip.x;
            const float y = (p.x * s + p.y * c) * shape.halfHeight + chip.y;
            chipPoints.push_back({x * rect.width + rect.x, y * rect.height + rect.y});
        }
        const float e = std::max(0.0f, 7.0f * (chip.y - state.surfaceAt(chip.x) - 0.015f));
        const auto alpha = static_cast<lattisrender::Colour>((1.0f - std::min(e, 0.4f)) * 255.0f) << 24;
        canvas.polygon(chipPoints, alpha | (painter.tone.colours[5] & 0xFFFFFFu));
        canvas.line(chipPoints[0].x, chipPoints[0].y, chipPoints[2].x, chipPoints[2].y,
                    alpha | (painter.tone.colours[6] & 0xFFFFFFu), 0.8f);
    }
}

}  // namespace vask::lava_trial

namespace vask::materialtrial {

bool Slot::select(Choice next) {
    try {
        if (next == steam && !steamPresentation) steamPresentation = std::make_unique<steamtrial::Presentation>();
        if (next == lava && !lavaPresentation) lavaPresentation = std::make_unique<lava_trial::Presentation>();
    } catch (const std::bad_alloc&) {
        return false;
    }
    resetAnimation();
    choice = next == steam || next == lava ? next : off;
    live = queued = failed = false;
    return true;
}

void Slot::resetAnimation() noexcept {
    if (steamPresentation) steamPresentation->reset();
    if (lavaPresentation) lavaPresentation->reset();
}

bool Slot::bitmapUnusable() const noexcept {
    const MaterialBitmap* b = choice == steam && steamPresentation ? &steamPresentation->bitmap
                              : choice == lava && lavaPresentation ? &lavaPresentation->bitmap
                                                                   : nullptr;
    return b && b->attempted && !b->ok();
}

void Slot::setDisplayLevel(float n) noexcept {
    const float v = std::isfinite(n) ? std::clamp(n, 0.0f, 1.0f) : 0.0f;
    if (choice == steam && steamPresentation) steamPresentation->level = v;
    if (choice == lava && lavaPresentation) lavaPresentation->level = v;
}

void Slot::tick(double now) noexcept {
    if (choice == steam && steamPresentation) steamPresentation->tick(now, appearance);
    if (choice == lava && lavaPresentation) lavaPresentation->tick(now, tone);
}

namespace {

// The image stretched into the well's material rectangle.
bool rasterAttempt(Canvas& canvas, const MaterialBitmap& bitmap, Rect rect, lava_trial::Presentation* chips) {
    if (!bitmap.ok()) return false;
    canvas.save();
    canvas.graphics().clipRect({rect.x, rect.y, rect.width, rect.height});
    platform::ImageDrawOptions options;
    options.interpolation = platform::Interpolation::Bilinear;
    options.edge = platform::EdgeMode::TileFlip;
    canvas.graphics().drawImage(bitmap.view, {rect.x, rect.y, rect.width, rect.height}, options);
    if (chips) chips->paintChips(canvas, rect);
    canvas.restore();
    return true;
}

}  // namespace

bool drawWell(Canvas& canvas, Slot& slot, int index, float level, float scale, bool marks) {
    if (index < 0 || index > 1 || slot.choice == off || !slot.live) return false;
    const float x0 = lattisrender::meterWellX(index);
    const Rect rect{x0 + 2, 680, 22, 66.2f};
    const bool isSteam = slot.choice == steam;
    canvas.fill(rect, isSteam ? slot.appearance.wellBackground : (0xFF000000u | (slot.tone.colours[0] & 0xFFFFFFu)), 0);
    const MaterialBitmap* bitmap = nullptr;
    if (isSteam && slot.steamPresentation && slot.steamPresentation->running && slot.steamPresentation->level > 0)
        bitmap = &slot.steamPresentation->bitmap;
    if (!isSteam && slot.lavaPresentation && slot.lavaPresentation->running) bitmap = &slot.lavaPresentation->bitmap;
    if (bitmap && bitmap->ok() &&
        !rasterAttempt(canvas, *bitmap, rect, isSteam ? nullptr : slot.lavaPresentation.get())) {
        slot.failed = true;
        slot.resetAnimation();
        slot.live = slot.queued = false;
        lattisrender::renderMeterWellBase(canvas, x0, slot.wellColour);
        return false;
    }
    lattisrender::renderSteamIndicators(canvas, index, level, scale, marks, slot.meterColour, slot.wellColour);
    return true;
}

void PreviewSession::begin(const std::array<Slot, 2>& slots) noexcept {
    if (open) return;
    remembered = {slots[0].choice, slots[1].choice};
    open = true;
}

void PreviewSession::cancel(std::array<Slot, 2>& slots) {
    if (open) {
        slots[0].select(remembered[0]);
        slots[1].select(remembered[1]);
    }
    open = false;
}

void PreviewSession::render(Canvas& canvas, Colour fill, Colour text, Colour outline) {
    canvas.fill(banner, fill, 0);
    canvas.stroke(banner, outline, 1, 0);
    canvas.text({310, 106, 250, 48}, "Meter preview \xC2\xB7 not saved", 16, text, false, 0, false);
    canvas.stroke(useButton, outline, 1, 0);
    canvas.text(useButton, "Use locally [Enter]", 13, text, true, 1, false);
    canvas.stroke(cancelButton, outline, 1, 0);
    canvas.text(cancelButton, "Cancel [Esc]", 14, text, true, 1, false);
}

int PreviewSession::hit(float x, float y) noexcept {
    const auto inside = [&](Rect r) { return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height; };
    if (inside(useButton)) return 0;
    if (inside(cancelButton)) return 1;
    return inside(banner) ? 2 : -1;
}

bool Wells::steamAudition(Canvas& canvas, int slot, float level) {
    if (slot < 0 || slot > 1) return false;
    return drawWell(canvas, slots[static_cast<std::size_t>(slot)], slot, level, scale, marks);
}

}  // namespace vask::materialtrial

namespace vask::meterwitness {

bool draw(lattisrender::Canvas& canvas, lattisrender::Rect rect, float fraction, bool clip, float scale) {
    if (!std::isfinite(fraction) || !std::isfinite(scale) || !(scale > 0) || !std::isfinite(rect.x) ||
        !std::isfinite(rect.y) || !std::isfinite(rect.width) || !std::isfinite(rect.height) || rect.width * scale < 4 ||
        !(rect.height > 0))
        return false;
    const float p = 1.0f / scale, w = rect.width;
    const float ly = rect.y + (1.0f - std::clamp(fraction, 0.0f, 1.0f)) * rect.height;
    canvas.fill({rect.x, ly - 2 * p, w, 4 * p}, 0xFF090C10u, 0);
    canvas.fill({rect.x + p, ly - p, w - 2 * p, 2 * p}, 0xFFF9FCFFu, 0);
    if (clip) {
        canvas.fill({rect.x + w + 3 * p, rect.y, 6 * p, 11 * p}, 0xFF090C10u, 0);
        canvas.fill({rect.x + w + 5 * p, rect.y + p, 2 * p, 5 * p}, 0xFFF9FCFFu, 0);
        canvas.fill({rect.x + w + 5 * p, rect.y + 8 * p, 2 * p, 2 * p}, 0xFFF9FCFFu, 0);
    }
    return true;
}

}  // namespace vask::meterwitness

namespace vask::lattisrender {

void renderSteamIndicators(Canvas& canvas, int slot, float level, float scale, bool marks, Colour meterColour,
                           Colour wellColour) {
    const float x0 = meterWellX(slot);
    const Rect rect{x0 + 2, 680, 22, 66.2f};
    const bool clip = std::isfinite(level) && level > 1.0f;
    const bool warning = clip || level >= 0.7079458f;
    const float dB = level > 0 ? 20.0f * std::log10(level) : -96.0f;
    const float fraction = std::isfinite(dB) ? std::clamp((dB + 72.0f) / 72.0f, 0.0f, 1.0f) : 0.0f;
    meterwitness::draw(canvas, rect, fraction, clip, scale);
    if (warning && marks) renderMeterWarningMark(canvas, x0, visiblePeakInk(meterColour, shade(wellColour, -30)));
}

}  // namespace vask::lattisrender
