#pragma once
// The LATTIS processor's Time state and its audio-thread side: the
// installed plan and its Audition, a plan prepared while running
// (FirstTimeBank), the staged arrangement, the revision counters, the
// trigger word and the edited-preview hand-off, the two report mailboxes,
// and everything the process loop does with them per block and per sample
// (which plan serves the block, the host clock of the "Time Trigger"
// parameter, posted triggers and previews, trigger edges, the block end).
//
// The processor owns one TimeState. Its message handlers (UI thread,
// processor_time_messages.cpp) and its lifecycle (processor_time.cpp) read
// and write the members directly; the audio thread only runs beginBlock,
// sample and endBlock.
//
// Hand-offs between the threads (never a lock, never a wait, never an
// allocation or a free on the audio thread):
//   - triggerWord: compare-and-swap by the UI thread (message triggers),
//     exchange by the audio thread (host-trigger resets);
//   - previewState: compare-and-swap on both sides; the UI thread fills
//     pendingPreview, then stores 2 with release; the audio thread takes it
//     by swapping 2 to 3 with acquire;
//   - firstTimeBank and preparedState: the UI thread stores the pointer,
//     then sets state 1 with release; the audio thread reads the state
//     first (acquire) and uses the bank only in state 1 or 2; the UI thread
//     replaces or frees a bank only in states 0 and 3, which the audio
//     thread never leaves and never uses a bank in;
//   - the two mailboxes: seqlocks, the audio thread publishes (the UI
//     thread only while processing is stopped);
//   - the words either side reads while the other may write are atomics.
// timePlan and timeAudition change on the UI thread only while the
// processor is neither active nor processing.
#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/parameter_events.h"
#include "foundation/snapshot_mailbox.h"
#include "lattis/messages/time_records.h"
#include "lattis/processor/time/audition.h"
#include "lattis/processor/time/scheduler.h"
#include "lattis/processor/time/time_plan.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

namespace lattismodule {

// A plan prepared while running, with its own Audition, waiting for the
// audio thread to adopt it.
struct FirstTimeBank {
    lattis_new_time::Plan plan{};
    lattis_new_time::Audition audition;
    std::uint64_t activationEpoch = 0;
    std::uint64_t revision = 0;         // the plan revision it carries
    std::uint64_t processingEpoch = 0;  // the processing period it was made for
};

// An admitted edited preview waiting for the audio thread.
struct PendingPreview {
    lattis_new_time::Plan plan{};
    std::uint64_t processingEpoch = 0;
    std::uint64_t activationEpoch = 0;
    std::uint64_t planRevision = 0;
    std::uint64_t admission = 0;
    std::uint64_t previewEpoch = 0;
};

// The Clock of a block for a landing kind: the transport bits and numbers
// of the host's context (the default Clock without one).
lattis_music::Clock clockOf(const Steinberg::Vst::ProcessContext* context, std::int32_t landing) noexcept;

class TimeState {
public:
    using Events = vask::core::ParameterEvents<1024>;
    using Plan = lattis_new_time::Plan;
    using Audition = lattis_new_time::Audition;

    static constexpr std::int32_t kPreparedNone = 0;
    static constexpr std::int32_t kPreparedWaiting = 1;
    static constexpr std::int32_t kPreparedInUse = 2;
    static constexpr std::int32_t kPreparedRefused = 3;

    static constexpr std::int32_t kPreviewIdle = 0;
    static constexpr std::int32_t kPreviewWriting = 1;
    static constexpr std::int32_t kPreviewPending = 2;
    static constexpr std::int32_t kPreviewTaken = 3;
    static constexpr std::int32_t kPreviewRejecting = 4;

    static constexpr std::uint64_t kHostTriggerBit = std::uint64_t{1} << 63;

    // Edited-preview report codes.
    static constexpr std::uint32_t kReportInstalled = 1;
    static constexpr std::uint32_t kReportPlayed = 2;
    static constexpr std::uint32_t kReportNotPlayed = 3;

    TimeState(const std::atomic<std::uint64_t>& processingEpoch,
              const std::atomic<std::uint64_t>& activationEpoch) noexcept;
    ~TimeState();
    TimeState(const TimeState&) = delete;
    TimeState& operator=(const TimeState&) = delete;

    // --- audio thread ----------------------------------------------------------
    // Process entry: the block's trigger edge record starts empty.
    void resetEdges() noexcept {
        firstEdge_ = lastEdge_ = -1;
        edgeCount_ = 0;
    }
    // The block set-up, after the inputs are copied: plan and Audition of
    // the block, the trigger clock, posted triggers, block tracking and a
    // posted preview. `triggers` stays valid (and is sorted here) until
    // endBlock. `bypass`: the host's bypass parameter at the block start.
    void beginBlock(const Steinberg::Vst::ProcessData& data, Events& triggers, double sampleRate, bool bypass) noexcept;
    // Sample i of the block (every sample once, in order): the Time flags,
    // the "Time Trigger" events at i and the audition's frame step.
    // (v, w) is the main input's first and last channel, replaced by the
    // audition's frame; timeNow: play (v, w); timeBypass: the host's bypass
    // holds while Time runs (unity gain).
    void sample(std::int32_t i, bool bypass, double& v, double& w, bool& timeNow, bool& timeBypass) noexcept;
    // After the last sample of a block with samples.
    void endBlock() noexcept;
    // Whether sample() has anything to do in this block (Time plays, the
    // audition captures, or "Time Trigger" events arrived); when not,
    // skipping it changes nothing.
    bool needsSamples() const noexcept { return samplesNeeded_; }

    // --- either thread (see the hand-off rules above) ---------------------------
    void publishFixedTrigger(const Audition& audition) noexcept;
    void publishFixedTriggerStatus(std::uint64_t word, std::uint64_t status, std::uint64_t landing,
                                   std::uint64_t landed) noexcept;
    void previewReport(std::uint64_t admission, std::uint32_t code, std::uint64_t landed) noexcept;
    void finishPreview(Audition& audition, const Plan& planInForce) noexcept;
    void rejectPendingPreview() noexcept;

    // 0, or the host tempo 60..180 in bits 0-7 with bit 8 when a bar landing
    // can be armed: what the host clock of a block allows a fixed plan.
    static std::uint32_t observeFixedBlockClock(const Steinberg::Vst::ProcessContext* context,
                                                double sampleRate) noexcept;
    // Whether the last observed host clock matches the plan's tempo (and,
    // for a bar plan, allows a bar landing). UI thread.
    bool fixedClockAllows(const Plan& plan) const noexcept;

    // Mailbox reads (UI thread): false when no consistent read or another
    // stamp.
    struct TriggerReport {
        std::uint64_t status = 0;
        std::int64_t landing = -1;
        std::int64_t landed = -1;
    };
    bool triggerReportFor(std::uint64_t word, std::uint64_t activationEpoch, TriggerReport& out) const noexcept;
    struct PreviewReport {
        std::uint32_t code = 0;
        std::int64_t landed = -1;
    };
    bool previewReportFor(std::uint64_t admission, PreviewReport& out) const noexcept;

    // --- lifecycle (UI thread, processor_time.cpp calls these) -------------------
    // The trigger clock and the trigger-mode bookkeeping back to where a
    // new activation starts; `primedAtStart`: an installed arrangement is
    // ready for triggers from the first block.
    void resetTriggerClock() noexcept;
    void resetTriggerMode(bool primedAtStart) noexcept;
    // The trigger-mode clearing: the Audition is cleared and waits for a
    // fresh run of the host clock; a reset is posted as a host trigger.
    void clearTriggerMode(Audition& audition) noexcept;
    // The same unless already cleared; then waits for the map of a fresh run.
    void clearTriggerModeOnce(Audition& audition) noexcept;
    // Pending preview reported as not played (processing stopped, deactivation).
    void failPendingPreview() noexcept;
    void advancePreviewEpoch() noexcept;
    // The audition and plan in force for the UI-side stop paths.
    Audition& auditionInUse() noexcept;
    const Plan& planInUse() const noexcept;
    // The plan in force for the UI-side rules: a prepared first bank's plan
    // while one is held (playing, waiting or refused: it becomes the
    // installed plan at the next deactivation), else the installed plan.
    const Plan& planInForce() const noexcept;

    // --- members (the processor's Time state) ------------------------------------
    // Installed plan (UI thread while inactive).
    Plan timePlan{};
    Audition timeAudition;
    bool timeAuthored = false;
    std::atomic<bool> arrangementActive{false};
    std::atomic<bool> timeReady{false};
    // Prepared while running.
    std::atomic<FirstTimeBank*> firstTimeBank{nullptr};  // owned
    std::atomic<std::int32_t> preparedState{kPreparedNone};
    // Revisions.
    std::uint64_t timeRevision = 0;
    std::atomic<std::uint64_t> installedRevision{0};
    std::uint64_t installedGeneration = 0;
    std::atomic<std::uint32_t> observedClock{0};
    // Staged arrangement.
    Plan stagedArrangement{};
    bool stagedKind2 = false;
    bool arrangementStaged = false;
    std::uint64_t stageCount = 0;
    // Triggers.
    std::atomic<std::uint64_t> triggerWord{0};
    std::atomic<std::uint64_t> consumedTrigger{0};
    std::uint64_t triggerCounter = 0;
    std::atomic<std::uint64_t> cancelledEpoch{0};
    vask::core::SnapshotMailbox<9> triggerStatusMailbox;
    // Edited previews.
    std::atomic<std::int32_t> previewState{kPreviewIdle};
    PendingPreview pendingPreview{};
    std::atomic<std::uint64_t> previewEpoch{1};
    std::uint64_t lastEditSequence = 0;
    lattis_edited_preview::Authority previewAuthority{};
    std::uint64_t previewAdmission = 0;
    bool previewAuthorityPresent = false;
    std::uint64_t lastCompletionSequence = 0;
    std::uint64_t previewCounter = 0;
    std::atomic<std::uint64_t> acceptedPreview{0};
    std::uint64_t acceptedTrigger = 0;
    vask::core::SnapshotMailbox<5> previewReportMailbox;
    // The audio thread has armed the installed arrangement for triggers
    // (its `primed` flag, for the UI thread).
    std::atomic<bool> primedForTriggers{false};
    // The host-trigger counter (audio thread; the UI thread's stop path
    // while not processing).
    std::uint64_t localTriggerCounter = 0;

    // Inspection for tests: the trigger edges of the last block.
    std::int32_t firstEdge() const noexcept { return firstEdge_; }
    std::int32_t lastEdge() const noexcept { return lastEdge_; }
    std::int32_t edgeCount() const noexcept { return edgeCount_; }
    std::int32_t triggerLevel() const noexcept { return triggerLevel_; }
    bool waitingForMap() const noexcept { return waitingForMap_; }

private:
    int classifyTriggerClock(const lattis_music::Clock& clock, std::int32_t numSamples) noexcept;
    void consumePostedTrigger() noexcept;
    void takePostedPreview(bool bypass) noexcept;
    void triggerEventsAt(std::int32_t i, bool timeBypass) noexcept;
    std::uint64_t planRevisionInUse() const noexcept;

    const std::atomic<std::uint64_t>& processingEpoch_;
    const std::atomic<std::uint64_t>& activationEpoch_;

    // Trigger clock and trigger-mode bookkeeping (audio thread).
    std::int32_t triggerLevel_ = 0;  // 0 none seen yet, 1 low, 2 high
    bool clockValid_ = false;
    lattis_music::Clock referenceClock_{};
    std::int64_t referenceSample_ = 0;
    std::int64_t expectedSample_ = 0;
    std::int32_t blockLength_ = 0;
    std::int32_t firstEdge_ = -1;
    std::int32_t lastEdge_ = -1;
    std::int32_t edgeCount_ = 0;
    bool startedBefore_ = false;
    bool cleared_ = false;
    bool primed_ = false;
    bool waitingForMap_ = false;
    std::uint64_t pendingTrigger_ = 0;

    // The block in progress (between beginBlock and endBlock).
    const Steinberg::Vst::ProcessContext* context_ = nullptr;
    std::int32_t numSamples_ = 0;
    Events* triggers_ = nullptr;
    std::uint64_t cursor_ = 0;
    FirstTimeBank* prepared_ = nullptr;  // the prepared plan in use this block
    const Plan* plan_ = &timePlan;
    Audition* audition_ = &timeAudition;
    bool hasTime_ = false;
    bool triggerMode_ = false;
    bool preparedArmed_ = false;
    bool startedWaiting_ = false;  // the block began with a prepared plan waiting
    lattis_music::Clock clock_{};
    std::uint64_t rememberedEpoch_ = 0;
    std::uint32_t observed_ = 0;
    std::int64_t blockPosition_ = 0;
    bool positionKnown_ = false;
    bool samplesNeeded_ = false;
};

}  // namespace lattismodule
