#pragma once
// Small dialogs built from our own controls (drawn with the Canvas), the
// stand-in for item-less dialog templates whose controls are created in
// WM_INITDIALOG: static texts, push buttons (one default button), check
// boxes, drop-down combo boxes, single-line edit boxes (digit filter,
// length limit, cue banner), list boxes and owner-drawn areas.
//
// A DialogHandler is the dialog procedure; control ids and notifications
// follow Win32 (IDOK 1, IDCANCEL 2; BN_CLICKED, CBN_SELCHANGE, EN_CHANGE,
// EN_KILLFOCUS, LBN_SELCHANGE, LBN_DBLCLK). As with Win32, setting an edit
// box's text sends TextChanged; selecting a combo or list item from code
// sends nothing. Enter clicks the default button (or the focused button);
// Esc and the window's close button send the command IDCANCEL.
//
// Dialogs run through WindowSystem::runModal (returns the end() code) or
// WindowSystem::openModeless.
#include "platform/canvas.h"
#include "platform/geometry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vask::platform {

class Window;
class WindowSystem;

// The font every dialog control is drawn in at a content scale (the system
// dialog font, 13 px at 96 dpi): what a dialog's layout must make room for.
Font dialogFont(double contentScale);

inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

enum class Notification {
    Clicked,           // a button or check box was pressed (BN_CLICKED)
    SelectionChanged,  // the user chose another combo or list item (CBN_SELCHANGE, LBN_SELCHANGE)
    DoubleClicked,     // a list item was double-clicked (LBN_DBLCLK)
    TextChanged,       // an edit box's text changed (EN_CHANGE)
    FocusLost,         // an edit box lost the keyboard focus (EN_KILLFOCUS)
};

struct EditOptions {
    std::string text;
    int maxLength = 255;  // EM_LIMITTEXT, in characters
    bool digitsOnly = false;  // ES_NUMBER
    std::string cueBanner;    // EM_SETCUEBANNER, shown while empty
    HAlign align = HAlign::Near;
};

class Dialog;

class DialogHandler {
public:
    virtual ~DialogHandler() = default;
    // WM_INITDIALOG: create the controls. False ends the dialog at once
    // (runModal then returns -1).
    virtual bool init(Dialog&) { return true; }
    virtual void command(Dialog&, int /*id*/, Notification /*code*/) {}
    virtual void timer(Dialog&, int /*id*/) {}
    // WM_CLOSE. The default sends the command IDCANCEL.
    virtual void closeRequested(Dialog& dialog);
    // WM_NCDESTROY of the dialog window.
    virtual void destroyed(Dialog&) {}
};

class Dialog {
public:
    virtual ~Dialog() = default;

    // Control creation (in init or later); rectangles in client pixels.
    // Each returns false when the id is taken (ids other than -1 must be unique).
    virtual bool addStatic(int id, const IRect& r, std::string text, HAlign align = HAlign::Near) = 0;
    virtual bool addButton(int id, const IRect& r, std::string text, bool isDefault = false) = 0;
    virtual bool addCheckBox(int id, const IRect& r, std::string text, bool checked = false) = 0;
    virtual bool addComboBox(int id, const IRect& r, std::vector<std::string> items, int selected = -1) = 0;
    virtual bool addEdit(int id, const IRect& r, const EditOptions& options) = 0;
    virtual bool addList(int id, const IRect& r) = 0;
    // An owner-drawn area (SS_OWNERDRAW + WM_DRAWITEM): drawn on every paint.
    virtual bool addCustom(int id, const IRect& r, std::function<void(Canvas&, const RectF&)> draw) = 0;

    virtual bool hasControl(int id) const = 0;
    // The control's rectangle in client pixels (empty when there is none).
    virtual IRect controlBounds(int id) const = 0;
    virtual void setText(int id, std::string text) = 0;
    virtual std::string text(int id) const = 0;
    virtual void setEnabled(int id, bool enabled) = 0;
    virtual bool enabled(int id) const = 0;
    virtual void setChecked(int id, bool checked) = 0;
    virtual bool checked(int id) const = 0;
    // Combo boxes and lists: -1 is no selection.
    virtual void setSelection(int id, int index) = 0;
    virtual int selection(int id) const = 0;
    virtual int itemCount(int id) const = 0;
    virtual std::string itemText(int id, int index) const = 0;
    // Lists: items with a value of the caller's (LB_SETITEMDATA).
    virtual void clearItems(int id) = 0;
    virtual int addItem(int id, std::string text, std::intptr_t data = 0) = 0;
    virtual std::intptr_t itemData(int id, int index) const = 0;
    // Makes this button the default button (DM_SETDEFID).
    virtual void setDefaultButton(int id) = 0;
    virtual void setFocus(int id) = 0;
    virtual int focusedControl() const = 0;
    // Repaints one control (an owner-drawn area after its data changed).
    virtual void invalidate(int id) = 0;
    virtual void setTitle(std::string title) = 0;

    virtual bool setTimer(int id, int periodMs) = 0;
    virtual void killTimer(int id) = 0;

    // EndDialog for a modal dialog; closes (destroys) a modeless one.
    virtual void end(int result) = 0;
    virtual bool ended() const = 0;

    virtual Window& window() = 0;
    virtual WindowSystem& system() = 0;
};

struct DialogSpec {
    std::string title;
    ISize size{300, 200};  // client pixels
};

// A modeless dialog; deleting it destroys the dialog window.
class ModelessDialog {
public:
    virtual ~ModelessDialog() = default;
    virtual bool isOpen() const = 0;
    virtual Dialog& dialog() = 0;
    // Brings the dialog to the front and gives it the focus.
    virtual void activate() = 0;
};

}  // namespace vask::platform
