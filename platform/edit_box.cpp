/*
 * A single-line text field in a child window. A TextEditModel holds the text, caret and selection.
 * Pointer, key and focus events change the model, invalidate the window and fire whichever of
 * onEnter, onEscape, onChanged and onFocusLost are set, and paint draws the model's state. A
 * horizontal scroll offset, kept by keepCaretVisible, is read through textLeft by both painting
 * and hit-testing. A shared token tells pointerDown whether the box died while focus moved.
 */
#include "platform/edit_box.h"

#include "platform/font_map.h"

#include <cmath>

namespace vask::platform {

EditBox::EditBox(const EditBoxStyle& style) : style_(style), token_(std::make_shared<bool>(true)) {
    model_.maxLength = style.maxLength;
    model_.digitsOnly = style.digitsOnly;
}

EditBox::~EditBox() {
    // Reset first, so a weak copy taken in pointerDown sees the box gone.
    token_.reset();
    if (window_) window_->setListener(nullptr);
}

std::unique_ptr<EditBox> EditBox::create(Window& parent, const IRect& bounds, const EditBoxStyle& style, std::string_view text,
                                         bool focus) {
    std::unique_ptr<EditBox> box(new EditBox(style));
    box->model_.setText(text);
    box->window_ = parent.system().createChildOf(parent, bounds, box.get());
    // If window creation fails, the box is destroyed and null returned.
    if (!box->window_) return nullptr;
    if (focus) box->window_->setFocus();
    return box;
}

void EditBox::setText(std::string_view text) {
    model_.setText(text);
    scroll_ = 0;
    if (window_) window_->invalidate();
}

void EditBox::selectAll() {
    model_.selectAll();
    if (window_) window_->invalidate();
}

float EditBox::textLeft() const {
    const ISize size = window_->size();
    const float inner = static_cast<float>(size.width) - 8;
    const float width = text::measure(model_.utf8(), style_.font).width;
    switch (style_.align) {
        // Text narrower than the inner width is aligned; wider text scrolls as Near does. Example:
        // a 300-wide window gives inner 292; centred text 100 wide starts at 4 + 96 = 100.
        case HAlign::Centre: return width < inner ? 4 + (inner - width) / 2 : 4 - scroll_;
        case HAlign::Far: return width < inner ? 4 + inner - width : 4 - scroll_;
        case HAlign::Near: break;
    }
    return 4 - scroll_;
}

void EditBox::keepCaretVisible() {
    const float caretX = model_.widthOf(model_.caret, style_.font);
    // Example: caretX 250 in a 200-wide window (visible 192) with scroll 0 sets scroll to 58.
    const float visible = std::max(1.0f, static_cast<float>(window_->size().width) - 8);
    if (caretX - scroll_ > visible) scroll_ = caretX - visible;
    if (caretX - scroll_ < 0) scroll_ = caretX;
}

void EditBox::paint(Window& w, Canvas& canvas, const IRect&) {
    const ISize size = w.size();
    const RectF r{0, 0, static_cast<float>(size.width), static_cast<float>(size.height)};
    canvas.fillRect(r, style_.background);
    canvas.drawRect({0.5f, 0.5f, r.width - 1, r.height - 1}, Pen(style_.border, 1));
    canvas.save();
    // Keeps text, selection and caret off the border.
    canvas.clipRect({2, 1, r.width - 4, r.height - 2});
    if (model_.text.empty() && !style_.cueBanner.empty())
        canvas.drawText(style_.cueBanner, {4, 0, r.width - 8, r.height}, style_.font, withAlpha(style_.text, 0x80),
                        TextFormat::aligned(style_.align));
    const float left = textLeft();
    if (focused_ && model_.hasSelection()) {
        const float xa = model_.widthOf(model_.selectionStart(), style_.font), xb = model_.widthOf(model_.selectionEnd(), style_.font);
        canvas.fillRect({left + xa, 3, xb - xa, r.height - 6}, style_.selection);
    }
    TextFormat plain;
    plain.ellipsis = false;
    const std::string all = model_.utf8();
    // The box is as wide as the text plus 8 and ellipsis is off, so long text is drawn whole and
    // the clip cuts it.
    canvas.drawText(all, {left, 0, std::max(r.width, text::measure(all, style_.font).width + 8), r.height}, style_.font, style_.text,
                    plain);
    if (focused_) {
        // Floor plus 0.5 centres the 1-pixel caret on one pixel column.
        const float xc = std::floor(left + model_.widthOf(model_.caret, style_.font)) + 0.5f;
        canvas.drawLine(xc, 4, xc, r.height - 4, Pen(style_.text, 1));
    }
    canvas.restore();
}

void EditBox::pointerDown(Window& w, const PointerEvent& e) {
    std::weak_ptr<bool> token = token_;
    w.setFocus();
    // setFocus can run focusChanged and onFocusLost, which may destroy this box.
    if (token.expired()) return;
    model_.caret = model_.indexAt(e.x - textLeft(), style_.font);
    // A shift-click keeps the anchor, so it extends the selection.
    if (!e.modifiers.shift) model_.anchor = model_.caret;
    if (e.clickCount == 2) model_.selectAll();
    w.invalidate();
}

bool EditBox::keyDown(Window& w, const KeyEvent& e) {
    if (e.key == Key::Return || e.key == Key::Enter) {
        if (onEnter) onEnter();
        return true;
    }
    if (e.key == Key::Escape) {
        if (onEscape) onEscape();
        return true;
    }
    const TextEditModel::Result result = model_.key(e);
    // Returning false leaves the key to other handlers.
    if (result == TextEditModel::Result::NotHandled) return false;
    keepCaretVisible();
    w.invalidate();
    if (result == TextEditModel::Result::Changed && onChanged) onChanged();
    return true;
}

void EditBox::focusChanged(Window& w, bool focused) {
    focused_ = focused;
    w.invalidate();
    if (!focused && onFocusLost) onFocusLost();
}

}  // namespace vask::platform
