// The view's life cycle, refresh timer, painting, focus and size handling,
// and failure recovery. Input is in editor_input.cpp, typed values in
// value_entry.cpp.
#include "bronek/editor/editor_view.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "platform/vst3_keys.h"

namespace vask::bronek060::editor {

using namespace Steinberg;
using platform::Window;

namespace {
// bumpAttachGeneration stops at this value instead of wrapping to 0, and attached refuses to
// attach once it is reached. A ticket from an old attachment therefore can never match a later one
// through wraparound.
constexpr std::uint64_t kLastAttachGeneration = ~std::uint64_t{0};
constexpr int kRefreshTimer = 1;
// The timer calls refresh on every tick, so a period of 33 ms gives about thirty checks of the
// controller a second.
constexpr int kRefreshMs = 33;
}  // namespace

WindowsView::WindowsView(Controller& controller, std::shared_ptr<platform::WindowSystemProvider> provider)
    : PlugViewBase(ViewRect(0, 0, kDesignWidth, kDesignHeight), std::move(provider)), controller_(&controller) {
    // This reference keeps the controller alive for the view's whole life. release gives it back
    // only after the view has deleted itself.
    controller_->addRef();
}

WindowsView::~WindowsView() = default;

FUnknown* WindowsView::owner() const { return static_cast<Vst::IEditController*>(controller_); }

// ------------------------------------------------------------------ FUnknown

tresult PLUGIN_API WindowsView::queryInterface(const TUID iid, void** obj) {
    // A null output pointer is rejected before it is written. Every other path clears it first.
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (!iid) return kNoInterface;
    if (FUnknownPrivate::iidEqual(iid, IPlugView::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
        // Each successful query hands the caller a reference that the caller must release.
        addRef();
        *obj = static_cast<IPlugView*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

// refs_ starts at 1, so whoever creates the view owns the first reference.
uint32 PLUGIN_API WindowsView::addRef() { return ++refs_; }

uint32 PLUGIN_API WindowsView::release() {
    const uint32 n = --refs_;
    // Calls made during the tear-down hold and drop references too; only
    // the first release to zero tears the view down. The frame is given back
    // here, while the whole view still answers a host that calls it from
    // that release.
    if (n == 0 && !destroyed_) {
        destroyed_ = true;
        detach();
        clearEntry();
        renderer_.release();
        releaseFrame();
        // The pointer is copied out because the member no longer exists after delete this. The
        // controller is released last, so it outlives every step of the view's tear-down.
        Controller* c = controller_;
        delete this;
        c->release();
    }
    return n;
}

// ------------------------------------------------------------------- helpers

WindowsView::Ticket WindowsView::ticket() const {
    return {hwnd_, attachGeneration_, controller_->stateRevision, controller_->lifecycleGeneration};
}

bool WindowsView::current(const Ticket& t) const {
    // A ticket is stale after any detach, re-attach, window loss, state load or controller
    // lifecycle change. Callers take one before a host call and test it afterwards.
    return t.window && t.window == hwnd_ && t.attachGeneration == attachGeneration_ && !detaching_ && !destroyed_ &&
           controller_->stateRevision == t.stateRevision && controller_->lifecycleGeneration == t.lifecycleGeneration;
}

bool WindowsView::controllerUsable() const {
    return controller_->editorInitialized && !controller_->terminating && !controller_->closed;
}

family::Frame WindowsView::clientFrame() const {
    return {viewRect().getWidth(), viewRect().getHeight()};
}

void WindowsView::invalidate() {
    if (hwnd_) hwnd_->invalidate();
}

void WindowsView::bumpAttachGeneration() {
    // Bumping the generation makes every earlier ticket stale. At the last value it saturates, and
    // attached then refuses new windows.
    if (attachGeneration_ != kLastAttachGeneration) ++attachGeneration_;
}

WindowsView::FailureOwner WindowsView::failureOwner() const {
    // This is a snapshot of the attachment and of the entry and drag it had. recoverFailure later
    // compares it with what is current.
    return {hwnd_, attachGeneration_, entry_.generation, drag_.token, entry_.control, drag_.parameter};
}

// -------------------------------------------------------------- attach/detach

tresult PLUGIN_API WindowsView::attached(void* parent, FIDString type) {
    // Only the X11 platform type is accepted. A second attach while a window is still held fails.
    if (destroyed_ || detaching_ || hwnd_ || !parent || !type || std::strcmp(type, platform::kPlatformTypeX11) != 0)
        return kInvalidArgument;
    addRef();
    // Drop holds a reference for the whole call and releases it on every return, thrown exceptions
    // included. That release may delete the view if the host dropped its own references meanwhile.
    struct Drop {
        WindowsView* v;
        ~Drop() { v->release(); }
    } drop{this};

    if (attachGeneration_ == kLastAttachGeneration) return kResultFalse;
    // The new generation makes tickets from before this attach stale.
    const std::uint64_t generation = ++attachGeneration_;
    keyboardFocus_ = false;
    paint_.focused = paint_.hovered = Control::none;
    const std::uint64_t lifecycle = controller_->lifecycleGeneration;
    auto fail = [&](tresult result) {
        // fail tears down only if no other attach or detach has moved the generation since. A
        // detach that already ran has bumped it, so a second detach is not made.
        if (attachGeneration_ == generation) detach();
        return result;
    };
    try {
        // The renderer loads lazily on the first attach. If loading fails, no window is opened.
        if (!renderer_.ready() && !renderer_.load()) return kResultFalse;
        // A window the host destroyed without calling removed() first.
        if (window()) closeWindow();
        const bool opened = openWindow(parent);
        // The window recorded in hwnd_ must be the one the base class opened, and no detach may
        // have started while it opened.
        if (!opened || !hwnd_ || hwnd_ != window() || detaching_) return fail(kResultFalse);
        Window* made = hwnd_;
        made->setTimer(kRefreshTimer, kRefreshMs);
        // Seeding the last-seen revisions keeps the first refresh from treating the attach as a
        // state change that cancels entry and drag.
        lastStateRevision_ = controller_->stateRevision;
        lastLifecycleGeneration_ = controller_->lifecycleGeneration;
        refresh();
        // refresh can reach the controller and re-enter the view. The attachment and lifecycle are
        // verified again before success is reported.
        if (hwnd_ != made || attachGeneration_ != generation) return fail(kResultFalse);
        if (controller_->lifecycleGeneration != lifecycle || detaching_) return fail(kResultFalse);
        return kResultOk;
    } catch (...) {
        // Any exception is reported as kOutOfMemory once the partial attachment is undone.
        return fail(kOutOfMemory);
    }
}

bool WindowsView::onAttached(Window& window) {
    hwnd_ = &window;
    // Returning false rejects a window that arrives while a detach is under way.
    return !detaching_;
}

tresult PLUGIN_API WindowsView::removed() {
    if (destroyed_) return kResultOk;
    // The extra reference keeps the view alive through detach. The release that follows may delete
    // it.
    addRef();
    detach();
    release();
    return kResultOk;
}

void WindowsView::detach() {
    // A detach reached again from inside itself, for example through finish calling the host,
    // returns at once.
    if (detaching_) return;
    // The generation moves before any host call, so tickets taken earlier fail while the host
    // runs.
    bumpAttachGeneration();
    detaching_ = true;
    keyboardFocus_ = false;
    paint_.focused = paint_.hovered = Control::none;
    clearEntry();
    try {
        finish(true);  // clears the drag before it calls the host
    } catch (...) {
        // The host threw from endEdit: the window, its timer and the
        // detaching flag must still go, or the view could never attach again.
    }
    if (hwnd_) hwnd_->killTimer(kRefreshTimer);
    closeWindow();
    hwnd_ = nullptr;
    // Cleared last, so attached can run again.
    detaching_ = false;
}

// The window went away from outside (its parent was destroyed).
void WindowsView::destroyed(Window&) {
    dispatch([&] {
        bumpAttachGeneration();
        keyboardFocus_ = false;
        hwnd_ = nullptr;
        paint_.focused = paint_.hovered = Control::none;
        clearEntry();
        // The window is already gone, so there is no timer to kill and no window to close.
        // finish(false) does not try to release capture on it.
        finish(false);
    });
}

void WindowsView::recoverFailure(const FailureOwner& owner) {
    // Recovery acts only on the attachment that failed. Any later attach or detach makes it do
    // nothing.
    if (!owner.window || owner.window != hwnd_ || owner.attachGeneration != attachGeneration_ || detaching_ || destroyed_)
        return;
    // A token of 0 means the failing handler held no drag. A token or parameter that no longer
    // matches means the drag has since changed hands. Either way only a repaint is asked for.
    if (owner.dragToken == 0 || owner.dragParameter != drag_.parameter || owner.dragToken != drag_.token) {
        invalidate();
        return;
    }
    const int parameter = drag_.parameter;
    const std::uint64_t token = drag_.token;
    // The drag is cleared before the host is called, so re-entrant calls see no drag and a second
    // recovery finds nothing to end.
    drag_ = {};
    try {
        if (hwnd_->hasCapture()) hwnd_->releaseCapture();
    } catch (...) {
    }
    // Each host call is guarded on its own, so a throw while releasing capture still lets the
    // gesture end.
    try {
        controller_->endOwned(parameter, token);
    } catch (...) {
    }
    if (hwnd_ == owner.window && attachGeneration_ == owner.attachGeneration) invalidate();
}

// ------------------------------------------------------------------- refresh

void WindowsView::refresh() {
    const Ticket t = ticket();
    if (!hwnd_ || detaching_ || destroyed_) return;
    Controller& c = *controller_;
    // After a state load or lifecycle change, the open entry and drag are cancelled. The new
    // revisions are stored only if the ticket survived finish.
    if (c.stateRevision != lastStateRevision_ || c.lifecycleGeneration != lastLifecycleGeneration_) {
        const bool entryWasOpen = entry_.open;
        clearEntry();
        finish(true);
        if (!current(t)) return;
        lastStateRevision_ = c.stateRevision;
        lastLifecycleGeneration_ = c.lifecycleGeneration;
        // A cancelled entry box must leave the screen even when no value moved
        // (a controller terminated or initialized again).
        if (entryWasOpen) invalidate();
    }

    MeterValues meters{};
    std::uint64_t stamp = 0;
    const bool valid = c.pollMeters(meters, stamp);
    // pollMeters may reach the meter link and re-enter the view, so the ticket is tested again.
    if (!current(t)) return;
    const Values values = c.values;
    const std::uint64_t model = c.modelRevision;
    // Without a valid meter block the status is always radial::kUnavailable, whatever the
    // controller reports.
    const std::int32_t status = valid ? static_cast<std::int32_t>(c.meterStatus()) : radial::kUnavailable;
    // The focus ring shows only while the view holds keyboard focus.
    const Control shownFocus = keyboardFocus_ ? focused_ : Control::none;

    // The new state is compared with the one last painted, and a repaint is asked for only on a
    // difference. A repeated silent meter block changes nothing and draws nothing.
    bool changed = model != lastModelRevision_ || shownFocus != paint_.focused || valid != paint_.metersValid ||
                   status != paint_.meterStatus;
    for (std::size_t i = 0; i < values.size(); ++i)
        if (!(values[i] == paint_.values[i])) changed = true;
    // A new meter block with the same readings (silence) draws the same
    // pixels: the frame reads the readings, not the block counter.
    if (valid) {
        for (std::size_t i = 0; i < meters.size(); ++i)
            if (!(meters[i] == paint_.meters[i])) changed = true;
    }

    paint_.values = values;
    paint_.focused = shownFocus;
    paint_.metersValid = valid;
    paint_.meterStatus = status;
    // When meters are invalid, the old readings stay in paint_ with metersValid false.
    if (valid)
        for (std::size_t i = 0; i < meters.size(); ++i) paint_.meters[i] = meters[i];
    lastModelRevision_ = model;
    if (changed) invalidate();
}

void WindowsView::timer(Window&, int) {
    dispatch([&] { refresh(); });
}

// --------------------------------------------------------------------- paint

void WindowsView::paint(Window& window, platform::Canvas& canvas, const platform::IRect& dirty) {
    dispatch([&] {
        if (!hwnd_ || !renderer_.ready()) return;
        ++paints_;
        const platform::ISize size = window.size();
        // The whole frame, drawn only where it differs from the one shown
        // (a meter ring, a hovered control).
        painter_.paint(window, canvas, dirty, [&](platform::Canvas& g) {
            renderer_.paint(g, size.width, size.height, paint_);
            // The entry box is painted over the frame. entry_.open is read again after
            // paintNumericInput, so the error line is drawn only while the entry is still open.
            if (entry_.open) {
                const family::Frame frame{size.width, size.height};
                const Rect field = frame.field(entry_.control);
                paintNumericInput(g, field);
                if (entry_.open) paintEntryError(g, field, size.width, size.height);
            }
        });
    });
}

// ------------------------------------------------------------- focus and size

tresult PLUGIN_API WindowsView::onFocus(TBool state) {
    if (destroyed_) return kResultFalse;
    addRef();
    const Window* window = hwnd_;
    const std::uint64_t generation = attachGeneration_;
    const std::uint64_t stateRevision = controller_->stateRevision, lifecycle = controller_->lifecycleGeneration;
    // The attachment, the controller revisions and the failure snapshot are taken before anything
    // can call the host.
    const FailureOwner failure = failureOwner();
    try {
        // Focus is gained only with a window and no detach under way. Losing focus cancels typing
        // and ends any drag, releasing capture.
        if (state && hwnd_ && !detaching_) {
            keyboardFocus_ = true;
        } else {
            keyboardFocus_ = false;
            clearEntry();
            finish(true);
        }
        // refresh runs only if the same attachment and controller state survived finish.
        if (hwnd_ && hwnd_ == window && attachGeneration_ == generation && controller_->stateRevision == stateRevision &&
            controller_->lifecycleGeneration == lifecycle)
            refresh();
    } catch (...) {
        // A host callback threw while the drag ended or the meters were
        // polled; the drag is already cleared.
        recoverFailure(failure);
    }
    release();
    // The host always gets kResultOk, even after a recovered failure.
    return kResultOk;
}

bool WindowsView::acceptSize(const ViewRect& rect) {
    // Differences in 64 bits: a host's rectangle may span more than 32 bits.
    const std::int64_t w = static_cast<std::int64_t>(rect.right) - rect.left;
    const std::int64_t h = static_cast<std::int64_t>(rect.bottom) - rect.top;
    // The width must lie in kMinWidth..kMaxWidth, and the height must equal heightFor of that
    // width exactly. The int32 cast is reached only once the range checks have passed, because &&
    // stops early.
    return w >= kMinWidth && w <= kMaxWidth && h >= family::heightFor(kMinWidth) && h <= family::heightFor(kMaxWidth) &&
           h == family::heightFor(static_cast<std::int32_t>(w));
}

tresult PLUGIN_API WindowsView::onSize(ViewRect* newSize) {
    if (destroyed_ || !newSize) return kInvalidArgument;
    addRef();
    // The base class decides whether to accept the size. The window is repainted only when it
    // does.
    const tresult result = PlugViewBase::onSize(newSize);
    if (result == kResultOk) invalidate();
    release();
    return result;
}

tresult PLUGIN_API WindowsView::checkSizeConstraint(ViewRect* rect) {
    if (!rect) return kInvalidArgument;
    // The width is clamped and the height derived from it, keeping left and top. For example, a
    // rectangle with left 10 and right 5 has width -5, which becomes kMinWidth, so right becomes
    // 10 + kMinWidth.
    const std::int64_t width = std::clamp<std::int64_t>(static_cast<std::int64_t>(rect->right) - rect->left, kMinWidth, kMaxWidth);
    const std::int64_t height = family::heightFor(static_cast<std::int32_t>(width));
    const std::int64_t right = static_cast<std::int64_t>(rect->left) + width;
    const std::int64_t bottom = static_cast<std::int64_t>(rect->top) + height;
    constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
    // If the adjusted corner does not fit int32, for example when left lies near the int32
    // maximum, rect is left untouched and the call fails.
    if (right < lo || right > hi || bottom < lo || bottom > hi) return kInvalidArgument;
    rect->right = static_cast<int32>(right);
    rect->bottom = static_cast<int32>(bottom);
    return kResultOk;
}

tresult PLUGIN_API WindowsView::canResize() { return kResultTrue; }

tresult PLUGIN_API WindowsView::setFrame(IPlugFrame* frame) {
    if (destroyed_) return kResultFalse;
    // A reference is held because the base class may call into the host.
    addRef();
    const tresult result = PlugViewBase::setFrame(frame);
    release();
    return result;
}

// Key-up is never consumed. kResultFalse leaves it to the host.
tresult PLUGIN_API WindowsView::onKeyUp(char16, int16, int16) { return kResultFalse; }

// ------------------------------------------------------------------- factory

IPlugView* createEditorView(Controller& controller) {
    try {
        // The nothrow new yields null when allocation fails, and the try catches anything the
        // constructor throws. Either way the controller receives null.
        return new (std::nothrow) WindowsView(controller);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace vask::bronek060::editor
