/*
 * Implements the probe's X11 editor. attached opens a separate X connection, creates a fixed-size
 * child window inside the host's parent window and registers that connection's descriptor with the
 * run loop obtained from the frame. The run loop then calls onFDIsSet, which drains pending X
 * events and turns a left-button press, drag and release into Begin, Perform and End gestures on
 * Gain through the controller, redrawing the bar after each change. detach tears this down in
 * reverse order and is shared by removed and the destructor. The view holds a reference on the
 * controller for its whole life and one on the current frame.
 */
#include "hosting/probe/probe_view.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "hosting/probe/probe_plugin.h"

namespace vask::hosting::probe {

using namespace Steinberg;

namespace {
Display* asDisplay(void* d) { return static_cast<Display*>(d); }
}  // namespace

// This reference is dropped only in the destructor, so the controller stays alive at least as long
// as any view it created.
View::View(Controller& controller) : controller_(controller) { controller_.addRef(); }

// Runs from the first release to 0 only (VASK_HOSTING_REFCOUNT). What the
// view holds is taken out before it is released or ended: a host that calls
// back into the view from there finds nothing to release twice.
View::~View() {
    detach();
    // Drops the reference taken in setFrame when the host never cleared the frame itself.
    if (IPlugFrame* frame = std::exchange(frame_, nullptr)) frame->release();
    controller_.release();
}

tresult PLUGIN_API View::isPlatformTypeSupported(FIDString type) {
    // A null type yields kResultFalse instead of reaching strcmp.
    return type && std::strcmp(type, "X11EmbedWindowID") == 0 ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API View::setFrame(IPlugFrame* frame) {
    // A view on its way out takes no new frame (nothing would give it back).
    if (frame && refs_.destructionBegun()) return kResultFalse;
    // The new frame is added before the old one is released, so setting the same frame twice never
    // drops its last reference in between.
    if (frame) frame->addRef();
    if (IPlugFrame* old = std::exchange(frame_, frame)) old->release();
    return kResultOk;
}

tresult PLUGIN_API View::attached(void* parent, FIDString type) {
    // A second attach while a display is open is refused, as is an attach once destruction has
    // begun.
    if (!parent || isPlatformTypeSupported(type) != kResultTrue || display_ || refs_.destructionBegun())
        return kResultFalse;
    // The descriptor of this private connection is what the run loop watches, so events for the
    // window arrive only through it.
    Display* display = XOpenDisplay(nullptr);
    if (!display) return kResultFalse;
    display_ = display;
    int screen = DefaultScreen(display);
    // The parent is an X window id carried in the void pointer; the child has a fixed size at the
    // parent's origin.
    window_ = XCreateSimpleWindow(display, reinterpret_cast<Window>(parent), 0, 0, kWidth, kHeight, 0,
                                  BlackPixel(display, screen), 0x202830);
    // Button1MotionMask delivers motion only while button 1 is held, which matches the drag
    // handling below.
    XSelectInput(display, window_, ExposureMask | ButtonPressMask | ButtonReleaseMask | Button1MotionMask);
    XMapWindow(display, window_);
    XFlush(display);
    // Events come through the host's run loop.
    if (frame_ && frame_->queryInterface(Linux::IRunLoop::iid, reinterpret_cast<void**>(&runLoop_)) == kResultOk &&
        runLoop_)
        runLoop_->registerEventHandler(this, ConnectionNumber(display));
    else
        runLoop_ = nullptr;
    draw();
    return kResultOk;
}

void View::detach() {
    // The member is cleared before unregistering, so a re-entrant detach does not unregister or
    // release a second time.
    if (Linux::IRunLoop* runLoop = std::exchange(runLoop_, nullptr)) {
        runLoop->unregisterEventHandler(this);
        runLoop->release();
    }
    if (display_) {
        if (window_) XDestroyWindow(asDisplay(display_), window_);
        XCloseDisplay(asDisplay(display_));
        display_ = nullptr;
        window_ = 0;
    }
    // A drag cut off by removal still sends End, so the controller never sees a Begin without a
    // matching End.
    if (dragging_) {
        dragging_ = false;
        controller_.gesture(Controller::Gesture::End, kGain, 0);
    }
}

tresult PLUGIN_API View::removed() {
    detach();
    return kResultOk;
}

tresult PLUGIN_API View::getSize(ViewRect* size) {
    if (!size) return kInvalidArgument;
    *size = ViewRect{0, 0, kWidth, kHeight};
    return kResultOk;
}

// Any size is accepted but not applied, since canResize reports false.
tresult PLUGIN_API View::onSize(ViewRect* newSize) { return newSize ? kResultOk : kInvalidArgument; }

tresult PLUGIN_API View::checkSizeConstraint(ViewRect* rect) {
    if (!rect) return kInvalidArgument;
    *rect = ViewRect{0, 0, kWidth, kHeight};
    return kResultOk;
}

// Maps x across the bar inset 10 px on each side: x=10 gives 0, x=160 gives 150/300 = 0.5, x=310
// gives 1, and anything outside is clamped.
double View::valueAt(int x) const { return std::clamp((x - 10.0) / (kWidth - 20.0), 0.0, 1.0); }

void View::onFDIsSet(Linux::FileDescriptor) {
    // Hold this view: a gesture may make the host close it.
    IPtr<View> self(this);
    while (display_ && XPending(asDisplay(display_)) > 0) {
        XEvent event;
        XNextEvent(asDisplay(display_), &event);
        switch (event.type) {
            case Expose:
                // Only the last Expose of a batch (count 0) redraws, so one exposure burst costs a
                // single redraw.
                if (event.xexpose.count == 0) draw();
                break;
            case ButtonPress:
                if (event.xbutton.button != Button1) break;
                dragging_ = true;
                controller_.gesture(Controller::Gesture::Begin, kGain, 0);
                controller_.gesture(Controller::Gesture::Perform, kGain, valueAt(event.xbutton.x));
                draw();
                break;
            case MotionNotify:
                if (!dragging_) break;
                controller_.gesture(Controller::Gesture::Perform, kGain, valueAt(event.xmotion.x));
                draw();
                break;
            case ButtonRelease:
                if (!dragging_ || event.xbutton.button != Button1) break;
                dragging_ = false;
                controller_.gesture(Controller::Gesture::End, kGain, 0);
                break;
            default: break;
        }
    }
}

void View::draw() {
    if (!display_) return;
    Display* display = asDisplay(display_);
    GC gc = XCreateGC(display, window_, 0, nullptr);
    XSetForeground(display, gc, 0x202830);
    XFillRectangle(display, window_, gc, 0, 0, kWidth, kHeight);
    XSetForeground(display, gc, 0x3A4654);
    XFillRectangle(display, window_, gc, 10, 30, kWidth - 20, 20);
    // The fill is read back from the controller rather than from the drag position, so edits made
    // elsewhere also show. For example, 0.5 fills 150 of the 300 px.
    auto filled = static_cast<unsigned>(controller_.getParamNormalized(kGain) * (kWidth - 20));
    XSetForeground(display, gc, 0x3FA0E0);
    if (filled > 0) XFillRectangle(display, window_, gc, 10, 30, filled, 20);
    XFreeGC(display, gc);
    XFlush(display);
}

}  // namespace vask::hosting::probe
