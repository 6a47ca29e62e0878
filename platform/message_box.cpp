// MessageBox built from a dialog: the icon, the text wrapped to at most
// 360 pixels, and the buttons at the bottom right.
#include "platform/dialog.h"
#include "platform/font_map.h"
#include "platform/window_system.h"

#include <algorithm>
#include <cmath>

namespace vask::platform {

namespace {

// id is the value the dialog ends with when this button is clicked; label is the button's caption.
struct ButtonSpec {
    int id;
    const char* label;
};

// Buttons are listed left to right, and the first one becomes the default and takes focus. Every
// branch, including the fallback for a value the switch does not cover, returns at least one
// button.
std::vector<ButtonSpec> buttonsFor(MessageButtons buttons) {
    switch (buttons) {
        case MessageButtons::Ok: return {{1, "OK"}};
        case MessageButtons::OkCancel: return {{1, "OK"}, {2, "Cancel"}};
        case MessageButtons::YesNo: return {{6, "Yes"}, {7, "No"}};
        case MessageButtons::YesNoCancel: return {{6, "Yes"}, {7, "No"}, {2, "Cancel"}};
    }
    return {{1, "OK"}};
}

class MessageBoxHandler final : public DialogHandler {
public:
    // layout() must run before init(), because init() reads iconSize_, textBox_ and buttonRects_,
    // which layout() fills in.
    MessageBoxHandler(std::string text, MessageIcon icon, MessageButtons buttons, double scale)
        : text_(std::move(text)), icon_(icon), buttons_(buttonsFor(buttons)), kind_(buttons), scale_(scale) {}

    // Wraps greedily on spaces and newlines: words are added to the line while it measures at most
    // maxWidth. A word is never split, so a single word wider than maxWidth keeps its own line and
    // widens the box.
    ISize layout() {
        const float s = static_cast<float>(scale_);
        const Font f("Segoe UI", 13 * s);
        const float maxWidth = 360 * s;
        // Wrap once to know the height; the static control wraps the same way.
        float lineWidth = 0;
        int lines = 1;
        std::string line;
        std::size_t pos = 0;
        float widest = 0;
        // The `<=` makes the last word pass through the loop, and it lets empty text give one
        // line; pos reaches size + 1 after the final word.
        while (pos <= text_.size()) {
            std::size_t end = text_.find_first_of(" \n", pos);
            if (end == std::string::npos) end = text_.size();
            const std::string word = text_.substr(pos, end - pos);
            const std::string candidate = line.empty() ? word : line + " " + word;
            const float w = text::measure(candidate, f).width;
            if (!line.empty() && w > maxWidth) {
                ++lines;
                widest = std::max(widest, lineWidth);
                line = word;
                lineWidth = text::measure(word, f).width;
            } else {
                line = candidate;
                lineWidth = w;
            }
            // A newline ends the line after its word is placed, so two newlines in a row count an
            // empty line.
            if (end < text_.size() && text_[end] == '\n') {
                ++lines;
                widest = std::max(widest, lineWidth);
                line.clear();
                lineWidth = 0;
            }
            pos = end + 1;
        }
        widest = std::max(widest, lineWidth);
        const float lineHeight = text::metrics(f).lineSpacing;
        // Without an icon the size is 0, and the text then starts right at the 20*s left margin.
        iconSize_ = icon_ == MessageIcon::None ? 0 : 32 * s;
        // At scale 1 with an icon, the text starts at x = 20 + 32 + 14 = 66 and y = 22. The 4
        // extra pixels of width give room beyond the measured widest line.
        textBox_ = {static_cast<int>(20 * s + (iconSize_ > 0 ? iconSize_ + 14 * s : 0)), static_cast<int>(22 * s),
                    static_cast<int>(std::ceil(widest)) + 4, static_cast<int>(std::ceil(lineHeight * lines))};
        const int buttonWidth = static_cast<int>(88 * s), buttonHeight = static_cast<int>(28 * s), gap = static_cast<int>(8 * s);
        // n buttons with a gap between each pair; at scale 1 three buttons give 3 * (88 + 8) - 8 =
        // 280.
        const int buttonsWidth = static_cast<int>(buttons_.size()) * (buttonWidth + gap) - gap;
        // The box is wide enough for the text plus a 20*s right margin, or for the buttons plus
        // 20*s on each side, whichever is wider.
        const int width = std::max(textBox_.right() + static_cast<int>(20 * s), buttonsWidth + static_cast<int>(40 * s));
        // The icon and the text both start at 22*s, so the content ends at whichever of the two is
        // taller.
        const int contentBottom = std::max(textBox_.bottom(), static_cast<int>(22 * s + iconSize_));
        const int height = contentBottom + static_cast<int>(24 * s) + buttonHeight + static_cast<int>(16 * s);
        // The buttons are right-aligned with a 20*s right margin and sit 16*s above the bottom
        // edge.
        int x = width - static_cast<int>(20 * s) - buttonsWidth;
        buttonRects_.clear();
        for (std::size_t i = 0; i < buttons_.size(); ++i) {
            buttonRects_.push_back({x, height - static_cast<int>(16 * s) - buttonHeight, buttonWidth, buttonHeight});
            x += buttonWidth + gap;
        }
        return {width, height};
    }

    bool init(Dialog& d) override {
        const float s = static_cast<float>(scale_);
        if (iconSize_ > 0) {
            const MessageIcon icon = icon_;
            d.addCustom(-1, {static_cast<int>(20 * s), static_cast<int>(22 * s), static_cast<int>(iconSize_), static_cast<int>(iconSize_)},
                        [icon, s](Canvas& canvas, const RectF& r) { drawIcon(canvas, r, icon, s); });
        }
        d.addStatic(-1, textBox_, text_);
        for (std::size_t i = 0; i < buttons_.size(); ++i) d.addButton(buttons_[i].id, buttonRects_[i], buttons_[i].label, i == 0);
        // buttons_ is never empty, so front() always names a button.
        d.setFocus(buttons_.front().id);
        return true;
    }

    void command(Dialog& d, int id, Notification code) override {
        if (code != Notification::Clicked) return;
        // The cancel id reaches the handler from Esc and from the close button, as the comment
        // below notes.
        if (id == kIdCancel) {
            // Esc and the close button: Cancel where there is one, OK on an
            // OK box; a Yes/No box cannot be dismissed that way.
            if (kind_ == MessageButtons::YesNo) return;
            // An OK box ends with the OK id; OkCancel and YesNoCancel boxes end with the cancel
            // id.
            d.end(kind_ == MessageButtons::Ok ? kIdOk : kIdCancel);
            return;
        }
        // Any other clicked id ends the dialog only if it belongs to one of this box's buttons.
        for (const ButtonSpec& b : buttons_)
            if (b.id == id) d.end(id);
    }

private:
    // Draws the icon into r, with sizes scaled by s. For the warning icon, the "!" is drawn 4*s
    // lower so it sits inside the triangle; for the error icon, the cross runs between points
    // inset 8*s from the corners of r.
    static void drawIcon(Canvas& canvas, const RectF& r, MessageIcon icon, float s) {
        const Font glyph("Segoe UI", 22 * s, FontWeight::Bold);
        switch (icon) {
            case MessageIcon::Information:
            case MessageIcon::Question:
                canvas.fillEllipse(r, 0xFF3D7BD9);
                canvas.drawText(icon == MessageIcon::Question ? "?" : "i", r, glyph, 0xFFFFFFFF, TextFormat::aligned(HAlign::Centre));
                break;
            case MessageIcon::Warning: {
                const PointF tri[] = {{r.x + r.width / 2, r.y + 1}, {r.right() - 1, r.bottom() - 2}, {r.x + 1, r.bottom() - 2}};
                canvas.fillPolygon(tri, 0xFFE5B83A);
                canvas.drawText("!", {r.x, r.y + 4 * s, r.width, r.height - 4 * s}, glyph, 0xFF1B1C1E, TextFormat::aligned(HAlign::Centre));
                break;
            }
            case MessageIcon::Error: {
                canvas.fillEllipse(r, 0xFFD64545);
                const float c = 8 * s;
                Pen pen(0xFFFFFFFF, 3 * s, LineCap::Round);
                canvas.drawLine(r.x + c, r.y + c, r.right() - c, r.bottom() - c, pen);
                canvas.drawLine(r.right() - c, r.y + c, r.x + c, r.bottom() - c, pen);
                break;
            }
            case MessageIcon::None: break;
        }
    }

    std::string text_;
    MessageIcon icon_;
    std::vector<ButtonSpec> buttons_;
    MessageButtons kind_;
    double scale_;
    float iconSize_ = 0;
    IRect textBox_;
    std::vector<IRect> buttonRects_;
};

}  // namespace

// layout() runs before runModal so that spec.size is known and init() finds its rectangles.
MessageResult WindowSystem::messageBox(Window* owner, std::string_view text, std::string_view caption, MessageIcon icon,
                                       MessageButtons buttons) {
    MessageBoxHandler handler{std::string(text), icon, buttons, contentScale()};
    DialogSpec spec;
    spec.title = std::string(caption);
    spec.size = handler.layout();
    const int result = runModal(owner, spec, handler);
    switch (result) {
        case 1: return MessageResult::Ok;
        case 6: return MessageResult::Yes;
        case 7: return MessageResult::No;
        // Any result other than 1, 6 or 7 (Esc, the close button, or Cancel) maps to Ok on an
        // OK-only box and to Cancel on every other box.
        default: return buttons == MessageButtons::Ok ? MessageResult::Ok : MessageResult::Cancel;
    }
}

}  // namespace vask::platform
