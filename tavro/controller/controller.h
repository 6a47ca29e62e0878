#pragma once
// TAVRO's VST3 edit controller: publishes the 657 parameters, keeps the
// controller's copy of their normalized values, and answers MIDI mapping and
// channel-context calls. Every host call arrives on the UI thread; the
// controller mutex guards the shared state and is never held while the host,
// the component handler or the peer is called.
#include "foundation/com_class.h"
#include "pluginterfaces/vst/ivstchannelcontextinfo.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstmidilearn.h"
#include "platform/clock.h"
#include "tavro/controller/eq_compare_slots.h"
#include "tavro/controller/eq_edit_history.h"
#include "tavro/controller/host.h"
#include "tavro/controller/latency_request.h"
#include "tavro/controller/stage_curve.h"
#include "tavro/controller/midi_map.h"
#include "tavro/controller/telemetry_snapshot.h"
#include "tavro/processor/messages/controller_requests.h"
#include "tavro/processor/params/parameter_model.h"
#include "tavro/processor/peer_message.h"
#include "tavro/processor/state/rack_graph.h"
#include "tavro/processor/telemetry/frame_record.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace tavro::vst3 {

struct LoudnessGroup;
struct NoiseGroup;
struct NoiseNodeGroup;
struct ReferenceGroup;
struct TelemetryFrame;

VASK_COM_CLASS_BEGIN
class Controller final : public Steinberg::Vst::IEditController,
                         public Steinberg::Vst::IConnectionPoint,
                         public Steinberg::Vst::IMidiLearn,
                         public Steinberg::Vst::IMidiMapping,
                         public Steinberg::Vst::ChannelContext::IInfoListener,
                         public ui::Host {
public:
    using tresult = Steinberg::tresult;
    using ParamID = Steinberg::Vst::ParamID;
    using ParamValue = Steinberg::Vst::ParamValue;

    // Reference count 1; the creator owns that reference.
    Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // FUnknown
    tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

    // IPluginBase
    tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    tresult PLUGIN_API terminate() override;

    // IEditController
    tresult PLUGIN_API setComponentState(Steinberg::IBStream* state) override;
    tresult PLUGIN_API setState(Steinberg::IBStream* state) override;
    tresult PLUGIN_API getState(Steinberg::IBStream* state) override;
    Steinberg::int32 PLUGIN_API getParameterCount() override;
    tresult PLUGIN_API getParameterInfo(Steinberg::int32 paramIndex, Steinberg::Vst::ParameterInfo& info) override;
    tresult PLUGIN_API getParamStringByValue(ParamID id, ParamValue valueNormalized,
                                             Steinberg::Vst::String128 string) override;
    tresult PLUGIN_API getParamValueByString(ParamID id, Steinberg::Vst::TChar* string,
                                             ParamValue& valueNormalized) override;
    ParamValue PLUGIN_API normalizedParamToPlain(ParamID id, ParamValue valueNormalized) override;
    ParamValue PLUGIN_API plainParamToNormalized(ParamID id, ParamValue plainValue) override;
    ParamValue PLUGIN_API getParamNormalized(ParamID id) override;
    tresult PLUGIN_API setParamNormalized(ParamID id, ParamValue value) override;
    tresult PLUGIN_API setComponentHandler(Steinberg::Vst::IComponentHandler* handler) override;
    Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString name) override;

    // IConnectionPoint
    tresult PLUGIN_API connect(Steinberg::Vst::IConnectionPoint* other) override;
    tresult PLUGIN_API disconnect(Steinberg::Vst::IConnectionPoint* other) override;
    tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;

    // IMidiLearn
    tresult PLUGIN_API onLiveMIDIControllerInput(Steinberg::int32 busIndex, Steinberg::int16 channel,
                                                 Steinberg::Vst::CtrlNumber midiCC) override;
    // IMidiMapping
    tresult PLUGIN_API getMidiControllerAssignment(Steinberg::int32 busIndex, Steinberg::int16 channel,
                                                   Steinberg::Vst::CtrlNumber midiControllerNumber,
                                                   ParamID& id) override;
    // ChannelContext::IInfoListener
    tresult PLUGIN_API setChannelContextInfos(Steinberg::Vst::IAttributeList* list) override;

    // ---- tavro::ui::Host: the editor's interface, in slot order ------------------------
    bool hasParameter(ParamID id) override;
    double parameterValue(ParamID id) override;
    void beginEdit(ParamID id) override;
    void performEdit(ParamID id, double normalized) override;
    void endEdit(ParamID id) override;
    bool isEqBandFree(std::int32_t band) override;
    bool addEqBand(std::int32_t band, double frequency, double gain) override;
    void readTelemetry(ui::TelemetrySnapshot& out) override;
    bool resetLoudness() override;
    bool learnNoise(std::int32_t action) override;
    bool setMonitoring(ui::MonitorSettings settings) override;
    bool loadReference(ui::WideView path) override;
    bool controlReference(std::uint32_t action, double seconds) override;
    bool computeStageCurve(const double frequencies[256], float response[512]) override;
    void setAnalyzerSources(std::uint32_t mask) override;
    bool canLearnMidi(ParamID id) override;
    ui::MidiAssignment midiAssignment(ParamID id) override;
    bool beginMidiLearn(ParamID id) override;
    void cancelMidiLearn() override;
    bool forgetMidiAssignment(ParamID id) override;
    ui::MidiLearnStatus midiLearnStatus() override;
    bool auditionEqBand(std::int32_t band) override;
    bool isStageInRack(ParamID enableId) override;
    void setStageInRack(ParamID enableId, bool inRack) override;
    ui::RackEntriesResult rackEntries(ui::RackEntry* entries, std::size_t capacity) override;
    std::int32_t addRackStage(ParamID enableId) override;
    bool moveRackStage(std::int32_t node, std::int32_t before) override;
    bool setRackStageActive(std::int32_t node, bool active) override;
    bool removeRackStage(std::int32_t node) override;
    bool selectRackStage(std::int32_t node) override;
    std::int32_t eqCompareSlot() override;
    bool selectEqCompareSlot(std::int32_t slot) override;
    bool hasComponentHandler() override;
    std::uint64_t parameterRevision() override;
    bool applyEqBands(const ui::EqBandRecord* records, std::size_t count) override;
    bool beginEditGroup() override;
    void endEditGroup() override;
    bool canStepEqHistory(bool redo) override;
    bool stepEqHistory(bool redo) override;
    ui::EqPresetContext eqPresetContext() override;
    bool saveEqPreset(ui::EqPresetContext context, ui::WideView path) override;
    bool loadEqPreset(ui::EqPresetContext context, ui::WideView path) override;
    bool isSessionBrowserAvailable() override;
    ui::SessionKey sessionKey() override;
    std::vector<ui::SessionInstance> sessionInstances(ui::SessionKey key) override;
    ui::SessionComparison compareWithInstance(ui::SessionKey other) override;
    bool setSessionAlias(ui::SessionKey key, ui::WideView alias) override;

    // ---- Used by the controller's own parts ------------------------------------------
    // Stores one value (controller mutex taken); true when it changed.
    bool storeValue(params::DenseIndex dense, double value);
    // The same with the controller mutex already held.
    bool writeValue(params::DenseIndex dense, double value);
    // Bit k set when stage kind k is switched on.
    std::uint16_t enabledStageMask();

    // The editor size in logical units (96 dpi), remembered across views.
    std::pair<std::int32_t, std::int32_t> editorSize() const;
    void storeEditorSize(std::int32_t width, std::int32_t height);

    // The rack node the editor shows, 0 for none.
    std::int32_t selectedRackNodeId() const;

    // Read-outs for tests and the editor side.
    std::uint16_t rackMask() const { return rackMask_.load(std::memory_order_relaxed); }
    std::uint64_t revision(params::DenseIndex dense) const;
    bool hostSupportsMidiLearn() const { return hostSupportsMidiLearn_.load(std::memory_order_relaxed); }
    std::u16string channelName() const;
    std::int32_t channelColour() const;
    // The last reference was dropped: the controller is being destroyed and
    // refuses what would take new references (initialize, connect, a handler).
    bool destructionBegun() const;

    // ---- Rack graph, clock and message senders (controller_senders.cpp) ----------
    // Each takes the controller mutex itself: call with the mutex free.
    // One node value to the processor; a value that needs a rebuild (22, 23,
    // 28, 917) goes as a whole topology. True when the node holds it after.
    bool sendRackParameter(std::int32_t nodeId, params::ParameterId id, double normalized);
    // Installs the proposal at once and sends it; refused, the previous graph
    // comes back (unless another topology was installed meanwhile).
    bool sendRackTopology(const RackGraph& proposal);
    // Asks the processor for the latency options the values name (at most
    // three times for one set of options, 600 ms apart; without a peer or
    // host application, once both are known). `retry`: the telemetry tick's
    // resend of an outstanding request.
    void sendEqPhaseRequest(bool retry = false);
    // "Loudness.Reset.1"; with `mark`, nothing is sent while Output Loudness
    // Enable is 0, and a reset sent shows the loudness as pending.
    bool sendLoudnessReset(bool mark);
    // IComponentHandler2::setDirty(true) when the handler offers it.
    void markDirty();
    std::optional<RackGraph> rackGraph() const;
    std::uint64_t historySerial() const;
    LatencyRequestRecord latencyRequestRecord() const {
        std::lock_guard lock(mutex_);
        return latencyRequest_;
    }
    // Runs f(telemetry records) under the controller mutex: f must not call
    // the host, the peer or a method that takes the mutex.
    template <typename F>
    decltype(auto) withTelemetry(F&& f) const {
        std::lock_guard lock(mutex_);
        return f(static_cast<const ControllerTelemetry&>(telemetry_));
    }
    template <typename F>
    decltype(auto) withTelemetry(F&& f) {
        std::lock_guard lock(mutex_);
        return f(telemetry_);
    }
    // The time source (the system's steady clock unless a test gives one).
    void useClock(const vask::platform::Clock& clock) { clock_ = &clock; }
    std::int64_t nowMs() const { return clock_->steadyNs() / 1000000; }
    std::int64_t nowNs() const { return clock_->steadyNs(); }

    // ---- MIDI map, MIDI learn and channel context (controller_midi.cpp,
    // controller_state.cpp) ----
    // Installs the map with the learn state; a changed map is announced to
    // the host (restartComponent(kMidiCCAssignmentChanged)), and when the host
    // does not take it the old map stays and the learn state shows failed.
    bool commitMidiMap(const MidiMap& map, const MidiLearnState& state);
    // Tells the host that the assignments changed (result not used).
    void notifyMidiAssignmentChanged();
    // A map read from the state chunk: learning stops, the host hears of a change.
    void applyMidiMap(MidiMap map);
    // An armed MIDI learn goes back to idle (a new processor state or handler).
    void stopArmedMidiLearn();
    MidiMap midiMap() const;

private:
    ~Controller() override;

    // ---- Editor parameter edits and host gestures (parameter_editing.cpp,
    // host_gestures.cpp) ----
    // One editor gesture on one parameter as the host sees it (mutex).
    struct HostGesture {
        Steinberg::Vst::IComponentHandler* handler = nullptr;  // referenced; null: no gesture
        std::uint8_t begun = 0;       // the host's beginEdit succeeded
        std::uint8_t endPending = 0;  // endEdit came while the host's beginEdit ran
    };
    // The host's beginEdit for the parameter; true when the gesture is open.
    bool openHostGesture(params::DenseIndex dense);
    void closeHostGesture(params::DenseIndex dense);
    // Stores the value and reports it inside the open gesture; a refusal
    // puts the old value back unless the host set the parameter meanwhile.
    bool performParameterEdit(params::DenseIndex dense, double value, bool notify);
    // What an edited value changes beyond itself (latency, loudness).
    void afterValueChange(params::ParameterId id, double value);
    // A new component handler: the gestures of the old one end through it,
    // an open group edit is closed.
    void endGesturesOfOtherHandlers(Steinberg::Vst::IComponentHandler* current);
    std::array<HostGesture, params::kParameterCount> hostGestures_{};
    Steinberg::Vst::IComponentHandler2* groupEditHandler_ = nullptr;  // referenced (mutex)
    bool groupEditStarting_ = false;

    // ---- Rack editing (rack_editing.cpp) ----
    // The graph the home stages form while there is no rack graph (mutex held).
    RackGraph homeRackGraph() const;
    // What a structural edit starts from: a copy of the rack graph, else the
    // home stages' graph; none when out of memory.
    std::optional<RackGraph> proposeRackGraph();
    // A home rack node's parameter: the host's performEdit inside an open
    // gesture, and Rack.Parameter.1; the host parameter goes back when the
    // message fails.
    bool editHomeNodeParameter(std::int32_t node, params::ParameterId id, double value);
    // The rack node whose kind owns `id` when it is the selected one (0: none).
    struct SelectedOwner {
        std::int32_t node = 0;
        bool home = false;
    };
    SelectedOwner selectedOwnerOf(params::ParameterId id) const;

    // ---- EQ history recording of editor gestures (bodies with the EQ edit
    // history) ----
    struct EqEditNote {  // what performEdit saw before the edit
        std::int32_t node = 0;
        bool valid = false;
        double before = 0.0;
        std::uint64_t generation = 0;
    };
    void eqGestureBegins(params::ParameterId id, params::DenseIndex dense);
    EqEditNote eqNoteBeforeEdit(params::DenseIndex dense);
    void eqRecordEdit(const EqEditNote& note, params::DenseIndex dense);
    void eqGestureEnds(params::DenseIndex dense);
    bool eqOpenGroup();   // true when a local EQ group opened
    void eqCloseGroup();  // clears the group flag and closes the step
    void eqDropOpenStep();  // a new component handler
    // ---- Processor reports (controller_messages.cpp) ----
    // A latency restart to ask the host for once the mutex is free: for the
    // latency request record and/or the rack status.
    struct RestartAsk {
        bool latency = false;
        std::uint64_t generation = 0;
        std::uint32_t attempt = 0;
        bool rack = false;
        std::int64_t rackRequested = 0;
        std::uint32_t rackCount = 0;
    };
    void receiveRackGroup(Steinberg::Vst::IAttributeList* list, RestartAsk& ask);
    void takePhaseStatus(const PhaseReport& report, RestartAsk& ask);  // mutex held
    void askLatencyRestart(const RestartAsk& ask);
    // The snapshot's pending flags for newly wanted options (mutex held).
    void refreshPendingOptions(std::uint8_t wanted) noexcept;
    tresult receiveTelemetryFrame(Steinberg::Vst::IAttributeList& list, const PhaseReport& phase);
    // The frame's groups into the records (mutex held).
    void takeLoudnessGroup(const LoudnessGroup* group, std::uint64_t ticket);
    void takeReferenceGroup(const ReferenceGroup& group);
    void takeNoiseGroup(const NoiseGroup& group);
    void takeNoiseNodeGroup(const NoiseNodeGroup& group);
    void takeMeterBlock(const TelemetryFrame& frame, const PhaseReport& phase, std::uint32_t channels);
    // A changed value hides the meter values computed with the old one
    // (writeValue, mutex held).
    void stampSettingsOf(params::DenseIndex dense) noexcept;
    // ---- MIDI (mutex held) ----
    bool readMidiMap(Steinberg::IBStream* state, MidiMap& out);
    void expireMidiLearn();
    // Name and colour into this instance's session registry entry (lock
    // order: controller mutex, then the registry's).
    void pushChannelContext();
    // A request that found no peer or host sends once both are known.
    void sendDeferredRequest();
    // Blank telemetry and records, the latency request started over
    // (mutex held): on connect, disconnect and terminate.
    void resetTelemetry() noexcept;
    // The value the host sees of a parameter at dense index `dense` (mutex held).
    double hostValueLocked(Steinberg::Vst::ParamID id, std::size_t dense) const;

    std::atomic<std::int32_t> refCount_{1};
    std::atomic<bool> destructionBegun_{false};
    mutable std::mutex mutex_;

    // Editor size in logical units, remembered across views (mutex).
    std::int32_t editorWidth_ = 1120;
    std::int32_t editorHeight_ = 680;
    // Bit k: stage kind k is shown in the editor's rack strip.
    std::atomic<std::uint16_t> rackMask_{0};

    params::ParameterValues values_;
    std::array<std::uint64_t, params::kParameterCount> revisions_{};
    // Advanced after every change of what parameterValue or isEqBandFree can
    // answer: a value, the rack graph, the selected node, a band's busy or
    // unsettled mark, the component handler. Written after the change it
    // follows, so an editor that reads it before the values sees a later
    // change at its next read.
    std::atomic<std::uint64_t> parameterRevision_{1};
    void advanceParameterRevision() noexcept { parameterRevision_.fetch_add(1, std::memory_order_acq_rel); }
    // The EQ bands' settings hashes of the values a meter block is checked
    // against, kept while the parameter revision and those values stay (mutex).
    struct BandHashes {
        std::uint64_t revision = 0;  // 0: nothing kept
        const params::ParameterValues* values = nullptr;
        std::array<std::uint64_t, params::kBandCount> hashes{};
    } bandHashes_;
    std::uint64_t bandSettingsHashLocked(const params::ParameterValues& values, std::size_t band);

    Steinberg::Vst::IComponentHandler* componentHandler_ = nullptr;
    Steinberg::Vst::IHostApplication* hostApplication_ = nullptr;
    Steinberg::Vst::IConnectionPoint* peer_ = nullptr;
    std::atomic<bool> hostSupportsMidiLearn_{true};

    // The latency options asked for and the restarts asked (mutex).
    LatencyRequestRecord latencyRequest_;

    // ---- Rack graph (mutex): absent until a processor state or a topology
    // edit brings one; the serial counts every topology installed.
    std::optional<RackGraph> rackGraph_;
    std::uint64_t historySerial_ = 0;
    const vask::platform::Clock* clock_ = &vask::platform::SystemClock::instance();

    // ---- Telemetry snapshot, status records and settings stamps (mutex).
    ControllerTelemetry telemetry_;
    // Made once, so that a telemetry poll puts no frame on the heap: the
    // frame a telemetry message is decoded into (incomingFrameMutex_, taken
    // before the mutex and nowhere else). The meter block goes straight
    // into the snapshot.
    std::mutex incomingFrameMutex_;
    std::unique_ptr<TelemetryFrame> incomingFrame_;

    // Channel context from the host.
    std::array<char16_t, 81> channelName_{};
    std::int32_t channelColour_ = 0;

    // ---- EQ bands, compare slots, edit history, EQ presets, editor commands and
    // curves (controller_eq_edit.cpp, controller_eq_presets.cpp,
    // controller_editor_commands.cpp). UI thread; the mutex only for values,
    // graph and telemetry. ----
public:
    // The EQ node the selection shows: 3 without a rack graph; with one, the
    // selected node (3 when none) when it exists and is an EQ, else 0.
    std::int32_t curveEqNode() const;
    // The EQ node edits are recorded for (0: none).
    std::int32_t eqEditTarget() const;
    // The value of `dense` in EQ node `node`; nothing when it cannot be read.
    std::optional<double> eqNodeValue(std::int32_t node, std::uint64_t dense) const;
    // The node's 556 EQ values in preset order; false when the node does not exist.
    bool currentEqValues(std::int32_t node, EqPresetValues& out) const;
    // Sets every value that differs between current and target (rack: one
    // topology; home EQ: host gestures in one group, put back on failure).
    bool applyEqValues(std::int32_t node, const EqPresetValues& current, const EqPresetValues& target,
                       std::uint64_t generation);
    // Advanced by every processor state the controller takes.
    std::uint64_t stateGeneration() const;
    // A processor state was taken: the open step, the history, the A/B
    // slots and the unsettled bands go, the state generation advances.
    void resetEqEditing();
    // A rack node was removed: its history entries and A/B slots go.
    void forgetEqNode(std::int32_t node);
    bool applyingEqHistory() const { return applyingHistory_; }
    const EqEditHistory& eqHistoryForTest() const { return eqHistory_; }
    bool bandUnsettledForTest(std::size_t band) const { return band < bandUnsettled_.size() && bandUnsettled_[band]; }
    // Asks the processor for telemetry, at most every 32 ms.
    void requestTelemetry();

private:
    // A value to write: where, what it must read before, what it becomes.
    struct EqWrite {
        std::size_t dense = 0;
        double expected = 0.0;
        double target = 0.0;
    };
    // Editor: the editor's group (beginEditGroup); Direct: a host group edit alone.
    enum class EqHostGroup { Editor, Direct };
    std::int32_t curveEqNodeLocked() const;
    std::int32_t eqEditTargetLocked() const;
    std::optional<double> eqNodeValueLocked(std::int32_t node, std::uint64_t dense) const;
    std::int32_t selectedRackEq() const;  // the selected rack EQ node, 0 without one
    void closeEqEditStep();
    void pushEqHistory(std::int32_t node, std::vector<EqValueChange> changes);
    std::optional<EqHistoryEntry> findEqHistoryStep(bool redo);
    bool applyEqHistoryStep(std::int32_t node, const std::vector<EqValueChange>& changes, bool redo);
    bool writeEqNodeInRack(std::int32_t node, std::span<const EqWrite> writes);
    bool writeEqThroughHost(std::span<const EqWrite> writes, EqHostGroup group, const std::function<bool()>& stillCurrent);
    bool eqPresetContextCurrent(const ui::EqPresetContext& context) const;
    // The processor's connection and the host application, taken together
    // under the lock with a reference each; false when either is missing.
    bool processorAndHost(Steinberg::IPtr<Steinberg::Vst::IConnectionPoint>& peer,
                          Steinberg::IPtr<Steinberg::Vst::IHostApplication>& host) const;
    // One message to the processor; true when it answered kResultOk.
    bool sendToProcessor(const char* id, const std::function<bool(Steinberg::Vst::IAttributeList*)>& fill);
    // "Telemetry.Request.1" in a kept message; true when the processor answered kResultOk.
    bool sendTelemetryRequest(const TelemetryRequest& request);
    static constexpr std::size_t kRequestKeys = 8;
    bool sendReferenceTransport(std::int32_t action, double seconds, std::uint64_t revision);
    bool sendReferenceLoad(const std::u16string& path);
    bool sendBandAudition(std::int32_t band, std::uint32_t stage);
    bool sendMonitorSettings(std::uint32_t settings);
    // The latency mode (EQ linear phase, Multiband on, Clip oversampling)
    // and the EQ linear resolution a rack node runs with; -1 when unknown.
    std::int32_t effectiveLatencyModeLocked(const dsp::RackStageSettings& entry) const;
    std::int32_t effectiveLinearResolutionLocked(const dsp::RackStageSettings& entry) const;
    // A pending noise command that cannot run until a latency change is carried out.
    bool noiseCommandStalledLocked(bool commandPending) const;

    EqEditStep eqStep_;
    EqEditHistory eqHistory_;
    EqCompareRecords compareRecords_;
    std::atomic<std::uint64_t> stateGeneration_{0};
    bool applyingHistory_ = false;
    bool applyingEqValues_ = false;
    std::array<bool, params::kBandCount> bandBusy_{};
    std::array<bool, params::kBandCount> bandUnsettled_{};
    std::int32_t auditionNode_ = 0;  // the rack node of a running band solo; 0 none or the fixed chain
    // The rack node whose parameters the editor shows (0 none), under the
    // mutex; rack editing selects it.
    std::int32_t selectedNode_ = 0;
    StageCurve stageCurve_;
    // ---- MIDI map and learn state (mutex); the flag is set only while the
    // controller is inside its own restartComponent(kMidiCCAssignmentChanged).
    MidiMap midiMap_;
    MidiLearnState midiLearn_;
    std::atomic<bool> midiRestartInProgress_{false};
    // ---- The telemetry requests: written into a record and sent in kept
    // host messages (from one request to the next only the ticket changes);
    // the busy word admits one sender, another one meanwhile sends a whole
    // message of its own.
    std::atomic<bool> requestSenderBusy_{false};
    FrameRecord requestRecord_{kRequestKeys, 0};
    KeptFrameMessages keptRequests_{kRequestKeys, 0};
};
VASK_COM_CLASS_END

}  // namespace tavro::vst3
