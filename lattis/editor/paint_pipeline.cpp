// The paint: the whole editor composed into the back buffer (kept between
// paints, made again only when the client size changes) through frame
// composition, then copied to the window.
#include <algorithm>

#include "lattis/editor/editor_model.h"
#include "lattis/editor/rack_windows_view.h"
#include "lattis/processor/engine/processor_engine.h"
#include "lattis/processor/parameters.h"
#include "platform/raster_canvas.h"

namespace vask::lattiseditor {

void RackWindowsView::paint(platform::Window& window, platform::Canvas& canvas, const platform::IRect&) {
    if (hwnd_ != &window) return;
    dispatch([&] { paintFrame(canvas); });
}

void RackWindowsView::paintFrame(platform::Canvas& target) {
    if (!hwnd_ || !imagesReady_) return;
    ++diagnostics_.paints;
    diagnostics::UiTimingProbe::Span paintSpan(diagnostics_.rings[lattisui::Diagnostics::paintRing], &steadyNow, this);
    const int width = viewRect().getWidth(), height = viewRect().getHeight();
    if (width < 1 || height < 1) return;

    if (paint_.backBuffer.width() != width || paint_.backBuffer.height() != height) {
        paint_.backBuffer = platform::Image::create(width, height);
        if (!paint_.backBuffer.valid()) return;
        ++paint_.buffersMade;
    }

    const ParameterValues values = delegate_->parameters();
    const int patternCount = static_cast<int>(EditorModel::plain(values, vask::lattislab::model::kPatternCount));
    sessionState_.selectedPoint = std::clamp(sessionState_.selectedPoint, 0, std::max(patternCount - 1, 0));
    const lattissession::Settings settings = sessionState_.settings;

    {
        diagnostics::UiTimingProbe::Span composition(diagnostics_.rings[lattisui::Diagnostics::compositionRing],
                                                     &steadyNow, this);
        platform::RasterCanvas graphics(paint_.backBuffer);
        graphics.setAntialias(true);
        graphics.scale(static_cast<float>(width) / designWidth, static_cast<float>(height) / designHeight);
        sharedHistoryFrame(graphics, values, static_cast<float>(width) / designWidth);
        graphics.flush();
    }

    target.save();
    target.resetTransform();
    target.setCompositing(platform::Compositing::SourceCopy);
    platform::ImageDrawOptions copy;
    copy.interpolation = platform::Interpolation::Nearest;
    target.drawImage(paint_.backBuffer.view(), {0, 0, static_cast<float>(width), static_cast<float>(height)}, copy);
    target.restore();

    paint_.lastParameters = values;
    paint_.lastSettings = settings;
    paint_.frameValid = true;
}

}  // namespace vask::lattiseditor
