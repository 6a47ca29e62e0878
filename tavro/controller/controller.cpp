#include "tavro/controller/controller.h"

#include "pluginterfaces/vst/ivstpluginterfacesupport.h"
#include "tavro/controller/parameter_info.h"
#include "tavro/controller/view.h"
#include "tavro/processor/params/display_text.h"
#include "tavro/processor/peer_message.h"
#include "tavro/processor/state_stream.h"
#include "tavro/processor/telemetry/telemetry_buffer.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace tavro::vst3 {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

bool iidIs(const TUID iid, const TUID other) { return std::memcmp(iid, other, sizeof(TUID)) == 0; }

bool isNormalized(double v) { return v >= 0.0 && v <= 1.0; }

// Holds one reference to an interface for the length of a call.
template <typename T>
class Lease {
public:
    explicit Lease(T* object) : object_(object) {
        if (object_) object_->addRef();
    }
    ~Lease() {
        if (object_) object_->release();
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

private:
    T* object_;
};

}  // namespace

Controller::Controller()
    : values_(params::defaultValues()),
      incomingFrame_(std::make_unique<TelemetryFrame>()) {}

// Runs from the first release to 0 only. The host's objects are taken out
// before any of them is released: a release may call back into the
// controller (disconnect, terminate, setComponentHandler(nullptr)), which then
// finds nothing to release a second time.
Controller::~Controller() {
    // No other thread holds a reference any more: no lock is needed.
    IComponentHandler* handler = std::exchange(componentHandler_, nullptr);
    IHostApplication* host = std::exchange(hostApplication_, nullptr);
    IConnectionPoint* peer = std::exchange(peer_, nullptr);
    IComponentHandler2* group = std::exchange(groupEditHandler_, nullptr);
    for (HostGesture& gesture : hostGestures_)
        if (IComponentHandler* opener = std::exchange(gesture.handler, nullptr)) opener->release();
    if (group) group->release();
    if (handler) handler->release();
    if (host) host->release();
    if (peer) peer->release();
}

// ---- FUnknown -------------------------------------------------------------------

tresult PLUGIN_API Controller::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (!iid) return kNoInterface;
    if (iidIs(iid, FUnknown::iid) || iidIs(iid, IPluginBase::iid) || iidIs(iid, IEditController::iid))
        *obj = static_cast<IEditController*>(this);
    else if (iidIs(iid, IConnectionPoint::iid))
        *obj = static_cast<IConnectionPoint*>(this);
    else if (iidIs(iid, IMidiLearn::iid))
        *obj = static_cast<IMidiLearn*>(this);
    else if (iidIs(iid, IMidiMapping::iid))
        *obj = static_cast<IMidiMapping*>(this);
    else if (iidIs(iid, ChannelContext::IInfoListener::iid))
        *obj = static_cast<ChannelContext::IInfoListener*>(this);
    else
        return kNoInterface;
    addRef();
    return kResultOk;
}

uint32 PLUGIN_API Controller::addRef() {
    return static_cast<uint32>(refCount_.fetch_add(1, std::memory_order_relaxed) + 1);
}

// Only the first fall to 0 destroys: the destructor releases the host's
// handler, the host and the peer, and a host that adds and drops a reference
// on the controller from there brings the count back to 0 on an object
// already going.
uint32 PLUGIN_API Controller::release() {
    const std::int32_t count = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0 && !destructionBegun_.exchange(true, std::memory_order_acq_rel)) delete this;
    return static_cast<uint32>(count);
}

bool Controller::destructionBegun() const { return destructionBegun_.load(std::memory_order_acquire); }

// ---- Lifecycle ---------------------------------------------------------------------

tresult PLUGIN_API Controller::initialize(FUnknown* context) {
    // Nothing taken once destruction has begun would be released again.
    if (destructionBegun()) return kResultFalse;
    IHostApplication* host = nullptr;
    bool learning = true;
    if (context) {
        if (context->queryInterface(IHostApplication::iid, reinterpret_cast<void**>(&host)) != kResultOk) host = nullptr;
        IPlugInterfaceSupport* support = nullptr;
        if (context->queryInterface(IPlugInterfaceSupport::iid, reinterpret_cast<void**>(&support)) == kResultOk &&
            support) {
            learning = support->isPlugInterfaceSupported(IMidiLearn::iid) == kResultOk &&
                       support->isPlugInterfaceSupported(IMidiMapping::iid) == kResultOk;
            support->release();
        }
    }
    hostSupportsMidiLearn_.store(learning, std::memory_order_relaxed);
    IHostApplication* old = nullptr;
    try {
        std::lock_guard lock(mutex_);
        old = hostApplication_;
        hostApplication_ = host;
    } catch (...) {
        if (host) host->release();
        return kResultOk;
    }
    if (old) old->release();
    sendDeferredRequest();
    return kResultOk;
}

tresult PLUGIN_API Controller::terminate() {
    setComponentHandler(nullptr);
    IConnectionPoint* peer = nullptr;
    IHostApplication* host = nullptr;
    try {
        std::lock_guard lock(mutex_);
        peer = peer_;
        host = hostApplication_;
        peer_ = nullptr;
        hostApplication_ = nullptr;
        latencyRequest_.clearDeferred();
        resetTelemetry();
    } catch (...) {
        return kResultOk;
    }
    if (peer) peer->release();
    if (host) host->release();
    // The kept request messages go with the host (unless a request is being
    // sent right now: then the next one finds the host gone).
    if (!requestSenderBusy_.exchange(true, std::memory_order_acquire)) {
        keptRequests_.drop();
        requestSenderBusy_.store(false, std::memory_order_release);
    }
    return kResultOk;
}

// The processor's state chunk gives the controller its values (defaults
// where the chunk's version holds none) and its rack graph (or none); a chunk
// the reader refuses changes nothing.
tresult PLUGIN_API Controller::setComponentState(IBStream* state) {
    if (!state) return kInvalidArgument;
    try {
        auto chunk = std::make_unique<ProcessorState>();
        StreamInput in(state);
        if (!readProcessorState(in, *chunk)) return kInvalidArgument;
        stopArmedMidiLearn();
        {
            std::lock_guard lock(mutex_);
            rackGraph_ = std::move(chunk->graph);
            ++historySerial_;
            if (!rackGraph_ || !rackGraph_->find(selectedNode_)) selectedNode_ = 0;
            telemetry_.noiseNode = NoiseNodeStatusRecord{};
            telemetry_.stampGroup(StampGroup::NoiseReadout, telemetry_.nextStamp());
            for (std::size_t i = 0; i < params::kParameterCount; ++i)
                writeValue(static_cast<params::DenseIndex>(i), chunk->values[i]);
            advanceParameterRevision();  // the rack graph and the selection too
        }
        resetEqEditing();
        rackMask_.fetch_or(enabledStageMask(), std::memory_order_relaxed);
        sendEqPhaseRequest();
        return kResultOk;
    } catch (...) {
        return kInternalError;
    }
}

// ---- Parameters ---------------------------------------------------------------------

int32 PLUGIN_API Controller::getParameterCount() { return static_cast<int32>(params::kParameterCount); }

tresult PLUGIN_API Controller::getParameterInfo(int32 paramIndex, ParameterInfo& info) {
    return fillParameterInfo(paramIndex, info) ? kResultOk : kInvalidArgument;
}

tresult PLUGIN_API Controller::getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) {
    if (!string || !params::isParameter(id) || !isNormalized(valueNormalized)) return kInvalidArgument;
    char16_t text[params::kMaxValueTextUnits + 1];
    params::formatValue(id, params::snapNormalized(id, valueNormalized), text, std::size(text));
    params::copyName128(string, text);
    return kResultOk;
}

tresult PLUGIN_API Controller::getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) {
    if (!params::isParameter(id)) return kInvalidArgument;
    double value = 0.0;
    if (!params::parseValue(id, string, value)) return kInvalidArgument;
    valueNormalized = value;
    return kResultOk;
}

ParamValue PLUGIN_API Controller::normalizedParamToPlain(ParamID id, ParamValue valueNormalized) {
    return params::isParameter(id) ? params::toPlain(id, valueNormalized) : 0.0;
}

ParamValue PLUGIN_API Controller::plainParamToNormalized(ParamID id, ParamValue plainValue) {
    return params::isParameter(id) ? params::toNormalized(id, plainValue) : 0.0;
}

// With a rack graph a stage's parameter reads from the stage's home node; a
// stage whose home node is not in the rack reads as switched off.
ParamValue PLUGIN_API Controller::getParamNormalized(ParamID id) {
    const params::DenseIndex dense = params::indexOf(id);
    if (dense < 0) return 0.0;
    const auto i = static_cast<std::size_t>(dense);
    try {
        std::lock_guard lock(mutex_);
        return hostValueLocked(id, i);
    } catch (...) {
        return 0.0;
    }
}

// The value the host sees (mutex held): a stage parameter's from the rack's
// home node of its stage while a rack graph holds one.
double Controller::hostValueLocked(ParamID id, std::size_t dense) const {
    if (rackGraph_) {
        const std::int32_t kind = params::stageKindOf(id);
        if (kind >= 0) {
            if (const dsp::RackStageSettings* home = rackGraph_->find(kind + 1)) return home->values[dense];
            if (id == params::stageEnableIds[static_cast<std::size_t>(kind)]) return 0.0;
        }
    }
    return values_[dense];
}

tresult PLUGIN_API Controller::setParamNormalized(ParamID id, ParamValue value) {
    const params::DenseIndex dense = params::indexOf(id);
    if (dense < 0 || !isNormalized(value)) return kInvalidArgument;
    const double v = params::snapNormalized(id, value);
    try {
        // A stage parameter while the rack holds the stage's home node.
        const std::int32_t kind = params::stageKindOf(id);
        bool homeNode = false;
        double old = 0.0;
        {
            std::lock_guard lock(mutex_);
            homeNode = rackGraph_ && kind >= 0 && rackGraph_->find(kind + 1) != nullptr;
            old = values_[static_cast<std::size_t>(dense)];
        }
        if (homeNode && params::isLatencySetting(id)) {
            // Needs a rebuild: the processor must take it first.
            if (!sendRackParameter(kind + 1, id, v)) return kResultFalse;
            storeValue(dense, v);
            return kResultOk;
        }
        if (storeValue(dense, v)) {
            const std::uint16_t bit = params::stageEnableBit(id);
            if (bit != 0 && (old != 0.0 || v != 0.0)) rackMask_.fetch_or(bit, std::memory_order_relaxed);
            if (params::isLatencySetting(id)) sendEqPhaseRequest();
            if (id == params::ids::kOutputLoudnessEnable && v == 0.0) sendLoudnessReset(false);
        }
        if (homeNode) {
            std::lock_guard lock(mutex_);
            if (rackGraph_) rackGraph_->setNodeParameter(static_cast<params::RackParameterKey>(id), v);
            advanceParameterRevision();
        }
    } catch (...) {
        return kInternalError;
    }
    return kResultOk;
}

bool Controller::storeValue(params::DenseIndex dense, double value) {
    std::lock_guard lock(mutex_);
    return writeValue(dense, value);
}

bool Controller::writeValue(params::DenseIndex dense, double value) {
    if (dense < 0 || dense >= static_cast<params::DenseIndex>(params::kParameterCount)) return false;
    const auto i = static_cast<std::size_t>(dense);
    // NaN on either side counts as a change.
    const bool changed = !(values_[i] == value);
    values_[i] = value;
    ++revisions_[i];
    advanceParameterRevision();
    if (changed) stampSettingsOf(dense);
    return changed;
}

// A stage's switch as the selected rack node shows it when that node is of
// the stage's kind, else as the host sees it.
std::uint16_t Controller::enabledStageMask() {
    std::uint16_t mask = 0;
    for (std::size_t kind = 0; kind < params::kStageKindCount; ++kind) {
        const params::ParameterId id = params::stageEnableIds[kind];
        double value = 0.0;
        bool fromNode = false;
        {
            std::lock_guard lock(mutex_);
            if (const dsp::RackStageSettings* node = rackGraph_ ? rackGraph_->find(selectedNode_) : nullptr;
                node && params::stageOwns(static_cast<std::uint32_t>(node->kind), id)) {
                value = node->values[static_cast<std::size_t>(params::indexOf(id))];
                fromNode = true;
            }
        }
        if (!fromNode) value = getParamNormalized(id);
        if (value != 0.0) mask = static_cast<std::uint16_t>(mask | (1u << kind));
    }
    return mask;
}

std::uint64_t Controller::revision(params::DenseIndex dense) const {
    if (dense < 0 || dense >= static_cast<params::DenseIndex>(params::kParameterCount)) return 0;
    std::lock_guard lock(mutex_);
    return revisions_[static_cast<std::size_t>(dense)];
}

tresult PLUGIN_API Controller::setComponentHandler(IComponentHandler* handler) {
    if (handler && destructionBegun()) return kResultFalse;
    Lease<Controller> keepAlive(this);
    // The host is called with the mutex free: its addRef may call back.
    if (handler) handler->addRef();
    IComponentHandler* drop = handler;  // given back unless it is kept
    bool changed = false;
    try {
        std::lock_guard lock(mutex_);
        if (handler != componentHandler_) {
            drop = componentHandler_;
            componentHandler_ = handler;
            changed = true;
            advanceParameterRevision();  // bands can be added only with a handler
        }
    } catch (...) {
        if (drop) drop->release();
        return kInternalError;
    }
    if (drop) drop->release();
    if (!changed) return kResultOk;
    stopArmedMidiLearn();
    // The gestures and the group edit opened through the old handler end
    // through it; the EQ step they fed is dropped.
    eqDropOpenStep();
    endGesturesOfOtherHandlers(handler);
    endEditGroup();
    // The new handler's host learns the MIDI assignments.
    bool announce = false;
    try {
        std::lock_guard lock(mutex_);
        announce = handler && componentHandler_ == handler && !midiMap_.empty();
    } catch (...) {
    }
    if (announce) notifyMidiAssignmentChanged();
    return kResultOk;
}

// A view for "editor" while the module has an editor window; the caller
// owns the view's one reference.
IPlugView* PLUGIN_API Controller::createView(FIDString name) {
    if (!name || std::strcmp(name, "editor") != 0 || !ui::editorWindowServices()) return nullptr;
    return new (std::nothrow) View(*this);
}

std::pair<std::int32_t, std::int32_t> Controller::editorSize() const {
    std::lock_guard lock(mutex_);
    return {editorWidth_, editorHeight_};
}

void Controller::storeEditorSize(std::int32_t width, std::int32_t height) {
    std::lock_guard lock(mutex_);
    editorWidth_ = width;
    editorHeight_ = height;
}

}  // namespace tavro::vst3
