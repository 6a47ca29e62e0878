#pragma once
// The normal process path's per-block work behind the LATTIS processor:
// the host transport of the block, the KICK Notes of the block, the
// segment routine around the gain engine (one gain per sample, written to
// the output), and the display feeds the audio thread writes - the
// processor's scope ring (pushed here, prepared and reset by the
// processor), the sync-wave capture and the kick-wave record with its three
// hand-over slots.
//
// The processor owns one ProcessLoop. Parameter intake, the state
// hand-over and the block checks stay in the processor; it calls
//   activate() from setActive(true), resetRunning() when processing starts
//   or stops, takeOverState() when it takes over restored values, and per
//   block beginBlock(), renderSegment() for each span between parameter
//   events, endBlock().
// Everything called per block is real-time safe: no allocation, no lock,
// no exception.
//
// Time: the processor runs the Time block set-up and block end itself
// (TimeState::beginBlock/endBlock around the segments); per sample, the
// segment routine asks the TimeState for the Time flags, the "Time
// Trigger" edges and the audition's frame, which replaces the input frame
// while Time plays (and a host bypass during Time holds the gain at 1).
// The KICK MIDI source configuration is applied as off until the processor
// calls setAppliedMidiSource at activation.
#include <array>
#include <atomic>
#include <cstdint>

#include "foundation/lab_scope.h"
#include "lattis/processor/engine/kick_wave.h"
#include "lattis/processor/engine/processor_engine.h"
#include "lattis/processor/engine/sync_wave.h"
#include "lattis/processor/kick_notes.h"
#include "lattis/processor/parameters.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"

namespace lattismodule {

class TimeState;

// One hand-over slot of the kick-wave record. state: 0 free, 1 being
// written by the audio thread, 2 ready, 3 being read on the UI side.
struct KickWaveSlot {
    static constexpr std::int32_t kFree = 0;
    static constexpr std::int32_t kWriting = 1;
    static constexpr std::int32_t kReady = 2;
    static constexpr std::int32_t kReading = 3;

    std::atomic<std::int32_t> state{kFree};
    vask::lattiskick::Snapshot record{};
};

class ProcessLoop {
public:
    using Values = vask::lattislab::Parameters::Values;

    // What the processor's bus state says about this block.
    struct Buses {
        std::int32_t mainChannels = 2;  // 1 or 2
        bool mainOutputActive = true;
        bool keyConnected = true;       // key bus active with at least one channel
        bool notesActive = false;       // "KICK Notes" event bus active
    };

    // `time`: the processor's Time state, run per sample (none: no Time).
    explicit ProcessLoop(vask::foundation::LabScope& scope, TimeState* time = nullptr) noexcept
        : scope_(scope), time_(time) {}
    ProcessLoop(const ProcessLoop&) = delete;
    ProcessLoop& operator=(const ProcessLoop&) = delete;

    // --- control side (never concurrent with process) ---
    // setActive(true): engine time constants, captures reset for the rate,
    // kick-wave publication every 1/30 s.
    void activate(double sampleRate) noexcept;
    // Processing switched on or off: engine and captures start over; a
    // fresh empty kick-wave record is published.
    void resetRunning() noexcept;
    // The KICK MIDI source in effect for this activation (-1 = any channel).
    void setAppliedMidiSource(bool enabled, std::int32_t channel) noexcept;
    bool midiSourceEnabled() const noexcept { return midiEnabled_; }

    // --- audio thread ---
    // A newer restored state was taken over: the kick-wave record starts a
    // new epoch and is published at this block's end.
    void takeOverState() noexcept;
    // Transport and notes of the block. The channel copies stay valid and
    // unchanged until endBlock; `data`'s output buffers were checked.
    void beginBlock(Steinberg::Vst::ProcessData& data, const Buses& buses, const float* const mainCopy[2],
                    const float* const keyCopy[2]) noexcept;
    // Samples start..end-1 with one set of normalized parameter values.
    void renderSegment(std::int32_t start, std::int32_t end, const Values& currentValues) noexcept;
    // Kick-wave publication when due, sync-wave publication.
    void endBlock() noexcept;

    static vask::lattislab::Transport transportOf(const Steinberg::Vst::ProcessContext* context) noexcept;

    // --- readers on the UI side ---
    const vask::lattiswave::Capture& syncCapture() const noexcept { return syncCapture_; }
    std::array<KickWaveSlot, 3>& kickSlots() noexcept { return kickSlots_; }
    std::uint64_t kickEpoch() const noexcept { return kickEpoch_.load(std::memory_order_acquire); }

    // Inspection for tests.
    const vask::lattislab::ProcessorEngine& engine() const noexcept { return engine_; }
    const vask::lattiskick::Snapshot& kickRecord() const noexcept { return kickRecord_; }
    std::uint64_t kickDroppedCount() const noexcept { return kickDroppedCounter_; }
    std::uint64_t kickInterval() const noexcept { return kickInterval_; }

private:
    void resetKickRecord() noexcept;
    void restartKickRecord() noexcept;
    void fillKickBin(float keyLeft, float keyRight, float gain) noexcept;
    void publishKickRecord() noexcept;
    void followSyncCycle(std::int32_t start, const Values& currentValues) noexcept;
    double cyclePosition(std::int32_t i) const noexcept;

    vask::lattislab::ProcessorEngine engine_;
    vask::lattislab::PhysicalMemo segmentPlain_;  // each segment's plain values
    vask::foundation::LabScope& scope_;
    TimeState* time_ = nullptr;
    vask::lattiswave::Capture syncCapture_;

    // Kick-wave working record, its slots and counters.
    vask::lattiskick::Snapshot kickRecord_{};
    std::array<KickWaveSlot, 3> kickSlots_{};
    std::atomic<std::uint64_t> kickEpoch_{0};
    std::uint64_t kickEpochCounter_ = 0;
    std::uint64_t kickTriggerCounter_ = 0;
    std::uint64_t kickSampleCounter_ = 0;
    std::uint64_t kickPublishCounter_ = 0;
    std::uint64_t kickDroppedCounter_ = 0;
    std::uint64_t kickSinceUpdate_ = 0;
    std::uint64_t kickInterval_ = 1600;
    bool lastKickWaveMode_ = false;
    bool lastKeyConnected_ = false;

    // KICK MIDI source applied at activation.
    bool midiEnabled_ = false;
    std::int32_t midiChannel_ = -1;
    double sampleRate_ = 48000.0;

    // The block being processed (valid between beginBlock and endBlock).
    Steinberg::Vst::ProcessData* data_ = nullptr;
    Buses buses_{};
    const float* main_[2] = {nullptr, nullptr};
    const float* key_[2] = {nullptr, nullptr};
    float* out_[2] = {nullptr, nullptr};
    vask::lattislab::Transport transport_{};
    lattis_midi_product::Block notes_{};
};

}  // namespace lattismodule
