// The EQ graph's curve data: response sampling, band curves, analyzer traces.
#include "tavro/pages/eq_curves.h"

#include <algorithm>
#include <cmath>

#include "tavro/dsp/eq_response.h"
#include "tavro/editor/layout.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {

namespace {

namespace vp = vask::platform;

// With this constant, axisPosition maps 20 Hz to 0 and 20 kHz to 1.
constexpr double kCurveLnThousand = 6.907755278982137;  // ln 1000
constexpr RectF kCurveGraph = layout::eqGraph;

// The band slots a band curve reads, in the key's order.
constexpr std::array<std::uint32_t, 8> kCurveKeySlots = {3, 4, 5, 1, 11, 12, 13, 21};
constexpr std::uint32_t kCurveEnableSlot = 0;
constexpr std::uint32_t kCurveFrequencySlot = 3;

// For example, 20 * sqrt(1000) ≈ 632.5 Hz maps to 0.5.
double axisPosition(double hz) { return std::log(hz / 20.0) / kCurveLnThousand; }

// Runs of fewer than two points are dropped. The fill shape is closed down to the baseline.
void emitCurveRun(std::span<const PointF> run, double baseline, vp::Path& stroke, vp::Path& fill,
                  std::vector<PointF>& scratch) {
    if (run.size() < 2) return;
    addMonotoneCurve(stroke, run, scratch);
    addMonotoneCurve(fill, run, scratch);
    fill.lineTo(run.back().x, static_cast<float>(baseline));
    fill.lineTo(run.front().x, static_cast<float>(baseline));
    fill.closeFigure();
}

}  // namespace

// ---- Response sampling --------------------------------------------------------------------

bool eqSampleGrid(double viewStart, double fMax, std::span<const double> centres,
                  std::array<double, kEqResponsePoints>& out) noexcept {
    // Points are spaced evenly on the log axis from the view's left edge to fMax. k is the axis
    // span up to fMax.
    const double fLow = 20.0 * std::pow(1000.0, viewStart);
    if (!(fLow < fMax)) return false;
    const double k = axisPosition(fMax) - viewStart;
    constexpr double last = static_cast<double>(kEqResponsePoints - 1);
    for (std::size_t j = 0; j < kEqResponsePoints; ++j)
        out[j] = std::min(20.0 * std::pow(1000.0, viewStart + k * static_cast<double>(j) / last), fMax);
    out[0] = fLow;
    out[kEqResponsePoints - 1] = fMax;
    // Each centre replaces its nearest grid point so a band's peak is sampled exactly. It does so
    // only if the grid stays strictly increasing; the two end points are never replaced.
    for (const double f : centres) {
        if (!(f > fLow && f < fMax)) continue;
        const double c = std::round((axisPosition(f) - viewStart) / k * last);
        if (!(c >= 1.0 && c + 1.0 < static_cast<double>(kEqResponsePoints))) continue;
        const auto i = static_cast<std::size_t>(c);
        if (out[i - 1] < f && f < out[i + 1]) out[i] = f;
    }
    return true;
}

void refreshEqResponse(EqResponseBuffer& buffer, bool& dirty, Host& host, const EqPageModel& eq,
                       const EqPageState& view, double sampleRate) {
    if (!dirty || !eq.hasEqBands()) return;
    const double fHigh = 20.0 * std::pow(1000.0, view.viewStart + view.viewSpan);
    const double fMax = sampleRate > 0.0 ? std::min(fHigh, sampleRate / 2.0) : fHigh;
    const double fLow = 20.0 * std::pow(1000.0, view.viewStart);
    // EQ stage off or chain bypassed: the buffer is invalidated and dirty cleared, so nothing is
    // recomputed until it is marked dirty again.
    if (!(fLow < fMax) || eq.normalizedValue(params::ids::kEqStage) < 0.5 ||
        eq.normalizedValue(params::ids::kChainBypass) >= 0.5) {
        dirty = false;
        buffer.valid = false;
        return;
    }
    // Only active bands' centres are inserted into the grid.
    std::array<double, params::kBandCount> centres{};
    std::size_t count = 0;
    for (std::int32_t b = 0; b < static_cast<std::int32_t>(params::kBandCount); ++b)
        if (eq.isBandActive(b)) centres[count++] = eq.plainValue(b, kCurveFrequencySlot);
    if (!eqSampleGrid(view.viewStart, fMax, std::span<const double>(centres.data(), count), buffer.frequencies)) {
        dirty = false;
        buffer.valid = false;
        return;
    }
    // The host writes both channels into one array, the first kEqResponsePoints values and then
    // the rest.
    float response[2 * kEqResponsePoints];
    const bool ok = host.computeStageCurve(buffer.frequencies.data(), response);
    if (ok) {
        std::copy(response, response + kEqResponsePoints, buffer.db[0].begin());
        std::copy(response + kEqResponsePoints, response + 2 * kEqResponsePoints, buffer.db[1].begin());
    }
    buffer.valid = ok;
    // A failed computation leaves dirty set, so the next refresh retries.
    dirty = !ok;
}

// ---- Band curves ----------------------------------------------------------------------------

double EqCurveMapping::x(double hz) const noexcept {
    return (axisPosition(hz) - viewStart) / viewSpan * kCurveGraph.width + kCurveGraph.x;
}

double EqCurveMapping::y(double db) const noexcept {
    // +range maps to the top edge, 0 to the middle and -range to the bottom edge.
    return (0.5 - db / (2.0 * range)) * kCurveGraph.height + kCurveGraph.y;
}

double EqCurveMapping::baseline() const noexcept { return kCurveGraph.y + kCurveGraph.height / 2.0; }

// The eight slot values plus gain scale and natural phase. Any change in them forces
// buildBandCurve to rebuild. key[0] is the Frequency slot.
std::array<double, 10> bandCurveKey(const EqPageModel& eq, std::int32_t band) {
    std::array<double, 10> key{};
    for (std::size_t i = 0; i < kCurveKeySlots.size(); ++i)
        key[i] = eq.normalizedValue(EqPageModel::bandId(band, kCurveKeySlots[i]));
    key[8] = eq.normalizedValue(params::ids::kEqGainScale);
    key[9] = eq.normalizedValue(params::ids::kEqNaturalPhase);
    return key;
}

void appendBandCurveRuns(std::span<const double> frequencies, std::span<const float> results,
                         const EqCurveMapping& mapping, vp::Path& stroke, vp::Path& fill,
                         std::vector<PointF>& scratch) {
    const double baseline = mapping.baseline();
    // One spare entry holds the baseline point that can open a run.
    std::array<PointF, kEqResponsePoints + 1> storage{};
    std::size_t size = 0;
    auto flush = [&] {
        emitCurveRun(std::span<const PointF>(storage.data(), size), baseline, stroke, fill, scratch);
        size = 0;
    };
    bool previousFinite = false;
    double previousGain = 0.0, previousX = 0.0;
    const std::size_t n = std::min(frequencies.size(), results.size());
    for (std::size_t j = 0; j < n; ++j) {
        const double g = results[j];
        const double x = mapping.x(frequencies[j]);
        // A non-finite sample or position ends the current run.
        if (!std::isfinite(g) || !std::isfinite(x)) {
            flush();
            previousFinite = false;
            continue;
        }
        // Samples not strictly right of the last stored point are skipped, keeping x increasing
        // for the monotone curve.
        const bool skipped = size > 0 && !(x > storage[size - 1].x);
        if (!skipped) {
            if (std::fabs(g) > kBandCurveFlatDb) {
                // When a run starts, the preceding flat sample is added at the baseline so the
                // curve rises from the axis.
                if (size == 0 && j > 0 && previousFinite && std::fabs(previousGain) <= kBandCurveFlatDb &&
                    previousX < x)
                    storage[size++] = {static_cast<float>(previousX), static_cast<float>(baseline)};
                if (size < storage.size()) storage[size++] = {static_cast<float>(x), static_cast<float>(mapping.y(g))};
            } else if (size > 0) {
                if (size < storage.size()) storage[size++] = {static_cast<float>(x), static_cast<float>(baseline)};
                flush();
            }
        }
        previousFinite = true;
        previousGain = g;
        previousX = x;
    }
    flush();
}

bool buildBandCurve(BandCurveRecord& record, const EqPageModel& eq, std::int32_t band, double sampleRate,
                    double fTop, const EqCurveMapping& mapping, bool linearPhase, std::vector<PointF>& scratch) {
    // Returns false only on a cache hit. true means the record changed, even when its paths stayed
    // empty.
    const std::array<double, 10> key = bandCurveKey(eq, band);
    // (a NaN never compares equal, so such a key rebuilds every time)
    if (record.valid && key == record.key) return false;
    record.key = key;
    record.stroke.reset();
    record.fill.reset();
    record.valid = true;

    // The band's values go into band 0's slots of fresh defaults, and the response is computed for
    // band 0.
    params::ParameterValues values = params::defaultValues();
    auto put = [&values](std::int32_t id, double v) {
        const params::DenseIndex dense = params::indexOf(static_cast<params::ParameterId>(id));
        if (dense >= 0) values[static_cast<std::size_t>(dense)] = v;
    };
    put(params::bandParameterId(0, kCurveEnableSlot), 1.0);
    for (std::size_t i = 0; i < kCurveKeySlots.size(); ++i) put(params::bandParameterId(0, kCurveKeySlots[i]), key[i]);
    put(static_cast<std::int32_t>(params::ids::kEqGainScale), key[8]);
    put(static_cast<std::int32_t>(params::ids::kEqNaturalPhase), key[9]);

    std::array<double, kEqResponsePoints> frequencies{};
    const double centre = params::toPlain(EqPageModel::bandId(band, kCurveFrequencySlot), key[0]);
    // On grid or response failure, the record stays valid with empty paths and the stored key, so
    // it is not retried until the key changes.
    if (!eqSampleGrid(mapping.viewStart, fTop, std::span<const double>(&centre, 1), frequencies)) return true;
    std::array<float, kEqResponsePoints> results{};
    if (!dsp::computeBandResponse(values, 0, sampleRate, frequencies, results, linearPhase)) return true;
    appendBandCurveRuns(frequencies, results, mapping, record.stroke, record.fill, scratch);
    return true;
}

// ---- Analyzer traces ------------------------------------------------------------------------

double spectrumLevelY(double level) noexcept { return (12.0 - level) / 108.0 * kCurveGraph.height + kCurveGraph.y; }

// Exact comparison, so any change in bins, rate or view triggers a rebuild.
bool SpectrumBinGeometry::fits(std::size_t n, double r, double width, const EqCurveMapping& mapping) const noexcept {
    return bins == n && ratio == r && binWidth == width && viewStart == mapping.viewStart &&
           viewSpan == mapping.viewSpan && x.size() == n;
}

void SpectrumBinGeometry::build(std::size_t n, double r, double width, const EqCurveMapping& mapping) {
    bins = n;
    ratio = r;
    binWidth = width;
    viewStart = mapping.viewStart;
    viewSpan = mapping.viewSpan;
    x.resize(n);
    octaves.resize(n);
    lowest.resize(n);
    highest.resize(n);
    for (std::size_t e = 0; e < n; ++e) {
        const double f = static_cast<double>(e) * width;
        x[e] = static_cast<float>(mapping.x(f));
        octaves[e] = std::log2(f / 1000.0);
        // The smoothing window spans bins e / r to e * r. For example, with r = 2^(1/48) ≈ 1.01455
        // and e = 100, lowest is ceil(98.57) = 99 and highest is floor(101.45) = 101.
        lowest[e] = static_cast<std::size_t>(std::ceil(static_cast<double>(e) / r));
        highest[e] = static_cast<std::size_t>(std::floor(static_cast<double>(e) * r));
    }
}

void buildSpectrumTracePath(std::size_t first, std::size_t last, std::size_t bins, double ratio, double binWidth,
                            const EqCurveMapping& mapping, double tiltDbPerOct, std::span<const float> values,
                            vp::Path& stroke, vp::Path* fill, std::vector<PointF>& scratch,
                            const SpectrumBinGeometry* geometry) {
    // Stale geometry is ignored, and each value is computed inline instead.
    if (geometry && !geometry->fits(bins, ratio, binWidth, mapping)) geometry = nullptr;
    const std::size_t count = std::min(bins, values.size());
    std::vector<double> prefix;
    std::vector<PointF> points;
    prefix.reserve(count + 1);
    points.reserve(256);
    const float bottom = kCurveGraph.y + kCurveGraph.height;
    std::size_t i = 1;
    // Walks runs of finite bins from bin 1. Each run gets its own prefix sums and path.
    while (i <= last && i < count) {
        if (!std::isfinite(values[i])) {
            ++i;
            continue;
        }
        const std::size_t b = i;
        std::size_t end = b;
        prefix.assign(1, 0.0);
        while (end < count && std::isfinite(values[end])) {
            const double v = std::clamp(static_cast<double>(values[end]), -160.0, 48.0);
            // Prefix sums of power (10^(dB/10)) give any window's mean power in constant time.
            prefix.push_back(prefix.back() + std::pow(10.0, v / 10.0));
            ++end;
        }
        points.clear();
        std::int64_t lastColumn = 0;
        for (std::size_t e = std::max(first, b); e < std::min(last + 1, end); ++e) {
            const std::size_t lo = std::max(
                b, geometry ? geometry->lowest[e] : static_cast<std::size_t>(std::ceil(static_cast<double>(e) / ratio)));
            const std::size_t hi = std::min(
                end - 1,
                geometry ? geometry->highest[e] : static_cast<std::size_t>(std::floor(static_cast<double>(e) * ratio)));
            // The level is at least the bin's own level minus 3 dB, even when the window mean is
            // lower.
            double level = static_cast<double>(values[e]) - 3.0;
            if (hi >= lo) {
                const double mean = (prefix[hi - b + 1] - prefix[lo - b]) / static_cast<double>(hi - lo + 1);
                level = std::max(10.0 * std::log10(std::max(mean, 1e-16)), level);
            }
            const double f = static_cast<double>(e) * binWidth;
            // Tilt is added per octave relative to 1 kHz; for example, 4.5 dB/oct adds 9 dB at 4
            // kHz. It is skipped for a level at the -160 floor.
            if (level > -160.0) level += (geometry ? geometry->octaves[e] : std::log2(f / 1000.0)) * tiltDbPerOct;
            level = std::clamp(level, -160.0, 48.0);
            const PointF p{geometry ? geometry->x[e] : static_cast<float>(mapping.x(f)),
                           static_cast<float>(spectrumLevelY(level))};
            // Points are grouped into 4-unit columns, keeping one per column: the highest on
            // screen, that is, the smallest y.
            const auto column = static_cast<std::int64_t>(std::floor(p.x * 0.25));
            if (points.empty() || column != lastColumn) {
                points.push_back(p);
                lastColumn = column;
            } else if (p.y < points.back().y) {
                points.back() = p;
            }
        }
        if (points.size() > 1) {
            addMonotoneCurve(stroke, points, scratch);
            if (fill) {
                addMonotoneCurve(*fill, points, scratch);
                fill->lineTo(points.back().x, bottom);
                fill->lineTo(points.front().x, bottom);
                fill->closeFigure();
            }
        } else if (points.size() == 1) {
            stroke.startFigure();
            stroke.moveTo(points[0].x - 1.0f, points[0].y);
            stroke.lineTo(points[0].x + 1.0f, points[0].y);
            stroke.startFigure();
        }
        i = end;
    }
}

void rebuildSpectrumPaths(CurvePaths& paths, const TelemetrySnapshot& live, const SpectrumSource& source,
                          const EqCurveMapping& mapping, double tiltDbPerOct, std::vector<PointF>& scratch) {
    // All paths are reset first, so any early return below leaves empty traces.
    paths.inputStroke.reset();
    paths.outputStroke.reset();
    paths.keyStroke.reset();
    paths.outputFill.reset();
    const TelemetrySnapshot& s = source.frozen ? *source.frozen : live;
    const double fs = s.rate;
    const std::uint64_t n = s.spectrumFftSize;
    // Only FFT sizes 1024 and 2048 are drawn, at a finite rate of at least 40 Hz.
    if (!std::isfinite(fs) || fs < 40.0 || (n != 1024 && n != 2048)) return;
    // For example, 2048 points at 48000 Hz give 1025 bins of 23.4375 Hz.
    const std::size_t bins = static_cast<std::size_t>(n / 2 + 1);
    const double binWidth = fs / static_cast<double>(n);
    const double fLow = 20.0 * std::pow(1000.0, mapping.viewStart);
    const double fHigh = 20.0 * std::pow(1000.0, mapping.viewStart + mapping.viewSpan);
    // The first bin is at or just below the view's low edge, and never below bin 1.
    const auto first = static_cast<std::size_t>(
        std::clamp(std::floor(fLow / binWidth), 1.0, static_cast<double>(bins)));
    const auto last = static_cast<std::size_t>(std::min(static_cast<double>(n / 2), std::ceil(fHigh / binWidth)));
    if (last < first) return;
    // The smoothing window reaches 1/48 octave on each side of a bin.
    const double ratio = std::pow(2.0, 1.0 / 48.0);
    if (!paths.geometry.fits(bins, ratio, binWidth, mapping)) paths.geometry.build(bins, ratio, binWidth, mapping);
    const SpectrumBinGeometry* geometry = &paths.geometry;
    // onSelectedEq switches to the EQ's own pre/post spectra and their validity flag.
    const bool pairValid = source.onSelectedEq ? s.eqSpectraValid : s.valid;
    const auto& in = source.onSelectedEq ? s.eqPre : s.pre;
    const auto& out = source.onSelectedEq ? s.eqPost : s.post;
    if (pairValid && source.showInput)
        buildSpectrumTracePath(first, last, bins, ratio, binWidth, mapping, tiltDbPerOct, in, paths.inputStroke,
                               nullptr, scratch, geometry);
    if (pairValid && source.showOutput)
        buildSpectrumTracePath(first, last, bins, ratio, binWidth, mapping, tiltDbPerOct, out, paths.outputStroke,
                               &paths.outputFill, scratch, geometry);
    // The key trace uses the EQ sidechain spectrum whatever onSelectedEq says.
    if (source.showKey && s.sidechainValid)
        buildSpectrumTracePath(first, last, bins, ratio, binWidth, mapping, tiltDbPerOct, s.eqSidechain,
                               paths.keyStroke, nullptr, scratch, geometry);
}

}  // namespace tavro::ui
