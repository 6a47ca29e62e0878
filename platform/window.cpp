/*
 * Window methods that keep a window's own state (size, position, visibility, dirty and screen-lost
 * areas, cursor, parent) and pass the native work to the WindowSystem that made it. Most calls do
 * nothing once alive_ is false. State is updated before the system is told, so native calls and
 * listener events see the new values. Invalidations are united into dirty_, and the system hears
 * only of the first one after a paint. The areas passed to screenLost are shown after the next
 * paint whatever the painter presents.
 */
#include "platform/window.h"

#include "platform/window_system.h"

namespace vask::platform {

Window::Window(WindowSystem& system, WindowListener* listener, bool topLevel)
    : system_(&system), listener_(listener), topLevel_(topLevel), token_(std::make_shared<bool>(true)) {}

Window::~Window() {
    // notify is false, so the listener hears nothing of this destruction; the token expires only
    // after that, for weak holders.
    if (alive_) system_->destroyWindow(*this, true, false);
    token_.reset();
}

void Window::setSize(ISize size) {
    if (!alive_) return;
    // A side of 0 or less becomes 1, so with a size already at 1 such a request ends at the
    // equality check.
    size.width = std::clamp(size.width, 1, kMaxImageSide);
    size.height = std::clamp(size.height, 1, kMaxImageSide);
    if (size == size_) return;
    size_ = size;
    system_->nativeSetBounds(*this);
    // A resize makes the whole window screen-lost, so all of it is repainted and shown.
    screenLost();
    // The listener may delete this window, so nothing follows the call.
    if (listener_) listener_->resized(*this, size_);
}

void Window::setPosition(IPoint position) {
    if (!alive_ || position == position_) return;
    position_ = position;
    system_->nativeSetBounds(*this);
}

void Window::setVisible(bool visible) {
    if (!alive_ || visible == visible_) return;
    visible_ = visible;
    // The owner repaints what it left undrawn under this dialog.
    if (!visible && owner_ && owner_->alive_ && !owner_->undrawn_.empty()) owner_->invalidate(owner_->undrawn_);
    system_->nativeSetVisible(*this, visible);
    // A window shown again has lost its whole screen image.
    if (visible) screenLost();
    if (listener_) listener_->visibilityChanged(*this, visible);
}

void Window::invalidate() { invalidate(IRect{0, 0, size_.width, size_.height}); }

IRect Window::hiddenByOwnDialogs() const { return system_->hiddenByOwnDialogs(*this); }

void Window::presentOnly(std::span<const IRect> areas) noexcept {
    // Each area is clipped to the area being painted, and empty parts are dropped.
    presentArea_ = {};
    presentParts_ = 0;
    for (const IRect& a : areas) {
        const IRect part = intersect(a, paintArea_);
        if (part.empty()) continue;
        presentArea_ = unite(presentArea_, part);
        if (presentParts_ < kPresentParts) presentPart_[presentParts_] = part;
        // The count goes past the array on purpose, so that overflow can be detected: with 10
        // non-empty parts it reaches 10 and is reset to 0, and only the united rectangle is shown.
        ++presentParts_;
    }
    // Too many: the rectangle around them.
    if (presentParts_ > kPresentParts) presentParts_ = 0;
}

void Window::invalidate(const IRect& area) {
    if (!alive_) return;
    const IRect clipped = intersect(area, IRect{0, 0, size_.width, size_.height});
    if (clipped.empty()) return;
    const bool wasClean = dirty_.empty();
    dirty_ = unite(dirty_, clipped);
    // Only the first invalidation after a paint asks the native side for a repaint; later ones
    // just grow dirty_.
    if (wasClean) system_->nativeInvalidated(*this);
}

void Window::screenLost() { screenLost(IRect{0, 0, size_.width, size_.height}); }

void Window::screenLost(const IRect& area) {
    if (!alive_) return;
    // screenLost_ is clipped here; invalidate clips the same area again and makes it dirty.
    screenLost_ = unite(screenLost_, intersect(area, IRect{0, 0, size_.width, size_.height}));
    invalidate(area);
}

void Window::update() {
    if (alive_ && !dirty_.empty()) system_->paintWindow(*this);
}

bool Window::setTimer(int id, int periodMs) { return alive_ && system_->windowSetTimer(*this, id, periodMs); }

void Window::killTimer(int id) { system_->windowKillTimer(*this, id); }

bool Window::setCapture() { return alive_ && system_->windowSetCapture(*this); }

void Window::releaseCapture() { system_->windowReleaseCapture(*this); }

bool Window::hasCapture() const noexcept { return alive_ && system_->captureWindow() == this; }

bool Window::setFocus() { return alive_ && system_->windowSetFocus(*this); }

bool Window::hasFocus() const noexcept { return alive_ && system_->focusWindow() == this; }

void Window::setCursor(Cursor cursor) {
    if (!alive_ || cursor == cursor_) return;
    cursor_ = cursor;
    system_->nativeSetCursor(*this, cursor);
}

std::optional<PointF> Window::cursorPosition() const {
    if (!alive_) return std::nullopt;
    return system_->nativeCursorPosition(*this);
}

Modifiers Window::modifierState() const { return system_->nativeModifiers(); }

IPoint Window::clientToScreen(IPoint p) const { return alive_ ? system_->nativeClientToScreen(*this, p) : p; }

IPoint Window::screenToClient(IPoint p) const {
    if (!alive_) return p;
    // The client origin's screen position is subtracted from the screen point.
    const IPoint origin = system_->nativeClientToScreen(*this, IPoint{0, 0});
    return {p.x - origin.x, p.y - origin.y};
}

bool Window::setParent(Window* parent) {
    // Top-level windows never change parent.
    if (!alive_ || parent == this || topLevel_) return false;
    if (parent && !parent->alive_) return false;
    // Null means back into the host window, which only a window made inside a host window has.
    if (!parent && hostParent_ == 0) return false;
    if (!system_->nativeReparent(*this, parent)) return false;
    parent_ = parent;
    position_ = {0, 0};
    // The new parent starts the window at its origin, with its whole screen image lost.
    screenLost();
    return true;
}

void Window::destroy() {
    if (alive_) system_->destroyWindow(*this, true, true);
}

double Window::contentScale() const noexcept { return system_->contentScale(); }

// Rounds to the nearest whole dpi: a scale of 1.3 gives 124.8 + 0.5, cast to 125.
int Window::dpi() const noexcept { return static_cast<int>(96.0 * system_->contentScale() + 0.5); }

}  // namespace vask::platform
