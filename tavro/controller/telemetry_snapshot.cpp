/*
 * Maintains the controller's copy of the processor's telemetry. copySnapshot copies one snapshot
 * into another, writing only the pieces that differ. reset returns every record to its defaults
 * under one fresh stamp. The stamp functions blank a band's or a group's readouts to kUnavailable
 * or NaN and record the stamp with which they were blanked.
 */
#include "tavro/controller/telemetry_snapshot.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace tavro::vst3 {

std::array<float, 48> makeNanFloats48() noexcept { return nanFloats<48>(); }

void copySnapshot(TelemetrySnapshot& out, const TelemetrySnapshot& from) noexcept {
    static_assert(std::is_trivially_copyable_v<TelemetrySnapshot>);
    // A copy onto itself returns early, since memcpy on overlapping memory is undefined.
    if (&out == &from) return;
    // Piece by piece: a piece that differs is copied whole.
    constexpr std::size_t kPiece = 1024;
    auto* to = reinterpret_cast<unsigned char*>(&out);
    const auto* source = reinterpret_cast<const unsigned char*>(&from);
    // The last piece can be shorter: a 2500-byte snapshot is compared as 1024, 1024 and 452 bytes.
    for (std::size_t at = 0; at < sizeof(TelemetrySnapshot); at += kPiece) {
        const std::size_t n = std::min(kPiece, sizeof(TelemetrySnapshot) - at);
        // Pieces that already match are not written.
        if (std::memcmp(to + at, source + at, n) != 0) std::memcpy(to + at, source + at, n);
    }
}

void ControllerTelemetry::reset() noexcept {
    snapshot = TelemetrySnapshot{};
    eqSpectraZero = sidechainZero = spectralGainZero = true;
    loudness = LoudnessRecord{};
    noise = NoiseStatusRecord{};
    noiseNode = NoiseNodeStatusRecord{};
    playback = PlaybackStatusRecord{};
    rack = RackStatusRecord{};
    // The accepted ticket catches up with the last one sent, and the accepted sequence restarts at
    // 0.
    lastAcceptedTicket = lastSentTicket;
    lastAcceptedSequence = 0;
    lastMeterBlockMs = 0;
    lastRequestMs = 0;
    // One stamp goes to every band, every group and every analyzer source, so all of them start
    // out equal.
    const std::uint64_t stamp = nextStamp();
    stamps.bands.fill(stamp);
    stamps.groups.fill(stamp);
    analyzerSourceStamps.fill(stamp);
}

void ControllerTelemetry::blankSnapshotKeepingFormat() noexcept {
    // Unlike reset, this keeps the sample rate and channel count and leaves the status records,
    // tickets and stamps as they are.
    const double rate = snapshot.rate;
    const std::uint32_t channels = snapshot.channels;
    snapshot = TelemetrySnapshot{};
    eqSpectraZero = sidechainZero = spectralGainZero = true;
    snapshot.rate = rate;
    snapshot.channels = channels;
    lastMeterBlockMs = 0;
}

void ControllerTelemetry::stampBand(std::size_t band, std::uint64_t stamp) noexcept {
    // An out-of-range band is ignored and nothing is stamped.
    if (band >= kSnapshotBands) return;
    snapshot.bandGainDb[band] = kUnavailable;
    snapshot.bandDetectorDb[band] = kUnavailable;
    stamps.bands[band] = stamp;
}

void ControllerTelemetry::stampGroup(StampGroup group, std::uint64_t stamp) noexcept {
    TelemetrySnapshot& s = snapshot;
    switch (group) {
    case StampGroup::TrackComp:
        s.trackReductionDb = s.trackDetectorDb = kUnavailable;
        // The key state uses -1 here, as the readouts use kUnavailable.
        s.trackKeyState = -1;
        break;
    case StampGroup::Gate:
        s.gateReductionDb = s.gateDetectorDb = kUnavailable;
        s.gateState = -1;
        break;
    case StampGroup::DeEsser: s.deEsserReductionDb = kUnavailable; break;
    case StampGroup::Transient: s.transientGainDb = kUnavailable; break;
    case StampGroup::Multiband: s.multibandGainDb = nanFloats<3>(); break;
    case StampGroup::Clip: s.clipInputPeakDb = s.clipOutputPeakDb = kUnavailable; break;
    case StampGroup::OutputLimiter: s.finishReductionDb = kUnavailable; break;
    case StampGroup::Loudness:
        loudness.values = nanFloats<4>();
        loudness.active = false;
        break;
    case StampGroup::NoiseReadout: s.noise.appliedReductionDb = kUnavailable; break;
    // Count is not a real group: nothing is blanked and no stamp is stored.
    case StampGroup::Count: return;
    }
    // Only a real group reaches this point, after its readouts have been blanked.
    stamps[group] = stamp;
}

void ControllerTelemetry::showLoudnessResetPending() noexcept {
    // Unlike stampGroup for Loudness, this leaves the active flag as it is, and it zeroes the
    // seconds and clears limitReached.
    loudness.values = nanFloats<4>();
    loudness.seconds = 0.0;
    loudness.resetPending = true;
    loudness.limitReached = false;
    stamps[StampGroup::Loudness] = nextStamp();
}

}  // namespace tavro::vst3
