#pragma once
// What the controller keeps of the processor's reports for the editor: the
// newest telemetry meter block (`TelemetrySnapshot`), the status records
// around it (loudness, noise, noise node, playback, rack status) and the
// settings stamps that hide meter values computed with settings the
// controller no longer shows. Unavailable floats are NaN, unavailable
// states -1. Plain data, guarded by the controller mutex.
#include <array>
#include <cstdint>
#include <limits>

#include "tavro/processor/rack_runtime.h"  // RouteWords

namespace tavro::ui {

inline constexpr std::size_t kSnapshotSpectrumBins = 1025;
inline constexpr std::size_t kSnapshotSpectralGainValues = 2049;
inline constexpr std::size_t kSnapshotBands = 24;
inline constexpr float kUnavailable = std::numeric_limits<float>::quiet_NaN();

template <std::size_t N>
constexpr std::array<float, N> nanFloats() noexcept {
    std::array<float, N> out{};
    out.fill(kUnavailable);
    return out;
}

struct LoudnessRecord {
    std::array<float, 4> values = nanFloats<4>();  // momentary, short-term, integrated LUFS, max true peak dBTP
    double seconds = 0.0;
    bool active = false;
    bool resetPending = false;
    bool limitReached = false;
};

// The fixed chain's noise reduction.
struct NoiseStatusRecord {
    std::int32_t profileState = -1;  // -1 unknown, 0 none, 1 capturing, 2 matching, 3 not matching
    bool actionPending = false;
    bool captureInsufficient = false;
    bool captureReady = false;
    bool canLearn = false;
    // Filled when the editor reads: the pending command cannot run until a
    // latency change the host has not carried out reaches the processor.
    bool commandStalled = false;
    float appliedReductionDb = kUnavailable;
    std::array<float, 48> profileDb = nanFloats<48>();
};

// One rack Noise Reduction node.
struct NoiseNodeStatusRecord {
    std::uint32_t nodeId = 0;
    std::int32_t profileState = -1;  // (status word & 7) - 1
    std::int8_t captureReady = -1;   // bit 3 of the word; -1 when the word is 0
    std::uint32_t latency = 0;
    std::array<bool, 5> flags{};  // bits 8, 7, 6, 5, 4 of the word, in that order
    float value = kUnavailable;
    std::array<float, 48> profileDb = nanFloats<48>();
};

struct PlaybackStatusRecord {
    std::array<bool, 4> monitor{false, false, false, true};
    std::int32_t referenceStatus = 0;
    double seconds = 0.0;
    double duration = 0.0;
    std::array<bool, 6> flags{};
    std::array<char16_t, 129> name{};
    std::array<float, 128> waveform = nanFloats<128>();
    std::int64_t effectiveAlternate = -1;
    std::uint64_t referenceRevision = 0;
};

struct NoiseOptionStatus {
    std::int32_t effective = -1;
    std::int32_t latency = 0;
    bool pending = false;
};

struct RackStatusRecord {
    vst3::RouteWords routes{};
    bool rackActive = false;
    bool latencyChangePending = false;
    bool stalled = false;
    std::int64_t lastRequested = 0;
    std::int64_t lastApplied = 0;
    std::uint32_t restartCount = 0;
    std::int64_t nextRestartMs = 0;
};

// The snapshot's values apart from its spectra and spectral gains (a
// meter block replaces these whole and the arrays one by one).
struct TelemetryReadouts {
    double rate = 0.0;
    bool valid = false;  // a meter block was taken over
    std::array<float, 6> scalars = nanFloats<6>();
    std::uint32_t channels = 0;
    std::array<float, kSnapshotBands> bandGainDb = nanFloats<kSnapshotBands>();
    std::int32_t phaseEffective = -1;
    bool phasePending = false;
    float trackReductionDb = kUnavailable;
    float trackDetectorDb = kUnavailable;
    std::int32_t trackKeyState = -1;
    float gateReductionDb = kUnavailable;
    float gateDetectorDb = kUnavailable;
    std::int32_t gateState = -1;
    float deEsserReductionDb = kUnavailable;
    float transientGainDb = kUnavailable;
    std::array<float, 3> multibandGainDb = nanFloats<3>();
    std::int32_t multibandEffective = -1;
    bool multibandPending = false;
    float clipInputPeakDb = kUnavailable;
    float clipOutputPeakDb = kUnavailable;
    std::int32_t clipQualityEffective = -1;
    bool clipQualityPending = false;
    LoudnessRecord loudness;  // copied from the loudness record when read
    float finishReductionDb = kUnavailable;
    std::int32_t finishLimiterEffective = -1;
    bool finishLimiterPending = false;
    bool finishLimiterAvailable = false;
    std::int32_t finishLatency = 0;
    std::int32_t ditherEffective = -1;
    float outputCorrelation = kUnavailable;
    NoiseStatusRecord noise;
    NoiseOptionStatus noiseOption;
    PlaybackStatusRecord playback;
    std::array<float, kSnapshotBands> bandDetectorDb = nanFloats<kSnapshotBands>();
    bool eqSpectraValid = false;
    bool sidechainValid = false;
    std::uint64_t spectrumFftSize = 2048;
    std::uint64_t sequence = 0;
    std::int32_t resolutionEffective = -1;
    bool resolutionPending = false;
    std::int32_t linearDynamicsEffective = -1;
    bool linearDynamicsPending = false;
    std::uint64_t spectralGainCount = 0;
};

struct TelemetrySnapshot : TelemetryReadouts {
    std::array<float, kSnapshotSpectrumBins> pre{};
    std::array<float, kSnapshotSpectrumBins> post{};
    std::array<float, kSnapshotSpectrumBins> eqPre{};
    std::array<float, kSnapshotSpectrumBins> eqPost{};
    std::array<float, kSnapshotSpectrumBins> eqSidechain{};
    std::array<float, kSnapshotSpectralGainValues> spectralGain{};
};

}  // namespace tavro::ui

namespace tavro::vst3 {

using ui::kSnapshotBands;
using ui::kSnapshotSpectralGainValues;
using ui::kSnapshotSpectrumBins;
using ui::kUnavailable;
using ui::LoudnessRecord;
using ui::nanFloats;
using ui::NoiseNodeStatusRecord;
using ui::NoiseOptionStatus;
using ui::NoiseStatusRecord;
using ui::PlaybackStatusRecord;
using ui::RackStatusRecord;
using ui::TelemetryReadouts;
using ui::TelemetrySnapshot;

// 48 float32, all NaN: the blank of every 48-value profile.
std::array<float, 48> makeNanFloats48() noexcept;

// `out` = `from`, writing only the parts of the 30 KB record that differ:
// the editor reads into a record that mostly holds the same values already
// (spectra and gains of a steady signal or of silence).
void copySnapshot(TelemetrySnapshot& out, const TelemetrySnapshot& from) noexcept;

// The settings groups whose meter values a change hides until a frame
// observed a request sent after it.
enum class StampGroup : std::size_t {
    TrackComp,
    Gate,
    DeEsser,
    Transient,
    Multiband,
    Clip,
    OutputLimiter,
    Loudness,
    NoiseReadout,
    Count,
};

struct SettingsStamps {
    std::array<std::uint64_t, kSnapshotBands> bands{};
    std::array<std::uint64_t, static_cast<std::size_t>(StampGroup::Count)> groups{};
    std::uint64_t& operator[](StampGroup group) noexcept { return groups[static_cast<std::size_t>(group)]; }
    std::uint64_t operator[](StampGroup group) const noexcept { return groups[static_cast<std::size_t>(group)]; }
};

// Everything the controller keeps of the processor's reports.
struct ControllerTelemetry {
    TelemetrySnapshot snapshot;
    LoudnessRecord loudness;
    NoiseStatusRecord noise;
    NoiseNodeStatusRecord noiseNode;
    PlaybackStatusRecord playback;
    RackStatusRecord rack;
    SettingsStamps stamps;
    std::int64_t lastRequestMs = 0;        // the telemetry request's pacing
    std::uint64_t lastSentTicket = 0;      // the newest request sent
    std::uint64_t lastAcceptedTicket = 0;  // the newest frame taken
    std::uint64_t lastAcceptedSequence = 0;
    std::int64_t lastMeterBlockMs = 0;  // 0: none
    std::uint32_t rackMeterStage = 0;
    std::uint64_t registryKey = 0;  // the processor's session registry key; 0 none
    std::uint64_t noiseAppliedHash = 0;
    std::uint32_t analyzerSources = 0;
    std::array<std::uint64_t, 3> analyzerSourceStamps{};
    // The snapshot's EQ spectra, side-chain spectrum and spectral gains are
    // all zeros (as in a blank snapshot): a meter block without them need
    // not blank them again.
    bool eqSpectraZero = true;
    bool sidechainZero = true;
    bool spectralGainZero = true;

    // Blank snapshot and records; only answers to later requests count;
    // every stamp marks the settings as changed now. The rack status
    // starts over; the request pacing and registry key are kept.
    void reset() noexcept;
    // A blank meter block keeping rate, channels and the phase status.
    void blankSnapshotKeepingFormat() noexcept;
    // Every value a setting change invalidates from ticket `stamp` on.
    void stampBand(std::size_t band, std::uint64_t stamp) noexcept;
    void stampGroup(StampGroup group, std::uint64_t stamp) noexcept;
    std::uint64_t nextStamp() const noexcept { return lastSentTicket + 1; }
    // The loudness reset sent: values unavailable, the reset pending.
    void showLoudnessResetPending() noexcept;
};

}  // namespace tavro::vst3
