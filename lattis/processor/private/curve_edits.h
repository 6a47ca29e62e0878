#pragma once
// One-step edits of the SYNC band curves of a settings record: give a band
// its first curve, insert a point, remove a point, move a point. Pure
// functions of the record (the controller runs them on a copy before it
// submits, the processor to check a submitted band setup), so both sides
// compute the same bytes. On false the record is unchanged.
//
// Rules: settings mode 1 (SYNC bands) and band 0..2; a present curve must
// be valid; the first and last points stay at times 0 and 100; a point may
// not come within 0.11 (time units, 0..100) of a neighbour.
#include <cstdint>

#include "lattis/processor/private/settings.h"

namespace lattis_private {

enum CurveEdit : std::int32_t {
    kCreateCurve = 0,   // a band without a curve gets the default band curve
    kInsertPoint = 1,   // a point at `time`, its cut taken from the current curve
    kRemovePoint = 2,   // removes point number `point` (never the first or last)
};

enum StagedCurveEdit : std::int32_t {
    kStagedCreate = 0,
    kStagedInsert = 1,
    kStagedRemove = 2,
    kMovePoint = 3,     // sets time and cut of point number `point`
};

// Closest two neighbouring points may come (exclusive).
inline constexpr double kMinimumPointSpacing = 0.11;

bool editSyncCurve(Settings& settings, int band, CurveEdit edit, int point, float time) noexcept;

// Edits 0..2 are editSyncCurve (cut unused); 3 moves a point.
bool editStagedSyncCurve(Settings& settings, int band, StagedCurveEdit edit, int point, float time,
                         float cut) noexcept;

}  // namespace lattis_private
