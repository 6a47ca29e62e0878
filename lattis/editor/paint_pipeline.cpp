// The paint: the whole editor composed through frame composition into the
// window's back buffer (the platform keeps it between paints and makes it
// again only when the client size changes, then shows it), or into any
// canvas a caller hands over (a print of the client area).
#include <algorithm>

#include "lattis/editor/editor_model.h"
#include "lattis/editor/rack_windows_view.h"
#include "lattis/processor/engine/processor_engine.h"
#include "lattis/processor/parameters.h"

namespace vask::lattiseditor {

void RackWindowsView::paint(platform::Window& window, platform::Canvas& canvas, const platform::IRect& dirty) {
    if (hwnd_ != &window) return;
    dispatch([&] {
        // A paint of the animated meters alone is answered without a frame.
        if (drawWaterHalfstep(canvas, dirty)) return;
        paintFrame(canvas);
    });
}

void RackWindowsView::paintFrame(platform::Canvas& target) {
    if (!hwnd_ || !imagesReady_) return;
    ++diagnostics_.paints;
    diagnostics::UiTimingProbe::Span paintSpan(diagnostics_.rings[lattisui::Diagnostics::paintRing], &steadyNow, this);
    const int width = viewRect().getWidth(), height = viewRect().getHeight();
    if (width < 1 || height < 1) return;
    meters_.halfstepQueued = false;

    const ParameterValues values = delegate_->parameters();
    const int patternCount = static_cast<int>(EditorModel::plain(values, vask::lattislab::model::kPatternCount));
    sessionState_.selectedPoint = std::clamp(sessionState_.selectedPoint, 0, std::max(patternCount - 1, 0));
    const lattissession::Settings settings = sessionState_.settings;

    {
        diagnostics::UiTimingProbe::Span composition(diagnostics_.rings[lattisui::Diagnostics::compositionRing],
                                                     &steadyNow, this);
        target.save();
        target.resetTransform();
        target.setAntialias(true);
        target.setCompositing(platform::Compositing::SourceOver);
        target.scale(static_cast<float>(width) / designWidth, static_cast<float>(height) / designHeight);
        sharedHistoryFrame(target, values, static_cast<float>(width) / designWidth);
        target.restore();
    }

    paint_.lastParameters = values;
    paint_.lastSettings = settings;
    paint_.frameValid = true;
    syncWaterTimer();
}

}  // namespace vask::lattiseditor
