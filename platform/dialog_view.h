/*
 * Declares one object that is both the Dialog, whose calls add, read and change controls by
 * integer id, and the WindowListener of the window it creates in open, whose callbacks take its
 * paint, pointer, key, focus, timer and close events. Every control, of whatever kind, is one
 * Control record in controls_, with the fields for all kinds side by side. The focus, the pressed
 * control, the ended flag and the result are fields that both the Dialog calls and the window
 * callbacks read and write. window() can be used only once open has succeeded.
 */
#pragma once
// The dialog behind the Dialog interface: its controls, their drawing with
// the Canvas, and the keyboard and pointer handling of a Win32 dialog
// (Tab order, default button, Esc as IDCANCEL). One object per dialog; it
// is the listener of the dialog's top-level window.
#include "platform/dialog.h"
#include "platform/text_edit.h"
#include "platform/window.h"

#include <memory>
#include <string>
#include <vector>

namespace vask::platform {

class DialogView final : public Dialog, public WindowListener {
public:
    // system and handler are kept as references in system_ and handler_, so both must outlive this
    // object; spec is copied into spec_, so the caller's copy may go once the constructor returns.
    DialogView(WindowSystem& system, DialogHandler& handler, const DialogSpec& spec, bool modal);
    ~DialogView() override;

    // Makes the window (owned by this object) and runs the handler's init.
    // False when either fails; the window is then gone.
    bool open(Window* owner);
    // Reads result_, which starts as kIdCancel, so a dialog that never stores another result
    // reports kIdCancel.
    int result() const noexcept { return result_; }
    bool modal() const noexcept { return modal_; }

    // Dialog
    bool addStatic(int id, const IRect& r, std::string text, HAlign align) override;
    bool addButton(int id, const IRect& r, std::string text, bool isDefault) override;
    bool addCheckBox(int id, const IRect& r, std::string text, bool checked) override;
    bool addComboBox(int id, const IRect& r, std::vector<std::string> items, int selected) override;
    bool addEdit(int id, const IRect& r, const EditOptions& options) override;
    bool addList(int id, const IRect& r) override;
    bool addCustom(int id, const IRect& r, std::function<void(Canvas&, const RectF&)> draw) override;
    bool hasControl(int id) const override;
    IRect controlBounds(int id) const override;
    void setText(int id, std::string text) override;
    std::string text(int id) const override;
    void setEnabled(int id, bool enabled) override;
    bool enabled(int id) const override;
    void setChecked(int id, bool checked) override;
    bool checked(int id) const override;
    void setSelection(int id, int index) override;
    int selection(int id) const override;
    int itemCount(int id) const override;
    std::string itemText(int id, int index) const override;
    void clearItems(int id) override;
    int addItem(int id, std::string text, std::intptr_t data) override;
    std::intptr_t itemData(int id, int index) const override;
    void setDefaultButton(int id) override;
    void setFocus(int id) override;
    int focusedControl() const override;
    void invalidate(int id) override;
    void setTitle(std::string title) override;
    bool setTimer(int id, int periodMs) override;
    void killTimer(int id) override;
    void end(int result) override;
    bool ended() const override { return ended_; }
    // Dereferences window_ without a check, so it needs a successful open and the window still
    // held by this object.
    Window& window() override { return *window_; }
    WindowSystem& system() override { return system_; }

    // WindowListener
    void paint(Window&, Canvas&, const IRect&) override;
    void timer(Window&, int id) override;
    void pointerDown(Window&, const PointerEvent&) override;
    void pointerUp(Window&, const PointerEvent&) override;
    void pointerMove(Window&, const PointerEvent&) override;
    bool wheel(Window&, const WheelEvent&) override;
    bool keyDown(Window&, const KeyEvent&) override;
    void focusChanged(Window&, bool focused) override;
    void captureLost(Window&) override;
    void closeRequested(Window&) override;
    void destroyed(Window&) override;

private:
    // The enumeration has seven kinds, and the one Control record below serves all of them, so
    // each kind uses only some of its fields.
    enum class Kind { Static, Button, Check, Combo, Edit, List, Custom };
    struct Control {
        int id = -1;
        Kind kind = Kind::Static;
        IRect rect;
        std::u32string text;
        HAlign align = HAlign::Near;
        bool enabled = true;
        bool isDefault = false;
        bool checked = false;
        bool pressed = false;
        std::vector<std::string> items;
        std::vector<std::intptr_t> data;
        int selection = -1;
        int topItem = 0;
        TextEditModel edit;  // edit boxes
        std::string cueBanner;
        float scroll = 0;
        std::function<void(Canvas&, const RectF&)> draw;
    };

    Control* find(int id);
    const Control* find(int id) const;
    bool add(Control control);
    bool focusable(const Control& c) const;
    int controlAt(float x, float y) const;
    void focusControl(int index, bool byKeyboard);
    void moveFocus(int direction);
    void notify(int id, Notification code);
    void click(int index);
    void openCombo(int index);
    bool editKey(int index, const KeyEvent& e);
    bool listKey(int index, const KeyEvent& e);
    void setListSelection(int index, int item, bool byUser);
    int visibleListRows(const Control& c) const;
    void paintControl(Canvas& canvas, const Control& c, bool focused);
    // Whether everything the control draws lies inside its box.
    static bool drawsInsideItsBox(const Control& c) noexcept;
    Font font() const;

    // Held by reference; the object it names is neither owned nor copied here.
    WindowSystem& system_;
    DialogHandler& handler_;
    // Held by value, so it stays readable for the dialog's whole life whatever happens to the spec
    // passed in.
    DialogSpec spec_;
    bool modal_;
    // The only owner of the dialog's window; it is destroyed with this object.
    std::unique_ptr<Window> window_;
    std::vector<Control> controls_;
    int focus_ = -1;
    int pressed_ = -1;
    bool ended_ = false;
    // Stays kIdCancel until some other value is stored, which is what result() returns for a
    // dialog closed without one.
    int result_ = kIdCancel;
    bool windowFocused_ = false;
    std::shared_ptr<bool> token_;
};

}  // namespace vask::platform
