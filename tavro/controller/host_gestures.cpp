// The controller's side of the host's edit gestures: beginEdit, performEdit
// and endEdit through the component handler, one record per parameter.
//
// The host may call back into the controller from inside any of its calls
// (setParamNormalized from performEdit, endEdit of the editor from inside
// beginEdit, a new component handler), so the records are read and written
// under the controller mutex, which is never held while the host runs; each
// record keeps its own reference on the handler that opened it, and every
// call holds one more on the handler it calls.
#include "tavro/controller/controller.h"

#include "pluginterfaces/base/smartpointer.h"

#include <utility>

namespace tavro::vst3 {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Drops a reference taken under the mutex once the mutex is free.
struct Released {
    IComponentHandler* handler = nullptr;
    ~Released() {
        if (handler) handler->release();
    }
};

}  // namespace

bool Controller::openHostGesture(params::DenseIndex dense) {
    const ParamID id = params::idAt(static_cast<std::uint64_t>(dense));
    if (id == params::kNoParameterId) return false;
    IPtr<Controller> keepAlive(this);
    IPtr<IComponentHandler> handler;
    {
        std::lock_guard lock(mutex_);
        HostGesture& gesture = hostGestures_[static_cast<std::size_t>(dense)];
        if (gesture.handler || !componentHandler_) return false;
        handler = componentHandler_;     // the call's reference
        componentHandler_->addRef();     // the record's reference
        gesture = {componentHandler_, 0, 0};
    }
    const tresult begun = handler->beginEdit(id);
    Released dropped;
    bool open = false;
    {
        std::lock_guard lock(mutex_);
        HostGesture& gesture = hostGestures_[static_cast<std::size_t>(dense)];
        open = begun == kResultOk && gesture.handler == handler && !gesture.endPending &&
               componentHandler_ == handler;
        if (open) {
            gesture.begun = 1;
        } else if (gesture.handler == handler) {
            dropped.handler = std::exchange(gesture.handler, nullptr);
            gesture.begun = gesture.endPending = 0;
        }
    }
    // The host opened a gesture that cannot stay: close it at once.
    if (!open && begun == kResultOk) handler->endEdit(id);
    return open;
}

void Controller::closeHostGesture(params::DenseIndex dense) {
    const ParamID id = params::idAt(static_cast<std::uint64_t>(dense));
    if (id == params::kNoParameterId) return;
    Released handler;
    {
        std::lock_guard lock(mutex_);
        HostGesture& gesture = hostGestures_[static_cast<std::size_t>(dense)];
        if (!gesture.handler) return;
        if (!gesture.begun) {
            // The host's beginEdit is still running further up the stack:
            // openHostGesture ends the gesture when it returns.
            gesture.endPending = 1;
            return;
        }
        handler.handler = std::exchange(gesture.handler, nullptr);
        gesture.begun = gesture.endPending = 0;
    }
    IPtr<Controller> keepAlive(this);
    handler.handler->endEdit(id);
}

bool Controller::performParameterEdit(params::DenseIndex dense, double value, bool notify) {
    const ParamID id = params::idAt(static_cast<std::uint64_t>(dense));
    if (id == params::kNoParameterId) return false;
    const auto i = static_cast<std::size_t>(dense);
    IPtr<Controller> keepAlive(this);
    IPtr<IComponentHandler> handler;
    double old = 0.0;
    std::uint64_t revision = 0;
    {
        std::lock_guard lock(mutex_);
        // Never a performEdit outside a gesture.
        const HostGesture& gesture = hostGestures_[i];
        if (!gesture.begun || !gesture.handler) return false;
        handler = gesture.handler;
        old = values_[i];
        writeValue(dense, value);
        revision = revisions_[i];
    }
    if (handler->performEdit(id, value) != kResultOk) {
        std::lock_guard lock(mutex_);
        // A value the host set meanwhile stands.
        if (revisions_[i] == revision) writeValue(dense, old);
        return false;
    }
    bool held = false;
    {
        std::lock_guard lock(mutex_);
        held = params::sameHostValue(values_[i], value);  // a float host echoes the float
    }
    if (notify && !params::sameHostValue(value, old) && held) afterValueChange(id, value);
    return true;
}

void Controller::afterValueChange(params::ParameterId id, double value) {
    if (params::isLatencySetting(id))
        sendEqPhaseRequest();
    else if (id == params::ids::kOutputLoudnessEnable && value == 0.0)
        sendLoudnessReset(false);
}

void Controller::endGesturesOfOtherHandlers(IComponentHandler* current) {
    for (std::size_t i = 0; i < hostGestures_.size(); ++i) {
        Released handler;
        {
            std::lock_guard lock(mutex_);
            HostGesture& gesture = hostGestures_[i];
            if (!gesture.handler || gesture.handler == current) continue;
            if (!gesture.begun) {
                // Its beginEdit has not returned: it ends when it does.
                gesture.endPending = 1;
                continue;
            }
            handler.handler = std::exchange(gesture.handler, nullptr);
            gesture.begun = gesture.endPending = 0;
        }
        handler.handler->endEdit(params::idAt(i));
    }
}

}  // namespace tavro::vst3
