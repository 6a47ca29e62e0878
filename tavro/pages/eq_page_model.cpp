// The EQ page's geometry: frequency view, handles, hit tests, hints,
// selection, audition and dynamics rules, the band inspector and the note
// ruler.
#include "tavro/pages/eq_page_model.h"

#include <algorithm>
#include <cmath>

#include "tavro/editor/layout.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {

namespace {

namespace eqslot {
// Slot indexes within one band. bandId joins a slot with a band number through
// params::bandParameterId to make that band's parameter id.
constexpr std::uint32_t kEnable = 0, kShape = 1, kRoute = 2, kFrequency = 3, kGain = 4, kQ = 5,
                        kDynamicEnable = 6, kDynamicThreshold = 7, kDynamicRange = 8, kDynamicAttack = 9,
                        kDynamicRelease = 10, kSlope = 11, kFlatTilt = 12, kBrickwall = 13, kDynamicKey = 14,
                        kAutoThreshold = 15, kDynamicShelfEnable = 16, kKeyFilter = 17, kKeyLowCut = 18,
                        kKeyHighCut = 19, kSpectral = 20, kSkirtSteepness = 21, kAllPassSections = 22;
}  // namespace eqslot

// Every x and y conversion below is measured against this page-space rectangle.
constexpr RectF kGraph = layout::eqGraph;
// The frequency axis runs over u in [0, 1] with f = 20 · 1000^u, so u = 0 is 20 Hz and u = 1 is 20
// kHz. The view start and span are fractions of that u range.
constexpr double kLnThousand = 6.907755278982137;  // ln 1000
// A signed copy so loops and bounds checks compare directly with int32 band indices. Selection
// masks give each band one bit of a uint32, starting from bit 0.
constexpr std::int32_t kBandTotal = static_cast<std::int32_t>(params::kBandCount);

// A NaN fails both comparisons and is returned unchanged.
double clampUnit(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }

// These are the shapes whose gain parameter moves the handle vertically. All other shapes keep
// their handle on the 0 dB line.
bool isGainShape(std::int32_t shape) {
    return shape == kEqShapeBell || shape == kEqShapeLowShelf || shape == kEqShapeHighShelf ||
           shape == kEqShapeTiltShelf;
}
// Only low and high shelves count here; the tilt shelf does not. The dynamics rules and the
// inspector use this to choose the shelf-specific dynamics enable slot.
bool isShelf(std::int32_t shape) { return shape == kEqShapeLowShelf || shape == kEqShapeHighShelf; }

// A strict test: rectangles that only share an edge do not overlap.
bool rectsOverlap(const RectF& a, const RectF& b) {
    return a.x < b.right() && b.x < a.right() && a.y < b.bottom() && b.y < a.bottom();
}

// Hover hints.
constexpr std::u16string_view kHintRuler = u"Click a note to tune the selected band or add a band";
constexpr std::u16string_view kHintTraces = u"Click a spectrum label to show or hide its trace";
constexpr std::u16string_view kHintAxis = u"Drag the ruler to pan · double-click to reset zoom";
constexpr std::u16string_view kHintInspector = u"Double-click a value for exact entry · Hold Solo and scroll for Q";
constexpr std::u16string_view kHintWidth = u"Drag the handle to change bandwidth";
constexpr std::u16string_view kHintBand = u"Drag to move the band · scroll for Q · Shift for fine changes";
constexpr std::u16string_view kHintGraph = u"Double-click to add a band · scroll to zoom";

}  // namespace

// ---- Band parameters ---------------------------------------------------------------

std::uint32_t EqPageModel::bandId(std::int32_t band, std::uint32_t slot) noexcept {
    // An out-of-range band, such as the -1 used for "no selection", gives the sentinel rather than
    // a computed id.
    if (band < 0 || band >= kBandTotal) return kNoControlParameter;
    return static_cast<std::uint32_t>(params::bandParameterId(static_cast<std::uint32_t>(band), slot));
}

// Reads the host's normalized value for the slot and converts it to the parameter's plain units.
double EqPageModel::plainValue(std::int32_t band, std::uint32_t slot) const {
    const std::uint32_t id = bandId(band, slot);
    return params::toPlain(id, normalizedValue(id));
}

// A band exists when the host exposes its frequency parameter. The range check comes first, so the
// sentinel id is never queried.
bool EqPageModel::hasBand(std::int32_t band) const {
    return band >= 0 && band < kBandTotal && host_.hasParameter(bandId(band, eqslot::kFrequency));
}

// A band with no enable parameter counts as always on. Otherwise a normalized value of 0.5 or more
// means enabled.
bool EqPageModel::isBandActive(std::int32_t band) const {
    if (!hasBand(band)) return false;
    const std::uint32_t enable = bandId(band, eqslot::kEnable);
    return !host_.hasParameter(enable) || normalizedValue(enable) >= 0.5;
}

// Returns -1 when nothing is selected. It returns the signed id from params rather than the
// kNoControlParameter sentinel.
std::int32_t EqPageModel::selectedBandParameterId(std::uint32_t slot) const {
    const std::int32_t band = state_.selectedBand;
    if (band < 0 || band >= kBandTotal) return -1;
    return params::bandParameterId(static_cast<std::uint32_t>(band), slot);
}

// ---- Axes ----------------------------------------------------------------------------

double EqPageModel::range() const { return state_.displayRange > 0 ? state_.displayRange : 12.0; }

// x is clamped to the graph first. For example, the graph's midpoint with a full view (start 0,
// span 1) gives u = 0.5, which is 20 · 1000^0.5 ≈ 632 Hz.
double EqPageModel::frequencyAtX(double x) const {
    const double v = clampUnit((x - kGraph.x) / kGraph.width);
    return 20.0 * std::pow(1000.0, state_.viewStart + state_.viewSpan * v);
}

// The inverse of frequencyAtX, without clamping, so the result can lie outside the graph. With a
// full view, 2000 Hz gives u = ln(100)/ln(1000) = 2/3, which is two thirds of the way across.
double EqPageModel::xForFrequency(double hz) const {
    // A frequency that is no frequency lies far left of any window.
    const double u = hz > 0.0 ? std::log(hz / 20.0) / kLnThousand : -1.0e6;
    return kGraph.x + kGraph.width * (u - state_.viewStart) / state_.viewSpan;
}

// Gain is clamped to ±range and a NaN is drawn as 0 dB. With range 12, +6 dB lands at top + height
// · 6/24, a quarter of the way down.
double EqPageModel::yForGain(double db) const {
    const double r = range();
    const double g = std::isnan(db) ? 0.0 : std::clamp(db, -r, r);
    return kGraph.y + kGraph.height * (r - g) / (2.0 * r);
}

// A 0.001 tolerance so handles computed exactly at either edge still count as inside despite
// rounding.
bool EqPageModel::inGraphXRange(double x) const {
    return x >= kGraph.x - 0.001 && x <= kGraph.x + kGraph.width + 0.001;
}

// The span is clamped to [octaveSpan, 1] first, then the start to [0, 1 − span]. For example,
// start 0.9 with span 0.3 becomes start 0.7. Notification and repaint happen only when either
// value actually changes.
void EqPageModel::setFrequencyView(double start, double span) {
    // A view that is no number falls back to the full range.
    if (!std::isfinite(span)) span = 1.0;
    if (!std::isfinite(start)) start = 0.0;
    const double s = span > 1.0 ? 1.0 : (span < layout::octaveSpan ? layout::octaveSpan : span);
    const double a = start > 1.0 - s ? 1.0 - s : (start < 0.0 ? 0.0 : start);
    if (a == state_.viewStart && s == state_.viewSpan) return;
    state_.viewStart = a;
    state_.viewSpan = s;
    effects_.frequencyViewChanged();
    effects_.requestEqRefresh();
    repaint();
}

// Each positive step multiplies the span by 0.72 (zoom in); negative steps widen it. The start
// moves by the lost span times v, so the frequency under x stays put. Example: span 1, one step, v
// = 0.5 gives span 0.72 and start 0.14, and 0.14 + 0.72 · 0.5 = 0.5 as before.
void EqPageModel::zoomFrequencyView(double x, int steps) {
    const double v = clampUnit((x - kGraph.x) / kGraph.width);
    const double factor = std::pow(0.72, steps);
    const double span = std::clamp(state_.viewSpan * factor, layout::octaveSpan, 1.0);
    setFrequencyView(state_.viewStart + (state_.viewSpan - span) * v, span);
}

// Repaints are dropped while the editor is closing.
void EqPageModel::repaint() {
    if (!effects_.closing()) effects_.repaint();
}

// ---- Handles and hit tests -------------------------------------------------------------

PointF EqPageModel::bandHandlePosition(std::int32_t band) const {
    // Non-gain shapes sit at 0 dB. The horizontal position comes from the band's plain frequency
    // on the current view.
    const double gain = isGainShape(bandShape(band)) ? plainValue(band, eqslot::kGain) : 0.0;
    double x = xForFrequency(plainValue(band, eqslot::kFrequency));
    // Handles inside the view are kept 15 units from the graph's sides so they are drawn whole.
    // Handles outside keep their off-graph x, so callers' inGraphXRange checks still skip them.
    if (inGraphXRange(x)) x = std::clamp(x, kGraph.x + 15.0, kGraph.x + kGraph.width - 15.0);
    return {static_cast<float>(x), static_cast<float>(yForGain(gain))};
}

// The handles exist only for an active, selected band on the EQ page whose Q applies and whose
// handle is on screen.
EqWidthHandles EqPageModel::bandWidthHandles() const {
    const std::int32_t band = state_.selectedBand;
    if (!onEqPage() || !isBandActive(band)) return {};
    if (!controls_.isParameterApplicable(bandId(band, eqslot::kQ))) return {};
    const PointF handle = bandHandlePosition(band);
    if (!inGraphXRange(handle.x)) return {};
    const double q = plainValue(band, eqslot::kQ);
    // e is half the bandwidth in natural-log frequency, from 1/Q = 2·sinh(e). The edges sit
    // geometrically symmetric at f·e^−e and f·e^e. Example: Q 0.5 gives e = asinh(1) ≈ 0.881 and
    // e^e ≈ 2.414, so 1000 Hz spans about 414 Hz to 2414 Hz.
    const double e = std::asinh(1.0 / (2.0 * q));
    const double f = plainValue(band, eqslot::kFrequency);
    const double lo = kGraph.x + 7.0, hi = kGraph.x + kGraph.width - 7.0;
    // The handles go 18 units below the band handle when at least 24 units remain above the
    // graph's bottom. Otherwise they go 18 units above it.
    const double y = (kGraph.y + kGraph.height) - handle.y > 24.0 ? handle.y + 18.0 : handle.y - 18.0;
    EqWidthHandles out;
    out.left = {static_cast<float>(std::clamp(xForFrequency(f * std::exp(-e)), lo, hi)), static_cast<float>(y)};
    out.right = {static_cast<float>(std::clamp(xForFrequency(f * std::exp(e)), lo, hi)), static_cast<float>(y)};
    out.valid = true;
    return out;
}

// Returns the nearest active, on-screen handle within 17 units, or -1. The vertical difference is
// scaled by pageScaleY before the distance is taken.
std::int32_t EqPageModel::bandHandleAt(PointF windowPoint) const {
    if (!onEqPage() || !noOverlay()) return -1;
    const PointF p = eqWindowToPage(windowPoint);
    if (!layout::pageSpace.contains(p.x, p.y)) return -1;
    auto distance2 = [&](std::int32_t band, double& d2) {
        if (!isBandActive(band)) return false;
        const PointF h = bandHandlePosition(band);
        if (!inGraphXRange(h.x)) return false;
        const double dx = h.x - p.x, dy = (h.y - p.y) * layout::pageScaleY;
        d2 = dx * dx + dy * dy;
        return true;
    };
    double best = 17.0 * 17.0;
    std::int32_t found = -1;
    double d2 = 0.0;
    const std::int32_t selected = state_.selectedBand;
    // The selected band is tried first, and later bands replace it only when strictly closer. So
    // when handles overlap exactly, the selected one keeps the hit.
    if (selected >= 0 && selected < kBandTotal && distance2(selected, d2) && d2 < best) {
        found = selected;
        best = d2;
    }
    for (std::int32_t b = 0; b < kBandTotal; ++b) {
        if (b == selected) continue;
        if (distance2(b, d2) && d2 < best) {
            found = b;
            best = d2;
        }
    }
    return found;
}

// Takes a point already in page space, unlike bandHandleAt, which converts from window space.
bool EqPageModel::hitBandWidthHandle(PointF p) const {
    const EqWidthHandles handles = bandWidthHandles();
    if (!handles.valid) return false;
    const RectF inspector = placeBandInspector();
    // A point over the inspector never hits a bandwidth handle, even when a handle lies under the
    // panel.
    if (!inspector.empty() && inspector.contains(p.x, p.y)) return false;
    for (const PointF& h : {handles.left, handles.right})
        if (std::fabs(h.x - p.x) < 9.0f && std::fabs(h.y - p.y) * layout::pageScaleY < 11.0f) return true;
    return false;
}

// Regions are tested in a fixed order and the first match gives the hint: ruler, trace buttons,
// axis strip, inspector, width handle, band handle, then the bare graph. Anywhere else gets an
// empty view, meaning no hint.
std::u16string_view EqPageModel::eqHoverHint(PointF windowPoint) const {
    const PointF p = eqWindowToPage(windowPoint);
    if (state_.pianoRulerShown && layout::pianoRuler.contains(p.x, p.y)) return kHintRuler;
    if (layout::inputTraceButton.contains(p.x, p.y) || layout::outputTraceButton.contains(p.x, p.y))
        return kHintTraces;
    if (layout::eqAxisStrip.contains(p.x, p.y)) return kHintAxis;
    const RectF inspector = placeBandInspector();
    if (!inspector.empty() && inspector.contains(p.x, p.y)) return kHintInspector;
    if (hitBandWidthHandle(p)) return kHintWidth;
    if (bandHandleAt(windowPoint) >= 0) return kHintBand;
    if (kGraph.contains(p.x, p.y)) return kHintGraph;
    return {};
}

bool EqPageModel::canAddBandAt(PointF p) const {
    if (!kGraph.contains(p.x, p.y) || !host_.hasComponentHandler() || !hasEqBands()) return false;
    // When the sample rate is unknown (zero, negative or NaN, all of which fail rate > 0), any x
    // in the graph is allowed. Otherwise the frequency must lie below Nyquist.
    return !(telemetry_.rate > 0.0) || frequencyAtX(p.x) < telemetry_.rate / 2.0;
}

// ---- Rules ---------------------------------------------------------------------------------

bool EqPageModel::canAuditionSelectedBand() const {
    const std::int32_t band = state_.selectedBand;
    if (!onEqPage() || !isBandActive(band)) return false;
    // phaseEffective 1 is the same state the inspector treats as linear; an all-pass band cannot
    // be auditioned there.
    if (telemetry_.phaseEffective == 1 && bandShape(band) == kEqShapeAllPass) return false;
    if (normalizedValue(params::ids::kChainBypass) >= 0.5) return false;
    // A host without the EQ stage parameter counts as having the stage on.
    if (host_.hasParameter(params::ids::kEqStage) && normalizedValue(params::ids::kEqStage) < 0.5) return false;
    // On a mono stream, only route 0 can be auditioned.
    if (telemetry_.channels == 1 && plainValue(band, eqslot::kRoute) != 0.0) return false;
    return true;
}

// Returns the first rule that fails, as text for the user. An empty view means dynamics are
// available for the band.
std::u16string_view EqPageModel::dynamicsUnavailableReason(std::int32_t band) const {
    const std::int32_t shape = bandShape(band);
    // Shelves are switched through their own dynamics enable slot, so presence is checked on the
    // slot that matches the shape.
    const std::uint32_t enable = bandId(band, isShelf(shape) ? eqslot::kDynamicShelfEnable : eqslot::kDynamicEnable);
    if (!host_.hasParameter(enable)) return u"Dynamics unavailable";
    if (telemetry_.phaseEffective == 1 && telemetry_.linearDynamicsEffective != 1) return u"Enable Linear Dynamics";
    if (!isBandActive(band)) return u"Enable the band";
    if (shape != kEqShapeBell && !isShelf(shape)) return u"Select Bell or a shelf";
    if (isShelf(shape) && plainValue(band, eqslot::kSlope) == 0.0) return u"Set a shelf slope";
    // A non-zero route needs two channels. One channel asks for stereo placement; any other count
    // is treated as the layout not yet known.
    if (telemetry_.channels != 2 && plainValue(band, eqslot::kRoute) != 0.0)
        return telemetry_.channels == 1 ? u"Select Stereo placement for mono" : u"Waiting for channel layout";
    return {};
}

// ---- Inspector -----------------------------------------------------------------------------

float EqPageModel::bandInspectorHeight() const {
    // The heights stack up from rows placed by layoutBandInspector. 66 is the two top rows; 154
    // adds the dynamics rows (66 to 128); 184 adds the key row at 154; 218 adds the key filter row
    // at 184.
    const std::int32_t band = state_.selectedBand;
    if (host_.hasParameter(bandId(band, eqslot::kKeyFilter))) return 218.0f;
    if (host_.hasParameter(bandId(band, eqslot::kDynamicKey))) return 184.0f;
    return 154.0f;
}

namespace {

// Height of the shape row (34) when the selected band's shape has one.
float shapeRowHeight(const EqPageModel& m, std::int32_t band) {
    const std::int32_t shape = m.bandShape(band);
    auto has = [&](std::uint32_t slot) { return m.hasParameter(EqPageModel::bandId(band, slot)); };
    switch (shape) {
        case kEqShapeLowShelf:
        case kEqShapeHighShelf:
        case kEqShapeLowCut:
        case kEqShapeHighCut: return has(eqslot::kSlope) ? 34.0f : 0.0f;
        case kEqShapeNotch:
        case kEqShapeBandPass: return has(eqslot::kSkirtSteepness) ? 34.0f : 0.0f;
        case kEqShapeTiltShelf: return has(eqslot::kSkirtSteepness) || has(eqslot::kFlatTilt) ? 34.0f : 0.0f;
        case kEqShapeAllPass: return has(eqslot::kAllPassSections) ? 34.0f : 0.0f;
        default: return 0.0f;
    }
}

}  // namespace

// Scores a candidate panel by how much it would hide. The candidate is grown by the 17-unit handle
// radius (vertically divided by pageScaleY, as in the hit test), and each other active, on-screen
// handle inside it counts 1. Overlapping the protected box around the selected handle adds 2.
std::int32_t EqPageModel::countCovered(const RectF& candidate, const RectF& protectedBox) const {
    const RectF grown = layout::grown(candidate, 17.0f, 17.0f / layout::pageScaleY, 17.0f, 17.0f / layout::pageScaleY);
    std::int32_t count = 0;
    for (std::int32_t b = 0; b < kBandTotal; ++b) {
        if (b == state_.selectedBand || !isBandActive(b)) continue;
        const PointF h = bandHandlePosition(b);
        if (inGraphXRange(h.x) && grown.contains(h.x, h.y)) ++count;
    }
    if (rectsOverlap(candidate, protectedBox)) count += 2;
    return count;
}

// Returns an empty rectangle whenever the panel must not show, including while a band drag or pan
// runs.
RectF EqPageModel::placeBandInspector() const {
    if (!state_.inspectorShown || !onEqPage() || !noOverlay() || effects_.bandDragRunning() ||
        effects_.panRunning())
        return {};
    // A frozen inspector keeps the rectangle it was frozen at and skips all placement.
    if (state_.inspectorFrozen) return state_.frozenInspectorRect;
    const std::int32_t band = state_.selectedBand;
    // No band, no inspector (its controls would edit nothing).
    if (!hasBand(band)) return {};
    const PointF handle = bandHandlePosition(band);
    if (!inGraphXRange(handle.x)) return {};
    const float hx = handle.x, hy = handle.y;

    const float extra = shapeRowHeight(*this, band);
    const float dynamics = bandInspectorHeight();
    // Placement always reserves the full dynamics height when the band has dynamics, so expanding
    // or collapsing does not move the panel. Only `shown` follows the current state.
    const float reserved = (host_.hasParameter(bandId(band, eqslot::kDynamicEnable)) ? dynamics : 66.0f) + extra;
    const float shown = (state_.inspectorExpanded ? dynamics : 66.0f) + extra;

    const float top = kGraph.y + 10.0f;
    // The lowest top edge that still leaves room for the reserved height 10 units above the
    // graph's bottom.
    const float bottomLimit = kGraph.y + kGraph.height - 10.0f - reserved;
    const float minX = kGraph.x + 10.0f, maxRight = kGraph.x + kGraph.width - 47.0f;
    auto fitsHorizontally = [&](float x) { return x >= minX && x + kEqInspectorWidth <= maxRight; };

    const EqWidthHandles widths = bandWidthHandles();
    RectF box;
    if (widths.valid) {
        // The protected box covers both width handles and the band handle, with a 15-unit margin.
        const float y0 = std::min(widths.left.y, hy) - 15.0f, y1 = std::max(widths.left.y, hy) + 15.0f;
        box = {widths.left.x - 15.0f, y0, widths.right.x - widths.left.x + 30.0f, y1 - y0};
    } else {
        box = {hx - 15.0f, hy - 15.0f, 30.0f, 30.0f};
    }
    auto limitY = [&](float y) { return y > bottomLimit ? bottomLimit : (y < top ? top : y); };
    // Three vertical candidates, each kept within top and bottomLimit: below the protected box,
    // above it, and level with the handle (18 units up).
    const float ys[3] = {limitY(box.bottom() + 9.0f), limitY(box.y - reserved - 9.0f), limitY(hy - 18.0f)};
    // The left candidate sits 22 units left of the handle. It is never further right than the
    // rightmost position that still fits.
    const float leftX = std::min(maxRight - kEqInspectorWidth, hx - 22.0f - kEqInspectorWidth);
    const float xs[2] = {hx + 22.0f, leftX};

    bool found = false;
    RectF best;
    // Starting at 26 means any placement scoring 25 or less can win. The right-hand column is
    // tried before the left.
    std::int32_t bestCount = 26;
    for (float x : xs) {
        if (!fitsHorizontally(x)) continue;
        for (float y : ys) {
            const RectF candidate{x, y, kEqInspectorWidth, reserved};
            const std::int32_t n = countCovered(candidate, box);
            if (n < bestCount) {
                bestCount = n;
                best = candidate;
                found = true;
                // The first placement that hides nothing is returned at once, so earlier
                // candidates win ties at zero.
                if (n == 0) return {best.x, best.y, kEqInspectorWidth, shown};
            }
        }
    }
    // Neither column fits horizontally, so the panel stays hidden.
    if (!found) return {};

    if (widths.valid) {
        const float dy = 11.0f / layout::pageScaleY;
        const RectF leftBox{widths.left.x - 9.0f, widths.left.y - dy, 18.0f, 2.0f * dy};
        const RectF rightBox{widths.right.x - 9.0f, widths.right.y - dy, 18.0f, 2.0f * dy};
        // When the best placement covers a width handle's hit box (±9 by ±11 scaled), a second
        // search adds columns just past the right handle and just before the left one. It skips
        // any candidate over either handle and any scoring worse than the best. Among the rest it
        // takes the lowest score, then the smallest x+y distance from the first pick.
        if (rectsOverlap(best, leftBox) || rectsOverlap(best, rightBox)) {
            const float xs2[4] = {hx + 22.0f, leftX, std::max(widths.right.x + 11.0f, hx + 22.0f),
                                  std::min(widths.left.x - 11.0f - kEqInspectorWidth, leftX)};
            bool second = false;
            RectF pick;
            std::int32_t pickCount = 0;
            float pickDistance = 0.0f;
            for (float x : xs2) {
                if (!fitsHorizontally(x)) continue;
                for (float y : ys) {
                    const RectF candidate{x, y, kEqInspectorWidth, reserved};
                    if (rectsOverlap(candidate, leftBox) || rectsOverlap(candidate, rightBox)) continue;
                    const std::int32_t n = countCovered(candidate, box);
                    if (n > bestCount) continue;
                    const float distance = std::fabs(y - best.y) + std::fabs(x - best.x);
                    if (!second || n < pickCount || (n == pickCount && distance < pickDistance)) {
                        second = true;
                        pick = candidate;
                        pickCount = n;
                        pickDistance = distance;
                    }
                }
            }
            // If no candidate clears the handles, the first placement is kept.
            if (second) best = pick;
        }
    }
    // The height returned is the shown height, which may be less than what was reserved.
    return {best.x, best.y, kEqInspectorWidth, shown};
}

// Control bounds are offsets from the panel's origin. Each full row adds up to 336 units, for
// example 97 + 87 + 72 + 80 on the top row.
void EqPageModel::layoutBandInspector(std::vector<Control>& out) const {
    const RectF r = placeBandInspector();
    if (r.empty()) return;
    const std::int32_t band = state_.selectedBand;
    const float x0 = r.x, y0 = r.y, hs = r.height;
    auto id = [&](std::uint32_t slot) { return bandId(band, slot); };
    auto has = [&](std::uint32_t slot) { return host_.hasParameter(id(slot)); };
    auto add = [&](float x, float y, float w, float h, std::u16string_view label, ControlKind kind,
                   std::uint32_t parameter, std::int32_t argument = 0) {
        Control c;
        c.bounds = {x0 + x, y0 + y, w, h};
        c.kind = kind;
        c.label = label;
        c.parameterId = parameter;
        c.argument = argument;
        c.pageSpace = true;
        c.inspector = true;
        out.push_back(c);
    };
    const bool linear = telemetry_.phaseEffective == 1;
    const std::int32_t shape = bandShape(band);

    add(0, 0, 97, 36, u"Frequency", ControlKind::knob, id(eqslot::kFrequency));
    add(97, 0, 87, 36, u"Gain", ControlKind::knob, id(eqslot::kGain));
    add(184, 0, 72, 36, u"Q", ControlKind::knob, id(eqslot::kQ));
    add(256, 0, 80, 36, u"Hold Solo", ControlKind::holdSolo, 0);
    add(0, 36, 72, 30, u"Band", ControlKind::toggleParameter, id(eqslot::kEnable));
    add(72, 36, 88, 30, u"Shape", ControlKind::bandShapeMenu, id(eqslot::kShape));
    add(160, 36, 87, 30, u"Placement", ControlKind::bandPlacementMenu, id(eqslot::kRoute));
    if (has(eqslot::kDynamicEnable))
        add(247, 36, 89, 30, u"Dynamics", ControlKind::toggleBandDynamics, 0, state_.inspectorExpanded ? 0 : 1);

    // The shape row sits at the bottom of the shown height. For example, an expanded panel with no
    // key row has shown = 154 + 34, so the row starts at 154, just under the dynamics rows.
    const float rowY = hs - 34.0f;
    if (shape == kEqShapeLowCut || shape == kEqShapeHighCut) {
        if (has(eqslot::kSlope)) {
            add(0, rowY, 150, 34, u"Cut slope", ControlKind::knob, id(eqslot::kSlope));
            if (has(eqslot::kBrickwall))
                add(150, rowY, 186, 34, linear ? u"Brickwall" : u"Brickwall · Linear only",
                    ControlKind::toggleParameter, id(eqslot::kBrickwall));
        }
    } else if (isShelf(shape)) {
        if (has(eqslot::kSlope)) add(0, rowY, 336, 34, u"Shelf slope", ControlKind::knob, id(eqslot::kSlope));
    } else if (shape == kEqShapeTiltShelf) {
        if (has(eqslot::kFlatTilt)) {
            // The steepness knob appears only while the flat-tilt choice is on its first option
            // (normalized below 0.5). Widths then run 110 + 110 + 116; otherwise the two buttons
            // split 168 + 168.
            const bool steepness = has(eqslot::kSkirtSteepness) && normalizedValue(id(eqslot::kFlatTilt)) < 0.5;
            const float w = steepness ? 110.0f : 168.0f;
            add(0, rowY, w, 34, u"Tilt Shelf", ControlKind::choiceButton, id(eqslot::kFlatTilt), 0);
            add(w, rowY, w, 34, u"Flat Tilt", ControlKind::choiceButton, id(eqslot::kFlatTilt), 1);
            if (steepness) add(220, rowY, 116, 34, u"Steepness", ControlKind::knob, id(eqslot::kSkirtSteepness));
        }
    } else if (shape == kEqShapeNotch || shape == kEqShapeBandPass) {
        if (has(eqslot::kSkirtSteepness))
            add(0, rowY, 336, 34, u"Steepness", ControlKind::knob, id(eqslot::kSkirtSteepness));
    } else if (shape == kEqShapeAllPass) {
        if (has(eqslot::kAllPassSections))
            add(0, rowY, 336, 34, u"All Pass sections", ControlKind::knob, id(eqslot::kAllPassSections));
    }

    // A collapsed panel ends after the two top rows and the shape row.
    if (!state_.inspectorExpanded) return;
    add(0, 66, 94, 38, u"Threshold", ControlKind::knob, id(eqslot::kDynamicThreshold));
    add(94, 66, 83, 38, u"Range", ControlKind::knob, id(eqslot::kDynamicRange));
    add(177, 66, 78, 38, u"Attack", ControlKind::knob, id(eqslot::kDynamicAttack));
    add(255, 66, 81, 38, u"Release", ControlKind::knob, id(eqslot::kDynamicRelease));
    add(0, 104, 112, 24, u"Dynamic", ControlKind::toggleParameter,
        id(isShelf(shape) ? eqslot::kDynamicShelfEnable : eqslot::kDynamicEnable));
    // Spectral appears only when both linear phase and linear dynamics are in effect.
    if (linear && telemetry_.linearDynamicsEffective == 1 && has(eqslot::kSpectral))
        add(112, 104, 100, 24, u"Spectral", ControlKind::toggleParameter, id(eqslot::kSpectral));
    if (has(eqslot::kDynamicKey)) {
        add(0, 154, 89, 30, u"Internal", ControlKind::choiceButton, id(eqslot::kDynamicKey), 0);
        add(89, 154, 89, 30, u"External key", ControlKind::choiceButton, id(eqslot::kDynamicKey), 1);
        add(178, 154, 158, 30, u"Auto threshold", ControlKind::toggleParameter, id(eqslot::kAutoThreshold));
    }
    if (has(eqslot::kKeyFilter)) {
        // With the key filter on, the row shows its toggle and both cut knobs. Otherwise one
        // full-width toggle labelled as following the band takes the row.
        if (normalizedValue(id(eqslot::kKeyFilter)) >= 0.5) {
            add(0, 184, 112, 34, u"Free key", ControlKind::toggleParameter, id(eqslot::kKeyFilter));
            add(112, 184, 112, 34, u"Key low cut", ControlKind::knob, id(eqslot::kKeyLowCut));
            add(224, 184, 112, 34, u"Key high cut", ControlKind::knob, id(eqslot::kKeyHighCut));
        } else {
            add(0, 184, 336, 34, u"Key filter · Follow band", ControlKind::toggleParameter, id(eqslot::kKeyFilter));
        }
    }
}

// ---- Selection -------------------------------------------------------------------------------

void EqPageModel::clearHover() {
    // Does nothing, not even repaint, when there is no shown or frozen inspector and no audition
    // running.
    if (!state_.inspectorShown && !state_.inspectorFrozen && !effects_.auditionRunning()) return;
    state_.inspectorShown = false;
    state_.inspectorFrozen = false;
    effects_.clearHover();
    effects_.stopBandAudition();
    repaint();
}

void EqPageModel::selectBand(std::int32_t band, bool scroll, bool extend) {
    if (!hasBand(band)) return;
    if (band != state_.selectedBand) {
        // Switching to another band hides and unfreezes the inspector, stops audition and
        // collapses the panel.
        clearHover();
        state_.inspectorExpanded = false;
    }
    // Checked after clearHover so the close path still stops audition, but no selection state is
    // changed during close.
    if (effects_.closing()) return;
    state_.selectedBand = band;
    // With extend, earlier selection bits stay and the band's bit is added.
    if (!extend) state_.bandSelection = 0;
    state_.bandSelection |= 1u << band;
    state_.bandsFullNotice = false;
    if (scroll) {
        state_.inspectorShown = true;
        const double f = normalizedValue(bandId(band, eqslot::kFrequency));
        // When the band lies outside the view, the view is recentred on it with the same span.
        // setFrequencyView then clamps it to the axis.
        if (f < state_.viewStart || f > state_.viewStart + state_.viewSpan)
            setFrequencyView(f - state_.viewSpan / 2.0, state_.viewSpan);
    }
    repaint();
}

// The selection mask with disabled or missing bands removed.
std::uint32_t EqPageModel::activeBandSelection() const {
    std::uint32_t mask = 0;
    for (std::int32_t b = 0; b < kBandTotal; ++b)
        if (((state_.bandSelection >> b) & 1u) && isBandActive(b)) mask |= 1u << b;
    return mask;
}

namespace {
std::int32_t lowestBandOf(std::uint32_t mask) {
    for (std::int32_t b = 0; b < kBandTotal; ++b)
        if ((mask >> b) & 1u) return b;
    return -1;
}
bool maskHas(std::uint32_t mask, std::int32_t band) { return band >= 0 && band < kBandTotal && ((mask >> band) & 1u); }
}  // namespace

void EqPageModel::setBandSelection(std::uint32_t mask, std::int32_t preferred) {
    // Bits beyond the band count are dropped before the mask is stored.
    mask &= (1u << kBandTotal) - 1u;
    state_.bandSelection = mask;
    if (mask == 0) {
        clearHover();
        repaint();
        return;
    }
    // The primary band is the preferred one if selected, else the current primary if still
    // selected, else the lowest selected band. Extend is true so the mask just stored is kept.
    const std::int32_t primary = maskHas(mask, preferred)               ? preferred
                                 : maskHas(mask, state_.selectedBand) ? state_.selectedBand
                                                                      : lowestBandOf(mask);
    selectBand(primary, false, true);
}

void EqPageModel::selectActiveBands() {
    std::uint32_t mask = 0;
    for (std::int32_t b = 0; b < kBandTotal; ++b)
        if (isBandActive(b)) mask |= 1u << b;
    // Any shown or frozen inspector or running audition is cleared first, whether or not the
    // primary band changes.
    if (state_.inspectorShown || state_.inspectorFrozen || effects_.auditionRunning()) {
        state_.inspectorShown = false;
        state_.inspectorFrozen = false;
        effects_.clearHover();
        effects_.stopBandAudition();
        repaint();
    }
    if (mask == 0) {
        state_.bandSelection = 0;
        clearHover();
        repaint();
        return;
    }
    state_.bandSelection = mask;
    const std::int32_t primary = maskHas(mask, state_.selectedBand) ? state_.selectedBand : lowestBandOf(mask);
    selectBand(primary, false, true);
}

// ---- Note ruler ---------------------------------------------------------------------------

std::int32_t EqPageModel::noteAtPoint(PointF p) const {
    // Returns -1 when the ruler is hidden, the point is off it, or the nearest note lies above
    // Nyquist. An unknown rate rejects no note.
    if (!state_.pianoRulerShown || !layout::pianoRuler.contains(p.x, p.y)) return -1;
    const std::int32_t n = noteForFrequency(frequencyAtX(p.x));
    if (telemetry_.rate > 0.0 && telemetry_.rate / 2.0 < noteFrequency(n)) return -1;
    return n;
}

RectF EqPageModel::noteKeyRect(std::int32_t note) const {
    constexpr RectF ruler = layout::pianoRuler;
    // A key spans half a semitone either side of its pitch, clipped to the ruler. For note 69 that
    // is about 427.5 Hz to 452.9 Hz. A key fully outside gets zero width.
    const double left = std::max(xForFrequency(noteFrequency(note - 0.5)), static_cast<double>(ruler.x));
    const double right = std::min(xForFrequency(noteFrequency(note + 0.5)), static_cast<double>(ruler.right()));
    return {static_cast<float>(left), ruler.y, static_cast<float>(std::max(0.0, right - left)), ruler.height};
}

// ---- Drags -----------------------------------------------------------------------------------

std::vector<EqDragParameter> EqPageModel::bandDragParameters(std::int32_t band, bool auditionHold) const {
    std::uint32_t bands = activeBandSelection();
    // The whole active selection moves together only when the grabbed band is in it and audition
    // is not held. Otherwise just the grabbed band moves, or nothing if its index is out of range.
    if (auditionHold || !maskHas(bands, band)) bands = maskHas((1u << kBandTotal) - 1u, band) ? 1u << band : 0u;
    std::vector<EqDragParameter> out;
    for (std::int32_t b = 0; b < kBandTotal; ++b) {
        if (!maskHas(bands, b)) continue;
        for (std::uint32_t slot : {eqslot::kFrequency, eqslot::kGain}) {
            if (slot == eqslot::kGain && !isGainShape(bandShape(b))) continue;
            const std::uint32_t id = bandId(b, slot);
            // Frequency comes first, then gain for gain shapes only, keeping applicable parameters
            // and at most 48 entries.
            if (controls_.isParameterApplicable(id) && out.size() < 48) out.push_back({id, normalizedValue(id)});
        }
    }
    return out;
}

std::vector<EqDragParameter> EqPageModel::widthDragParameters() const {
    std::uint32_t bands = activeBandSelection();
    // The selected band's Q is included even when that band is missing from the active selection.
    if (maskHas((1u << kBandTotal) - 1u, state_.selectedBand)) bands |= 1u << state_.selectedBand;
    std::vector<EqDragParameter> out;
    for (std::int32_t b = 0; b < kBandTotal; ++b) {
        if (!maskHas(bands, b)) continue;
        const std::uint32_t id = bandId(b, eqslot::kQ);
        if (controls_.isParameterApplicable(id) && out.size() < 48) out.push_back({id, normalizedValue(id)});
    }
    return out;
}

std::optional<std::uint32_t> EqPageModel::marqueeSelection(PointF start, PointF current, std::uint32_t saved,
                                                           bool additive) const {
    // The moving corner is clamped to the graph. Movement under 3 units on both axes is a click,
    // which gives no selection.
    const float cx = std::clamp(current.x, kGraph.x, kGraph.right());
    const float cy = std::clamp(current.y, kGraph.y, kGraph.bottom());
    if (std::fabs(cx - start.x) < 3.0f && std::fabs(cy - start.y) < 3.0f) return std::nullopt;
    const RectF area{std::min(cx, start.x), std::min(cy, start.y), std::fabs(cx - start.x), std::fabs(cy - start.y)};
    // An additive marquee adds to the saved mask; otherwise it starts empty. Only active bands
    // whose handle lies in the rectangle are added.
    std::uint32_t mask = additive ? saved : 0u;
    for (std::int32_t b = 0; b < kBandTotal; ++b) {
        if (!isBandActive(b)) continue;
        const PointF h = bandHandlePosition(b);
        if (area.contains(h.x, h.y)) mask |= 1u << b;
    }
    return mask;
}

// ---- Control state ---------------------------------------------------------------------------

EqBandAvailability EqPageModel::bandAvailability() const {
    EqBandAvailability bands;
    // One bit per band whose dynamics have an unavailability reason.
    bands.freeBandExists = findFreeBand() >= 0;
    for (std::int32_t b = 0; b < kBandTotal; ++b)
        if (!dynamicsUnavailableReason(b).empty()) bands.dynamicsUnavailable |= 1u << b;
    return bands;
}

void EqPageModel::publish(ControlState& state, std::vector<Control>& storage, const EqBandAvailability& bands) const {
    state.selectedBand = state_.selectedBand;
    state.frequencyViewZoomed = state_.viewSpan < 1.0;
    state.canAuditionSelectedBand = canAuditionSelectedBand();
    state.freeBandExists = bands.freeBandExists;
    state.bandDynamicsUnavailable = bands.dynamicsUnavailable;
    // The storage is cleared and refilled before state.inspectorControls is assigned from it.
    storage.clear();
    layoutBandInspector(storage);
    state.inspectorControls = storage;
}

// ---- Free functions ----------------------------------------------------------------------------

PointF eqWindowToPage(PointF w) noexcept {
    // Window point (1, 62) maps to page point (1, 96). Each axis is then divided by its page
    // scale.
    return {1.0f + (w.x - 1.0f) / layout::pageScaleX, 96.0f + (w.y - 62.0f) / layout::pageScaleY};
}

// Note 69 is 440 Hz, and every 12 notes double it, so note 81 is 880 Hz.
double noteFrequency(double note) noexcept { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }

std::int32_t noteForFrequency(double hz) noexcept {
    // Non-positive and NaN frequencies give 16, and results are clamped to 16..135. For example,
    // 1000 Hz gives 69 + 12·log2(2.27) ≈ 83.2, which rounds to 83.
    if (!(hz > 0.0)) return 16;
    const double n = std::round(69.0 + 12.0 * std::log2(hz / 440.0));
    return static_cast<std::int32_t>(std::clamp(n, 16.0, 135.0));
}

std::u16string noteName(std::int32_t note) {
    static constexpr std::u16string_view kNames[12] = {u"C",  u"C♯", u"D",  u"D♯", u"E",  u"F",
                                                       u"F♯", u"G",  u"G♯", u"A",  u"A♯", u"B"};
    // Floor division keeps negative notes in the right octave: 60 gives octave 4, pitch 0, so
    // "C4"; -1 gives octave -2, pitch 11, so "B-2".
    const std::int32_t octave = (note >= 0 ? note / 12 : (note - 11) / 12) - 1;
    const std::int32_t pitch = note - (octave + 1) * 12;
    std::u16string out(kNames[pitch]);
    const std::string digits = std::to_string(octave);
    // The octave's digits, including any minus sign, are ASCII and are widened one by one.
    for (char c : digits) out.push_back(static_cast<char16_t>(c));
    return out;
}

}  // namespace tavro::ui
