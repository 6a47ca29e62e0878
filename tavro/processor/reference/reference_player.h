#pragma once
// The audio-thread side of reference comparison: plays the track the
// loader hands over (position, loop, the transport commands queued from the
// UI side) and mixes what the user hears from A, the processed output, and
// B, either the latency-aligned unprocessed input or the reference track,
// as the four monitor switches ask: bit 0 comparison on, bit 1 listen to B,
// bit 2 B is the reference track, bit 3 match A's and B's loudness.
// Switching crossfades over 12 ms (smoothstep), a new track crossfades from
// the last sample of the old one, and two level-match analyzers (A against
// the input, A against the reference) make A and B equally loud.
//
// Built on tavro::dsp::MonitorSection: its two MonitorLevelMatch records,
// its ramps (listenRamp: how much B; sourceRamp: reference rather than
// input; seamRamp: the track-switch crossfade), its transport fields, its
// 32-command ring and its double-buffered status.
//
// Threads: activate, deactivate and resetMonitor run while no block runs;
// setMonitorSettings, requestRelease, queueCommand, discardQueuedCommands,
// commandQueued and readStatus are the UI side's (atomics only); the rest
// is the audio thread's and never allocates, locks or waits.
#include <atomic>
#include <cstdint>

#include "tavro/dsp/frames.h"
#include "tavro/dsp/monitor_section.h"
#include "tavro/processor/reference/level_match.h"
#include "tavro/processor/reference/reference_loader.h"

namespace tavro::vst3 {

enum TransportAction : std::int32_t {
    kTransportPlay = 0,
    kTransportPause = 1,
    kTransportRewind = 2,
    kTransportSeek = 3,
    kTransportLoopOn = 4,
    kTransportLoopOff = 5,
    kTransportUnload = 6,
};

// The monitor switches ("settings" of "Playback.Monitor.1").
inline constexpr std::uint32_t kMonitorCompare = 1u;
inline constexpr std::uint32_t kMonitorListenB = 2u;
inline constexpr std::uint32_t kMonitorReferenceB = 4u;
inline constexpr std::uint32_t kMonitorLevelMatch = 8u;

// Status flags above the switches (bits 0-3).
inline constexpr std::uint32_t kPlayerHasTrack = 16u;     // attached or remembered track with frames
inline constexpr std::uint32_t kPlayerPlaying = 32u;      // playing, or was playing before a slot change
inline constexpr std::uint32_t kPlayerLooping = 64u;
inline constexpr std::uint32_t kPlayerBAvailable = 128u;  // attached and the reference sample was usable
inline constexpr std::uint32_t kPlayerMatchValid = 256u;
inline constexpr std::uint32_t kPlayerDryAudible = 512u;
inline constexpr std::uint32_t kPlayerReferenceAudible = 1024u;

// How the core calls the monitor for a sample: 0 normal, 1 telemetry
// disabled (offline: A only), 2 "Chain Bypass" on (the input only).
enum class MonitorMode { Normal = 0, TelemetryDisabled = 1, ChainBypass = 2 };

struct ReferenceFrame {
    bool present = false;
    double left = 0.0;
    double right = 0.0;
    std::uint64_t identity = 0;  // the track's generation
};

struct PlayerStatus {
    std::uint32_t flags = 0;
    double positionSeconds = 0.0;
    double durationSeconds = 0.0;
    std::uint64_t commandsConsumed = 0;
    std::uint64_t generation = 0;
};

class ReferencePlayer {
public:
    ReferencePlayer() noexcept;

    // ---- activation, deactivation (no block running) -------------------------
    // Prepares both analyzers for the rate and channel count, takes the
    // switches in force, resets the monitor, releases the track (its
    // position remembered) and publishes the status. False for a rate
    // outside 8000..384000 Hz or a channel count other than 1 or 2.
    bool activate(double sampleRate, int channels) noexcept;
    void deactivate() noexcept;
    // Both analyzers off and cleared, the mixer back on A.
    void resetMonitor() noexcept;

    // ---- UI side ---------------------------------------------------------------
    void setMonitorSettings(std::uint32_t word) noexcept;
    std::uint32_t monitorSettings() const noexcept;
    // Unload or terminate: the next block lets the track go and forgets it.
    void requestRelease() noexcept { releaseRequested_.store(true, std::memory_order_release); }
    // Appends a transport command for the track of that generation; false
    // when 32 are queued already.
    bool queueCommand(std::int32_t action, double seconds, std::uint64_t generation) noexcept;
    // Commands queued so far are skipped by the audio thread.
    void discardQueuedCommands() noexcept { section_.discardCommands(); }
    // A command not yet taken by the audio thread (and not discarded).
    bool commandQueued() const noexcept;
    // A consistent copy of the last published status; false (all zero)
    // when none could be taken in three attempts.
    bool readStatus(PlayerStatus& out) const noexcept;

    // ---- audio thread ------------------------------------------------------------
    // At the start of a block in which telemetry runs: the switches, the
    // release request, the hand-over slot and the queued commands.
    void beginBlock(const SlotTake& take) noexcept;
    // The next sample of the reference (mode Normal, comparison on, B the
    // reference, a track attached and playing), else none.
    ReferenceFrame nextReferenceFrame(MonitorMode mode) noexcept;
    // What the user hears for this sample.
    dsp::StereoFrame mix(const dsp::StereoFrame& a, const dsp::StereoFrame& input, const ReferenceFrame& reference,
                         MonitorMode mode) noexcept;
    // At the end of a block begun with beginBlock: publishes the status.
    void endBlock() noexcept;
    // In a block without beginBlock (telemetry disabled): a monitor that
    // ran in mode Normal is reset and the status published once.
    void skipBlock() noexcept;

    // The transport steps (public for tests).
    void attachTrack(const ReferenceSlot* slot) noexcept;
    void releaseTrack(bool rememberPosition) noexcept;
    void seek(std::uint64_t frame) noexcept;
    void runCommands() noexcept;

    // Views for tests and telemetry.
    bool attached() const noexcept { return section_.referenceLoaded; }
    bool playing() const noexcept { return section_.playing; }
    bool looping() const noexcept { return looping_; }
    std::uint64_t position() const noexcept { return section_.playPosition; }
    std::uint64_t positionRevision() const noexcept { return positionRevision_; }
    std::uint64_t attachedGeneration() const noexcept { return generation_; }
    double dryWeight() const noexcept { return section_.inputWeight; }
    double referenceWeight() const noexcept { return section_.referenceWeight; }
    bool monitorActive() const noexcept { return section_.active; }
    const LevelMatchAnalyzer& inputAnalyzer() const noexcept { return inputAnalyzer_; }
    const LevelMatchAnalyzer& referenceAnalyzer() const noexcept { return referenceAnalyzer_; }

private:
    struct Remembered {
        std::uint64_t generation = 0;
        std::uint64_t position = 0;
        std::uint64_t frames = 0;
        double sampleRate = 0.0;
    };

    void publishStatus() noexcept;
    void applySettings(std::uint32_t word) noexcept;

    dsp::MonitorSection section_;
    LevelMatchAnalyzer inputAnalyzer_{section_.inputMatch};
    LevelMatchAnalyzer referenceAnalyzer_{section_.referenceMatch};
    std::uint64_t generation_ = 0;  // of the attached track
    bool looping_ = false;
    bool wasPlaying_ = false;
    std::uint64_t positionRevision_ = 0;
    Remembered remembered_;
    bool activeThisBlock_ = false;
    bool monitorRan_ = false;
    bool levelMatchValid_ = false;
    std::atomic<bool> releaseRequested_{false};
};

}  // namespace tavro::vst3
