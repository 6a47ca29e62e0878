// Control actions and parameter edits: the dispatcher over every control
// kind, the one-shot edit, stepping, the multi-parameter gesture, page and
// overlay switches, rack-node selection, the band audition stop, the
// monitoring requests and the reference-track transport. Every change goes
// to the controller through the Host; the editor never keeps a value.
#include <algorithm>
#include <array>
#include <cmath>

#include "tavro/editor/editor_window.h"
#include "tavro/editor/file_dialogs.h"
#include "tavro/editor/layout.h"
#include "tavro/pages/clip_page_painting.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {

namespace {

namespace ids = tavro::params::ids;

// "Load OTT": the Multiband settings it writes, as plain values.
struct OttValue {
    // The target parameter; the plain value is converted by params::toNormalized before it is
    // written.
    std::uint32_t id;
    double plain;
};
// The ids match kOttIds exactly: 865 to 869, then 880 to 885, 888 to 893 and 896 to 901. Each
// band's mode (880, 883, ...) comes before the settings that depend on it. This order matters
// because setParameter skips a parameter that is not yet applicable.
constexpr OttValue kOttPreset[] = {
    {865, 65},  {866, 5},   {867, 60},  {868, 12}, {869, 18},  {880, 1},  {881, -40}, {882, 4},
    {883, 1},   {884, -18}, {885, 4},   {888, 1},  {889, -42}, {890, 5},  {891, 1},   {892, -20},
    {893, 6},   {896, 1},   {897, -44}, {898, 6},  {899, 1},   {900, -24}, {901, 8},
};
// 5 global entries plus 3 bands of 6 entries gives 23.
static_assert(std::size(kOttPreset) == 23);

// Stepped by whole plain units, not normalized fractions.
constexpr std::uint32_t kDeHumHarmonics = 962;
// Its step direction is reversed relative to every other parameter.
constexpr std::uint32_t kGateHysteresis = 824;
// Changing it resets the loudness record and the meter hold history.
constexpr std::uint32_t kLoudnessEnable = 928;
// Selecting the Output or Utility page deselects the rack node.
constexpr std::int32_t kOutputPage = 11;
constexpr std::int32_t kUtilityPage = 12;

// The telemetry readouts a changed setting makes stale.
void blankGate(TelemetrySnapshot& t) {
    t.gateReductionDb = kUnavailable;
    t.gateState = -1;
}
void blankTrack(TelemetrySnapshot& t) {
    t.trackDetectorDb = kUnavailable;
    t.trackKeyState = -1;
}
// All three multiband gain readouts become NaN.
void blankMultiband(TelemetrySnapshot& t) { t.multibandGainDb = nanFloats<3>(); }
void blankClip(TelemetrySnapshot& t) {
    t.clipInputPeakDb = kUnavailable;
    t.clipOutputPeakDb = kUnavailable;
}

// 880 is a multiple of 8, so id % 8 is the slot inside a band block. For example, 889 gives 1 and
// counts, while 886 gives 6 and does not.
bool isMultibandSetting(std::uint32_t id) {
    return (id >= 864 && id <= 869) || (id >= 880 && id <= 903 && id % 8 <= 5);
}

}  // namespace

// ---- reading and writing parameters ------------------------------------------------------

double EditorWindow::normalizedValue(std::uint32_t id) const { return model().normalizedValue(id); }

// Each call builds a fresh ControlModel, so the answer reflects the current Host values and
// telemetry.
bool EditorWindow::isParameterApplicable(std::uint32_t id) const { return model().isParameterApplicable(id); }

bool EditorWindow::isControlEnabled(const Control& control) const { return model().isControlEnabled(control); }

void EditorWindow::setParameter(std::uint32_t id, double x) {
    if (closing_ || !isParameterApplicable(id) || !std::isfinite(x)) return;
    const double v = std::clamp(x, 0.0, 1.0);
    const double previous = normalizedValue(id);
    if (previous == v) return;
    Host& h = host();
    h.beginEdit(id);
    // closing_ and applicability are tested again after beginEdit, but endEdit is still sent so
    // the begin is balanced.
    if (!closing_ && isParameterApplicable(id)) h.performEdit(id, v);
    h.endEdit(id);
    // Switching a stage on, or off after it was on, keeps it in the rack
    // strip; only a stage that stays off is not added.
    if (params::stageEnableBit(id) != 0 && !closing_ && !(previous == 0.0 && normalizedValue(id) < 0.5))
        h.setStageInRack(id, true);
    invalidateParameterCaches(id);
    // The EQ response curve is redrawn for every change except dynamics-band parameters, EQ phase
    // and linear resolution.
    if (dynamicsBandOfParameter(id) < 0 && id != ids::kEqPhase && id != ids::kEqLinearResolution)
        eqResponseDirty_ = true;
    repaint();
}

// Other parameters move 0.01 per step, or 0.0025 when fine. For example, 0.50 plus 3 steps gives
// 0.53, or 0.5075 when fine; setParameter clamps the result. Harmonics instead moves by whole
// plain units.
void EditorWindow::stepParameter(std::uint32_t id, int steps, bool fine) {
    const double current = normalizedValue(id);
    if (id == kDeHumHarmonics) {
        setParameter(id, params::toNormalized(id, params::toPlain(id, current) + steps));
        return;
    }
    if (id == kGateHysteresis) steps = -steps;
    setParameter(id, current + steps * (fine ? 0.0025 : 0.01));
}

// Chain bypass blanks every readout listed here. Other ids blank only their own stage's readout,
// and the Track readout is blanked only by ids 800 and 808. The loudness enable also clears the
// refusal flag and the meter hold history.
void EditorWindow::invalidateParameterCaches(std::uint32_t id) {
    TelemetrySnapshot& t = *telemetry_;
    const bool all = id == ids::kChainBypass;
    if (all || (id >= 816 && id <= 824)) blankGate(t);
    if (all || id == 800 || id == 808) blankTrack(t);
    if (all || (id >= 832 && id <= 839)) t.deEsserReductionDb = kUnavailable;
    if (all || (id >= 848 && id <= 852)) t.transientGainDb = kUnavailable;
    if (all || isMultibandSetting(id)) blankMultiband(t);
    if (all || (id >= 912 && id <= 919)) blankClip(t);
    if (all || (id >= 929 && id <= 932)) t.finishReductionDb = kUnavailable;
    if (id == kLoudnessEnable) {
        t.loudness = LoudnessRecord{};
        loudnessResetRefused_ = false;
        meterHolds_.clearHistory();
    }
}

// ---- the multi-parameter gesture ------------------------------------------------------------

void EditorWindow::beginParameterGesture() {
    // d refers to the stored drag itself. A reentrant endParameterGesture that resets it shows up
    // here as count 0.
    ParameterDrag& d = parameterDrag_;
    // Nothing starts without parameters or a pressed band.
    if (d.count == 0 && d.pressedBand < 0) return;
    if (window_ && !window_->hasCapture() && !closing_) window_->setCapture();
    // A gesture without mouse capture is dropped entirely, before any edit is begun.
    if (closing_ || !window_ || !window_->hasCapture()) {
        d = ParameterDrag{};
        return;
    }
    Host& h = host();
    // An edit group is opened only when more than one parameter moves together.
    if (d.count > 1) {
        d.groupOpened = h.beginEditGroup();
        if (closing_ || d.count == 0) {
            if (d.groupOpened) h.endEditGroup();
            d.groupOpened = false;
            return;
        }
    }
    for (std::size_t i = 0; i < d.count; ++i) {
        // begun is counted before each beginEdit. endParameterGesture then ends exactly the edits
        // that were begun, even if this loop stops early.
        ++d.begun;
        h.beginEdit(d.ids[i]);
        if (closing_ || d.count == 0) return;
    }
}

// The drag is copied and cleared first, so a reentrant call finds count 0 and returns at once.
void EditorWindow::endParameterGesture(bool revert) {
    if (parameterDrag_.count == 0) return;
    const ParameterDrag d = parameterDrag_;
    parameterDrag_ = ParameterDrag{};
    Host& h = host();
    for (std::size_t i = 0; i < d.begun && i < d.count; ++i) {
        const std::uint32_t id = d.ids[i];
        // A revert restores start values only when the drag moved and the parameter is still
        // applicable and changed. This happens before the edits end, so each restore falls inside
        // its open edit.
        if (revert && d.moved && !closing_ && isParameterApplicable(id) && normalizedValue(id) != d.startValues[i]) {
            h.performEdit(id, d.startValues[i]);
            invalidateParameterCaches(id);
            if (dynamicsBandOfParameter(id) < 0) eqResponseDirty_ = true;
        }
    }
    for (std::size_t i = 0; i < d.begun && i < d.count; ++i) h.endEdit(d.ids[i]);
    if (d.groupOpened) h.endEditGroup();
    releaseFrozenInspector();
    if (window_ && window_->hasCapture()) window_->releaseCapture();
    repaint();
}

// ---- overlays, pages and rack nodes ------------------------------------------------------

void EditorWindow::closeOverlayState(OverlayMode closed) {
    state_.overlay = OverlayMode::None;
    hoveredGateHandle_ = 0;
    pressedRackControlHeld_ = false;
    pressedControl_ = -1;
    hoveredControl_ = -1;
    focusedControl_ = closed == OverlayMode::Advanced ? 1 : 0;
}

void EditorWindow::setOverlayMode(OverlayMode m) {
    if (m == state_.overlay) return;
    // The Advanced overlay is refused on pages without an advanced row.
    if (m == OverlayMode::Advanced && !model().hasAdvancedRow()) return;
    cancelRackSlotDrag();
    // Opening any overlay stops a band audition without reverting.
    if (m != OverlayMode::None) stopBandAudition(false);
    if (closing_) return;
    const OverlayMode before = state_.overlay;
    state_.overlay = m;
    hoveredGateHandle_ = 0;
    pressedRackControlHeld_ = false;
    pressedControl_ = -1;
    hoveredControl_ = -1;
    if (m != OverlayMode::None) {
        focusedControl_ = -1;
        // focusedControl_ was set to -1, so the first enabled control of the overlay's list gets
        // focus. Starting from -1 means starting at n-1, and the first step wraps to 0.
        moveControlFocus(+1);
    } else {
        focusedControl_ = before == OverlayMode::Advanced ? 1 : 0;
    }
    repaint();
}

// Unless forced, reselecting the current page does nothing, and an unavailable page is never
// shown. Hover and MIDI learn are cancelled before the page changes.
void EditorWindow::showStage(PageKind page, bool force) {
    if (!force && page == state_.page) return;
    if (!model().isPageAvailable(static_cast<std::int32_t>(page))) return;
    clearHover();
    if (closing_) return;
    host().cancelMidiLearn();
    if (closing_) return;
    // The analyzer and EQ spectra are reset when leaving for a non-EQ page or when forced. A
    // forced switch also resets the band selection and marks the response dirty.
    if (force || page != PageKind::Eq) {
        resetAnalyzerForPageChange(analyzer_);  // a fresh match, no grab, no freeze
        telemetry_->eqSpectraValid = false;
        if (force) eqPage_.bandSelection = 0;
    }
    state_.page = page;
    if (page == PageKind::Glue) glueHistory_.reset();
    if (page == PageKind::Eq) {
        spectrumPathsDirty_ = true;
        if (force) eqResponseDirty_ = true;
    }
    // If the selected Multiband band has no parameters, selection moves to the lowest band that
    // has them. If none has, the selection stays as it was.
    if (page == PageKind::Multiband && !model().hasMultibandBand(state_.selectedMultibandBand)) {
        for (std::int32_t b = 0; b < 3; ++b)
            if (model().hasMultibandBand(b)) {
                state_.selectedMultibandBand = b;
                break;
            }
    }
    pressedControl_ = -1;
    hoveredControl_ = -1;
    if (state_.overlay != OverlayMode::Rack)
        focusedControl_ = page == PageKind::Output ? 2 : page == PageKind::Utility ? 3 : 0;
    onTick();
    repaint();
}

// Enable ids that map to no stage kind are ignored. The Host must accept the selection first.
// Switching to a different node forces showStage, so the page is reset even when it stays the same
// kind.
void EditorWindow::selectModule(std::uint32_t node, std::uint32_t enableId) {
    const std::int32_t kind = stageKindOfEnableId(enableId);
    if (kind < 0) return;
    const bool ok = host().selectRackStage(static_cast<std::int32_t>(node));
    if (!ok || closing_) return;
    const bool changed = node != selectedRackNode_;
    selectedRackNode_ = node;
    showStage(static_cast<PageKind>(kind), changed);
}

bool EditorWindow::readRackEntries(std::vector<RackEntry>& entries) const {
    return model().readRackEntries(entries);
}

// The strip shows 10 entries. Example: with 14 entries, offset 3 and step +2, the limit is 4 and
// the new offset is clamp(5, 0, 4) = 4. The function returns false when the offset does not
// change.
bool EditorWindow::scrollRackStrip(int step) {
    std::vector<RackEntry> entries;
    if (!readRackEntries(entries) || entries.empty() || step == 0) return false;
    const std::int32_t limit = std::max(static_cast<std::int32_t>(entries.size()) - 10, 0);
    const std::int32_t first = std::clamp(std::min(state_.rackScrollOffset, limit) + step, 0, limit);
    if (first == state_.rackScrollOffset) return false;
    state_.rackScrollOffset = first;
    focusedControl_ = pressedControl_ = hoveredControl_ = -1;
    repaint();
    return true;
}

// Focus wraps around the current list and skips hold-solo and disabled controls. At most n
// candidates are tried, and focus stays where it was when none qualifies. Example: with 5
// controls, index 4 moving +1 goes to 0.
void EditorWindow::moveControlFocus(int direction) {
    const std::vector<Control> controls = currentControls();
    const auto n = static_cast<std::int32_t>(controls.size());
    if (n == 0 || direction == 0) return;
    const ControlModel m = model();
    std::int32_t i = focusedControl_;
    if (i < 0 || i >= n) i = direction > 0 ? n - 1 : 0;
    for (std::int32_t k = 0; k < n; ++k) {
        i = ((i + (direction > 0 ? 1 : -1)) % n + n) % n;
        const Control& c = controls[static_cast<std::size_t>(i)];
        if (c.kind == ControlKind::holdSolo || !m.isControlEnabled(c)) continue;
        focusedControl_ = i;
        return;
    }
}

// ---- band audition and hover ---------------------------------------------------------------

void EditorWindow::stopBandAudition(bool revert) {
    // The stop is sent when a band was auditioned or an earlier stop is still owed.
    // auditionInCall_ keeps a reentrant call from sending it twice. A refused stop stays pending
    // and is sent again on the next call.
    const std::int32_t b = auditionedBand_;
    auditionedBand_ = -1;
    auditionStopPending_ = b >= 0 || auditionStopPending_;
    if (auditionStopPending_ && !auditionInCall_) {
        auditionInCall_ = true;
        const bool ok = host().auditionEqBand(-1);
        auditionInCall_ = false;
        auditionStopPending_ = !ok;
        repaint();
    }
    syncRequestState();
    // Only a real audition ends the gesture tied to the pressed band and releases capture.
    if (b >= 0) {
        pressedControl_ = -1;
        if (parameterDrag_.pressedBand == b) endParameterGesture(revert);
        if (window_ && window_->hasCapture()) window_->releaseCapture();
    }
}

// Does nothing unless a rack tile is held. Otherwise it clears the drag, the press and the
// capture.
void EditorWindow::cancelRackSlotDrag() {
    if (!rackDrag_.held) return;
    rackDrag_ = RackTileDrag{};
    pressedControl_ = -1;
    if (window_ && window_->hasCapture()) window_->releaseCapture();
    repaint();
}

void EditorWindow::clearHover() { eqPage().clearHover(); }

// The first free band at that frequency and gain (the EQ page model's rule).
void EditorWindow::addBandAt(double hz, double db) { eqPage().addBandAt(hz, db); }

// ---- Output page requests ------------------------------------------------------------------

MonitorSettings EditorWindow::monitoringBase() const noexcept {
    // While a request is pending, the requested settings count as current. The telemetry bits
    // still show the old state at that point.
    if (state_.monitoringChangePending) return state_.requestedMonitoring;
    const auto& bits = telemetry_->playback.monitor;
    MonitorSettings s;
    s.comparison = bits[0] ? 1 : 0;
    s.listenB = bits[1] ? 1 : 0;
    s.bSource = bits[2] ? 1 : 0;
    s.fourthSwitch = bits[3] ? 1 : 0;
    return s;
}

// A request equal to the current base sends nothing. Only an accepted request becomes pending,
// with the time it was sent recorded.
void EditorWindow::requestMonitorSource(const MonitorSettings& s) {
    const MonitorSettings base = monitoringBase();
    if (s.comparison == base.comparison && s.listenB == base.listenB && s.bSource == base.bSource &&
        s.fourthSwitch == base.fourthSwitch)
        return;
    const bool ok = host().setMonitoring(s);
    if (closing_) return;
    wavMessage_ = ok ? std::u16string_view{} : std::u16string_view{u"The host did not accept the monitoring change."};
    if (ok) {
        state_.requestedMonitoring = s;
        state_.monitoringChangePending = true;
        monitoringSentMs_ = nowMs();
    }
    repaint();
}

void EditorWindow::sendTransportCommand(std::int32_t command, double seconds) {
    const PlaybackStatusRecord& p = telemetry_->playback;
    // Command numbers outside Play..Clear are ignored. These guards use the wait timers, while
    // isTransportCommandEnabled uses the ControlState flags.
    if (command < kTransportPlay || command > kTransportClear) return;
    if (command == kTransportClear) {
        if (loadWaitUntilMs_ != 0 || transportWaitUntilMs_ != 0 || (p.referenceStatus == 0 && !p.flags[3])) return;
    } else {
        if (!p.flags[3] || transportWaitUntilMs_ != 0 || p.flags[0]) return;
        if (command == kTransportSeek) {
            if (!(p.duration > 0.0)) return;
            // Before a Seek, telemetry is read fresh into incoming_. The Seek is abandoned if the
            // reference changed in the meantime, meaning a different revision or duration, no
            // reference, or flag 0 set.
            TelemetrySnapshot& fresh = *incoming_;
            fresh = TelemetrySnapshot{};
            host().readTelemetry(fresh);
            if (closing_) return;
            const PlaybackStatusRecord& f = fresh.playback;
            if (!f.flags[3] || f.flags[0] || f.referenceRevision != p.referenceRevision || f.duration != p.duration)
                return;
            // Example: 95 s on an 80 s reference seeks to 80 s, and a NaN seeks to 0.
            seconds = std::isfinite(seconds) ? std::clamp(seconds, 0.0, p.duration) : 0.0;
        }
    }
    const bool ok = host().controlReference(static_cast<std::uint32_t>(command), seconds);
    if (closing_) return;
    wavMessage_ = ok ? std::u16string_view{} : std::u16string_view{u"The host did not accept the WAV command."};
    // Further commands are held off until the wait timer clears.
    if (ok) transportWaitUntilMs_ = nowMs() + kWavWaitMs;
    syncRequestState();
    repaint();
}

void EditorWindow::loadWav() {
    const PlaybackStatusRecord& p = telemetry_->playback;
    // Refused while a load is waiting, while the reference status is 1, or while a modal or file
    // dialog is open.
    if (loadWaitUntilMs_ != 0 || p.referenceStatus == 1 || modal_ || fileDialogOpen_ || !window_) return;
    modal_ = fileDialogOpen_ = true;
    const FileDialogResult picked = runFileDialogInApartment(window_, FileDialogKind::wavOpen);
    modal_ = fileDialogOpen_ = false;
    if (closing_ || picked.status == FileDialogStatus::cancelled) return;
    const std::u16string& path = picked.path;
    if (picked.status != FileDialogStatus::ok) {
        wavMessage_ = u"Could not open the WAV picker.";
        repaint();
        return;
    }
    // Read before the load. Only a first reference switches monitoring to A with the WAV as the B
    // source.
    const bool hadReference = telemetry_->playback.flags[3] || telemetry_->playback.referenceStatus == 2;
    const bool ok = host().loadReference(path);
    if (closing_) return;
    if (!ok) {
        wavMessage_ = u"The host did not accept the WAV load.";
        repaint();
        return;
    }
    wavMessage_ = {};
    loadWaitUntilMs_ = nowMs() + kWavWaitMs;
    syncRequestState();
    if (!hadReference) {
        MonitorSettings s = monitoringBase();
        s.listenB = 0;
        s.bSource = 1;
        requestMonitorSource(s);
    }
    repaint();
}

// ---- the dispatcher ----------------------------------------------------------------------

void EditorWindow::activateControl(const Control& c, bool fromKeyboard) {
    // Disabled controls and a closing window are ignored. Every handled kind ends with one repaint
    // unless closing.
    if (closing_ || !isControlEnabled(c)) return;
    const std::uint32_t param = c.parameterId;
    const std::int32_t arg = c.argument;
    switch (c.kind) {
        case ControlKind::openRackPanel: setOverlayMode(OverlayMode::Rack); break;
        case ControlKind::openAdvancedPanel: setOverlayMode(OverlayMode::Advanced); break;
        case ControlKind::openSessionBrowser: openSessionBrowser(); break;
        case ControlKind::sizeMenu: showFullscreenMenu(); break;
        case ControlKind::openAddModulePopup: setOverlayMode(OverlayMode::AddModule); break;
        case ControlKind::scrollRackStrip: scrollRackStrip(arg); break;
        case ControlKind::selectModule:
            if (c.nodeId != 0) selectModule(c.nodeId, c.nodeEnableId);
            else showStage(static_cast<PageKind>(arg), false);
            break;
        case ControlKind::toggleModuleActive:
            // A rack node flips the Host's active state. A fixed stage toggles its enable
            // parameter at the 0.5 threshold.
            if (c.nodeId != 0) host().setRackStageActive(static_cast<std::int32_t>(c.nodeId), !c.nodeActive);
            else setParameter(param, normalizedValue(param) < 0.5 ? 1.0 : 0.0);
            break;
        case ControlKind::removeModule: removeModule(c); break;
        case ControlKind::addModule:
            pointerActivation_ = !fromKeyboard;
            setOverlayMode(OverlayMode::Rack);
            // The overlay opens first, then the enable is set to 1. That write also puts the stage
            // in the rack through setParameter.
            setParameter(param, 1.0);
            break;
        case ControlKind::addRackModule: addRackModule(c, fromKeyboard); break;
        case ControlKind::selectPage: selectPage(arg, fromKeyboard); break;
        case ControlKind::toggleBandDynamics:
            eqPage_.inspectorExpanded = arg != 0;
            hoveredControl_ = -1;
            break;
        case ControlKind::toggleParameter:
        case ControlKind::chainBypass: setParameter(param, normalizedValue(param) >= 0.5 ? 0.0 : 1.0); break;
        case ControlKind::analyzerMenu:
        case ControlKind::eqCharacterMenu:
        case ControlKind::clipQualityMenu:
        case ControlKind::bandShapeMenu:
        case ControlKind::bandPlacementMenu:
        case ControlKind::multibandModeMenu:
        case ControlKind::displayRangeMenu:
        case ControlKind::eqPhaseMenu:
        case ControlKind::bandsMenu:
        case ControlKind::bSourceMenu: showSpectrumMenu(c); break;
        case ControlKind::resetZoom: eqPage().setFrequencyView(0.0, 1.0); break;
        // Any spectrum grab is cancelled first. Argument 0 toggles the input trace, 1 the output
        // trace, and anything else the key trace. The key trace case also unfreezes the spectrum
        // and ticks at once.
        case ControlKind::toggleSpectrumTrace:
            if (!analyzer_.grabCandidates.empty()) cancelSpectrumGrab(analyzer_);
            if (arg == 0) analyzer_.showInputTrace = !analyzer_.showInputTrace;
            else if (arg == 1) analyzer_.showOutputTrace = !analyzer_.showOutputTrace;
            else {
                analyzer_.showKeyTrace = !analyzer_.showKeyTrace;
                analyzer_.spectrumFrozen = false;
                onTick();
            }
            spectrumPathsDirty_ = true;
            break;
        case ControlKind::selectEqCompareSlot:
            if (host().selectEqCompareSlot(arg) && !closing_) {
                eqResponseDirty_ = true;
                onTick();
            }
            break;
        case ControlKind::addBand:
            // At full range a new band starts at 1 kHz; a zoomed view adds it
            // in the middle of what it shows.
            addBandAt(eqPage_.viewSpan < 1.0 ? eqPage().frequencyAtX(layout::eqGraph.x + layout::eqGraph.width / 2) : 1000.0,
                      0.0);
            break;
        case ControlKind::holdSolo: break;  // the audition is a press and hold
        // The argument is the choice's plain value.
        case ControlKind::choiceButton: setParameter(param, params::toNormalized(param, arg)); break;
        case ControlKind::selectMultibandBand: state_.selectedMultibandBand = arg; break;
        case ControlKind::loadOttPreset: loadOttPreset(); break;
        case ControlKind::selectMeterView:
            state_.meterView = arg;
            hoveredControl_ = -1;
            break;
        // After an accepted reset, the loudness record is cleared locally without waiting for
        // telemetry, and a reset is marked pending.
        case ControlKind::resetLoudness: {
            const bool ok = host().resetLoudness();
            if (closing_) return;
            loudnessResetRefused_ = !ok;
            if (ok) {
                LoudnessRecord& l = telemetry_->loudness;
                l.values = nanFloats<4>();
                l.seconds = 0.0;
                l.active = true;
                l.resetPending = true;
                l.limitReached = false;
                meterHolds_.clearHistory();
            }
            break;
        }
        case ControlKind::setHarmonics: setParameter(kDeHumHarmonics, params::toNormalized(kDeHumHarmonics, arg)); break;
        case ControlKind::noiseLearn: {
            const bool ok = host().learnNoise(arg);
            if (closing_) return;
            noiseLearn_.refused = !ok;
            if (ok) {
                noiseLearn_.action = arg;
                noiseLearn_.outstanding = true;
                // Only a fresh learn (action 0) records whether it retakes an existing profile,
                // meaning profile state 2 or 3.
                if (arg == 0)
                    state_.noiseLearnReplacesProfile =
                        telemetry_->noise.profileState == 2 || telemetry_->noise.profileState == 3;
                telemetry_->noise.actionPending = true;
                telemetry_->noise.captureInsufficient = false;
            }
            break;
        }
        case ControlKind::toggleGuide: noiseLearn_.guideShown = !noiseLearn_.guideShown; break;
        // Argument 0 toggles comparison, 1 selects A, 2 selects B, and 3 toggles the fourth
        // switch. Any other argument sends the base unchanged, which requestMonitorSource ignores.
        case ControlKind::monitoringToggle: {
            MonitorSettings s = monitoringBase();
            if (arg == 0) s.comparison = s.comparison ? 0 : 1;
            else if (arg == 1) s.listenB = 0;
            else if (arg == 2) s.listenB = 1;
            else if (arg == 3) s.fourthSwitch = s.fourthSwitch ? 0 : 1;
            requestMonitorSource(s);
            break;
        }
        case ControlKind::transport: sendTransportCommand(arg, 0.0); break;
        case ControlKind::loadWav: loadWav(); break;
        case ControlKind::referencePosition:
        case ControlKind::positionSeconds:
            // Only keyboard activation opens the position entry; pointer activation does nothing
            // here.
            if (fromKeyboard) beginPositionEntry(c);
            break;
        case ControlKind::knob:
            if (fromKeyboard) beginValueEntry(c);
            break;
    }
    if (!closing_) repaint();
}

// In fixed-stage mode (node 0), the enable is switched off. The tile is dropped only if the value
// really ended below 0.5.
void EditorWindow::removeModule(const Control& c) {
    Host& h = host();
    if (c.nodeId == 0) {
        setParameter(c.parameterId, 0.0);
        if (closing_) return;
        if (normalizedValue(c.parameterId) < 0.5) {
            h.setStageInRack(c.parameterId, false);
            hoveredControl_ = focusedControl_ = -1;
        }
        return;
    }
    if (!h.removeRackStage(static_cast<std::int32_t>(c.nodeId)) || closing_) return;
    focusedControl_ = hoveredControl_ = -1;
    // If the removed node was selected, the next selection is the entry with the same enable id.
    // Failing that it is the first entry, and failing that node 0.
    if (c.nodeId != selectedRackNode_) return;
    std::vector<RackEntry> entries;
    readRackEntries(entries);
    selectedRackNode_ = 0;
    const RackEntry* next = nullptr;
    for (const RackEntry& e : entries)
        if (e.enableId == c.parameterId) {
            next = &e;
            break;
        }
    if (!next && !entries.empty()) next = &entries.front();
    if (next) selectModule(static_cast<std::uint32_t>(next->nodeId), next->enableId);
    else h.selectRackStage(0);
}

// The rack overlay opens before the stage is added. A node id of 0 means the Host added nothing.
void EditorWindow::addRackModule(const Control& c, bool fromKeyboard) {
    pointerActivation_ = !fromKeyboard;
    setOverlayMode(OverlayMode::Rack);
    if (closing_) return;
    const std::int32_t node = host().addRackStage(c.parameterId);
    if (node == 0 || closing_) return;
    std::vector<RackEntry> entries;
    readRackEntries(entries);
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].nodeId == node) {
            // The scroll shows the new entry. Example: with 15 entries and the new one at index
            // 14, the limit is 5 and the offset becomes 5.
            const auto limit = std::max(static_cast<std::int32_t>(entries.size()) - 10, 0);
            state_.rackScrollOffset = std::min(static_cast<std::int32_t>(i), limit);
            selectModule(static_cast<std::uint32_t>(node), entries[i].enableId);
            break;
        }
}

// Any open overlay is closed first. Output and Utility then deselect the rack node before the page
// is shown.
void EditorWindow::selectPage(std::int32_t page, bool fromKeyboard) {
    if (state_.overlay != OverlayMode::None) {
        pointerActivation_ = !fromKeyboard;
        cancelRackSlotDrag();
        if (!closing_) {
            closeOverlayState(state_.overlay);
            repaint();
        }
    }
    if (closing_) return;
    if (selectedRackNode_ != 0 && (page == kOutputPage || page == kUtilityPage)) {
        host().selectRackStage(0);
        if (closing_) return;
        selectedRackNode_ = 0;
    }
    showStage(static_cast<PageKind>(page), false);
}

// Nothing is written unless all 23 parameters exist. Each write goes through setParameter, which
// skips values already equal and settings still inapplicable.
void EditorWindow::loadOttPreset() {
    for (const OttValue& v : kOttPreset)
        if (!host().hasParameter(v.id)) return;
    for (const OttValue& v : kOttPreset) {
        if (closing_) return;
        setParameter(v.id, params::toNormalized(v.id, v.plain));
    }
}

// ---- the Clip page's operating point ----------------------------------------------------------

// Where the clip threshold sits on the transfer graph (page space): input
// -84..+12 dB left to right, output +12..-84 dB top to bottom. The Clip
// painter draws its marker at the same point.
vask::platform::PointF EditorWindow::clipOperatingPoint() const { return clipOperatingPointOf(model()); }

}  // namespace tavro::ui
