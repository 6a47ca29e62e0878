// Freeze, Spectrum Grab and EQ matching (see spectrum_match.h).
#include "tavro/pages/spectrum_match.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tavro/editor/layout.h"
#include "tavro/pages/eq_band_tools.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {

namespace {

// Captures and compares averaged spectra for EQ matching, freezes the analyzer's traces and finds
// spectrum peaks to grab. startMatchPass arms MatchState, and tickMatch passes each telemetry
// snapshot to MatchState::advance. advance sums band energies over kMatchFramesPerPass new
// snapshots, then stores the target or calls analyze, which turns the differences into proposed
// bells; applyProposal writes these to free EQ bands. Freeze copies the shown traces into
// AnalyzerState, and Spectrum Grab freezes if needed and picks peaks from one frozen trace.
// analyzerSourceMask tells which spectra the current view and pass need.
constexpr double kMatchSilence = 1e-9;
// Bands more than 40 dB below their series' loudest band (power ratio 1e-4) are left out of the
// comparison.
constexpr double kMatchFloorRatio = 1e-4;
// A proposal is 0.8 of a band's deviation from the median, clamped to ±5 dB, and dropped when
// under 0.75 dB.
constexpr double kMatchWeight = 0.8;
constexpr double kMatchMaxGain = 5.0;
constexpr double kMatchMinGain = 0.75;
constexpr double kMatchQ = 1.1;
constexpr float kGrabMinLevel = -84.0f;
// Grab peaks closer than this many view units in x to a louder kept peak are dropped.
constexpr double kGrabSpacing = 28.0;
constexpr float kGrabHitRadius = 12.0f;
// Band parameter slot whose plain value at normalized 1 limits the gain a proposal may ask for.
constexpr std::uint32_t kMatchGainSlot = 4;

double matchMax(const std::array<double, kMatchBands>& v) { return *std::max_element(v.begin(), v.end()); }

// With the analyzer on the selected EQ, the pair is that EQ's own input and output; otherwise it
// is the chain's.
const std::array<float, kSnapshotSpectrumBins>& pairInput(const AnalyzerState& a, const TelemetrySnapshot& t) {
    return a.analyzerOnSelectedEq ? t.eqPre : t.pre;
}
const std::array<float, kSnapshotSpectrumBins>& pairOutput(const AnalyzerState& a, const TelemetrySnapshot& t) {
    return a.analyzerOnSelectedEq ? t.eqPost : t.post;
}
bool livePairValid(const AnalyzerState& a, const TelemetrySnapshot& t) {
    return a.analyzerOnSelectedEq ? t.eqSpectraValid : t.valid;
}

// The EQ's gain scale factor 0..2 (1 when the parameter is absent).
double matchGainScale(Host& host) {
    if (!host.hasParameter(params::ids::kEqGainScale)) return 1.0;
    return 2.0 * host.parameterValue(params::ids::kEqGainScale);
}

}  // namespace

std::array<double, kMatchBands + 1> matchBandEdges() noexcept {
    std::array<double, kMatchBands + 1> e{};
    e[0] = 38.0;
    // Inner edges are geometric means of neighbouring centres, so centres of 100 and 200 Hz meet
    // at about 141 Hz.
    for (std::size_t k = 0; k + 1 < kMatchBands; ++k)
        e[k + 1] = std::sqrt(kMatchBandCentres[k] * kMatchBandCentres[k + 1]);
    e[kMatchBands] = 18500.0;
    return e;
}

// ---- MatchState --------------------------------------------------------------------------------

std::array<double, kMatchBands> MatchState::bandEnergies(std::span<const float> v, double sampleRate) {
    std::array<double, kMatchBands> out{};
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate)) return out;
    // Bins are sampleRate / 2048 wide, the FFT size advance insists on; at 48 kHz that is 23.4375
    // Hz, so a 38 Hz edge starts at bin ceil(1.62) = 2.
    const double w = sampleRate / 2048.0;
    const auto edges = matchBandEdges();
    const auto bin = [&](double hz) {
        // Bin 0 is never used, and each band takes bins from its lower edge's bin up to but not
        // including its upper edge's bin, so no bin is counted twice.
        return static_cast<std::size_t>(std::clamp(std::ceil(hz / w), 1.0, 1025.0));
    };
    for (std::size_t k = 0; k < kMatchBands; ++k) {
        const std::size_t first = bin(edges[k]);
        const std::size_t end = std::min(bin(edges[k + 1]), v.size());
        double sum = 0.0;
        for (std::size_t i = first; i < end; ++i)
            if (std::isfinite(v[i]) && v[i] > -120.0f) sum += std::pow(10.0, std::min(v[i], 60.0f) / 10.0);
        out[k] = sum;
    }
    return out;
}

bool MatchState::advance(const TelemetrySnapshot& s) {
    // A stale sequence, missing EQ spectra, another FFT size or a bad rate leave the state
    // untouched.
    if (phase == kMatchIdle || s.sequence <= lastSequence || !s.eqSpectraValid || s.spectrumFftSize != 2048 ||
        !std::isfinite(s.rate) || !(s.rate > 0.0))
        return false;
    lastSequence = s.sequence;  // consumed even when rejected below
    const auto e = bandEnergies(s.eqPost, s.rate);
    // A silent frame does not count toward the pass.
    if (!(matchMax(e) > kMatchSilence)) return false;
    std::array<double, kMatchBands> k{};
    // Only key passes read the sidechain; other passes add zeros to keyBands.
    if (phase == kMatchKeyPass) {
        if (!s.sidechainValid) return false;
        k = bandEnergies(s.eqSidechain, s.rate);
        if (!(matchMax(k) > kMatchSilence)) return false;
    }
    for (std::size_t i = 0; i < kMatchBands; ++i) {
        passBands[i] += e[i];
        keyBands[i] += k[i];
    }
    ++framesAccumulated;
    // Returning true means a frame was counted.
    if (framesAccumulated < kMatchFramesPerPass) return true;
    if (phase == kMatchTargetPass) {
        targetCaptured = true;
        targetBands = passBands;
    } else {
        // A program pass compares against the stored target, and a key pass against the sidechain
        // summed alongside it.
        analyze(phase == kMatchProgramPass ? targetBands : keyBands);
    }
    phase = kMatchIdle;
    return true;
}

void MatchState::analyze(const std::array<double, kMatchBands>& reference) {
    const double p0 = matchMax(passBands) * kMatchFloorRatio, r0 = matchMax(reference) * kMatchFloorRatio;
    std::array<double, kMatchBands> d{};
    std::array<bool, kMatchBands> usable{};
    std::vector<double> sorted;
    for (std::size_t k = 0; k < kMatchBands; ++k) {
        usable[k] = passBands[k] > p0 && reference[k] > r0;
        if (!usable[k]) continue;
        d[k] = 10.0 * std::log10(reference[k] / passBands[k]);
        sorted.push_back(d[k]);
    }
    if (sorted.size() < 3) {
        result = kMatchTooLittleOverlap;
        return;
    }
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    // The median of the differences (the mean of the two middle ones when n is even) is taken out,
    // so an overall level gap proposes nothing. With d = 4 and a median of 1, the bell is 0.8 x 3
    // = 2.4 dB; d = 1.5 would give 0.4 dB and be dropped.
    const double m = 0.5 * (sorted[(n - 1) / 2] + sorted[n / 2]);
    proposalCount = 0;
    for (std::size_t k = 0; k < kMatchBands; ++k) {
        if (!usable[k]) continue;
        const double g = std::clamp(kMatchWeight * (d[k] - m), -kMatchMaxGain, kMatchMaxGain);
        if (std::fabs(g) >= kMatchMinGain) proposals[proposalCount++] = {kMatchBandCentres[k], g};
    }
    result = proposalCount > 0 ? kMatchProposalsReady : kMatchAlreadyClose;
}

bool MatchState::canApplyProposal(Host& host) const {
    const double scale = matchGainScale(host);
    const double maxGain = params::toPlain(EqPageModel::bandId(0, kMatchGainSlot), 1.0);
    // A zero scale, no proposals or no component handler refuse the proposal.
    if (!(scale > 0.0) || proposalCount == 0 || proposalCount > kMatchBands || !host.hasComponentHandler())
        return false;
    for (std::size_t i = 0; i < proposalCount; ++i)
        if (std::fabs(proposals[i].gainDb) > maxGain * scale) return false;
    std::uint64_t free = 0;
    for (std::int32_t b = 0; b < static_cast<std::int32_t>(params::kBandCount); ++b)
        if (host.isEqBandFree(b) && ++free >= proposalCount) return true;
    return false;
}

bool MatchState::applyProposal(Host& host) const {
    if (!canApplyProposal(host)) return false;
    const double scale = matchGainScale(host);
    std::array<EqBandRecord, kMatchBands> records{};
    std::size_t placed = 0;
    // Proposals go in order into the free bands with the lowest indexes, each gain divided by the
    // same scale the limit was multiplied by.
    for (std::int32_t b = 0; b < static_cast<std::int32_t>(params::kBandCount) && placed < proposalCount; ++b) {
        if (!host.isEqBandFree(b)) continue;
        const MatchProposal& p = proposals[placed];
        records[placed++] = makeEqBandRecord(b, {p.frequencyHz, p.gainDb / scale, kMatchQ, kEqShapeBell});
    }
    // With fewer free bands than proposals, nothing is written.
    if (placed < proposalCount) return false;
    return host.applyEqBands(records.data(), placed);
}

// ---- Freeze ----------------------------------------------------------------------------------

bool hasSpectrumToFreeze(const AnalyzerState& a, const TelemetrySnapshot& t) noexcept {
    if ((a.showInputTrace || a.showOutputTrace) && livePairValid(a, t)) return true;
    return a.showKeyTrace && t.sidechainValid;
}

void toggleSpectrumFreeze(AnalyzerState& a, const TelemetrySnapshot& t) {
    if (a.spectrumFrozen) {
        a.spectrumFrozen = false;
        return;
    }
    if (!hasSpectrumToFreeze(a, t)) return;
    // Starts from an empty freeze, so a trace not copied now is invalid rather than left over from
    // an earlier freeze.
    a.frozenSpectrum = FrozenSpectrum{};
    a.spectrumFrozen = true;
    a.frozenSpectrum.sampleRate = t.rate;
    a.frozenSpectrum.fftSize = t.spectrumFftSize;
    if (livePairValid(a, t)) {
        a.frozenSpectrum.input.levelsDb = pairInput(a, t);
        a.frozenSpectrum.output.levelsDb = pairOutput(a, t);
        a.frozenSpectrum.input.valid = a.frozenSpectrum.output.valid = true;
    }
    if (a.showKeyTrace && t.sidechainValid) {
        a.frozenSpectrum.key.levelsDb = t.eqSidechain;
        a.frozenSpectrum.key.valid = true;
    }
}

void frozenSnapshot(const FrozenSpectrum& f, TelemetrySnapshot& out) {
    out.rate = f.sampleRate;
    out.spectrumFftSize = f.fftSize;
    const bool pair = f.input.valid && f.output.valid;
    // The frozen pair fills both the chain fields and the EQ fields, so the analyzer reads it
    // whichever source is set.
    out.valid = out.eqSpectraValid = pair;
    out.pre = out.eqPre = f.input.levelsDb;
    out.post = out.eqPost = f.output.levelsDb;
    out.sidechainValid = f.key.valid;
    out.eqSidechain = f.key.levelsDb;
}

// ---- Spectrum Grab --------------------------------------------------------------------------

std::vector<SpectrumPoint> findGrabPeaks(std::span<const float> v, double sampleRate, std::uint64_t fftSize,
                                         double loHz, double hiHz, const EqPageModel& eq) {
    std::vector<SpectrumPoint> peaks;
    if (!(sampleRate > 0.0) || (fftSize != 1024 && fftSize != 2048)) return peaks;
    const double w = sampleRate / static_cast<double>(fftSize);
    // The last bin examined keeps i + 1 inside both the spectrum's lower half and v.
    const std::size_t last = std::min<std::size_t>(fftSize / 2 - 1, v.size() - 2);
    for (std::size_t i = 1; i <= last; ++i) {
        const float l = v[i - 1], c = v[i], r = v[i + 1];
        if (!std::isfinite(l) || !std::isfinite(c) || !std::isfinite(r)) continue;
        // Requiring c >= l but c > r means a flat top of equal bins yields only its rightmost bin.
        if (!(c >= kGrabMinLevel) || !(c >= l) || !(c > r)) continue;
        const double denominator = static_cast<double>(l) + r - 2.0 * c;
        // Parabolic interpolation moves the peak by at most half a bin: l = -20, c = -10, r = -14
        // gives 0.5 x (-6) / (-14), about +0.21 bins.
        const double offset = denominator != 0.0 ? std::clamp(0.5 * (l - r) / denominator, -0.5, 0.5) : 0.0;
        const double f = (static_cast<double>(i) + offset) * w;
        if (f >= loHz && f <= hiHz) peaks.push_back({f, c});
    }
    // Loudest first, with ties kept in frequency order, so the spacing check below keeps the
    // louder of two nearby peaks.
    std::stable_sort(peaks.begin(), peaks.end(),
                     [](const SpectrumPoint& a, const SpectrumPoint& b) { return a.levelDb > b.levelDb; });
    std::vector<SpectrumPoint> out;
    for (const SpectrumPoint& p : peaks) {
        const double x = eq.xForFrequency(p.frequencyHz);
        const bool crowded = std::any_of(out.begin(), out.end(), [&](const SpectrumPoint& q) {
            return std::fabs(eq.xForFrequency(q.frequencyHz) - x) < kGrabSpacing;
        });
        if (crowded) continue;
        out.push_back(p);
        if (out.size() == kMaxGrabCandidates) break;
    }
    return out;
}

void cancelSpectrumGrab(AnalyzerState& a) {
    a.grabCandidates.clear();
    // Only a freeze that the grab started is undone.
    if (a.grabFroze && a.spectrumFrozen) a.spectrumFrozen = false;
    a.grabFroze = false;
}

bool toggleSpectrumGrab(AnalyzerState& a, const TelemetrySnapshot& t, EqPageModel& eq, const EqPageState& eqState) {
    if (!a.grabCandidates.empty()) {
        cancelSpectrumGrab(a);
        return false;
    }
    if (eqState.eqToolMode != kEqToolNone) {
        eq.finishEqToolGesture(false);
        eq.setEqTool(kEqToolNone);
    }
    // Records whether this grab does the freezing, for cancelSpectrumGrab.
    a.grabFroze = !a.spectrumFrozen;
    if (!a.spectrumFrozen) toggleSpectrumFreeze(a, t);
    if (a.spectrumFrozen) {
        const FrozenSpectrum& f = a.frozenSpectrum;
        // Peaks come from one trace: output if shown and frozen, else input, else key.
        const FrozenTrace* trace = a.showOutputTrace && f.output.valid ? &f.output
                                   : a.showInputTrace && f.input.valid ? &f.input
                                   : a.showKeyTrace && f.key.valid     ? &f.key
                                                                       : nullptr;
        const RectF g = layout::eqGraph;
        if (trace)
            a.grabCandidates = findGrabPeaks(trace->levelsDb, f.sampleRate, f.fftSize, eq.frequencyAtX(g.x),
                                             eq.frequencyAtX(g.x + g.width), eq);
    }
    if (a.grabCandidates.empty()) {
        cancelSpectrumGrab(a);
        return false;
    }
    eq.clearHover();
    return true;
}

PointF spectrumPointToView(const EqPageModel& eq, std::int32_t displayTilt, const SpectrumPoint& p) {
    const RectF g = layout::eqGraph;
    // The tilt adds displayTilt dB per octave from 1 kHz, so a tilt of 3 at 4 kHz adds 6 dB.
    double level = p.levelDb + displayTilt * std::log2(p.frequencyHz / 1000.0);
    level = std::clamp(level, -160.0, 48.0);
    // 12 dB maps to the top edge and -96 dB to the bottom, and y is then kept 8 units inside the
    // graph.
    double y = g.y + g.height * (12.0 - level) / 108.0;
    y = std::clamp(y, static_cast<double>(g.y + 8), static_cast<double>(g.y + g.height - 8));
    return {static_cast<float>(eq.xForFrequency(p.frequencyHz)), static_cast<float>(y)};
}

std::int32_t grabCandidateAt(const AnalyzerState& a, const EqPageModel& eq, std::int32_t displayTilt, PointF q) {
    const RectF g = layout::eqGraph;
    for (std::size_t i = 0; i < a.grabCandidates.size(); ++i) {
        const PointF p = spectrumPointToView(eq, displayTilt, a.grabCandidates[i]);
        // Candidates mapped outside the graph cannot be hit; the first one within kGrabHitRadius
        // wins.
        if (!(p.x >= g.x && p.x < g.x + g.width && p.y >= g.y && p.y < g.y + g.height)) continue;
        if (std::hypot(p.x - q.x, p.y - q.y) <= kGrabHitRadius) return static_cast<std::int32_t>(i);
    }
    return -1;
}

// ---- Matching -----------------------------------------------------------------------------------

std::uint32_t analyzerSourceMask(const AnalyzerState& a, bool eqPageShown) noexcept {
    std::uint32_t base = 0;
    // Bit 1 selects the EQ's spectra, bit 2 the key and bit 4 the 1024-point FFT; nothing is asked
    // for while the page is hidden or the spectrum is frozen.
    if (eqPageShown && !a.spectrumFrozen)
        base = (a.analyzerOnSelectedEq ? 1u : 0u) | (a.showKeyTrace ? 2u : 0u) | (a.analyzerFft1024 ? 4u : 0u);
    switch (a.matchState.phase) {
        // A pass overrides the view: target and program passes need the EQ spectra at 2048 points,
        // because advance rejects anything else.
        case kMatchKeyPass: return 3u;
        case kMatchTargetPass:
        case kMatchProgramPass: return (base & ~4u) | 1u;
        default: return base;
    }
}

bool matchAllowed(const AnalyzerState& a, const ControlModel& model) {
    return a.matchState.phase == kMatchIdle && model.hasEqBands() &&
           model.normalizedValue(params::ids::kEqStage) >= 0.5 &&
           model.normalizedValue(params::ids::kChainBypass) < 0.5;
}

bool startMatchPass(AnalyzerState& a, std::int32_t phase, const TelemetrySnapshot& t, std::uint64_t nowMs) {
    // A match start always ends a grab, even when the pass is then refused.
    if (!a.grabCandidates.empty()) cancelSpectrumGrab(a);
    MatchState& m = a.matchState;
    if (phase < kMatchTargetPass || phase > kMatchKeyPass) return false;
    if (m.phase != kMatchIdle || (phase == kMatchProgramPass && !m.targetCaptured)) return false;
    m.phase = phase;
    // Counting starts after the snapshot seen now, because advance takes only later sequences.
    m.lastSequence = t.sequence;
    m.result = kMatchNoResult;
    m.framesAccumulated = 0;
    m.passBands = {};
    m.keyBands = {};
    m.proposalCount = 0;
    a.matchStatusText = {};
    a.matchDeadline = nowMs + kMatchPassTimeoutMs;
    return true;
}

bool tickMatch(AnalyzerState& a, const TelemetrySnapshot& t, std::uint64_t nowMs) {
    MatchState& m = a.matchState;
    if (m.phase == kMatchIdle) return false;
    if (m.phase == kMatchKeyPass && !a.showKeyTrace) {
        m.phase = kMatchIdle;
        a.matchStatusText = u"Match canceled \u00B7 External key overlay off";
        return true;
    }
    if (nowMs >= a.matchDeadline) {
        m.phase = kMatchIdle;
        a.matchStatusText = u"Match timed out \u00B7 Play a signal and retry";
        return true;
    }
    return m.advance(t);
}

std::u16string matchPanelText(const AnalyzerState& a) {
    const MatchState& m = a.matchState;
    auto number = [](std::uint64_t v) {
        std::u16string s;
        const std::string digits = std::to_string(v);
        for (char c : digits) s.push_back(static_cast<char16_t>(c));
        return s;
    };
    switch (m.phase) {
        case kMatchTargetPass:
            return u"Listening to target pass   " + number(static_cast<std::uint64_t>(m.framesAccumulated)) + u" / 16";
        case kMatchProgramPass:
            return u"Listening to program pass   " + number(static_cast<std::uint64_t>(m.framesAccumulated)) + u" / 16";
        case kMatchKeyPass:
            return u"Listening to EQ and external key   " +
                   number(static_cast<std::uint64_t>(m.framesAccumulated)) + u" / 16";
        default: break;
    }
    // A cancel or timeout message outranks the last result until startMatchPass clears it.
    if (!a.matchStatusText.empty()) return std::u16string(a.matchStatusText);
    switch (m.result) {
        case kMatchNoResult:
            return m.targetCaptured ? u"Target captured \u00B7 Compare a program pass" : std::u16string();
        case kMatchProposalsReady:
            return number(m.proposalCount) + u" proposed bells \u00B7 Analyzer \u2192 Match \u2192 Apply";
        case kMatchTooLittleOverlap: return u"Match needs wider shared frequency content";
        case kMatchAlreadyClose: return u"Spectral balance is already close";
        default: return {};
    }
}

void resetAnalyzerForPageChange(AnalyzerState& a) {
    // A page change drops the match, the grab and any freeze, whoever made it.
    a.matchState = MatchState{};
    a.matchStatusText = {};
    a.grabCandidates.clear();
    a.grabFroze = false;
    a.spectrumFrozen = false;
}

}  // namespace tavro::ui
