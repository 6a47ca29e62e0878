#pragma once
// A one-line edit box in a child window of an editor, the stand-in for an
// EDIT control laid over a control for typing a value: it draws itself
// with the Canvas, takes the keyboard focus, and tells its owner about
// Enter, Esc, changes and the loss of focus (EN_KILLFOCUS). The owner may
// delete the box inside any of these callbacks.
#include "platform/text_edit.h"
#include "platform/window.h"
#include "platform/window_system.h"

#include <functional>
#include <memory>
#include <string>

namespace vask::platform {

struct EditBoxStyle {
    Font font{"Segoe UI", 13};
    Argb text = 0xFFF9F1E5;
    Argb background = 0xFF262422;
    Argb border = 0xFF55575C;
    Argb selection = 0xFF3D5A80;
    HAlign align = HAlign::Near;
    int maxLength = 255;  // EM_LIMITTEXT
    bool digitsOnly = false;
    std::string cueBanner;
};

class EditBox final : public WindowListener {
public:
    // A box at `bounds` (client pixels of `parent`) holding `text`; null when
    // the window cannot be made. It takes the keyboard focus when `focus`.
    static std::unique_ptr<EditBox> create(Window& parent, const IRect& bounds, const EditBoxStyle& style, std::string_view text,
                                           bool focus = true);
    ~EditBox() override;

    std::function<void()> onEnter;
    std::function<void()> onEscape;
    std::function<void()> onChanged;
    std::function<void()> onFocusLost;

    std::string text() const { return model_.utf8(); }
    void setText(std::string_view text);
    // EM_SETMODIFY / EM_GETMODIFY.
    bool modified() const noexcept { return model_.modified; }
    void setModified(bool m) noexcept { model_.modified = m; }
    // EM_SETSEL(0, -1).
    void selectAll();
    Window& window() { return *window_; }
    const TextEditModel& model() const noexcept { return model_; }

    void paint(Window&, Canvas&, const IRect&) override;
    void pointerDown(Window&, const PointerEvent&) override;
    bool keyDown(Window&, const KeyEvent&) override;
    void focusChanged(Window&, bool focused) override;

private:
    explicit EditBox(const EditBoxStyle& style);
    float textLeft() const;
    void keepCaretVisible();

    EditBoxStyle style_;
    TextEditModel model_;
    std::unique_ptr<Window> window_;
    float scroll_ = 0;
    bool focused_ = false;
    std::shared_ptr<bool> token_;
};

}  // namespace vask::platform
