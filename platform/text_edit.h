#pragma once
// The editing state of a one-line text box (the EDIT control's text,
// caret and selection) with the keys it takes: characters (an optional
// digit filter and a length limit), Backspace, Delete, Left, Right, Home,
// End (Shift extends the selection), Ctrl+A, and Ctrl+C / Ctrl+X / Ctrl+V
// through the process clipboard. Shared by the dialogs' edit boxes and the
// stand-alone EditBox.
#include "platform/canvas.h"
#include "platform/window.h"

#include <string>
#include <string_view>

namespace vask::platform {

struct TextEditModel {
    enum class Result { NotHandled, Handled, Changed };

    std::u32string text;
    std::size_t caret = 0;
    std::size_t anchor = 0;  // the other end of the selection
    int maxLength = 255;
    bool digitsOnly = false;
    bool modified = false;  // EM_GETMODIFY: set by every change the user makes

    // Replaces the text (cut to maxLength); caret at the end, not modified.
    void setText(std::string_view utf8);
    std::string utf8() const;
    void selectAll() noexcept;
    bool hasSelection() const noexcept { return caret != anchor; }
    std::size_t selectionStart() const noexcept { return caret < anchor ? caret : anchor; }
    std::size_t selectionEnd() const noexcept { return caret < anchor ? anchor : caret; }
    // Inserts typed or pasted text over the selection (filtered, limited).
    bool insert(std::u32string_view input);
    Result key(const KeyEvent& e);
    // The caret index nearest to x, measured from the start of the text.
    std::size_t indexAt(float x, const Font& font) const;
    // Width of the first `count` characters.
    float widthOf(std::size_t count, const Font& font) const;
};

std::u32string utf8ToUtf32(std::string_view utf8);
std::string utf32ToUtf8(std::u32string_view text);

}  // namespace vask::platform
