#pragma once
// The EQ page's analyzer state and its automatic tools: freezing the shown
// analyzer traces, Spectrum Grab (the loudest peaks of a frozen trace offered
// as click targets for a -3 dB bell) and EQ matching (`MatchState`: a target
// pass and a program pass, or the EQ output against the external key, summed
// over 16 telemetry frames into seven band energies; the differences around
// their median become up to seven proposed bells, written into free bands in
// one Host call).
//
// Pure model code over the editor's telemetry copy and the Host; the window
// keeps one `AnalyzerState` and runs the tick, repaints and menus around it.
// UI thread only.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/controller/host.h"
#include "tavro/controller/telemetry_snapshot.h"
#include "tavro/pages/eq_page_model.h"

namespace tavro::ui {

enum MatchPhase : std::int32_t { kMatchIdle = 0, kMatchTargetPass = 1, kMatchProgramPass = 2, kMatchKeyPass = 3 };
enum MatchResult : std::int32_t {
    kMatchNoResult = 0,
    kMatchProposalsReady = 1,
    kMatchTooLittleOverlap = 2,
    kMatchAlreadyClose = 3,
};

inline constexpr std::size_t kMatchBands = 7;
inline constexpr std::int32_t kMatchFramesPerPass = 16;
inline constexpr std::uint64_t kMatchPassTimeoutMs = 6500;
inline constexpr std::size_t kMaxGrabCandidates = 8;

// Centres and edges (Hz) of the seven match bands.
inline constexpr std::array<double, kMatchBands> kMatchBandCentres = {80, 180, 430, 1000, 2300, 5500, 12400};
std::array<double, kMatchBands + 1> matchBandEdges() noexcept;

struct MatchProposal {
    double frequencyHz = 0.0;  // a band centre
    double gainDb = 0.0;       // the correction, +-0.75..+-5 dB
};

struct MatchState {
    std::int32_t phase = kMatchIdle;
    std::int32_t result = kMatchNoResult;
    std::int32_t framesAccumulated = 0;
    std::uint64_t lastSequence = 0;
    bool targetCaptured = false;
    std::array<double, kMatchBands> targetBands{};
    std::array<double, kMatchBands> passBands{};
    std::array<double, kMatchBands> keyBands{};
    std::array<MatchProposal, kMatchBands> proposals{};
    std::uint64_t proposalCount = 0;

    // One tick of a running pass with the snapshot just read; true when the state changed.
    bool advance(const TelemetrySnapshot& snapshot);
    // Energy per match band of a 2048-point dB spectrum (1025 bins).
    static std::array<double, kMatchBands> bandEnergies(std::span<const float> levelsDb, double sampleRate);
    // Compares passBands with the reference energies; writes proposals and result.
    void analyze(const std::array<double, kMatchBands>& reference);
    bool canApplyProposal(Host& host) const;
    // Writes the proposals into free bands as bells (one applyEqBands call).
    bool applyProposal(Host& host) const;
};

struct SpectrumPoint {
    double frequencyHz = 0.0;
    double levelDb = 0.0;
};

struct FrozenTrace {
    std::array<float, kSnapshotSpectrumBins> levelsDb{};
    bool valid = false;
};

struct FrozenSpectrum {
    double sampleRate = 0.0;
    std::uint64_t fftSize = 0;
    FrozenTrace input;
    FrozenTrace output;
    FrozenTrace key;
};

// The analyzer's view state (the window keeps one).
struct AnalyzerState {
    bool showInputTrace = true;
    bool showOutputTrace = true;
    bool analyzerOnSelectedEq = false;
    bool showKeyTrace = false;
    bool analyzerFft1024 = false;
    bool spectrumFrozen = false;
    FrozenSpectrum frozenSpectrum{};
    std::vector<SpectrumPoint> grabCandidates;
    bool grabFroze = false;
    MatchState matchState;
    std::uint64_t matchDeadline = 0;
    std::u16string_view matchStatusText;  // static texts only; empty none
};

// ---- Freeze -------------------------------------------------------------------------------
bool hasSpectrumToFreeze(const AnalyzerState& a, const TelemetrySnapshot& t) noexcept;
// Freezes or unfreezes; nothing changes when there is nothing to freeze.
// (The caller marks the spectrum paths dirty and runs the tick.)
void toggleSpectrumFreeze(AnalyzerState& a, const TelemetrySnapshot& t);
// The frozen copy as a snapshot the trace painter reads (both pairs carry the copy).
void frozenSnapshot(const FrozenSpectrum& frozen, TelemetrySnapshot& out);

// ---- Spectrum Grab ------------------------------------------------------------------------
// Peaks of one trace between loHz and hiHz, loudest first, no two closer than
// 28 units apart in the graph's x (the model's log-frequency view), at most 8.
std::vector<SpectrumPoint> findGrabPeaks(std::span<const float> levelsDb, double sampleRate, std::uint64_t fftSize,
                                         double loHz, double hiHz, const EqPageModel& eq);
// Clears the candidates; unfreezes when the grab froze the spectrum.
void cancelSpectrumGrab(AnalyzerState& a);
// Starts the grab (freezing when needed) or cancels it when candidates exist.
// The EQ tool, if any, ends uncommitted. True when candidates are shown now.
bool toggleSpectrumGrab(AnalyzerState& a, const TelemetrySnapshot& t, EqPageModel& eq, const EqPageState& eqState);
// Analyzer point to page point (tilt pivots at 1 kHz; y limited to the graph inset 8).
PointF spectrumPointToView(const EqPageModel& eq, std::int32_t displayTilt, const SpectrumPoint& p);
// The candidate a press (page space) hits, -1 none.
std::int32_t grabCandidateAt(const AnalyzerState& a, const EqPageModel& eq, std::int32_t displayTilt, PointF page);

// ---- Matching ------------------------------------------------------------------------------
// The analyzer sources the tick asks for (Host::setAnalyzerSources).
std::uint32_t analyzerSourceMask(const AnalyzerState& a, bool eqPageShown) noexcept;
// A match is allowed: idle, the EQ has bands, the EQ stage is on and the chain is not bypassed.
bool matchAllowed(const AnalyzerState& a, const ControlModel& model);
// Starts a pass (phase 1, 2 or 3); false when one runs or phase 2 has no target.
bool startMatchPass(AnalyzerState& a, std::int32_t phase, const TelemetrySnapshot& t, std::uint64_t nowMs);
// The tick's part of a running pass: key-trace cancel, time-out, advance. True: repaint.
bool tickMatch(AnalyzerState& a, const TelemetrySnapshot& t, std::uint64_t nowMs);
// The EQ graph's match line (empty: none).
std::u16string matchPanelText(const AnalyzerState& a);
// Leaving the EQ page: a fresh match, no grab, no freeze.
void resetAnalyzerForPageChange(AnalyzerState& a);

}  // namespace tavro::ui
