// The tick's window-free bookkeeping: snapshot validation, the peak holds
// and loudness history, the Glue history, the parameter caches and the
// repaint decision on telemetry.
#include "tavro/editor/tick_state.h"

#include <algorithm>
#include <cstring>

#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {

namespace {

namespace params = tavro::params;

// Passes the value through when it lies in [low, high], otherwise returns -1; keepState(3, 0, 2)
// gives -1, while for trackKeyState -1 is itself inside the range.
std::int32_t keepState(std::int32_t v, std::int32_t low, std::int32_t high) noexcept {
    return v >= low && v <= high ? v : -1;
}

// The parameters whose values the tick compares every tick, as inclusive ranges.
struct TickIdRange {
    // Both ends are inclusive, so {928, 928} covers one id.
    std::uint32_t first, last;
};
// The order of these ranges fixes each id's slot in general_, because refresh walks them in this
// order; inserting a range shifts every later slot.
constexpr TickIdRange kTickCachedIds[] = {
    {16, 17}, {20, 23}, {25, 28}, {768, 773}, {784, 786}, {928, 928},  // general
    {800, 808}, {944, 953}, {960, 963}, {976, 978}, {816, 824}, {832, 839}, {848, 852}, {912, 919}, {929, 932},
    {864, 869},
};
constexpr std::size_t countTickCachedIds() {
    std::size_t n = 0;
    for (const TickIdRange& r : kTickCachedIds) n += r.last - r.first + 1;
    // Each range adds last - first + 1; {768, 773} adds 6.
    return n;
}
// 20 ids come from the first row, 60 from the second and 6 from the last; the build fails if edits
// to the table change that total.
static_assert(countTickCachedIds() == 86, "the general cache holds one value per cached id");

// The EQ response's stage switches and band slots (Enable, Frequency,
// Gain, Q, Shape, Route, Slope, Flat Tilt, Brickwall, Skirt Steepness,
// All Pass Sections).
constexpr std::uint32_t kEqResponseIds[] = {20, 17, 16, 24, 27};
// These are per-band slot numbers that go through bandSlotId; eq_ holds the five stage ids first,
// then 11 slots per band, band after band.
constexpr std::uint32_t kEqResponseSlots[] = {0, 3, 4, 5, 1, 2, 11, 12, 13, 21, 22};
// The band inspector's dynamics slots.
constexpr std::uint32_t kDynamicsSlots[] = {6, 7, 8, 9, 10, 14, 15, 16, 17, 18, 19};

// Reads the model's current normalized value and updates the cache only when sameValue sees a
// difference, so an unchanged parameter never reports a change.
bool refreshOne(const ControlModel& model, std::uint32_t id, double& cached) {
    const double v = model.normalizedValue(id);
    if (sameValue(v, cached)) return false;
    cached = v;
    return true;
}

std::uint32_t bandSlotId(std::int32_t band, std::uint32_t slot) {
    // Both callers keep band inside [0, kBandCount): refreshBandDynamics checks it, and
    // refreshEqResponse loops only over that range.
    return static_cast<std::uint32_t>(params::bandParameterId(static_cast<std::uint32_t>(band), slot));
}

bool sameArray(std::span<const float> a, std::span<const float> b) noexcept { return sameFloats(a, b); }

}  // namespace

bool sameFloats(std::span<const float> a, std::span<const float> b) noexcept {
    // Spans of different lengths are never the same.
    if (a.size() != b.size()) return false;
    // Bit-identical ranges are the same (the usual case from one tick to the
    // next); otherwise value by value, where 0 equals -0 and NaN equals NaN.
    if (a.empty() || std::memcmp(a.data(), b.data(), a.size_bytes()) == 0) return true;
    // Reached only when the bytes differ, so values such as 0 against -0 or two NaNs with
    // different bits still count as equal here.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!sameValue(a[i], b[i])) return false;
    return true;
}

// ---- validation ------------------------------------------------------------------------

void validateTelemetry(TelemetrySnapshot& s) noexcept {
    // A NaN, infinite, zero or negative rate marks the snapshot, its EQ spectra and its sidechain
    // data invalid, and forces rate to 0 so later comparisons see a stable value.
    if (!std::isfinite(s.rate) || s.rate <= 0.0) {
        s.rate = 0.0;
        s.valid = false;
        s.eqSpectraValid = false;
        s.sidechainValid = false;
    }
    // Every effective-state field keeps only its known values, and anything else becomes -1; for
    // example, resolutionEffective 3 becomes -1.
    s.phaseEffective = keepState(s.phaseEffective, 0, 1);
    s.linearDynamicsEffective = keepState(s.linearDynamicsEffective, 0, 1);
    s.multibandEffective = keepState(s.multibandEffective, 0, 1);
    s.clipQualityEffective = keepState(s.clipQualityEffective, 0, 1);
    s.finishLimiterEffective = keepState(s.finishLimiterEffective, 0, 1);
    s.noiseOption.effective = keepState(s.noiseOption.effective, 0, 1);
    s.resolutionEffective = keepState(s.resolutionEffective, 0, 2);
    s.ditherEffective = keepState(s.ditherEffective, 0, 2);
    s.trackKeyState = keepState(s.trackKeyState, -1, 2);
    // Correlation is kept only for two channels and only when it is finite and inside [-1, 1];
    // otherwise it becomes kUnavailable.
    if (s.channels != 2 || !std::isfinite(s.outputCorrelation) || s.outputCorrelation < -1.0f ||
        s.outputCorrelation > 1.0f)
        s.outputCorrelation = kUnavailable;
    // Each noise profile bin must be a finite dB value in [-60, 0], or it is replaced by
    // kUnavailable.
    for (float& v : s.noise.profileDb)
        if (!std::isfinite(v) || v < -60.0f || v > 0.0f) v = kUnavailable;
    if (s.noiseOption.latency < 0) s.noiseOption.latency = 0;
    PlaybackStatusRecord& p = s.playback;
    if (!std::isfinite(p.duration) || p.duration <= 0.0) p.duration = 0.0;
    // The position is clamped into [0, duration]; seconds 12 with duration 10 gives 10, and after
    // an invalid duration is set to 0 any position becomes 0.
    p.seconds = std::isfinite(p.seconds) ? std::clamp(p.seconds, 0.0, p.duration) : 0.0;
    // A count below 2 or above kSnapshotSpectralGainValues is set to 0, so a reader bounded by the
    // count never goes past the snapshot's capacity.
    if (s.spectralGainCount < 2 || s.spectralGainCount > kSnapshotSpectralGainValues) s.spectralGainCount = 0;
}

// ---- peak holds and loudness history --------------------------------------------------

bool OutputMeterHolds::clearHistory() noexcept {
    // Reports whether anything was removed, so update flags a change only when the history really
    // emptied.
    const bool had = historyCount != 0;
    historyCount = 0;
    return had;
}

bool OutputMeterHolds::update(const TelemetrySnapshot& s, const TelemetrySnapshot& previous, std::uint64_t now,
                              bool loudnessEnabled) noexcept {
    bool changed = false;
    // Held peaks from a different channel count or rate no longer apply, so they are cleared and a
    // change is reported.
    if (s.channels != previous.channels || !sameValue(s.rate, previous.rate)) {
        clearPeaks();
        changed = true;
    }
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        // Peaks alternate left and right: an even index counts for any channel count of at least
        // 1, an odd index only for stereo.
        const bool right = (i & 1) != 0;
        const bool counts = right ? s.channels == 2 : s.channels >= 1;
        const float value = counts ? s.scalars[i] : kUnavailable;
        PeakHold& h = peaks[i];
        const float oldHeld = h.held;
        const bool oldOver = h.overUntil != 0;
        // A NaN value resets the hold to its default.
        if (std::isnan(value)) {
            h = PeakHold{};  // no peak: nothing to hold
        } else {
            // Digital silence (-inf) is a peak too: it holds like any other
            // and lets a held peak and an over run out their time.
            const bool louder = std::isfinite(value) && value >= h.held;
            // The new value replaces the held one when nothing is held, when it is finite and at
            // least as loud, or when the hold time has run out. With -6 held until 1000 ms, -12
            // arriving at 900 keeps -6, but at 1000 it replaces it.
            if (std::isnan(h.held) || louder || now >= h.holdUntil) {
                h.held = value;
                h.holdUntil = now + kPeakHoldMs;
            }
            // Any value above 0 restarts the over deadline; the over flag clears only when a later
            // value at or below 0 arrives after that deadline.
            if (value > 0.0f) h.overUntil = now + kPeakOverMs;
            else if (h.overUntil != 0 && now >= h.overUntil) h.overUntil = 0;
        }
        // Only visible changes count, meaning the held value or the over flag's on/off state, not
        // the deadlines.
        if (!sameValue(oldHeld, h.held) || oldOver != (h.overUntil != 0)) changed = true;
    }
    const LoudnessRecord& l = s.loudness;
    if (l.active && !l.resetPending && loudnessEnabled) {
        if (std::isfinite(l.seconds) && l.seconds >= 0.0) {
            // A time earlier than the last stored point drops the history, so stored times stay
            // ascending.
            if (historyCount != 0 && l.seconds < history[historyCount - 1].seconds) historyCount = 0;
            // A point closer than kLoudnessHistoryMinStep to the previous one is skipped.
            if (historyCount == 0 || l.seconds - history[historyCount - 1].seconds >= kLoudnessHistoryMinStep) {
                // When the buffer is full, every entry moves down one place to drop the oldest, so
                // the newest point always sits at historyCount - 1.
                if (historyCount == history.size()) {
                    std::move(history.begin() + 1, history.end(), history.begin());
                    --historyCount;
                }
                // Stores values[0] against the measurement time.
                history[historyCount++] = {l.seconds, l.values[0]};
                changed = true;
            }
        }
    } else {
        // Off, inactive or resetting: the history starts over.
        if (clearHistory()) changed = true;
    }
    return changed;
}

// ---- Glue history -------------------------------------------------------------------

bool GlueHistory::sample(std::uint64_t now, float reductionDb, bool chainBypassed, bool glueOn) noexcept {
    // lastSampleMs 0 means nothing has been sampled yet; otherwise a call made sooner than
    // kGlueSampleMs after the last sample stores nothing and returns false.
    if (lastSampleMs != 0 && now - lastSampleMs < kGlueSampleMs) return false;
    // A bypassed chain, Glue switched off, or a non-finite or negative reduction stores
    // kUnavailable in place of a reduction.
    const float v = chainBypassed || !glueOn || !std::isfinite(reductionDb) || reductionDb < 0.0f ? kUnavailable
                                                                                                 : reductionDb;
    samples[writeIndex] = {now, v};
    // The buffer is a ring: writeIndex wraps and overwrites the oldest sample.
    writeIndex = (writeIndex + 1) % samples.size();
    lastSampleMs = now;
    return true;
}

// ---- parameter caches ---------------------------------------------------------------

void ParameterCaches::forget() noexcept { *this = ParameterCaches{}; }

bool ParameterCaches::refresh(const ControlModel& model, PageKind page, std::uint64_t revision) {
    // A revision of 0 never matches, so it always forces a reread; a nonzero revision that equals
    // the last one, on the same page, skips the scan.
    if (revision != 0 && revision == generalRevision_ && page == generalPage_) return false;
    generalRevision_ = revision;
    generalPage_ = page;
    bool changed = false;
    // k advances in table order, which matches the slot layout that kTickCachedIds fixes.
    std::size_t k = 0;
    for (const TickIdRange& r : kTickCachedIds)
        for (std::uint32_t id = r.first; id <= r.last; ++id)
            changed |= refreshOne(model, id, general_[k++]);
    // Multiband values are read only on that page: three bands at a stride of 8 from 880, the
    // first six ids of each, so band 1 covers 888..893.
    if (page == PageKind::Multiband) {
        k = 0;
        for (std::uint32_t b = 0; b < 3; ++b)
            for (std::uint32_t i = 0; i < 6; ++i) changed |= refreshOne(model, 880 + 8 * b + i, multiband_[k++]);
    }
    return changed;
}

bool ParameterCaches::refreshEqResponse(const ControlModel& model, std::uint64_t revision) {
    if (revision != 0 && revision == eqRevision_) return false;
    eqRevision_ = revision;
    bool changed = false;
    std::size_t k = 0;
    for (std::uint32_t id : kEqResponseIds) changed |= refreshOne(model, id, eq_[k++]);
    // k continues after the five stage ids, so band b's slots start at 5 + 11 * b.
    for (std::int32_t b = 0; b < static_cast<std::int32_t>(params::kBandCount); ++b)
        for (std::uint32_t slot : kEqResponseSlots) changed |= refreshOne(model, bandSlotId(b, slot), eq_[k++]);
    return changed;
}

bool ParameterCaches::refreshBandDynamics(const ControlModel& model, std::int32_t band, std::uint64_t revision) {
    // An out-of-range band returns false without touching the cache or the stored revision.
    if (band < 0 || band >= static_cast<std::int32_t>(params::kBandCount)) return false;
    if (revision != 0 && revision == dynamicsRevision_ && band == dynamicsBand_) return false;
    dynamicsRevision_ = revision;
    // Switching to another band counts as a change even when its values match the cached ones.
    bool changed = band != dynamicsBand_;
    dynamicsBand_ = band;
    std::size_t k = 0;
    for (std::uint32_t slot : kDynamicsSlots) changed |= refreshOne(model, bandSlotId(band, slot), dynamics_[k++]);
    return changed;
}

// ---- repaint decision ---------------------------------------------------------------

bool playbackChanged(const PlaybackStatusRecord& a, const PlaybackStatusRecord& b) noexcept {
    return a.monitor != b.monitor || a.referenceStatus != b.referenceStatus || !sameValue(a.seconds, b.seconds) ||
           !sameValue(a.duration, b.duration) || a.flags != b.flags || a.effectiveAlternate != b.effectiveAlternate ||
           a.referenceRevision != b.referenceRevision || a.name != b.name || !sameArray(a.waveform, b.waveform);
}

bool noiseStatusChanged(const NoiseStatusRecord& a, const NoiseStatusRecord& b) noexcept {
    return a.profileState != b.profileState || a.actionPending != b.actionPending ||
           a.captureInsufficient != b.captureInsufficient || a.captureReady != b.captureReady ||
           a.canLearn != b.canLearn || a.commandStalled != b.commandStalled;
}

// Returns true at the first difference the given page and meter view would show. Checks run from
// page-independent fields to page-specific ones and end with the key state and scalars 0..3, which
// every page compares.
bool telemetryChangeShows(const TelemetrySnapshot& o, const TelemetrySnapshot& n, PageKind page,
                          std::int32_t meterView) noexcept {
    if (!sameValue(o.rate, n.rate) || o.channels != n.channels) return true;
    if (page == PageKind::Utility && !sameValue(o.outputCorrelation, n.outputCorrelation)) return true;
    const LoudnessRecord& ol = o.loudness;
    const LoudnessRecord& nl = n.loudness;
    // Loudness details matter only on the Output page's loudness view; the finish view compares
    // only values[3] among the loudness values.
    if (page == PageKind::Output && meterView == kMeterLoudness &&
        (ol.active != nl.active || ol.resetPending != nl.resetPending || ol.limitReached != nl.limitReached ||
         !sameValue(ol.seconds, nl.seconds) || !sameFloats(ol.values, nl.values)))
        return true;
    if (page == PageKind::Output && meterView == kMeterFinish &&
        (o.finishLimiterEffective != n.finishLimiterEffective || o.finishLimiterPending != n.finishLimiterPending ||
         o.finishLimiterAvailable != n.finishLimiterAvailable || o.finishLatency != n.finishLatency ||
         o.ditherEffective != n.ditherEffective || ol.active != nl.active || ol.resetPending != nl.resetPending ||
         !sameValue(ol.values[3], nl.values[3]) || !sameValue(o.finishReductionDb, n.finishReductionDb)))
        return true;
    if (o.valid != n.valid || o.phaseEffective != n.phaseEffective || o.phasePending != n.phasePending ||
        o.linearDynamicsEffective != n.linearDynamicsEffective || o.linearDynamicsPending != n.linearDynamicsPending ||
        o.resolutionEffective != n.resolutionEffective || o.resolutionPending != n.resolutionPending ||
        o.multibandEffective != n.multibandEffective)
        return true;
    if (page == PageKind::Multiband &&
        (o.multibandPending != n.multibandPending || !sameFloats(o.multibandGainDb, n.multibandGainDb)))
        return true;
    // Scalars 4 and 5 and the track reduction are compared on every page.
    if (!sameValue(o.scalars[4], n.scalars[4]) || !sameValue(o.scalars[5], n.scalars[5]) ||
        !sameValue(o.trackReductionDb, n.trackReductionDb))
        return true;
    // Each listed page adds its own meters; any other page goes straight on to the common checks
    // below.
    switch (page) {
        case PageKind::Gate:
            if (!sameValue(o.gateReductionDb, n.gateReductionDb) || !sameValue(o.gateDetectorDb, n.gateDetectorDb) ||
                o.gateState != n.gateState)
                return true;
            break;
        case PageKind::TrackComp:
            if (!sameValue(o.trackDetectorDb, n.trackDetectorDb)) return true;
            break;
        case PageKind::DeEsser:
            if (!sameValue(o.deEsserReductionDb, n.deEsserReductionDb)) return true;
            break;
        case PageKind::Transient:
            if (!sameValue(o.transientGainDb, n.transientGainDb)) return true;
            break;
        case PageKind::Clip:
            if (o.clipQualityEffective != n.clipQualityEffective || o.clipQualityPending != n.clipQualityPending ||
                !sameValue(o.clipInputPeakDb, n.clipInputPeakDb) || !sameValue(o.clipOutputPeakDb, n.clipOutputPeakDb))
                return true;
            break;
        default: break;
    }
    return o.trackKeyState != n.trackKeyState ||
           !sameFloats(std::span<const float>(o.scalars).first(4), std::span<const float>(n.scalars).first(4));
}

}  // namespace tavro::ui
