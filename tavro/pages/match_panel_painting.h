#pragma once
// The EQ graph's analyzer overlays of the match and the grab: the match
// panel (the running pass with its frame count, else the match message, else
// the result) with the proposed bells as markers at their frequency and gain,
// and the Spectrum Grab targets. Read-only; page canvas, page space.
#include "tavro/pages/canvas.h"
#include "tavro/pages/spectrum_match.h"

namespace tavro::ui {

void paintMatchPanel(const Canvas& page, const EqPageModel& eq, const AnalyzerState& analyzer);
void paintGrabTargets(const Canvas& page, const EqPageModel& eq, const AnalyzerState& analyzer,
                      std::int32_t displayTilt);

}  // namespace tavro::ui
