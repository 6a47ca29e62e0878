// The paint: the editor composed through frame composition into the
// window's back buffer (the platform keeps it between paints and makes it
// again only when the client size changes, then shows the repainted area),
// or into any canvas a caller hands over (a print of the client area).
//
// Into the back buffer a frame draws only what changed since the frame it
// shows: when nothing but display data differs (frame_regions.h), the
// meter cell and, when its waves or history moved, the plot panel, each
// under its own clip (the canvas skips what lies outside). The buffer then
// equals a whole frame of the new snapshot. Anything else, or a repainted
// area that misses a changed part, draws the whole frame.
#include <algorithm>

#include "lattis/editor/editor_model.h"
#include "lattis/editor/rack_windows_view.h"
#include "lattis/processor/engine/processor_engine.h"
#include "lattis/processor/parameters.h"
#include "lattis/render/frame_regions.h"

namespace vask::lattiseditor {

namespace {

bool areaCovers(const platform::IRect& outer, const platform::IRect& inner) noexcept {
    return inner.empty() || platform::intersect(outer, inner) == inner;
}

}  // namespace

void RackWindowsView::paint(platform::Window& window, platform::Canvas& canvas, const platform::IRect& dirty) {
    if (hwnd_ != &window) return;
    dispatch([&] {
        // A paint of the animated meters alone is answered without a frame.
        if (drawWaterHalfstep(canvas, dirty)) return;
        paintFrame(canvas, dirty);
    });
}

void RackWindowsView::paintFrame(platform::Canvas& target) { composeAndDraw(target, nullptr); }

void RackWindowsView::paintFrame(platform::Canvas& target, const platform::IRect& dirty) { composeAndDraw(target, &dirty); }

bool RackWindowsView::partialFrameAllowed(int width, int height) const {
    return paint_.frameValid && paint_.shown && paint_.shownSize == platform::ISize{width, height} &&
           panels_.open == PanelKind::none && !timeState_.open && !materials_.preview.open && !theme_.dialogOpen &&
           paint_.shownPhoto == photoForFrame().get();
}

std::vector<platform::IRect> RackWindowsView::framePartsToDraw(const lattisrender::Snapshot& snapshot, int width,
                                                               int height) const {
    const platform::IRect client{0, 0, width, height};
    if (!partialFrameAllowed(width, height)) return {client};
    const lattisrender::FrameChange change = lattisrender::frameChange(*paint_.shown, snapshot);
    if (change.whole) return {client};
    std::vector<platform::IRect> parts;
    if (change.plot) parts.push_back(lattisrender::deviceRect(lattisrender::plotPart, width, height));
    // The meter cell also when its wells moved since the shown frame (a
    // half-step drawn, a live material's ticks), as a whole frame redraws them.
    const bool materialLive = materials_.slots[0].live || materials_.slots[1].live;
    if (change.meters || materialLive || meters_.halfsteps != paint_.shownHalfsteps)
        parts.push_back(lattisrender::deviceRect(lattisrender::meterPart, width, height));
    for (platform::IRect& part : parts) part = platform::intersect(part, client);
    return parts;
}

void RackWindowsView::composeAndDraw(platform::Canvas& target, const platform::IRect* dirty) {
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

    auto snapshot = std::make_unique<lattisrender::Snapshot>();
    const platform::IRect client{0, 0, width, height};
    const float scale = static_cast<float>(width) / designWidth;
    std::vector<platform::IRect> parts{client};
    bool complete = true;
    {
        diagnostics::UiTimingProbe::Span composition(diagnostics_.rings[lattisui::Diagnostics::compositionRing],
                                                     &steadyNow, this);
        composeSnapshot(*snapshot, values);
        if (dirty) {
            parts = framePartsToDraw(*snapshot, width, height);
            complete = std::all_of(parts.begin(), parts.end(), [&](const platform::IRect& p) { return areaCovers(*dirty, p); });
        }
        const bool byParts = complete && !(parts.size() == 1 && parts[0] == client);
        const auto draw = [&](const platform::IRect* clip) {
            target.save();
            target.resetTransform();
            if (clip)
                target.clipRect({static_cast<float>(clip->x), static_cast<float>(clip->y), static_cast<float>(clip->width),
                                 static_cast<float>(clip->height)});
            target.setAntialias(true);
            target.setCompositing(platform::Compositing::SourceOver);
            target.scale(scale, static_cast<float>(height) / designHeight);
            renderComposedFrame(target, *snapshot, values, scale);
            target.restore();
        };
        if (byParts) {
            for (const platform::IRect& part : parts)
                if (!part.empty()) draw(&part);
            ++paint_.partialFrames;
        } else {
            draw(nullptr);
        }
    }

    paint_.lastParameters = values;
    paint_.lastSettings = settings;
    if (!dirty) {
        paint_.frameValid = true;
    } else if (complete) {
        paint_.shown = std::move(snapshot);
        paint_.shownSize = {width, height};
        paint_.shownPhoto = photoForFrame().get();
        paint_.shownHalfsteps = meters_.halfsteps;
        paint_.frameValid = true;
    } else {
        // A changed part lies outside the repainted area: the whole frame follows.
        paint_.shown.reset();
        paint_.frameValid = false;
        hwnd_->invalidate();
    }
    syncWaterTimer();
}

}  // namespace vask::lattiseditor
