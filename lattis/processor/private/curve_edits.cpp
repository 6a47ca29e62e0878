/*
 * Runs each SYNC band curve edit on a copy of one band's optional curve and stores the copy in the
 * settings only when the edit and the validity checks pass, so a refused edit leaves the record as
 * it was. editSyncCurve gives an empty band the default curve, or inserts or removes a point of a
 * present curve through editPresentCurve. editStagedSyncCurve passes its first three edits to
 * editSyncCurve and moves a point itself. An inserted point takes its cut from curveAmountAt,
 * which builds the envelope pattern the engine would play and reads its amount at the new time.
 */
#include "lattis/processor/private/curve_edits.h"

#include <cmath>

#include "lattis/processor/engine/multipoint_envelope.h"

namespace lattis_private {

namespace {

using Envelope = vask::MultipointEnvelope;

float& timeOf(BandCurve& c, int i) { return c[static_cast<std::size_t>(curveTime(i))]; }
float& cutOf(BandCurve& c, int i) { return c[static_cast<std::size_t>(curveCut(i))]; }
float& segmentOf(BandCurve& c, int i) { return c[static_cast<std::size_t>(curveSegment(i))]; }

void copyPoint(BandCurve& c, int to, int from) {
    timeOf(c, to) = timeOf(c, from);
    cutOf(c, to) = cutOf(c, from);
    segmentOf(c, to) = segmentOf(c, from);
}

// Neighbours must be more than 0.11 apart: a = 10.0 and b = 10.1 differ by 0.1 and are refused, b
// = 10.5 passes.
bool tooClose(double a, double b) { return b - a <= kMinimumPointSpacing; }

// The duck amount (0..1) of the curve at `time` (0..100), as the engine
// would play it: the points below count, then the default curve's points.
float curveAmountAt(const BandCurve& c, int count, float time) noexcept {
    // Pattern slots past `count` are filled from the default curve, so every slot holds defined
    // values while only `count` points are in play.
    const BandCurve fallback = defaultBandCurve();
    Envelope::Pattern pattern;
    pattern.enabled = true;
    pattern.count = count;
    for (int i = 0; i < Envelope::kMaxPoints; ++i) {
        const BandCurve& source = i < count ? c : fallback;
        auto& p = pattern.points[static_cast<std::size_t>(i)];
        // Settings keep times and cuts in 0..100, and the envelope takes them in 0..1.
        p.time = source[static_cast<std::size_t>(curveTime(i))] / 100.0f;
        p.cut = source[static_cast<std::size_t>(curveCut(i))] / 100.0f;
        p.segment = static_cast<std::int32_t>(source[static_cast<std::size_t>(curveSegment(i))]);
    }
    return Envelope::amount(Envelope::normalized(pattern), static_cast<double>(time) / 100.0);
}

bool editPresentCurve(BandCurve& c, CurveEdit edit, int point, float time) noexcept {
    // Creating is only for a band without a curve, which editSyncCurve handles before calling
    // here.
    if (edit == kCreateCurve) return false;
    if (c[kCurveEnabled] != 1.0f) return false;
    const int count = static_cast<int>(c[kCurveCount]);
    if (count < 2 || count > 12) return false;

    if (edit == kRemovePoint) {
        // The end points stay, so count never drops below 2. With count 4 and point 1, points 2
        // and 3 move down one slot and count becomes 3; slot 3 keeps its old values beyond the
        // count.
        if (count < 3 || point < 1 || point >= count - 1) return false;
        for (int i = point; i < count - 1; ++i) copyPoint(c, i, i + 1);
        c[kCurveCount] = static_cast<float>(count - 1);
        return true;
    }
    if (edit == kInsertPoint) {
        // A full curve of 12 points takes no more, and the time must lie strictly between the
        // fixed end points.
        if (count == 12 || !std::isfinite(time) || !(time > 0.0f && time < 100.0f)) return false;
        // k is the first interior point at or after `time`, or the last point; the new point goes
        // just before it. With times 0, 40, 100: time 25 gives k = 1 between 0 and 40, time 60
        // gives k = 2 between 40 and 100, and time 40 is refused as too close to point 1.
        int k = count - 1;
        for (int i = 1; i <= count - 2; ++i) {
            if (time <= timeOf(c, i)) {
                k = i;
                break;
            }
        }
        if (tooClose(timeOf(c, k - 1), time) || tooClose(time, timeOf(c, k))) return false;
        // Read before the shift below rewrites the points the amount depends on.
        const float amount = curveAmountAt(c, count, time);
        // Slot `count` is written, which stays within the 12 slots since count is below 12 here.
        for (int i = count; i > k; --i) copyPoint(c, i, i - 1);
        timeOf(c, k) = time;
        cutOf(c, k) = 100.0f * amount;
        segmentOf(c, k) = static_cast<float>(Envelope::kSmooth);
        c[kCurveCount] = static_cast<float>(count + 1);
        return true;
    }
    return false;
}

}  // namespace

bool editSyncCurve(Settings& settings, int band, CurveEdit edit, int point, float time) noexcept {
    if (settings.mode != kSyncBands || band < 0 || band > 2) return false;
    OptionalCurve c = settings.sync.curve[static_cast<std::size_t>(band)];
    if (c.engaged) {
        // A present curve is checked before and after the edit; creation is checked only
        // afterwards.
        if (!validBandCurve(c.values)) return false;
        if (!editPresentCurve(c.values, edit, point, time)) return false;
    } else {
        if (edit != kCreateCurve) return false;
        c.values = defaultBandCurve();
        c.engaged = true;
    }
    if (!validBandCurve(c.values)) return false;
    settings.sync.curve[static_cast<std::size_t>(band)] = c;
    return true;
}

bool editStagedSyncCurve(Settings& settings, int band, StagedCurveEdit edit, int point, float time,
                         float cut) noexcept {
    // These three staged edits have the same numbers as the CurveEdit values, so the cast keeps
    // their meaning.
    if (edit == kStagedCreate || edit == kStagedInsert || edit == kStagedRemove)
        return editSyncCurve(settings, band, static_cast<CurveEdit>(edit), point, time);
    if (edit != kMovePoint) return false;

    if (settings.mode != kSyncBands || band < 0 || band > 2 || point < 0 || point > 11) return false;
    if (!std::isfinite(time) || !std::isfinite(cut) || time < 0.0f || time > 100.0f || cut < 0.0f || cut > 100.0f)
        return false;
    OptionalCurve c = settings.sync.curve[static_cast<std::size_t>(band)];
    if (!c.engaged || !validBandCurve(c.values)) return false;
    const int count = static_cast<int>(c.values[kCurveCount]);
    if (point >= count) return false;
    // End points keep their times; only their cut can move.
    if (point == 0 && time != 0.0f) return false;
    if (point == count - 1 && time != 100.0f) return false;
    // An interior point must stay more than 0.11 from both neighbours, which also keeps the points
    // in time order.
    if (point > 0 && point < count - 1 &&
        (tooClose(timeOf(c.values, point - 1), time) || tooClose(time, timeOf(c.values, point + 1))))
        return false;
    // A move to the same time and cut is refused, so true always means the curve changed.
    if (time == timeOf(c.values, point) && cut == cutOf(c.values, point)) return false;
    timeOf(c.values, point) = time;
    cutOf(c.values, point) = cut;
    settings.sync.curve[static_cast<std::size_t>(band)] = c;
    return true;
}

}  // namespace lattis_private
