#include "orblen/plugin/vst3_layer.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "foundation/com_class.h"
#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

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

// ---- The plug frame the framework's view sees ----------------------------------------
// One per view and host frame. Frame calls reach the host's frame with the
// layer's view; the run loop is this object, which passes every call on to
// the host's run loop. The framework never gives back the references it
// takes when it asks for the run loop, so the layer's view decides when the
// object goes (ViewLayer::dropFrame).
class ViewFrame final : public IPlugFrame, public Linux::IRunLoop {
public:
    ViewFrame(IPlugView* layerView, IPlugFrame* hostFrame) : view_(layerView), host_(hostFrame) {
        Linux::IRunLoop* loop = nullptr;
        if (hostFrame && hostFrame->queryInterface(Linux::IRunLoop::iid, reinterpret_cast<void**>(&loop)) == kResultOk && loop)
            loop_ = owned(loop);
    }

    // The host took its frame back: frame calls stop, the run loop stays
    // for the framework's unregistration when the view is removed.
    void forgetHostFrame() noexcept {
        host_ = nullptr;
        view_ = nullptr;
    }
    // Nothing reaches the host any more.
    void retire() noexcept {
        forgetHostFrame();
        loop_ = nullptr;
    }

    // IPlugFrame
    tresult PLUGIN_API resizeView(IPlugView*, ViewRect* newSize) override {
        IPtr<IPlugFrame> host = host_;
        if (!host || !view_) return kResultFalse;
        return host->resizeView(view_, newSize);
    }

    // Linux::IRunLoop
    tresult PLUGIN_API registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) override {
        IPtr<Linux::IRunLoop> loop = loop_;
        return loop ? loop->registerEventHandler(handler, fd) : kResultFalse;
    }
    tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler* handler) override {
        IPtr<Linux::IRunLoop> loop = loop_;
        return loop ? loop->unregisterEventHandler(handler) : kResultFalse;
    }
    tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) override {
        IPtr<Linux::IRunLoop> loop = loop_;
        return loop ? loop->registerTimer(handler, milliseconds) : kResultFalse;
    }
    tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* handler) override {
        IPtr<Linux::IRunLoop> loop = loop_;
        return loop ? loop->unregisterTimer(handler) : kResultFalse;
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
        if (sameIid(iid, Linux::IRunLoop::iid)) {
            if (!loop_) return kNoInterface;
            addRef();
            *obj = static_cast<Linux::IRunLoop*>(this);
            return kResultOk;
        }
        IPtr<IPlugFrame> host = host_;
        return host ? host->queryInterface(iid, obj) : kNoInterface;
    }
    ORBLEN_LAYER_REFCOUNT

private:
    ~ViewFrame() = default;
    friend class ViewLayer;
    std::atomic<uint32> refs_{1};
    IPlugView* view_;  // the layer's view, which owns this frame
    IPtr<IPlugFrame> host_;
    IPtr<Linux::IRunLoop> loop_;
};

// ---- The view the host sees ----------------------------------------------------------
class ViewLayer final : public IPlugView, public IPlugViewContentScaleSupport {
public:
    explicit ViewLayer(IPlugView* framework) : view_(owned(framework)) {
        IPlugViewContentScaleSupport* scale = nullptr;
        if (framework->queryInterface(IPlugViewContentScaleSupport::iid, reinterpret_cast<void**>(&scale)) == kResultOk && scale)
            scale_ = owned(scale);
    }

    tresult PLUGIN_API isPlatformTypeSupported(FIDString type) override { return view_->isPlatformTypeSupported(type); }
    tresult PLUGIN_API attached(void* parent, FIDString type) override {
        const tresult result = view_->attached(parent, type);
        if (result == kResultOk) attached_ = true;
        return result;
    }
    tresult PLUGIN_API removed() override {
        const tresult result = view_->removed();
        attached_ = false;
        // A host that took its frame back before removing the view: the
        // framework had our frame (and through it the run loop) until now.
        if (hostFrameGone_) {
            hostFrameGone_ = false;
            view_->setFrame(nullptr);
            dropFrame();
        }
        return result;
    }
    tresult PLUGIN_API onWheel(float distance) override { return view_->onWheel(distance); }
    tresult PLUGIN_API onKeyDown(char16 key, int16 keyCode, int16 modifiers) override {
        return view_->onKeyDown(key, keyCode, modifiers);
    }
    tresult PLUGIN_API onKeyUp(char16 key, int16 keyCode, int16 modifiers) override {
        return view_->onKeyUp(key, keyCode, modifiers);
    }
    tresult PLUGIN_API getSize(ViewRect* size) override { return view_->getSize(size); }
    tresult PLUGIN_API onSize(ViewRect* newSize) override { return view_->onSize(newSize); }
    tresult PLUGIN_API onFocus(TBool state) override { return view_->onFocus(state); }
    tresult PLUGIN_API setFrame(IPlugFrame* frame) override {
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
        ViewFrame* next = new ViewFrame(this, frame);
        const tresult result = view_->setFrame(next);
        ViewFrame* previous = frame_;
        frame_ = next;
        hostFrameGone_ = false;
        if (previous) {
            // Still attached, the framework may hold the previous frame's run
            // loop: it stays (retired), as the framework never returns it.
            if (attached_) {
                previous->retire();
                previous->release();
            } else {
                delete previous;
            }
        }
        return result;
    }
    tresult PLUGIN_API canResize() override { return view_->canResize(); }
    tresult PLUGIN_API checkSizeConstraint(ViewRect* rect) override { return view_->checkSizeConstraint(rect); }

    tresult PLUGIN_API setContentScaleFactor(ScaleFactor factor) override {
        return scale_ ? scale_->setContentScaleFactor(factor) : kResultFalse;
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
        return view_->queryInterface(iid, obj);
    }
    ORBLEN_LAYER_REFCOUNT

private:
    ~ViewLayer() {
        // The framework's view may outlive this layer: it forgets our frame.
        if (frame_) {
            view_->setFrame(nullptr);
            dropFrame();
        }
    }
    // The framework no longer uses the frame: it goes, references or not
    // (the framework's unreturned run-loop references are the only others).
    // A view still attached keeps it retired, as the framework may yet
    // unregister through it.
    void dropFrame() noexcept {
        ViewFrame* frame = frame_;
        frame_ = nullptr;
        if (!frame) return;
        if (attached_) {
            frame->retire();
            frame->release();
        } else {
            delete frame;
        }
    }

    std::atomic<uint32> refs_{1};
    IPtr<IPlugView> view_;
    IPtr<IPlugViewContentScaleSupport> scale_;
    ViewFrame* frame_ = nullptr;
    bool attached_ = false;
    bool hostFrameGone_ = false;
};

// ---- The controller the host sees --------------------------------------------------
// Its own interfaces pass through; createView wraps the framework's view.
// Every other interface the host asks for is the framework's own object.
class ControllerLayer final : public Vst::IEditController {
public:
    explicit ControllerLayer(Vst::IEditController* framework) : controller_(owned(framework)) {}

    tresult PLUGIN_API initialize(FUnknown* context) override { return controller_->initialize(context); }
    tresult PLUGIN_API terminate() override { return controller_->terminate(); }
    tresult PLUGIN_API setComponentState(IBStream* state) override { return controller_->setComponentState(state); }
    tresult PLUGIN_API setState(IBStream* state) override { return controller_->setState(state); }
    tresult PLUGIN_API getState(IBStream* state) override { return controller_->getState(state); }
    int32 PLUGIN_API getParameterCount() override { return controller_->getParameterCount(); }
    tresult PLUGIN_API getParameterInfo(int32 index, Vst::ParameterInfo& info) override {
        return controller_->getParameterInfo(index, info);
    }
    tresult PLUGIN_API getParamStringByValue(Vst::ParamID id, Vst::ParamValue value, Vst::String128 text) override {
        return controller_->getParamStringByValue(id, value, text);
    }
    tresult PLUGIN_API getParamValueByString(Vst::ParamID id, Vst::TChar* text, Vst::ParamValue& value) override {
        return controller_->getParamValueByString(id, text, value);
    }
    Vst::ParamValue PLUGIN_API normalizedParamToPlain(Vst::ParamID id, Vst::ParamValue value) override {
        return controller_->normalizedParamToPlain(id, value);
    }
    Vst::ParamValue PLUGIN_API plainParamToNormalized(Vst::ParamID id, Vst::ParamValue value) override {
        return controller_->plainParamToNormalized(id, value);
    }
    Vst::ParamValue PLUGIN_API getParamNormalized(Vst::ParamID id) override { return controller_->getParamNormalized(id); }
    tresult PLUGIN_API setParamNormalized(Vst::ParamID id, Vst::ParamValue value) override {
        return controller_->setParamNormalized(id, value);
    }
    tresult PLUGIN_API setComponentHandler(Vst::IComponentHandler* handler) override {
        return controller_->setComponentHandler(handler);
    }
    IPlugView* PLUGIN_API createView(FIDString name) override {
        IPlugView* view = controller_->createView(name);
        return view ? new ViewLayer(view) : nullptr;
    }

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (!obj) return kInvalidArgument;
        *obj = nullptr;
        if (!iid) return kNoInterface;
        if (sameIid(iid, FUnknown::iid) || sameIid(iid, IPluginBase::iid) || sameIid(iid, Vst::IEditController::iid)) {
            addRef();
            *obj = static_cast<Vst::IEditController*>(this);
            return kResultOk;
        }
        return controller_->queryInterface(iid, obj);
    }
    ORBLEN_LAYER_REFCOUNT

private:
    ~ControllerLayer() = default;
    std::atomic<uint32> refs_{1};
    IPtr<Vst::IEditController> controller_;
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
        // The controller class, the one whose instances the layer wraps.
        const int32 count = framework->countClasses();
        for (int32 i = 0; i < count; ++i) {
            PClassInfo info{};
            if (framework->getClassInfo(i, &info) == kResultOk &&
                std::strncmp(info.category, kVstComponentControllerClass, PClassInfo::kCategorySize) == 0) {
                std::memcpy(controllerClass_, info.cid, sizeof(TUID));
                haveControllerClass_ = true;
            }
        }
    }

    bool wraps(const IPluginFactory* framework) const noexcept { return factory_.get() == framework; }

    tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override { return factory_->getFactoryInfo(info); }
    int32 PLUGIN_API countClasses() override { return factory_->countClasses(); }
    tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override { return factory_->getClassInfo(index, info); }
    tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) override {
        return factory2_ ? factory2_->getClassInfo2(index, info) : kNotImplemented;
    }
    tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) override {
        return factory3_ ? factory3_->getClassInfoUnicode(index, info) : kNotImplemented;
    }
    tresult PLUGIN_API setHostContext(FUnknown* context) override {
        return factory3_ ? factory3_->setHostContext(context) : kNotImplemented;
    }
    tresult PLUGIN_API createInstance(FIDString cid, FIDString iid, void** obj) override {
        if (!cid || !iid || !obj || !haveControllerClass_ || !sameIid(cid, controllerClass_))
            return factory_->createInstance(cid, iid, obj);
        *obj = nullptr;
        void* created = nullptr;
        const tresult result = factory_->createInstance(cid, Vst::IEditController::iid, &created);
        if (result != kResultOk || !created) return result == kResultOk ? kNoInterface : result;
        auto* layer = new ControllerLayer(static_cast<Vst::IEditController*>(created));
        const tresult answer = layer->queryInterface(iid, obj);
        layer->release();
        return answer;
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
    std::atomic<uint32> refs_{1};
    IPtr<IPluginFactory> factory_;
    IPtr<IPluginFactory2> factory2_;
    IPtr<IPluginFactory3> factory3_;
    TUID controllerClass_{};
    bool haveControllerClass_ = false;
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
