#pragma once
// The records of the monitoring path at the end of TAVRO's chain: the
// processed chain is signal A, signal B is the unprocessed input or the
// loaded reference track. Two MonitorLevelMatch units (one per B source)
// crossfade between A and B and match B's loudness to A's; the section keeps
// the reference play position, a ring of transport commands that the UI
// thread fills and the audio thread drains, and a double-buffered status the
// audio thread publishes. This file fixes the records, their initial
// values, preparation, reset and configuration, the command ring and the
// status hand-over; the monitoring itself is the processor's.
#include <array>
#include <atomic>
#include <cstdint>

#include "tavro/dsp/linear_ramp.h"

namespace tavro::dsp {

struct MonitorRequest {
    bool engaged = false;
    bool option = false;
    std::uint32_t route = 1;  // 0: B is the unprocessed input, 1: the reference
    bool match = true;        // loudness matching on

    bool operator==(const MonitorRequest&) const = default;
};

// 3 t^2 - 2 t^3: how the crossfade ramps are read.
inline double smoothstep(double t) noexcept { return t * t * (3.0 - 2.0 * t); }

struct MonitorLevelMatch {
    struct Results {
        double levelA = 0.0;
        double levelB = 0.0;
        std::uint64_t blocks = 0;
        bool valid = false;
    };

    // compensated sums of the squared B and A samples of the measuring block
    double energyB = 0.0;
    double energyBCompensation = 0.0;
    double energyA = 0.0;
    double energyACompensation = 0.0;
    std::array<std::uint64_t, 14> analysis{};                 // running values of the block analysis
    LinearRamp mix{1.0f, 1.0f, 1.0, 0.0, 0, 0};               // 0 = A, 1 = B (read through smoothstep)
    LinearRamp matchOffset{1.0f, 1.0f, 1.0, 0.0, 0, 0};       // signed loudness offset d
    std::array<std::array<std::uint64_t, 4>, 30> history{};   // the last 30 measured blocks
    MonitorRequest request{};                                  // engaged false, route 1, match true
    double gainB = 1.0;   // 1 + d when d < 0
    double gainA = 1.0;   // 1 - d when d > 0
    double mixShaped = 0.0;
    Results results{};
    float matchGain = 0.0f;        // where matchOffset goes while matching
    std::uint32_t blockLength = 0;  // lround(0.01 rate)
    std::uint32_t blockCount = 0;
    std::uint32_t fadeLength = 0;       // lround(0.012 rate)
    std::uint32_t matchRampLength = 0;  // lround(0.04 rate)
    std::uint64_t blocksMeasured = 0;
    std::uint32_t quietBlocks = 0;  // closed blocks in a row that were too quiet or too short to measure
    bool stereo = false;
    bool prepared = false;
    bool idle = true;

    // False (nothing changed) unless 8000 <= rate <= 384000 and 1 or 2
    // channels. Sets the lengths, a disengaged request, resets, and rests on
    // A with no offset.
    bool prepare(double sampleRate, int channels) noexcept;
    // Clears the measurement (energies, analysis, history, results, match
    // gain, block count and counters); ramps, lengths and flags stay.
    void reset() noexcept;
    // Takes a request: false when not prepared or route > 1. A change of
    // `engaged` resets; mix ramps to 1 when engaged on the input route, else
    // to 0; a change of `engaged` or `match` ramps the offset to the match
    // gain when both are on, else to 0.
    bool configure(const MonitorRequest& r) noexcept;
    // Mix and offset at rest as prepare leaves them (for the request in force).
    void snap() noexcept;
};

struct TransportCommand {
    std::uint32_t action = 0;  // 0..6 as sent in "Playback.Transport.1"
    std::uint32_t argument = 0;
    double seconds = 0.0;
    std::uint64_t referenceRevision = 0;  // non-zero
    std::atomic<bool> ready{false};       // set last by the writer
};

struct MonitorStatus {
    std::uint32_t flags = 0;  // bits 0..3 the settings word in force, 5..10 status flags
    std::uint64_t words[4] = {};
};

class MonitorSection {
public:
    static constexpr std::uint32_t kDefaultSettings = 8;  // bit 3 match
    static constexpr int kCommands = 32;

    MonitorLevelMatch inputMatch;
    MonitorLevelMatch referenceMatch;
    LinearRamp listenRamp{1.0f, 1.0f, 1.0, 0.0, 0, 0};
    LinearRamp sourceRamp{1.0f, 1.0f, 1.0, 0.0, 0, 0};
    LinearRamp seamRamp{1.0f, 1.0f, 1.0, 0.0, 0, 0};
    MonitorRequest request{false, false, 0, true};
    double blendedGain = 1.0;
    double inputWeight = 0.0;
    double referenceWeight = 0.0;
    bool alternateActive = false;
    bool referenceAvailable = false;
    double lastReference[2] = {0.0, 0.0};
    double seamStart[2] = {0.0, 0.0};
    std::uint64_t lastReferenceRevision = 0;
    std::uint32_t fadeLength = 0;
    float sourceRampValue = 0.0f;
    bool stereo = false;
    bool seamArmed = false;
    bool referenceTracking = false;
    const double* referenceFrames = nullptr;  // interleaved stereo
    std::uint64_t referenceLength = 0;
    std::uint64_t playPosition = 0;
    std::uint64_t loopStart = 0;
    std::uint64_t loopEnd = 0;
    bool playing = false;
    std::uint64_t transportWords[4] = {};
    bool transportFlag = false;
    double sampleRate = 0.0;
    std::uint64_t ownerWord = 0;
    std::uint64_t playPass = 0;
    std::uint32_t appliedSettings = kDefaultSettings;
    bool activated = false;
    bool active = false;
    bool resetPending = false;
    bool monoBus = false;
    bool referenceLoaded = false;
    bool referenceStereo = false;
    bool ownerFlag = false;
    std::atomic<std::uint32_t> requestedSettings{kDefaultSettings};
    std::atomic<bool> flushRequested{false};

    // The settings word: bit 0 engaged, bit 1 option, bit 2 route (1 = B is
    // the reference), bit 3 match.
    static MonitorRequest requestFromSettings(std::uint32_t word) noexcept;
    static std::uint32_t settingsFromRequest(const MonitorRequest& r) noexcept;

    // Activation (UI thread, processing stopped): prepares both units
    // (false when either refuses), takes the request from the requested
    // settings, resets the section, and records rate, channels and the
    // applied settings.
    bool activate(double sampleRate, int channels) noexcept;
    // The section at rest on A: both units disengaged (keeping the match
    // choice) and snapped, listen on A, the source ramp on the route in
    // force, no seam, no reference being followed.
    void resetSection() noexcept;

    // UI thread: appends a command (claims a slot by compare-and-swap, at
    // most 32 attempts); false when 32 are queued or the slot is still taken.
    bool pushCommand(std::uint32_t action, std::uint32_t argument, double seconds,
                     std::uint64_t referenceRevision) noexcept;
    // UI thread: every command queued so far is to be skipped.
    void discardCommands() noexcept;
    // Audio thread: the next ready command in ring order (skipping discarded
    // ones), its slot cleared; false when none is ready.
    bool takeCommand(std::uint32_t& action, std::uint32_t& argument, double& seconds,
                     std::uint64_t& referenceRevision) noexcept;

    // Ring positions for the UI side: commands ever queued, ever taken by
    // the audio thread, and the mark below which queued ones are skipped.
    std::uint64_t commandsQueued() const noexcept { return commandWrite_.load(std::memory_order_acquire); }
    std::uint64_t commandsTaken() const noexcept { return commandRead_.load(std::memory_order_acquire); }
    std::uint64_t discardMark() const noexcept { return commandDiscard_.load(std::memory_order_acquire); }

    // Audio thread: fills the entry the status index does not name, then
    // names it. UI thread: the entry last completed.
    void publishStatus(const MonitorStatus& status) noexcept;
    MonitorStatus readStatus() const noexcept;
    // UI thread: the entry last completed, read again (at most three
    // attempts) until the status index stayed the same over the read, so it
    // cannot mix two publications; false (out all zero) when every attempt
    // saw the index move.
    bool readStableStatus(MonitorStatus& out) const noexcept;

private:
    TransportCommand commands_[kCommands];
    std::atomic<std::uint64_t> commandWrite_{0};
    std::atomic<std::uint64_t> commandRead_{0};
    std::atomic<std::uint64_t> commandDiscard_{0};
    struct StatusSlot {
        std::atomic<std::uint32_t> flags{0};
        std::atomic<std::uint64_t> words[4] = {};
    };
    StatusSlot status_[2];
    std::atomic<std::uint64_t> statusIndex_{0};
};

}  // namespace tavro::dsp
