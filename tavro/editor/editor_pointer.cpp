// Pointer input: hit testing, which gesture a press starts, how each drag
// maps the pointer to parameter values, and what a release does. One
// gesture at a time; it owns the mouse capture from press to release. The
// EQ graph's band handles, marquee and tools belong to the EQ page model.
#include <algorithm>
#include <cmath>

#include "tavro/editor/editor_window.h"
#include "tavro/editor/layout.h"
#include "tavro/pages/rack_strip_painting.h"
#include "tavro/pages/spectrum_match.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {

namespace {

namespace vp = vask::platform;

// Press-to-drag thresholds in pointer units. Until the pointer leaves the box of this half-size
// around the press, nothing is written.
constexpr float kPtrPointerDeadZone = 2.0f;        // a knob or band press jitters this far without writing
constexpr float kPtrRackTileDeadZone = 5.0f;       // a rack tile moves this far before it is dragged
// While a rack tile is held over a scroll arrow, the strip scrolls at most once per this many
// milliseconds.
constexpr std::uint64_t kPtrRackAutoScrollMs = 160;
constexpr double kPtrKnobTravel = 192.0;           // units of travel right or up for the whole range
constexpr double kPtrFineFactor = 0.2;             // Shift
// Parameter ids that the hit tests, graph handles and knob drags below treat specially.
constexpr std::uint32_t kPtrGateThreshold = 818;
constexpr std::uint32_t kPtrGateHysteresisId = 824;
constexpr std::uint32_t kPtrTrackThreshold = 801;
constexpr std::uint32_t kPtrDeEsserFrequency = 834;
constexpr std::uint32_t kPtrClipThreshold = 914;
constexpr std::uint32_t kPtrOutputCeiling = 930;
constexpr std::uint32_t kPtrTransientAttack = 849;
constexpr std::uint32_t kPtrTransientSustain = 850;
constexpr std::uint32_t kPtrDeHumLine = 961;
constexpr std::uint32_t kPtrDeHumHarmonicsId = 962;
constexpr std::uint32_t kPtrDeHumDepth = 963;

// Drag kinds.
constexpr std::int32_t kPtrControlDrag = 0;
// Graph drags (every kind except kPtrControlDrag) follow the page-space point through
// updateGraphDrag. Knob drags follow the window point through updateControlDrag.
constexpr std::int32_t kPtrHandleDrag = 1;
constexpr std::int32_t kPtrTransientPlane = 2;
constexpr std::int32_t kPtrDeHumDepthLine = 3;
// Stored in eqPan_.marker, so a middle-button release ends only a pan the middle button began.
constexpr std::int32_t kPtrPanMiddleButton = 519;  // the pan marker of a middle-button pan

// Clamps to the normalized range 0..1.
double pointerUnit(double v) noexcept { return std::clamp(v, 0.0, 1.0); }

// Maps a window point to page space: x is scaled about 1, and y is shifted from 62 to 96 and
// scaled. Example: (1, 62) maps to (1, 96).
vp::PointF pointerPageSpaceOf(vp::PointF p) noexcept {
    return {1 + (p.x - 1) / layout::pageScaleX, 96 + (p.y - 62) / layout::pageScaleY};
}
// Overlays are scaled only horizontally, so their points keep the window's y.
float pointerOverlayXOf(float x) noexcept { return 1 + (x - 1) / layout::pageScaleX; }

bool pointerInside(const RectF& r, vp::PointF p) noexcept { return r.contains(p.x, p.y); }

// The gate graph's x of a level in dB (-104..0).
double pointerGateX(double level) noexcept { return (level + 104) / 104 * 986 + 67; }

// Ids 880..903 form three blocks of 8, and only the first six ids of each block count. Example:
// 885 (offset 5) is a threshold, 886 (offset 6) is not.
bool pointerIsMultibandThreshold(std::uint32_t id) noexcept {
    return id >= 880 && id <= 903 && (id - 880) % 8 < 6;
}

}  // namespace

// ---- hit tests ------------------------------------------------------------------------------

std::int32_t EditorWindow::controlAt(vp::PointF p) const {
    // The first enabled control, in list order, whose display rect contains the window point wins.
    const std::vector<Control> controls = currentControls();
    const bool overlayOpen = state_.overlay != OverlayMode::None;
    // The clip dot is tested in page space. While the pointer is on it, any control of style 5
    // counts as hit as well.
    const bool dot = isOnClipThresholdDot(pointerPageSpaceOf(p));
    const ControlModel m = model();
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const Control& c = controls[i];
        if ((pointerInside(controlDisplayRect(c, overlayOpen), p) || (dot && c.style == 5)) && m.isControlEnabled(c))
            return static_cast<std::int32_t>(i);
    }
    return -1;
}

// Gives 0 when the gate threshold is not applicable. The hysteresis lane also gives 0 unless
// hysteresis itself is applicable.
std::uint32_t EditorWindow::gateHandleAt(vp::PointF q) const {
    if (!isParameterApplicable(kPtrGateThreshold)) return 0;
    if (pointerInside(layout::gateThresholdLane, q)) return kPtrGateThreshold;
    if (pointerInside(layout::gateHysteresisLane, q)) return isParameterApplicable(kPtrGateHysteresisId) ? kPtrGateHysteresisId : 0;
    return 0;
}

bool EditorWindow::isOnTrackCompThreshold(vp::PointF q) const {
    if (state_.page != PageKind::TrackComp || !isParameterApplicable(kPtrTrackThreshold)) return false;
    const RectF& g = layout::trackCompGraph;
    if (q.y < g.y - 10 || q.y >= g.y + g.height) return false;
    const double plain = params::toPlain(kPtrTrackThreshold, normalizedValue(kPtrTrackThreshold));
    return std::abs(q.x - (pointerUnit((plain + 72) / 84) * 818 + 67)) <= 10;
}

std::uint32_t EditorWindow::multibandThresholdAt(vp::PointF q) const {
    // Only bands 0..2 have thresholds. Example: band 1 gives id 889 in the below lane and 892 in
    // the above lane.
    const std::int32_t m = state_.selectedMultibandBand;
    if (m < 0 || m > 2) return 0;
    std::uint32_t id = 0;
    if (pointerInside(layout::multibandBelowLane, q)) id = 881 + 8 * static_cast<std::uint32_t>(m);
    else if (pointerInside(layout::multibandAboveLane, q)) id = 884 + 8 * static_cast<std::uint32_t>(m);
    return id != 0 && isParameterApplicable(id) ? id : 0;
}

bool EditorWindow::isOnClipThresholdDot(vp::PointF q) const {
    // The dot is live only on the Clip page with no overlay open. Its hit box reaches 12 units
    // sideways and 10 vertically from the operating point.
    if (state_.page != PageKind::Clip || state_.overlay != OverlayMode::None || !isParameterApplicable(kPtrClipThreshold))
        return false;
    const vp::PointF dot = clipOperatingPoint();
    return std::abs(q.x - dot.x) <= 12 && std::abs(q.y - dot.y) <= 10;
}

bool EditorWindow::hasTransientHandle() const {
    // The transient plane moves attack and sustain together, so the handle exists only when both
    // are applicable.
    return isParameterApplicable(kPtrTransientAttack) && isParameterApplicable(kPtrTransientSustain);
}

vp::PointF EditorWindow::transientHandlePosition() const {
    // Sustain maps to x 151..1026. Attack maps to y, with 1 at the top (161) and 0 at 399.
    return {static_cast<float>(normalizedValue(kPtrTransientSustain) * 875 + 151),
            static_cast<float>(161 + 238 - normalizedValue(kPtrTransientAttack) * 238)};
}

// ---- drag starts ----------------------------------------------------------------------------

bool EditorWindow::beginParameterDrag(vp::PointF press, std::int32_t band, std::uint32_t a, std::uint32_t b,
                                      std::int32_t kind) {
    // Resets the drag, then takes a and b in that order, skipping zero ids, inapplicable ones, and
    // any beyond kMaxGestureParameters. Start and last values both begin at the current normalized
    // value. The gesture is begun even when nothing was taken; the result says whether any
    // parameter was.
    parameterDrag_ = ParameterDrag{};
    ParameterDrag& d = parameterDrag_;
    d.press = press;
    d.pressedBand = band;
    d.kind = kind;
    for (std::uint32_t id : {a, b}) {
        if (id == 0 || d.count >= kMaxGestureParameters || !isParameterApplicable(id)) continue;
        d.ids[d.count] = id;
        d.startValues[d.count] = d.lastValues[d.count] = normalizedValue(id);
        ++d.count;
    }
    beginParameterGesture();
    return parameterDrag_.count != 0;
}

// ---- the press ------------------------------------------------------------------------------

bool EditorWindow::pointerGestureRunning() const noexcept {
    // Any of these means a gesture owns the pointer: new presses are ignored, and keys other than
    // Esc are held back.
    return parameterDrag_.count != 0 || rackDrag_.held || scrubActive_ || auditionHold_ || eqGestureRunning();
}

void EditorWindow::onMouseDown(vp::PointF p, vp::Modifiers mods) {
    // These flags are cleared on every press, including presses that a running gesture ignores.
    clickOutsideOverlay_ = false;
    grabClick_ = false;
    if (closing_ || pointerGestureRunning()) return;
    const vp::PointF q = pointerPageSpaceOf(p);

    if (state_.overlay != OverlayMode::None) {
        // The Utility tab counts only when at least one of these parameters exists.
        const bool utilityShown = model().anyParameterExists(std::array<std::uint32_t, 10>{
            944, 945, 946, 947, 948, 949, 950, 951, 952, 953});
        if (pointerInside(layout::outputTab, p) || (pointerInside(layout::utilityTab, p) && utilityShown)) {
            // The Output and Utility tabs act through the overlay: it closes and the tab is pressed.
            commitValueEntry(true);
            if (closing_) return;
            cancelRackSlotDrag();
            if (closing_) return;
            closeOverlayState(state_.overlay);
            repaint();
        } else {
            commitValueEntry(true);
            if (closing_) return;
            if (window_) window_->setFocus();
            if (closing_) return;
            focusCueShown_ = false;
            // A press outside the overlay body (x in overlay space) only changes or closes the
            // overlay and is consumed. From Advanced, the Rack tab opens Rack and the Advanced tab
            // closes the overlay; from AddModule, a press on the rack strip returns to Rack.
            if (!pointerInside(overlayBody(), {pointerOverlayXOf(p.x), p.y})) {
                clickOutsideOverlay_ = true;
                const OverlayMode open = state_.overlay;
                if (pointerInside(layout::rackTab, p))
                    setOverlayMode(open == OverlayMode::Advanced ? OverlayMode::Rack : OverlayMode::None);
                else if (pointerInside(layout::advancedTab, p))
                    setOverlayMode(open == OverlayMode::Advanced ? OverlayMode::None : OverlayMode::Advanced);
                else if (open == OverlayMode::AddModule && pointerInside(layout::rackStrip, {pointerOverlayXOf(p.x), p.y}))
                    setOverlayMode(OverlayMode::Rack);
                else
                    setOverlayMode(OverlayMode::None);
                return;
            }
            pressedControl_ = controlAt(p);
            if (pressedControl_ >= 0) {
                focusedControl_ = pressedControl_;
                const std::vector<Control> controls = currentControls();
                const Control c = controls[static_cast<std::size_t>(pressedControl_)];
                // Controls tied to a rack node are remembered, so the release can check that the
                // same node and kind are still under the pointer after the tiles may have moved.
                if (c.nodeId != 0) {
                    pressedRackControl_ = c;
                    pressedRackControlHeld_ = true;
                    if (c.kind == ControlKind::selectModule) {
                        // Starts a tile drag in overlay space: held and not yet moved. Zeroing
                        // rackLastScrollMs_ lets the first auto-scroll happen at once.
                        rackDrag_ = RackTileDrag{true, false, c.nodeId, {pointerOverlayXOf(p.x), p.y}};
                        rackDragPress_ = rackDrag_.point;
                        rackLastScrollMs_ = 0;
                        if (window_) window_->setCapture();
                        repaint();
                        return;
                    }
                }
                // Knobs start a drag. Other controls only take the capture, so the release can
                // judge a click.
                if (c.kind == ControlKind::knob) beginParameterDrag(p, -1, c.parameterId, 0, kPtrControlDrag);
                else if (window_) window_->setCapture();
            }
            repaint();
            return;
        }
    }

    // Without an overlay: the EQ page's note ruler and axis strip come first.
    if (eqPressBeforeControls(p, q)) return;
    // An open value entry is applied, or dropped by the analyzer's own menus.
    if (valueEntryOpen()) {
        // The open entry is applied unless the press lands on the analyzer or display-range menu,
        // which drop it.
        const std::int32_t candidate = controlAt(p);
        bool discard = false;
        if (candidate >= 0) {
            const std::vector<Control> controls = currentControls();
            const ControlKind kind = controls[static_cast<std::size_t>(candidate)].kind;
            discard = kind == ControlKind::analyzerMenu || kind == ControlKind::displayRangeMenu;
        }
        commitValueEntry(!discard);
        if (closing_) return;
    }
    if (window_) window_->setFocus();
    if (closing_) return;
    focusCueShown_ = false;
    // Hit testing happens after the entry is committed and focus is taken, because both can change
    // the control list.
    const std::int32_t hit = controlAt(p);

    // While Spectrum Grab candidates are shown, a press in the EQ graph takes the one it hits (a -3 dB bell
    // at its frequency) and does nothing else either way.
    if (hit < 0 && state_.page == PageKind::Eq && !analyzer_.grabCandidates.empty() && layout::eqGraph.contains(q.x, q.y)) {
        // The grab is cancelled before the band is added. A press in the graph that misses every
        // candidate still ends here without starting anything.
        const std::int32_t taken = grabCandidateAt(analyzer_, eqPage(), eqPage_.displayTilt, q);
        if (taken >= 0) {
            const double hz = analyzer_.grabCandidates[static_cast<std::size_t>(taken)].frequencyHz;
            grabClick_ = true;
            cancelSpectrumGrab(analyzer_);
            repaint();
            eqPage().addBandAt(hz, -3.0);
        }
        return;
    }
    // The EQ graph (tools, width and band handles, marquee), then the stage pages' graph handles.
    if (hit < 0 && eqPressWithoutControl(p, q, mods)) return;
    // The stage pages' graph handles come before the controls: a handle whose
    // reach overlaps a control (the clip dot and its "Threshold" box, the
    // De-Hum depth line near 0 dB and the harmonic markers above it) is
    // dragged, not the control.
    if (handlePress(p, q)) return;

    pressedControl_ = hit;
    if (hit >= 0) {
        focusedControl_ = hit;
        const std::vector<Control> controls = currentControls();
        const Control& c = controls[static_cast<std::size_t>(hit)];
        if (c.inspector) eqInspectorControlPressed();
        switch (c.kind) {
            // A hold press starts auditioning the selected band at this page point.
            case ControlKind::holdSolo: startAuditionHold(q); break;
            case ControlKind::knob: beginParameterDrag(p, -1, c.parameterId, 0, kPtrControlDrag); break;
            // The reference bar seeks on press and keeps the capture, so moves keep scrubbing
            // until the release commits the seek.
            case ControlKind::referencePosition:
                scrubReference(q.x);
                if (window_) window_->setCapture();
                break;
            default:
                if (window_) window_->setCapture();
                break;
        }
    }
    (void)mods;
    repaint();
}

// The area where presses reach the overlay's own controls. For Advanced, it runs from x 1 to the
// right edge of the rightmost stage control, at a fixed y and height. With no stage controls it is
// empty, so every press counts as outside.
RectF EditorWindow::overlayBody() const {
    switch (state_.overlay) {
        case OverlayMode::Rack: return layout::rackStrip;
        case OverlayMode::AddModule: return model().addModulePopupBounds();
        case OverlayMode::Advanced: {
            const std::vector<Control> row = model().layoutStageControls();
            if (row.empty()) return {};
            float right = 1;
            for (const Control& c : row) right = std::max(right, c.bounds.x + c.bounds.width);
            return {1, 497, right - 1, 138};
        }
        default: return {};
    }
}

// The stage pages' graph handles (steps of the press without a control).
bool EditorWindow::handlePress(vp::PointF p, vp::PointF q) {
    (void)p;
    // Checks run in order and later matches overwrite v. The De-Hum line is tested first, and its
    // vertical distance is measured in window units (hence the scale).
    const PageKind page = state_.page;
    // The De-Hum depth line near one of the notches.
    if (page == PageKind::DeHum && host().hasParameter(kPtrDeHumLine) && host().hasParameter(kPtrDeHumHarmonicsId) &&
        isParameterApplicable(kPtrDeHumDepth) &&
        std::abs(q.y - (normalizedValue(kPtrDeHumDepth) * 133 + 290)) * layout::pageScaleY <= 13) {
        // The fundamental is 60 Hz when the line value is at least 0.5, otherwise 50 Hz. Harmonic
        // k sits at x = k·f·978/720+74. Example: at 50 Hz, k = 2 gives about 209.8, and the hit
        // tolerance is ±14.
        const double f = normalizedValue(kPtrDeHumLine) >= 0.5 ? 60 : 50;
        const auto harmonics = static_cast<int>(std::lround(params::toPlain(kPtrDeHumHarmonicsId, normalizedValue(kPtrDeHumHarmonicsId))));
        bool near = false;
        for (int k = 1; k <= harmonics && !near; ++k) near = std::abs(q.x - (k * f * 978 / 720 + 74)) <= 14;
        if (near) {
            // Focuses the depth knob or, when the page has none, the list size rather than -1.
            focusedControl_ = indexOfParameterControl(kPtrDeHumDepth, true);
            pressedControl_ = -1;
            beginParameterDrag(q, -1, kPtrDeHumDepth, 0, kPtrDeHumDepthLine);
            repaint();
            return true;
        }
    }
    std::uint32_t v = 0;
    if (page == PageKind::DeEsser && pointerInside(layout::deEsserFrequencyLane, q) && isParameterApplicable(kPtrDeEsserFrequency))
        v = kPtrDeEsserFrequency;
    if (page == PageKind::Gate) v = gateHandleAt(q);
    if (isOnTrackCompThreshold(q)) v = kPtrTrackThreshold;
    if (page == PageKind::Multiband) v = multibandThresholdAt(q);
    if (isOnClipThresholdDot(q)) v = kPtrClipThreshold;
    if (page == PageKind::Output && model().effectiveMeterView() == kMeterFinish && pointerInside(layout::ceilingBarHit, q) &&
        isParameterApplicable(kPtrOutputCeiling))
        v = kPtrOutputCeiling;
    if (page == PageKind::Transient && pointerInside(layout::transientGraph, q) && hasTransientHandle()) v = kPtrTransientAttack;
    if (v == 0) return false;

    // The transient plane drags attack with sustain as its second parameter; every other handle
    // drags one parameter.
    const bool plane = v == kPtrTransientAttack;
    focusedControl_ = indexOfParameterControl(v, false);
    pressedControl_ = -1;
    if (beginParameterDrag(q, -1, v, plane ? kPtrTransientSustain : 0, plane ? kPtrTransientPlane : kPtrHandleDrag)) {
        ParameterDrag& d = parameterDrag_;
        // onHandle picks the mapping in updateGraphDrag: on the handle the value moves relative to
        // its start, off it the value jumps to the pointer. The hysteresis handle is drawn at
        // threshold minus hysteresis.
        if (v == kPtrGateThreshold || v == kPtrGateHysteresisId) {
            const double g = params::toPlain(kPtrGateThreshold, normalizedValue(kPtrGateThreshold));
            const double hy = params::toPlain(kPtrGateHysteresisId, normalizedValue(kPtrGateHysteresisId));
            d.onHandle = std::abs(q.x - pointerGateX(v == kPtrGateThreshold ? g : g - hy)) <= 10;
        } else if (pointerIsMultibandThreshold(v)) {
            d.onHandle = std::abs(q.x - (normalizedValue(v) * 517 + 72)) <= 10;
        } else if (v == kPtrClipThreshold) {
            d.onHandle = true;
        } else if (plane) {
            const vp::PointF h = transientHandlePosition();
            d.onHandle = std::hypot(q.x - h.x, q.y - h.y) <= 10;
        } else if (v == kPtrOutputCeiling) {
            d.onHandle = std::hypot(q.x - (normalizedValue(kPtrOutputCeiling) * 716 + 47), q.y - 250) <= 10;
        }
        // Applied at once, so an off-handle press jumps the value on the press itself.
        updateGraphDrag(q);
    }
    repaint();
    // The press is consumed once a handle matched, even if no parameter could be taken for the
    // drag.
    return true;
}

// Index of the page control that edits `id`; without one -1, or the list's
// size when `sizeWhenNone`.
std::int32_t EditorWindow::indexOfParameterControl(std::uint32_t id, bool sizeWhenNone) const {
    // The first control editing the id wins.
    const std::vector<Control> controls = currentControls();
    for (std::size_t i = 0; i < controls.size(); ++i)
        if (controls[i].parameterId == id) return static_cast<std::int32_t>(i);
    return sizeWhenNone ? static_cast<std::int32_t>(controls.size()) : -1;
}

void EditorWindow::startAuditionHold(vp::PointF q) {
    // Refused while a hold runs, while a stop is pending, or when the selected band cannot be
    // auditioned. A failed audition clears the band; a failed capture stops the audition again.
    if (auditionHold_ || auditionStopPending_ || !state_.canAuditionSelectedBand) return;
    const std::int32_t band = state_.selectedBand;
    auditionHoldPress_ = q;
    auditionedBand_ = band;
    const bool ok = host().auditionEqBand(band);
    if (closing_) return;
    if (!ok) {
        auditionedBand_ = -1;
    } else {
        auditionHold_ = true;
        if (!window_ || !window_->setCapture()) {
            auditionHold_ = false;
            stopBandAudition(false);
        }
    }
    if (auditionedBand_ < 0) pressedControl_ = -1;
    repaint();
}

// ---- moves ---------------------------------------------------------------------------------

void EditorWindow::onMouseMove(vp::PointF p, vp::Modifiers mods) {
    // The last pointer position is kept for every move, before any gesture takes the event.
    lastPointer_ = p;
    const vp::PointF q = pointerPageSpaceOf(p);
    if (rackDrag_.held) {
        rackSlotDragStep({pointerOverlayXOf(p.x), p.y});
        return;
    }
    if (eqPointerMove(p, q, mods)) return;
    if (auditionHold_ && parameterDrag_.count == 0) return;  // the band drag of a hold comes with the EQ page
    if (scrubActive_) {
        scrubReference(q.x);
        return;
    }
    ParameterDrag& d = parameterDrag_;
    // Graph drags ignore the dead zone and follow the page point.
    if (d.count != 0 && d.kind != kPtrControlDrag) {
        updateGraphDrag(q);
        return;
    }
    // A knob drag returns false while still inside the dead zone, so the hover keeps updating
    // until the drag moves.
    if (d.count != 0 && d.pressedBand < 0 && updateControlDrag(p, mods.shift)) return;
    updateHover(p, q);
}

// A knob drag: right or up raises, 192 units for the whole range.
bool EditorWindow::updateControlDrag(vp::PointF p, bool fine) {
    ParameterDrag& d = parameterDrag_;
    const double dx = p.x - d.press.x;
    const double dy = p.y - d.press.y;
    if (!d.moved && std::abs(dx) <= kPtrPointerDeadZone && std::abs(dy) <= kPtrPointerDeadZone) return false;
    d.moved = true;
    // Up is negative y, so dx - dy rises for right or up. Example: dx 10, dy -38 gives 48/192 =
    // 0.25.
    const double travel = (dx - dy) * (fine ? kPtrFineFactor : 1.0) / kPtrKnobTravel;
    Host& h = host();
    for (std::size_t i = 0; i < d.count; ++i) {
        const std::uint32_t id = d.ids[i];
        // Hysteresis runs the other way from the other knobs. The harmonics count snaps to whole
        // plain values before it is written.
        double v = pointerUnit(id == kPtrGateHysteresisId ? d.startValues[i] - travel : d.startValues[i] + travel);
        if (id == kPtrDeHumHarmonicsId) v = params::toNormalized(id, std::round(params::toPlain(id, v)));
        // A parameter that stops applying ends the whole gesture.
        if (!isParameterApplicable(id)) {
            endParameterGesture(false);
            return true;
        }
        // Only changed values are written. performEdit may close the window or end the gesture,
        // hence the checks after it. Non-dynamics parameters also mark the EQ response for
        // recomputation.
        if (v != normalizedValue(id)) {
            h.performEdit(id, v);
            d.lastValues[i] = v;
            if (closing_) return true;
            invalidateParameterCaches(id);
            if (dynamicsBandOfParameter(id) < 0) eqResponseDirty_ = true;
            if (parameterDrag_.count == 0) return true;
        }
    }
    repaint();
    return true;
}

void EditorWindow::updateGraphDrag(vp::PointF q) {
    ParameterDrag& d = parameterDrag_;
    const double dx = q.x - d.press.x;
    Host& h = host();
    // Each parameter has its own pointer mapping. d.moved is set only when a value actually
    // changes.
    for (std::size_t i = 0; i < d.count; ++i) {
        const std::uint32_t id = d.ids[i];
        const double s = d.startValues[i];
        if (!isParameterApplicable(id)) {
            endParameterGesture(false);
            return;
        }
        double v = s;
        if (id == kPtrOutputCeiling) {
            v = d.onHandle ? pointerUnit(s + dx / 716) : pointerUnit((q.x - 47) / 716);
        } else if (id == kPtrClipThreshold) {
            // The clip threshold moves vertically, with 257 units per 96 dB. Off the handle, y 138
            // is +12 dB and y 395 is -84 dB.
            const double e = (d.press.y - q.y) * 96 / 257;
            if (d.onHandle) v = e == 0 ? s : params::toNormalized(id, params::toPlain(id, s) + e);
            else v = params::toNormalized(id, 12 + (-84 - 12) * pointerUnit((q.y - 138) / 257));
        } else if (id == kPtrTrackThreshold) {
            // The track threshold moves 84 dB over 818 units. A zero move keeps the start value
            // exactly.
            const double D = dx * 84 / 818;
            v = D == 0 ? s : params::toNormalized(id, params::toPlain(id, s) + D);
        } else if (d.kind == kPtrDeHumDepthLine) {
            // Dragging down raises the De-Hum depth, with 133 units for the whole range.
            v = pointerUnit(s + (q.y - d.press.y) / 133);
        } else if (id == kPtrGateThreshold || id == kPtrGateHysteresisId) {
            // On the handle, the threshold moves with the pointer and hysteresis against it, at
            // 104 dB per 986 units. Off the handle, the pointer's level is taken as the threshold,
            // or as threshold minus hysteresis.
            double plain;
            if (d.onHandle) {
                if (dx == 0) plain = params::toPlain(id, s);
                else plain = params::toPlain(id, s) + (id == kPtrGateThreshold ? 1 : -1) * dx * 104 / 986;
            } else {
                const double level = (pointerUnit((q.x - 67) / 986) - 1) * 104;
                plain = id == kPtrGateThreshold ? level
                                             : params::toPlain(kPtrGateThreshold, normalizedValue(kPtrGateThreshold)) - level;
            }
            v = params::toNormalized(id, plain);
        } else if (pointerIsMultibandThreshold(id)) {
            v = d.onHandle ? pointerUnit(s + dx / 517) : pointerUnit((q.x - 72) / 517);
        } else if (d.onHandle) {
            v = id == kPtrTransientAttack ? pointerUnit(s + (d.press.y - q.y) / 238) : pointerUnit(s + dx / 875);
        } else if (d.kind == kPtrTransientPlane) {
            v = id == kPtrTransientAttack ? 1 - pointerUnit((q.y - 161) / 238) : pointerUnit((q.x - 151) / 875);
        } else {
            // The remaining handle, a frequency lane, maps x 67..1053 exponentially to 1 kHz..20
            // kHz. Example: midway gives 1000·√20 ≈ 4472 Hz.
            v = params::toNormalized(id, 1000 * std::pow(20.0, pointerUnit((q.x - 67) / 986)));
        }
        if (v != normalizedValue(id)) {
            d.moved = true;
            h.performEdit(id, v);
            d.lastValues[i] = v;
            if (closing_) return;
            invalidateParameterCaches(id);
            if (parameterDrag_.count == 0) return;
        }
    }
    repaint();
}

void EditorWindow::updateHover(vp::PointF p, vp::PointF q) {
    // The gate handle is hovered only on the Gate page with no overlay. A repaint happens only
    // when the hover changes. Leave tracking is requested when it is not already running.
    const std::int32_t hovered = controlAt(p);
    const std::uint32_t gate =
        state_.page == PageKind::Gate && state_.overlay == OverlayMode::None ? gateHandleAt(q) : 0;
    if (hovered != hoveredControl_ || gate != hoveredGateHandle_) {
        hoveredControl_ = hovered;
        hoveredGateHandle_ = gate;
        repaint();
    }
    eqHover(p, q);
    if (window_ && !window_->trackingLeave()) window_->trackLeave();
}

void EditorWindow::rackSlotDragStep(vp::PointF point) {
    rackDrag_.point = point;
    // Nothing happens until the tile has moved more than 5 units. Over a scroll arrow, the strip
    // scrolls only when 160 ms have passed, and the time is recorded only when a scroll took
    // place.
    if (!rackDrag_.moved && std::abs(point.x - rackDragPress_.x) <= kPtrRackTileDeadZone &&
        std::abs(point.y - rackDragPress_.y) <= kPtrRackTileDeadZone)
        return;
    rackDrag_.moved = true;
    const int step = pointerInside(layout::rackScrollLeft, point) ? -1 : pointerInside(layout::rackScrollRight, point) ? 1 : 0;
    if (step != 0) {
        const std::uint64_t now = nowMs();
        if (now >= rackLastScrollMs_ + kPtrRackAutoScrollMs && scrollRackStrip(step)) rackLastScrollMs_ = now;
    }
    repaint();
}

void EditorWindow::scrubReference(float x) {
    scrubActive_ = true;
    // Maps x 48..1072 to 0..duration. Example: x 560 gives half the duration.
    scrubSeconds_ = pointerUnit((x - 48) / 1024) * telemetry_->playback.duration;
    repaint();
}

void EditorWindow::finishTransportScrub(bool commit) {
    if (!scrubActive_) return;
    scrubActive_ = false;
    pressedControl_ = -1;
    if (window_ && window_->hasCapture()) window_->releaseCapture();
    // Only a committed scrub seeks; Esc passes false and the position is dropped.
    if (commit) sendTransportCommand(kTransportSeek, scrubSeconds_);
    repaint();
}

// ---- the middle button ----------------------------------------------------------------------

// On the EQ page without an overlay or a band audition, a middle press in the
// graph (not on the band inspector or a control) pans a zoomed view until the
// middle button comes up.
void EditorWindow::onMiddleButtonDown(vp::PointF p) {
    // Also refused while a control is hovered, and while any gesture or band audition runs.
    if (closing_ || pointerGestureRunning() || state_.overlay != OverlayMode::None || state_.page != PageKind::Eq ||
        auditionedBand_ >= 0 || hoveredControl_ >= 0)
        return;
    const vp::PointF q = pointerPageSpaceOf(p);
    if (!pointerInside(layout::eqGraph, q)) return;
    const RectF inspector = eqPage().placeBandInspector();
    if (!inspector.empty() && pointerInside(inspector, q)) return;
    beginViewPan(q.x, kPtrPanMiddleButton);
}

void EditorWindow::onMiddleButtonUp() {
    if (eqPan_.marker == kPtrPanMiddleButton) endViewPan(false);
}

// ---- the release ---------------------------------------------------------------------------

void EditorWindow::onMouseUp(vp::PointF p) {
    const vp::PointF q = pointerPageSpaceOf(p);
    // A final step is taken at the release point. A moved tile is dropped at the target found from
    // the entries and the scroll offset, and a successful move refreshes through onTick. The drag
    // state is cleared before the host call.
    if (rackDrag_.held) {
        rackSlotDragStep({pointerOverlayXOf(p.x), p.y});
        if (rackDrag_.moved) {
            const RackTileDrag drag = rackDrag_;
            rackDrag_ = RackTileDrag{};
            pressedRackControlHeld_ = false;
            pressedControl_ = -1;
            if (window_ && window_->hasCapture()) window_->releaseCapture();
            std::vector<RackEntry> entries;
            if (readRackEntries(entries)) {
                const RackDropTarget target = rackDropTarget(entries, drag, state_.rackScrollOffset);
                if (target.valid && host().moveRackStage(static_cast<std::int32_t>(drag.nodeId), target.target) &&
                    !closing_)
                    onTick();
            }
            // The tiles moved under the pointer: the hover follows what is there now.
            if (!closing_) hoveredControl_ = controlAt(p);
            repaint();
            return;
        }
        rackDrag_ = RackTileDrag{};  // a tile pressed and released in place is a click
    }
    if (eqPointerRelease(p, q)) return;
    // The release point is applied as a last move before the audition stops.
    if (auditionHold_) {
        onMouseMove(p, {});
        auditionHold_ = false;
        stopBandAudition(false);
        return;
    }
    if (scrubActive_) {
        scrubReference(q.x);
        finishTransportScrub(true);
        return;
    }
    // Graph drags take the release point; knob drags keep their last move.
    if (parameterDrag_.count != 0) {
        pressedControl_ = -1;
        if (parameterDrag_.kind != kPtrControlDrag) updateGraphDrag(q);
        endParameterGesture(false);
        return;
    }
    // A click: the control pressed is still the one under the pointer.
    const std::int32_t pressed = pressedControl_;
    const bool rackPressed = pressedRackControlHeld_;
    const Control rackControl = pressedRackControl_;
    pressedRackControlHeld_ = false;
    pressedControl_ = -1;
    if (window_ && window_->hasCapture()) window_->releaseCapture();
    // Only a release over the same index activates. For rack controls, the node and kind must also
    // match, since the tiles may have reordered.
    if (pressed >= 0 && !closing_ && controlAt(p) == pressed) {
        const std::vector<Control> controls = currentControls();
        if (static_cast<std::size_t>(pressed) < controls.size()) {
            const Control c = controls[static_cast<std::size_t>(pressed)];
            if (!rackPressed || (c.nodeId == rackControl.nodeId && c.kind == rackControl.kind))
                activateControl(c, false);
        }
    }
    // The click is over: an inspector held in place by its press follows its
    // band again, at the height its "Dynamics" toggle gave it (a value entry
    // the click opened keeps it).
    if (!closing_ && !valueEntryOpen()) releaseFrozenInspector();
    repaint();
}

}  // namespace tavro::ui
