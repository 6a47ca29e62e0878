#pragma once
// The LATTIS audio component: IComponent, IAudioProcessor,
// IProcessContextRequirements, ILabScope and IConnectionPoint in one
// reference-counted object.
//
// Threads: process() runs on the host's audio thread. The lifecycle and
// state entry points run on whichever thread the host calls them from, one
// at a time; the private messages and the UI-side reads belong to the owner
// thread (the one that initialized the processor). Nested calls are refused
// (ControlGuard). Values cross to the audio thread only through atomics and
// the two 59-value mailboxes.
//
// The gain engine, the segment rendering and the display feeds live in
// ProcessLoop (process_loop.h); the Time feature in TimeState
// (time_state.h). The "stage hooks" section below is where the private
// runtime and Time join the lifecycle; the component state is written and
// read in processor_state.cpp, the display replies in
// processor_telemetry.cpp.
#include "foundation/com_class.h"
#include "foundation/entry_gate.h"
#include "foundation/guarded_host_lists.h"
#include "foundation/lab_scope.h"
#include "foundation/lab_scope_interface.h"
#include "foundation/parameter_events.h"
#include "foundation/private_component_messages.h"
#include "foundation/published_value_set.h"
#include "foundation/scope_wire.h"
#include "foundation/snapshot_mailbox.h"
#include "lattis/messages/challenge.h"
#include "lattis/messages/settings_records.h"
#include "lattis/processor/parameters.h"
#include "lattis/processor/private/process_adapter.h"
#include "lattis/processor/private/settings.h"
#include "lattis/processor/process_loop.h"
#include "lattis/processor/steady_host_clock.h"
#include "lattis/processor/time_state.h"

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstmessage.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace lattismodule {

VASK_COM_CLASS_BEGIN
class Processor final : public Steinberg::Vst::IComponent,
                        public Steinberg::Vst::IAudioProcessor,
                        public Steinberg::Vst::IProcessContextRequirements,
                        public vask::foundation::ILabScope,
                        public Steinberg::Vst::IConnectionPoint {
public:
    using tresult = Steinberg::tresult;
    using TBool = Steinberg::TBool;
    using int32 = Steinberg::int32;
    using uint32 = Steinberg::uint32;

    static constexpr std::uint32_t kTimeTriggerId = 0x56545247u;  // host parameter "Time Trigger"
    static constexpr int kEventCapacity = 1024;                  // parameter + trigger events per block
    static constexpr int kMaxParameterQueues = 128;
    static constexpr int32 kMaxBlockSize = 32768;
    static constexpr std::size_t kMaxStateBytes = 66876;

    // Admission of a control entry point (foundation/entry_gate.h): `Owner`
    // admits only the owner thread; `Claim` also admits any thread while no
    // owner is recorded and records it; `Read` admits like Claim without
    // recording; `Host` (lifecycle and state) admits any thread. A host call
    // from another thread waits its turn (in the order host calls came); a
    // nested call, or any other call while one runs or waits, is refused at
    // once. `process` never enters the gate.
    class ControlGuard : public vask::foundation::EntryGate::Pass {
    public:
        using Admission = vask::foundation::EntryGate::Admission;
        ControlGuard(Processor& processor, Admission admission) noexcept : Pass(processor.controlGate_, admission) {}
    };

    Processor() noexcept;
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    // FUnknown
    tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    uint32 PLUGIN_API addRef() override;
    uint32 PLUGIN_API release() override;
    // IPluginBase
    tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    tresult PLUGIN_API terminate() override;
    // IComponent
    tresult PLUGIN_API getControllerClassId(Steinberg::TUID classId) override;
    tresult PLUGIN_API setIoMode(Steinberg::Vst::IoMode mode) override;
    int32 PLUGIN_API getBusCount(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir) override;
    tresult PLUGIN_API getBusInfo(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir, int32 index,
                                  Steinberg::Vst::BusInfo& bus) override;
    tresult PLUGIN_API getRoutingInfo(Steinberg::Vst::RoutingInfo& inInfo, Steinberg::Vst::RoutingInfo& outInfo) override;
    tresult PLUGIN_API activateBus(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir, int32 index,
                                   TBool state) override;
    tresult PLUGIN_API setActive(TBool state) override;
    tresult PLUGIN_API setState(Steinberg::IBStream* state) override;
    tresult PLUGIN_API getState(Steinberg::IBStream* state) override;
    // IAudioProcessor
    tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs, int32 numIns,
                                          Steinberg::Vst::SpeakerArrangement* outputs, int32 numOuts) override;
    tresult PLUGIN_API getBusArrangement(Steinberg::Vst::BusDirection dir, int32 index,
                                         Steinberg::Vst::SpeakerArrangement& arr) override;
    tresult PLUGIN_API canProcessSampleSize(int32 symbolicSampleSize) override;
    // IConnectionPoint
    tresult PLUGIN_API connect(Steinberg::Vst::IConnectionPoint* other) override;
    tresult PLUGIN_API disconnect(Steinberg::Vst::IConnectionPoint* other) override;
    tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;
    // ILabScope
    tresult PLUGIN_API copyScope(vask::foundation::ScopeSnapshot* snapshot) override;
    // IAudioProcessor
    uint32 PLUGIN_API getLatencySamples() override;
    uint32 PLUGIN_API getTailSamples() override;
    // IProcessContextRequirements
    uint32 PLUGIN_API getProcessContextRequirements() override;
    // IAudioProcessor
    tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
    tresult PLUGIN_API setProcessing(TBool state) override;
    tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override;

    // State save and restore behind getState/setState.
    tresult writePrivateState(Steinberg::IBStream* stream);
    tresult readPrivateState(Steinberg::IBStream* stream);

    // --- private settings and runtime (processor_private.cpp) ---
    // Makes `settings` the current private settings, as a state restore
    // does: valid records only, counted in the settings revision, staging
    // and full-band return forgotten; they take effect at the next
    // activation. `withSettingsLayer`: the state writes them as its own
    // layer (a restore passes whether the layer was present).
    bool usePrivateSettings(const lattis_private::Settings& settings, bool withSettingsLayer = true) noexcept;
    const lattis_private::Settings& privateSettings() const noexcept { return currentSettings_; }
    std::uint64_t privateSettingsRevision() const noexcept { return settingsRevision_; }
    // The running SYNC band depths for the audio thread (UI thread, while
    // active with SYNC bands and SYNC band settings): applied at the next
    // block, counted in the settings revision.
    bool publishActiveDepths(const std::array<float, 3>& depths) noexcept;
    // The runtime adapter and its block peaks, for the UI-side readers.
    const lattis_private::ProcessAdapter& privateRuntime() const noexcept { return adapter_; }
    std::int32_t activeRuntimeMode() const noexcept { return runtimeMode_.load(); }

    // Where the settings stand between activations (UI thread).
    struct PrivateSettingsStatus {
        bool withSettings = false;          // the state writes a settings layer
        bool stagedForActivation = false;   // bands set up or staged for the next activation
        bool fullBandReturn = false;        // a return to full band is in effect
        bool savedValid = false;            // settings kept to undo the staging or the return
        std::uint64_t activationEpoch = 0;
        std::uint64_t appliedDepthRevision = 0;  // last active depth the audio thread applied
    };
    PrivateSettingsStatus privateSettingsStatus() const noexcept;

    // The block peak summary of the running private runtime (owner thread):
    // false before the first block of an activation, while inactive, not
    // processing or on the normal path, or when three reads overlapped a
    // publish. `out` is written only on true.
    bool copyPrivateBlockPeaks(vask::core::StateSnapshot<lattis_private::BlockPeaks::kValues>& out) noexcept;

    // The newest parameter values (restored ones until the audio thread
    // took them over, else the running ones) select the SYNC engine with
    // LIVE off. False when a mailbox read failed.
    bool privateLatestLegacySync() const noexcept;

    // --- KICK MIDI source (processor_midi_source.cpp) ---
    struct MidiSourceState {
        std::uint64_t appliedStatus = 1;  // lattis_midi_control::kApplied .. kTimeReady
        bool appliedEnabled = false;      // in effect for this activation
        bool requestedEnabled = false;
        bool configured = false;          // a configuration was accepted or restored
        std::int32_t appliedChannel = -1; // -1 any channel (or none), 0..15
        std::int32_t requestedChannel = -1;
        std::uint64_t revision = 0;       // every accepted configure and every restore
        std::uint64_t appliedRevision = 0;
    };
    const MidiSourceState& midiSource() const noexcept { return midi_; }
    // A restored configuration (`configured`: the state held one); channel
    // -1..15. Takes effect at the next activation; while active the
    // running activation keeps the source it applied.
    bool useRestoredMidiSource(bool configured, bool enabled, std::int32_t channel) noexcept;

    // The correlation recorded by the last accepted connection challenge.
    struct ChallengeRecord {
        std::uint64_t tokenA = 0;   // the controller's session
        std::uint64_t tokenB = 0;   // the controller's challenge token
        std::uint64_t session = 0;  // this processor's session at the challenge
        std::uint64_t lastSubmissionRequest = 0;
        std::uint64_t lastDepthRequest = 0;
    };
    const ChallengeRecord& challengeRecord() const noexcept { return challenge_; }

    // --- Time (processor_time.cpp) ---
    // The Time layer of the component state (UI thread): a staged
    // arrangement first (with its kind), else a plan prepared while running,
    // else the installed plan; `withPlan` tells whether a plan was authored
    // here or restored, `arrangement` whether it is the trigger-mode kind.
    struct TimeLayer {
        lattis_new_time::Plan plan{};
        bool withPlan = false;
        bool arrangement = false;
    };
    TimeLayer timeLayer() const noexcept;
    // A restore may proceed: the Time revision and the stage count can
    // still advance.
    bool timeRestorable() const noexcept;
    // Installs the Time layer of a restored state (UI thread, neither
    // active nor processing; false and nothing changed otherwise): the plan,
    // whether one was present and whether it is an arrangement. The plan
    // plays from the next activation once prepared (an arrangement) or
    // installed again by the controller; a staged arrangement is dropped,
    // triggers and the trigger clock start over, a prepared plan stays.
    bool restoreTimeLayer(const lattis_new_time::Plan& plan, bool hasPlan, bool arrangement) noexcept;
    // Read-only view of the Time state (tests, state save).
    const TimeState& timeState() const noexcept { return time_; }

    // --- state save and restore (processor_state.cpp) ---
    // Restores so far; the revision of the restored-values mailbox.
    std::uint64_t restoreCount() const noexcept { return restoreCount_; }
    // The bytes of an earlier state document that the last restored state
    // carried; saves keep them (an inner "VSB1" block) while not empty.
    const std::vector<std::uint8_t>& preservedDocument() const noexcept { return preservedDocument_; }
    // A state restored while active leaves its Time layer here until the
    // next activation (or the deactivation before it) installs it.
    bool timeRestorePending() const noexcept { return pendingTimeRestore_.pending; }

private:
    ~Processor();

    using Values = vask::lattislab::HostParameters::Values;
    using Events = vask::core::ParameterEvents<kEventCapacity>;

    // Lifecycle word bits.
    static constexpr std::uint32_t kTerminated = 1u;
    static constexpr std::uint32_t kRuntimeRunning = 2u;

    class SelfLease {
    public:
        explicit SelfLease(Processor& p) noexcept : p_(p) { p_.addRef(); }
        ~SelfLease() { p_.release(); }
        SelfLease(const SelfLease&) = delete;
        SelfLease& operator=(const SelfLease&) = delete;

    private:
        Processor& p_;
    };

    bool terminated() const noexcept { return (lifecycle_.load() & kTerminated) != 0; }

    // --- process() pieces (audio thread) --------------------------------
    tresult checkBlock(const Steinberg::Vst::ProcessData& data, bool keyConnected) const noexcept;
    tresult readParameterChanges(const Steinberg::Vst::ProcessData& data, Events& parameters,
                                 Events& triggers) const noexcept;
    void takeRestoredValues() noexcept;
    void copyInputs(const Steinberg::Vst::ProcessData& data, bool keyConnected) noexcept;
    void renderSegment(Steinberg::Vst::ProcessData& data, std::int32_t start, std::int32_t end) noexcept;
    void publishRunningValues() noexcept;
    // A block that is refused still leaves no output unwritten: the dry main
    // input where there is one, silence elsewhere.
    static void writeDryOutput(Steinberg::Vst::ProcessData& data) noexcept;

    // --- stage hooks ------------------------------------------------------
    // Mode of the current private settings (0 = normal path; non-zero runs
    // the private runtime).
    std::int32_t settingsMode() const noexcept { return currentSettings_.mode; }
    // Private runtime adapter: activation and processing switches, and the
    // commit of a new activation (processor_private.cpp).
    bool runtimeSetActive(bool state) noexcept;
    bool runtimeStartProcessing() noexcept;
    void runtimeStopProcessing() noexcept;
    void commitRuntimeAfterActivation() noexcept;
    // The private path of process(): the whole block through the adapter.
    tresult processPrivateBlock(Steinberg::Vst::ProcessData& data) noexcept;
    // Time (processor_time.cpp): preparation of a plan at activation, its
    // commit, and stopping playback when deactivated or when processing
    // stops; a new processing rate makes the installed plan stale.
    bool prepareTimeForActivation() noexcept;
    void commitTimeAfterActivation() noexcept;
    void stopTimeForDeactivation() noexcept;
    void stopTimePlayback() noexcept;
    void timeRateChanged(double sampleRate) noexcept;
    // KICK MIDI source: the activation rule (what takes effect for this
    // activation, handed to the process loop) and the inactive state.
    void applyMidiSourceAtActivation() noexcept;
    void midiSourceInactive() noexcept { midi_.appliedStatus = 1; }
    // Time: whether the plan in force is enabled, and whether a plan is
    // ready to play in this activation.
    bool timePlanEnabled() const noexcept { return time_.planInForce().enabled; }
    bool timeReady() const noexcept { return time_.timeReady.load(); }
    // Gain engine, scope ring and display captures: prepared at
    // activation, reset whenever processing starts or stops.
    void prepareEngine() noexcept;
    void resetRunningState() noexcept;
    // Block clock of the process loop: the trigger clock of the "Time
    // Trigger" parameter starts over (processor_time.cpp).
    void resetBlockClock(bool activating = false) noexcept;

    // --- private link (processor_link.cpp) ---------------------------------
    // The connection challenge: answers the controller's request with this
    // processor's session and settings revision.
    tresult answerChallenge(Steinberg::Vst::IMessage* message, std::uint64_t session);
    // Delivers a written reply over the link while still in session `s`;
    // the result is the delivery's (kResultFalse when terminated or
    // reconnected meanwhile). Takes the message's reference.
    tresult deliverReply(lattis_challenge::OwnedMessage& reply, std::uint64_t s) noexcept;

    // --- settings and active-depth messages (processor_settings_messages.cpp) ---
    // Submission kinds.
    enum class SubmissionKind { Replace, StageCurve, ReturnFullBand, CancelFullBand, BandSetup, NextActivation };
    tresult receivePrivateSubmission(Steinberg::Vst::IMessage* message, bool nextActivation, bool bandSetup,
                                     int operation, int band);
    tresult receivePrivateSnapshotRequest(Steinberg::Vst::IMessage* message);
    tresult receivePrivateActiveDepth(Steinberg::Vst::IMessage* message, bool submit);
    // The request comes from the controller of the current challenge.
    bool fromChallenger(std::uint64_t tokenA, std::uint64_t tokenB, std::uint64_t session,
                        std::uint64_t s) const noexcept;
    bool admitSubmission(const lattis_submit::Header& h, SubmissionKind kind, std::uint64_t s) const noexcept;
    bool submissionRuleHolds(SubmissionKind kind, int band, const lattis_submit::Header& h,
                             const lattis_private::Settings& proposed) const noexcept;
    void applySubmission(SubmissionKind kind, const lattis_private::Settings& proposed) noexcept;
    void publishDepthMailbox() noexcept;

    // --- MIDI source messages (processor_midi_source.cpp) ---
    tresult receiveMidiSource(Steinberg::Vst::IMessage* message, bool configure);

    // --- Time messages (processor_time_messages.cpp) ---
    // NewFixed: (false, false, false) read, (true, false, false) prepare
    // while stopped, (true, true, false) prepare while running, (true,
    // false, true) stage an arrangement.
    tresult receiveNewFixed(Steinberg::Vst::IMessage* message, bool prepare, bool active, bool stage);
    tresult receiveNewFixedTrigger(Steinberg::Vst::IMessage* message, bool submit);
    tresult receiveEditedPreview(Steinberg::Vst::IMessage* message);
    tresult readEditedPreviewCompletion(Steinberg::Vst::IMessage* message);
    void fillFixedState(lattis_fixed_control::Packet& reply) const noexcept;
    bool prepareFixedStopped(const lattis_fixed_control::Packet& request, std::uint64_t s) noexcept;
    bool prepareFixedRunning(const lattis_fixed_control::Packet& request, std::uint64_t s,
                             std::uint64_t entryEpoch) noexcept;
    bool stageFixedArrangement(const lattis_fixed_control::Packet& request) noexcept;
    // Invalidates admitted edited previews: a new preview epoch, a pending
    // preview marked for refusal (disconnect and a new challenge).
    void invalidateTimePreviews() noexcept;

    // --- telemetry replies (processor_telemetry.cpp) ---
    // Answers a display request (kind 0 scope, 1 history, 2 sync wave, 3
    // kick wave) inside notify.
    tresult receivePrivateLegacyTelemetry(Steinberg::Vst::IMessage* message, std::uint32_t kind);
    // The newest kick-wave record of the current epoch (new or cached), or
    // null; one of kickRecords_. Under kickMutex_, on the owner thread.
    const vask::lattiskick::Snapshot* takeKickRecord();

    // --- state (processor_state.cpp) ---
    // The Time layer a save writes: a pending restore, else timeLayer().
    TimeLayer persistedTimeLayer() const noexcept;
    // Installs a Time layer restored while active, unless a Time message
    // changed the plan since (control thread, inactive).
    void applyPendingTimeRestore() noexcept;

    // --- members ------------------------------------------------------------
    std::atomic<std::int32_t> refCount_{1};
    std::atomic<bool> destructionBegun_{false};
    bool initialized_ = false;
    bool setUp_ = false;
    std::atomic<bool> active_{false};
    std::atomic<bool> processing_{false};
    std::atomic<std::uint32_t> lifecycle_{0};

    vask::foundation::EntryGate controlGate_;
    bool handlerBusy_ = false;

    std::atomic<bool> mainInputActive_{true};
    std::atomic<bool> mainOutputActive_{true};
    std::atomic<bool> keyInputActive_{true};
    std::atomic<bool> notesInputActive_{false};
    std::int32_t mainChannels_ = 2;
    std::int32_t keyChannels_ = 2;

    std::int32_t maxSamplesPerBlock_ = 0;
    double sampleRate_ = 48000.0;
    std::int32_t processMode_ = 0;
    std::vector<float> mainCopy_[2];
    std::vector<float> keyCopy_[2];
    vask::foundation::LabScope scope_;
    // What a reply is built in (telemetry thread), made at the first
    // request and used again for every one after: the message records (72
    // header bytes, then the payload encoded in place). The scope and the
    // history each have a buffer of their own along which their wire moves,
    // the points and whole bins two answers share staying in place (not
    // read again; LabScope::WireMark says what it holds), and the history
    // a mirror of the ring's points its answers read (LabScope::SpanMirror:
    // each answer reads only the points published since). The sync wave
    // has a record of its own with the two last copies of the capture: the
    // wire in it is sent again as it is while the copy taken is the same to
    // the bit as the one it encodes (a stopped capture republishes the same
    // header block after block).
    struct ReplyScratch {
        static constexpr std::size_t kHeaderBytes = 72;
        // The scope's and the history's wires move along buffers of four
        // wires each (LabScope::copyWireOver), a message header before them.
        static constexpr std::size_t kWireBuffer = kHeaderBytes + 4 * vask::foundation::ScopeWire::kMaxBytes;
        std::array<std::uint8_t, kWireBuffer> scopeBuffer;
        std::array<std::uint8_t, kWireBuffer> historyBuffer;
        vask::foundation::LabScope::WireMark scopeMark{};
        vask::foundation::LabScope::WireMark historyMark{};
        // The ring's points the history's answers have read, so that each
        // reads only those published since the one before.
        vask::foundation::LabScope::SpanMirror historyMirror;
        std::array<std::uint8_t, kHeaderBytes + vask::lattiswave::Wire::kSize> syncRecord;
        std::array<std::uint8_t, kHeaderBytes + vask::lattiskick::Wire::kSize> kickRecord;
        // The stamp of the kick record (kickRecordStamps_) the wire in
        // kickRecord encodes (0: none), and whether a bin of it is valid.
        std::uint64_t kickStamp = 0;
        bool kickAnyValid = false;
        std::array<vask::lattiswave::Snapshot, 2> syncCopies{};
        int syncEncoded = -1;  // the copy the wire in syncRecord encodes; -1: none
        std::span<std::uint8_t> kickPayload() noexcept {
            return std::span<std::uint8_t>(kickRecord.data() + kHeaderBytes, vask::lattiskick::Wire::kSize);
        }
        std::span<std::uint8_t, vask::lattiswave::Wire::kSize> syncPayload() noexcept {
            return std::span<std::uint8_t, vask::lattiswave::Wire::kSize>(syncRecord.data() + kHeaderBytes,
                                                                        vask::lattiswave::Wire::kSize);
        }
    };
    std::unique_ptr<ReplyScratch> replyScratch_;
    ProcessLoop loop_{scope_, &time_};  // pushes into scope_, so declared after it; runs time_ per sample

    // Private runtime: mode fixed at activation, epochs and revisions.
    std::atomic<std::int32_t> runtimeMode_{0};
    std::atomic<std::uint64_t> activationEpoch_{0};  // read by the audio thread
    std::uint64_t settingsRevision_ = 0;
    bool runtimeActive_ = false;
    bool runtimeProcessing_ = false;
    std::atomic<std::uint64_t> processingEpoch_{0};  // odd while processing; read by the audio thread
    lattis_private::Settings currentSettings_{};
    bool withSettings_ = false;          // written to the state as a settings layer
    bool stagedForActivation_ = false;   // bands set up or staged, waiting for the next activation
    bool fullBandReturn_ = false;        // a return to full band is in effect
    lattis_private::Settings savedSettings_{};  // before the last staging or return (while savedValid_)
    bool savedValid_ = false;
    bool savedWithSettings_ = false;
    std::array<lattis_private::OptionalCurve, 3> activeBands_{};  // sync curves of the last activation
    lattis_private::ProcessAdapter adapter_;
    // Running SYNC band depths: revision = settings revision at publish,
    // generation = activation epoch. Read by the audio thread.
    vask::core::SnapshotMailbox<3> activeDepthMailbox_;
    // Written by the audio thread after a block that applied new depths,
    // reset at activation, reported to the controller.
    std::atomic<std::uint64_t> appliedDepthRevision_{0};

    // KICK MIDI source: requested on the UI thread, applied at activation
    // (the process loop keeps the applied copy it reads).
    MidiSourceState midi_{};

    // Time: the installed, prepared and staged plans, triggers and edited
    // previews, and the audio thread's Time work per block (time_state.h).
    TimeState time_{processingEpoch_, activationEpoch_};
    // The host's song position kept steady on tick-grid hosts (audio thread).
    SteadyHostClock hostClock_;
    // The host's parameter and event lists of the block behind guards (audio thread).
    vask::foundation::GuardedHostLists hostLists_;
    // The Audition an activation prepares for an arrangement, adopted (or
    // dropped) when the activation commits.
    lattis_new_time::Audition freshAudition_;
    bool freshPrepared_ = false;

    // Parameter values: the audio thread's current values, the mailbox that
    // state restores publish into, and the one the audio thread publishes
    // the values it runs with into.
    Values currentValues_;
    std::uint64_t appliedInputRevision_ = 0;
    // The private path plays restored values with the switches its bands pin
    // (audio thread; cleared by the next activation).
    std::atomic<bool> conformedRestore_{false};
    vask::core::SnapshotMailbox<vask::lattislab::Parameters::count> inputMailbox_;
    // The values the audio thread runs with, for saves: published whole into
    // slots a reader claims, so a save never fails because audio is playing.
    vask::core::PublishedValueSet<float, vask::lattislab::Parameters::count> outputMailbox_;
    std::uint64_t restoreCount_ = 0;

    // Private link to the controller and the last accepted challenge.
    vask::foundation::PrivateComponentMessages link_;
    ChallengeRecord challenge_{};

    // Telemetry replies: re-entry guard, and the kick-wave record taken
    // last (its slots and cache are read under kickMutex_).
    bool inTelemetryRequest_ = false;
    std::mutex kickMutex_;
    std::uint64_t lastKickSequence_ = 0;
    // The cache (the record taken last, kickRecords_[kickCacheIndex_]) and
    // the record a newer one is copied into; they trade places when a newer
    // one is taken. Each record copied in gets a new stamp.
    std::array<vask::lattiskick::Snapshot, 2> kickRecords_{};
    std::array<std::uint64_t, 2> kickRecordStamps_{};
    std::uint64_t kickStampCounter_ = 0;
    std::size_t kickCacheIndex_ = 0;
    bool kickCacheValid_ = false;

    // State: the earlier document kept through saves, and a Time layer
    // restored while active with the Time counters it was restored at.
    std::vector<std::uint8_t> preservedDocument_;
    struct PendingTimeRestore {
        bool pending = false;
        TimeLayer layer{};
        std::uint64_t timeRevision = 0;
        std::uint64_t stageCount = 0;
    };
    PendingTimeRestore pendingTimeRestore_{};
};
VASK_COM_CLASS_END

}  // namespace lattismodule
