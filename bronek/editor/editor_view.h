#pragma once
// BRONEK's editor view (IPlugView) and its child window: created by the
// edit controller for the view name "editor", attached to the host's
// "X11EmbedWindowID" window, painted by the Renderer, refreshed from the
// controller every 33 ms, and driven by the pointer (through the window's
// events), the wheel and the keys (through IPlugView::onWheel and
// onKeyDown, or the window's own events when the host lets it have the
// keyboard). It never reaches the processor: it reads the controller's
// eleven values, edits them through the controller's gestures and polls
// meters through the controller's meter link.
//
// Every call that can re-enter the view or reach the host is guarded by a
// ticket (window, attach generation, the controller's state revision and
// lifecycle generation) that is tested again after the call; a stale
// ticket ends the operation silently. UI thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "bronek/editor/layout.h"
#include "bronek/editor/renderer.h"
#include "bronek/editor/scene.h"
#include "bronek/plugin/edit_controller.h"
#include "platform/diff_painter.h"
#include "platform/plug_view.h"

namespace vask::bronek060::editor {

class WindowsView;

// The three parameters of the LIFT mode as the view last saw them; a
// profile-mode sequence goes on only while the controller still holds them.
struct ProfileExpectation {
    float liftProfile = 0, liftAscend = 0, liftBloom = 0;
    std::uint64_t profileRevision = 0, ascendRevision = 0, bloomRevision = 0;

    static ProfileExpectation of(const Controller& controller);
    // Values and revisions equal the controller's exactly (NaN never matches).
    bool holds(const Controller& controller) const;
};

struct ProfileStep {
    int parameter;
    float value;
};

VASK_COM_CLASS_BEGIN
class WindowsView final : public platform::PlugViewBase {
public:
    struct Ticket {
        platform::Window* window = nullptr;
        std::uint64_t attachGeneration = 0;
        std::uint64_t stateRevision = 0;
        std::uint64_t lifecycleGeneration = 0;
    };

    // What a failed event handler leaves behind for recoverFailure.
    struct FailureOwner {
        platform::Window* window = nullptr;
        std::uint64_t attachGeneration = 0;
        std::uint64_t entryGeneration = 0;
        std::uint64_t dragToken = 0;
        Control entryControl = Control::none;
        std::int32_t dragParameter = -1;
    };

    // Holds one counted reference on the controller for its lifetime.
    explicit WindowsView(Controller& controller,
                         std::shared_ptr<platform::WindowSystemProvider> provider = platform::x11Provider());

    // ---- IPlugView ----
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;
    Steinberg::tresult PLUGIN_API attached(void* parent, Steinberg::FIDString type) override;
    Steinberg::tresult PLUGIN_API removed() override;
    Steinberg::tresult PLUGIN_API onWheel(float distance) override;
    Steinberg::tresult PLUGIN_API onKeyDown(Steinberg::char16 key, Steinberg::int16 keyCode, Steinberg::int16 modifiers) override;
    Steinberg::tresult PLUGIN_API onKeyUp(Steinberg::char16 key, Steinberg::int16 keyCode, Steinberg::int16 modifiers) override;
    Steinberg::tresult PLUGIN_API onSize(Steinberg::ViewRect* newSize) override;
    Steinberg::tresult PLUGIN_API onFocus(Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API setFrame(Steinberg::IPlugFrame* frame) override;
    Steinberg::tresult PLUGIN_API canResize() override;
    Steinberg::tresult PLUGIN_API checkSizeConstraint(Steinberg::ViewRect* rect) override;

    // ---- window events ----
    void paint(platform::Window&, platform::Canvas& canvas, const platform::IRect& dirty) override;
    void timer(platform::Window&, int id) override;
    void pointerDown(platform::Window&, const platform::PointerEvent& e) override;
    void pointerUp(platform::Window&, const platform::PointerEvent& e) override;
    void pointerMove(platform::Window&, const platform::PointerEvent& e) override;
    void pointerLeave(platform::Window&) override;
    bool wheel(platform::Window&, const platform::WheelEvent& e) override;
    bool keyDown(platform::Window&, const platform::KeyEvent& e) override;
    void captureLost(platform::Window&) override;
    void destroyed(platform::Window&) override;

    // ---- the view's own operations (the window events call these) ----
    Ticket ticket() const;
    bool current(const Ticket& ticket) const;
    // The controller is initialized, not terminating and not closed.
    bool controllerUsable() const;
    void refresh();
    void detach();
    void invalidate();
    void recoverFailure(const FailureOwner& owner);
    FailureOwner failureOwner() const;

    // Pointer, wheel and keys.
    void down(float x, float y, bool doubleClick);
    void move(float x, float y);
    void finish(bool releaseCapture);
    bool keyboard(char16_t character, std::int16_t keyCode, std::int16_t modifiers);
    void complete(int index, float normalized);
    void activateDirect(Control control);
    // Writes the gestures that select a LIFT face; false when the ticket
    // went stale on the way (the caller then skips its refresh).
    bool selectProfileMode(Control control);

    // Typed values.
    void startText(Control control);
    bool commitText();
    void cancelText();
    struct EntryClosure {
        const WindowsView* view;
        Ticket ticket;
        std::uint64_t entryGeneration;
        Control entryControl;
        bool holds() const;
    };
    bool completeEntry(int index, float value, const EntryClosure& closure);
    void paintNumericInput(platform::Canvas& canvas, const Rect& rect);
    void paintEntryError(platform::Canvas& canvas, const Rect& rect, int clientWidth, int clientHeight);

    // ---- read by tests ----
    Controller& controller() const noexcept { return *controller_; }
    platform::Window* windowHandle() const noexcept { return hwnd_; }
    const PaintState& paintState() const noexcept { return paint_; }
    // Repaints that drew only part of the window (tests, benchmarks).
    std::uint64_t partialPaints() const noexcept { return painter_.partialPaints(); }
    // Paints of the window, each composing the whole frame through the digest (tests, benchmarks).
    std::uint64_t paints() const noexcept { return paints_; }
    Renderer& renderer() noexcept { return renderer_; }
    Control focusedControl() const noexcept { return focused_; }
    bool keyboardFocus() const noexcept { return keyboardFocus_; }
    std::uint64_t attachGeneration() const noexcept { return attachGeneration_; }
    std::int32_t dragParameter() const noexcept { return drag_.parameter; }
    std::uint64_t dragToken() const noexcept { return drag_.token; }
    struct Entry {
        std::uint64_t generation = 0;
        bool notRetained = false;
        bool notConfirmed = false;
        bool open = false;
        bool selectAll = false;
        bool notANumber = false;
        Control control = Control::none;
        std::u16string text;
        std::uint64_t caret = 0;
    };
    const Entry& entry() const noexcept { return entry_; }
    family::Frame clientFrame() const;

protected:
    ~WindowsView() override;
    bool onAttached(platform::Window& window) override;
    bool acceptSize(const Steinberg::ViewRect& rect) override;

private:
    struct Drag {
        std::int32_t parameter = -1;
        Control control = Control::none;
        float startValue = 0;
        float startX = 0, startY = 0;
        std::uint64_t stateRevision = 0;
        std::uint64_t token = 0;
    };
    // Re-entrancy guard of pointer, wheel and key handling.
    class Busy {
    public:
        explicit Busy(WindowsView& view) : view_(view), was_(view.busy_) { view.busy_ = true; }
        ~Busy() { view_.busy_ = was_; }
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

    private:
        WindowsView& view_;
        bool was_;
    };
    friend bool writeProfileGesture(const ProfileStep& step, ProfileExpectation& expectation, const Ticket& ticket,
                                    WindowsView& view);

    Steinberg::FUnknown* owner() const;
    // A window event: runs with a reference held; an exception goes to
    // recoverFailure.
    template <class Handler>
    void dispatch(Handler&& handler) {
        if (destroyed_) return;
        addRef();
        const FailureOwner failure = failureOwner();
        try {
            handler();
        } catch (...) {
            recoverFailure(failure);
        }
        release();
    }
    void clearEntry();
    void bumpAttachGeneration();
    bool entryKey(char16_t character, std::int16_t keyCode, std::int16_t modifiers, bool& handled);
    void tab(bool backwards);
    void step(Control control, int direction, bool fine);
    bool wheelStep(float distance);

    std::atomic<std::uint32_t> refs_{1};
    Controller* controller_;
    platform::Window* hwnd_ = nullptr;
    bool detaching_ = false;
    bool destroyed_ = false;
    bool keyboardFocus_ = false;
    bool busy_ = false;
    std::uint64_t attachGeneration_ = 0;
    Renderer renderer_;
    // Repaints rasterize only where the frame differs from the shown one.
    platform::DiffPainter painter_;
    Control focused_ = Control::massDial;
    Drag drag_;
    PaintState paint_ = PaintState::initial();
    std::uint64_t lastStateRevision_ = 0;
    std::uint64_t lastLifecycleGeneration_ = 0;
    std::uint64_t lastModelRevision_ = 0;
    std::uint64_t paints_ = 0;
    Entry entry_;
};
VASK_COM_CLASS_END

// One gesture of a profile-mode sequence: refused for parameters other than
// Lift Profile, Lift Ascend and Lift Bloom, and whenever the ticket or the
// expectation no longer holds; on success the expectation takes the new
// value and the controller's revision.
bool writeProfileGesture(const ProfileStep& step, ProfileExpectation& expectation, const WindowsView::Ticket& ticket,
                         WindowsView& view);

// The view the controller hands out for "editor"; null when it cannot be made.
Steinberg::IPlugView* createEditorView(Controller& controller);

}  // namespace vask::bronek060::editor
