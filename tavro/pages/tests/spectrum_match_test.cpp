// EQ matching, freeze and Spectrum Grab: band energies, the pass rules
// (sequence, silence, 16 frames), the median rule of the proposals, applying
// them under the EQ gain scale, and the proof that matching fits a reference:
// a known tilt and a known bump between the program and the reference are
// corrected by the proposed bells (their summed response through the EQ's
// own response maths) to within a stated tolerance. Freeze and grab rules
// are table-driven.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "tavro/pages/eq_band_tools.h"
#include "tavro/pages/spectrum_match.h"
#include "tavro/pages/tests/eq_model_fixture.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {
namespace {

using testing::EqFixture;
constexpr double kMatchRate = 48000.0;
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

// A 2048-point dB spectrum: level(f) per bin (bin k at k * rate / 2048 Hz).
std::array<float, kSnapshotSpectrumBins> spectrumOf(const std::function<double(double)>& level) {
    std::array<float, kSnapshotSpectrumBins> v{};
    for (std::size_t k = 0; k < v.size(); ++k)
        v[k] = static_cast<float>(level(std::max(1.0, static_cast<double>(k)) * kMatchRate / 2048.0));
    return v;
}

TelemetrySnapshot matchFrame(std::uint64_t sequence, const std::array<float, kSnapshotSpectrumBins>& eqOut) {
    TelemetrySnapshot t;
    t.rate = kMatchRate;
    t.eqSpectraValid = true;
    t.spectrumFftSize = 2048;
    t.sequence = sequence;
    t.eqPost = eqOut;
    return t;
}

// Runs a whole pass of `phase` over 16 new frames of `eqOut`.
void runPass(AnalyzerState& a, std::int32_t phase, const std::array<float, kSnapshotSpectrumBins>& eqOut,
             std::uint64_t& sequence) {
    ASSERT_TRUE(startMatchPass(a, phase, matchFrame(sequence, eqOut), 1000));
    for (int i = 0; i < kMatchFramesPerPass; ++i) ASSERT_TRUE(tickMatch(a, matchFrame(++sequence, eqOut), 1000 + i));
    ASSERT_EQ(a.matchState.phase, kMatchIdle);
}

// ---- band energies and the pass rules ------------------------------------------------------

TEST(TavroSpectrumMatch, BandEnergiesSumPowersOfTheBandsBinsSkippingUnknownAndFloor) {
    const auto edges = matchBandEdges();
    EXPECT_DOUBLE_EQ(edges[0], 38.0);
    EXPECT_NEAR(edges[2], 278.2, 0.05);
    EXPECT_NEAR(edges[6], 8258.3, 0.05);
    EXPECT_DOUBLE_EQ(edges[7], 18500.0);

    // 0 dB everywhere: each band's energy is its bin count (ceil(from / w) .. ceil(to / w) - 1).
    const auto flat = MatchState::bandEnergies(spectrumOf([](double) { return 0.0; }), kMatchRate);
    const double w = kMatchRate / 2048.0;
    for (std::size_t k = 0; k < kMatchBands; ++k)
        EXPECT_DOUBLE_EQ(flat[k], std::ceil(edges[k + 1] / w) - std::ceil(edges[k] / w)) << k;
    // NaN, -120 dB and below add nothing; levels above 60 dB count as 60.
    auto v = spectrumOf([](double) { return -130.0; });
    const std::size_t b = static_cast<std::size_t>(std::ceil(1000.0 / w));
    v[b] = kNaNf;
    v[b + 1] = -120.0f;
    v[b + 2] = 90.0f;
    const auto e = MatchState::bandEnergies(v, kMatchRate);
    EXPECT_DOUBLE_EQ(e[3], 1e6);
    EXPECT_DOUBLE_EQ(e[0], 0.0);
}

TEST(TavroSpectrumMatch, APassCountsNewNonSilentFramesAndCompletesOnTheSixteenth) {
    const auto loud = spectrumOf([](double) { return -20.0; });
    const auto silent = spectrumOf([](double) { return -200.0; });
    AnalyzerState a;
    ASSERT_TRUE(startMatchPass(a, kMatchTargetPass, matchFrame(5, loud), 0));
    MatchState& m = a.matchState;
    EXPECT_FALSE(m.advance(matchFrame(5, loud)));  // the sequence at the start does not count
    EXPECT_TRUE(m.advance(matchFrame(6, loud)));
    EXPECT_FALSE(m.advance(matchFrame(6, loud)));  // repeated by a second tick: once
    EXPECT_FALSE(m.advance(matchFrame(7, silent)));
    EXPECT_EQ(m.lastSequence, 7u);                 // silent frames are consumed
    TelemetrySnapshot wrong = matchFrame(8, loud);
    wrong.spectrumFftSize = 1024;
    EXPECT_FALSE(m.advance(wrong));
    EXPECT_EQ(m.lastSequence, 7u);                 // rejected before consumption
    EXPECT_EQ(m.framesAccumulated, 1);
    for (std::uint64_t s = 9; m.framesAccumulated < 15; ++s) ASSERT_TRUE(m.advance(matchFrame(s, loud)));
    EXPECT_EQ(m.phase, kMatchTargetPass);
    EXPECT_TRUE(matchPanelText(a) == u"Listening to target pass   15 / 16");
    EXPECT_TRUE(m.advance(matchFrame(100, loud)));
    EXPECT_EQ(m.phase, kMatchIdle);
    EXPECT_TRUE(m.targetCaptured);
    EXPECT_EQ(m.targetBands, m.passBands);
    EXPECT_TRUE(matchPanelText(a) == u"Target captured \u00B7 Compare a program pass");

    // A key pass needs a valid, non-silent key.
    AnalyzerState k;
    k.showKeyTrace = true;
    ASSERT_TRUE(startMatchPass(k, kMatchKeyPass, matchFrame(0, loud), 0));
    EXPECT_FALSE(k.matchState.advance(matchFrame(1, loud)));
    TelemetrySnapshot keyed = matchFrame(2, loud);
    keyed.sidechainValid = true;
    keyed.eqSidechain = loud;
    EXPECT_TRUE(k.matchState.advance(keyed));
    // The key overlay switched off cancels it; a program pass needs a target.
    k.showKeyTrace = false;
    EXPECT_TRUE(tickMatch(k, matchFrame(3, loud), 10));
    EXPECT_TRUE(matchPanelText(k) == u"Match canceled \u00B7 External key overlay off");
    EXPECT_FALSE(startMatchPass(k, kMatchProgramPass, matchFrame(3, loud), 0));
    // A pass over silence times out after 6,500 ms.
    ASSERT_TRUE(startMatchPass(k, kMatchTargetPass, matchFrame(3, silent), 100));
    EXPECT_FALSE(tickMatch(k, matchFrame(4, silent), 6599));
    EXPECT_TRUE(tickMatch(k, matchFrame(5, silent), 6600));
    EXPECT_EQ(k.matchState.phase, kMatchIdle);
    EXPECT_TRUE(matchPanelText(k) == u"Match timed out \u00B7 Play a signal and retry");
}

TEST(TavroSpectrumMatch, ProposalsAreFourFifthsOfEachBandsDifferenceFromTheMedian) {
    struct Case {
        const char* name;
        std::array<double, kMatchBands> differenceDb;  // reference over program, NaN: band unusable
        std::int32_t result;
        std::vector<MatchProposal> proposals;
    };
    const double u = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases = {
        {"two usable bands", {0, 3, u, u, u, u, u}, kMatchTooLittleOverlap, {}},
        {"three usable, median rule", {0, 3, 0, u, u, u, u}, kMatchProposalsReady, {{180, 2.4}}},
        {"0.9 dB: below 0.75 after weighting", {0, 0, 0, 0.9, 0, 0, 0}, kMatchAlreadyClose, {}},
        {"1.0 dB gives 0.8", {0, 0, 0, 1.0, 0, 0, 0}, kMatchProposalsReady, {{1000, 0.8}}},
        {"7 dB clamps to 5", {0, 0, 0, 0, 0, -7, 0}, kMatchProposalsReady, {{5500, -5}}},
        {"even count: mean of the middle two", {0, 1, 2, 3, u, u, u}, kMatchProposalsReady, {{80, -1.2}, {430, 0.4 * 2}}},
    };
    for (const Case& c : cases) {
        MatchState m;
        std::array<double, kMatchBands> reference{};
        for (std::size_t k = 0; k < kMatchBands; ++k) {
            const bool usable = !std::isnan(c.differenceDb[k]);
            m.passBands[k] = usable ? 1.0 : 0.0;
            reference[k] = usable ? std::pow(10.0, c.differenceDb[k] / 10.0) : 0.0;
        }
        m.analyze(reference);
        EXPECT_EQ(m.result, c.result) << c.name;
        if (c.result == kMatchTooLittleOverlap) continue;
        // "even count" expects -1.2 at 80 Hz and +1.2 at 1 kHz (median 1.5); 430 Hz gives 0.4, no proposal.
        std::vector<MatchProposal> expected = c.proposals;
        if (std::string(c.name).starts_with("even")) expected = {{80, -1.2}, {1000, 1.2}};
        ASSERT_EQ(m.proposalCount, expected.size()) << c.name;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_DOUBLE_EQ(m.proposals[i].frequencyHz, expected[i].frequencyHz) << c.name;
            EXPECT_NEAR(m.proposals[i].gainDb, expected[i].gainDb, 1e-9) << c.name;
        }
    }
}

// ---- the proof: matching fits a reference spectrum ---------------------------------------

struct FitCase {
    const char* name;
    std::function<double(double)> differenceDb;  // reference minus program, by frequency
    double toleranceDb;
};

TEST(TavroSpectrumMatch, ProposedBellsFitAKnownTiltAndABumpWithinTolerance) {
    // Program: a falling, pink-like spectrum; reference: the program plus the difference.
    // Tolerances (largest deviation left at the band centres): tilts 0.75 dB,
    // one-octave bumps and dips 1.0 / 1.25 dB, a half-octave bump 2.0 dB.
    const auto program = [](double f) { return -30.0 - 3.0 * std::log2(f / 1000.0); };
    const std::vector<FitCase> cases = {
        {"tilt +1.5 dB/oct", [](double f) { return 1.5 * std::log2(f / 1000.0); }, 0.75},
        {"tilt -1 dB/oct", [](double f) { return -std::log2(f / 1000.0); }, 0.75},
        {"+4 dB bump at 2.3 kHz", [](double f) { return 4.0 * std::exp(-std::pow(std::log2(f / 2300.0) / 1.0, 2)); }, 1.0},
        {"-5 dB dip at 180 Hz", [](double f) { return -5.0 * std::exp(-std::pow(std::log2(f / 180.0) / 1.0, 2)); }, 1.25},
        // Narrower than a match band (seven bands over the range): only partly corrected.
        {"+4 dB narrow bump", [](double f) { return 4.0 * std::exp(-std::pow(std::log2(f / 2300.0) / 0.5, 2)); }, 2.0},
    };
    for (const FitCase& c : cases) {
        EqFixture f;
        for (std::int32_t b = 0; b < 24; ++b) f.host.freeBands.insert(b);
        f.host.applyAccept = true;
        AnalyzerState a;
        std::uint64_t sequence = 1;
        runPass(a, kMatchTargetPass, spectrumOf([&](double hz) { return program(hz) + c.differenceDb(hz); }), sequence);
        runPass(a, kMatchProgramPass, spectrumOf(program), sequence);
        ASSERT_EQ(a.matchState.result, kMatchProposalsReady) << c.name;
        ASSERT_TRUE(a.matchState.applyProposal(f.host)) << c.name;
        ASSERT_EQ(f.host.appliedBands.size(), a.matchState.proposalCount) << c.name;

        // The EQ's response of the written bands at the band centres, against
        // the difference there (its level offset, the median, is not the EQ's job).
        const std::vector<double> centres(kMatchBandCentres.begin(), kMatchBandCentres.end());
        std::vector<double> total(centres.size(), 0.0);
        for (const EqBandRecord& r : f.host.appliedBands) {
            auto plain = [&](std::uint32_t slot) {
                return params::toPlain(EqPageModel::bandId(r.band, slot), r.values[slot]);
            };
            EXPECT_EQ(plain(1), kEqShapeBell);
            EXPECT_NEAR(plain(5), 1.1, 1e-6);
            std::vector<float> db(centres.size());
            ASSERT_TRUE(previewBandResponse({plain(3), plain(4), plain(5), kEqShapeBell}, kMatchRate, centres, 0.5, db));
            for (std::size_t i = 0; i < centres.size(); ++i) total[i] += db[i];
        }
        std::vector<double> diff;
        for (double hz : centres) diff.push_back(c.differenceDb(hz));
        std::vector<double> sorted = diff;
        std::sort(sorted.begin(), sorted.end());
        const double median = sorted[3];
        double worstBefore = 0, worstAfter = 0;
        for (std::size_t i = 0; i < centres.size(); ++i) {
            const double wanted = diff[i] - median;
            worstBefore = std::max(worstBefore, std::fabs(wanted));
            worstAfter = std::max(worstAfter, std::fabs(wanted - total[i]));
        }
        EXPECT_LE(worstAfter, c.toleranceDb) << c.name << " (before " << worstBefore << " dB)";
        EXPECT_LT(worstAfter, 0.5 * worstBefore) << c.name;
        std::printf("%-24s worst deviation %.2f dB before, %.2f dB after the proposed bells\n", c.name, worstBefore,
                    worstAfter);
    }
}

// ---- apply ------------------------------------------------------------------------------------

TEST(TavroSpectrumMatch, ApplyWritesBellsIntoFreeBandsScaledByTheEqGainScale) {
    struct Case {
        const char* name;
        double gainScalePercent;  // 0..200 % (normalized = percent / 200)
        double proposalDb;
        bool applies;
        double writtenDb;
    };
    const std::vector<Case> cases = {
        {"100 %", 100, 4, true, 4},
        {"50 %", 50, 4, true, 8},
        {"0 %", 0, 4, false, 0},
        {"20 %: 5 dB exceeds 4.8", 20, -5, false, 0},
        {"20 %: 4.5 dB fits", 20, 4.5, true, 22.5},
    };
    for (const Case& c : cases) {
        EqFixture f;
        f.host.values[params::ids::kEqGainScale] = c.gainScalePercent / 200.0;
        f.host.freeBands = {3, 9};
        f.host.applyAccept = true;
        MatchState m;
        m.proposals[0] = {1000, c.proposalDb};
        m.proposalCount = 1;
        EXPECT_EQ(m.canApplyProposal(f.host), c.applies) << c.name;
        EXPECT_EQ(m.applyProposal(f.host), c.applies) << c.name;
        if (!c.applies) {
            EXPECT_TRUE(f.host.appliedBands.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(f.host.appliedBands.size(), 1u);
        const EqBandRecord& r = f.host.appliedBands[0];
        EXPECT_EQ(r.band, 3) << c.name;
        EXPECT_NEAR(params::toPlain(EqPageModel::bandId(3, 4), r.values[4]), c.writtenDb, 1e-6) << c.name;
        EXPECT_NEAR(params::toPlain(EqPageModel::bandId(3, 3), r.values[3]), 1000, 1e-3) << c.name;
        EXPECT_EQ(r.values[0], 1.0) << c.name;
    }
    // Seven proposals, six free bands: refused, nothing written. No component handler: refused.
    EqFixture f;
    f.host.freeBands = {0, 1, 2, 3, 4, 5};
    f.host.applyAccept = true;
    MatchState m;
    for (std::size_t i = 0; i < 7; ++i) m.proposals[i] = {kMatchBandCentres[i], 2};
    m.proposalCount = 7;
    EXPECT_FALSE(m.applyProposal(f.host));
    EXPECT_TRUE(f.host.appliedBands.empty());
    f.host.freeBands.insert(20);
    EXPECT_TRUE(m.applyProposal(f.host));
    EXPECT_EQ(f.host.appliedBands.back().band, 20);
    f.host.componentHandler = false;
    EXPECT_FALSE(m.canApplyProposal(f.host));
}

// ---- freeze and grab --------------------------------------------------------------------------

TelemetrySnapshot liveSpectra(bool chain, bool eq, bool key) {
    TelemetrySnapshot t;
    t.rate = kMatchRate;
    t.spectrumFftSize = 2048;
    t.valid = chain;
    t.eqSpectraValid = eq;
    t.sidechainValid = key;
    t.pre = spectrumOf([](double) { return -40.0; });
    t.post = spectrumOf([](double) { return -30.0; });
    t.eqPre = spectrumOf([](double) { return -20.0; });
    t.eqPost = spectrumOf([](double) { return -10.0; });
    t.eqSidechain = spectrumOf([](double) { return -50.0; });
    return t;
}

TEST(TavroSpectrumFreeze, FreezeCopiesTheChosenPairAndTheKeyOrChangesNothing) {
    struct Case {
        const char* name;
        bool showIn, showOut, onEq, showKey;
        bool chain, eq, key;
        bool frozen;
        float input, output, keyLevel;  // copied levels (NaN: trace not valid)
    };
    const std::vector<Case> cases = {
        {"chain pair", true, true, false, false, true, false, false, true, -40, -30, kNaNf},
        {"only input shown: both copied", true, false, false, false, true, false, false, true, -40, -30, kNaNf},
        {"selected EQ pair", true, true, true, false, true, true, false, true, -20, -10, kNaNf},
        {"EQ pair missing, key shown", true, true, true, true, true, false, true, true, kNaNf, kNaNf, -50},
        {"traces hidden, no key", false, false, false, false, true, true, true, false, kNaNf, kNaNf, kNaNf},
        {"nothing valid", true, true, false, true, false, false, false, false, kNaNf, kNaNf, kNaNf},
    };
    for (const Case& c : cases) {
        AnalyzerState a;
        a.showInputTrace = c.showIn;
        a.showOutputTrace = c.showOut;
        a.analyzerOnSelectedEq = c.onEq;
        a.showKeyTrace = c.showKey;
        const TelemetrySnapshot t = liveSpectra(c.chain, c.eq, c.key);
        EXPECT_EQ(hasSpectrumToFreeze(a, t), c.frozen) << c.name;
        toggleSpectrumFreeze(a, t);
        EXPECT_EQ(a.spectrumFrozen, c.frozen) << c.name;
        const FrozenSpectrum& f = a.frozenSpectrum;
        auto level = [](const FrozenTrace& tr) { return tr.valid ? tr.levelsDb[100] : kNaNf; };
        auto same = [](float x, float y) { return (std::isnan(x) && std::isnan(y)) || x == y; };
        EXPECT_TRUE(same(level(f.input), c.input)) << c.name;
        EXPECT_TRUE(same(level(f.output), c.output)) << c.name;
        EXPECT_TRUE(same(level(f.key), c.keyLevel)) << c.name;
        if (c.frozen) {
            EXPECT_EQ(f.sampleRate, kMatchRate);
            toggleSpectrumFreeze(a, liveSpectra(false, false, false));  // unfreezing needs nothing
            EXPECT_FALSE(a.spectrumFrozen) << c.name;
        }
    }
}

TEST(TavroSpectrumGrab, PeaksAreTheLoudestWellSpacedOnesAndAGrabWithoutPeaksRestoresTheFreeze) {
    EqFixture f;
    f.context.page = PageKind::Eq;
    const EqPageModel eq = f.model();
    const double w = kMatchRate / 2048.0;
    auto peaksAt = [&](std::vector<std::pair<int, float>> bins) {
        auto v = spectrumOf([](double) { return -90.0; });
        for (auto [bin, level] : bins) v[static_cast<std::size_t>(bin)] = level;
        return v;
    };
    // Nine separated peaks: the eighth loudest is the last kept.
    std::vector<std::pair<int, float>> nine;
    for (int i = 0; i < 9; ++i)
        nine.push_back({static_cast<int>(std::lround(20.0 * std::pow(1.55, i))), -10.0f - static_cast<float>(i)});
    auto found = findGrabPeaks(peaksAt(nine), kMatchRate, 2048, 20, 20000, eq);
    EXPECT_EQ(found.size(), 8u);
    for (std::size_t i = 1; i < found.size(); ++i) EXPECT_GT(found[i - 1].levelDb, found[i].levelDb);

    // Two peaks 2 bins apart at 10 kHz lie closer than 28 units: the louder only.
    const int b = static_cast<int>(10000 / w);
    found = findGrabPeaks(peaksAt({{b, -20}, {b + 2, -12}}), kMatchRate, 2048, 20, 20000, eq);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].levelDb, -12);
    // Peaks below -84 dB, outside the view or with unknown neighbours are no peaks.
    auto quiet = peaksAt({{b, -85}});
    EXPECT_TRUE(findGrabPeaks(quiet, kMatchRate, 2048, 20, 20000, eq).empty());
    EXPECT_TRUE(findGrabPeaks(peaksAt({{b, -20}}), kMatchRate, 2048, 20, 5000, eq).empty());
    auto unknown = peaksAt({{b, -20}});
    unknown[static_cast<std::size_t>(b + 1)] = kNaNf;
    EXPECT_TRUE(findGrabPeaks(unknown, kMatchRate, 2048, 20, 20000, eq).empty());
    EXPECT_TRUE(findGrabPeaks(peaksAt({{b, -20}}), kMatchRate, 4096, 20, 20000, eq).empty());
    // The parabolic offset puts a symmetric pair's peak half-way.
    found = findGrabPeaks(peaksAt({{b, -20}, {b + 1, -20}}), kMatchRate, 2048, 20, 20000, eq);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found[0].frequencyHz, (b + 0.5) * w, 1e-9);

    // The grab: frozen by itself, then undone when nothing is found; a frozen spectrum stays frozen.
    struct Case {
        const char* name;
        bool frozenBefore;
        bool peaks;
        bool candidates, frozenAfter, frozeByGrab;
    };
    const std::vector<Case> cases = {
        {"flat, live", false, false, false, false, false},
        {"flat, already frozen", true, false, false, true, false},
        {"peaks, live", false, true, true, true, true},
        {"peaks, already frozen", true, true, true, true, false},
    };
    for (const Case& c : cases) {
        EqFixture g;
        g.context.page = PageKind::Eq;
        g.state.eqToolMode = kEqToolSketch;
        EqPageModel model = g.model();
        AnalyzerState a;
        TelemetrySnapshot t = liveSpectra(true, false, false);
        if (c.peaks) t.post = peaksAt({{b, -20}, {b / 4, -30}});
        else t.post = spectrumOf([](double) { return -40.0; });
        if (c.frozenBefore) toggleSpectrumFreeze(a, t);
        EXPECT_EQ(toggleSpectrumGrab(a, t, model, g.state), c.candidates) << c.name;
        EXPECT_EQ(!a.grabCandidates.empty(), c.candidates) << c.name;
        EXPECT_EQ(a.spectrumFrozen, c.frozenAfter) << c.name;
        EXPECT_EQ(a.grabFroze, c.frozeByGrab) << c.name;
        EXPECT_EQ(g.state.eqToolMode, kEqToolNone) << c.name;  // the tool ends
        if (!c.candidates) continue;
        EXPECT_EQ(a.grabCandidates.size(), 2u) << c.name;
        // A press within 12 units of a target hits it; the second toggle cancels and restores.
        const PointF p = spectrumPointToView(model, 0, a.grabCandidates[0]);
        EXPECT_EQ(grabCandidateAt(a, model, 0, {p.x + 8, p.y + 8}), 0) << c.name;
        EXPECT_EQ(grabCandidateAt(a, model, 0, {p.x + 9, p.y + 9}), -1) << c.name;
        EXPECT_FALSE(toggleSpectrumGrab(a, t, model, g.state)) << c.name;
        EXPECT_EQ(a.spectrumFrozen, c.frozenBefore) << c.name;
    }
}

TEST(TavroSpectrumMatch, AnalyzerSourceMaskFollowsTheViewAndARunningPass) {
    struct Case {
        const char* name;
        bool eqPage, frozen, onEq, key, fft1024;
        std::int32_t phase;
        std::uint32_t mask;
    };
    const std::vector<Case> cases = {
        {"all off", true, false, false, false, false, kMatchIdle, 0},
        {"selected EQ, key, 1024", true, false, true, true, true, kMatchIdle, 7},
        {"other page", false, false, true, true, true, kMatchIdle, 0},
        {"frozen", true, true, true, true, true, kMatchIdle, 0},
        {"target pass: EQ, 2048, key kept", true, false, false, true, true, kMatchTargetPass, 3},
        {"program pass on another page", false, false, false, false, true, kMatchProgramPass, 1},
        {"key pass", false, true, false, false, false, kMatchKeyPass, 3},
    };
    for (const Case& c : cases) {
        AnalyzerState a;
        a.spectrumFrozen = c.frozen;
        a.analyzerOnSelectedEq = c.onEq;
        a.showKeyTrace = c.key;
        a.analyzerFft1024 = c.fft1024;
        a.matchState.phase = c.phase;
        EXPECT_EQ(analyzerSourceMask(a, c.eqPage), c.mask) << c.name;
    }
}

}  // namespace
}  // namespace tavro::ui
