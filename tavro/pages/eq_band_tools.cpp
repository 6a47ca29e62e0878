// The EQ tools (smart placement, sketch correction), adding bands, band
// writes through the Host as one undoable group, undo and redo, the EQ
// shortcuts, and the graph-drag value rules.
#include "tavro/pages/eq_band_tools.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "tavro/dsp/eq_response.h"
#include "tavro/editor/layout.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {

namespace {

constexpr RectF kToolGraph = layout::eqGraph;
// Positions within a band's slot array. The record, drag and tool code below index band values by
// these.
constexpr std::uint32_t kToolSlotEnable = 0, kToolSlotShape = 1, kToolSlotFrequency = 3, kToolSlotGain = 4,
                        kToolSlotQ = 5;
// Band 0's Gain: its normalization clamps a placed gain to -24..+24 dB.
constexpr std::uint32_t kBand0GainId = 260;
constexpr std::int32_t kToolBandTotal = static_cast<std::int32_t>(params::kBandCount);

// A NaN argument passes through unchanged, because both comparisons are false for it.
double toolClamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }

// A gain in dB clamped through the Gain parameter's normalization.
double representableGain(double db) { return params::toPlain(kBand0GainId, params::toNormalized(kBand0GainId, db)); }

// Built on the first call only. previewBandResponse copies these defaults on each call rather than
// rebuilding them.
const params::ParameterValues& previewDefaults() {
    static const params::ParameterValues values = params::defaultValues();
    return values;
}

}  // namespace

// NaN marks a column as undrawn; applySketch gives such columns weight 0.2. lastColumn -1 means
// there is no earlier column to interpolate from.
void EqSketchStroke::reset(PointF at) {
    start = at;
    columns.fill(std::numeric_limits<float>::quiet_NaN());
    lastColumn = -1;
    lastValue = 0.0f;
    moved = false;
}

// Every slot starts at its normalized default, so slots outside Enable, Shape, Frequency, Gain and
// Q keep defaults. Enable is written as normalized 1.0 directly, not converted.
EqBandRecord makeEqBandRecord(std::int32_t band, const EqBandSpec& spec) {
    EqBandRecord r;
    r.band = band;
    for (std::uint32_t s = 0; s < params::kBandSlotCount; ++s) {
        const std::uint32_t id = EqPageModel::bandId(band, s);
        r.values[s] = params::toNormalized(id, params::spec(id).defaultValue);
    }
    auto set = [&](std::uint32_t slot, double plain) {
        r.values[slot] = params::toNormalized(EqPageModel::bandId(band, slot), plain);
    };
    r.values[kToolSlotEnable] = 1.0;
    set(kToolSlotShape, spec.shape);
    set(kToolSlotFrequency, spec.frequency);
    set(kToolSlotGain, spec.gain);
    set(kToolSlotQ, spec.q);
    return r;
}

bool previewBandResponse(const EqBandSpec& spec, double sampleRate, std::span<const double> frequencies,
                         double gainScaleNormalized, std::span<float> outDb) {
    // The two spans must match in length, because the response is written index for index.
    if (outDb.size() != frequencies.size()) return false;
    // Works on a copy of the cached defaults. The preview therefore holds only this one band in
    // band 0's slots, with every other parameter at its default.
    params::ParameterValues values = previewDefaults();
    // Ids for which indexOf returns a negative index are skipped silently.
    auto put = [&](std::uint32_t id, double v) {
        const params::DenseIndex i = params::indexOf(id);
        if (i >= 0) values[static_cast<std::size_t>(i)] = v;
    };
    put(params::ids::kEqStage, 1.0);
    put(params::ids::kEqGainScale, gainScaleNormalized);
    const EqBandRecord record = makeEqBandRecord(0, spec);
    for (std::uint32_t s = 0; s < params::kBandSlotCount; ++s) put(EqPageModel::bandId(0, s), record.values[s]);
    // computeEqResponse fills a second channel as well; that output is discarded here.
    std::vector<float> right(frequencies.size());
    return dsp::computeEqResponse(values, sampleRate, frequencies, outDb, right, 2);
}

void bandDragValues(std::span<const EqDragParameter> parameters, bool multiBand, double dx, double dy, bool fine,
                    double viewStart, double viewSpan, std::int32_t displayRange, std::span<double> out) {
    // Fine mode scales all travel by 0.2, so five times the pointer movement is needed for the
    // same change.
    const double o = fine ? 0.2 : 1.0;
    // Worked example: viewSpan 0.5 and dx 100 give t = 0.5 * 100 / 1118 ≈ 0.0447. With
    // displayRange 12, dy -35 gives u = 35 * 12 / 8400 = 0.05.
    double t = viewSpan * dx * o / 1118.0;
    double u = -dy * o * displayRange / (24.0 * 350.0);
    auto slotOf = [](std::uint32_t id) { return params::bandSlotOf(id); };
    if (multiBand) {
        // The group moves rigidly: the first band at an end stops all of them.
        double tLow = -1.0, tHigh = 1.0, uLow = -1.0, uHigh = 1.0;
        // Each band narrows the allowed travel to what keeps its own start inside 0..1. For
        // example, frequency starts of 0.2 and 0.9 limit t to -0.2..0.1.
        for (const EqDragParameter& p : parameters) {
            if (slotOf(p.id) == kToolSlotFrequency) {
                tLow = std::max(tLow, -p.start);
                tHigh = std::min(tHigh, 1.0 - p.start);
            } else if (slotOf(p.id) == kToolSlotGain) {
                uLow = std::max(uLow, -p.start);
                uHigh = std::min(uHigh, 1.0 - p.start);
            }
        }
        // The min/max keep clamp's bounds in order even if some start lay outside 0..1 and
        // inverted the limits.
        t = std::clamp(t, std::min(tLow, tHigh), std::max(tLow, tHigh));
        u = std::clamp(u, std::min(uLow, uHigh), std::max(uLow, uHigh));
    }
    for (std::size_t i = 0; i < parameters.size() && i < out.size(); ++i) {
        const EqDragParameter& p = parameters[i];
        double v = p.start;
        // A single band's frequency is held inside the visible window. A group is limited only by
        // the rigid 0..1 bounds above.
        if (slotOf(p.id) == kToolSlotFrequency) {
            v = p.start + t;
            if (!multiBand) v = std::clamp(v, viewStart, viewStart + viewSpan);
        } else if (slotOf(p.id) == kToolSlotGain) {
            v = p.start + u;
        }
        out[i] = toolClamp01(v);
    }
}

double widthDragValue(double s, std::uint32_t qId, double dx, double sign, double viewSpan) {
    // Zero travel returns the start value unchanged.
    if (dx == 0.0) return s;
    const double q0 = s >= 0.0 && s <= 1.0 ? params::toPlain(qId, s) : 0.0;
    // Half bandwidth from Q. For example, Q 0.7071 gives asinh(0.7071) ≈ 0.658.
    const double w0 = std::asinh(0.5 / q0);
    // Pointer travel is converted to the same log-frequency units: ln(1000) * viewSpan * dx /
    // 1118. The 0.0001 floor keeps sinh(w) positive, so the Q written back, 0.5 / sinh(w), stays
    // finite. A wider w gives a lower Q.
    const double w = std::max(0.0001, w0 + sign * std::log(1000.0) * viewSpan * dx / 1118.0);
    return params::toNormalized(qId, 0.5 / std::sinh(w));
}

// ---- Tools ---------------------------------------------------------------------------------------

void EqPageModel::setEqTool(std::int32_t mode) {
    // Choosing the active mode again is a no-op, so a gesture in progress continues.
    if (mode == state_.eqToolMode) return;
    // Any gesture of the old tool ends without committing before the mode changes.
    finishEqToolGesture(false);
    state_.eqToolMode = mode;
    // Entering a tool cancels a spectrum grab and clears hover, so only the tool reacts to the
    // pointer.
    if (mode != kEqToolNone) {
        effects_.cancelSpectrumGrab();
        clearHover();
    }
    repaint();
}

bool EqPageModel::beginToolGesture(PointF p) {
    // With no free band the tool cannot place anything, so the notice shows before the mouse is
    // captured.
    if (findFreeBand() < 0) {
        state_.bandsFullNotice = true;
        repaint();
        return false;
    }
    clearHover();
    if (effects_.closing()) return false;
    state_.sketchStroke.reset(p);
    state_.toolDragActive = true;
    // If capture fails, the drag flag is dropped again, so finishEqToolGesture later does not
    // release a capture it never held.
    if (!effects_.captureMouse()) {
        state_.toolDragActive = false;
        return false;
    }
    // The press point is recorded at once. Without movement, moved stays false and nothing is
    // committed.
    updateToolStroke(p);
    return true;
}

void EqPageModel::updateToolStroke(PointF p) {
    const double left = kToolGraph.x, right = kToolGraph.right();
    double limit = right;
    // Limits x to the Nyquist frequency's position on the log axis. For example, at 48000 Hz with
    // viewStart 0 and viewSpan 1, ln(1200) / ln(1000) ≈ 1.026 lies past the graph, so the right
    // edge wins.
    if (telemetry_.rate > 0.0) {
        const double nyquistX =
            ((std::log(telemetry_.rate / 2.0 / 20.0) / std::log(1000.0) - state_.viewStart) / state_.viewSpan) *
                kToolGraph.width +
            kToolGraph.x;
        limit = std::min(nyquistX, right);
    }
    // A limit not greater than left, including NaN, collapses x onto the left edge.
    if (!(limit > left)) limit = left;
    const float x = static_cast<float>(std::clamp(static_cast<double>(p.x), left, limit));
    const float y = std::clamp(p.y, kToolGraph.y, kToolGraph.bottom());
    EqSketchStroke& stroke = state_.sketchStroke;
    // The stroke counts as moved once it strays 3 units from the press on either axis, and it
    // stays moved afterwards.
    if (std::fabs(x - stroke.start.x) >= 3.0f || std::fabs(y - stroke.start.y) >= 3.0f) stroke.moved = true;
    state_.toolPoint = {x, y};
    state_.toolPointSet = true;
    if (state_.eqToolMode == kEqToolSketch) {
        // x is clamped to the graph, so c runs 0..63. g maps the top edge to +range, the middle to
        // 0 and the bottom edge to -range.
        const auto c = static_cast<std::int32_t>(std::round(63.0 * (x - kToolGraph.x) / kToolGraph.width));
        const auto g = static_cast<float>((1.0 - 2.0 * toolClamp01((y - kToolGraph.y) / kToolGraph.height)) * range());
        const std::int32_t c0 = stroke.lastColumn;
        // Fills the columns skipped by a fast move linearly. For example, from column 10 at 2 dB
        // to column 13 at 5 dB, columns 11 and 12 get 3 and 4 dB.
        if (c0 >= 0 && c0 != c) {
            const std::int32_t lo = std::min(c0, c), hi = std::max(c0, c);
            for (std::int32_t i = lo; i <= hi; ++i) {
                const float a = static_cast<float>(i - c0) / static_cast<float>(c - c0);
                stroke.columns[static_cast<std::size_t>(i)] = stroke.lastValue + (g - stroke.lastValue) * a;
            }
        }
        stroke.columns[static_cast<std::size_t>(c)] = g;
        stroke.lastColumn = c;
        stroke.lastValue = g;
    }
    effects_.requestEqRefresh();
    repaint();
}

void EqPageModel::finishEqToolGesture(bool commit) {
    const bool dragActive = state_.toolDragActive;
    // Stroke and point are copied before the state is cleared, because a commit below works from
    // these snapshots.
    const EqSketchStroke stroke = state_.sketchStroke;
    state_.toolDragActive = false;
    const bool pointSet = state_.toolPointSet;
    const PointF point = state_.toolPoint;
    state_.toolPointSet = false;
    if (dragActive) {
        effects_.releaseCapture();
        // Commits only a drag that moved, has a point, was asked to commit and runs while the page
        // is not closing.
        if (stroke.moved && pointSet && commit && !effects_.closing()) {
            if (state_.eqToolMode == kEqToolSketch)
                applySketch(stroke.columns);
            else
                addBand(smartBandAt(point));
        }
    }
    // Repaints only when there was a drag or a point to clear.
    if (dragActive || pointSet) repaint();
}

EqBandSpec EqPageModel::smartBandAt(PointF p) const {
    const double f = frequencyAtX(p.x);
    const double v = toolClamp01((p.y - kToolGraph.y) / kToolGraph.height);
    // Gain follows height. For example, with range 12, a point a quarter of the way down gives (1
    // - 0.5) * 12 = 6 dB, clamped to a representable gain.
    const double gain = representableGain((1.0 - 2.0 * v) * range());
    EqBandSpec spec;
    spec.frequency = f;
    spec.q = kEqDefaultQ;
    const bool flat = std::fabs(gain) <= 2.0;
    // Within ±2 dB a point is treated as flat: below 65 Hz it becomes a low cut, above 13000 Hz a
    // high cut. Otherwise the band is a low shelf below 160 Hz, a high shelf above 6500 Hz, or a
    // bell.
    if (flat && f < 65.0) {
        spec.shape = kEqShapeLowCut;
        spec.gain = 0.0;
    } else if (flat && f > 13000.0) {
        spec.shape = kEqShapeHighCut;
        spec.gain = 0.0;
    } else {
        spec.shape = f < 160.0 ? kEqShapeLowShelf : (f > 6500.0 ? kEqShapeHighShelf : kEqShapeBell);
        spec.gain = gain;
    }
    return spec;
}

void EqPageModel::applySketch(const std::array<float, kEqSketchColumns>& columns) {
    // Without a known rate, 48000 Hz is assumed.
    const double fs = telemetry_.rate > 0.0 ? telemetry_.rate : 48000.0;
    const double scale = normalizedValue(params::ids::kEqGainScale);
    // A zero gain scale ends the sketch early; it also divides the gain at the peak below.
    if (scale == 0.0) return;

    std::array<double, kEqSketchColumns> frequency{}, weight{}, target{};
    std::int32_t drawn = 0;
    for (std::int32_t i = 0; i < kEqSketchColumns; ++i) {
        // Columns are spaced evenly on the visible log axis: column i sits at 20 * 1000^(viewStart
        // + viewSpan * i / 63).
        const double f = 20.0 * std::pow(1000.0, state_.viewStart + state_.viewSpan * i / 63.0);
        if (f >= fs / 2.0) {
            frequency[static_cast<std::size_t>(i)] = f;  // the first column above keeps its frequency
            break;                                        // this and every later column: weight 0, target 0
        }
        const auto k = static_cast<std::size_t>(i);
        frequency[k] = f;
        if (std::isnan(columns[k])) {
            // Undrawn columns still count, at weight 0.2, pulling the fit toward 0 dB where
            // nothing was drawn.
            weight[k] = 0.2;
        } else {
            weight[k] = 1.0;
            target[k] = columns[k];
            ++drawn;
        }
    }
    // Fewer than three drawn columns place no bands.
    if (drawn < 3) return;

    static constexpr double kQs[] = {0.5, 0.70710678, 1.0, 1.4, 2.0, 3.0, 4.0, 6.0, 8.0};
    std::vector<EqBandRecord> records;
    std::array<float, kEqSketchColumns> response{}, bestResponse{};
    // Greedy fit: each pass puts one bell on the largest remaining drawn residual, on free bands
    // in ascending order, with at most six bands.
    for (std::int32_t band = 0; band < kToolBandTotal && records.size() < 6; ++band) {
        if (!hasBand(band) || !host_.isEqBandFree(band)) continue;
        std::int32_t peak = -1;
        // Only residuals above 0.4 dB in magnitude can seed a band.
        double peakValue = 0.4;
        for (std::int32_t i = 0; i < kEqSketchColumns; ++i) {
            const auto k = static_cast<std::size_t>(i);
            if (weight[k] == 1.0 && std::fabs(target[k]) > peakValue) {
                peak = i;
                peakValue = std::fabs(target[k]);
            }
        }
        if (peak < 0) break;
        const auto g = static_cast<std::size_t>(peak);
        // The target dB is divided by 2 * scale. For example, scale 0.5 with a 6 dB target asks
        // for a 6 dB gain.
        const double gain = representableGain(target[g] / (2.0 * scale));
        // A Q is accepted only if its score exceeds 0.12.
        double bestScore = 0.12;
        double bestQ = 0.0;
        for (double q : kQs) {
            const EqBandSpec spec{frequency[g], gain, q, kEqShapeBell};
            if (!previewBandResponse(spec, fs, frequency, scale, response)) break;
            double score = 0.0;
            for (std::size_t i = 0; i < response.size(); ++i)
                score += weight[i] * response[i] * (2.0 * target[i] - response[i]);
            if (score > bestScore) {
                bestScore = score;
                bestQ = q;
                bestResponse = response;
            }
        }
        // No Q improved the fit enough, so fitting stops.
        if (bestQ == 0.0) break;
        // The chosen response is subtracted, so the next pass fits only what remains.
        for (std::size_t i = 0; i < target.size(); ++i) target[i] -= bestResponse[i];
        records.push_back(makeEqBandRecord(band, {frequency[g], gain, bestQ, kEqShapeBell}));
    }
    if (records.empty()) return;
    // A successful sketch leaves tool mode.
    if (applyEqBands(records) && state_.eqToolMode != kEqToolNone) {
        finishEqToolGesture(false);
        state_.eqToolMode = kEqToolNone;
        repaint();
    }
}

std::int32_t EqPageModel::findFreeBand() const {
    for (std::int32_t band = 0; band < kToolBandTotal; ++band) {
        if (!host_.isEqBandFree(band)) continue;
        // A band qualifies only if the host marks it free, it has Enable and Frequency parameters,
        // and every slot still holds its default.
        if (!host_.hasParameter(bandId(band, kToolSlotEnable)) || !host_.hasParameter(bandId(band, kToolSlotFrequency)))
            continue;
        bool defaults = true;
        for (std::uint32_t s = 0; s < params::kBandSlotCount && defaults; ++s) {
            const std::uint32_t id = bandId(band, s);
            // As a host delivers values: a float host holds each default rounded through float.
            defaults = params::sameHostValue(normalizedValue(id), params::toNormalized(id, params::spec(id).defaultValue));
        }
        if (defaults) return band;
    }
    return -1;
}

void EqPageModel::addBand(const EqBandSpec& spec) {
    const std::int32_t band = findFreeBand();
    if (band < 0) {
        state_.bandsFullNotice = true;
        repaint();
        return;
    }
    const EqBandRecord record = makeEqBandRecord(band, spec);
    applyEqBands(std::span(&record, 1));
}

bool EqPageModel::addBandAt(double hz, double db) {
    const std::int32_t band = findFreeBand();
    if (band < 0) {
        state_.bandsFullNotice = true;
        repaint();
        return false;
    }
    // Converted with the chosen band's own ids.
    const double f = params::toNormalized(bandId(band, kToolSlotFrequency), hz);
    const double g = params::toNormalized(bandId(band, kToolSlotGain), db);
    // Selection and refresh follow only a successful add while the page stays open.
    if (!host_.addEqBand(band, f, g) || effects_.closing()) return false;
    selectBand(band, true, false);
    effects_.markEqResponseDirty();
    effects_.runTick();
    return true;
}

// On success the selection becomes exactly the applied bands, and the first record is the primary
// band.
bool EqPageModel::applyEqBands(std::span<const EqBandRecord> records) {
    if (records.empty()) return false;
    if (!host_.applyEqBands(records.data(), records.size()) || effects_.closing()) return false;
    clearHover();
    selectBand(records.front().band, true, false);
    std::uint32_t mask = 0;
    for (const EqBandRecord& r : records)
        if (r.band >= 0 && r.band < kToolBandTotal) mask |= 1u << r.band;
    state_.bandSelection = mask;
    effects_.markEqResponseDirty();
    effects_.runTick();
    return true;
}

bool EqPageModel::undoRedoEqEdit(bool redo) {
    if (!host_.stepEqHistory(redo) || effects_.closing()) return false;
    clearHover();
    // After a history step, the selection is rebuilt from whichever bands are now active.
    const std::uint32_t mask = activeBandSelection();
    state_.bandSelection = mask;
    if (mask == 0) {
        state_.selectedBand = -1;
    } else {
        std::int32_t primary = state_.selectedBand;
        // The primary band is kept while it is still selected; otherwise the lowest set bit is
        // taken. The loop ends because mask is nonzero.
        if (primary < 0 || primary >= kToolBandTotal || !((mask >> primary) & 1u)) {
            primary = 0;
            while (!((mask >> primary) & 1u)) ++primary;
        }
        selectBand(primary, false, true);
    }
    effects_.markEqResponseDirty();
    effects_.runTick();
    return true;
}

bool EqPageModel::handleShortcut(char key, bool ctrl, bool shift, bool valueEntryOpen) {
    if (!onEqPage() || !noOverlay() || valueEntryOpen) return false;
    // Ctrl letters are consumed whether or not the action succeeds. Shift+Z redoes, plain Z
    // undoes.
    if (ctrl) {
        switch (key) {
            case 'A': selectActiveBands(); return true;
            case 'C': copyEqBands(); return true;
            case 'V': pasteEqBands(); return true;
            case 'Z': undoRedoEqEdit(shift); return true;
            case 'Y': undoRedoEqEdit(true); return true;
            default: return false;
        }
    }
    // G toggles smart placement and K toggles sketch. Pressing the key of the active tool turns
    // tools off.
    if ((key == 'G' || key == 'K') && host_.hasComponentHandler()) {
        const std::int32_t tool = key == 'G' ? kEqToolSmartPlacement : kEqToolSketch;
        setEqTool(state_.eqToolMode == tool ? kEqToolNone : tool);
        return true;
    }
    return false;
}

}  // namespace tavro::ui
