// The EQ graph inside the editor window: the response sampled just before an
// EQ frame is composed, and the graph painted from the window's copies.
#include <limits>

#include "tavro/editor/editor_window.h"

namespace tavro::ui {

namespace {
// ParameterDrag::kind of a bandwidth-handle drag (editor_window.h).
constexpr std::int32_t kGraphWidthDragKind = 4;
}  // namespace

void EditorWindow::refreshEqResponse() {
    if (!eqResponseDirty_) return;
    const EqPageModel eq = eqPage();
    ui::refreshEqResponse(eqGraph_.response, eqResponseDirty_, host(), eq, eqPage_, telemetry_->rate);
    // Still dirty: the sampling failed and is tried again later.
    eqResponseFailed_ = eqResponseDirty_;
    if (eqResponseFailed_) eqResponseFailedMs_ = nowMs();
}

EqGraphPaintContext EditorWindow::eqGraphContext() const {
    EqGraphPaintContext context;
    context.host = &host();
    context.telemetry = telemetry_.get();
    context.state = &state_;
    context.eq = &eqPage_;
    context.auditionedBand = auditionedBand_;
    context.bandDragRunning = parameterDrag_.pressedBand >= 0;
    context.parameterDragRunning = parameterDrag_.count > 0;
    context.widthDragRunning = parameterDrag_.count > 0 && parameterDrag_.kind == kGraphWidthDragKind;
    context.panRunning = eqPan_.marker != 0;
    context.marqueeActive = eqMarquee_.active;
    context.marqueeStart = eqMarquee_.start;
    context.marqueeCorner = eqMarquee_.current;
    context.statusText = statusLine_.text;
    // A status text without an expiry stays up.
    context.statusExpiresMs =
        statusLine_.expiresMs == 0 ? std::numeric_limits<std::uint64_t>::max() : statusLine_.expiresMs;
    context.nowMs = nowMs();
    context.viewScale = transform_.scale;
    context.spectrum.showInput = analyzer_.showInputTrace;
    context.spectrum.showOutput = analyzer_.showOutputTrace;
    context.spectrum.showKey = analyzer_.showKeyTrace;
    context.spectrum.onSelectedEq = analyzer_.analyzerOnSelectedEq;
    context.analyzer = &analyzer_;
    context.fromPaint = paintingWindow_;
    return context;
}

void EditorWindow::paintEqGraphPage(const Canvas& page) {
    // The tick and the actions mark the trace paths; the graph rebuilds them.
    if (spectrumPathsDirty_) eqGraph_.spectrumPathsDirty = true;
    spectrumPathsDirty_ = false;
    EqGraphPaintContext context = eqGraphContext();
    if (analyzer_.spectrumFrozen) {
        if (!eqGraph_.frozenCopy) eqGraph_.frozenCopy = std::make_unique<TelemetrySnapshot>();
        frozenSnapshot(analyzer_.frozenSpectrum, *eqGraph_.frozenCopy);
        context.spectrum.frozen = eqGraph_.frozenCopy.get();
    }
    paintEqGraph(context, page, eqGraph_, eqGridLayer_);
}

}  // namespace tavro::ui
