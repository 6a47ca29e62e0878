/*
 * Implements the frame's COM side: queryInterface forwards IRunLoop requests to the owned RunLoop
 * unless that offer is switched off, and resizeView records each request, asks policy for a grant
 * and, when one is given, calls back into the view's onSize.
 */
#include "hosting/plug_frame.h"

#include <algorithm>

namespace vask::hosting {

using namespace Steinberg;

tresult PLUGIN_API PlugFrame::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (!iid) return kInvalidArgument;
    if (sameIid(iid, Linux::IRunLoop::iid)) {
        if (!offerRunLoop_) return kNoInterface;
        return runLoop_->queryInterface(iid, obj);
    }
    return queryInterfaces<IPlugFrame>(this, iid, obj);
}

tresult PLUGIN_API PlugFrame::resizeView(IPlugView* view, ViewRect* newSize) {
    if (!view || !newSize) return kInvalidArgument;
    struct Depth {
        PlugFrame& f;
        // depth_ counts nested resizeView calls, so a view that asks for another resize from
        // inside onSize raises maxDepth_ to 2.
        explicit Depth(PlugFrame& frame) : f(frame) { f.maxDepth_ = std::max(f.maxDepth_, ++f.depth_); }
        ~Depth() { --f.depth_; }
    } depth(*this);
    try {
        requests_.push_back(*newSize);
    } catch (...) {
        return kOutOfMemory;
    }
    std::optional<ViewRect> grant = policy ? policy(*newSize) : std::optional<ViewRect>(*newSize);
    if (!grant) return kResultFalse;
    granted_ = *grant;
    if (callOnSize_) {
        // Keep the view alive across its own callback.
        IPtr<IPlugView> hold(view);
        ViewRect rect = *grant;
        onSizeResult_ = view->onSize(&rect);
    }
    return kResultOk;
}

}  // namespace vask::hosting
