// Typed values of the editor view: opening the entry box over a dial's
// value field, editing keys, the commit that writes one gesture and checks
// that the controller kept the value, and drawing the box and its message.
#include <algorithm>
#include <cmath>
#include <string>

#include "bronek/editor/editor_view.h"
#include "bronek/editor/typed_value.h"
#include "bronek/parameters/host_parameters.h"
#include "platform/vst3_keys.h"

namespace vask::bronek060::editor {

using namespace Steinberg;
namespace keys = platform::vst3keys;

namespace {
// Generation ceiling. At this value clearEntry stops counting and startText refuses to open a new
// entry, so the counter never wraps back to a value an older closure could match.
constexpr std::uint64_t kLastEntryGeneration = ~std::uint64_t{0};
}  // namespace

// ------------------------------------------------------------------ the entry

void WindowsView::clearEntry() {
    // Every clear bumps the generation, so any EntryClosure taken for the previous entry stops
    // holding.
    if (entry_.generation != kLastEntryGeneration) ++entry_.generation;
    entry_.notRetained = entry_.notConfirmed = entry_.open = entry_.selectAll = entry_.notANumber = false;
    entry_.control = Control::none;
    entry_.text.clear();
    entry_.caret = 0;
}

void WindowsView::cancelText() {
    clearEntry();
    invalidate();
}

// True only while the window, attach generation, entry generation and control all match what was
// captured when the closure was built, the entry is open, and the view is neither detaching nor
// destroyed.
bool WindowsView::EntryClosure::holds() const {
    const WindowsView& v = *view;
    return ticket.window == v.hwnd_ && ticket.attachGeneration == v.attachGeneration_ && !v.detaching_ && !v.destroyed_ &&
           v.entry_.open && v.entry_.generation == entryGeneration && v.entry_.control == entryControl;
}

// Window, attach and controller revisions are captured before finish(true). If any of them moved
// during that call, the method returns, so an entry is never opened against state that changed
// underneath it.
void WindowsView::startText(Control control) {
    const platform::Window* window = hwnd_;
    const std::uint64_t attach = attachGeneration_, entryGeneration = entry_.generation;
    const std::uint64_t stateRevision = controller_->stateRevision, lifecycle = controller_->lifecycleGeneration;
    finish(true);
    if (!hwnd_ || hwnd_ != window || attachGeneration_ != attach || detaching_ || destroyed_) return;
    if (controller_->stateRevision != stateRevision || controller_->lifecycleGeneration != lifecycle || !controllerUsable()) return;
    // The entry generation must also be unchanged across finish. At the ceiling no new entry
    // opens.
    if (entry_.generation != entryGeneration || entry_.generation == kLastEntryGeneration || !isDial(control)) return;

    const int row = parameterOf(control);
    // Seeds the box with the parameter's current value in the host's own text format. If
    // formatting fails, the entry stays closed.
    char text[64] = {};
    if (!HostParameters::formatHost(row, controller_->values[static_cast<std::size_t>(row)], text, sizeof text)) return;
    entry_.text = scene::wide(text);
    // The check against kLastEntryGeneration above means this increment cannot wrap.
    ++entry_.generation;
    entry_.caret = entry_.text.size();
    entry_.notANumber = entry_.notRetained = entry_.notConfirmed = false;
    // selectAll starts true, so the first typed character replaces the seeded text.
    entry_.open = entry_.selectAll = true;
    entry_.control = control;
    focused_ = control;
    invalidate();
}

// Returns true when no entry is open, or when the typed value was kept and the entry was cleared.
// Every other path returns false.
bool WindowsView::commitText() {
    if (!entry_.open) return true;
    const Ticket t = ticket();
    // The closure is taken before any controller call, so later checks can tell whether this same
    // entry survived those calls.
    const EntryClosure closure{this, t, entry_.generation, entry_.control};
    if (!hwnd_ || detaching_ || destroyed_ || !current(t) || !controllerUsable()) return false;

    const int row = parameterOf(entry_.control);
    float normalized = 0;
    // Non-dial controls and unparsable text both raise the Enter a number message and leave the
    // entry open for editing.
    if (!isDial(entry_.control) || !parseTypedValue(row, entry_.text, normalized)) {
        entry_.notANumber = true;
        entry_.notRetained = entry_.notConfirmed = false;
        invalidate();
        return false;
    }
    entry_.notANumber = entry_.notRetained = entry_.notConfirmed = false;
    const bool kept = completeEntry(row, normalized, closure);

    // The entry was replaced or closed during completeEntry, so its current state is left alone.
    if (!closure.holds()) return false;
    // The entry is still ours, but the view or controller is no longer current, so the entry is
    // dropped instead of being left with an error.
    if (!current(t) || !controllerUsable()) {
        clearEntry();
        invalidate();
        return false;
    }
    if (kept) {
        clearEntry();
        invalidate();
        return true;
    }
    // The value was not kept. Unless completeEntry already flagged an unconfirmed gesture, this
    // reports that the controller did not retain the value; notConfirmed wins in the message.
    entry_.notANumber = false;
    if (!entry_.notConfirmed) entry_.notRetained = true;
    invalidate();
    return false;
}

// Writes one begin/change/end gesture on a parameter. It returns true only if the gesture closed,
// change accepted the value, and the controller's stored value then equals the cleaned value.
bool WindowsView::completeEntry(int index, float value, const EntryClosure& closure) {
    Controller& c = *controller_;
    const Ticket t = ticket();
    // Cleaning here makes the final equality test compare against exactly the value sent to
    // change.
    value = HostParameters::clean(index, value);
    if (!closure.holds() || !current(t) || !controllerUsable()) return false;

    // Holds the gesture's owner token until the gesture is closed; a token
    // still held on the way out is ended with endOwned.
    struct EndGuard {
        Controller& controller;
        FUnknown* owner;
        int index;
        std::uint64_t token = 0;
        bool threw = false;
        // Ends the gesture only if the slot is still open under the token this guard took, and
        // returns whether end ran without throwing. The token is zeroed first, so neither a second
        // close nor the destructor can end the gesture again.
        bool close() {
            if (token == 0) return false;
            const std::uint64_t t = token;
            token = 0;
            try {
                const proposals::GestureSlot& slot = controller.gestures.slots[static_cast<std::size_t>(index)];
                if (slot.state == proposals::GestureState::Idle || slot.ownerToken != t) return false;
                controller.gestures.end(owner, index);
                return true;
            } catch (...) {
                threw = true;
                return false;
            }
        }
        // A token still set on destruction is ended through endOwned. Its exceptions are swallowed
        // because a destructor must not throw.
        ~EndGuard() {
            if (token == 0) return;
            try {
                controller.endOwned(index, token);
            } catch (...) {
            }
        }
    } guard{c, owner(), index};

    try {
        // A refused begin is a plain failure, with no gesture to close.
        if (!c.begin(index)) return false;
        const proposals::GestureSlot& slot = c.gestures.slots[static_cast<std::size_t>(index)];
        bool kept = false;
        // Only a slot that actually opened with a nonzero owner token is adopted. Otherwise the
        // guard holds no token, close() reports false, and the edit is flagged unconfirmed.
        if (slot.state == proposals::GestureState::Open && slot.ownerToken != 0) {
            guard.token = slot.ownerToken;
            // change runs only if the entry, ticket and controller are all still current after
            // begin.
            if (closure.holds() && current(t) && controllerUsable()) kept = c.change(index, value);
        }
        const bool closed = guard.close();
        // The gesture was not ended by this view. It is flagged unconfirmed unless the entry is
        // gone, and the refresh below still runs.
        if (!closed) {
            if (!closure.holds()) return false;
            entry_.notANumber = false;
            entry_.notRetained = false;
            entry_.notConfirmed = true;
        }
        if (!(closure.holds() && current(t) && controllerUsable())) return false;
        refresh();
        if (!(closed && kept)) return false;
        // This is an exact float comparison: any adjustment the controller made to the cleaned
        // value counts as not retained.
        return closure.holds() && current(t) && controllerUsable() && c.values[static_cast<std::size_t>(index)] == value;
    } catch (...) {
        guard.close();
        if (closure.holds()) {
            entry_.notANumber = false;
            entry_.notConfirmed = true;
            invalidate();
        }
        return false;
    }
}

// ---------------------------------------------------------------------- keys

// Keys while an entry is open; answers whether the key was taken.
bool WindowsView::entryKey(char16_t character, std::int16_t keyCode, std::int16_t modifiers, bool& handled) {
    // handled matches the return value on every path; keys the entry does not take leave both
    // false.
    handled = true;
    auto clearErrors = [&] { entry_.notANumber = entry_.notRetained = entry_.notConfirmed = false; };
    // Each action fires on either its virtual key code or its control character (27, 13, 8 or 9).
    if (keyCode == keys::kEscape || character == 27) {
        cancelText();
        return true;
    }
    if (keyCode == keys::kReturn || keyCode == keys::kEnter || character == 13) {
        commitText();
        return true;
    }
    // Of the Command chords, only Command+A is taken, and it selects the whole text. All other
    // Command chords are passed on.
    if (modifiers & keys::kCommandKey) {
        if (character == u'A' || character == u'a') {
            entry_.selectAll = true;
            invalidate();
            return true;
        }
        handled = false;
        return false;
    }
    if (modifiers & (keys::kAlternateKey | keys::kControlKey)) {
        handled = false;
        return false;
    }
    std::u16string& text = entry_.text;
    std::uint64_t& caret = entry_.caret;
    // The caret is clamped to the text length before any edit uses it as an index.
    caret = std::min<std::uint64_t>(caret, text.size());
    // With everything selected, Backspace and Delete empty the text. Otherwise they remove the
    // character before or after the caret. Every edit clears the error flags.
    if (keyCode == keys::kBack || character == 8) {
        if (entry_.selectAll) {
            text.clear();
            caret = 0;
            entry_.selectAll = false;
        } else if (caret > 0) {
            text.erase(static_cast<std::size_t>(caret - 1), 1);
            --caret;
        }
        clearErrors();
        invalidate();
        return true;
    }
    if (keyCode == keys::kDelete) {
        if (entry_.selectAll) {
            text.clear();
            caret = 0;
            entry_.selectAll = false;
        } else if (caret < text.size()) {
            text.erase(static_cast<std::size_t>(caret), 1);
        }
        clearErrors();
        invalidate();
        return true;
    }
    // Caret moves stop at either end and drop the select-all state without changing the text.
    if (keyCode == keys::kLeft || keyCode == keys::kRight) {
        entry_.selectAll = false;
        if (keyCode == keys::kLeft && caret > 0) --caret;
        if (keyCode == keys::kRight && caret < text.size()) ++caret;
        invalidate();
        return true;
    }
    if (keyCode == keys::kHome || keyCode == keys::kEnd) {
        entry_.selectAll = false;
        caret = keyCode == keys::kHome ? 0 : text.size();
        invalidate();
        return true;
    }
    // Tab moves focus only when the commit succeeded. A failed commit keeps the entry open with
    // its message.
    if (keyCode == keys::kTab || character == 9) {
        if (commitText()) tab((modifiers & keys::kShiftKey) != 0);
        return true;
    }
    // Only printable ASCII is inserted, which keeps every unit below 128 as parseTypedValue
    // requires. Select-all replaces the text with the typed character. Otherwise insertion stops
    // at kEntryCapacity (63), and further keys are swallowed.
    if (character >= 32 && character <= 126) {
        if (entry_.selectAll) {
            text.assign(1, character);
            caret = 1;
        } else if (text.size() < kEntryCapacity) {
            text.insert(text.begin() + static_cast<std::ptrdiff_t>(caret), character);
            ++caret;
        } else {
            return true;
        }
        entry_.selectAll = false;
        clearErrors();
        invalidate();
        return true;
    }
    handled = false;
    return false;
}

// ------------------------------------------------------------------- drawing

void WindowsView::paintNumericInput(platform::Canvas& g, const Rect& rect) {
    // Too small for the 2-pixel border plus any text, so nothing is drawn.
    if (rect.width <= 4 || rect.height <= 4) return;
    const bool error = entry_.notANumber || entry_.notRetained || entry_.notConfirmed;
    g.fillRect({rect.x, rect.y, rect.width, rect.height}, 0xFF15111B);
    // The border takes the error colour whenever any of the three error flags is set.
    g.drawRect({rect.x + 0.5f, rect.y + 0.5f, rect.width - 1, rect.height - 1}, platform::Pen(error ? 0xFFFF826F : 0xFFC9B8F7, 1));

    const bool large = entry_.control == Control::massDial || entry_.control == Control::liftDial;
    const platform::Font font("Consolas", large ? 17.0f : 13.0f, platform::FontWeight::Bold);
    // Cell width comes from eight zeros, rounded up: a measured 57.6 px gives cell = ceil(7.2) =
    // 8.
    const float measured = g.measureText(std::string_view("00000000"), font).width;
    if (!std::isfinite(measured) || measured < 8) return;
    const float cell = std::ceil(measured / 8);

    const platform::RectF inner{rect.x + 2, rect.y + 2, rect.width - 4, rect.height - 4};
    // Characters visible at once: whole cells in the inner width, less one pixel for the caret,
    // capped at kEntryCapacity. An inner width of 81 with cell 8 gives floor(80 / 8) = 10.
    const std::size_t capacity =
        std::min<std::size_t>(kEntryCapacity, static_cast<std::size_t>(std::max(0.0f, std::floor((inner.width - 1) / cell))));
    const std::size_t length = entry_.text.size();
    const std::size_t c = static_cast<std::size_t>(std::min<std::uint64_t>(entry_.caret, length));
    // Scrolls so the caret stays visible. With capacity 10 and caret 14, the view starts at
    // character 4 and the caret is drawn at column 10, after the last visible cell.
    const std::size_t first = c <= capacity ? 0 : c - capacity;
    const std::size_t column = c <= capacity ? c : capacity;
    const std::size_t count = std::min(capacity, length - first);
    // Centres the visible run in the inner box, never shifting it left of the inner edge.
    const float offset = std::max(0.0f, std::floor(((inner.width - 1) - static_cast<float>(count) * cell) / 2));

    g.save();
    g.clipRect(inner);
    if (entry_.selectAll) g.fillRect(inner, 0xFF493B52);
    platform::TextFormat format = platform::TextFormat::aligned(platform::HAlign::Centre);
    format.ellipsis = false;
    // Each character is drawn in its own fixed cell, so the caret's x is always column * cell
    // whatever the font's own spacing.
    for (std::size_t i = 0; i < count; ++i) {
        const platform::RectF box{inner.x + offset + static_cast<float>(i) * cell, inner.y, cell, inner.height};
        g.drawText(std::u16string_view(&entry_.text[first + i], 1), box, font, 0xFFF8EEF6, format);
    }
    // No caret is drawn while everything is selected or the view lacks keyboard focus.
    if (!entry_.selectAll && keyboardFocus_) {
        const float x = inner.x + offset + static_cast<float>(column) * cell + 0.5f;
        g.drawLine(x, inner.y + 2, x, inner.y + inner.height - 2, platform::Pen(0xFFF8EEF6, 1));
    }
    g.restore();
}

// The error box is drawn only while an error flag is set. Unconfirmed takes priority over
// not-a-number, which takes priority over not retained.
void WindowsView::paintEntryError(platform::Canvas& g, const Rect& rect, int clientWidth, int clientHeight) {
    if (!entry_.notANumber && !entry_.notRetained && !entry_.notConfirmed) return;
    const char* message = entry_.notConfirmed ? "Could not confirm this edit."
                          : entry_.notANumber ? "Enter a number."
                                              : "Requested value not retained.";
    const char* hint = entry_.notANumber ? "Enter applies. Esc cancels." : "Enter retries. Esc cancels.";
    const float W = static_cast<float>(clientWidth), H = static_cast<float>(clientHeight);
    // The box is at most 300 px wide and is kept 8 px inside the client area horizontally.
    const float bw = std::min(W - 16, 300.0f), bh = 44;
    const float x = std::min(W - bw - 8, std::max(8.0f, rect.x));
    float y = 8;
    // Placed below the field with a 4 px gap when it fits; otherwise above it (48 = 44 box height
    // + 4 gap) if it stays 8 px from the top; otherwise pinned at y = 8.
    if (rect.y + rect.height + 4 + bh <= H - 8)
        y = rect.y + rect.height + 4;
    else if (rect.y - 48 > 8)
        y = rect.y - 48;
    g.fillRect({x, y, bw, bh}, 0xFF211A24);
    g.drawRect({x + 0.5f, y + 0.5f, bw - 1, bh - 1}, platform::Pen(0xFFFFB48A, 1));
    platform::TextFormat format = platform::TextFormat::aligned(platform::HAlign::Near);
    format.ellipsis = false;
    g.drawText(std::string_view(message), {x + 8, y + 5, bw - 16, 16}, platform::Font("Segoe UI", 12, platform::FontWeight::Bold),
               0xFFFFF4EE, format);
    g.drawText(std::string_view(hint), {x + 8, y + 23, bw - 16, 15}, platform::Font("Segoe UI", 11), 0xFFFFF4EE, format);
}

}  // namespace vask::bronek060::editor
