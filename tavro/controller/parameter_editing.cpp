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

// The selected rack node's own value of a parameter its kind owns, else
// the value the host sees.
double Controller::parameterValue(ParamID id) {
    const params::DenseIndex dense = params::indexOf(id);
    if (dense < 0) return 0.0;
    // One lock for both (the editor reads hundreds of values every tick).
    std::lock_guard lock(mutex_);
    if (const dsp::RackStageSettings* node = rackGraph_ ? rackGraph_->find(selectedNode_) : nullptr;
        node && params::stageOwns(static_cast<std::uint32_t>(node->kind), id))
        return node->values[static_cast<std::size_t>(dense)];
    return hostValueLocked(id, static_cast<std::size_t>(dense));
}

Controller::SelectedOwner Controller::selectedOwnerOf(params::ParameterId id) const {
    std::lock_guard lock(mutex_);
    const dsp::RackStageSettings* node = rackGraph_ ? rackGraph_->find(selectedNode_) : nullptr;
    if (!node || !params::stageOwns(static_cast<std::uint32_t>(node->kind), id)) return {};
    return {node->nodeId, node->nodeId == node->kind + 1};
}

std::uint64_t Controller::parameterRevision() { return parameterRevision_.load(std::memory_order_acquire); }

bool Controller::hasComponentHandler() {
    std::lock_guard lock(mutex_);
    return componentHandler_ != nullptr;
}

void Controller::beginEdit(ParamID id) {
    const params::DenseIndex dense = params::indexOf(id);
    if (dense < 0) return;
    eqGestureBegins(id, dense);
    // An extra rack node's parameters are no host parameters.
    const SelectedOwner owner = selectedOwnerOf(id);
    if (owner.node != 0 && !owner.home) return;
    openHostGesture(dense);
}

void Controller::performEdit(ParamID id, double normalized) {
    const params::DenseIndex dense = params::indexOf(id);
    if (dense < 0 || !(normalized >= 0.0 && normalized <= 1.0)) return;
    const EqEditNote note = eqNoteBeforeEdit(dense);
    // The result is not reported: the editor reads the value back.
    const SelectedOwner owner = selectedOwnerOf(id);
    if (owner.node != 0 && owner.home)
        editHomeNodeParameter(owner.node, id, normalized);
    else if (owner.node != 0)
        sendRackParameter(owner.node, id, normalized);
    else
        performParameterEdit(dense, params::snapNormalized(id, normalized), true);
    eqRecordEdit(note, dense);
}

void Controller::endEdit(ParamID id) {
    const params::DenseIndex dense = params::indexOf(id);
    if (dense < 0) return;
    eqGestureEnds(dense);
    closeHostGesture(dense);
}

bool Controller::editHomeNodeParameter(std::int32_t node, params::ParameterId id, double value) {
    const params::DenseIndex dense = params::indexOf(id);
    if (dense < 0 || !(value >= 0.0 && value <= 1.0)) return false;
    const double v = params::snapNormalized(id, value);
    const auto i = static_cast<std::size_t>(dense);
    bool gesture = false;
    double old = 0.0;
    {
        std::lock_guard lock(mutex_);
        gesture = hostGestures_[i].begun && hostGestures_[i].handler;
        old = values_[i];
    }
    // Inside the host's gesture the host hears of it first; a refusal ends here.
    if (gesture && !performParameterEdit(dense, v, false)) return false;
    if (sendRackParameter(node, id, v)) {
        if (!gesture) storeValue(dense, v);
        return true;
    }
    // The processor was not told: the host parameter goes back.
    bool held = false;
    {
        std::lock_guard lock(mutex_);
        held = params::sameHostValue(values_[i], v);
    }
    if (gesture && held) performParameterEdit(dense, old, false);
    return false;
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
