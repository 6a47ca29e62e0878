#pragma once
// The probe's editor: a plain X11 child window ("X11EmbedWindowID") that
// shows "Gain" as a bar and sets it by click and drag (begin, perform and
// end edits through the controller). It registers its X connection with the
// host's Linux run loop, as a real editor must. Test-only.
#include "hosting/com.h"
#include "pluginterfaces/gui/iplugview.h"

namespace vask::hosting::probe {

class Controller;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

class View : public Steinberg::IPlugView, public Steinberg::Linux::IEventHandler {
public:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 80;

    explicit View(Controller& controller);
    virtual ~View();

    tresult PLUGIN_API isPlatformTypeSupported(Steinberg::FIDString type) override;
    tresult PLUGIN_API attached(void* parent, Steinberg::FIDString type) override;
    tresult PLUGIN_API removed() override;
    tresult PLUGIN_API onWheel(float) override { return Steinberg::kResultFalse; }
    tresult PLUGIN_API onKeyDown(Steinberg::char16, Steinberg::int16, Steinberg::int16) override {
        return Steinberg::kResultFalse;
    }
    tresult PLUGIN_API onKeyUp(Steinberg::char16, Steinberg::int16, Steinberg::int16) override {
        return Steinberg::kResultFalse;
    }
    tresult PLUGIN_API getSize(Steinberg::ViewRect* size) override;
    tresult PLUGIN_API onSize(Steinberg::ViewRect* newSize) override;
    tresult PLUGIN_API onFocus(Steinberg::TBool) override { return Steinberg::kResultOk; }
    tresult PLUGIN_API setFrame(Steinberg::IPlugFrame* frame) override;
    tresult PLUGIN_API canResize() override { return Steinberg::kResultFalse; }
    tresult PLUGIN_API checkSizeConstraint(Steinberg::ViewRect* rect) override;

    void PLUGIN_API onFDIsSet(Steinberg::Linux::FileDescriptor fd) override;

    tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override {
        return queryInterfaces<Steinberg::IPlugView, Steinberg::Linux::IEventHandler>(this, iid, obj);
    }
    VASK_HOSTING_REFCOUNT

private:
    void draw();
    void detach();
    double valueAt(int x) const;

    Controller& controller_;
    Steinberg::IPlugFrame* frame_ = nullptr;
    Steinberg::Linux::IRunLoop* runLoop_ = nullptr;
    void* display_ = nullptr;  // Display*
    unsigned long window_ = 0;
    bool dragging_ = false;
    RefCount refs_;
};

#pragma GCC diagnostic pop

}  // namespace vask::hosting::probe
