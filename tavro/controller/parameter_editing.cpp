// The editor's parameter operations: value reads, one gesture per parameter
// (begin, any number of performs, end) and group edits that the host treats
// as one undoable change. Host gestures go through host_gestures.cpp; the
// EQ history is told about every gesture on the EQ it records.
#include "tavro/controller/controller.h"

#include "pluginterfaces/base/smartpointer.h"

#include <utility>

namespace tavro::vst3 {

using namespace Steinberg;
using namespace Steinberg::Vst;

bool Controller::hasParameter(ParamID id) { return params::isParameter(id); }

double Controller::parameterValue(ParamID id) { return getParamNormalized(id); }

bool Controller::hasComponentHandler() {
    std::lock_guard lock(mutex_);
    return componentHandler_ != nullptr;
}

void Controller::beginEdit(ParamID id) {
    const params::DenseIndex dense = params::indexOf(id);
    if (dense < 0) return;
    eqGestureBegins(id, dense);
    openHostGesture(dense);
}

void Controller::performEdit(ParamID id, double normalized) {
    const params::DenseIndex dense = params::indexOf(id);
    if (dense < 0 || !(normalized >= 0.0 && normalized <= 1.0)) return;
    const EqEditNote note = eqNoteBeforeEdit(dense);
    // The result is not reported: the editor reads the value back.
    performParameterEdit(dense, params::snapNormalized(id, normalized), true);
    eqRecordEdit(note, dense);
}

void Controller::endEdit(ParamID id) {
    const params::DenseIndex dense = params::indexOf(id);
    if (dense < 0) return;
    eqGestureEnds(dense);
    closeHostGesture(dense);
}

bool Controller::beginEditGroup() {
    IPtr<Controller> keepAlive(this);
    IPtr<IComponentHandler> handler;
    {
        std::lock_guard lock(mutex_);
        if (groupEditHandler_ || groupEditStarting_) return false;
        handler = componentHandler_;
    }
    bool opened = eqOpenGroup();
    if (!handler) return opened;
    IComponentHandler2* group = nullptr;
    if (handler->queryInterface(IComponentHandler2::iid, reinterpret_cast<void**>(&group)) != kResultOk || !group)
        return opened;
    IPtr<IComponentHandler2> groupHandler = owned(group);
    {
        std::lock_guard lock(mutex_);
        groupEditStarting_ = true;
    }
    const tresult started = groupHandler->startGroupEdit();
    IComponentHandler2* previous = nullptr;
    bool sameHandler = false;
    {
        std::lock_guard lock(mutex_);
        groupEditStarting_ = false;
        sameHandler = componentHandler_ == handler;
        if (started == kResultOk && sameHandler) {
            previous = std::exchange(groupEditHandler_, groupHandler.get());
            groupEditHandler_->addRef();
        }
    }
    if (previous) previous->release();
    if (started != kResultOk) return opened;
    if (!sameHandler) {
        // The host changed the handler meanwhile: the group ends at once.
        groupHandler->finishGroupEdit();
        return false;
    }
    return true;
}

void Controller::endEditGroup() {
    eqCloseGroup();
    IComponentHandler2* group = nullptr;
    {
        std::lock_guard lock(mutex_);
        group = std::exchange(groupEditHandler_, nullptr);
    }
    if (!group) return;
    IPtr<Controller> keepAlive(this);
    group->finishGroupEdit();
    group->release();
}

}  // namespace tavro::vst3
