/*
 * Implements a dialog whose controls (static text, buttons, check boxes, combo boxes, edit boxes,
 * lists and custom-drawn areas) are plain records in one vector, drawn on a canvas and driven by
 * the events of one top-level window. DialogView is that window's listener: pointer, key, wheel,
 * focus, timer, close and destroy callbacks update control state, repaint, and report user actions
 * to a DialogHandler as notifications keyed by control id. Every call into the handler is wrapped
 * so its exceptions are discarded. A shared token lives exactly as long as the view, and methods
 * that call out to the handler, a menu or capture release keep a weak copy so they can stop once
 * the view has been destroyed meanwhile. open must succeed before events arrive; runModal then
 * loops until end or window death, while openModeless hands the view to a ModelessDialogImpl that
 * owns it.
 */
#include "platform/dialog_view.h"

#include "platform/font_map.h"
#include "platform/window_system.h"

#include <algorithm>
#include <cmath>

namespace vask::platform {

namespace {

// Palette shared by every control kind; paintControl picks among these by enabled, pressed,
// default and focused state.
constexpr Argb kDialogBackground = 0xFF26272A;
constexpr Argb kDialogText = 0xFFE8E8E8;
constexpr Argb kDisabledText = 0xFF7D7F84;
constexpr Argb kFace = 0xFF3A3B3F;
constexpr Argb kFacePressed = 0xFF2F3034;
constexpr Argb kDialogBorder = 0xFF55575C;
constexpr Argb kFocus = 0xFF6FA8FF;
constexpr Argb kField = 0xFF1B1C1E;
constexpr Argb kSelection = 0xFF3D5A80;
constexpr Argb kCue = 0xFF6E7075;

// Converts the integer control rectangle into the float rectangle the canvas drawing calls take.
RectF toF(const IRect& r) {
    return {static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.width), static_cast<float>(r.height)};
}

// Greedy word wrap of a static text into lines that fit the width.
std::vector<std::string> wrapLines(const std::string& text, const Font& font, float width) {
    // Words are split at spaces and newlines, and a newline always ends a line. For "a b\nc" with
    // room to spare, the words "a" and "b" join into "a b", the newline pushes it, and "c" ends as
    // the last line, giving {"a b", "c"}.
    std::vector<std::string> lines;
    std::string line;
    std::size_t pos = 0;
    // The bound is inclusive so the text after the last separator, or an empty text, still goes
    // through the loop once; pos = end + 1 then passes size and ends it.
    while (pos <= text.size()) {
        std::size_t end = text.find_first_of(" \n", pos);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(pos, end - pos);
        const std::string candidate = line.empty() ? word : line + " " + word;
        // A word is only moved to a new line when the current line already holds something, so a
        // single word wider than the box stays whole and is cut by the clip in paintControl.
        if (!line.empty() && text::measure(candidate, font).width > width) {
            lines.push_back(line);
            line = word;
        } else {
            line = candidate;
        }
        if (end < text.size() && text[end] == '\n') {
            lines.push_back(line);
            line.clear();
        }
        pos = end + 1;
    }
    // A text ending in a newline adds no empty last line; an empty text still yields one empty
    // line.
    if (!line.empty() || lines.empty()) lines.push_back(line);
    return lines;
}

}  // namespace

// token_ is created here and shared by no one; weak copies taken by event handlers expire when the
// destructor resets it.
DialogView::DialogView(WindowSystem& system, DialogHandler& handler, const DialogSpec& spec, bool modal)
    : system_(system), handler_(handler), spec_(spec), modal_(modal), token_(std::make_shared<bool>(true)) {}

DialogView::~DialogView() {
    // The token goes first so any call still on the stack that holds a weak copy sees the view as
    // gone before its members are torn down.
    token_.reset();
    // Detaching the listener stops the window from calling back into this object after it is
    // freed.
    if (window_) window_->setListener(nullptr);
    window_.reset();
}

// The size scales with the system content scale; at 1.5 the font is 19.5.
Font dialogFont(double contentScale) { return Font("Segoe UI", static_cast<float>(13 * contentScale)); }

Font DialogView::font() const { return dialogFont(system_.contentScale()); }

// Creates the window with this view as its listener, then lets the handler build the controls in
// init; returns false, with the window dropped, if creation fails, init returns false or throws,
// or the window died during init.
bool DialogView::open(Window* owner) {
    TopLevelOptions options;
    options.title = spec_.title;
    options.size = spec_.size;
    options.kind = TopLevelKind::Dialog;
    options.owner = owner;
    window_ = system_.createTopLevel(options, this);
    if (!window_) return false;
    std::weak_ptr<bool> token = token_;
    bool ok = false;
    try {
        ok = handler_.init(*this);
    } catch (...) {
        ok = false;
    }
    // If init destroyed the view, no member may be touched, so the method returns at once.
    if (token.expired()) return false;
    if (!ok || !window_ || !window_->alive()) {
        if (window_) window_->setListener(nullptr);
        window_.reset();
        return false;
    }
    // When init gave no control the focus, the first focusable control in order takes it, with an
    // edit box's text selected as for Tab.
    if (focus_ < 0) moveFocus(1);
    window_->invalidate();
    window_->setFocus();
    return true;
}

// ---- controls ----

DialogView::Control* DialogView::find(int id) {
    // Id -1 marks anonymous controls: add lets any number share it and they can never be looked
    // up; otherwise the first control with the id wins.
    if (id == -1) return nullptr;
    for (Control& c : controls_)
        if (c.id == id) return &c;
    return nullptr;
}

const DialogView::Control* DialogView::find(int id) const {
    if (id == -1) return nullptr;
    for (const Control& c : controls_)
        if (c.id == id) return &c;
    return nullptr;
}

// Returns false without adding when a named id is already used. Pushing may reallocate controls_,
// so Control pointers or references taken earlier must not be kept across an add.
bool DialogView::add(Control control) {
    if (control.id != -1 && find(control.id)) return false;
    controls_.push_back(std::move(control));
    if (window_) window_->invalidate();
    return true;
}

bool DialogView::addStatic(int id, const IRect& r, std::string text, HAlign align) {
    Control c;
    c.id = id;
    c.kind = Kind::Static;
    c.rect = r;
    c.text = utf8ToUtf32(text);
    c.align = align;
    return add(std::move(c));
}

bool DialogView::addButton(int id, const IRect& r, std::string text, bool isDefault) {
    Control c;
    c.id = id;
    c.kind = Kind::Button;
    c.rect = r;
    c.text = utf8ToUtf32(text);
    if (isDefault)
        for (Control& other : controls_) other.isDefault = false;
    c.isDefault = isDefault;
    return add(std::move(c));
}

bool DialogView::addCheckBox(int id, const IRect& r, std::string text, bool isChecked) {
    Control c;
    c.id = id;
    c.kind = Kind::Check;
    c.rect = r;
    c.text = utf8ToUtf32(text);
    c.checked = isChecked;
    return add(std::move(c));
}

bool DialogView::addComboBox(int id, const IRect& r, std::vector<std::string> items, int selected) {
    Control c;
    c.id = id;
    c.kind = Kind::Combo;
    c.rect = r;
    c.items = std::move(items);
    // data runs parallel to items, with 0 for each initial entry, so itemData answers by the same
    // index.
    c.data.assign(c.items.size(), 0);
    // An out-of-range choice means no selection: with three items, 3 or -1 both give -1.
    c.selection = selected >= 0 && selected < static_cast<int>(c.items.size()) ? selected : -1;
    return add(std::move(c));
}

bool DialogView::addEdit(int id, const IRect& r, const EditOptions& options) {
    Control c;
    c.id = id;
    c.kind = Kind::Edit;
    c.rect = r;
    // A negative maximum length is stored as 0.
    c.edit.maxLength = std::max(0, options.maxLength);
    c.edit.digitsOnly = options.digitsOnly;
    c.edit.setText(options.text);
    c.cueBanner = options.cueBanner;
    c.align = options.align;
    return add(std::move(c));
}

bool DialogView::addList(int id, const IRect& r) {
    Control c;
    c.id = id;
    c.kind = Kind::List;
    c.rect = r;
    return add(std::move(c));
}

bool DialogView::addCustom(int id, const IRect& r, std::function<void(Canvas&, const RectF&)> draw) {
    Control c;
    c.id = id;
    c.kind = Kind::Custom;
    c.rect = r;
    c.draw = std::move(draw);
    return add(std::move(c));
}

bool DialogView::hasControl(int id) const { return find(id) != nullptr; }

IRect DialogView::controlBounds(int id) const {
    const Control* c = find(id);
    // An unknown id yields an empty, default rectangle.
    return c ? c->rect : IRect{};
}

void DialogView::setText(int id, std::string text) {
    Control* c = find(id);
    if (!c) return;
    if (c->kind == Kind::Edit) {
        // Setting an edit box's text also scrolls back to its start.
        c->edit.setText(text);
        c->scroll = 0;
    } else {
        std::u32string next = utf8ToUtf32(text);
        // A refresh that sets the text a control already shows changes no
        // pixel: it asks for no repaint (dialogs refresh their status lines
        // on timers).
        if (next == c->text) return;
        c->text = std::move(next);
    }
    if (window_) {
        // A static text or an edit draws only inside its box; a button's or
        // check box's label may reach past it.
        if (drawsInsideItsBox(*c))
            window_->invalidate(c->rect);
        else
            window_->invalidate();
    }
    if (c->kind == Kind::Edit) notify(id, Notification::TextChanged);  // as WM_SETTEXT raises EN_CHANGE
}

std::string DialogView::text(int id) const {
    const Control* c = find(id);
    if (!c) return {};
    // A combo box reports its selected item's string, or an empty string when nothing is selected.
    if (c->kind == Kind::Combo) return c->selection >= 0 ? c->items[static_cast<std::size_t>(c->selection)] : std::string();
    if (c->kind == Kind::Edit) return c->edit.utf8();
    return utf32ToUtf8(c->text);
}

void DialogView::setEnabled(int id, bool on) {
    Control* c = find(id);
    // Setting the state a control already has does nothing, so no focus move or repaint is
    // triggered.
    if (!c || c->enabled == on) return;
    c->enabled = on;
    // Disabling the focused control passes focus on to the next focusable control in order.
    if (!on && focus_ >= 0 && &controls_[static_cast<std::size_t>(focus_)] == c) moveFocus(1);
    if (window_) window_->invalidate();
}

bool DialogView::enabled(int id) const {
    const Control* c = find(id);
    return c && c->enabled;
}

void DialogView::setChecked(int id, bool on) {
    Control* c = find(id);
    if (!c) return;
    c->checked = on;
    if (window_) window_->invalidate();
}

bool DialogView::checked(int id) const {
    const Control* c = find(id);
    return c && c->checked;
}

void DialogView::setSelection(int id, int index) {
    Control* c = find(id);
    if (!c || (c->kind != Kind::Combo && c->kind != Kind::List)) return;
    // An out-of-range index clears the selection. For a list the view scrolls to keep the choice
    // visible: with 5 rows, topItem 0 and index 7, topItem becomes 3, showing items 3 to 7.
    c->selection = index >= 0 && index < static_cast<int>(c->items.size()) ? index : -1;
    if (c->kind == Kind::List && c->selection >= 0) {
        const int rows = visibleListRows(*c);
        if (c->selection < c->topItem) c->topItem = c->selection;
        if (c->selection >= c->topItem + rows) c->topItem = c->selection - rows + 1;
    }
    if (window_) window_->invalidate();
}

int DialogView::selection(int id) const {
    const Control* c = find(id);
    return c ? c->selection : -1;
}

int DialogView::itemCount(int id) const {
    const Control* c = find(id);
    return c ? static_cast<int>(c->items.size()) : 0;
}

std::string DialogView::itemText(int id, int index) const {
    const Control* c = find(id);
    if (!c || index < 0 || index >= static_cast<int>(c->items.size())) return {};
    return c->items[static_cast<std::size_t>(index)];
}

void DialogView::clearItems(int id) {
    Control* c = find(id);
    if (!c) return;
    c->items.clear();
    c->data.clear();
    // The selection and scroll position reset together with the items so neither can point past
    // the now-empty list.
    c->selection = -1;
    c->topItem = 0;
    if (window_) window_->invalidate();
}

int DialogView::addItem(int id, std::string text, std::intptr_t data) {
    Control* c = find(id);
    // Only lists and combo boxes take items; the return is the new item's index, or -1 when
    // refused.
    if (!c || (c->kind != Kind::List && c->kind != Kind::Combo)) return -1;
    c->items.push_back(std::move(text));
    c->data.push_back(data);
    if (window_) window_->invalidate();
    return static_cast<int>(c->items.size()) - 1;
}

std::intptr_t DialogView::itemData(int id, int index) const {
    const Control* c = find(id);
    if (!c || index < 0 || index >= static_cast<int>(c->data.size())) return 0;
    return c->data[static_cast<std::size_t>(index)];
}

void DialogView::setDefaultButton(int id) {
    // Each control's flag is recomputed, so an id that names no button leaves the dialog with no
    // default button.
    for (Control& c : controls_) c.isDefault = c.id == id && c.kind == Kind::Button;
    if (window_) window_->invalidate();
}

void DialogView::setFocus(int id) {
    // Only enabled, focusable controls can take focus this way; it does not select an edit box's
    // text, unlike Tab.
    for (std::size_t i = 0; i < controls_.size(); ++i)
        if (controls_[i].id == id && focusable(controls_[i])) focusControl(static_cast<int>(i), false);
}

// Returns -1 both when nothing has focus and when the focused control is anonymous.
int DialogView::focusedControl() const { return focus_ >= 0 ? controls_[static_cast<std::size_t>(focus_)].id : -1; }

void DialogView::invalidate(int id) {
    if (const Control* c = find(id); c && window_) window_->invalidate(c->rect);
}

// The title is kept in spec_, which open passes to the window it creates.
void DialogView::setTitle(std::string title) { spec_.title = std::move(title); }

bool DialogView::setTimer(int id, int periodMs) { return window_ && window_->setTimer(id, periodMs); }

void DialogView::killTimer(int id) {
    if (window_) window_->killTimer(id);
}

// Only the first call counts; later calls keep the first result. A modal dialog is only hidden so
// runModal can read the result and destroy the window itself, while a modeless one is destroyed at
// once.
void DialogView::end(int result) {
    if (ended_) return;
    ended_ = true;
    result_ = result;
    if (!window_) return;
    if (modal_) {
        window_->setVisible(false);
    } else {
        window_->destroy();
    }
}

// ---- focus and notifications ----

bool DialogView::focusable(const Control& c) const {
    // Static texts and custom areas never take focus, nor do disabled controls.
    return c.enabled && c.kind != Kind::Static && c.kind != Kind::Custom;
}

int DialogView::controlAt(float x, float y) const {
    // The search runs backwards so where boxes overlap the control added last, which paint draws
    // on top, receives the click. Boxes are half-open: the right and bottom edges lie outside.
    for (std::size_t i = controls_.size(); i-- > 0;) {
        const IRect& r = controls_[i].rect;
        if (x >= r.x && x < r.right() && y >= r.y && y < r.bottom()) return static_cast<int>(i);
    }
    return -1;
}

void DialogView::notify(int id, Notification code) {
    // Anonymous controls raise no notifications.
    if (id == -1) return;
    try {
        handler_.command(*this, id, code);
    } catch (...) {
    }
}

void DialogView::focusControl(int index, bool byKeyboard) {
    // Refocusing the current control does nothing, so repeated clicks on an edit box keep its
    // caret and selection.
    if (index == focus_) return;
    const int previous = focus_;
    focus_ = index;
    if (index >= 0) {
        Control& c = controls_[static_cast<std::size_t>(index)];
        // Tabbing into an edit box selects all its text; a click leaves placement to pointerDown.
        if (c.kind == Kind::Edit && byKeyboard) c.edit.selectAll();
    }
    // The whole window repaints because both the old and new focused controls change their look.
    if (window_) window_->invalidate();
    // FocusLost is sent after focus_ already names the new control, so the handler sees where
    // focus went.
    if (previous >= 0 && controls_[static_cast<std::size_t>(previous)].kind == Kind::Edit)
        notify(controls_[static_cast<std::size_t>(previous)].id, Notification::FocusLost);
}

void DialogView::moveFocus(int direction) {
    const int n = static_cast<int>(controls_.size());
    if (n == 0) return;
    int i = focus_;
    for (int step = 0; step < n; ++step) {
        // Starting from no focus, forward begins at the first control and backward at the last;
        // otherwise the index wraps, so with four controls forward from 3 gives 0 and backward
        // from 0 gives 3. At most n candidates are tried.
        i = i < 0 ? (direction > 0 ? 0 : n - 1) : (i + direction + n) % n;
        if (focusable(controls_[static_cast<std::size_t>(i)])) {
            focusControl(i, true);
            return;
        }
    }
}

void DialogView::click(int index) {
    if (index < 0) return;
    Control& c = controls_[static_cast<std::size_t>(index)];
    if (!c.enabled) return;
    const int id = c.id;
    // A check box flips before the notification so the handler reads the new state.
    if (c.kind == Kind::Check) c.checked = !c.checked;
    if (window_) window_->invalidate();
    notify(id, Notification::Clicked);
}

void DialogView::openCombo(int index) {
    Control& c = controls_[static_cast<std::size_t>(index)];
    if (c.items.empty() || !window_) return;
    Menu menu;
    // Menu ids are item index plus one, with the current selection marked; a result of zero or
    // below then means nothing was chosen.
    for (std::size_t k = 0; k < c.items.size(); ++k) menu.add(static_cast<int>(k) + 1, c.items[k], true, static_cast<int>(k) == c.selection);
    const int id = c.id;
    const IRect r = c.rect;
    std::weak_ptr<bool> token = token_;
    const int chosen = system_.showMenu(*window_, menu, {r.x, r.bottom()});
    // The menu runs while events keep flowing, so the view may be destroyed or its controls
    // changed; the control is found again by id instead of reusing c.
    if (token.expired() || chosen <= 0) return;
    Control* again = find(id);
    // Choosing the item already selected raises no notification.
    if (!again || chosen - 1 == again->selection) return;
    again->selection = chosen - 1;
    if (window_) window_->invalidate();
    notify(id, Notification::SelectionChanged);
}

// ---- edit boxes ----

bool DialogView::editKey(int index, const KeyEvent& e) {
    Control& c = controls_[static_cast<std::size_t>(index)];
    const int id = c.id;
    // Keys the edit model doesn't handle return false so the window can treat them otherwise.
    const TextEditModel::Result result = c.edit.key(e);
    if (result == TextEditModel::Result::NotHandled) return false;
    // Scroll so that the caret stays inside the box.
    const float caretX = c.edit.widthOf(c.edit.caret, font());
    // The visible width is the box less 4 units of padding on each side, at least 1. With a width
    // of 100 it is 92: a caret at 120 with scroll 0 sets scroll to 28, and a later caret at 10
    // sets it back to 10.
    const float visible = std::max(1.0f, static_cast<float>(c.rect.width) - 8);
    if (caretX - c.scroll > visible) c.scroll = caretX - visible;
    if (caretX - c.scroll < 0) c.scroll = caretX;
    if (window_) window_->invalidate(c.rect);
    // Only a real text change notifies; caret or selection moves just repaint.
    if (result == TextEditModel::Result::Changed) notify(id, Notification::TextChanged);
    return true;
}

// ---- lists ----

int DialogView::visibleListRows(const Control& c) const {
    // Rows are 20 units times the content scale, and 4 units go to the top and bottom padding: a
    // box 104 high at scale 1 shows 100 / 20 = 5 rows, and a tiny box still counts 1.
    const float rowHeight = static_cast<float>(20 * system_.contentScale());
    return std::max(1, static_cast<int>((c.rect.height - 4) / rowHeight));
}

void DialogView::setListSelection(int index, int item, bool byUser) {
    Control& c = controls_[static_cast<std::size_t>(index)];
    // Out-of-range items are ignored.
    if (item < 0 || item >= static_cast<int>(c.items.size())) return;
    const bool changed = c.selection != item;
    setSelection(c.id, item);
    // Only a change made by the user and actually different from the old selection is reported.
    if (changed && byUser) notify(c.id, Notification::SelectionChanged);
}

// An empty list leaves every key unhandled.
bool DialogView::listKey(int index, const KeyEvent& e) {
    const Control& c = controls_[static_cast<std::size_t>(index)];
    const int n = static_cast<int>(c.items.size());
    if (n == 0) return false;
    const int rows = visibleListRows(c);
    int target = c.selection;
    switch (e.key) {
        // With no selection (-1), Up gives max(0, -2) = 0 and Down gives min(n - 1, 0) = 0, so the
        // first arrow press selects the first item.
        case Key::Up: target = std::max(0, c.selection - 1); break;
        case Key::Down: target = std::min(n - 1, c.selection + 1); break;
        case Key::Home: target = 0; break;
        case Key::End: target = n - 1; break;
        case Key::PageUp: target = std::max(0, c.selection - rows); break;
        // Paging moves by the visible row count: selection 2, five rows and ten items gives 7.
        case Key::PageDown: target = std::min(n - 1, c.selection + rows); break;
        default: return false;
    }
    setListSelection(index, target, true);
    return true;
}

// ---- window events ----

void DialogView::pointerDown(Window& w, const PointerEvent& e) {
    // Only the left button acts, and nothing happens once the dialog has ended.
    if (ended_ || e.button != MouseButton::Left) return;
    const int index = controlAt(e.x, e.y);
    if (index < 0) return;
    Control& c = controls_[static_cast<std::size_t>(index)];
    if (!c.enabled) return;
    std::weak_ptr<bool> token = token_;
    // Focusing can send FocusLost to the handler, which may end or destroy the view, so the token
    // and ended_ are checked before the control is used again.
    if (focusable(c)) focusControl(index, false);
    if (token.expired() || ended_) return;
    Control& control = controls_[static_cast<std::size_t>(index)];
    switch (control.kind) {
        case Kind::Button:
        case Kind::Check:
            control.pressed = true;
            // Buttons and check boxes only show as pressed here and capture the pointer; click
            // fires on release inside the box in pointerUp.
            pressed_ = index;
            w.setCapture();
            w.invalidate(control.rect);
            break;
        case Kind::Combo: openCombo(index); break;
        case Kind::Edit:
            // The caret is placed from the pointer's offset to the text origin, which sits 4 units
            // in from the box edge and is moved left by the scroll.
            control.edit.caret = control.edit.indexAt(e.x - (control.rect.x + 4 - control.scroll), font());
            // With Shift held, the anchor stays put so the click extends the selection.
            if (!e.modifiers.shift) control.edit.anchor = control.edit.caret;
            if (e.clickCount == 2) control.edit.selectAll();
            w.invalidate(control.rect);
            break;
        case Kind::List: {
            const float rowHeight = static_cast<float>(20 * system_.contentScale());
            // The row is the offset below the 2-unit padding divided by the row height: y 47 in a
            // box at 5, rows 20 high and topItem 3, gives 3 + 40 / 20 = item 5.
            const int item = control.topItem + static_cast<int>((e.y - control.rect.y - 2) / rowHeight);
            if (item < 0 || item >= static_cast<int>(control.items.size())) break;
            const int id = control.id;
            setListSelection(index, item, true);
            // setListSelection may notify the handler, which may destroy the view, so the
            // double-click notice waits for the token check.
            if (token.expired()) return;
            if (e.clickCount == 2) notify(id, Notification::DoubleClicked);
            break;
        }
        default: break;
    }
}

void DialogView::pointerMove(Window& w, const PointerEvent& e) {
    if (pressed_ < 0) return;
    Control& c = controls_[static_cast<std::size_t>(pressed_)];
    // While a press is captured, the pressed look follows whether the pointer is inside the
    // control.
    const bool inside = c.rect.contains(static_cast<int>(e.x), static_cast<int>(e.y));
    if (inside != c.pressed) {
        c.pressed = inside;
        w.invalidate(c.rect);
    }
}

void DialogView::pointerUp(Window& w, const PointerEvent& e) {
    if (pressed_ < 0) return;
    const int index = pressed_;
    // pressed_ is cleared before capture is released so a captureLost arriving from releaseCapture
    // finds nothing pressed.
    pressed_ = -1;
    Control& c = controls_[static_cast<std::size_t>(index)];
    const bool inside = c.rect.contains(static_cast<int>(e.x), static_cast<int>(e.y));
    c.pressed = false;
    w.invalidate(c.rect);
    std::weak_ptr<bool> token = token_;
    if (w.hasCapture()) w.releaseCapture();
    // Releasing capture can reach back into the view, so the token is checked before click.
    if (token.expired()) return;
    if (inside && !ended_) click(index);
}

void DialogView::captureLost(Window& w) {
    if (pressed_ < 0) return;
    // A press that loses capture ends without a click.
    controls_[static_cast<std::size_t>(pressed_)].pressed = false;
    pressed_ = -1;
    w.invalidate();
}

bool DialogView::wheel(Window&, const WheelEvent& e) {
    const int index = controlAt(e.x, e.y);
    if (index < 0 || controls_[static_cast<std::size_t>(index)].kind != Kind::List) return false;
    Control& c = controls_[static_cast<std::size_t>(index)];
    // topItem stays between 0 and the count that still fills the visible rows.
    const int maxTop = std::max(0, static_cast<int>(c.items.size()) - visibleListRows(c));
    // Each 40 units of wheel delta scroll one row in integer steps: a delta of 120 moves up three
    // rows, while 30 moves none.
    c.topItem = std::clamp(c.topItem - e.delta / 40, 0, maxTop);
    if (window_) window_->invalidate(c.rect);
    return true;
}

bool DialogView::keyDown(Window&, const KeyEvent& e) {
    // After end every key is swallowed.
    if (ended_) return true;
    if (e.key == Key::Tab && !e.modifiers.control && !e.modifiers.alt) {
        moveFocus(e.modifiers.shift ? -1 : 1);
        return true;
    }
    if (e.key == Key::Escape) {
        // Escape always reports a click on kIdCancel, whether or not such a control exists; the
        // handler decides what follows.
        notify(kIdCancel, Notification::Clicked);
        return true;
    }
    const int index = focus_;
    // Enter clicks the focused button, otherwise the first enabled default button, otherwise
    // reports a click on kIdOk.
    if (e.key == Key::Return || e.key == Key::Enter) {
        if (index >= 0 && controls_[static_cast<std::size_t>(index)].kind == Kind::Button) {
            click(index);
            return true;
        }
        for (std::size_t i = 0; i < controls_.size(); ++i) {
            if (controls_[i].isDefault && controls_[i].enabled) {
                click(static_cast<int>(i));
                return true;
            }
        }
        notify(kIdOk, Notification::Clicked);
        return true;
    }
    if (index < 0) return false;
    const Control& c = controls_[static_cast<std::size_t>(index)];
    switch (c.kind) {
        case Kind::Edit: return editKey(index, e);
        case Kind::List: return listKey(index, e);
        case Kind::Button:
        case Kind::Check:
            if (e.key == Key::Space) {
                click(index);
                return true;
            }
            return false;
        case Kind::Combo: {
            const int n = static_cast<int>(c.items.size());
            if (e.key == Key::Space || e.key == Key::F4 || (e.key == Key::Down && e.modifiers.alt)) {
                openCombo(index);
                return true;
            }
            if ((e.key == Key::Up || e.key == Key::Down) && n > 0) {
                // Arrows step without wrapping; from no selection both Up and Down land on item 0.
                const int target = std::clamp(c.selection + (e.key == Key::Up ? -1 : 1), 0, n - 1);
                if (target != c.selection) {
                    const int id = c.id;
                    setSelection(id, target);
                    notify(id, Notification::SelectionChanged);
                }
                return true;
            }
            return false;
        }
        default: return false;
    }
}

void DialogView::focusChanged(Window& w, bool focused) {
    // windowFocused_ decides in paint whether any control draws its focus mark.
    windowFocused_ = focused;
    w.invalidate();
    // Losing window focus sends FocusLost to a focused edit box just as moving focus between
    // controls does.
    if (!focused && focus_ >= 0 && controls_[static_cast<std::size_t>(focus_)].kind == Kind::Edit)
        notify(controls_[static_cast<std::size_t>(focus_)].id, Notification::FocusLost);
}

void DialogView::timer(Window&, int id) {
    try {
        handler_.timer(*this, id);
    } catch (...) {
    }
}

// The view does not end itself; the handler decides whether a close request calls end.
void DialogView::closeRequested(Window&) {
    if (ended_) return;
    try {
        handler_.closeRequested(*this);
    } catch (...) {
    }
}

void DialogView::destroyed(Window&) {
    // A window destroyed before end counts as a cancel.
    if (!ended_) {
        ended_ = true;
        result_ = kIdCancel;
    }
    try {
        handler_.destroyed(*this);
    } catch (...) {
    }
}

// ---- painting ----

bool DialogView::drawsInsideItsBox(const Control& c) noexcept {
    // Button, check box and combo box text or faces are not clipped to their boxes, so they are
    // treated as possibly reaching outside.
    return c.kind == Kind::Static || c.kind == Kind::Edit || c.kind == Kind::List || c.kind == Kind::Custom;
}

void DialogView::paint(Window& w, Canvas& canvas, const IRect& area) {
    const ISize size = w.size();
    // The whole background is refilled on each paint, so controls that may overflow their boxes
    // are always repainted over it.
    canvas.fillRect({0, 0, static_cast<float>(size.width), static_cast<float>(size.height)}, kDialogBackground);
    for (std::size_t i = 0; i < controls_.size(); ++i) {
        const Control& c = controls_[i];
        // A control drawn only inside its box, which the repaint does not reach, is skipped.
        if (drawsInsideItsBox(c) && intersect(c.rect, area).empty()) continue;
        // A control draws its focus mark only when it has focus and the window itself is focused.
        paintControl(canvas, c, static_cast<int>(i) == focus_ && windowFocused_);
    }
}

void DialogView::paintControl(Canvas& canvas, const Control& c, bool focused) {
    const RectF r = toF(c.rect);
    const Font f = font();
    const Argb ink = c.enabled ? kDialogText : kDisabledText;
    const float s = static_cast<float>(system_.contentScale());
    switch (c.kind) {
        case Kind::Static: {
            // Static text is rewrapped on every paint, its lines stacked by the font's line
            // spacing and clipped to the box.
            const std::vector<std::string> lines = wrapLines(utf32ToUtf8(c.text), f, r.width);
            const float lineHeight = text::metrics(f).lineSpacing;
            canvas.save();
            canvas.clipRect(r);
            for (std::size_t k = 0; k < lines.size(); ++k)
                canvas.drawText(lines[k], {r.x, r.y + lineHeight * k, r.width, lineHeight}, f, ink,
                                TextFormat::aligned(c.align, VAlign::Top));
            canvas.restore();
            break;
        }
        case Kind::Button: {
            // The default button gets a 1.5-unit border in the focus colour; borders are inset by
            // half a unit so a 1-unit stroke stays inside the box.
            canvas.fillRoundRect(r, 3 * s, c.pressed ? kFacePressed : kFace);
            canvas.drawRoundRect({r.x + 0.5f, r.y + 0.5f, r.width - 1, r.height - 1}, 3 * s,
                                 Pen(c.isDefault ? kFocus : kDialogBorder, c.isDefault ? 1.5f : 1.0f));
            canvas.drawText(utf32ToUtf8(c.text), r, f, ink, TextFormat::aligned(HAlign::Centre));
            if (focused) {
                Pen dotted(kFocus, 1);
                dotted.dash = DashStyle::Dot;
                canvas.drawRect({r.x + 3.5f, r.y + 3.5f, r.width - 7, r.height - 7}, dotted);
            }
            break;
        }
        case Kind::Check: {
            // The box is at most 16 units times scale, centred vertically, and the label starts 6
            // scaled units after it; the tick points scale with the box.
            const float box = std::min(r.height, 16 * s);
            const RectF b{r.x + 0.5f, r.y + (r.height - box) / 2 + 0.5f, box - 1, box - 1};
            canvas.fillRect(b, kField);
            canvas.drawRect(b, Pen(focused ? kFocus : kDialogBorder, 1));
            if (c.checked) {
                const PointF tick[] = {{b.x + box * 0.2f, b.y + box * 0.5f}, {b.x + box * 0.42f, b.y + box * 0.72f},
                                       {b.x + box * 0.8f, b.y + box * 0.25f}};
                Pen pen(ink, 1.8f * s, LineCap::Round);
                pen.join = LineJoin::Round;
                canvas.drawPolyline(tick, pen);
            }
            canvas.drawText(utf32ToUtf8(c.text), {r.x + box + 6 * s, r.y, r.width - box - 6 * s, r.height}, f, ink);
            break;
        }
        case Kind::Combo: {
            // The face is at most 24 scaled units tall whatever the control's height; the text
            // leaves 26 scaled units at the right for the arrow.
            const float h = std::min(r.height, 24 * s);
            const RectF face{r.x, r.y, r.width, h};
            canvas.fillRoundRect(face, 3 * s, kFace);
            canvas.drawRoundRect({face.x + 0.5f, face.y + 0.5f, face.width - 1, face.height - 1}, 3 * s, Pen(focused ? kFocus : kDialogBorder, 1));
            if (c.selection >= 0)
                canvas.drawText(c.items[static_cast<std::size_t>(c.selection)], {face.x + 6 * s, face.y, face.width - 26 * s, face.height}, f, ink);
            const float ax = face.right() - 12 * s, ay = face.y + face.height / 2;
            const PointF arrow[] = {{ax - 4 * s, ay - 2 * s}, {ax + 4 * s, ay - 2 * s}, {ax, ay + 3 * s}};
            canvas.fillPolygon(arrow, ink);
            break;
        }
        case Kind::Edit: {
            canvas.fillRect(r, kField);
            canvas.drawRect({r.x + 0.5f, r.y + 0.5f, r.width - 1, r.height - 1}, Pen(focused ? kFocus : kDialogBorder, 1));
            canvas.save();
            canvas.clipRect({r.x + 2, r.y + 1, r.width - 4, r.height - 2});
            const TextEditModel& m = c.edit;
            // The cue text shows only while the edit text is empty, and it shows whether or not
            // the box has focus.
            if (m.text.empty() && !c.cueBanner.empty()) canvas.drawText(c.cueBanner, {r.x + 4, r.y, r.width - 8, r.height}, f, kCue);
            const float left = r.x + 4 - c.scroll;
            if (focused && m.hasSelection()) {
                const float xa = m.widthOf(m.selectionStart(), f), xb = m.widthOf(m.selectionEnd(), f);
                canvas.fillRect({left + xa, r.y + 3, xb - xa, r.height - 6}, kSelection);
            }
            TextFormat plain;
            plain.ellipsis = false;
            const std::string all = m.utf8();
            // Ellipsis is off and the text rectangle is at least as wide as the text plus 8, so
            // scrolled text is never shortened; the clip set above trims it instead.
            canvas.drawText(all, {left, r.y, std::max(r.width, text::measure(all, f).width + 8), r.height}, f, ink, plain);
            if (focused) {
                // The caret x is floored and moved half a unit so the 1-unit line lands on a pixel
                // column.
                const float xc = std::floor(left + m.widthOf(m.caret, f)) + 0.5f;
                canvas.drawLine(xc, r.y + 4, xc, r.bottom() - 4, Pen(ink, 1));
            }
            canvas.restore();
            break;
        }
        case Kind::List: {
            canvas.fillRect(r, kField);
            canvas.drawRect({r.x + 0.5f, r.y + 0.5f, r.width - 1, r.height - 1}, Pen(focused ? kFocus : kDialogBorder, 1));
            const float rowHeight = static_cast<float>(20 * s);
            const int rows = visibleListRows(c);
            canvas.save();
            canvas.clipRect({r.x + 1, r.y + 1, r.width - 2, r.height - 2});
            // Rows are drawn from topItem until either the visible rows or the items run out.
            for (int k = 0; k < rows && c.topItem + k < static_cast<int>(c.items.size()); ++k) {
                const int item = c.topItem + k;
                const RectF row{r.x + 2, r.y + 2 + k * rowHeight, r.width - 4, rowHeight};
                if (item == c.selection) canvas.fillRect(row, kSelection);
                canvas.drawText(c.items[static_cast<std::size_t>(item)], {row.x + 4, row.y, row.width - 8, row.height}, f, ink);
            }
            canvas.restore();
            const int n = static_cast<int>(c.items.size());
            if (n > rows) {
                const float track = r.height - 4;
                // The thumb's size is the visible share of the track, at least 12 scaled units.
                // With track 100, 5 rows and 20 items it is 25, and topItem 15 places it at r.y +
                // 2 + 75 * 15 / 15 = r.y + 77.
                const float thumb = std::max(12 * s, track * rows / n);
                const float y = r.y + 2 + (track - thumb) * c.topItem / std::max(1, n - rows);
                canvas.fillRect({r.right() - 6 * s, y, 4 * s, thumb}, kDialogBorder);
            }
            break;
        }
        case Kind::Custom:
            if (c.draw) {
                // Custom drawing is clipped to its box and gets the box as its rectangle.
                canvas.save();
                canvas.clipRect(r);
                c.draw(canvas, r);
                canvas.restore();
            }
            break;
    }
}

// ---- running dialogs ----

namespace {
// Owns the view for a modeless dialog; it counts as open while the view has not ended and its
// window is alive.
class ModelessDialogImpl final : public ModelessDialog {
public:
    explicit ModelessDialogImpl(std::unique_ptr<DialogView> view) : view_(std::move(view)) {}
    bool isOpen() const override { return !view_->ended() && windowAlive(); }
    Dialog& dialog() override { return *view_; }
    void activate() override {
        if (!windowAlive()) return;
        view_->window().setVisible(true);
        view_->window().setFocus();
    }

private:
    // window() is reached through const_cast because this check is const.
    bool windowAlive() const { return const_cast<DialogView&>(*view_).window().alive(); }
    std::unique_ptr<DialogView> view_;
};
}  // namespace

void WindowSystem::runModalLoop(Dialog& dialog) {
    // Returns once the dialog ends or its window dies, whichever comes first.
    runUntil([&dialog] { return dialog.ended() || !dialog.window().alive(); });
}

// Returns -1 when the owner is dead or the dialog fails to open; otherwise the result passed to
// end, or kIdCancel when the dialog never ended.
int WindowSystem::runModal(Window* owner, const DialogSpec& spec, DialogHandler& handler) {
    const CallScope call(*this);
    if (owner && !owner->alive()) return -1;
    // Any pointer capture held elsewhere is cancelled before the dialog opens.
    cancelCapture();
    DialogView view(*this, handler, spec, true);
    if (!view.open(owner)) return -1;
    Window& window = view.window();
    pushModal(&window);
    try {
        // Exceptions from the loop are discarded so popModal always pairs with pushModal.
        runModalLoop(view);
    } catch (...) {
    }
    popModal(&window);
    const bool endedByDialog = view.ended() && window.alive();
    const int result = view.ended() ? view.result() : kIdCancel;
    // Ending a modal dialog only hides it, so the window is destroyed here while the view still
    // exists to receive the destroyed callback.
    if (window.alive()) window.destroy();
    return endedByDialog || view.ended() ? result : kIdCancel;
}

// Returns nullptr when the owner is dead or open fails; otherwise the caller owns the dialog and
// the view inside it.
std::unique_ptr<ModelessDialog> WindowSystem::openModeless(Window* owner, const DialogSpec& spec, DialogHandler& handler) {
    if (owner && !owner->alive()) return nullptr;
    auto view = std::make_unique<DialogView>(*this, handler, spec, false);
    if (!view->open(owner)) return nullptr;
    return std::make_unique<ModelessDialogImpl>(std::move(view));
}

}  // namespace vask::platform
