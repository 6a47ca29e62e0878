// The stage pages' painters inside the page transform: which page kind has
// one, and what the dynamics pages read of the window (hovered parameter,
// the open graph-handle drag).
#include "tavro/editor/editor_window.h"
#include "tavro/pages/transient_page_painting.h"
#include "tavro/pages/utility_page_painting.h"
#include "tavro/pages/clip_page_painting.h"
#include "tavro/pages/multiband_page_painting.h"

namespace tavro::ui {

// Builds the context the dynamics page painters read, fresh for each paint, so a hover or drag
// that changed since the last frame shows at once.
DynamicsPageContext EditorWindow::dynamicsPageContext() const {
    DynamicsPageContext context;
    context.host = &host();
    context.telemetry = telemetry_.get();
    context.state = &state_;
    // The hovered parameter counts only while no overlay covers the page, and the index is checked
    // against this page's controls: an index past their end leaves hoveredParameter unset.
    if (state_.overlay == OverlayMode::None && hoveredControl_ >= 0) {
        const std::vector<Control> controls = model().layoutPageControls();
        if (static_cast<std::size_t>(hoveredControl_) < controls.size())
            context.hoveredParameter = controls[static_cast<std::size_t>(hoveredControl_)].parameterId;
    }
    // Any open parameter drag names its first id as the gesture parameter; only a kind 1 drag also
    // names it as the handle gesture.
    if (parameterDrag_.count > 0) {
        context.gestureParameter = parameterDrag_.ids[0];
        if (parameterDrag_.kind == 1) context.handleGestureParameter = parameterDrag_.ids[0];
    }
    return context;
}

void EditorWindow::paintGatePanel(Canvas& page) { paintGatePage(page, dynamicsPageContext()); }

void EditorWindow::paintTrackCompPanel(Canvas& page) { paintTrackCompPage(page, dynamicsPageContext()); }

// Glue also receives the gain-reduction history that onTick samples while this page is shown, and
// its layer by pointer.
void EditorWindow::paintGluePanel(Canvas& page) { paintGluePage(page, dynamicsPageContext(), glueHistory_, &glueLayer_); }

void EditorWindow::paintDeEsserPanel(Canvas& page) { paintDeEsserPage(page, dynamicsPageContext()); }

// Picks the painter for the shown page; a page kind without a case here paints nothing.
void EditorWindow::paintStagePage(Canvas& page) {
    switch (state_.page) {
        case PageKind::DeHum: paintDeHumPanel(page); break;
        case PageKind::NoiseReduction: paintNoiseReductionPanel(page); break;
        case PageKind::Gate: paintGatePanel(page); break;
        case PageKind::TrackComp: paintTrackCompPanel(page); break;
        case PageKind::DeEsser: paintDeEsserPanel(page); break;
        case PageKind::Glue: paintGluePanel(page); break;
        // Transient is told whether the open drag is of kind 2.
        case PageKind::Transient: paintTransientPage(page, dynamicsPageContext(), parameterDrag_.count > 0 && parameterDrag_.kind == 2); break;
        case PageKind::Smooth: paintSmoothPage(page, dynamicsPageContext()); break;
        case PageKind::Utility: paintUtilityPage(page, dynamicsPageContext()); break;
        case PageKind::Multiband: paintMultibandPage(page, dynamicsPageContext()); break;
        case PageKind::Clip: paintClipPage(page, dynamicsPageContext()); break;
        // Output paints the meter panel, which takes no dynamics context.
        case PageKind::Output: paintMeterPanel(page); break;
        default: break;
    }
}

}  // namespace tavro::ui
