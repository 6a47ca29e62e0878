#pragma once
// The EQ band inspector's frame: everything of the floating inspector that
// is not a control. The connector from the selected band's handle to the
// panel, the panel's shadow, body, highlight and separators, and, with the
// dynamics section shown, the band's dynamics status line and the detector
// row (the band's key detector level against its threshold on a -60..0 dBFS
// scale). Drawn on the EQ page's page-space canvas after the page painter and
// before the controls (the inspector's controls sit on top of it).
//
// Read-only: parameters, the telemetry copy and the EQ page state in, pixels
// out. UI thread only.
#include <string>

#include "tavro/controller/telemetry_snapshot.h"
#include "tavro/pages/canvas.h"
#include "tavro/pages/eq_page_model.h"

namespace tavro::ui {

// The connector's three segments: (start)-(elbowTop), (elbowTop)-(elbowBottom), (elbowBottom)-(end).
struct InspectorConnector {
    PointF start{};
    PointF elbowTop{};
    PointF elbowBottom{};
    PointF end{};
};
InspectorConnector inspectorConnector(const RectF& panel, PointF handle) noexcept;

// The dynamics status line of band `band` (empty: none) and where it starts,
// in units from the panel's left edge.
struct InspectorDynamicsStatus {
    std::u16string text;
    float offset = 122.0f;
};
InspectorDynamicsStatus inspectorDynamicsStatus(const EqPageModel& eq, const TelemetrySnapshot& telemetry,
                                                std::int32_t band);

// Draws the frame of the inspector the model places (nothing without one).
void paintBandInspectorFrame(const Canvas& page, const EqPageModel& eq, const EqPageState& state,
                             const TelemetrySnapshot& telemetry);

}  // namespace tavro::ui
