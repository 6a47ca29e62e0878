// The De-Hum and Noise Reduction pages' painters inside the page transform,
// and what they read of the window: the noise-learn request and the
// controller's verdict that the latency change the stage waits for was not
// carried out in time.
#include <algorithm>
#include <vector>

#include "tavro/editor/editor_window.h"

namespace tavro::ui {

RestorationPageContext EditorWindow::restorationPageContext() const {
    RestorationPageContext context;
    context.host = &host();
    context.telemetry = telemetry_.get();
    context.state = &state_;
    context.noiseCommand = noiseLearn_.action;
    context.noiseCommandPending = noiseLearn_.outstanding;
    context.noiseCommandDeclined = noiseLearn_.refused;
    context.showNoiseGuide = noiseLearn_.guideShown;
    // A learn command stuck behind the latency change, or a rack change the
    // host was asked twice to restart for and still has not carried out.
    bool stalled = telemetry_->noise.commandStalled;
    if (!stalled && state_.page == PageKind::NoiseReduction) {
        std::vector<RackEntry> entries;
        if (model().readRackEntries(entries))
            stalled = std::any_of(entries.begin(), entries.end(), [](const RackEntry& e) {
                return e.enableId == params::ids::kNoiseReductionEnable && e.stalled != 0;
            });
    }
    context.restartNeeded = stalled;
    return context;
}

void EditorWindow::paintDeHumPanel(Canvas& page) { paintDeHumPageOverBase(page, restorationPageContext(), deHumBase_); }

void EditorWindow::paintNoiseReductionPanel(Canvas& page) { paintNoiseReductionPage(page, restorationPageContext()); }

}  // namespace tavro::ui
