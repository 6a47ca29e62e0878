#pragma once
// The Time audition: one capture bank and one Scheduler for one Time plan.
// The bank records the main input without pause; on request it replays one
// beat or half beat of it starting exactly on the host's next beat or bar:
// looped (a typed bank) or played once through the plan's slice map (a
// mapped bank).
//
// Threads: prepare and reset run on the UI thread, only while the audio
// thread cannot touch this Audition (the processor's own while it is not
// active, or a prepared one before it is published). Everything else runs
// on the audio thread and never allocates, locks or frees: banks are built
// by prepare and destroyed only by prepare, by a later UI-side replacement
// or with the Audition. No atomic inside; the processor orders the
// hand-over. No VST3 include.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "lattis/processor/time/capture_reader.h"
#include "lattis/processor/time/scheduler.h"
#include "lattis/processor/time/slice_map.h"
#include "lattis/processor/time/time_plan.h"

namespace lattis_new_time {

// Capture length in frames for a plan's rate, tempo and beats: 0 unless the
// rate is exactly 44100, 48000 or 96000, the tempo a whole number 60..180
// and beats exactly 0.5 or 1; else rate * 60 / tempo * beats rounded, when
// within 2..96000 (else 0). Pure; any thread (the editor calls it too).
std::uint64_t captureBankFrames(double sampleRate, double tempo, double beats) noexcept;

// The conditions under which an edited slice map may replace the running
// one at a block start (filled by the process loop).
struct PreviewAdmission {
    std::uint64_t expectedProcessingEpoch = 0;
    std::uint64_t expectedActivationEpoch = 0;
    std::uint64_t expectedPlanRevision = 0;
    std::uint64_t processingEpoch = 0;
    std::uint64_t activationEpoch = 0;
    std::uint64_t planRevision = 0;
    std::uint8_t timeRunning = 0;       // Time plays (no prepared plan waiting) on the normal path
    std::uint8_t noPendingTrigger = 0;  // every posted trigger consumed
    std::uint8_t noArrangement = 0;     // no trigger-mode arrangement installed
    std::uint8_t bypassOff = 0;         // host bypass off
};

// Where the block tracking finds the host: whether there is a context at
// all, its playing bit, its sample rate and position, and the block's Clock
// built for the plan's landing kind.
struct BlockPosition {
    bool context = false;
    bool playing = false;
    double sampleRate = 0.0;
    std::int64_t projectTimeSamples = 0;
    lattis_music::Clock clock{};
};

class Audition {
public:
    using Frame = original_ready::Frame;

    // Status values.
    static constexpr std::int32_t kOff = 0;
    static constexpr std::int32_t kArmed = 1;
    static constexpr std::int32_t kReplaying = 2;
    static constexpr std::int32_t kMissed = 3;
    static constexpr std::int32_t kBypassed = 4;
    static constexpr std::int32_t kCancelled = 5;
    static constexpr std::int32_t kWaiting = 6;
    static constexpr std::int32_t kRefused = 7;

    // Commit results of a bank.
    static constexpr std::uint32_t kCommitStarted = 0;
    static constexpr std::uint32_t kCommitNothingCaptured = 1;
    static constexpr std::uint32_t kCommitBusy = 2;
    static constexpr std::uint32_t kCommitInvalid = 4;

    // The replay bank.
    class Bank {
    public:
        virtual ~Bank() = default;
        // Forgets every capture and replay; capturing restarts at once.
        virtual void clear() noexcept = 0;
        // Captures `input`; returns the replay frame, or the input when
        // `dry` or nothing replays.
        virtual Frame step(Frame input, bool dry) noexcept = 0;
        // Starts the replay with this frame (kCommit* results).
        virtual std::uint32_t commit(bool reverse, std::uint32_t offset) noexcept = 0;
        virtual bool mapReady() const noexcept { return false; }
        virtual bool mapActive() const noexcept { return false; }
        // The map the next commit plays (mapped banks only).
        virtual void installMappedPreview(const original_time_map::Plan&) noexcept {}
        virtual std::uint64_t length() const noexcept = 0;
        virtual bool mapped() const noexcept { return false; }
    };

    template <std::size_t N>
    class TypedBank;
    template <std::size_t N>
    class MappedBank;

    Audition() noexcept = default;
    Audition(const Audition&) = delete;
    Audition& operator=(const Audition&) = delete;

    // UI thread. Builds the bank for `plan` (a disabled plan releases it);
    // false on a plan it cannot build or an allocation failure, keeping the
    // previous bank. Does not install the plan: call reset afterwards.
    bool prepare(const Plan& plan) noexcept;
    // Installs `plan`: clears the bank's captures, forgets the attempt and
    // sets status 0 (not enabled, or not `ready` to play), 6 (onTrigger) or
    // 1. Also run by the audio thread (a fresh run of the host clock).
    void reset(const Plan& plan, bool ready = true) noexcept;
    // Back to the state of a new Audition except the bank, which is
    // destroyed (UI thread).
    void restoreInitial() noexcept;

    // --- audio thread ---
    // Drops the attempt: captures cleared, tracking and landed cleared,
    // status 5 when the plan is enabled.
    void cancel() noexcept;
    // A trigger: from 2, 3, 4, 6 or 7 of an enabled onTrigger plan, arms
    // anew (status 1); false and nothing changes otherwise.
    bool request() noexcept;
    // Once per block with frames, before the frames, while the plan is
    // enabled: follows the host clock, arms the Scheduler of a requested
    // landing and cancels on any break. `processorRate` is the processor's
    // sample rate.
    void trackBlock(const BlockPosition& block, std::int32_t frames, double processorRate) noexcept;
    // Per frame at absolute sample `t` (0 when unknown), while the plan is
    // enabled: lands, captures, and returns the frame to play. `bypass`: the
    // host's bypass is on while Time runs.
    Frame stepFrame(std::int64_t t, Frame input, bool bypass) noexcept;
    // Arms a mapped replay for a landing computed from frame `at` of the
    // current block (whose Clock is `clock`); `callback` runs just before
    // the new attempt is installed.
    template <class Callback>
    bool requestMappedAt(const lattis_music::Clock& clock, std::int32_t at, std::int32_t frames,
                         Callback&& callback) noexcept;
    // At a block start: replaces the running mapped plan's slice map by the
    // map of `edited` and arms its landing, when `admission` and the plans
    // allow it.
    bool replaceMappedPreviewAtBlock(const Plan& edited, const lattis_music::Clock& clock, std::int32_t frames,
                                     const PreviewAdmission& admission) noexcept;

    // --- members (read by the processor) ---
    std::unique_ptr<Bank> bank;
    Plan plan{};
    std::uint8_t tracking = 0;       // the last block was accepted; the next is expected at nextBlockSample
    std::uint8_t clockCaptured = 0;  // startClock holds the first Clock of this attempt
    std::int64_t nextBlockSample = 0;
    std::int32_t status = kOff;
    lattis_music::Scheduler scheduler{};
    lattis_music::Clock startClock{};
    std::int64_t landedSample = -1;
    std::uint8_t landed = 0;

private:
    lattis_music::Request requestOfPlan() const noexcept {
        return {plan.landing, plan.offset, plan.reverse};
    }
    void commitAt(std::int64_t t) noexcept;
    void clearBank() noexcept {
        if (bank) bank->clear();
    }
};

// --- banks -----------------------------------------------------------------------

template <std::size_t N>
class Audition::TypedBank final : public Audition::Bank {
public:
    TypedBank() noexcept
        requires(N > 0)
    = default;
    explicit TypedBank(std::uint64_t length)
        requires(N == 0)
        : reader_(length) {}

    void clear() noexcept override { reader_.clear(); }
    Frame step(Frame input, bool dry) noexcept override { return reader_.step(input, dry); }
    // Loops the ready capture from `offset` in direction `reverse`, starting
    // with this frame (a one-frame transition weights the new loop fully).
    std::uint32_t commit(bool reverse, std::uint32_t offset) noexcept override {
        auto& r = reader_;
        if (offset >= r.length()) return kCommitInvalid;
        if (r.fadeRemaining != 0) return kCommitBusy;
        if (r.ready < 0) return kCommitNothingCaptured;
        r.fading = r.playing;
        r.fadeReadPos = r.readPos;
        r.fadeReverse = r.reverse;
        r.playing = r.ready;
        r.ready = -1;
        r.readPos = offset;
        r.reverse = reverse ? 1 : 0;
        r.fadeLength = 1;
        r.fadeRemaining = 1;
        r.startRecordingIfIdle();
        return kCommitStarted;
    }
    std::uint64_t length() const noexcept override { return reader_.length(); }

    const original_ready::Reader<N>& reader() const noexcept { return reader_; }

private:
    original_ready::Reader<N> reader_;
};

template <std::size_t N>
class Audition::MappedBank final : public Audition::Bank {
public:
    explicit MappedBank(const original_time_map::Plan& staged) noexcept
        requires(N > 0)
        : staged_(staged) {}
    MappedBank(std::uint64_t length, const original_time_map::Plan& staged)
        requires(N == 0)
        : reader_(length), staged_(staged) {}

    // Ends any map replay, then clears the capture ring. The staged map stays.
    void clear() noexcept override {
        endReplay();
        slice_ = position_ = 0;
        releasing_ = false;
        reader_.clear();
    }

    Frame step(Frame input, bool dry) noexcept override {
        reader_.step(input, true);
        Frame result = input;
        if (active_) {
            const original_time_map::Slice& s = active_map_.slices[static_cast<std::size_t>(slice_)];
            Frame frame = source_[original_time_map::sourceFrame(s, position_)];
            if (position_ < s.fade) {
                const Frame origin = slice_ > 0 ? previousLast_ : input;
                const double w = static_cast<double>(position_ + 1) / static_cast<double>(s.fade);
                frame.left = origin.left + (frame.left - origin.left) * w;
                frame.right = origin.right + (frame.right - origin.right) * w;
            }
            if (++position_ == s.length) {
                previousLast_ = frame;
                position_ = 0;
                if (++slice_ == active_map_.count) endReplay();
            }
            if (!dry) result = frame;
        }
        if (releasing_ && !active_) {
            reader_.held = -1;
            releasing_ = false;
            reader_.startRecordingIfIdle();
        }
        return result;
    }

    // Plays the staged map once over the ready capture, from this frame.
    std::uint32_t commit(bool, std::uint32_t) noexcept override {
        if (active_ || releasing_) return kCommitBusy;
        if (reader_.ready < 0) return kCommitNothingCaptured;
        if (!original_time_map::Map::valid(staged_, reader_.length())) return kCommitInvalid;
        reader_.held = reader_.ready;
        reader_.ready = -1;
        source_ = reader_.buffer(reader_.held);
        active_map_ = staged_;
        slice_ = position_ = 0;
        active_ = releasing_ = true;
        reader_.startRecordingIfIdle();
        return kCommitStarted;
    }

    bool mapReady() const noexcept override { return reader_.ready >= 0; }
    bool mapActive() const noexcept override { return active_; }
    void installMappedPreview(const original_time_map::Plan& map) noexcept override { staged_ = map; }
    std::uint64_t length() const noexcept override { return reader_.length(); }
    bool mapped() const noexcept override { return true; }

    const original_ready::Reader<N>& reader() const noexcept { return reader_; }
    const original_time_map::Plan& stagedMap() const noexcept { return staged_; }

private:
    void endReplay() noexcept {
        active_ = false;
        source_ = nullptr;
    }

    original_ready::Reader<N> reader_;
    const Frame* source_ = nullptr;  // the held capture being replayed
    original_time_map::Plan active_map_ = emptyMap();
    std::uint64_t slice_ = 0;
    std::uint64_t position_ = 0;
    Frame previousLast_{};
    bool active_ = false;
    bool releasing_ = false;
    original_time_map::Plan staged_;

    static original_time_map::Plan emptyMap() noexcept { return {}; }
};

// --- requestMappedAt --------------------------------------------------------------

template <class Callback>
bool Audition::requestMappedAt(const lattis_music::Clock& clock, std::int32_t at, std::int32_t frames,
                               Callback&& callback) noexcept {
    if (!plan.enabled || !plan.onTrigger || !tracking || !clockCaptured || !plan.mapped || !bank) return false;
    if (bank->mapActive() || status == kArmed || status == kCancelled || !bank->mapReady()) return false;
    constexpr std::int64_t kLimit = std::int64_t{1} << 53;
    if (at < 0 || at >= frames || clock.projectTimeSamples < 0 || clock.projectTimeSamples >= kLimit - frames ||
        clock.projectTimeSamples + frames != nextBlockSample)
        return false;
    const lattis_music::Clock here = lattis_music::advanceClock(clock, at, plan.landing);
    lattis_music::Scheduler fresh{};
    if (!fresh.arm(here, requestOfPlan(), false)) return false;
    if (!fresh.begin(here, frames - at, false)) return false;
    callback();
    scheduler = fresh;
    status = kArmed;
    landedSample = -1;
    landed = 0;
    return true;
}

}  // namespace lattis_new_time
