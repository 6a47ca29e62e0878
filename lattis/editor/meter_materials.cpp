// The meters' share of each frame and the material preview: the steam or
// lava material of each meter well (level, colours, whether it shows), the
// water wells' states and redraw records for the half-steps between
// frames, and the "not saved" banner of a material chosen from the
// settings panel (kept by Enter or its first button, cancelled by Esc, its
// second button, or any other press or key).
#include <algorithm>
#include <cmath>

#include "lattis/editor/rack_windows_view.h"
#include "lattis/editor/virtual_keys.h"
#include "lattis/render/meter_well.h"

namespace vask::lattiseditor {

namespace {

// (a x wa + b x wb + 127) / 255 per RGB channel.
Colour blendTone(Colour a, int wa, Colour b, int wb) noexcept {
    // Each channel is blended separately and the top byte stays zero. The weights used sum to 255,
    // which keeps each result within 0..255. For example, channel 101 at weight 234 with 255 at
    // weight 21 gives (23634+5355+127)/255 = 114.
    Colour out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const int ca = static_cast<int>((a >> shift) & 0xFFu), cb = static_cast<int>((b >> shift) & 0xFFu);
        out |= static_cast<Colour>((ca * wa + cb * wb + 127) / 255) << shift;
    }
    return out;
}

}  // namespace

// Accepts only meters 0 and 1 and only steam or lava, and choosing the current material again
// turns it off. begin runs before select; if this call opened the session and select fails, the
// session is closed again.
bool RackWindowsView::chooseMeterMaterial(int meter, materialtrial::Choice choice) {
    if (meter < 0 || meter > 1 || (choice != materialtrial::steam && choice != materialtrial::lava)) return false;
    materialtrial::Slot& slot = materials_.slots[static_cast<std::size_t>(meter)];
    const materialtrial::Choice next = slot.choice == choice ? materialtrial::off : choice;
    const bool opened = !materials_.preview.open;
    materials_.preview.begin(materials_.slots);
    if (!slot.select(next)) {
        if (opened) materials_.preview.open = false;
        return false;
    }
    // The well's content changes, so the animation restarts from rest and a whole frame follows.
    resetWaterVisual();
    paint_.frameValid = false;
    invalidate();
    return true;
}

void RackWindowsView::endMaterialPreview(bool keep) {
    if (!materials_.preview.open) return;
    if (keep) materials_.preview.keep();
    else materials_.preview.cancel(materials_.slots);
    resetWaterVisual();
    paint_.frameValid = false;
    invalidate();
}

// A left press on part 0 keeps the choice and on part 1 cancels it. Part 2 is consumed without
// change. Any other press, including a right press on parts 0 or 1, cancels and returns false, so
// the press still reaches the view.
bool RackWindowsView::materialPreviewDown(float x, float y, bool right) {
    if (!materials_.preview.open) return false;
    const int part = materialtrial::PreviewSession::hit(x, y);
    if (!right && part == 0) {
        endMaterialPreview(true);
        return true;
    }
    if (!right && part == 1) {
        endMaterialPreview(false);
        return true;
    }
    if (part == 2) return true;
    endMaterialPreview(false);
    return false;
}

// Enter keeps the choice and every other key cancels it. Only Escape is reported as handled, so
// other keys still reach the view.
bool RackWindowsView::materialPreviewKey(int key) {
    if (!materials_.preview.open) return false;
    if (key == vk::enter) {
        endMaterialPreview(true);
        return true;
    }
    endMaterialPreview(false);
    return key == vk::escape;
}

// Runs once per composed frame. The redraw records and frame geometries are cleared first, so a
// well that fails any check below neither animates nor draws as water in this frame.
void RackWindowsView::composeMeters(lattisrender::Snapshot& s) {
    for (WaterRedraw& r : meters_.redraw) r = {};
    meters_.frameGeometries = {};
    const bool allowed = waterPresentationAllowed();
    const appearance::Palette& palette = s.palette;
    const auto peakOf = [&](int m) {
        return s.blockMeterMode ? s.blockPeak[static_cast<std::size_t>(m)] : lattisrender::recentPeak(s.scope, m);
    };

    // Materials.
    for (int m = 0; m < 2; ++m) {
        materialtrial::Slot& slot = materials_.slots[static_cast<std::size_t>(m)];
        // In block-meter mode a material also needs its meter's reading to be available.
        bool live = slot.choice != materialtrial::off && !slot.failed && !slot.bitmapUnusable() && allowed;
        if (live && s.blockMeterMode) live = s.meterAvailable[static_cast<std::size_t>(m)];
        if (!live) {
            slot.live = slot.queued = false;
            slot.resetAnimation();
            continue;
        }
        slot.live = true;
        slot.level = peakOf(m);
        const float n = ocean::displayLevel(slot.level);
        // A zero level restarts the material's animation from rest.
        if (!(n > 0)) slot.resetAnimation();
        slot.setDisplayLevel(n);
        slot.wellColour = palette.surface;
        slot.meterColour = m == 0 ? palette.measured : palette.meter;
        const Colour tint =
            s.customPalette ? (m == 0 ? s.recipe.input_meter.colour : s.recipe.output_meter.colour) : palette.meter;
        // c = 0 reads bits 16–23, c = 1 bits 8–15 and c = 2 bits 0–7. For a channel of 200,
        // colour0 is 176 and colour1 is 232.
        for (int c = 0; c < 3; ++c) {
            const float v = static_cast<float>((tint >> (16 - 8 * c)) & 0xFFu);
            slot.appearance.colour0[static_cast<std::size_t>(c)] = 0.7f * v + 36.0f;
            slot.appearance.colour1[static_cast<std::size_t>(c)] = 0.23f * v + 186.0f;
        }
        slot.tone = {};
        slot.tone.colours[1] = blendTone(0x651E21u, 234, tint, 21);
        slot.tone.colours[2] = blendTone(0xC82E19u, 218, tint, 37);
    }
    // Takes the smaller of the two axis ratios, so the materials fit both dimensions.
    materials_.scale = std::min(static_cast<float>(viewRect().getHeight()) / designHeight,
                                static_cast<float>(viewRect().getWidth()) / designWidth);
    materials_.marks = peakMarks_;

    // Water wells.
    if (!s.customPalette) return;
    const bool fresh = visualSourceFresh();
    for (int m = 0; m < 2; ++m) {
        const auto& meter = m == 0 ? s.recipe.input_meter : s.recipe.output_meter;
        ocean::Geometry& geometry = meters_.geometries[static_cast<std::size_t>(m)];
        // A live material takes precedence over water in the same well, and the geometry is made
        // ready only in refreshWaterVisual.
        if (meter.style != appearance::recipe::water || materials_.slots[static_cast<std::size_t>(m)].live || !geometry.ready)
            continue;
        if (s.blockMeterMode && !s.meterAvailable[static_cast<std::size_t>(m)]) continue;
        const ocean::TickWater& feeder = meters_.feeders[static_cast<std::size_t>(m)];
        ocean::State& water = s.water[static_cast<std::size_t>(m)];
        water = feeder.state;
        // Frozen or stale data keeps only the level and meter, so the frame shows still water at
        // the last height.
        if (s.frozen || !fresh) {
            water = {};
            water.level = feeder.state.level;
            water.meter = feeder.state.meter;
        }
        // The geometry is set even for still water, so the frame draws the well; only the redraw
        // record below makes it animate.
        meters_.frameGeometries[static_cast<std::size_t>(m)] = &geometry;
        // A previewed theme shows still water.
        if (!allowed || settingsThemeShown() || theme_.preview || !feeder.observed || feeder.resting) continue;
        const float peak = peakOf(m);
        const float n = ocean::displayLevel(peak);
        if (!(n > 0)) continue;
        WaterRedraw& r = meters_.redraw[static_cast<std::size_t>(m)];
        r.state = water;
        r.level = n;
        r.meterColour = meter.colour;
        r.surface = palette.surface;
        // The warning mark is kept only when peak marks are on and the peak reaches the threshold.
        r.warningInk = peakMarks_ && peak >= 0.7079458f
                           ? lattisrender::visiblePeakInk(m == 0 ? palette.measured : palette.meter, lattisrender::shade(palette.surface, -30))
                           : 0;
        r.valid = true;
    }
}

}  // namespace vask::lattiseditor
