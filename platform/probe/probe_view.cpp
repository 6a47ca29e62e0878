/*
 * Counts pointer presses anywhere in the view and Space key presses, repaints, and passes each new
 * total to the callback given at construction. A timer, unless switched off by the environment,
 * advances ticks_ so paint can animate. constrainSize and acceptSize pin the size to kWidth ×
 * kHeight. The destructor closes the window before calling onDestroy.
 */
#include "platform/probe/probe_view.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace vask::platform::probe {

namespace {
// Button rectangle in view units; the hover test and paint both use it, so the two always agree.
constexpr RectF kButton{150, 200, 180, 56};
constexpr Argb kText = 0xFFF3F1EC;
}  // namespace

// `clicked` may be empty; the event handlers check it before calling.
ProbeView::ProbeView(std::function<void(int)> clicked)
    : PlugViewBase(Steinberg::ViewRect(0, 0, kWidth, kHeight)), clicked_(std::move(clicked)) {}

ProbeView::~ProbeView() {
    // The window is closed before onDestroy runs, because onDestroy may drop the last reference to
    // whatever clicked_ reports to.
    closeWindow();
    if (onDestroy) onDestroy();
}

bool ProbeView::onAttached(Window& window) {
    // VASK_PROBE_STILL: no timer, an editor with nothing moving (the idle
    // baseline of bench/hosted/editor_host_cost.py).
    const char* still = std::getenv("VASK_PROBE_STILL");
    // Timer 1 every 33 ms whenever the variable is unset or empty.
    if (!still || !*still) window.setTimer(1, 33);
    return true;
}

void ProbeView::constrainSize(Steinberg::ViewRect& rect) {
    // Whatever size is asked for, the top-left corner is kept and the size is forced to kWidth ×
    // kHeight.
    rect.right = rect.left + kWidth;
    rect.bottom = rect.top + kHeight;
}

bool ProbeView::acceptSize(const Steinberg::ViewRect& rect) { return rect.getWidth() == kWidth && rect.getHeight() == kHeight; }

// Each tick bumps ticks_, which sets the bar and dial phase in paint, and repaints.
void ProbeView::timer(Window& window, int) {
    ++ticks_;
    window.invalidate();
}

// A press anywhere counts, not only on the button.
void ProbeView::pointerDown(Window& window, const PointerEvent&) {
    ++clicks_;
    window.setFocus();
    window.invalidate();
    // The callback receives the running total, not a delta.
    if (clicked_) clicked_(clicks_);
}

void ProbeView::pointerMove(Window& window, const PointerEvent& e) {
    // Leave tracking is requested on every move so that pointerLeave clears the hover state.
    window.trackLeave();
    const bool over = kButton.contains(e.x, e.y);
    if (over != hoverButton_) {
        hoverButton_ = over;
        window.setCursor(over ? Cursor::Hand : Cursor::Arrow);
        window.invalidate();
    }
}

void ProbeView::pointerLeave(Window& window) {
    if (hoverButton_) {
        hoverButton_ = false;
        window.invalidate();
    }
}

// Only Space counts; returning false leaves other keys unhandled.
bool ProbeView::keyDown(Window& window, const KeyEvent& e) {
    if (e.key != Key::Space) return false;
    ++clicks_;
    window.invalidate();
    if (clicked_) clicked_(clicks_);
    return true;
}

void ProbeView::paint(Window& window, Canvas& canvas, const IRect&) {
    const ISize size = window.size();
    canvas.save();
    // Scales view units so the fixed layout fills the window's actual size.
    canvas.scale(static_cast<float>(size.width) / kWidth, static_cast<float>(size.height) / kHeight);
    const bool odd = clicks_ % 2 == 1;
    const RectF all{0, 0, kWidth, kHeight};
    canvas.fillRect(all, Brush::vertical(all, odd ? 0xFF5A3420 : 0xFF22344C, odd ? 0xFF2A160C : 0xFF0E1622));

    canvas.drawText("canvas-probe", {20, 12, 300, 34}, Font("Segoe UI Semibold", 24), kText);
    canvas.drawText("platform Canvas \xC2\xB7 33 ms timer \xC2\xB7 host run loop", {20, 44, 440, 20}, Font("Segoe UI", 13), 0xFFB8C2CC);

    // The timer: a bar that runs across and a dial that turns.
    const float phase = static_cast<float>(ticks_ % 60) / 60.0f;
    canvas.fillRoundRect({20, 80, 300, 10}, 5, 0xFF0A0D12);
    // phase is ticks_ % 60 / 60, so the bar crosses once per 60 ticks, starting from x 20 up to
    // just under 290.
    canvas.fillRoundRect({20 + 270 * phase, 80, 30, 10}, 5, 0xFF5FD3B5);
    const RectF dial{360, 70, 90, 90};
    canvas.drawArc(dial, 135, 270, Pen(0xFF0A0D12, 8, LineCap::Round));
    // The sweep is one degree longer than the phase alone, so the arc is never zero length.
    canvas.drawArc(dial, 135, 270 * phase + 1, Pen(0xFFF4B464, 6, LineCap::Round));
    canvas.drawText("ticks " + std::to_string(ticks_), {350, 160, 110, 20}, Font("Consolas", 14), kText,
                    TextFormat::aligned(HAlign::Centre));

    // The click counter.
    canvas.drawText("clicks: " + std::to_string(clicks_), {20, 110, 320, 60}, Font("Bahnschrift", 40), kText);

    // An even-odd star: its middle stays open.
    PointF star[5];
    for (int i = 0; i < 5; ++i) {
        // Points 144 degrees apart, starting at the top. Joined in order they cross into a
        // five-pointed star, whose centre stays open under the even-odd rule.
        const double a = (-90 + i * 144) * 3.14159265358979323846 / 180;
        star[i] = {static_cast<float>(400 + 36 * std::cos(a)), static_cast<float>(238 + 36 * std::sin(a))};
    }
    canvas.fillPolygon(star, odd ? 0xFFF4B464 : 0xFF8FC2F7, FillRule::EvenOdd);

    // The button.
    canvas.fillRoundRect(kButton, 10, Brush::vertical(kButton, hoverButton_ ? 0xFF5B6B7E : 0xFF47525F, 0xFF2B323A));
    // Inset by half a pixel so a 1-unit pen sits on pixel centres.
    canvas.drawRoundRect({kButton.x + 0.5f, kButton.y + 0.5f, kButton.width - 1, kButton.height - 1}, 10, Pen(0xFF9AA8B6, 1));
    canvas.drawText(odd ? "Clicked - again?" : "Click anywhere", kButton, Font("Segoe UI", 16, FontWeight::Bold), kText,
                    TextFormat::aligned(HAlign::Centre));
    // Pairs with the save at the start of paint, undoing the scale.
    canvas.restore();
}

}  // namespace vask::platform::probe
