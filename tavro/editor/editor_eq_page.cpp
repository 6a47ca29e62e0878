// The EQ page model inside the editor window: what the model asks of the
// window, and its state copied into the control state the lists read.
#include "tavro/editor/editor_window.h"

namespace tavro::ui {

EqBandAvailability EditorWindow::eqBandAvailability() {
    BandAvailabilityCache& c = bandAvailability_;
    const TelemetrySnapshot& t = *telemetry_;
    // Read before the values, as the Host asks.
    const std::uint64_t revision = host().parameterRevision();
    if (revision != 0 && revision == c.revision && t.channels == c.channels && t.phaseEffective == c.phase &&
        t.linearDynamicsEffective == c.linearDynamics)
        return c.bands;
    c.bands = eqPage().bandAvailability();
    c.revision = revision;
    c.channels = t.channels;
    c.phase = t.phaseEffective;
    c.linearDynamics = t.linearDynamicsEffective;
    return c.bands;
}

void EditorWindow::publishEqPage() {
    const EqBandAvailability bands = eqBandAvailability();
    eqPage().publish(state_, inspectorControls_, bands);
    // Published with the EQ fields (every tick, paint and model repaint): the
    // Clip "Threshold" box is laid out beside the operating point.
    state_.clipOperatingPoint = clipOperatingPoint();
    state_.tracesShowEq = analyzer_.analyzerOnSelectedEq;  // the trace buttons' labels
}

void EditorEqEffects::repaint() {
    window_.publishEqPage();
    window_.repaint();
}

void EditorEqEffects::requestEqRefresh() { window_.requestEqRefresh(); }

void EditorEqEffects::frequencyViewChanged() {
    window_.eqGridLayer_.reset();
    window_.eqResponseDirty_ = true;
    window_.spectrumPathsDirty_ = true;
}

void EditorEqEffects::markEqResponseDirty() { window_.eqResponseDirty_ = true; }

void EditorEqEffects::clearHover() { window_.pressedControl_ = window_.hoveredControl_ = -1; }

void EditorEqEffects::stopBandAudition() { window_.stopBandAudition(false); }

void EditorEqEffects::runTick() { window_.onTick(); }

void EditorEqEffects::cancelSpectrumGrab() {
    if (window_.analyzer_.grabCandidates.empty()) return;
    ui::cancelSpectrumGrab(window_.analyzer_);
    window_.spectrumPathsDirty_ = true;
    window_.repaint();
}

bool EditorEqEffects::captureMouse() {
    if (window_.closing_ || !window_.window_) return false;
    return window_.window_->setCapture();
}

void EditorEqEffects::releaseCapture() {
    if (window_.window_ && window_.window_->hasCapture()) window_.window_->releaseCapture();
}

bool EditorEqEffects::closing() const { return window_.closing_; }

bool EditorEqEffects::auditionRunning() const { return window_.auditionedBand_ >= 0; }

bool EditorEqEffects::bandDragRunning() const { return window_.parameterDrag_.pressedBand >= 0; }

}  // namespace tavro::ui
