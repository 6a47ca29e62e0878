/*
 * Implements an in-memory window system for tests. Native creation hands out counter handles, and
 * presents are recorded as per-handle paint statistics. Events sent by the test note the pointer's
 * screen position and then go through WindowSystem's deliver functions. advance steps the manual
 * clock from timer to timer, firing and painting. Menus, message boxes and pickers are logged and
 * answered by responder callbacks, or by modalScript through runUntil.
 */
#include "platform/headless_window_system.h"

#include "platform/dialog_view.h"

#include <algorithm>
#include <cmath>

namespace vask::platform {

namespace {
// nativeClientToScreen adds this offset for a child window that has no parent Window.
constexpr IPoint kHostOrigin{100, 100};
}

// The base class gets a reference to a fresh clock, and ownClock_ then takes ownership of it.
// clock_ can read ownClock_ only because ownClock_ is declared, and so initialised, first.
HeadlessWindowSystem::HeadlessWindowSystem()
    : WindowSystem(*new ManualClock), ownClock_(static_cast<ManualClock*>(&clock())), clock_(ownClock_.get()) {}

// The caller's clock must outlive this object. ownClock_ stays null.
HeadlessWindowSystem::HeadlessWindowSystem(ManualClock& clock) : WindowSystem(clock), clock_(&clock) {}

HeadlessWindowSystem::~HeadlessWindowSystem() = default;

ISize HeadlessWindowSystem::screenSize(const Window*) const { return screen_; }

// Handles count up from 1, so no window gets 0. Each new window starts with empty statistics.
bool HeadlessWindowSystem::nativeCreate(Window& window, const CreateInfo&) {
    const std::uintptr_t handle = nextHandle_++;
    setNative(window, handle);
    stats_[handle] = {};
    return true;
}

// After this, the window's queries report 0 paints and empty areas.
void HeadlessWindowSystem::nativeDestroy(Window& window) { stats_.erase(nativeOf(window)); }

// Clearing lastParts marks a paint that showed a single area.
void HeadlessWindowSystem::nativePresent(Window& window, const IRect& area) {
    Stats& s = stats_[nativeOf(window)];
    ++s.paints;
    s.lastArea = area;
    s.lastParts.clear();
}

// lastArea is the union of the parts. Example: {0,0,10,10} and {20,0,5,5} give {0,0,25,10}. Empty
// parts are skipped by unite.
void HeadlessWindowSystem::nativePresentParts(Window& window, std::span<const IRect> areas) {
    Stats& s = stats_[nativeOf(window)];
    ++s.paints;
    s.lastArea = {};
    for (const IRect& a : areas) s.lastArea = unite(s.lastArea, a);
    s.lastParts.assign(areas.begin(), areas.end());
}

// An unknown or destroyed window reports 0.
int HeadlessWindowSystem::paintCount(const Window& w) const {
    auto it = stats_.find(nativeOf(w));
    return it == stats_.end() ? 0 : it->second.paints;
}

IRect HeadlessWindowSystem::lastPresentedArea(const Window& w) const {
    auto it = stats_.find(nativeOf(w));
    return it == stats_.end() ? IRect{} : it->second.lastArea;
}

std::vector<IRect> HeadlessWindowSystem::lastPresentedParts(const Window& w) const {
    auto it = stats_.find(nativeOf(w));
    return it == stats_.end() ? std::vector<IRect>{} : it->second.lastParts;
}

// Adds positions up the parent chain until a top-level window. Example: a parentless child at
// (10,5) maps (1,1) to (111,106).
IPoint HeadlessWindowSystem::nativeClientToScreen(const Window& window, IPoint p) const {
    IPoint at{p.x + window.position().x, p.y + window.position().y};
    if (window.isTopLevel()) return at;
    if (const Window* parent = window.parentWindow()) return nativeClientToScreen(*parent, at);
    return {at.x + kHostOrigin.x, at.y + kHostOrigin.y};
}

// (-1,-1) means no pointer event has been sent yet, so there is no position. Otherwise the screen
// point is made relative to this window's client origin.
std::optional<PointF> HeadlessWindowSystem::nativeCursorPosition(const Window& window) const {
    if (pointerScreen_.x < 0) return std::nullopt;
    const IPoint origin = nativeClientToScreen(window, {0, 0});
    return PointF{static_cast<float>(pointerScreen_.x - origin.x), static_cast<float>(pointerScreen_.y - origin.y)};
}

// Rounds to the nearest pixel, so 3.5 becomes 4.
void HeadlessWindowSystem::notePointer(Window& w, float x, float y) {
    pointerScreen_ = w.clientToScreen({static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))});
}

void HeadlessWindowSystem::pointerDown(Window& w, float x, float y, MouseButton button, Modifiers mods) {
    notePointer(w, x, y);
    deliverPointerDown(w, {x, y}, button, mods);
}

void HeadlessWindowSystem::pointerUp(Window& w, float x, float y, MouseButton button, Modifiers mods) {
    notePointer(w, x, y);
    deliverPointerUp(w, {x, y}, button, mods);
}

void HeadlessWindowSystem::pointerMove(Window& w, float x, float y, Modifiers mods) {
    notePointer(w, x, y);
    deliverPointerMove(w, {x, y}, mods);
}

// The release is skipped when handling the press destroyed the window.
void HeadlessWindowSystem::click(Window& w, float x, float y, MouseButton button, Modifiers mods) {
    pointerDown(w, x, y, button, mods);
    if (w.alive()) pointerUp(w, x, y, button, mods);
}

// Leaves the remembered pointer position as it was.
void HeadlessWindowSystem::pointerLeave(Window& w) { deliverPointerLeave(w); }

bool HeadlessWindowSystem::wheel(Window& w, float x, float y, int delta, Modifiers mods) {
    notePointer(w, x, y);
    return deliverWheel(w, {x, y}, delta, mods);
}

bool HeadlessWindowSystem::keyDown(Window& w, Key key, char32_t character, Modifiers mods, bool repeat) {
    KeyEvent e;
    e.key = key;
    e.character = character;
    e.modifiers = mods;
    e.repeat = repeat;
    return deliverKeyDown(w, e);
}

bool HeadlessWindowSystem::keyUp(Window& w, Key key, char32_t character, Modifiers mods) {
    KeyEvent e;
    e.key = key;
    e.character = character;
    e.modifiers = mods;
    return deliverKeyUp(w, e);
}

// The lead byte gives the count of continuation bytes, and the mask keeps its payload bits.
// Example: C3 A9 gives (0x03 << 6) | 0x29 = U+00E9. A sequence cut off at the end uses the bytes
// that remain. Each code point is sent as a press and a release.
void HeadlessWindowSystem::typeText(Window& w, std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        char32_t cp = c;
        int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : 3;
        if (extra) cp = c & (0x3F >> extra);
        ++i;
        for (int k = 0; k < extra && i < utf8.size(); ++k, ++i) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
        const Key key = cp == U' ' ? Key::Space : Key::Character;
        keyDown(w, key, cp);
        keyUp(w, key, cp);
    }
}

// The target is fixed first. Each due timer fires with the clock set to its due time, and a paint
// follows. Example: at 0, advance(100) with timers at 30 and 70 fires at 30, then at 70, then
// paints at 100. An overdue timer never moves the clock back. Timers scheduled by fired ones also
// run if they fall due by the target.
void HeadlessWindowSystem::advance(std::uint64_t ms) {
    const std::uint64_t target = clock_->tickMs() + ms;
    for (;;) {
        const auto next = nextTimerDue();
        if (!next || *next > target) break;
        const std::uint64_t now = clock_->tickMs();
        if (*next > now) clock_->advanceMs(*next - now);
        fireDueTimers();
        paintPending();
    }
    const std::uint64_t now = clock_->tickMs();
    if (target > now) clock_->advanceMs(target - now);
    paintPending();
}

// Runs the script once, not in a loop, and reports done() afterwards. Nesting stops when nine
// scripts are already running. The catch keeps the depth count right when a script throws.
bool HeadlessWindowSystem::runUntil(const std::function<bool()>& done) {
    if (done()) return true;
    if (!modalScript || scriptDepth_ > 8) return false;
    ++scriptDepth_;
    try {
        modalScript(*this);
    } catch (...) {
        --scriptDepth_;
        throw;
    }
    --scriptDepth_;
    return done();
}

Window* HeadlessWindowSystem::topModalWindow() const {
    const auto& modal = modalWindows();
    return modal.empty() ? nullptr : modal.back();
}

// Searches modal windows newest first, skipping null entries, then every window newest first.
Dialog* HeadlessWindowSystem::activeDialog() const {
    const auto& modal = modalWindows();
    for (auto it = modal.rbegin(); it != modal.rend(); ++it)
        if (*it)
            if (auto* dialog = dynamic_cast<DialogView*>((*it)->listener())) return dialog;
    // A modeless dialog: the newest one.
    for (auto it = windows().rbegin(); it != windows().rend(); ++it)
        if (auto* dialog = dynamic_cast<DialogView*>((*it)->listener())) return dialog;
    return nullptr;
}

MenuSession* HeadlessWindowSystem::activeMenu() const {
    const auto& modal = modalWindows();
    for (auto it = modal.rbegin(); it != modal.rend(); ++it)
        if (*it)
            if (auto* menu = dynamic_cast<MenuSession*>((*it)->listener())) return menu;
    return nullptr;
}

// Clicks the horizontal centre and the middle of the top 20 pixels. Example: a control at y 50 and
// 100 tall is clicked at y 60. An empty bounds, such as an unknown id, does nothing.
void HeadlessWindowSystem::clickControl(Dialog& dialog, int id) {
    const IRect r = dialog.controlBounds(id);
    if (r.empty()) return;
    click(dialog.window(), r.x + r.width / 2.0f, r.y + std::min(r.height, 20) / 2.0f);
}

// The temporary responder answers with id index + 1, so index 0 picks id 1. The saved responder,
// even an empty one, is put back afterwards.
void HeadlessWindowSystem::chooseComboItem(Dialog& dialog, int id, int index) {
    auto saved = std::move(menuResponder);
    menuResponder = [index](const Menu&, Window&) { return index + 1; };
    clickControl(dialog, id);
    menuResponder = std::move(saved);
}

// The pointer moves onto the item's centre before clicking. A missing level or item does nothing.
void HeadlessWindowSystem::clickMenuItem(MenuSession& menu, std::size_t level, int index) {
    Window* w = menu.levelWindow(level);
    const auto r = menu.itemBounds(level, index);
    if (!w || !r) return;
    const float x = r->x + r->width / 2.0f, y = r->y + r->height / 2.0f;
    pointerMove(*w, x, y);
    click(*w, x, y);
}

// Every menu is logged first. An answer that is not a choosable id becomes 0. Capture is cancelled
// before the responder runs.
int HeadlessWindowSystem::showMenu(Window& owner, const Menu& menu, IPoint at, MenuAnchor anchor) {
    menus.push_back(menu);
    if (!menuResponder) return WindowSystem::showMenu(owner, menu, at, anchor);
    if (!owner.alive()) return 0;
    cancelCapture();
    const int id = menuResponder(menu, owner);
    const std::vector<int> allowed = menu.choosableIds();
    return std::find(allowed.begin(), allowed.end(), id) != allowed.end() ? id : 0;
}

// Logged whether a responder or the base class answers.
MessageResult HeadlessWindowSystem::messageBox(Window* owner, std::string_view text, std::string_view caption, MessageIcon icon,
                                               MessageButtons buttons) {
    MessageBoxRequest request{std::string(text), std::string(caption), icon, buttons};
    messageBoxes.push_back(request);
    if (messageBoxResponder) {
        cancelCapture();
        return messageBoxResponder(request);
    }
    return WindowSystem::messageBox(owner, text, caption, icon, buttons);
}

// Logged before answering. Without a responder it reports Unavailable with no path and colour 0.
PickResult HeadlessWindowSystem::runPicker(PickKind kind, Window*, const FilePickOptions& options, Argb initial) {
    PickRequest request{kind, options, initial};
    picks.push_back(request);
    if (!pickerResponder) return {PickStatus::Unavailable, {}, 0};
    return pickerResponder(request);
}

}  // namespace vask::platform
