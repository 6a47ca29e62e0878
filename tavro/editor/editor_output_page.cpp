// The Output page's meter panel in the window: what the four meter views
// read of the editor (the tick's holds and history, the refused loudness
// reset, the ceiling drag, the requested monitoring, the WAV waits and
// message, the reference scrub).
#include "tavro/editor/editor_window.h"

namespace tavro::ui {

namespace {
constexpr std::uint32_t kOutputPageCeiling = 930;
}  // namespace

OutputPageContext EditorWindow::outputPageContext() const {
    OutputPageContext context;
    context.host = &host();
    context.telemetry = telemetry_.get();
    context.state = &state_;
    context.holds = &meterHolds_;
    context.loudnessResetFailed = loudnessResetRefused_;
    for (std::size_t i = 0; i < parameterDrag_.count && i < parameterDrag_.ids.size(); ++i)
        if (parameterDrag_.ids[i] == kOutputPageCeiling) context.ceilingDragging = true;
    context.loadWaitRunning = loadWaitUntilMs_ != 0;
    context.transportWaitRunning = transportWaitUntilMs_ != 0;
    context.wavMessage = wavMessage_;
    context.scrubActive = scrubActive_;
    context.scrubSeconds = scrubSeconds_;
    return context;
}

void EditorWindow::paintMeterPanel(Canvas& page) {
    OutputPageContext context = outputPageContext();
    context.peakBars = &peakBarPictures_;
    tavro::ui::paintMeterPanel(page, context);
}

}  // namespace tavro::ui
