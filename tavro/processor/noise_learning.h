#pragma once
// Noise learning: the editor asks a noise reducer to capture a noise
// profile from the incoming audio, finish or cancel the capture, or forget
// the profile. Requests arrive on the UI thread as single command words;
// the audio thread carries them out at the start of a block and answers
// with status words and, when a profile changed, a published copy of it.
//
// Two owners: `FixedNoiseLearning` for the fixed chain's reducer (its
// profile is the one saved with the processor state) and one
// `RackNoiseNode` per noise-reduction node of a rack (shared between the
// rack's runtime and the UI side).
//
// Threads: the UI side posts commands and reads status and profiles; the
// audio side runs commands and publishes. Neither waits: commands are
// compare-and-swapped words, statuses are exchanged words, profiles are
// copied under a sequence counter (a reader retries, the writer never waits).
#include <array>
#include <atomic>
#include <cstdint>

#include "tavro/dsp/noise_profile_curve.h"
#include "tavro/dsp/noise_reduction.h"

namespace tavro::vst3 {

using dsp::NoiseProfile;
using dsp::detail::NoiseReduction;

// A NoiseProfile handed from the audio thread to the UI side: sequence odd
// while written, a revision counted up with every publication.
class PublishedNoiseProfile {
public:
    PublishedNoiseProfile() noexcept;
    // Audio thread (single writer).
    void publish(const NoiseProfile& profile) noexcept;
    // Any other thread: a consistent copy (at most three tries); false when
    // every try overlapped a publication.
    bool read(NoiseProfile& out, std::uint64_t& revision) const noexcept;
    std::uint64_t revision() const noexcept { return revision_.load(std::memory_order_acquire); }

private:
    std::atomic<std::uint64_t> sequence_{0};
    std::atomic<std::uint64_t> revision_{0};
    std::atomic<double> sampleRate_{0.0};
    std::atomic<std::uint32_t> fftSize_{0};
    std::atomic<std::uint32_t> hop_{0};
    std::atomic<std::uint32_t> binCount_{0};
    std::atomic<std::uint32_t> channels_{0};
    std::array<std::atomic<double>, dsp::kMaxNoiseBins> levels_;
};

// The profile header a reducer would have at this rate and channel count
// (all zero when the rate gives no FFT size or channels is not 1 or 2).
NoiseProfile profileShapeFor(double sampleRate, int channels) noexcept;

// Bits of the fixed chain's status word.
namespace fixed_noise {
inline constexpr std::uint32_t kStateMask = 7;  // state + 1: 1 none, 2 capturing, 3 matching, 4 not matching
inline constexpr std::uint32_t kCaptureReady = 1u << 3;
inline constexpr std::uint32_t kCaptureFailed = 1u << 4;
inline constexpr std::uint32_t kCanLearn = 1u << 5;
}  // namespace fixed_noise

// Bits of a rack noise node's status word.
namespace node_noise {
inline constexpr std::uint32_t kStateMask = 7;  // state + 1: 1 none, 2 capturing, 3 profile in use, 4 stored not in use
inline constexpr std::uint32_t kActive = 1u << 3;
inline constexpr std::uint32_t kCanLearn = 1u << 4;
inline constexpr std::uint32_t kCaptureReady = 1u << 5;
inline constexpr std::uint32_t kCaptureFailed = 1u << 6;
inline constexpr std::uint32_t kCommandPending = 1u << 7;  // added by the UI side
}  // namespace node_noise

class FixedNoiseLearning {
public:
    // No command pending: 0 while processing, all ones while not (a post
    // then finds no 0 to replace).
    static constexpr std::uint64_t kIdle = ~0ull;

    FixedNoiseLearning() noexcept = default;
    FixedNoiseLearning(const FixedNoiseLearning&) = delete;
    FixedNoiseLearning& operator=(const FixedNoiseLearning&) = delete;

    // ---- UI side ----------------------------------------------------------------------
    // Posts a "Noise.Learn.1" action (0 start, 1 finish, 2 cancel, 3 clear)
    // for the value set of `generation` when the status allows it: start
    // when learning may start and no capture runs, finish and cancel only
    // while capturing, clear while capturing or with a profile. False when
    // a rule fails or a command is still pending.
    bool post(std::int32_t action, std::uint64_t generation) noexcept;
    std::uint32_t status() const noexcept { return status_.load(std::memory_order_acquire); }
    bool commandPending() const noexcept;
    // The stored profile as last published, with its revision.
    bool readProfile(NoiseProfile& out, std::uint64_t& revision) const noexcept { return published_.read(out, revision); }
    std::uint64_t profileRevision() const noexcept { return published_.revision(); }
    // Processing starts (commands may be posted) or stops (none may).
    void openCommands() noexcept { command_.store(0, std::memory_order_release); }
    void closeCommands() noexcept { command_.store(kIdle, std::memory_order_release); }

    // ---- audio side (or the UI side while no block runs) --------------------------------
    // Block start: a capture in progress ends without a profile when
    // learning is not allowed; then the pending command runs, or is found
    // stale (posted for another value set) and consumed without effect.
    void beginBlock(NoiseReduction* reducer, bool allowed, std::uint64_t incomingGeneration,
                    std::uint64_t appliedGeneration) noexcept;
    // Block end: the profile published when it changed, the status word,
    // then the command read at the block start cleared (a command posted
    // meanwhile survives).
    void endBlock(const NoiseReduction* reducer, bool allowed, double sampleRate, int channels) noexcept;
    // Publishes the status alone (set-up, with allowed false).
    void publishStatus(const NoiseReduction* reducer, bool allowed, double sampleRate, int channels) noexcept;
    // A value set was adopted: learning stops and the reducer takes the
    // set's profile (or drops its own when that does not match it).
    void adoptStoredProfile(NoiseReduction* reducer, const NoiseProfile& profile) noexcept;
    // A reducer made by an activation takes the stored profile when it matches.
    void loadInto(NoiseReduction& reducer) const noexcept { reducer.loadMatchingProfile(stored_); }
    const NoiseProfile& storedProfile() const noexcept { return stored_; }
    bool profileChanged() const noexcept { return changed_; }

private:
    std::atomic<std::uint64_t> command_{kIdle};
    std::atomic<std::uint32_t> status_{0};
    PublishedNoiseProfile published_;
    // Audio side.
    NoiseProfile stored_{};
    std::uint64_t commandRead_ = 0;
    bool commandTaken_ = false;
    bool changed_ = false;
    bool failed_ = false;
};

// One noise-reduction node of a rack, shared by the rack's runtime (audio
// side) and the processor's UI side.
class RackNoiseNode {
public:
    explicit RackNoiseNode(std::int32_t nodeId) noexcept : nodeId_(nodeId) {}
    RackNoiseNode(const RackNoiseNode&) = delete;
    RackNoiseNode& operator=(const RackNoiseNode&) = delete;

    std::int32_t nodeId() const noexcept { return nodeId_; }

    // ---- UI side ----------------------------------------------------------------------
    // Before the rack runs: the profile the node's settings carried.
    void seedProfile(const NoiseProfile& profile) noexcept;
    // The node's status as the audio side published it, with the pending bit.
    std::uint32_t status() const noexcept;
    bool commandPending() const noexcept;
    // Posts an action (0 start, 1 finish, 2 cancel, 3 clear) by the same
    // rules as the fixed chain, against the node's status.
    bool post(std::int32_t action) noexcept;
    // The status a node has outside a running rack: 1 without a profile,
    // 4 (stored, not in use) with one.
    std::uint32_t profileStatus() const noexcept;
    bool readProfile(NoiseProfile& out, std::uint64_t& revision) const noexcept { return published_.read(out, revision); }
    // The curve cache of "noise-node-profile-db" (UI side, under the rack mutex).
    dsp::NoiseProfileCurve& curve() noexcept { return curve_; }

    // ---- audio side --------------------------------------------------------------------
    // Runs the pending command: 1 start, 2 finish (the profile published
    // into the node), 3 cancel, 4 clear (an empty profile published), 5
    // discard; the status is published and the command cleared.
    void runCommand(NoiseReduction& reducer, bool allowed, bool active) noexcept;
    // After the block: learning stops when it is not allowed or the node is
    // inactive; the status is published.
    void finishBlock(NoiseReduction& reducer, bool allowed, bool active) noexcept;
    void publishStatus(const NoiseReduction& reducer, bool allowed, bool active) noexcept;

private:
    const std::int32_t nodeId_;
    std::atomic<std::int32_t> command_{0};
    std::atomic<std::uint32_t> status_{0};
    std::atomic<bool> hasProfile_{false};
    PublishedNoiseProfile published_;
    dsp::NoiseProfileCurve curve_;
    bool failed_ = false;  // audio side
};

}  // namespace tavro::vst3
