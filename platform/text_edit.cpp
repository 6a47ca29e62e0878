/*
 * Converts between UTF-8 and UTF-32 and holds the one-line edit box state, keeping text as code
 * points so caret and anchor are plain indices. key() turns a KeyEvent into caret moves,
 * deletions, clipboard copies and insertions. Both typed and pasted text go through insert(), the
 * single path through the character filter and length limit. key() snapshots the text and reports
 * Changed only when the result differs. widthOf and indexAt map between caret indices and
 * horizontal positions by measuring text prefixes.
 */
#include "platform/text_edit.h"

#include "platform/clipboard.h"
#include "platform/font_map.h"

#include <cmath>

namespace vask::platform {

std::u32string utf8ToUtf32(std::string_view s) {
    const std::string valid = text::sanitize(s);
    std::u32string out;
    for (std::size_t i = 0; i < valid.size();) {
        const unsigned char c = static_cast<unsigned char>(valid[i]);
        // The lead byte's high bits give the number of continuation bytes: 0xxxxxxx none, 110xxxxx
        // one, 1110xxxx two, anything else three.
        const int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : 3;
        // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for one, two or three
        // continuation bytes.
        char32_t cp = extra == 0 ? c : static_cast<char32_t>(c & (0x3F >> extra));
        ++i;
        // Each continuation byte adds six bits, and the size bound stops a cut-short sequence at
        // the end of the string; e.g. 0xC3 0xA9 gives (0x03 << 6) | 0x29 = 0xE9.
        for (int k = 0; k < extra && i < valid.size(); ++k, ++i) cp = (cp << 6) | (static_cast<unsigned char>(valid[i]) & 0x3F);
        out.push_back(cp);
    }
    return out;
}

std::string utf32ToUtf8(std::u32string_view s) {
    std::string out;
    for (char32_t cp : s) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

void TextEditModel::setText(std::string_view utf8) {
    text = utf8ToUtf32(utf8);
    // The cut counts code points, not bytes, and applies only when maxLength is non-negative.
    if (maxLength >= 0 && text.size() > static_cast<std::size_t>(maxLength)) text.resize(static_cast<std::size_t>(maxLength));
    // Collapsing caret and anchor at the end leaves no selection.
    caret = anchor = text.size();
    modified = false;
}

std::string TextEditModel::utf8() const { return utf32ToUtf8(text); }

void TextEditModel::selectAll() noexcept {
    anchor = 0;
    caret = text.size();
}

bool TextEditModel::insert(std::u32string_view input) {
    std::u32string filtered;
    for (char32_t ch : input) {
        // Control characters and DEL are dropped, so a pasted newline or tab never enters the
        // one-line text.
        if (ch < 32 || ch == 127) continue;
        if (digitsOnly && (ch < U'0' || ch > U'9')) continue;
        filtered.push_back(ch);
    }
    if (filtered.empty()) return false;
    const std::size_t a = selectionStart(), b = selectionEnd();
    const std::size_t limit = maxLength < 0 ? 0 : static_cast<std::size_t>(maxLength);
    const std::size_t kept = text.size() - (b - a);
    // Room is maxLength minus what survives the replaced selection; e.g. maxLength 5 and a text of
    // 4 with 2 selected keeps 2, leaving room for 3.
    const std::size_t room = limit > kept ? limit - kept : 0;
    if (filtered.size() > room) filtered.resize(room);
    // Returns false, changing nothing, when the limit leaves no room after filtering.
    if (filtered.empty()) return false;
    // With no selection a == b, so the erase does nothing and typing inserts at the caret.
    text.erase(a, b - a);
    text.insert(a, filtered);
    caret = anchor = a + filtered.size();
    modified = true;
    return true;
}

TextEditModel::Result TextEditModel::key(const KeyEvent& e) {
    // The copy lets the end compare the whole text and tell Changed from Handled, whichever branch
    // ran.
    const std::u32string before = text;
    const bool shift = e.modifiers.shift;
    auto deleteSelection = [this] {
        const std::size_t a = selectionStart();
        text.erase(a, selectionEnd() - a);
        caret = anchor = a;
    };
    // Ctrl with the navigation and deletion keys falls through to the switch and acts as the plain
    // key; any other Ctrl combination without Alt is treated as a shortcut.
    if (e.modifiers.control && !e.modifiers.alt && e.key != Key::Left && e.key != Key::Right && e.key != Key::Home &&
        e.key != Key::End && e.key != Key::Backspace && e.key != Key::Delete) {
        // Uppercase ASCII is folded to lowercase so Ctrl+Shift+C acts like Ctrl+C.
        const char32_t ch = e.character >= U'A' && e.character <= U'Z' ? e.character + 32 : e.character;
        if (ch == U'a') {
            selectAll();
        } else if (ch == U'c' || ch == U'x') {
            // Copy or cut with nothing selected leaves the clipboard as it was.
            if (!hasSelection()) return Result::Handled;
            const std::string sel = utf32ToUtf8(std::u32string_view(text).substr(selectionStart(), selectionEnd() - selectionStart()));
            clipboard::set(clipboard::kTextFormat, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(sel.data()), sel.size()));
            if (ch == U'x') deleteSelection();
        } else if (ch == U'v') {
            // Pasted bytes go through insert, so the filter, digit rule and length limit apply and
            // the paste replaces any selection.
            if (auto bytes = clipboard::get(clipboard::kTextFormat))
                insert(utf8ToUtf32(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())));
        } else {
            return Result::NotHandled;
        }
    } else {
        switch (e.key) {
            case Key::Left:
                // Without Shift, Left on a selection collapses it to its start rather than moving
                // one further.
                if (!shift && hasSelection()) caret = selectionStart();
                else if (caret > 0) --caret;
                if (!shift) anchor = caret;
                break;
            case Key::Right:
                if (!shift && hasSelection()) caret = selectionEnd();
                else if (caret < text.size()) ++caret;
                if (!shift) anchor = caret;
                break;
            case Key::Home:
                caret = 0;
                if (!shift) anchor = caret;
                break;
            case Key::End:
                caret = text.size();
                if (!shift) anchor = caret;
                break;
            case Key::Backspace:
                if (hasSelection()) {
                    deleteSelection();
                } else if (caret > 0) {
                    text.erase(caret - 1, 1);
                    // The caret steps back over the erased character and the anchor follows, so no
                    // selection remains.
                    anchor = --caret;
                }
                break;
            case Key::Delete:
                if (hasSelection())
                    deleteSelection();
                else if (caret < text.size())
                    text.erase(caret, 1);
                break;
            default:
                // Typing without Ctrl arrives here; with Alt held the key is reported NotHandled.
                if (e.character >= 32 && e.character != 127 && !e.modifiers.alt) {
                    insert(std::u32string(1, e.character));
                    break;
                }
                return Result::NotHandled;
        }
    }
    // Select-all, copy and moves leave the text equal and give Handled, as does a paste that
    // filtered to nothing.
    if (text != before) {
        modified = true;
        return Result::Changed;
    }
    return Result::Handled;
}

float TextEditModel::widthOf(std::size_t count, const Font& font) const {
    if (count == 0) return 0;
    // The whole prefix is measured as one string rather than summed per character.
    return text::measure(utf32ToUtf8(std::u32string_view(text).substr(0, count)), font).width;
}

std::size_t TextEditModel::indexAt(float x, const Font& font) const {
    std::size_t best = 0;
    // Index 0 starts as best with distance |x|, so any x at or left of the text's start maps to 0.
    float bestDistance = std::fabs(x);
    for (std::size_t i = 1; i <= text.size(); ++i) {
        const float d = std::fabs(x - widthOf(i, font));
        // Strict less keeps the earlier index on a tie; e.g. prefix widths 0, 7, 14 and x = 10
        // give distances 10, 3, 4, so index 1.
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

}  // namespace vask::platform
