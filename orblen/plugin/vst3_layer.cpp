#include "orblen/plugin/vst3_layer.h"

#include "orblen/plugin/display_gate.h"
#include "orblen/plugin/framework_retirement.h"
#include "orblen/plugin/vst3_guard.h"
#include "orblen/plugin/instance_link.h"
#include "orblen/plugin/vst3_connection_point.h"
#include "orblen/plugin/vst3_handler_relay.h"
#include "orblen/plugin/vst3_unit_info.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/com_class.h"
#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstchannelcontextinfo.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "pluginterfaces/vst/ivstunits.h"

namespace orblen::vst3 {

using namespace Steinberg;

namespace {

bool sameIid(const TUID a, const TUID b) { return FUnknownPrivate::iidEqual(a, b); }

// Reference counting shared by the layer's objects: atomic, deleted by the
// last release.
#define ORBLEN_LAYER_REFCOUNT                                          \
    uint32 PLUGIN_API addRef() override { return ++refs_; }            \
    uint32 PLUGIN_API release() override {                             \
        const uint32 left = --refs_;                                   \
        if (left == 0) delete this;                                    \
        return left;                                                   \
    }

VASK_COM_CLASS_BEGIN

// ---- The framework's descriptor handler, as the host's run loop calls it ------------
// The framework reads its X events only when the host finds the X
// connection's descriptor readable. Its other descriptor (its message
// queue) runs timers and messages that paint and ask the X server things;
// each such round trip reads into Xlib's queue whatever events the server
// sent meanwhile, and the descriptor then stays quiet. Events read that way
// (the Expose events of a menu closing while a chosen preset loads) would
// wait until the server next sends something: the window kept the menu's
// picture. After every call into the framework's handler this relay lets it
// read the X events already queued.
class DrainingHandler final : public Linux::IEventHandler {
public:
    explicit DrainingHandler(Linux::IEventHandler* framework) : framework_(framework) {}

    Linux::IEventHandler* framework() const noexcept { return framework_; }
    void addDescriptor(Linux::FileDescriptor fd) { descriptors_.push_back(fd); }
    // The framework took its handler back: calls the host still makes end here.
    void forget() noexcept { framework_ = nullptr; }

    void PLUGIN_API onFDIsSet(Linux::FileDescriptor fd) override {
        if (!framework_) return;
        framework_->onFDIsSet(fd);
        // A few rounds at most: the framework's X handler reads all that is
        // queued, and what arrives meanwhile turns the descriptor readable.
        int x = -1;
        for (int round = 0; round < 4 && framework_ && vask::orblen::frameworkXEventsWaiting(x) && handles(x); ++round)
            framework_->onFDIsSet(x);
    }

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (!obj) return kInvalidArgument;
        *obj = nullptr;
        if (!iid) return kNoInterface;
        if (sameIid(iid, FUnknown::iid) || sameIid(iid, Linux::IEventHandler::iid)) {
            addRef();
            *obj = static_cast<Linux::IEventHandler*>(this);
            return kResultOk;
        }
        return kNoInterface;
    }
    ORBLEN_LAYER_REFCOUNT

private:
    ~DrainingHandler() = default;
    bool handles(Linux::FileDescriptor fd) const noexcept {
        for (Linux::FileDescriptor d : descriptors_)
            if (d == fd) return true;
        return false;
    }
    std::atomic<uint32> refs_{1};
    Linux::IEventHandler* framework_;  // not counted: the framework's object is its own
    std::vector<Linux::FileDescriptor> descriptors_;
};

// ---- The plug frame the framework's view sees ----------------------------------------
// One per view, for the view's whole life: the framework keeps the run loop
// it asked this frame for as a plain pointer (its shared event handler
// keeps the loops of all open views in one set and registers its file
// descriptors through one of them), so the object it was given must stay
// the one it unregisters through. A host frame set later is bound to the
// same object. Frame calls reach the host's frame with the layer's view;
// the run-loop calls reach the host's run loop, and every handler and timer
// registered through this frame is recorded, so that
// - binding another host frame moves them from the previous host loop to
//   the new one (the framework's registration stays true), and
// - retiring the frame takes every one still registered off the host's
//   loop before the framework's handler can go: a host that drops the view
//   without removing it never calls into freed memory.
// The framework never gives back the references it takes when it asks for
// the run loop, so the layer's view decides when the object goes
// (ViewLayer::dropFrame).
class ViewFrame final : public IPlugFrame, public Linux::IRunLoop {
public:
    ViewFrame(IPlugView* layerView, IPlugFrame* hostFrame) { bind(layerView, hostFrame); }

    // The host's frame (and its run loop) from now on. Registrations made
    // through this frame leave the previous host loop and, when the new
    // frame has a run loop, are made again there.
    void bind(IPlugView* layerView, IPlugFrame* hostFrame) noexcept {
        IPtr<Linux::IRunLoop> next;
        Linux::IRunLoop* found = nullptr;
        if (hostFrame &&
            guarded(kNoInterface, [&] { return hostFrame->queryInterface(Linux::IRunLoop::iid, reinterpret_cast<void**>(&found)); }) ==
                kResultOk &&
            found)
            next = owned(found);
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (next.get() != loop_.get()) {
            takeAllOff();
            loop_ = next;
            putAllOn();
        }
        if (loop_) offersLoop_ = true;
        host_ = hostFrame;
        view_ = layerView;
    }

    // The host took its frame back: frame calls stop, the run loop stays
    // for the framework's unregistration when the view is removed.
    void forgetHostFrame() noexcept {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        host_ = nullptr;
        view_ = nullptr;
    }
    // Nothing reaches the host any more: whatever is still registered
    // through this frame leaves the host's loop now.
    void retire() noexcept {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        host_ = nullptr;
        view_ = nullptr;
        takeAllOff();
        events_.clear();
        timers_.clear();
        for (const auto& relay : relays_) relay->forget();
        relays_.clear();
        loop_ = nullptr;
    }

    // IPlugFrame
    tresult PLUGIN_API resizeView(IPlugView*, ViewRect* newSize) override {
        IPtr<IPlugFrame> host;
        IPlugView* view = nullptr;
        {
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            host = host_;
            view = view_;
        }
        if (!host || !view) return kResultFalse;
        return host->resizeView(view, newSize);
    }

    // Linux::IRunLoop
    // The framework's handlers reach the host behind a DrainingHandler each.
    tresult PLUGIN_API registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) override {
        if (!handler) return kInvalidArgument;
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (!loop_) return kResultFalse;
        IPtr<DrainingHandler> relay;
        for (const auto& r : relays_)
            if (r->framework() == handler) relay = r;
        try {
            if (!relay) {
                relay = owned(new DrainingHandler(handler));
                relays_.push_back(relay);
            }
            relay->addDescriptor(fd);
        } catch (...) {
            return kOutOfMemory;
        }
        const tresult result = loop_->registerEventHandler(relay.get(), fd);
        if (result == kResultOk) remember(events_, EventRegistration{relay.get(), fd});
        return result;
    }
    tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler* handler) override {
        if (!handler) return kInvalidArgument;
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        for (auto it = relays_.begin(); it != relays_.end(); ++it) {
            if ((*it)->framework() != handler) continue;
            IPtr<DrainingHandler> relay = *it;
            relays_.erase(it);
            relay->forget();
            std::erase_if(events_, [&](const auto& r) { return r.handler == relay.get(); });
            return loop_ ? loop_->unregisterEventHandler(relay.get()) : kResultFalse;
        }
        return loop_ ? loop_->unregisterEventHandler(handler) : kResultFalse;
    }
    tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) override {
        if (!handler) return kInvalidArgument;
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (!loop_) return kResultFalse;
        const tresult result = loop_->registerTimer(handler, milliseconds);
        if (result == kResultOk) remember(timers_, TimerRegistration{handler, milliseconds});
        return result;
    }
    tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* handler) override {
        if (!handler) return kInvalidArgument;
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        std::erase_if(timers_, [&](const auto& r) { return r.handler == handler; });
        return loop_ ? loop_->unregisterTimer(handler) : kResultFalse;
    }

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (!obj) return kInvalidArgument;
        *obj = nullptr;
        if (!iid) return kNoInterface;
        if (sameIid(iid, FUnknown::iid) || sameIid(iid, IPlugFrame::iid)) {
            addRef();
            *obj = static_cast<IPlugFrame*>(this);
            return kResultOk;
        }
        IPtr<IPlugFrame> host;
        {
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            // Once offered, the run loop stays this object: the framework
            // unregisters through whatever its frame answers.
            if (sameIid(iid, Linux::IRunLoop::iid)) {
                if (!offersLoop_) return kNoInterface;
                addRef();
                *obj = static_cast<Linux::IRunLoop*>(this);
                return kResultOk;
            }
            host = host_;
        }
        return host ? host->queryInterface(iid, obj) : kNoInterface;
    }
    ORBLEN_LAYER_REFCOUNT

private:
    ~ViewFrame() { retire(); }
    friend class ViewLayer;

    struct EventRegistration {
        Linux::IEventHandler* handler;
        Linux::FileDescriptor fd;
    };
    struct TimerRegistration {
        Linux::ITimerHandler* handler;
        Linux::TimerInterval interval;
    };

    template <class Entry>
    static void remember(std::vector<Entry>& list, Entry entry) noexcept {
        try {
            list.push_back(entry);
        } catch (...) {
            // Not recorded: it cannot move to another loop, and the
            // framework's own unregistration is all that takes it off.
        }
    }
    // Every recorded registration off the current host loop (records kept).
    void takeAllOff() noexcept {
        if (!loop_) return;
        for (const auto& r : events_) guarded(kInternalError, [&] { return loop_->unregisterEventHandler(r.handler); });
        for (const auto& r : timers_) guarded(kInternalError, [&] { return loop_->unregisterTimer(r.handler); });
    }
    // Every recorded registration made again on the current host loop; one
    // the loop refuses is forgotten.
    void putAllOn() noexcept {
        if (!loop_) {
            events_.clear();
            timers_.clear();
            return;
        }
        std::erase_if(events_, [&](const auto& r) {
            return guarded(kInternalError, [&] { return loop_->registerEventHandler(r.handler, r.fd); }) != kResultOk;
        });
        std::erase_if(timers_, [&](const auto& r) {
            return guarded(kInternalError, [&] { return loop_->registerTimer(r.handler, r.interval); }) != kResultOk;
        });
    }

    std::atomic<uint32> refs_{1};
    std::recursive_mutex mutex_;  // host and framework calls on one thread may nest
    IPlugView* view_ = nullptr;  // the layer's view, which owns this frame
    IPtr<IPlugFrame> host_;
    IPtr<Linux::IRunLoop> loop_;
    bool offersLoop_ = false;
    std::vector<EventRegistration> events_;  // the relays, as registered with the host
    std::vector<TimerRegistration> timers_;
    std::vector<IPtr<DrainingHandler>> relays_;  // one for each of the framework's handlers
};
// ---- The view the host sees ----------------------------------------------------------
// It holds what its editor reads: the framework's view and ORBLEN's editor
// hold the processor by reference only, so the view retains the keeper of
// the processor (the component layer) until the framework's view is gone.
// A host may release the plug-in first and the view later.
//
// Whatever order the host calls it in, the framework's view is removed
// before its frame goes and before it is destroyed: the framework's editor
// registers the framework's shared event handler on the host's run loop in
// attached() and takes it off only in removed(), through the frame it has.
// A host that releases the view while attached, or sets another frame while
// attached, would otherwise leave the handler on its loop after the memory
// behind it was freed.
class ViewLayer final : public IPlugView, public IPlugViewContentScaleSupport {
public:
    // Takes the caller's reference on `framework` and on `keeper` (may be
    // null); `link` (may be null) is the processor's, which keys go through.
    ViewLayer(IPlugView* framework, vask::orblen::InstanceLink::Keeper* keeper, vask::orblen::InstanceLink* link)
        : keeper_(keeper), link_(link), view_(owned(framework)) {
        IPlugViewContentScaleSupport* scale = nullptr;
        if (framework->queryInterface(IPlugViewContentScaleSupport::iid, reinterpret_cast<void**>(&scale)) == kResultOk && scale)
            scale_ = owned(scale);
    }

    tresult PLUGIN_API isPlatformTypeSupported(FIDString type) override {
        if (!type) return kInvalidArgument;
        return guarded(kInternalError, [&] { return view_->isPlatformTypeSupported(type); });
    }
    tresult PLUGIN_API attached(void* parent, FIDString type) override {
        if (!parent || !type) return kInvalidArgument;
        const tresult result = guarded(kInternalError, [&] { return view_->attached(parent, type); });
        if (result == kResultOk) attached_ = true;
        return result;
    }
    tresult PLUGIN_API removed() override {
        // Removed again (or never attached): nothing to take down, and the
        // framework's view would unregister what another view registered.
        if (!attached_) return kResultOk;
        return removeFramework();
    }
    tresult PLUGIN_API onWheel(float distance) override {
        return guarded(kInternalError, [&] { return view_->onWheel(distance); });
    }
    // Keys the host offers (it has the keyboard focus, not the editor's
    // window): the framework's view answers kResultFalse to every one, so
    // they go to ORBLEN's editor, whose focused control takes them. Only a
    // key the editor used is answered kResultTrue; the host keeps the rest
    // for its own shortcuts.
    tresult PLUGIN_API onKeyDown(char16 key, int16 keyCode, int16 modifiers) override {
        return guarded(kInternalError, [&] { return offerKey(key, keyCode, modifiers, true); });
    }
    tresult PLUGIN_API onKeyUp(char16 key, int16 keyCode, int16 modifiers) override {
        return guarded(kInternalError, [&] { return offerKey(key, keyCode, modifiers, false); });
    }
    tresult offerKey(char16 key, int16 keyCode, int16 modifiers, bool down) {
        if (!attached_ || !link_) return kResultFalse;
        return link_->hostKey(key, keyCode, modifiers, down) ? kResultTrue : kResultFalse;
    }
    tresult PLUGIN_API getSize(ViewRect* size) override {
        if (!size) return kInvalidArgument;
        return guarded(kInternalError, [&] { return view_->getSize(size); });
    }
    tresult PLUGIN_API onSize(ViewRect* newSize) override {
        if (!newSize) return kInvalidArgument;
        return guarded(kInternalError, [&] { return view_->onSize(newSize); });
    }
    tresult PLUGIN_API onFocus(TBool state) override {
        return guarded(kInternalError, [&] { return view_->onFocus(state); });
    }
    tresult PLUGIN_API setFrame(IPlugFrame* frame) override {
        return guarded(kInternalError, [&] { return replaceFrame(frame); });
    }
    tresult PLUGIN_API canResize() override { return guarded(kInternalError, [&] { return view_->canResize(); }); }
    tresult PLUGIN_API checkSizeConstraint(ViewRect* rect) override {
        if (!rect) return kInvalidArgument;
        return guarded(kInternalError, [&] { return view_->checkSizeConstraint(rect); });
    }

    tresult PLUGIN_API setContentScaleFactor(ScaleFactor factor) override {
        return guarded(kInternalError, [&] { return scale_ ? scale_->setContentScaleFactor(factor) : kResultFalse; });
    }

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (!obj) return kInvalidArgument;
        *obj = nullptr;
        if (!iid) return kNoInterface;
        if (sameIid(iid, FUnknown::iid) || sameIid(iid, IPlugView::iid)) {
            addRef();
            *obj = static_cast<IPlugView*>(this);
            return kResultOk;
        }
        if (sameIid(iid, IPlugViewContentScaleSupport::iid)) {
            if (!scale_) return kNoInterface;
            addRef();
            *obj = static_cast<IPlugViewContentScaleSupport*>(this);
            return kResultOk;
        }
        const tresult result = guarded(kNoInterface, [&] { return view_->queryInterface(iid, obj); });
        if (result == kResultOk && *obj) return kResultOk;
        *obj = nullptr;
        return kNoInterface;
    }
    ORBLEN_LAYER_REFCOUNT

private:
    ~ViewLayer() {
        // Released while attached: the framework's view is removed first,
        // so it takes its handler off the host's loop through its frame.
        if (attached_) removeFramework();
        // The framework's view may outlive this layer: it forgets our frame.
        if (frame_) {
            guarded(kInternalError, [&] { return view_->setFrame(nullptr); });
            dropFrame();
        }
        // The framework's view (and the editor in it) goes before the
        // processor it reads may.
        scale_ = nullptr;
        view_ = nullptr;
        if (keeper_) keeper_->dropRetained();
    }

    tresult removeFramework() noexcept {
        const tresult result = guarded(kInternalError, [&] { return view_->removed(); });
        attached_ = false;
        // The framework let go of the frame's run loop unless its removed()
        // failed part-way; then the frame is kept (retired) for good.
        frameworkMayHoldFrame_ = result != kResultOk && result != kResultTrue;
        // A host that took its frame back before removing the view: the
        // framework had our frame (and through it the run loop) until now.
        if (hostFrameGone_) {
            hostFrameGone_ = false;
            guarded(kInternalError, [&] { return view_->setFrame(nullptr); });
            dropFrame();
        }
        return result;
    }

    tresult replaceFrame(IPlugFrame* frame) {
        if (!frame) {
            if (!frame_) return view_->setFrame(nullptr);
            if (attached_) {
                // The framework unregisters from the run loop in removed(),
                // through the frame it has: it keeps ours until then.
                frame_->forgetHostFrame();
                hostFrameGone_ = true;
                return kResultOk;
            }
            const tresult result = view_->setFrame(nullptr);
            dropFrame();
            return result;
        }
        hostFrameGone_ = false;
        if (frame_) {
            // The framework keeps the frame it has (its handler may be
            // registered through it); the new host frame is bound to it and
            // what was registered moves to the new host's loop.
            frame_->bind(this, frame);
            return kResultOk;
        }
        frame_ = new ViewFrame(this, frame);
        return view_->setFrame(frame_);
    }

    // The framework no longer uses the frame: whatever is still registered
    // through it leaves the host's loop, and it goes, references or not
    // (the framework's unreturned run-loop references are the only others).
    // One the framework may still hold stays, retired.
    void dropFrame() noexcept {
        ViewFrame* frame = frame_;
        frame_ = nullptr;
        if (!frame) return;
        frame->retire();
        if (attached_ || frameworkMayHoldFrame_)
            frame->release();
        else
            delete frame;
    }

    std::atomic<uint32> refs_{1};
    vask::orblen::InstanceLink::Keeper* keeper_;  // one reference, dropped last
    IPtr<vask::orblen::InstanceLink> link_;
    IPtr<IPlugView> view_;
    IPtr<IPlugViewContentScaleSupport> scale_;
    ViewFrame* frame_ = nullptr;
    bool attached_ = false;
    bool hostFrameGone_ = false;
    bool frameworkMayHoldFrame_ = false;
};

// ---- The controller the host sees --------------------------------------------------
// Its own interfaces pass through, guarded (vst3_guard.h); createView wraps
// the framework's view. Any other interface ID (the framework's own, between
// its controller and its component) is the framework's object.
class ControllerLayer final : public Vst::IEditController,
                              public Vst::IEditController2,
                              public GuardedConnectionPoint,
                              public Vst::IMidiMapping,
                              public GuardedUnitInfo,
                              public Vst::ChannelContext::IInfoListener {
public:
    explicit ControllerLayer(Vst::IEditController* framework) : controller_(owned(framework)) {
        controller2_ = query<Vst::IEditController2>();
        connection_ = query<Vst::IConnectionPoint>();
        midiMapping_ = query<Vst::IMidiMapping>();
        units_ = query<Vst::IUnitInfo>();
        listener_ = query<Vst::ChannelContext::IInfoListener>();
    }

    // IPluginBase
    tresult PLUGIN_API initialize(FUnknown* context) override {
        return hostCall(kInternalError, [&] { return controller_->initialize(context); });
    }
    tresult PLUGIN_API terminate() override {
        // An editor the host keeps open stops reading the processor.
        if (auto* link = processorLink()) link->setHostReleased(true);
        const tresult result = hostCall(kInternalError, [&] { return controller_->terminate(); });
        // The framework let the handler go: nothing more reaches the host.
        dropRelay();
        link_ = nullptr;
        return result;
    }

    // IEditController
    tresult PLUGIN_API setComponentState(IBStream* state) override {
        if (!state) return kInvalidArgument;
        return hostCall(kInternalError, [&] {
            return loadThroughOwnStream(state, [&](IBStream* ours) { return controller_->setComponentState(ours); });
        });
    }
    tresult PLUGIN_API setState(IBStream* state) override {
        if (!state) return kInvalidArgument;
        return hostCall(kInternalError, [&] {
            return loadThroughOwnStream(state, [&](IBStream* ours) { return controller_->setState(ours); });
        });
    }
    tresult PLUGIN_API getState(IBStream* state) override {
        if (!state) return kInvalidArgument;
        return hostCall(kInternalError, [&] {
            return saveThroughOwnStream(state, [&](IBStream* ours) { return controller_->getState(ours); });
        });
    }
    int32 PLUGIN_API getParameterCount() override {
        return hostCall(int32{0}, [&] { return controller_->getParameterCount(); });
    }
    tresult PLUGIN_API getParameterInfo(int32 index, Vst::ParameterInfo& info) override {
        return hostCall(kInternalError, [&] { return controller_->getParameterInfo(index, info); });
    }
    tresult PLUGIN_API getParamStringByValue(Vst::ParamID id, Vst::ParamValue value, Vst::String128 text) override {
        if (!text) return kInvalidArgument;
        return hostCall(kInternalError, [&] { return controller_->getParamStringByValue(id, value, text); });
    }
    tresult PLUGIN_API getParamValueByString(Vst::ParamID id, Vst::TChar* text, Vst::ParamValue& value) override {
        if (!text) return kInvalidArgument;
        return hostCall(kInternalError, [&] { return controller_->getParamValueByString(id, text, value); });
    }
    Vst::ParamValue PLUGIN_API normalizedParamToPlain(Vst::ParamID id, Vst::ParamValue value) override {
        return hostCall(Vst::ParamValue{0}, [&] { return controller_->normalizedParamToPlain(id, value); });
    }
    Vst::ParamValue PLUGIN_API plainParamToNormalized(Vst::ParamID id, Vst::ParamValue value) override {
        return hostCall(Vst::ParamValue{0}, [&] { return controller_->plainParamToNormalized(id, value); });
    }
    Vst::ParamValue PLUGIN_API getParamNormalized(Vst::ParamID id) override {
        return hostCall(Vst::ParamValue{0}, [&] { return controller_->getParamNormalized(id); });
    }
    tresult PLUGIN_API setParamNormalized(Vst::ParamID id, Vst::ParamValue value) override {
        // The framework would store a NaN and hand it back.
        if (!std::isfinite(value)) return kInvalidArgument;
        return hostCall(kInternalError, [&] { return controller_->setParamNormalized(id, value); });
    }
    tresult PLUGIN_API setComponentHandler(Vst::IComponentHandler* handler) override {
        return hostCall(kInternalError, [&] {
            IPtr<HandlerRelay> next = handler ? owned(new HandlerRelay(handler)) : nullptr;
            const tresult result = controller_->setComponentHandler(next.get());
            if (result != kResultOk && result != kResultTrue) {
                if (next) next->detach();
                return result;
            }
            dropRelay();
            relay_ = next;
            return result;
        });
    }
    IPlugView* PLUGIN_API createView(FIDString name) override {
        if (!name) return nullptr;
        return hostCall(static_cast<IPlugView*>(nullptr), [&]() -> IPlugView* {
            IPlugView* view = controller_->createView(name);
            if (!view) return nullptr;
            frameworkUsed(FrameworkUse::view);
            auto* link = processorLink();
            vask::orblen::InstanceLink::Keeper* keeper = link ? link->retainKeeper() : nullptr;
            try {
                return new ViewLayer(view, keeper, link);
            } catch (...) {
                view->release();
                if (keeper) keeper->dropRetained();
                return nullptr;
            }
        });
    }

    // IEditController2
    tresult PLUGIN_API setKnobMode(Vst::KnobMode mode) override {
        return hostCall(kInternalError, [&] { return controller2_->setKnobMode(mode); });
    }
    tresult PLUGIN_API openHelp(TBool onlyCheck) override {
        return hostCall(kInternalError, [&] { return controller2_->openHelp(onlyCheck); });
    }
    tresult PLUGIN_API openAboutBox(TBool onlyCheck) override {
        return hostCall(kInternalError, [&] { return controller2_->openAboutBox(onlyCheck); });
    }

    // IMidiMapping
    tresult PLUGIN_API getMidiControllerAssignment(int32 busIndex, int16 channel, Vst::CtrlNumber number,
                                                   Vst::ParamID& id) override {
        return hostCall(kInternalError, [&] { return midiMapping_->getMidiControllerAssignment(busIndex, channel, number, id); });
    }

    // ChannelContext::IInfoListener
    tresult PLUGIN_API setChannelContextInfos(Vst::IAttributeList* list) override {
        if (!list) return kInvalidArgument;
        return hostCall(kInternalError, [&] { return listener_->setChannelContextInfos(list); });
    }

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (!obj) return kInvalidArgument;
        *obj = nullptr;
        if (!iid) return kNoInterface;
        void* face = nullptr;
        if (sameIid(iid, FUnknown::iid) || sameIid(iid, IPluginBase::iid) || sameIid(iid, Vst::IEditController::iid))
            face = static_cast<Vst::IEditController*>(this);
        else if (sameIid(iid, Vst::IEditController2::iid) && controller2_)
            face = static_cast<Vst::IEditController2*>(this);
        else if (sameIid(iid, Vst::IConnectionPoint::iid) && connection_)
            face = static_cast<Vst::IConnectionPoint*>(this);
        else if (sameIid(iid, Vst::IMidiMapping::iid) && midiMapping_)
            face = static_cast<Vst::IMidiMapping*>(this);
        else if (sameIid(iid, Vst::IUnitInfo::iid) && units_)
            face = static_cast<Vst::IUnitInfo*>(this);
        else if (sameIid(iid, Vst::ChannelContext::IInfoListener::iid) && listener_)
            face = static_cast<Vst::ChannelContext::IInfoListener*>(this);
        if (face) {
            addRef();
            *obj = face;
            return kResultOk;
        }
        // The processor's link is the layer's, not the host's.
        if (sameIid(iid, vask::orblen::InstanceLink::iid)) return kNoInterface;
        // Any other interface: the framework's object answers (its private
        // interfaces among them); one it does not have is kNoInterface.
        const tresult result = hostCall(kNoInterface, [&] { return controller_->queryInterface(iid, obj); });
        if (result == kResultOk && *obj) return kResultOk;
        *obj = nullptr;
        return kNoInterface;
    }
    ORBLEN_LAYER_REFCOUNT

private:
    ~ControllerLayer() { dropRelay(); }

    // Every host call runs inside a host-call scope: the framework's calls
    // to the handler from inside it go straight to the host, and calls the
    // relay kept from the framework's own thread are delivered as it ends.
    // A latency change the processor marked (a state load while active) is
    // announced to the host at the end of the call, on the host's thread.
    template <class Body>
    std::invoke_result_t<Body&> hostCall(std::invoke_result_t<Body&> onException, Body&& body) noexcept {
        HandlerRelay::HostCallScope scope(relay_.get());
        auto result = guarded(onException, std::forward<Body>(body));
        if (auto* link = processorLink(); link && relay_ && link->takeLatencyAnnouncement()) relay_->announceLatencyChange();
        return result;
    }
    // The processor's link, once the framework's controller has its
    // processor (after the host connected the two sides).
    vask::orblen::InstanceLink* processorLink() noexcept {
        if (!link_) {
            void* found = nullptr;
            if (guarded(kNoInterface, [&] { return controller_->queryInterface(vask::orblen::InstanceLink::iid, &found); }) ==
                    kResultOk &&
                found)
                link_ = owned(static_cast<vask::orblen::InstanceLink*>(found));
        }
        return link_.get();
    }
    void dropRelay() noexcept {
        if (relay_) relay_->detach();
        relay_ = nullptr;
    }

    template <class I>
    IPtr<I> query() {
        I* face = nullptr;
        if (controller_->queryInterface(I::iid, reinterpret_cast<void**>(&face)) == kResultOk && face) return owned(face);
        return nullptr;
    }

    std::atomic<uint32> refs_{1};
    IPtr<Vst::IEditController> controller_;
    IPtr<Vst::IEditController2> controller2_;
    IPtr<Vst::IMidiMapping> midiMapping_;
    IPtr<Vst::ChannelContext::IInfoListener> listener_;
    IPtr<HandlerRelay> relay_;  // the handler the framework was given
    IPtr<vask::orblen::InstanceLink> link_;
};

// ---- The factory the host sees -------------------------------------------------------
class FactoryLayer;
std::mutex factoryMutex;
FactoryLayer* currentFactory = nullptr;

class FactoryLayer final : public IPluginFactory3 {
public:
    // Takes the caller's reference on the framework's factory.
    explicit FactoryLayer(IPluginFactory* framework) : factory_(owned(framework)) {
        IPluginFactory2* f2 = nullptr;
        if (framework->queryInterface(IPluginFactory2::iid, reinterpret_cast<void**>(&f2)) == kResultOk && f2)
            factory2_ = owned(f2);
        IPluginFactory3* f3 = nullptr;
        if (framework->queryInterface(IPluginFactory3::iid, reinterpret_cast<void**>(&f3)) == kResultOk && f3)
            factory3_ = owned(f3);
        // The component and controller classes, whose instances the layer wraps.
        const int32 count = framework->countClasses();
        for (int32 i = 0; i < count; ++i) {
            PClassInfo info{};
            if (framework->getClassInfo(i, &info) != kResultOk) continue;
            if (std::strncmp(info.category, kVstComponentControllerClass, PClassInfo::kCategorySize) == 0) {
                std::memcpy(controllerClass_, info.cid, sizeof(TUID));
                haveControllerClass_ = true;
            } else if (std::strncmp(info.category, kVstAudioEffectClass, PClassInfo::kCategorySize) == 0) {
                std::memcpy(componentClass_, info.cid, sizeof(TUID));
                haveComponentClass_ = true;
            }
        }
    }

    bool wraps(const IPluginFactory* framework) const noexcept { return factory_.get() == framework; }

    tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override {
        if (!info) return kInvalidArgument;
        return guarded(kInternalError, [&] { return factory_->getFactoryInfo(info); });
    }
    int32 PLUGIN_API countClasses() override { return guarded(int32{0}, [&] { return factory_->countClasses(); }); }
    tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override {
        // The framework indexes its class list unchecked.
        if (!info || index < 0 || index >= countClasses()) return kInvalidArgument;
        return guarded(kInternalError, [&] { return factory_->getClassInfo(index, info); });
    }
    tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) override {
        if (!info || index < 0 || index >= countClasses()) return kInvalidArgument;
        return guarded(kInternalError, [&] { return factory2_ ? factory2_->getClassInfo2(index, info) : kNotImplemented; });
    }
    tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) override {
        if (!info || index < 0 || index >= countClasses()) return kInvalidArgument;
        return guarded(kInternalError,
                       [&] { return factory3_ ? factory3_->getClassInfoUnicode(index, info) : kNotImplemented; });
    }
    tresult PLUGIN_API setHostContext(FUnknown* context) override {
        return guarded(kInternalError, [&] { return factory3_ ? factory3_->setHostContext(context) : kNotImplemented; });
    }
    tresult PLUGIN_API createInstance(FIDString cid, FIDString iid, void** obj) override {
        if (!cid || !iid || !obj) return kInvalidArgument;
        *obj = nullptr;
        return guarded(kInternalError, [&] { return createLayered(cid, iid, obj); });
    }

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (!obj) return kInvalidArgument;
        *obj = nullptr;
        if (!iid) return kNoInterface;
        if (sameIid(iid, FUnknown::iid) || sameIid(iid, IPluginFactory::iid) || (sameIid(iid, IPluginFactory2::iid) && factory2_) ||
            (sameIid(iid, IPluginFactory3::iid) && factory3_)) {
            addRef();
            *obj = static_cast<IPluginFactory3*>(this);
            return kResultOk;
        }
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++refs_; }
    uint32 PLUGIN_API release() override {
        std::unique_lock lock(factoryMutex);
        const uint32 left = --refs_;
        if (left != 0) return left;
        if (currentFactory == this) currentFactory = nullptr;
        lock.unlock();
        delete this;
        return 0;
    }

private:
    ~FactoryLayer() = default;

    // An instance of the framework's class behind its layer; other classes
    // pass as the framework makes them.
    tresult createLayered(FIDString cid, FIDString iid, void** obj) {
        const bool controller = haveControllerClass_ && sameIid(cid, controllerClass_);
        const bool component = haveComponentClass_ && sameIid(cid, componentClass_);
        if (!controller && !component) return factory_->createInstance(cid, iid, obj);
        void* created = nullptr;
        const tresult result =
            factory_->createInstance(cid, controller ? Vst::IEditController::iid : Vst::IComponent::iid, &created);
        if (result != kResultOk || !created) return result == kResultOk ? kNoInterface : result;
        frameworkUsed(FrameworkUse::instance);
        FUnknown* layer = nullptr;
        if (controller)
            layer = static_cast<Vst::IEditController*>(new ControllerLayer(static_cast<Vst::IEditController*>(created)));
        else
            layer = layeredComponent(static_cast<Vst::IComponent*>(created));
        const tresult answer = layer->queryInterface(iid, obj);
        layer->release();
        return answer;
    }

    std::atomic<uint32> refs_{1};
    IPtr<IPluginFactory> factory_;
    IPtr<IPluginFactory2> factory2_;
    IPtr<IPluginFactory3> factory3_;
    TUID controllerClass_{};
    TUID componentClass_{};
    bool haveControllerClass_ = false;
    bool haveComponentClass_ = false;
};

VASK_COM_CLASS_END

}  // namespace

IPluginFactory* layeredFactory(IPluginFactory* framework) {
    if (!framework) return nullptr;
    std::lock_guard lock(factoryMutex);
    if (currentFactory && currentFactory->wraps(framework)) {
        // The framework counted one more user; the layer counts it instead.
        currentFactory->addRef();
        framework->release();
        return currentFactory;
    }
    currentFactory = new FactoryLayer(framework);
    return currentFactory;
}

}  // namespace orblen::vst3
