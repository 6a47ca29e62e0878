// The EQ graph headless: the response sampled at the grid the DSP's own
// response maths must see (left and right in place), the band curves' runs,
// the analyzer traces, the hardware curve layer's fall-back in the same paint
// and its back-off, and the painter's rules as tables.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "platform/clock.h"
#include "platform/curve_device.h"
#include "platform/raster_canvas.h"
#include "platform/recording_canvas.h"
#include "platform/tests/testkit.h"
#include "tavro/dsp/eq_response.h"
#include "tavro/pages/eq_curves.h"
#include "tavro/pages/eq_graph_painting.h"
#include "tavro/pages/gpu_curve_layer.h"
#include "tavro/pages/tests/eq_graph_fixture.h"

using namespace tavro::ui;
using namespace tavro::ui::testing;
namespace params = tavro::params;
namespace vp = vask::platform;

namespace {

// Counts the figures in a path: each point whose type, with the high bit masked off, is kStart
// opens a new figure. The count equals the number of separate runs.
std::size_t figures(const vp::Path& path) {
    std::size_t n = 0;
    for (std::uint8_t t : path.types()) n += (t & 0x7f) == vp::Path::kStart ? 1 : 0;
    return n;
}

// ---- Response sampling ------------------------------------------------------------------------

TEST(EqResponseSampling, TheGridRunsFromTheViewsLeftEdgeToItsTopWithBandCentresSnappedIn) {
    struct Case {
        const char* name;
        double start, fMax;
        std::vector<double> centres;
        double snapped;  // a centre expected exactly in the grid (0 none)
    };
    // Each case gives a view start, a top frequency, the band centres passed in, and the centre
    // expected exactly in the grid. In "zoomed" the view runs from 20·1000^0.4 ≈ 317 Hz to
    // 20·1000^0.55 ≈ 893 Hz, which holds 500 Hz. A centre equal to an end point is not added as an
    // extra point.
    const Case cases[] = {
        {"full range", 0.0, 20000.0, {}, 0.0},
        {"a centre between grid points", 0.0, 20000.0, {1000.0}, 1000.0},
        {"up to half the rate", 0.0, 16000.0, {5000.0}, 5000.0},
        {"zoomed", 0.4, 20.0 * std::pow(1000.0, 0.55), {500.0}, 500.0},
        {"a centre on the left edge stays out", 0.0, 20000.0, {20.0}, 0.0},
        {"a centre at the top stays out", 0.0, 20000.0, {20000.0}, 0.0},
    };
    for (const Case& c : cases) {
        std::array<double, kEqResponsePoints> grid{};
        ASSERT_TRUE(eqSampleGrid(c.start, c.fMax, c.centres, grid)) << c.name;
        // View positions map to 20 Hz × 1000^position: 0 gives 20 Hz and 1 gives 20 kHz.
        const double fLow = 20.0 * std::pow(1000.0, c.start);
        EXPECT_DOUBLE_EQ(grid[0], fLow) << c.name;
        EXPECT_DOUBLE_EQ(grid[255], c.fMax) << c.name;
        // k is the span in positions from the left edge to fMax. It is 1 for the full 20 Hz to 20
        // kHz, and log(800)/log(1000) ≈ 0.968 for a top of 16 kHz.
        const double k = std::log(c.fMax / 20.0) / std::log(1000.0) - c.start;
        for (std::size_t j = 1; j < kEqResponsePoints; ++j) {
            // The grid must rise strictly, so a snapped centre may not duplicate a neighbour or be
            // out of order.
            EXPECT_LT(grid[j - 1], grid[j]) << c.name << " " << j;
            const double formula = 20.0 * std::pow(1000.0, c.start + k * static_cast<double>(j) / 255.0);
            // Every point except the snapped centre must match the log-spaced formula to a
            // relative 1e-12. The min with fMax covers rounding at the last point.
            if (grid[j] != c.snapped) {
                EXPECT_NEAR(grid[j], std::min(formula, c.fMax), formula * 1e-12) << c.name;
            }
        }
        if (c.snapped > 0) {
            EXPECT_NE(std::find(grid.begin(), grid.end(), c.snapped), grid.end()) << c.name;
        }
    }
    std::array<double, kEqResponsePoints> grid{};
    // With the left edge at 20·1000^0.9 and fMax equal to it, k is 0: the range is empty and the
    // grid is refused.
    EXPECT_FALSE(eqSampleGrid(0.9, 20.0 * std::pow(1000.0, 0.9), {}, grid)) << "left edge at fMax";
}

TEST(EqResponseSampling, TheBufferHoldsTheDspResponseWithLeftAndRightInPlace) {
    GraphFixture f;
    putBand(f.host, 0, 120.0, 6.0, kEqShapeLowShelf);
    putBand(f.host, 1, 1000.0, -4.0);
    putBand(f.host, 2, 3000.0, 9.0, kEqShapeBell, 2.0);
    f.host.setPlain(eqBandParam(2, kRouteSlot), 1);  // Left only
    // refresh runs refreshEqResponse, which calls the fixture's stageCurve and so the DSP's
    // computeEqResponse on the grid it chose.
    f.refresh();
    ASSERT_TRUE(f.response.valid);
    // A successful refresh clears the dirty flag.
    EXPECT_FALSE(f.dirty);

    // The grid: full range up to 20 kHz (half of 48 kHz lies above), the three centres snapped in.
    EXPECT_DOUBLE_EQ(f.response.frequencies[0], 20.0);
    EXPECT_DOUBLE_EQ(f.response.frequencies[255], 20000.0);
    EqPageModel m = f.model();
    // Finds the grid index of a band's slot-3 value, which this test treats as the centre. It
    // returns kEqResponsePoints when the value is not in the grid.
    auto indexOf = [&](std::int32_t band) {
        const double centre = m.plainValue(band, 3);
        return static_cast<std::size_t>(
            std::find(f.response.frequencies.begin(), f.response.frequencies.end(), centre) -
            f.response.frequencies.begin());
    };
    for (std::int32_t band : {0, 1, 2}) EXPECT_LT(indexOf(band), kEqResponsePoints) << band;

    // Exactly what the DSP gives at those frequencies.
    std::array<float, kEqResponsePoints> left{}, right{};
    // The response is worked out again on separate arrays over the same frequencies. The EXPECT_EQ
    // on floats below requires the buffer to hold the DSP values unchanged.
    ASSERT_TRUE(tavro::dsp::computeEqResponse(valuesOf(f.host), kRate, f.response.frequencies, left, right, 2));
    for (std::size_t j = 0; j < kEqResponsePoints; ++j) {
        EXPECT_EQ(f.response.db[0][j], left[j]) << j;
        EXPECT_EQ(f.response.db[1][j], right[j]) << j;
    }
    // The Left-only bell shows in the first array only.
    const std::size_t at3k = indexOf(2);
    ASSERT_LT(at3k, kEqResponsePoints);
    // The +9 dB bell on Left only is the one difference between the channels at its centre,
    // because the other two bands act on both channels equally.
    EXPECT_NEAR(f.response.db[0][at3k] - f.response.db[1][at3k], 9.0, 0.5);
    // With the channels differing, eqResponseSplit reports a split; kRate / 2 is 24 kHz.
    EXPECT_TRUE(eqResponseSplit(f.response, kRate / 2, m));
}

TEST(EqResponseSampling, WhatIsComputedWhenAndWhichFlagsStay) {
    struct Case {
        const char* name;
        std::function<void(GraphFixture&)> setup;
        int hostCalls;
        bool dirty, valid;
    };
    // Each case gives the expected number of stageCurve calls and the dirty and valid flags left
    // after one refresh. "not dirty" skips all work, so valid stays false. Without any band the
    // flag stays dirty, so the refresh is tried again once a band exists. Bypass and a stage that
    // is off clear the flag without calling the host.
    const Case cases[] = {
        {"bands and a curve", [](GraphFixture&) {}, 1, false, true},
        {"not dirty", [](GraphFixture& f) { f.dirty = false; }, 0, false, false},
        {"no band exists: stays dirty",
         [](GraphFixture& f) { f.host.keepOnly({params::ids::kChainBypass}); }, 0, true, false},
        {"chain bypass", [](GraphFixture& f) { f.host.setPlain(params::ids::kChainBypass, 1); }, 0, false, false},
        {"EQ stage off", [](GraphFixture& f) { f.host.setPlain(params::ids::kEqStage, 0); }, 0, false, false},
        {"view above half the rate",
         [](GraphFixture& f) {
             // At 8 kHz half the rate is 4 kHz, while a start of 0.85 puts the left edge at
             // 20·1000^0.85 ≈ 7.1 kHz, so nothing is left to sample.
             f.telemetry.rate = 8000.0;
             f.state.viewStart = 0.85;
             f.state.viewSpan = 0.15;
         },
         0, false, false},
        {"the Host cannot: tried again on the next paint",
         [](GraphFixture& f) { f.host.stageCurve = [](const double*, float*) { return false; }; }, 1, true, false},
    };
    for (const Case& c : cases) {
        GraphFixture f;
        // Every case starts with one 500 Hz band, so "no band exists" has to remove it with
        // keepOnly.
        putBand(f.host, 0, 500.0, 3.0);
        c.setup(f);
        f.refresh();
        EXPECT_EQ(f.host.stageCurveCalls, c.hostCalls) << c.name;
        EXPECT_EQ(f.dirty, c.dirty) << c.name;
        EXPECT_EQ(f.response.valid, c.valid) << c.name;
    }
}

// ---- Band curves ------------------------------------------------------------------------------

TEST(EqBandCurves, RunsDepartFromTheBaselineAndBreakAtGaps) {
    const EqCurveMapping mapping{0.0, 1.0, 12.0};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<double> gains;
        std::size_t runs;
    };
    // A run needs gains that leave the 0 dB line, and in these cases 0.085 dB still counts as
    // flat. A NaN breaks a run, and a finite point standing alone between NaNs forms no run.
    const Case cases[] = {
        {"flat within 0.09 dB", {0, 0.05, -0.085, 0.08, 0}, 0},
        {"a narrow bell", {0, 0, 0.5, 3, 0.5, 0, 0}, 1},
        {"a gap splits it", {0, 2, 3, nan, 3, 2, 0}, 2},
        {"a lone point between gaps draws nothing", {nan, 4, nan, 0}, 0},
        {"two bumps", {0, 2, 0, 0, -2, 0}, 2},
    };
    for (const Case& c : cases) {
        std::vector<double> frequencies;
        std::vector<float> results;
        // The frequencies rise by a factor of 1.5 from 100 Hz: 100, 150, 225, 337.5 and so on.
        for (std::size_t i = 0; i < c.gains.size(); ++i) {
            frequencies.push_back(100.0 * std::pow(1.5, static_cast<double>(i)));
            results.push_back(static_cast<float>(c.gains[i]));
        }
        vp::Path stroke, fill;
        std::vector<PointF> scratch;
        // Each run adds one figure to both the stroke and the fill, which the figures counts below
        // check.
        appendBandCurveRuns(frequencies, results, mapping, stroke, fill, scratch);
        EXPECT_EQ(figures(stroke), c.runs) << c.name;
        EXPECT_EQ(figures(fill), c.runs) << c.name;
    }
    // The narrow bell starts and ends on the 0 dB line.
    std::vector<double> frequencies{100, 150, 225, 337.5, 506.25, 759.4, 1139};
    std::vector<float> results{0, 0, 0.5f, 3, 0.5f, 0, 0};
    vp::Path stroke, fill;
    std::vector<PointF> scratch;
    appendBandCurveRuns(frequencies, results, mapping, stroke, fill, scratch);
    ASSERT_FALSE(stroke.empty());
    // The run starts at 150 Hz, the last 0 dB point before the rise, and ends on the baseline, so
    // it carries one flat neighbour on each side.
    EXPECT_FLOAT_EQ(stroke.points().front().y, static_cast<float>(mapping.baseline()));
    EXPECT_FLOAT_EQ(stroke.points().back().y, static_cast<float>(mapping.baseline()));
    EXPECT_FLOAT_EQ(stroke.points().front().x, static_cast<float>(mapping.x(150)));
}

TEST(EqBandCurves, ABandIsRebuiltOnlyWhenItsShapingValuesChange) {
    GraphFixture f;
    putBand(f.host, 4, 2000.0, 6.0);
    EqPageModel m = f.model();
    BandCurveRecord record;
    std::vector<PointF> scratch;
    const EqCurveMapping mapping{0.0, 1.0, 12.0};
    // buildBandCurve returns true when it rebuilt the record. The first call builds it, as one
    // figure.
    EXPECT_TRUE(buildBandCurve(record, m, 4, kRate, 20000.0, mapping, false, scratch));
    EXPECT_EQ(figures(record.stroke), 1u);
    // With no value changed the record is kept and false is returned.
    EXPECT_FALSE(buildBandCurve(record, m, 4, kRate, 20000.0, mapping, false, scratch));
    f.host.setPlain(eqBandParam(4, kRouteSlot), 3);  // Route is no shaping value
    EXPECT_FALSE(buildBandCurve(record, m, 4, kRate, 20000.0, mapping, false, scratch));
    // Slot 4 holds the gain in this test. Changing it from +6 to -6 dB forces a rebuild.
    f.host.setPlain(eqBandParam(4, 4), -6.0);
    EXPECT_TRUE(buildBandCurve(record, m, 4, kRate, 20000.0, mapping, false, scratch));
    // The curve goes below the baseline now.
    float lowest = 0;
    // y grows downward, so the largest y is the curve's lowest point. It must lie more than 50
    // units below the baseline.
    for (const PointF& p : record.stroke.points()) lowest = std::max(lowest, p.y);
    EXPECT_GT(lowest, mapping.baseline() + 50);
    // A rate the response maths refuses: rebuilt, empty.
    record.valid = false;
    EXPECT_TRUE(buildBandCurve(record, m, 4, 1000.0, 20000.0, mapping, false, scratch));
    EXPECT_TRUE(record.stroke.empty());
}

// ---- Analyzer traces ----------------------------------------------------------------------------

TEST(EqSpectrumTraces, SmoothedThinnedAndTilted) {
    const EqCurveMapping mapping{0.0, 1.0, 12.0};
    std::array<float, kSnapshotSpectrumBins> bins{};
    bins.fill(std::numeric_limits<float>::quiet_NaN());
    std::vector<PointF> scratch;
    // One finite bin in view: a 2-unit line, no fill.
    bins[100] = -30.0f;
    vp::Path stroke, fill;
    // The arguments are bins 1 to 1024 of 1025 (a 2048-point FFT), a 1/48-octave ratio, 23.4375 Hz
    // bins, and no tilt. A single finite bin gives a 2-unit flat segment and no fill.
    buildSpectrumTracePath(1, 1024, 1025, std::pow(2.0, 1.0 / 48), kRate / 2048, mapping, 0, bins, stroke, &fill,
                           scratch);
    ASSERT_EQ(stroke.points().size(), 2u);
    EXPECT_FLOAT_EQ(stroke.points()[1].x - stroke.points()[0].x, 2.0f);
    EXPECT_TRUE(fill.empty());

    // A flat -60 dB spectrum: one figure, at most one point per 4-unit column,
    // and with +3 dB/oct tilt 3 dB higher at 2 kHz than at 1 kHz.
    bins.fill(-60.0f);
    for (double tilt : {0.0, 3.0}) {
        vp::Path s, fl;
        buildSpectrumTracePath(1, 1024, 1025, std::pow(2.0, 1.0 / 48), kRate / 2048, mapping, tilt, bins, s, &fl,
                               scratch);
        EXPECT_EQ(figures(s), 1u);
        EXPECT_EQ(figures(fl), 1u);
        // The stroke is made of cubic segments, one start point plus three per segment. So (size +
        // 2) / 3 counts the points on the curve: 7 points give 3.
        const std::size_t onCurve = (s.points().size() + 2) / 3;
        EXPECT_LE(onCurve, static_cast<std::size_t>(kG.width / 4) + 2);
        // Returns the y of the on-curve point (every third index) nearest in x to the given
        // frequency.
        auto yAt = [&](double hz) {
            const float x = static_cast<float>(mapping.x(hz));
            float best = 0, distance = 1e9f;
            for (std::size_t i = 0; i < s.points().size(); i += 3)
                if (std::fabs(s.points()[i].x - x) < distance) {
                    distance = std::fabs(s.points()[i].x - x);
                    best = s.points()[i].y;
                }
            return best;
        };
        // The test takes the graph's full height as 108 dB. A +3 dB/oct tilt raises 2 kHz by 3 dB,
        // which puts it higher on screen (smaller y).
        const double dbPerUnit = 108.0 / kG.height;
        EXPECT_NEAR((yAt(1000) - yAt(2000)) * dbPerUnit, tilt, 0.35) << tilt;
    }
}

TEST(EqSpectrumTraces, PathsFollowTheShownTracesAndAUsableRate) {
    TelemetrySnapshot t;
    t.rate = kRate;
    t.valid = true;
    t.pre.fill(-50.0f);
    t.post.fill(-40.0f);
    t.eqSidechain.fill(-45.0f);
    // The key spectrum holds data but is flagged invalid, so its stroke must stay empty even with
    // showKey set.
    t.sidechainValid = false;
    const EqCurveMapping mapping{0.0, 1.0, 12.0};
    std::vector<PointF> scratch;
    CurvePaths paths;
    SpectrumSource source;
    source.showKey = true;
    rebuildSpectrumPaths(paths, t, source, mapping, 0, scratch);
    EXPECT_FALSE(paths.inputStroke.empty());
    EXPECT_FALSE(paths.outputStroke.empty());
    EXPECT_FALSE(paths.outputFill.empty());
    EXPECT_TRUE(paths.keyStroke.empty()) << "key not valid";
    // On the selected EQ the input trace comes from a pair the snapshot does not flag as valid, so
    // the input stroke is dropped.
    source.onSelectedEq = true;  // the EQ's pair is not valid
    rebuildSpectrumPaths(paths, t, source, mapping, 0, scratch);
    EXPECT_TRUE(paths.inputStroke.empty());
    // Only the FFT size is changed here, and the input stroke still has to vanish.
    t.spectrumFftSize = 4096;
    source.onSelectedEq = false;
    rebuildSpectrumPaths(paths, t, source, mapping, 0, scratch);
    EXPECT_TRUE(paths.inputStroke.empty()) << "FFT size 4096 is not drawn";
}

// Exact equality of points, counts and type bytes. A path and an empty path differ unless both are
// empty.
bool samePath(const vp::Path& a, const vp::Path& b) {
    const auto pa = a.points(), pb = b.points();
    const auto ta = a.types(), tb = b.types();
    return std::equal(pa.begin(), pa.end(), pb.begin(), pb.end(),
                      [](const PointF& p, const PointF& q) { return p.x == q.x && p.y == q.y; }) &&
           std::equal(ta.begin(), ta.end(), tb.begin(), tb.end());
}

TEST(EqSpectrumTraces, TheKeptBinGeometryGivesThePointsWorkedOutAfresh) {
    // Noisy spectra with gaps, through zooms, rates, FFT sizes and tilts: the
    // paths of one CurvePaths kept throughout equal those worked out anew.
    TelemetrySnapshot t;
    t.valid = true;
    t.sidechainValid = true;
    std::uint32_t noise = 12345;
    // A fixed-seed linear congruential generator, so every run draws the same noise. The top 24
    // bits scaled by 2^-24 give a value in [0, 1).
    auto next = [&noise] {
        noise = noise * 1664525u + 1013904223u;
        return static_cast<float>(noise >> 8) / static_cast<float>(1u << 24);
    };
    // The first two cases are equal, so the second reuses an unchanged geometry. The last case
    // returns to the first after changes of zoom, rate, FFT size and tilt.
    const struct {
        double start, span, rate, tilt;
        std::uint64_t fft;
    } cases[] = {{0.0, 1.0, kRate, 0.0, 2048},   {0.0, 1.0, kRate, 0.0, 2048},   {0.2, 0.5, kRate, 3.0, 2048},
                 {0.1, 0.5, kRate, 3.0, 2048},   {0.1, 0.6, kRate, 3.0, 2048},   {0.1, 0.6, 44100.0, 3.0, 2048},
                 {0.1, 0.6, 44100.0, 4.5, 1024}, {0.0, 1.0, kRate, 0.0, 2048}};
    CurvePaths kept;
    std::vector<PointF> scratch;
    SpectrumSource source;
    source.showKey = true;
    for (const auto& c : cases) {
        for (std::size_t i = 0; i < kSnapshotSpectrumBins; ++i) {
            t.pre[i] = -90.0f + 70.0f * next();
            // Every 97th bin, starting at bin 5, is NaN, so the output trace has gaps.
            t.post[i] = i % 97 == 5 ? std::numeric_limits<float>::quiet_NaN() : -80.0f + 60.0f * next();
            t.eqSidechain[i] = -70.0f + 40.0f * next();
        }
        t.rate = c.rate;
        t.spectrumFftSize = c.fft;
        const EqCurveMapping mapping{c.start, c.span, 12.0};
        CurvePaths fresh;
        // kept lives across all cases and reuses its bin geometry, while fresh is built from
        // nothing. They must give identical paths.
        rebuildSpectrumPaths(kept, t, source, mapping, c.tilt, scratch);
        rebuildSpectrumPaths(fresh, t, source, mapping, c.tilt, scratch);
        EXPECT_FALSE(kept.outputStroke.empty());
        EXPECT_TRUE(samePath(kept.inputStroke, fresh.inputStroke)) << c.start << " " << c.rate << " " << c.fft;
        EXPECT_TRUE(samePath(kept.outputStroke, fresh.outputStroke)) << c.start << " " << c.rate << " " << c.fft;
        EXPECT_TRUE(samePath(kept.outputFill, fresh.outputFill)) << c.start << " " << c.rate << " " << c.fft;
        EXPECT_TRUE(samePath(kept.keyStroke, fresh.keyStroke)) << c.start << " " << c.rate << " " << c.fft;
        // And without any geometry: every value worked out per bin.
        vp::Path direct;
        // A 2048-point FFT has 1025 bins and a 1024-point FFT has 513. The bin width is rate / FFT
        // size, for example 44100 / 1024 ≈ 43.07 Hz.
        const std::size_t bins = c.fft / 2 + 1;
        buildSpectrumTracePath(1, c.fft / 2, bins, std::pow(2.0, 1.0 / 48.0), c.rate / static_cast<double>(c.fft),
                               mapping, c.tilt, t.eqSidechain, direct, nullptr, scratch);
        vp::Path viaGeometry;
        // The same trace through kept.geometry must equal the one where every value is worked out
        // per bin.
        buildSpectrumTracePath(1, c.fft / 2, bins, std::pow(2.0, 1.0 / 48.0), c.rate / static_cast<double>(c.fft),
                               mapping, c.tilt, t.eqSidechain, viaGeometry, nullptr, scratch, &kept.geometry);
        EXPECT_TRUE(samePath(direct, viaGeometry));
    }
}

// ---- Hardware curve layer -------------------------------------------------------------------------

// A steady clock that moves 0.1 ms each time it is read.
struct SteppingClock final : vp::Clock {
    // Mutable so the const steadyNs can move the time on by 100 000 ns on every read. tickMs reads
    // the same counter without moving it.
    mutable std::int64_t ns = 0;
    std::uint64_t tickMs() const noexcept override { return static_cast<std::uint64_t>(ns / 1'000'000); }
    std::int64_t steadyNs() const noexcept override { return ns += 100'000; }
};

// device is a raw pointer to the device owned by layer, and stays usable only while layer lives.
struct LayerRig {
    SteppingClock clock;
    vp::FaultyCurveDevice* device = nullptr;
    std::unique_ptr<GpuCurveLayer> layer;
    LayerRig() {
        auto faulty = std::make_unique<vp::FaultyCurveDevice>();
        device = faulty.get();
        layer = std::make_unique<GpuCurveLayer>(std::move(faulty), &clock);
    }
};

// One cubic from (10, 50) to (90, 50) that stays inside a 100 × 100 image.
vp::Path testCurve() {
    vp::Path path;
    path.moveTo(10, 50);
    path.bezierTo(40, 10, 60, 90, 90, 50);
    return path;
}

TEST(GpuCurveLayer, EachFailureFallsBackAndBacksOffAsLongAsItsKind) {
    struct Case {
        const char* name;
        void (*inject)(vp::FaultyCurveDevice::Faults&);
        bool begins;
        std::uint64_t backoff;
        bool deviceKept;
    };
    // Only a failure to make targets stops beginFrame. A read-back that stays busy (a count large
    // enough to last the whole frame) backs off for the busy time and keeps the device. Every
    // other failure drops the device and uses the drop back-off.
    const Case cases[] = {
        {"targets cannot be made", [](auto& f) { f.createTargets = 1; }, false, kCurveLayerDropBackoffMs, false},
        {"a geometry fails", [](auto& f) { f.geometry = 1; }, true, kCurveLayerDropBackoffMs, false},
        {"the device is lost at the end", [](auto& f) { f.endDrawLost = 1; }, true, kCurveLayerDropBackoffMs, false},
        {"the read-back stays busy", [](auto& f) { f.mapStillDrawing = 1 << 30; }, true, kCurveLayerBusyBackoffMs,
         true},
        {"the read-back fails", [](auto& f) { f.mapFailed = 1; }, true, kCurveLayerDropBackoffMs, false},
    };
    for (const Case& c : cases) {
        LayerRig rig;
        c.inject(rig.device->faults);
        vp::Image image = vp::Image::create(100, 100);
        vp::RasterCanvas canvas(image);
        const std::uint64_t now = 10'000;
        ASSERT_EQ(rig.layer->beginFrame(canvas, {0, 0, 100, 100}, now), c.begins) << c.name;
        if (c.begins) {
            rig.layer->strokePath(testCurve(), vp::Pen(0xFFFFFFFF, 2));
            // A failing frame reports false from endFrame and draws nothing, which the pixel count
            // below checks.
            EXPECT_FALSE(rig.layer->endFrame(canvas, now)) << c.name;
        }
        // The retry time is the failing frame's time plus the back-off for its kind.
        EXPECT_EQ(rig.layer->retryAfter(), now + c.backoff) << c.name;
        EXPECT_EQ(rig.device->hasDevice(), c.deviceKept) << c.name;
        EXPECT_EQ(vp::testing::countWhere(image, [](std::uint32_t p) { return p != 0; }), 0) << c.name;
        // Refused until the back-off has passed, then tried again.
        rig.device->faults = {};
        EXPECT_FALSE(rig.layer->beginFrame(canvas, {0, 0, 100, 100}, now + c.backoff - 1)) << c.name;
        ASSERT_TRUE(rig.layer->beginFrame(canvas, {0, 0, 100, 100}, now + c.backoff)) << c.name;
        rig.layer->strokePath(testCurve(), vp::Pen(0xFFFFFFFF, 2));
        EXPECT_TRUE(rig.layer->endFrame(canvas, now + c.backoff)) << c.name;
        EXPECT_GT(vp::testing::countWhere(image, [](std::uint32_t p) { return p != 0; }), 50) << c.name;
    }
}

TEST(GpuCurveLayer, RefusesTransformsAndSizesItCannotMirrorWithoutBackingOff) {
    LayerRig rig;
    vp::Image image = vp::Image::create(64, 64);
    vp::RasterCanvas canvas(image);
    canvas.save();
    canvas.rotate(10);
    // Refusals for the transform or the size set no back-off: retryAfter stays 0, no targets are
    // made, and a plain frame right after is accepted.
    EXPECT_FALSE(rig.layer->beginFrame(canvas, {0, 0, 50, 50}, 1000)) << "rotation";
    canvas.restore();
    canvas.save();
    // The 50-unit frame scaled by 100 would need 5000 pixels.
    canvas.scale(5000.0f / 50.0f, 1);
    EXPECT_FALSE(rig.layer->beginFrame(canvas, {0, 0, 50, 50}, 1000)) << "5000 pixels wide";
    canvas.restore();
    EXPECT_FALSE(rig.layer->beginFrame(canvas, {0, 0, 0, 50}, 1000)) << "empty";
    EXPECT_EQ(rig.layer->retryAfter(), 0u);
    EXPECT_EQ(rig.device->calls().createTargets, 0);
    EXPECT_TRUE(rig.layer->beginFrame(canvas, {0, 0, 50, 50}, 1000));
    EXPECT_TRUE(rig.layer->endFrame(canvas, 1000));
}

// The canvas, clipped as the layer clips a frame, draws a group of curves
// on the pixels the layer gives it (the painter's fall-back), also where
// the frame's rectangle cuts a curve inside a pixel.
TEST(GpuCurveLayer, CurvesLandWhereTheCanvasClippedAsTheLayerDrawsThem) {
    // Both canvases get the same transform with fractional offsets and scales. a draws through the
    // layer and b draws directly.
    vp::Image viaLayer = vp::Image::create(300, 200), direct = vp::Image::create(300, 200);
    vp::RasterCanvas a(viaLayer), b(direct);
    for (vp::RasterCanvas* c : {&a, &b}) {
        c->setAntialias(true);
        c->translate(13.5f, 7.25f);
        c->scale(1.5f, 1.7f);
    }
    const vp::Path path = testCurve();
    // The width of 60.3 ends the frame inside a device pixel.
    const RectF frame{0, 0, 60.3f, 100};
    GpuCurveLayer layer;
    Canvas ca{&a, 1.0f, nullptr}, cb{&b, 1.0f, nullptr};
    ASSERT_TRUE(layer.beginFrame(a, frame, 0));
    CurveRenderer{&ca, &layer}.strokePath(path, 0xFFEDAA70, 2.5f, 0x23EDAA70, 6.5f);
    CurveRenderer{&ca, &layer}.strokeTrace(path, 0xFF63B8ED, 1.6f, 0x2363B8ED, 5.6f);
    ASSERT_TRUE(layer.endFrame(a, 0));
    b.save();
    // clipAsCurveLayerFrame gives b the clip the layer uses, and the test requires identical
    // pixels from both paths.
    clipAsCurveLayerFrame(b, frame);
    CurveRenderer{&cb, nullptr}.strokePath(path, 0xFFEDAA70, 2.5f, 0x23EDAA70, 6.5f);
    CurveRenderer{&cb, nullptr}.strokeTrace(path, 0xFF63B8ED, 1.6f, 0x2363B8ED, 5.6f);
    b.restore();
    a.flush();
    b.flush();
    long differing = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x)
            if (viaLayer.pixel(x, y) != direct.pixel(x, y)) ++differing;
    EXPECT_EQ(differing, 0);
    // More than 100 pixels with alpha above 200 ensure that the two images actually hold ink.
    EXPECT_GT(vp::testing::countWhere(viaLayer, [](std::uint32_t p) { return (p >> 24) > 200; }), 100);
    // Cut where the frame ends (world x 60.3 lands at device x 103.95).
    EXPECT_EQ(vp::testing::inkBounds(viaLayer).right(), 104);
}

// ---- The graph's rules ------------------------------------------------------------------------------

TEST(EqGraphRules, Caption) {
    struct Case {
        bool bypassed, present, valid;
        int active;
        bool linear, natural;
        const char16_t* caption;
    };
    // A bypass wins over everything. Without a present EQ the caption is "Waiting for EQ". A
    // present EQ without a valid curve reads "Model unavailable" when the count is above 0,
    // otherwise "Modeled EQ response". A valid curve picks linear or natural phase.
    const Case cases[] = {
        {true, false, false, 0, false, false, u"EQ bypassed"},
        {false, false, true, 3, false, false, u"Waiting for EQ"},
        {false, true, false, 1, false, false, u"Model unavailable"},
        {false, true, false, 0, false, false, u"Modeled EQ response"},
        {false, true, true, 2, false, true, u"Natural-phase response"},
        {false, true, true, 2, true, true, u"Linear-phase response"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(eqGraphCaption(c.bypassed, c.present, c.valid, c.active, c.linear, c.natural),
                  std::u16string_view(c.caption));
}

TEST(EqGraphRules, FlatLineLabelAndAnalyzerStatus) {
    // Case by case: true with 3 gives 0 dB, false with 0 gives the level passed in (-4), and false
    // with 2 gives NaN.
    EXPECT_EQ(eqFlatLineLevel(true, 3, true, -4.0), 0.0);
    EXPECT_EQ(eqFlatLineLevel(false, 0, false, -4.0), -4.0);
    EXPECT_TRUE(std::isnan(eqFlatLineLevel(false, 2, false, -4.0)));

    struct Label {
        bool allPass, mono, solo;
        int route;
        const char16_t* text;
    };
    // Route 0 adds nothing, and routes 1 and 4 add Left and Side. Solo replaces the route, mono
    // replaces solo, and All Pass replaces both. Parts are joined with two spaces, a dot and two
    // spaces.
    const Label labels[] = {
        {false, false, false, 0, u"1.00 kHz"},
        {false, false, false, 1, u"1.00 kHz  ·  Left"},
        {false, false, false, 4, u"1.00 kHz  ·  Side"},
        {false, false, true, 2, u"1.00 kHz  ·  Solo"},
        {false, true, true, 2, u"1.00 kHz  ·  Inactive in mono"},
        {true, true, true, 0, u"1.00 kHz  ·  All Pass inactive"},
    };
    for (const Label& l : labels)
        EXPECT_EQ(eqBandLabel(u"1.00 kHz", l.allPass, l.mono, l.solo, l.route), std::u16string(l.text));

    struct Status {
        bool frozen, pairShown, pairValid, onEq, keyShown, keyValid;
        int tilt;
        const char16_t* text;
    };
    // Frozen wins. A missing pair reads "EQ spectrum unavailable" on the EQ and "Spectrum
    // unavailable" elsewhere. A nonzero tilt is added after a wider separator, and negative values
    // are written with the minus sign U+2212.
    const Status statuses[] = {
        {false, true, true, false, false, false, 0, u""},
        {true, true, false, false, false, false, 0, u"Frozen"},
        {false, true, false, true, false, false, 0, u"EQ spectrum unavailable"},
        {false, true, false, false, false, false, 0, u"Spectrum unavailable"},
        {false, false, false, false, true, false, 0, u"External key unavailable"},
        {false, true, true, false, false, false, 3, u"+3 dB/oct display tilt"},
        {false, true, false, false, false, false, -3, u"Spectrum unavailable   ·   −3 dB/oct display tilt"},
    };
    for (const Status& s : statuses)
        EXPECT_EQ(eqSpectrumStatusText(s.frozen, s.pairShown, s.pairValid, s.onEq, s.keyShown, s.keyValid, s.tilt),
                  std::u16string(s.text));
}

// ---- The graph painted --------------------------------------------------------------------------------

TEST(EqGraphPainting, AFailingCurveLayerIsReplacedInTheSameFrameAndTriedAgainAfterFourSeconds) {
    auto bands = [](PaintRig& r) {
        putBand(r.host, 0, 90.0, 5.0, kEqShapeLowShelf);
        putBand(r.host, 1, 2500.0, -6.0, kEqShapeBell, 1.5);
    };
    // The same frame with a working layer.
    PaintRig plain;
    bands(plain);
    vp::Image expected = vp::Image::create(1120, 680);
    {
        vp::RasterCanvas canvas(expected);
        plain.paint(canvas, plain.paintContext(true, 50'000));
    }

    PaintRig rig;
    bands(rig);
    auto faulty = std::make_unique<vp::FaultyCurveDevice>();
    vp::FaultyCurveDevice* device = faulty.get();
    device->faults.endDrawLost = 1;
    // This layer is made without the rig's clock.
    rig.caches.gpu = std::make_unique<GpuCurveLayer>(std::move(faulty));
    vp::Image image = vp::Image::create(1120, 680);
    vp::testing::KeepImageOnFailure keep(image, "eq-graph-gpu-fallback");
    {
        vp::RasterCanvas canvas(image);
        rig.paint(canvas, rig.paintContext(true, 50'000));
    }
    EXPECT_EQ(device->calls().endDraw, 1);
    // Painted at 50 000 ms, the lost device sets the retry time to 54 000, a back-off of 4000 ms.
    EXPECT_EQ(rig.caches.gpu->retryAfter(), 54'000u);
    long differing = 0;
    for (int y = 0; y < 680; ++y)
        for (int x = 0; x < 1120; ++x)
            if (image.pixel(x, y) != expected.pixel(x, y)) ++differing;
    EXPECT_EQ(differing, 0) << "the response is drawn by the canvas in the same frame, on the layer's pixels";

    // Within the back-off no frame is tried; afterwards it is, and succeeds
    // (each paint after an edit: the curves are drawn anew, not taken from
    // the kept drawing over the traces).
    putBand(rig.host, 1, 2500.0, -5.0, kEqShapeBell, 1.5);
    // Setting dirty makes the response be computed again, as after an edit in the editor.
    rig.dirty = true;
    {
        vp::RasterCanvas canvas(image);
        // At 53 999 ms, one before the retry time, no frame is begun, so the begin count stays 1.
        rig.paint(canvas, rig.paintContext(true, 53'999));
    }
    EXPECT_EQ(device->calls().beginDraw, 1);
    putBand(rig.host, 1, 2500.0, -4.0, kEqShapeBell, 1.5);
    rig.dirty = true;
    {
        vp::RasterCanvas canvas(image);
        rig.paint(canvas, rig.paintContext(true, 54'000));
    }
    EXPECT_EQ(device->calls().beginDraw, 2);
    // One map means the successful frame was read back once.
    EXPECT_EQ(device->calls().map, 1);
    // A print of the client area never uses the layer.
    {
        vp::RasterCanvas canvas(image);
        // fromPaint false stands for a print of the client area, and the layer is not used.
        rig.paint(canvas, rig.paintContext(false, 60'000));
    }
    EXPECT_EQ(device->calls().beginDraw, 2);
}

TEST(EqGraphPainting, BypassShowsAGreyFlatLineAndNoBandCurvesOrLegend) {
    PaintRig rig;
    putBand(rig.host, 0, 500.0, 6.0);
    // Band 0 is selected through the mask, yet the bypass still shows no band curves.
    rig.state.bandSelection = 1;
    rig.host.setPlain(params::ids::kChainBypass, 1);
    // RecordingCanvas keeps the draw calls as searchable text, and find returns an empty string
    // when nothing matches.
    vp::RecordingCanvas canvas({1120, 680});
    rig.paint(canvas, rig.paintContext(false));
    EXPECT_NE(canvas.find("\"EQ bypassed\""), "");
    EXPECT_EQ(canvas.find("\"Band shapes\""), "");
    EXPECT_EQ(rig.caches.bandCurves, nullptr);
    // The handle and its label in grey.
    EXPECT_NE(canvas.find("#FFA8AAAA"), "");

    PaintRig live;
    putBand(live.host, 0, 500.0, 6.0);
    vp::RecordingCanvas on({1120, 680});
    live.paint(on, live.paintContext(false));
    EXPECT_NE(on.find("\"Modeled EQ response\""), "");
    EXPECT_NE(on.find("\"Band shapes\""), "");
    ASSERT_NE(live.caches.bandCurves, nullptr);
}

// The selected band 1 is repainted four times with new gains, while bands 0 and 2 stay unchanged.
TEST(EqGraphPainting, TheCompositeOfOtherBandsIsMadeOnceWhileOnlyTheSelectedBandMoves) {
    PaintRig rig;
    putBand(rig.host, 0, 100.0, 4.0);
    putBand(rig.host, 1, 1000.0, -3.0);
    putBand(rig.host, 2, 8000.0, 5.0);
    rig.state.selectedBand = 1;
    vp::Image image = vp::Image::create(1120, 680);
    for (double gain : {-3.0, -2.0, -1.0, 2.0}) {
        rig.host.setPlain(eqBandParam(1, 4), gain);
        rig.dirty = true;
        vp::RasterCanvas canvas(image);
        rig.paint(canvas, rig.paintContext(false));
    }
    ASSERT_NE(rig.caches.bandCurves, nullptr);
    // The composite of the other bands was built once across all four paints.
    EXPECT_EQ(rig.caches.bandCurves->compositeBuilds, 1u);
    // Changing a band that is not selected forces a second composite build, even without setting
    // dirty.
    rig.host.setPlain(eqBandParam(2, 4), 1.0);
    {
        vp::RasterCanvas canvas(image);
        rig.paint(canvas, rig.paintContext(false));
    }
    EXPECT_EQ(rig.caches.bandCurves->compositeBuilds, 2u);
}

TEST(EqGraphPainting, TheCompositeOfOtherBandsIsDrawnOnlyAroundItsInkWithoutChangingAPixel) {
    for (const float scale : {1.0f, 1.5f}) {
        PaintRig rig;
        putBand(rig.host, 0, 60.0, 6.0, kEqShapeLowShelf);
        putBand(rig.host, 1, 1000.0, -3.0);
        putBand(rig.host, 2, 9000.0, 4.0, kEqShapeBell, 2.0);
        rig.state.selectedBand = 1;
        EqGraphPaintContext c = rig.paintContext(false);
        c.viewScale = scale;
        auto frame = [&] {
            // The cast truncates 1120 × 1.5 and 680 × 1.5 to exactly 1680 × 1020.
            vp::Image image = vp::Image::create(static_cast<int>(1120 * scale), static_cast<int>(680 * scale));
            vp::RasterCanvas canvas(image);
            canvas.scale(scale, scale);
            rig.paint(canvas, c);
            canvas.flush();
            return image;
        };
        const vp::Image clipped = frame();
        ASSERT_NE(rig.caches.bandCurves, nullptr);
        ASSERT_NE(rig.caches.bandCurves->composite, nullptr);
        const vp::Image& composite = *rig.caches.bandCurves->composite;
        const vp::IRect ink = rig.caches.bandCurves->compositeInk;
        EXPECT_FALSE(ink.empty()) << scale;
        // The ink rectangle must be under three quarters of the composite's height, so clipping to
        // it skips part of the bitmap.
        EXPECT_LT(ink.height, composite.height() * 3 / 4) << scale << ": a clip that saves something";
        // The same frame with the whole bitmap composited.
        rig.caches.bandCurves->compositeInk = {0, 0, composite.width(), composite.height()};
        const vp::Image whole = frame();
        EXPECT_EQ(rig.caches.bandCurves->compositeBuilds, 1u);
        long differing = 0;
        for (int y = 0; y < whole.height(); ++y)
            for (int x = 0; x < whole.width(); ++x)
                if (whole.pixel(x, y) != clipped.pixel(x, y)) ++differing;
        EXPECT_EQ(differing, 0) << scale;
    }
}

}  // namespace
