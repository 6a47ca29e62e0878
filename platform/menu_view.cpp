/*
 * Shows a popup menu as a stack of popup windows, one level per open submenu, and runs it modally
 * until an item is chosen or the menu is dismissed. run places and opens the root level, gives it
 * the modal state and the capture, and spins the event loop until done_ is set by choose or
 * dismiss. The pointer and key handlers map screen points onto levels through hit, and hoverItem
 * keeps the stack consistent by closing deeper levels and opening a hovered submenu. Layout and
 * painting share Metrics and measureColumns, so item rectangles and drawn columns agree at any
 * scale.
 */
#include "platform/menu_view.h"

#include "platform/font_map.h"
#include "platform/window_system.h"

#include <algorithm>
#include <cmath>

namespace vask::platform {

namespace {

constexpr Argb kBackground = 0xFF2B2C30;
constexpr Argb kBorder = 0xFF55575C;
constexpr Argb kHighlight = 0xFF3D5A80;
constexpr Argb kText = 0xFFEDEDED;
constexpr Argb kDisabled = 0xFF7D7F84;
constexpr Argb kSeparator = 0xFF4A4B50;

// All sizes are design pixels times the content scale. At scale 1.5 an item is 36 pixels high and
// a separator 13.5, and the border is floored to whole pixels but never below 1.
struct Metrics {
    double scale;
    float itemHeight() const { return static_cast<float>(24 * scale); }
    float separatorHeight() const { return static_cast<float>(9 * scale); }
    float border() const { return static_cast<float>(std::max(1.0, std::floor(scale))); }
    float padTop() const { return static_cast<float>(4 * scale); }
    float checkColumn() const { return static_cast<float>(28 * scale); }
    float arrowColumn() const { return static_cast<float>(26 * scale); }
    float columnGap() const { return static_cast<float>(28 * scale); }
    Font font() const { return Font("Segoe UI", static_cast<float>(13 * scale)); }
};

// Splits at the first tab only: "Undo\tCtrl+Z" gives "Undo" and "Ctrl+Z". Text without a tab gives
// an empty shortcut, which leaves the shortcut column unused.
std::pair<std::string, std::string> splitShortcut(const std::string& text) {
    const auto tab = text.find('\t');
    if (tab == std::string::npos) return {text, {}};
    return {text.substr(0, tab), text.substr(tab + 1)};
}

struct Columns {
    float label = 0;
    float shortcut = 0;
};

// Takes the widest label and the widest shortcut over all non-separator items, so every row places
// its shortcut at the same x. A menu without shortcuts keeps shortcut at 0, which measure uses to
// drop the column gap.
Columns measureColumns(const Menu& menu, const Metrics& m) {
    Columns c;
    for (const MenuItem& item : menu.items) {
        if (item.separator) continue;
        const auto [label, shortcut] = splitShortcut(item.text);
        c.label = std::max(c.label, text::measure(label, m.font()).width);
        if (!shortcut.empty()) c.shortcut = std::max(c.shortcut, text::measure(shortcut, m.font()).width);
    }
    return c;
}

// Rows stack from below the border and top padding. Each edge is rounded from the running float y,
// so rows never gap or overlap. At scale 1.5 a separator from 7 to 20.5 becomes 7..21, and the
// next item, 20.5..56.5, becomes 21..57.
std::vector<IRect> layoutItems(const Menu& menu, const Metrics& m, int width) {
    std::vector<IRect> rects;
    float y = m.border() + m.padTop();
    for (const MenuItem& item : menu.items) {
        const float h = item.separator ? m.separatorHeight() : m.itemHeight();
        rects.push_back({static_cast<int>(m.border()), static_cast<int>(std::lround(y)), width - 2 * static_cast<int>(m.border()),
                         static_cast<int>(std::lround(y + h)) - static_cast<int>(std::lround(y))});
        y += h;
    }
    return rects;
}

// Separators and disabled items can't be chosen or stepped onto by the keyboard; an enabled
// submenu item counts as choosable.
bool choosable(const MenuItem& item) { return !item.separator && item.enabled; }

}  // namespace

// Width is the check column, the widest label, an optional gap plus the widest shortcut, the arrow
// column and both borders, but at least 120 scaled pixels. Height adds the border and padding on
// both sides to the rows, and both round up.
ISize MenuSession::measure(const Menu& menu, double scale) {
    const Metrics m{scale};
    const Columns c = measureColumns(menu, m);
    float width = m.checkColumn() + c.label + (c.shortcut > 0 ? m.columnGap() + c.shortcut : 0) + m.arrowColumn() + 2 * m.border();
    float height = 2 * (m.border() + m.padTop());
    for (const MenuItem& item : menu.items) height += item.separator ? m.separatorHeight() : m.itemHeight();
    width = std::max(width, static_cast<float>(120 * scale));
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

MenuSession::MenuSession(WindowSystem& system, Window& owner, const Menu& menu, IPoint screenAnchor, MenuAnchor anchor)
    : system_(system), owner_(owner), menu_(menu), anchor_(screenAnchor), anchorKind_(anchor), scale_(system.contentScale()) {}

MenuSession::~MenuSession() { levels_.clear(); }

Window* MenuSession::levelWindow(std::size_t level) const {
    return level < levels_.size() ? levels_[level]->window.get() : nullptr;
}

std::optional<IRect> MenuSession::itemBounds(std::size_t level, int index) const {
    if (level >= levels_.size() || index < 0 || index >= static_cast<int>(levels_[level]->items.size())) return std::nullopt;
    return levels_[level]->items[static_cast<std::size_t>(index)];
}

int MenuSession::hoveredIndex(std::size_t level) const { return level < levels_.size() ? levels_[level]->hover : -1; }

int MenuSession::levelOf(const Window& w) const {
    for (std::size_t i = 0; i < levels_.size(); ++i)
        if (levels_[i]->window.get() == &w) return static_cast<int>(i);
    return -1;
}

// With flipLeft, a submenu that would run past the right screen edge is moved to end at flipX, the
// parent's left side. The position is then clamped so the menu stays on screen, or to 0 when the
// menu is larger than the screen. Each window is owned by the previous level, the first by the
// owner. A failed window leaves the stack unchanged.
bool MenuSession::openLevel(const Menu& menu, IPoint at, bool flipLeft, int flipX) {
    const ISize size = measure(menu, scale_);
    const ISize screen = system_.screenSize(&owner_);
    if (flipLeft && at.x + size.width > screen.width) at.x = flipX - size.width;
    at.x = std::clamp(at.x, 0, std::max(0, screen.width - size.width));
    at.y = std::clamp(at.y, 0, std::max(0, screen.height - size.height));
    auto level = std::make_unique<Level>();
    level->menu = &menu;
    level->items = layoutItems(menu, Metrics{scale_}, size.width);
    TopLevelOptions options;
    options.kind = TopLevelKind::Popup;
    options.size = size;
    options.position = at;
    options.owner = levels_.empty() ? &owner_ : levels_.back()->window.get();
    level->window = system_.createTopLevel(options, this);
    if (!level->window) return false;
    levels_.push_back(std::move(level));
    return true;
}

// Keeps levels 0 through level and drops the deeper ones along with their windows.
void MenuSession::closeLevelsAfter(std::size_t level) {
    while (levels_.size() > level + 1) levels_.pop_back();
}

// Searches from the deepest level outward, so the most recently opened level wins where windows
// overlap. A point inside a window but on no item gives that level with index -1. A point outside
// every window gives -1, -1, which pointerDown treats as a dismissal.
std::pair<int, int> MenuSession::hit(IPoint screen) const {
    for (std::size_t i = levels_.size(); i-- > 0;) {
        const Level& l = *levels_[i];
        if (!l.window || !l.window->alive()) continue;
        const IPoint local = l.window->screenToClient(screen);
        const ISize size = l.window->size();
        if (local.x < 0 || local.y < 0 || local.x >= size.width || local.y >= size.height) continue;
        for (std::size_t k = 0; k < l.items.size(); ++k)
            if (l.items[k].contains(local.x, local.y)) return {static_cast<int>(i), static_cast<int>(k)};
        return {static_cast<int>(i), -1};
    }
    return {-1, -1};
}

void MenuSession::hoverItem(std::size_t level, int index, bool openSubmenu) {
    if (level >= levels_.size()) return;
    Level& l = *levels_[level];
    if (l.hover != index) {
        l.hover = index;
        if (l.window) l.window->invalidate();
    }
    // Another item of a parent level closes the deeper levels.
    if (levels_.size() > level + 1) {
        const Level& child = *levels_[level + 1];
        // A hover of -1, or any other item, closes the child. Hovering the item that opened the
        // child keeps it.
        const bool sameSubmenu = index >= 0 && l.menu->items[static_cast<std::size_t>(index)].submenu.get() == child.menu;
        if (!sameSubmenu) closeLevelsAfter(level);
    }
    if (!openSubmenu || index < 0) return;
    const MenuItem& item = l.menu->items[static_cast<std::size_t>(index)];
    // Nothing opens for a disabled or empty submenu, or when the check above kept this item's
    // child open.
    if (!item.submenu || !item.enabled || item.submenu->items.empty() || levels_.size() > level + 1) return;
    const IRect r = l.items[static_cast<std::size_t>(index)];
    // The submenu's top is raised by the top padding, so its first row comes near the hovered row,
    // and its left edge sits 2 pixels inside the parent's right edge. left.x is where it ends if
    // it has to flip.
    const IPoint right = l.window->clientToScreen({l.window->size().width - 2, r.y - static_cast<int>(4 * scale_)});
    const IPoint left = l.window->clientToScreen({2, 0});
    openLevel(*item.submenu, right, true, left.x);
}

// Choosing a submenu item opens it and hovers its first choosable row instead of ending the
// session: moveHover from -1 going down starts at 0. Any other choosable item records its id and
// ends run's loop.
void MenuSession::choose(std::size_t level, int index) {
    if (level >= levels_.size() || index < 0) return;
    const MenuItem& item = levels_[level]->menu->items[static_cast<std::size_t>(index)];
    if (!choosable(item)) return;
    if (item.submenu) {
        hoverItem(level, index, true);
        if (levels_.size() > level + 1) {
            levels_[level + 1]->hover = -1;
            moveHover(1);
        }
        return;
    }
    result_ = item.id;
    done_ = true;
}

void MenuSession::dismiss() {
    result_ = 0;
    done_ = true;
}

// Steps on the deepest level with wrap-around, trying at most n rows, so a menu with nothing
// choosable leaves hover as it was. With 4 items, hover 3 and direction +1 gives (3+1+4)%4 = 0.
// From -1, down starts at 0 and up at n-1.
void MenuSession::moveHover(int direction) {
    if (levels_.empty()) return;
    Level& l = *levels_.back();
    const int n = static_cast<int>(l.menu->items.size());
    if (n == 0) return;
    int i = l.hover;
    for (int step = 0; step < n; ++step) {
        i = i < 0 ? (direction > 0 ? 0 : n - 1) : (i + direction + n) % n;
        if (choosable(l.menu->items[static_cast<std::size_t>(i)])) {
            hoverItem(levels_.size() - 1, i, false);
            return;
        }
    }
}

int MenuSession::run() {
    if (menu_.items.empty() || !owner_.alive()) return 0;
    IPoint at = anchor_;
    const ISize size = measure(menu_, scale_);
    // Right and bottom anchor kinds shift the menu so that its named corner lands on the anchor
    // point.
    if (anchorKind_ == MenuAnchor::TopRight || anchorKind_ == MenuAnchor::BottomRight) at.x -= size.width;
    if (anchorKind_ == MenuAnchor::BottomLeft || anchorKind_ == MenuAnchor::BottomRight) at.y -= size.height;
    const ISize screen = system_.screenSize(&owner_);
    if (at.y + size.height > screen.height && anchorKind_ != MenuAnchor::BottomLeft && anchorKind_ != MenuAnchor::BottomRight)
        at.y = anchor_.y - size.height;  // no room below: open upwards
    if (!openLevel(menu_, at, false, 0)) return 0;
    Window& root = *levels_.front()->window;
    // pointerUp waits for armed_, which is set by a move of more than 3 pixels from here or by a
    // press inside the menu. So the release of the click that opened the menu chooses nothing.
    openedAt_ = anchor_;
    system_.pushModal(&root);
    root.setCapture();
    // If the loop throws, the result is 0 and capture and the modal state are still released
    // below.
    try {
        system_.runUntil([this] { return done_; });
    } catch (...) {
        result_ = 0;
    }
    // done_ is set here too, so pointer and key events delivered during teardown are ignored by
    // the handlers.
    done_ = true;
    if (root.alive() && root.hasCapture()) root.releaseCapture();
    system_.popModal(&root);
    levels_.clear();
    return result_;
}

// Columns are measured again on each paint, so the label, shortcut and arrow positions match the
// width that measure gave. The border stroke is inset by half its width, so it falls inside the
// window.
void MenuSession::paint(Window& w, Canvas& canvas, const IRect&) {
    const int index = levelOf(w);
    if (index < 0) return;
    const Level& l = *levels_[static_cast<std::size_t>(index)];
    const Metrics m{scale_};
    const ISize size = w.size();
    canvas.fillRect({0, 0, static_cast<float>(size.width), static_cast<float>(size.height)}, kBackground);
    const float b = m.border();
    canvas.drawRect({b / 2, b / 2, size.width - b, size.height - b}, Pen(kBorder, b));
    const Columns columns = measureColumns(*l.menu, m);
    for (std::size_t k = 0; k < l.items.size(); ++k) {
        const MenuItem& item = l.menu->items[k];
        const RectF r{static_cast<float>(l.items[k].x), static_cast<float>(l.items[k].y), static_cast<float>(l.items[k].width),
                      static_cast<float>(l.items[k].height)};
        if (item.separator) {
            // The 1-pixel separator line is placed on a pixel centre, +0.5, so it covers a single
            // row.
            const float y = std::floor(r.y + r.height / 2) + 0.5f;
            canvas.drawLine(r.x + 6 * static_cast<float>(scale_), y, r.right() - 6 * static_cast<float>(scale_), y, Pen(kSeparator, 1));
            continue;
        }
        // A disabled item is never highlighted, even when its index is the level's hover.
        const bool hovered = static_cast<int>(k) == l.hover && item.enabled;
        if (hovered) canvas.fillRect({r.x + 2, r.y, r.width - 4, r.height}, kHighlight);
        const Argb ink = item.enabled ? kText : kDisabled;
        if (item.checked) {
            const float cx = r.x + m.checkColumn() / 2, cy = r.y + r.height / 2, s = static_cast<float>(scale_);
            const PointF tick[] = {{cx - 5 * s, cy}, {cx - 1.5f * s, cy + 3.5f * s}, {cx + 5 * s, cy - 4 * s}};
            Pen pen(ink, 1.8f * s, LineCap::Round);
            pen.join = LineJoin::Round;
            canvas.drawPolyline(tick, pen);
        }
        const auto [label, shortcut] = splitShortcut(item.text);
        // Each text box is its column width plus 2 pixels of slack, so text measured at the full
        // column width fits.
        canvas.drawText(label, {r.x + m.checkColumn(), r.y, columns.label + 2, r.height}, m.font(), ink);
        if (!shortcut.empty())
            canvas.drawText(shortcut, {r.x + m.checkColumn() + columns.label + m.columnGap(), r.y, columns.shortcut + 2, r.height},
                            m.font(), ink);
        if (item.submenu) {
            const float ax = r.right() - m.arrowColumn() / 2, ay = r.y + r.height / 2, s = static_cast<float>(scale_);
            const PointF arrow[] = {{ax - 2.5f * s, ay - 4 * s}, {ax + 2.5f * s, ay}, {ax - 2.5f * s, ay + 4 * s}};
            canvas.fillPolygon(arrow, ink);
        }
    }
}

// The point goes to screen coordinates because the event can arrive through any level's window
// while the root holds the capture. Pointing at a disabled item or at padding clears the hover and
// closes deeper levels, while hovering a submenu item opens it.
void MenuSession::pointerMove(Window& w, const PointerEvent& e) {
    if (done_) return;
    const IPoint screen = w.clientToScreen({static_cast<int>(std::lround(e.x)), static_cast<int>(std::lround(e.y))});
    if (std::abs(screen.x - openedAt_.x) > 3 || std::abs(screen.y - openedAt_.y) > 3) armed_ = true;
    const auto [level, index] = hit(screen);
    if (level < 0) return;
    const MenuItem* item = index >= 0 ? &levels_[static_cast<std::size_t>(level)]->menu->items[static_cast<std::size_t>(index)] : nullptr;
    hoverItem(static_cast<std::size_t>(level), item && choosable(*item) ? index : -1, true);
}

// A press outside every level dismisses the menu. A press inside arms the release, so the next
// pointerUp can choose, and a press on an item hovers it and opens its submenu.
void MenuSession::pointerDown(Window& w, const PointerEvent& e) {
    if (done_) return;
    const IPoint screen = w.clientToScreen({static_cast<int>(std::lround(e.x)), static_cast<int>(std::lround(e.y))});
    const auto [level, index] = hit(screen);
    if (level < 0) {
        dismiss();
        return;
    }
    armed_ = true;
    if (index >= 0) hoverItem(static_cast<std::size_t>(level), index, true);
}

void MenuSession::pointerUp(Window& w, const PointerEvent& e) {
    if (done_ || !armed_) return;
    const IPoint screen = w.clientToScreen({static_cast<int>(std::lround(e.x)), static_cast<int>(std::lround(e.y))});
    const auto [level, index] = hit(screen);
    if (level < 0 || index < 0) return;
    const MenuItem& item = levels_[static_cast<std::size_t>(level)]->menu->items[static_cast<std::size_t>(index)];
    // Releasing on a submenu item keeps the menu open, and choose ignores disabled rows.
    if (!item.submenu) choose(static_cast<std::size_t>(level), index);
}

bool MenuSession::keyDown(Window&, const KeyEvent& e) {
    if (done_ || levels_.empty()) return true;
    switch (e.key) {
        case Key::Up: moveHover(-1); break;
        case Key::Down: moveHover(1); break;
        case Key::Right: {
            Level& l = *levels_.back();
            if (l.hover >= 0 && l.menu->items[static_cast<std::size_t>(l.hover)].submenu) choose(levels_.size() - 1, l.hover);
            break;
        }
        // Left closes only the deepest submenu and repaints its parent, whose hover still marks
        // the item that opened it.
        case Key::Left:
            if (levels_.size() > 1) {
                closeLevelsAfter(levels_.size() - 2);
                levels_.back()->window->invalidate();
            }
            break;
        // Escape backs out one level and dismisses only from the root, while Alt and F10 close the
        // whole menu at any depth.
        case Key::Escape:
            if (levels_.size() > 1)
                closeLevelsAfter(levels_.size() - 2);
            else
                dismiss();
            break;
        case Key::Return:
        case Key::Enter:
        case Key::Space: {
            Level& l = *levels_.back();
            if (l.hover >= 0) choose(levels_.size() - 1, l.hover);
            break;
        }
        case Key::Alt:
        case Key::F10: dismiss(); break;
        default: break;
    }
    // Every key counts as handled while the menu is up, including keys it ignores.
    return true;
}

// Only losing capture on the root window ends the menu, as a dismissal.
void MenuSession::captureLost(Window& w) {
    if (!done_ && levelOf(w) == 0) dismiss();
}

void MenuSession::destroyed(Window& w) {
    if (levelOf(w) == 0) dismiss();
}

// at is in the owner's client coordinates and becomes a screen point for the session. The call
// blocks until the menu closes and returns 0 when nothing was chosen, the owner is gone or the
// menu is empty.
int WindowSystem::showMenu(Window& owner, const Menu& menu, IPoint at, MenuAnchor anchor) {
    const CallScope call(*this);
    if (!owner.alive() || menu.items.empty()) return 0;
    cancelCapture();  // the menu takes the capture: the owner hears of it
    MenuSession session(*this, owner, menu, owner.clientToScreen(at), anchor);
    return session.run();
}

}  // namespace vask::platform
