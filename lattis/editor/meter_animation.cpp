// The meters between frames: the water wells fed from the polled
// display data on every refresh, and the 16 ms animation timer, which runs
// only while a water well or a material moves and animation is allowed. Each
// of its ticks advances the live materials and may queue one repaint of the
// meter rectangles alone; that paint draws them into the kept back buffer
// (`drawWaterHalfstep`) instead of composing a frame. New display data
// always brings a frame instead (of the parts it changed, paint_pipeline.cpp).
#include <algorithm>
#include <cmath>

#include "lattis/editor/rack_windows_view.h"
#include "lattis/render/frame_regions.h"
#include "lattis/render/meter_well.h"

namespace vask::lattiseditor {

using lattisrender::deviceRect;

namespace {

// A half-step follows a full frame only inside this window (ms).
constexpr std::uint64_t halfstepEarliestMs = 14;
constexpr std::uint64_t halfstepQueueLatestMs = 44;
constexpr std::uint64_t halfstepDrawLatestMs = 45;

}  // namespace

// Names the display data the back buffer shows: the block counter on the block-meter route, else
// the newest point. syncWaterTimer stores it per frame, and a different value later means a new
// frame is due, so no half-step is queued or drawn.
std::uint64_t RackWindowsView::displayStamp() const noexcept {
    return display_.blockMeterRoute ? display_.blockMeter.blockCounter() : display_.newestPoint;
}

// Every condition must hold for the meters to animate. Each of stopWaterTimer, queueWaterHalfstep
// and drawWaterHalfstep checks it again, because any of them can change between ticks.
bool RackWindowsView::waterPresentationAllowed() const {
    // Any open panel stops the meters.
    return hwnd_ && !closing_ && !theme_.dialogOpen && imagesReady_ && hwnd_->visible() && !display_.historyFrozen &&
           visualSourceFresh() && !menuOpen_ && !gesture_.active && !resize_.active && panels_.open == PanelKind::none;
}

// Takes every slot out of the half-steps until composeMeters marks it live again in a later frame.
void RackWindowsView::restMaterials() noexcept {
    for (materialtrial::Slot& slot : materials_.slots) {
        slot.resetAnimation();
        slot.live = slot.queued = false;
    }
}

// Clearing both queued flags makes a paint already asked for at the queued rectangle get a whole
// frame, because drawWaterHalfstep refuses when nothing is queued.
void RackWindowsView::stopWaterTimer() noexcept {
    if (hwnd_ && animationTimerRunning_) hwnd_->killTimer(animationTimer);
    animationTimerRunning_ = false;
    meters_.halfstepQueued = meters_.waterQueued = false;
    restMaterials();
}

// Besides stopping the timer, this forgets the feeders, redraw records and the frame's tick and
// stamp. With frameDrawn false, no half-step is queued until the next composed frame calls
// syncWaterTimer.
void RackWindowsView::resetWaterVisual() noexcept {
    stopWaterTimer();
    for (ocean::TickWater& f : meters_.feeders) f = {};
    for (WaterRedraw& r : meters_.redraw) r = {};
    meters_.frameTickMs = 0;
    meters_.frameStamp = 0;
    meters_.frameDrawn = false;
    meters_.halfstepDrawn = false;
}

void RackWindowsView::visibilityChanged(platform::Window& window, bool) {
    if (hwnd_ == &window && !closing_) resetWaterVisual();
}

// Feeds each water well's TickWater from the polled display data on every refresh. While the
// window is hidden it resets only if a feeder has observed something, so repeated hidden refreshes
// do no work.
void RackWindowsView::refreshWaterVisual(bool fresh) {
    if (!hwnd_ || !hwnd_->visible()) {
        if (meters_.feeders[0].observed || meters_.feeders[1].observed) resetWaterVisual();
        return;
    }
    // The appearance the frame shows: a theme tried from the settings panel,
    // else the theme dialog's preview, else the applied one when custom.
    const bool tried = settingsThemeShown();
    const bool dialog = !tried && theme_.preview;
    // With no theme to read, the feeders keep what they have.
    if (!tried && !dialog && !appearance_.loaded) return;
    const appearance::recipe::Data& source = tried    ? settingsPanel_.trialRecipe
                                             : dialog ? theme_.previewRecipe
                                                      : appearance_.recipe;
    // Milliseconds to seconds; for example, a tick of 12345 gives 12.345.
    const double now = static_cast<double>(clock().tickMs()) * 0.001;
    const bool frozen = display_.historyFrozen;
    for (int i = 0; i < 2; ++i) {
        ocean::TickWater& feeder = meters_.feeders[static_cast<std::size_t>(i)];
        const auto& style = i == 0 ? source.input_meter : source.output_meter;
        // A meter that is not water has its feeder cleared once, so a later switch back to water
        // starts from rest.
        if (style.style != appearance::recipe::water) {
            if (feeder.observed) feeder = {};
            continue;
        }
        meters_.geometries[static_cast<std::size_t>(i)].makeReady();
        feeder.state.meter = static_cast<std::uint32_t>(i + 1);
        if (display_.blockMeterRoute) {
            const BlockMeterDisplay& m = display_.blockMeter;
            // The reading counts as stale when the data is not fresh or this meter has no block
            // reading.
            feeder.observeBlock(m.peak(i), m.blockCounter(), m.sampleRate(), now, frozen, !fresh || !m.available(i));
        } else {
            feeder.observe(shownScope(), display_.scopeRate, now, frozen, !fresh, i == 0 ? 3 : 5);
        }
    }
}

// Runs at the end of every composed frame. A new stamp makes the wells eligible for one half-step
// again, and the frame's tick starts the 14–44 ms window. The timer runs only while a redraw
// record is valid or a live material shows a level above zero.
void RackWindowsView::syncWaterTimer() {
    const std::uint64_t stamp = displayStamp();
    if (stamp != meters_.frameStamp) {
        meters_.frameStamp = stamp;
        meters_.halfstepDrawn = false;
    }
    meters_.frameTickMs = clock().tickMs();
    meters_.frameDrawn = true;
    bool animating = meters_.redraw[0].valid || meters_.redraw[1].valid;
    for (const materialtrial::Slot& slot : materials_.slots)
        animating = animating || (slot.live && ocean::displayLevel(slot.level) > 0);
    if (!animating || !waterPresentationAllowed()) {
        stopWaterTimer();
        return;
    }
    // If setTimer fails, the flag stays false and queueWaterHalfstep returns at once on every
    // call.
    if (!animationTimerRunning_ && hwnd_) animationTimerRunning_ = hwnd_->setTimer(animationTimer, animationPeriodMs);
}

// Runs on each timer tick. It first advances the live materials, even when no repaint follows, and
// then decides whether one half-step paint can be asked for.
void RackWindowsView::queueWaterHalfstep() {
    if (!animationTimerRunning_ || !hwnd_) return;
    if (!waterPresentationAllowed()) {
        stopWaterTimer();
        return;
    }
    const double now = static_cast<double>(clock().tickMs()) * 0.001;
    std::array<bool, 2> taking{};
    for (std::size_t j = 0; j < 2; ++j) {
        materialtrial::Slot& slot = materials_.slots[j];
        if (!slot.live || slot.choice == materialtrial::off || !(ocean::displayLevel(slot.level) > 0)) continue;
        slot.tick(now);
        // A failing material drops out and asks for a whole repaint. That makes invalidArea
        // non-empty, so no half-step is queued on this tick.
        if (slot.failed || slot.bitmapUnusable()) {
            slot.live = false;
            hwnd_->invalidate();
            continue;
        }
        taking[j] = true;
    }

    const std::uint64_t tick = clock().tickMs();
    // No half-step is queued while one is already pending, before the first frame, once new
    // display data waits for its frame, later than 44 ms after the frame, or while any other area
    // awaits paint.
    if (meters_.halfstepQueued || !meters_.frameDrawn || displayStamp() != meters_.frameStamp ||
        tick - meters_.frameTickMs > halfstepQueueLatestMs || !hwnd_->invalidArea().empty())
        return;
    const int width = viewRect().getWidth(), height = viewRect().getHeight();
    platform::IRect area{};
    bool wells = false;
    // Wells join only once per frame stamp and not before 14 ms. For example, with a frame at 1000
    // ms, a tick at 1010 queues materials alone, a tick at 1016 adds the wells, and a tick at 1050
    // queues nothing.
    if (!meters_.halfstepDrawn && tick - meters_.frameTickMs >= halfstepEarliestMs) {
        for (int k = 0; k < 2; ++k) {
            if (!meters_.redraw[static_cast<std::size_t>(k)].valid) continue;
            area = platform::unite(area, deviceRect(lattisrender::waterRepaintRect(k), width, height));
            wells = true;
        }
    }
    for (int j = 0; j < 2; ++j)
        if (taking[static_cast<std::size_t>(j)]) area = platform::unite(area, deviceRect(lattisrender::materialRepaintRect(j), width, height));
    if (area.width <= 0 || area.height <= 0) return;
    hwnd_->invalidate(area);
    // The exact rectangle is kept so that drawWaterHalfstep answers only a paint whose dirty area
    // equals it.
    meters_.queuedRect = area;
    meters_.halfstepQueued = true;
    for (std::size_t j = 0; j < 2; ++j) materials_.slots[j].queued = taking[j];
    meters_.waterQueued = wells;
}

// Consumes the queued flag first, so every return leaves nothing pending. It returns false, and
// paint composes a frame instead, unless the buffer still holds a valid frame of the same stamp
// and size, fewer than 45 ms have passed, and the dirty area is exactly the queued rectangle.
bool RackWindowsView::drawWaterHalfstep(platform::Canvas& target, const platform::IRect& dirty) {
    if (!meters_.halfstepQueued) return false;
    meters_.halfstepQueued = false;
    const int width = viewRect().getWidth(), height = viewRect().getHeight();
    if (!hwnd_ || !paint_.frameValid || !waterPresentationAllowed() || displayStamp() != meters_.frameStamp ||
        clock().tickMs() - meters_.frameTickMs >= halfstepDrawLatestMs || dirty.empty() || !(dirty == meters_.queuedRect) ||
        hwnd_->backBuffer().width() != width || hwnd_->backBuffer().height() != height)
        return false;

    target.save();
    target.resetTransform();
    target.setAntialias(true);
    target.setCompositing(platform::Compositing::SourceOver);
    // The same design-to-device scale as the frame, so the wells land on the pixels the frame drew
    // them at.
    target.scale(static_cast<float>(width) / designWidth, static_cast<float>(height) / designHeight);
    bool drawn = true;
    {
        SharedGdiCanvas canvas(target, resources_, {width, height}, diagnostics_.fontsCreated);
        canvas.setMaterialWells(&materials_);
        // The loop stops at the first steamAudition that fails, and the water wells are then
        // skipped.
        for (int j = 0; j < 2 && drawn; ++j) {
            materialtrial::Slot& slot = materials_.slots[static_cast<std::size_t>(j)];
            if (!slot.queued) continue;
            // The well's background is refilled first so the previous drawing does not show
            // through.
            canvas.fill(lattisrender::materialRepaintRect(j), slot.wellColour, 0);
            lattisrender::renderMeterWellBase(canvas, lattisrender::meterWellX(j), slot.wellColour);
            drawn = canvas.steamAudition(j, slot.level);
        }
        if (drawn && meters_.waterQueued) {
            for (int k = 0; k < 2; ++k) {
                const WaterRedraw& r = meters_.redraw[static_cast<std::size_t>(k)];
                ocean::Geometry& geometry = meters_.geometries[static_cast<std::size_t>(k)];
                if (!r.valid || !geometry.ready) continue;
                // Each half-step draws a copy advanced by one 1/60 s step, so the record stays
                // exactly as composeMeters set it.
                ocean::State moved = r.state;
                moved.advance(r.level, 1.0f / 60.0f, true);
                canvas.fill(lattisrender::waterRepaintRect(k), r.surface, 0);
                lattisrender::renderMeterWellBase(canvas, lattisrender::meterWellX(k), r.surface);
                lattisrender::renderWaterWell(canvas, k, r.level, moved, r.meterColour, geometry);
                if (r.warningInk != 0) lattisrender::renderMeterWarningMark(canvas, lattisrender::meterWellX(k), r.warningInk);
            }
        }
    }
    target.restore();
    // A failure leaves the buffer in an unknown state, so the next paint must be a whole frame.
    if (!drawn) {
        // The wells may be half drawn: nothing of the buffer is known.
        paint_.shown.reset();
        paint_.frameValid = false;
        hwnd_->invalidate();
        return false;
    }
    // Set only when wells were drawn, which limits wells to one half-step per frame stamp, while
    // materials may follow on every tick.
    if (meters_.waterQueued) meters_.halfstepDrawn = true;
    // framePartsToDraw compares this count with the shown frame's count to redraw the meter cell.
    ++meters_.halfsteps;
    return true;
}

}  // namespace vask::lattiseditor
