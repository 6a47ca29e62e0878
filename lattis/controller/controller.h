#pragma once
// The LATTIS edit controller created by the module's factory: the generic
// model controller over the 59 LATTIS parameters, extended by
//  - a 60th host parameter, "Time Trigger" (ParamID 'VTRG'), a flag that
//    exists only at the host interface (the processor reads its changes
//    from the parameter queues);
//  - the private link to the processor (IConnectionPoint) with the
//    connection challenge, through which both sides learn the correlation
//    that later private exchanges carry;
//  - the editor-facing interfaces: vask::lattiseditor::Delegate (edit
//    gestures, typed offset commit, displays, private exchanges, the host's
//    parameter menu), vask::lattissession::Access (the editor session
//    record) and FactoryPresetAccess;
//  - createView("editor").
//
// All entries run on the host's UI thread (a host may restore states from
// another thread, one call at a time) and may be re-entered from the host
// calls they make; every operation that calls into the host or the
// peer holds a lease on the controller and re-checks its conditions after
// the call. The reference count is shared by all interfaces.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>

#include "foundation/com_class.h"
#include "foundation/entry_gate.h"
#include "foundation/model_controller.h"
#include "foundation/private_component_messages.h"
#include "lattis/controller/controller_time_state.h"
#include "foundation/scope_wire.h"
#include "lattis/controller/delegate.h"
#include "lattis/controller/factory_preset_access.h"
#include "lattis/controller/session_access.h"
#include "lattis/processor/parameters.h"
#include "pluginterfaces/vst/ivstmessage.h"

namespace lattismodule {

VASK_COM_CLASS_BEGIN
class Controller final : public vask::foundation::ModelController<vask::lattislab::HostParameters>,
                         public Steinberg::Vst::IConnectionPoint,
                         public vask::lattiseditor::Delegate,
                         public vask::lattiscompat::FactoryPresetAccess,
                         public vask::lattissession::Access {
public:
    using Base = vask::foundation::ModelController<vask::lattislab::HostParameters>;
    using Values = vask::lattislab::HostParameters::Values;
    using tresult = Steinberg::tresult;

    static constexpr Steinberg::Vst::ParamID kTimeTriggerId = 0x56545247u;  // "Time Trigger"
    static constexpr Steinberg::int32 kTimeTriggerHostIndex = 59;
    static constexpr Steinberg::int32 kHostParameterCount = 60;

    // The connection challenge as the controller last saw it.
    struct ChallengeState {
        bool sending = false;
        bool receiving = false;
        std::uint64_t count = 0;              // challenges begun; each token is the count after it
        std::uint64_t session = 0;            // this side's session when the last challenge began
        std::uint64_t pending = 0;            // token awaiting its reply, 0 = none
        std::uint64_t processorSession = 0;   // learned from the accepted reply
        std::uint64_t lastProcessorRevision = 0;
        std::uint64_t token = 0;              // token of the accepted reply, 0 until one is accepted
    };

    Controller() noexcept;
    ~Controller() override;

    // --- FUnknown (shared by every interface) ---
    tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return Base::addRef(); }
    Steinberg::uint32 PLUGIN_API release() override { return Base::release(); }

    // --- IPluginBase / IEditController ---
    tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    tresult PLUGIN_API terminate() override;
    tresult PLUGIN_API setComponentState(Steinberg::IBStream* stream) override;
    tresult PLUGIN_API setState(Steinberg::IBStream* stream) override;
    tresult PLUGIN_API getState(Steinberg::IBStream* stream) override;
    Steinberg::int32 PLUGIN_API getParameterCount() override;
    tresult PLUGIN_API getParameterInfo(Steinberg::int32 hostIndex, Steinberg::Vst::ParameterInfo& info) override;
    tresult PLUGIN_API getParamStringByValue(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value,
                                             Steinberg::Vst::String128 string) override;
    tresult PLUGIN_API getParamValueByString(Steinberg::Vst::ParamID id, Steinberg::Vst::TChar* string,
                                             Steinberg::Vst::ParamValue& valueNormalized) override;
    Steinberg::Vst::ParamValue PLUGIN_API normalizedParamToPlain(Steinberg::Vst::ParamID id,
                                                                 Steinberg::Vst::ParamValue value) override;
    Steinberg::Vst::ParamValue PLUGIN_API plainParamToNormalized(Steinberg::Vst::ParamID id,
                                                                 Steinberg::Vst::ParamValue value) override;
    Steinberg::Vst::ParamValue PLUGIN_API getParamNormalized(Steinberg::Vst::ParamID id) override;
    tresult PLUGIN_API setParamNormalized(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override;
    tresult PLUGIN_API setComponentHandler(Steinberg::Vst::IComponentHandler* handler) override;
    Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString name) override;

    // --- IConnectionPoint ---
    tresult PLUGIN_API connect(Steinberg::Vst::IConnectionPoint* other) override;
    tresult PLUGIN_API disconnect(Steinberg::Vst::IConnectionPoint* other) override;
    tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;

    // Runs the connection challenge on the current connection: true when
    // the request was delivered and, when answered inside the delivery, its
    // reply accepted; a host that holds messages leaves the challenge
    // pending until the reply arrives. Called by the exchanges that need a
    // correlation.
    bool beginPrivateChallenge();
    const ChallengeState& challengeState() const noexcept { return challenge_; }
    // The correlation is confirmed for the current session.
    bool challengeConfirmed() const noexcept;

    // --- Delegate ---
    lattis_midi_control::Packet observePrivateMidiKick() override;
    bool refreshPrivateMidiKick() override;
    bool advancePrivateMidiKick() override;
    bool configurePrivateMidiKick(lattis_midi_control::Packet cached, bool enabled, int channel) override;
    vask::lattiseditor::RestoredTime observePrivateRestoredTime() override;
    lattis_fixed_trigger::Packet observePrivateFixedTrigger() override;
    bool readPrivateFixedTrigger() override;
    bool submitPrivateFixedTrigger(lattis_fixed_trigger::Packet packet) override;
    lattis_fixed_control::Packet observePrivateFixedTime() override;
    bool refreshPrivateFixedTime() override;
    bool advancePrivateFixedTime() override;
    bool preparePrivateFixedTime(lattis_fixed_control::Packet packet, lattis_new_time::Plan plan) override;
    bool beginEditedTimePreview(std::uint64_t owner, std::uint64_t token) override;
    bool abandonEditedTimePreview(std::uint64_t owner, std::uint64_t token, bool flag) override;
    bool sendEditedTimePreview(std::uint64_t owner, std::uint64_t token, lattis_fixed_control::Packet packet,
                               lattis_new_time::Plan plan) override;
    std::optional<lattis_edited_preview::Packet> editedTimePreviewReceipt() override;
    bool readEditedTimePreviewCompletion(std::uint64_t owner, std::uint64_t token) override;
    std::optional<lattis_edited_preview::Completion> editedTimePreviewCompletion() override;
    bool stagePrivateArrangement(lattis_fixed_control::Packet packet, lattis_new_time::Plan plan,
                                 bool secondKind) override;
    void retain() override;
    void relinquish() override;
    vask::lattiseditor::ParameterValues parameters() const override;
    bool begin(int index) override;
    bool change(int index, float normalized) override;
    void end(int index) override;
    bool poll(vask::foundation::ScopeSnapshot& scope, float& sampleRate) override;
    bool connected() const override;
    bool pollSync(vask::lattiswave::Snapshot& wave) override;
    bool pollHistory(vask::foundation::ScopeSnapshot& history, float& sampleRate, int spanMs) override;
    vask::lattiseditor::RestoredBands observePrivateBands() override;
    vask::lattiseditor::PrivateTelemetryRoute observePrivateTelemetryRoute() override;
    vask::lattiseditor::PrivateBlockMeter observePrivateBlockMeter() override;
    vask::lattiseditor::ActiveDepthState observePrivateActiveDepth() override;
    bool readPrivateActiveDepth(int band) override;
    bool submitPrivateActiveDepth(lattis_active_depth::Packet packet, float depth) override;
    vask::lattiseditor::BandEditStatus observePrivateBandEdit() override;
    bool advancePrivateBandEdit() override;
    bool refreshPrivateBandEdit() override;
    bool requestPrivateSyncCurveEdit(lattis_snapshot::Header header, int band, lattis_private::CurveEdit edit,
                                     int point, float time) override;
    bool requestPrivateSyncNodeMove(lattis_snapshot::Header header, int band, int point, float time,
                                    float cut) override;
    bool requestPrivateSyncNodeCut(lattis_snapshot::Header header, int band, int point, float cut) override;
    bool requestPrivateStagedSyncCurve(lattis_snapshot::Header header, int band, lattis_private::StagedCurveEdit edit,
                                       int point, float time, float cut) override;
    bool requestPrivateReturnFullBand(lattis_snapshot::Header header, bool cancel) override;
    bool requestPrivateBandSetup(lattis_snapshot::Header header) override;
    bool requestPrivateNextSyncActivation(lattis_snapshot::Header header, bool toBands) override;
    bool requestPrivateSyncBandDepth(lattis_snapshot::Header header, int band, float depth) override;
    bool captureOffsetContext(vask::lattiseditor::OffsetEditContext& context) override;
    vask::lattiseditor::OffsetEditResult commitOffset(vask::lattiseditor::OffsetEditContext context, float normalized,
                                                      void* caller, vask::lattiseditor::Liveness alive) override;
    bool pollKick(vask::lattiskick::Snapshot& wave) override;
    vask::foundation::hostmenu::Result showHostParameterMenu(int index, Steinberg::IPlugView* view, int x, int y,
                                                             const vask::foundation::hostmenu::Entry* entries,
                                                             int count, void* caller,
                                                             vask::lattiseditor::Liveness alive) override;

    // --- FactoryPresetAccess ---
    bool applyFactoryPreset(int index) override;

    // --- Access ---
    tresult PLUGIN_API editorSession(vask::lattissession::Snapshot* out) override;
    tresult PLUGIN_API selectComparison(Steinberg::uint8 slot) override;
    tresult PLUGIN_API copyComparison() override;
    tresult PLUGIN_API editorSettings(const vask::lattissession::Settings* settings,
                                      std::uint64_t expectedEpoch) override;

    // The edited-preview submission and completion read behind Delegate
    // slots 14 and 16 (controller_edited_preview.cpp).
    bool submitEditedPreviewForTest(std::uint64_t owner, std::uint64_t token,
                                    const lattis_fixed_control::Packet& observed, const lattis_new_time::Plan& plan);
    bool readEditedPreviewCompletionForTest(std::uint64_t owner, std::uint64_t token);
    // The Time exchanges' records (tests).
    const ControllerTimeState& timeExchanges() const noexcept { return time_; }

    // Recalls 59 values as host edits (one group edit when the host offers
    // it), unless a state is applied meanwhile (`expectedEpoch` no longer
    // current). Never recalls the bypass; never leaves an edit begun.
    bool recall(const Values& target, std::uint64_t expectedEpoch);

    // --- observers ---
    // The last settings submission and, once answered, its result (status
    // 1 pending, 2 applied, 3 refused, 4 stale).
    const lattis_submit::Header& submissionRecord() const noexcept { return submission_; }
    // A change was applied and the host has not been told yet.
    bool privateDirtyPending() const noexcept { return dirtyPending_; }
    bool timeTrigger() const noexcept { return timeTrigger_; }
    std::uint64_t stateEpoch() const;
    bool sessionReady() const noexcept { return sessionReady_; }
    bool terminated() const noexcept { return terminated_.load(); }
    // Component states mirrored so far (0: none yet).
    std::uint64_t restoreCount() const noexcept { return restoreCount_; }

    // --- state (controller_state.cpp) ---
    // The processor's component state mirrored for the editor: parameter
    // values, the session derived from it, the private settings and the
    // Time plan.
    tresult readPrivateComponentMirror(Steinberg::IBStream* stream);
    // The controller's own state: a "VLU1" session record or an earlier
    // document (which also sets the parameter values).
    tresult readPrivateEditorState(Steinberg::IBStream* stream);

    // --- telemetry (controller_telemetry.cpp) ---
    // One request/reply exchange for display kind 0..3; true when a live
    // reply with data of that kind arrived inside it (decoded into the
    // poll's record, the kick wave into its cache).
    bool pollPrivateLegacy(int kind, int argument);

private:
    using Lease = Base::SelfLease;

    std::uint64_t readEpoch() const;  // under sessionMutex_; may throw std::system_error
    void markDirty();
    tresult receiveChallengeReply(Steinberg::Vst::IMessage* message, std::uint64_t session);
    // The private exchanges' common condition: the link's session when the
    // caller owns the link, it is connected and the controller is neither
    // terminated nor being destroyed; 0 otherwise.
    std::uint64_t privateSession() const noexcept;
    bool challengeConfirmedFor(std::uint64_t s) const noexcept;

    // --- state (controller_state.cpp) ---
    // Admission of the state operations (foundation/entry_gate.h): the
    // host's restores from any thread (`Host`), the editor's reads on the
    // owner thread only, one at a time and never nested.
    class StateGuard : public vask::foundation::EntryGate::Pass {
    public:
        using Admission = vask::foundation::EntryGate::Admission;
        StateGuard(Controller& controller, Admission admission) noexcept : Pass(controller.stateGate_, admission) {}
    };
    // Nothing changed the model, the session or the lifecycle since the
    // values `v0` and the epoch and comparison revision were taken.
    bool stateStillFresh(const Values& v0, std::uint64_t e0, std::uint64_t c0) const;
    // Ends every begun editor edit, re-checking freshness after each.
    bool endEditorEditsFresh(const Values& v0, std::uint64_t e0, std::uint64_t c0);

    // --- telemetry (controller_telemetry.cpp) ---
    tresult receivePrivateLegacyReply(Steinberg::Vst::IMessage* message, std::uint32_t kind);
    // The link can carry an exchange now: owner thread, open, host, peer
    // and session, neither terminated nor being destroyed.
    bool telemetryChannelUsable() const noexcept;

    // --- band edits and settings (controller_band_edit.cpp) ---
    vask::lattiseditor::PrivateSettingsSnapshot copyPrivateSettingsSnapshot();
    bool requestPrivateSettingsSnapshot();
    tresult receivePrivateSnapshotResult(Steinberg::Vst::IMessage* message);
    // kind 0 settings, 1 return to full band, 2 cancel the return; band -1
    // a whole record, 0..2 a staged band curve.
    bool submitPrivateSettings(const lattis_private::Settings& settings, bool nextActivation, bool bandSetup, int kind,
                               int band);
    bool submitPrivateSettingsObserved(const lattis_private::Settings& settings, const lattis_snapshot::Header& h);
    bool submitPrivateBandSetup(const lattis_snapshot::Header& h);
    tresult receivePrivateSubmissionResult(Steinberg::Vst::IMessage* message);
    // One edit request against the confirmed snapshot: checks, builds the
    // proposal on a copy, submits, and steps the exchange.
    template <class SnapshotOk, class Build, class Submit>
    bool runEditRequest(const lattis_snapshot::Header& h, SnapshotOk snapshotOk, Build build, Submit submit);
    // Tells the host (IComponentHandler2::setDirty) about an applied change.
    void flushPrivateDirty();

    // --- active depth (controller_active_depth.cpp) ---
    bool sendPrivateActiveDepth(const lattis_active_depth::Packet* packet, int band, float depth);
    tresult receivePrivateActiveDepthResult(Steinberg::Vst::IMessage* message);

    // --- KICK MIDI source (controller_midi_source.cpp) ---
    bool sendMidiSource(bool configure, const lattis_midi_control::Packet& cached, bool enabled, std::int32_t channel);
    tresult receiveMidiSourceReply(Steinberg::Vst::IMessage* message);

    // --- Time state and trigger (controller_time.cpp) ---
    // A NewFixed request: a read, or a change (prepare, or stage an
    // arrangement of kind 1 or 2) against the observed reply.
    bool sendNewFixed(bool change, const lattis_fixed_control::Packet& observed, const lattis_new_time::Plan& plan,
                      lattis_fixed_control::Arrangement arrangement);
    bool readNewFixed();
    bool sendNewFixedTrigger(bool submit, const lattis_fixed_trigger::Packet& observed);
    tresult receiveNewFixedReply(Steinberg::Vst::IMessage* message);
    tresult receiveNewFixedTriggerReply(Steinberg::Vst::IMessage* message);
    // The challenge a refresh waits for is still the one of session `s`.
    bool awaitedChallengeLive(std::uint64_t s) const noexcept;

    // --- edited previews (controller_edited_preview.cpp) ---
    bool claimedBy(std::uint64_t owner, std::uint64_t token) const noexcept;
    tresult receiveEditedPreviewReply(Steinberg::Vst::IMessage* message);
    tresult receiveEditedPreviewCompletion(Steinberg::Vst::IMessage* message);

    // Connection challenge (first member group).
    ChallengeState challenge_{};

    // Band-edit exchange: stage 0 idle/failed, 1 start requested, 2
    // challenge sent, 3 challenge confirmed, 4 snapshot requested, 5
    // snapshot available, 6 submission sent. Status of the last request:
    // 0 none, 1 pending, 2 applied, 3 refused, 4 failed or stale.
    bool bandEditBusy_ = false;
    std::uint64_t bandEditSession_ = 0;
    std::int32_t bandEditStage_ = 1;
    std::uint64_t bandEditStatus_ = 0;
    std::uint64_t bandEditRevision_ = 0;
    // The processor's settings as last read (one snapshot serves one
    // submission).
    std::uint64_t snapshotCount_ = 0;
    bool snapshotSending_ = false;
    bool snapshotReceiving_ = false;
    vask::lattiseditor::PrivateSettingsSnapshot settingsSnapshot_{};
    // The last submission and its result.
    std::uint64_t submissionCount_ = 0;
    bool submissionSending_ = false;
    bool submissionReceiving_ = false;
    lattis_submit::Header submission_{};
    // The last submission was turned stale by a later challenge while its
    // answer may still be on its way (a host that delivers messages later
    // hands it over after the challenge began): that answer still counts.
    bool submissionAnswerable_ = false;
    // The submission whose outcome bandEditStatus_ tells (its request number).
    std::uint64_t bandEditRequest_ = 0;
    // Active depth: the last request or reply, and the request in flight.
    vask::lattiseditor::ActiveDepthState activeDepth_{};
    lattis_active_depth::Packet activeDepthRequest_{};
    std::uint64_t activeDepthCount_ = 0;
    bool activeDepthSending_ = false;
    bool activeDepthReceiving_ = false;
    bool activeDepthSubmit_ = false;
    // Deferred dirty mark.
    bool dirtyPending_ = false;
    bool dirtyFlushing_ = false;
    // KICK MIDI source: the request in flight (status 5) or the last
    // accepted reply, and a refresh waiting for its challenge.
    bool midiSourceSending_ = false;
    bool midiSourceReceiving_ = false;
    bool midiKickBusy_ = false;
    bool midiKickAwaiting_ = false;
    std::uint64_t midiSourceCount_ = 0;
    std::uint64_t midiKickSession_ = 0;
    std::uint64_t midiKickToken_ = 0;
    lattis_midi_control::Packet midiSource_{};
    // The last configure sent whose answer has not come yet (request 0:
    // none). Its answer counts when it comes, also after a refresh cleared
    // the cache or another exchange began a new challenge meanwhile (a host
    // that delivers messages later): the change was made all the same.
    lattis_midi_control::Packet midiChange_{};
    // Time state, trigger and edited-preview exchanges.
    ControllerTimeState time_{};

    std::atomic<bool> terminated_{false};
    bool destroying_ = false;

    vask::foundation::PrivateComponentMessages link_;

    mutable std::mutex sessionMutex_;
    vask::lattissession::Data sessionRecord_;
    std::uint64_t stateEpoch_ = 0;
    std::uint64_t comparisonRevision_ = 0;

    bool sessionReady_ = false;
    Steinberg::Vst::IComponentHandler2* componentHandler2_ = nullptr;
    bool timeTrigger_ = false;

    // State operations' entry guard and the mirror of the last component
    // state.
    vask::foundation::EntryGate stateGate_;
    lattis_private::Settings restoredSettings_{};
    bool restoredHasSettings_ = false;
    lattis_new_time::Plan restoredPlan_{};
    bool restoredHasPlan_ = false;
    bool restoredArrangement_ = false;
    std::uint64_t restoreCount_ = 0;

    // Telemetry: the request in flight, the last route and block meter,
    // and the newest display of each kind.
    std::uint64_t telemetryRequestCounter_ = 0;
    std::uint64_t pendingId_ = 0;
    std::uint64_t pendingSession_ = 0;
    std::int32_t pendingKind_ = -1;
    bool requestInFlight_ = false;
    bool inTelemetryReply_ = false;
    bool telemetryReplyReceived_ = false;
    vask::lattiseditor::PrivateTelemetryRoute telemetryRoute_{};
    vask::lattiseditor::PrivateBlockMeter blockMeter_{};
    // The record (and rate) of the poll under way: its reply is decoded
    // straight into it. Empty between polls.
    struct PollTarget {
        vask::foundation::ScopeSnapshot* scope = nullptr;
        float* rate = nullptr;
        vask::lattiswave::Snapshot* sync = nullptr;
        vask::lattiskick::Snapshot* kick = nullptr;
    };
    PollTarget pollTarget_{};
    bool pollInto(int kind, int argument, PollTarget target);
    // The scope's and the history's decoders, each keeping the points of the
    // last wire it accepted: a wire moves on by the few points published
    // since, and the points it shares with that one are not checked rule by
    // rule again.
    std::array<vask::foundation::KeptScopeWire, 2> scopeWires_{};
    // The last accepted kick-wave wire and what it decoded to (and whether
    // a bin of it is valid): the processor publishes a record every 1/30 s
    // whose bins stand still while no kick runs, so a wire whose bins are
    // those kept has only the fields before them read.
    bool decodeKickWire(std::span<const std::uint8_t> payload, vask::lattiskick::Snapshot& out) noexcept;
    std::array<std::uint8_t, vask::lattiskick::Wire::kSize> keptKickWire_{};
    vask::lattiskick::Snapshot keptKickWave_{};
    vask::lattiskick::Snapshot kickFields_{};  // the fields before the bins read here first
    bool kickWireKept_ = false;
    bool keptKickAnyValid_ = false;
    // The last accepted sync-wave wire of a stopped capture and what it
    // decoded to: while the transport stands still the processor sends the
    // same wire poll after poll, and it is not decoded again.
    bool decodeSyncWire(std::span<const std::uint8_t> payload, vask::lattiswave::Snapshot& out) noexcept;
    std::array<std::uint8_t, vask::lattiswave::Wire::kSize> keptSyncWire_{};
    vask::lattiswave::Snapshot keptSyncWave_{};
    bool syncWireKept_ = false;
};
VASK_COM_CLASS_END

}  // namespace lattismodule
