#pragma once
// The Multiband page: the stage's processing state as the processor applies
// it, the three band tiles' box, the selected band's two detector lanes
// (Below and Above) with their thresholds, active spans and regimes, and the
// dBFS scale under them. The band cards and the side controls are controls
// (drawn after this painter).
//
// Page canvas, page space; the caller has set the page transform. The
// painter only reads: parameters through the control model, the processing
// state from the editor's telemetry copy. What the status line and each lane
// say is a separate function so it can be checked without drawing.
#include <cstdint>
#include <string>

#include "tavro/pages/dynamics_page_painting.h"

namespace tavro::ui {

// Parameters of band b (0 Low, 1 Mid, 2 High): base + 0 Below Mode, + 1 Below
// Threshold, + 2 Below Ratio, + 3 Above Mode, + 4 Above Threshold, + 5 Above
// Ratio. A band outside 0..2 has no parameters (0xFFFFFFFF matches none).
std::uint32_t multibandParameterId(std::int32_t band, std::uint32_t offset) noexcept;

struct MultibandStatus {
    std::u16string text;
    Argb colour = 0;
    bool pending = false;  // the request and the processor's state differ
};
// "Active · 2,176 samples", "Enable pending · Inactive", "Awaiting host", ...
MultibandStatus multibandStatus(const DynamicsPageContext& context);

// One detector lane of the selected band: side 0 Below, 1 Above.
struct MultibandLane {
    RectF lane;
    std::int32_t mode = 0;      // plain mode truncated
    bool applicable = false;    // the threshold is applicable
    bool available = false;     // mode and ratio parameters exist
    bool lift = false;          // the side raises the signal
    bool unity = false;         // ratio 1, Amount 0, or the Max Lift / Max Cut at 0
    bool followsAbove = false;  // Below side whose active span ends at the Above threshold
    Argb colour = 0;
    float thresholdX = 0;       // H
    float spanEndX = 0;         // L (equals H unless the Below side follows Above)
    float spanStart = 0, spanEnd = 0;
    std::u16string_view stateWord;  // "Off", "Unavailable", "Unity", "Lift", "Cut"
};
MultibandLane multibandLane(const DynamicsPageContext& context, std::int32_t side);
// Below Threshold above Above Threshold, both present (selected band).
bool multibandBelowFollowsAbove(const DynamicsPageContext& context);

void paintMultibandPage(const Canvas& page, const DynamicsPageContext& context);

}  // namespace tavro::ui
