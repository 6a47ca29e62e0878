#pragma once
// IPlugFrame of a host window holding a plug-in view. Answers
// Steinberg::Linux::IRunLoop with its RunLoop (as Linux hosts do), records
// resize requests and, like a host, resizes by calling the view's onSize
// with the granted rectangle. A request can be refused or answered with a
// different size to test a view's reaction.
#include <functional>
#include <optional>
#include <vector>

#include "hosting/com.h"
#include "hosting/run_loop.h"
#include "pluginterfaces/gui/iplugview.h"

namespace vask::hosting {

// The SDK interfaces have no virtual destructor; objects are deleted by
// their own release(), never through an interface pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

class PlugFrame : public Steinberg::IPlugFrame {
public:
    static IPtr<PlugFrame> create() { return owned(new PlugFrame()); }
    virtual ~PlugFrame() = default;

    tresult PLUGIN_API resizeView(Steinberg::IPlugView* view, Steinberg::ViewRect* newSize) override;

    tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    VASK_HOSTING_REFCOUNT_WITH_RELEASE_HOOK

    // Runs once, on the next dropped reference that leaves the frame alive
    // (a view letting go of it, also from its own destruction).
    std::function<void()> onRelease;

    RunLoop& runLoop() { return *runLoop_; }
    // Offer IRunLoop through queryInterface (default yes).
    void setOfferRunLoop(bool offer) { offerRunLoop_ = offer; }

    // Decides each resize: returns the rectangle to grant, or nothing to
    // refuse (kResultFalse). Default: grant what was asked.
    std::function<std::optional<Steinberg::ViewRect>(const Steinberg::ViewRect&)> policy;
    // Call onSize on the view after granting (default yes).
    void setCallOnSize(bool call) { callOnSize_ = call; }

    const std::vector<Steinberg::ViewRect>& requests() const { return requests_; }
    std::optional<Steinberg::ViewRect> lastGranted() const { return granted_; }
    // Result of the view's onSize for the last granted resize.
    tresult lastOnSizeResult() const { return onSizeResult_; }
    int depth() const { return depth_; }
    int maxDepth() const { return maxDepth_; }
    Steinberg::uint32 referenceCount() const { return refs_.value(); }

private:
    PlugFrame() : runLoop_(RunLoop::create()) {}

    IPtr<RunLoop> runLoop_;
    bool offerRunLoop_ = true;
    bool callOnSize_ = true;
    std::vector<Steinberg::ViewRect> requests_;
    std::optional<Steinberg::ViewRect> granted_;
    tresult onSizeResult_ = Steinberg::kResultOk;
    int depth_ = 0;
    int maxDepth_ = 0;
    RefCount refs_;
};

#pragma GCC diagnostic pop

}  // namespace vask::hosting
