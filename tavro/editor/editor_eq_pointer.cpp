// Pointer input on the EQ graph: the note ruler, the axis-strip pan, band
// handles (one band or the selection, moved rigidly), the bandwidth handles,
// the marquee, the EQ tools' strokes, the placement preview and the hover
// hint. The values come from the EQ page model; this file opens and ends the
// gestures around them.
#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "tavro/editor/editor_window.h"
#include "tavro/editor/layout.h"
#include "tavro/pages/eq_band_tools.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {

namespace {

namespace vp = vask::platform;

constexpr std::int32_t kEqBandDragKind = 0;
constexpr std::int32_t kEqWidthDragKind = 4;
constexpr std::int32_t kEqPanPrimary = 513;
constexpr float kEqDeadZone = 2.0f;  // a band press jitters this far without writing
constexpr std::uint32_t kEqFrequencySlot = 3;

bool eqInside(const RectF& r, vp::PointF p) noexcept { return r.contains(p.x, p.y); }

}  // namespace

bool EditorWindow::eqGestureRunning() const noexcept {
    return eqMarquee_.active || eqPage_.toolDragActive || eqPan_.marker != 0;
}

// ---- presses ---------------------------------------------------------------------------------

bool EditorWindow::eqPressBeforeControls(vp::PointF p, vp::PointF q) {
    (void)p;
    // Every EQ press handler first requires the EQ page with no overlay; returning false lets the
    // press fall through to the controls.
    if (state_.page != PageKind::Eq || state_.overlay != OverlayMode::None) return false;
    EqPageModel eq = eqPage();
    // A press on the shown note ruler is always consumed, even when no note lies under it; with an
    // active primary band it retunes that band's kEqFrequencySlot parameter to the note's
    // frequency, otherwise it adds a new band there with gain 0.
    if (eqPage_.pianoRulerShown && eqInside(layout::pianoRuler, q)) {
        const std::int32_t note = eq.noteAtPoint(q);
        if (note < 0) return true;
        const double hz = noteFrequency(note);
        const std::int32_t primary = eqPage_.selectedBand;
        if (eq.isBandActive(primary)) {
            const std::uint32_t id = EqPageModel::bandId(primary, kEqFrequencySlot);
            setParameter(id, params::toNormalized(id, hz));
            // setParameter can lead to the window closing, so nothing more of the window is
            // touched once closing_ is set.
            if (closing_) return true;
            eqResponseDirty_ = true;
            requestEqRefresh();
        } else {
            eq.addBandAt(hz, 0.0);
        }
        return true;
    }
    if (eqInside(layout::eqAxisStrip, q)) {
        // While zoomed a press on "Reset zoom" goes to the control.
        if (eqPage_.viewSpan < 1.0 && eqInside(layout::resetZoomButton, q)) return false;
        beginViewPan(q.x, kEqPanPrimary);
        return true;
    }
    return false;
}

void EditorWindow::beginViewPan(float x, std::int32_t marker) {
    // Panning is refused at full view (nothing to move), while a parameter drag, another gesture
    // or a control press runs; the saved view is written before capture, but marker is set only
    // once capture succeeds, so a failed capture leaves no pan running.
    if (eqPage_.viewSpan == 1.0 || parameterDrag_.count != 0 || eqGestureRunning() || pressedControl_ >= 0) return;
    eqPan_.savedStart = eqPage_.viewStart;
    eqPan_.savedSpan = eqPage_.viewSpan;
    eqPan_.pressX = x;
    if (closing_ || !window_ || !window_->setCapture()) return;
    eqPan_.marker = marker;
}

void EditorWindow::endViewPan(bool restore) {
    if (eqPan_.marker == 0) return;
    eqPan_.marker = 0;
    // With restore the view saved at the press is put back, which is how Escape undoes a pan; a
    // normal release keeps the panned view.
    if (restore) eqPage().setFrequencyView(eqPan_.savedStart, eqPan_.savedSpan);
    if (window_ && window_->hasCapture()) window_->releaseCapture();
    repaint();
}

void EditorWindow::hideInspectorForPress() {
    // Nothing is shown, frozen or held, so there is nothing to hide and no repaint is needed.
    if (!eqPage_.inspectorShown && !eqPage_.inspectorFrozen && !auditionHold_) return;
    eqPage_.inspectorShown = false;
    eqPage_.inspectorFrozen = false;
    pressedControl_ = hoveredControl_ = -1;
    auditionHold_ = false;
    stopBandAudition(false);
    repaint();
}

// Precedence of a press: sketch tool on free space, a bandwidth handle, the inspector (swallowed),
// ctrl-click selection toggle, a band drag, smart placement on free space, and last a marquee
// after hiding the inspector.
bool EditorWindow::eqPressWithoutControl(vp::PointF p, vp::PointF q, vp::Modifiers mods) {
    if (state_.page != PageKind::Eq || state_.overlay != OverlayMode::None) return false;
    EqPageModel eq = eqPage();
    const RectF inspector = eq.placeBandInspector();
    const bool inInspector = !inspector.empty() && eqInside(inspector, q);
    // Adding is only allowed without shift or ctrl, outside the inspector, and where the model
    // says a band can go.
    const bool canAdd = !mods.shift && !mods.control && !inInspector && eq.canAddBandAt(q);

    if (eqPage_.eqToolMode == kEqToolSketch && canAdd) {
        eq.beginToolGesture(q);
        return true;
    }
    // A band handle under the press wins over a bandwidth handle that overlaps it.
    if (eq.hitBandWidthHandle(q) && eq.bandHandleAt(p) < 0) {
        pressedControl_ = -1;
        beginWidthDrag(q);
        return true;
    }
    if (inInspector) return true;
    const std::int32_t band = eq.bandHandleAt(p);
    if (band >= 0 && mods.control) {
        // XOR toggles only the pressed band's bit; for band 3 with selection 0b1010 the mask
        // becomes 0b0010.
        const std::uint32_t mask = eq.activeBandSelection() ^ (1u << band);
        eq.clearHover();
        if (closing_) return true;
        eqPage().setBandSelection(mask, band);
        return true;
    }
    if (band >= 0) {
        // The last argument tells the model whether the band was already in the selection, so a
        // press on a selected band keeps the group for a rigid move.
        eq.selectBand(band, false, ((eqPage_.bandSelection >> band) & 1u) != 0);
        if (closing_) return true;
        focusedControl_ = -1;
        beginBandDrag(q, band);
        return true;
    }
    if (eqPage_.eqToolMode == kEqToolSmartPlacement && canAdd) {
        eq.beginToolGesture(q);
        return true;
    }
    hideInspectorForPress();
    if (closing_) return true;
    if (eqInside(layout::eqGraph, q)) {
        // The marquee keeps the selection from before it started (for Escape and additive mode)
        // and becomes additive with shift or ctrl; if capture fails it is dropped at once, though
        // the repaint still runs.
        eqMarquee_ = EqMarquee{true, q, q, eqPage().activeBandSelection(), mods.shift || mods.control};
        if (!window_ || !window_->setCapture()) eqMarquee_.active = false;
    }
    repaint();
    return true;
}

void EditorWindow::eqInspectorControlPressed() {
    // The inspector's current rectangle is frozen so it stays put while one of its controls is
    // pressed; with no inspector placed nothing is frozen.
    const RectF r = eqPage().placeBandInspector();
    if (r.empty()) return;
    eqPage_.frozenInspectorRect = r;
    eqPage_.inspectorFrozen = true;
}

void EditorWindow::releaseFrozenInspector() {
    if (!eqPage_.inspectorFrozen) return;
    eqPage_.inspectorFrozen = false;
    repaint();
}

// ---- drags -----------------------------------------------------------------------------------

void EditorWindow::beginBandDrag(vp::PointF q, std::int32_t band) {
    const std::vector<EqDragParameter> parameters = eqPage().bandDragParameters(band, auditionHold_);
    // The drag is reset first so count, moved and the values start from zero before the new
    // parameters are filled in.
    parameterDrag_ = ParameterDrag{};
    ParameterDrag& d = parameterDrag_;
    d.press = q;
    d.pressedBand = band;
    d.kind = kEqBandDragKind;
    std::uint32_t bands = 0;
    for (const EqDragParameter& parameter : parameters) {
        // Parameters beyond kMaxGestureParameters are dropped silently.
        if (d.count >= kMaxGestureParameters) break;
        d.ids[d.count] = parameter.id;
        d.startValues[d.count] = d.lastValues[d.count] = parameter.start;
        ++d.count;
        bands |= 1u << params::bandOf(parameter.id);
    }
    // The bitmask records which bands the parameters belong to; parameters on bands 2 and 5 give
    // 0b100100, popcount 2, so multiBand is set.
    d.multiBand = std::popcount(bands) > 1;
    beginParameterGesture();
}

void EditorWindow::beginWidthDrag(vp::PointF q) {
    const std::vector<EqDragParameter> parameters = eqPage().widthDragParameters();
    parameterDrag_ = ParameterDrag{};
    ParameterDrag& d = parameterDrag_;
    d.press = q;
    d.kind = kEqWidthDragKind;
    for (const EqDragParameter& parameter : parameters) {
        if (d.count >= kMaxGestureParameters) break;
        d.ids[d.count] = parameter.id;
        d.startValues[d.count] = d.lastValues[d.count] = parameter.start;
        ++d.count;
    }
    beginParameterGesture();
}

bool EditorWindow::updateBandDrag(vp::PointF q, bool fine) {
    ParameterDrag& d = parameterDrag_;
    const double dx = q.x - d.press.x;
    const double dy = q.y - d.press.y;
    // Until the pointer leaves the dead zone on some axis nothing is written: a press at (100,100)
    // moved to (101.5,102) stays within 2 on both axes and returns false. Once moved is set it
    // stays set for the gesture.
    if (!d.moved && std::abs(dx) <= kEqDeadZone && std::abs(dy) <= kEqDeadZone) return false;
    d.moved = true;
    std::vector<EqDragParameter> parameters(d.count);
    // Values are always computed from the start values and the total offset from the press, not
    // accumulated step by step, so a drag back to the press restores the start.
    for (std::size_t i = 0; i < d.count; ++i) parameters[i] = {d.ids[i], d.startValues[i]};
    std::vector<double> values(d.count);
    bandDragValues(parameters, d.multiBand, dx, dy, fine, eqPage_.viewStart, eqPage_.viewSpan, eqPage_.displayRange,
                   values);
    Host& h = host();
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const std::uint32_t id = parameters[i].id;
        // One parameter that is no longer applicable ends the whole gesture rather than moving
        // only part of the group.
        if (!isParameterApplicable(id)) {
            endParameterGesture(false);
            return true;
        }
        // Only changed values are sent, so an unchanged parameter causes no host edit.
        if (values[i] != normalizedValue(id)) {
            h.performEdit(id, values[i]);
            if (closing_) return true;
            // performEdit may have ended or reset the gesture, so lastValues is written only while
            // index i is still inside the drag.
            if (i < parameterDrag_.count) parameterDrag_.lastValues[i] = values[i];
            invalidateParameterCaches(id);
            eqResponseDirty_ = true;
            // A count of zero here means the gesture was ended during the edit; the remaining
            // parameters are not written.
            if (parameterDrag_.count == 0) return true;
        }
    }
    requestEqRefresh();
    repaint();
    return true;
}

void EditorWindow::updateWidthDrag(vp::PointF q) {
    ParameterDrag& d = parameterDrag_;
    const double dx = q.x - d.press.x;
    // The left handle was grabbed when the primary band's handle lies right of the press.
    const double sign = eqPage().bandHandlePosition(eqPage_.selectedBand).x > d.press.x ? -1.0 : 1.0;
    Host& h = host();
    for (std::size_t i = 0; i < parameterDrag_.count; ++i) {
        const std::uint32_t id = parameterDrag_.ids[i];
        if (!isParameterApplicable(id)) {
            endParameterGesture(false);
            return;
        }
        // Like the band drag, each value is derived from the start value and the total horizontal
        // offset since the press.
        const double v = widthDragValue(parameterDrag_.startValues[i], id, dx, sign, eqPage_.viewSpan);
        if (v != normalizedValue(id)) {
            parameterDrag_.moved = true;
            h.performEdit(id, v);
            if (closing_) return;
            parameterDrag_.lastValues[i] = v;
            eqResponseDirty_ = true;
            requestEqRefresh();
            invalidateParameterCaches(id);
            if (parameterDrag_.count == 0) return;
        }
    }
    repaint();
}

void EditorWindow::updateMarquee(vp::PointF q) {
    const RectF g = layout::eqGraph;
    // Only the painted corner is clamped into the graph; the selection is computed from the start
    // point and the raw pointer.
    eqMarquee_.current = {std::clamp(q.x, g.x, g.right()), std::clamp(q.y, g.y, g.bottom())};
    EqPageModel eq = eqPage();
    // The model returns a mask only when the selection is to change, so repaints happen only then.
    if (const auto mask = eq.marqueeSelection(eqMarquee_.start, q, eqMarquee_.saved, eqMarquee_.additive)) {
        eq.setBandSelection(*mask, -1);
        repaint();
    }
}

bool EditorWindow::eqPointerMove(vp::PointF p, vp::PointF q, vp::Modifiers mods) {
    (void)p;
    // Move precedence: marquee, tool stroke, an audition hold turning into a band drag, view pan,
    // bandwidth drag, then band drag.
    if (eqMarquee_.active) {
        updateMarquee(q);
        return true;
    }
    if (eqPage_.toolDragActive) {
        eqPage().updateToolStroke(q);
        return true;
    }
    ParameterDrag& d = parameterDrag_;
    // A held audition becomes a band drag once the pointer leaves the dead zone around the hold's
    // press; the drag uses that press as its origin so the first offset counts from there.
    if (auditionHold_ && d.count == 0 && d.pressedBand < 0) {
        if (std::abs(q.x - auditionHoldPress_.x) <= kEqDeadZone && std::abs(q.y - auditionHoldPress_.y) <= kEqDeadZone)
            return true;
        pressedControl_ = -1;
        eqPage_.inspectorFrozen = false;
        beginBandDrag(auditionHoldPress_, auditionedBand_);
        // No drag parameters for the held band: the move is consumed but nothing is dragged.
        if (parameterDrag_.count == 0) return true;
    }
    if (eqPan_.marker != 0) {
        // The start shifts by the saved span times the pointer travel over the graph width: span
        // 0.5, width 400 and a move 80 to the right lower the start by 0.1, keeping the span.
        eqPage().setFrequencyView(eqPan_.savedStart + eqPan_.savedSpan * (eqPan_.pressX - q.x) / layout::eqGraph.width,
                                  eqPan_.savedSpan);
        return true;
    }
    if (d.count != 0 && d.kind == kEqWidthDragKind) {
        updateWidthDrag(q);
        return true;
    }
    // Shift makes the band drag fine.
    if (d.kind == kEqBandDragKind && d.pressedBand >= 0 && d.count != 0) return updateBandDrag(q, mods.shift);
    return false;
}

void EditorWindow::eqHover(vp::PointF p, vp::PointF q) {
    const bool onEq = state_.page == PageKind::Eq && state_.overlay == OverlayMode::None;
    EqPageModel eq = eqPage();
    bool changed = false;
    const RectF inspector = onEq ? eq.placeBandInspector() : RectF{};
    // The placement preview needs smart placement, no hovered control, no band handle, a point
    // outside the inspector and a place where a band can be added.
    const bool preview = onEq && eqPage_.eqToolMode == kEqToolSmartPlacement && hoveredControl_ < 0 &&
                         eq.bandHandleAt(p) < 0 && (inspector.empty() || !eqInside(inspector, q)) &&
                         eq.canAddBandAt(q);
    if (preview) {
        eqPage_.toolPoint = q;
        eqPage_.toolPointSet = true;
        changed = true;
    } else if (eqPage_.toolPointSet && !eqPage_.toolDragActive) {
        eqPage_.toolPointSet = false;
        changed = true;
    }
    const std::int32_t note = onEq ? eq.noteAtPoint(q) : -1;
    const std::u16string_view hint = onEq && eqPage_.hintsShown ? eq.eqHoverHint(p) : std::u16string_view{};
    // A repaint is only requested when the preview, the hovered note or the hint text actually
    // changed.
    if (note != eqPage_.hoveredNote || hint != eqPage_.hintText) {
        eqPage_.hoveredNote = note;
        eqPage_.hintText = hint;
        changed = true;
    }
    if (changed) repaint();
}

// ---- releases and Esc --------------------------------------------------------------------------

bool EditorWindow::eqPointerRelease(vp::PointF p, vp::PointF q) {
    // The stroke gets the release point before the gesture is finished and committed.
    if (eqPage_.toolDragActive) {
        EqPageModel eq = eqPage();
        eq.updateToolStroke(q);
        eq.finishEqToolGesture(true);
        return true;
    }
    if (eqMarquee_.active) {
        updateMarquee(q);
        eqMarquee_.active = false;
        if (window_ && window_->hasCapture()) window_->releaseCapture();
        repaint();
        return true;
    }
    if (eqPan_.marker != 0) {
        // Only a pan started with kEqPanPrimary ends on release; a pan with another marker still
        // consumes the release but keeps running.
        if (eqPan_.marker == kEqPanPrimary) endViewPan(false);
        return true;
    }
    ParameterDrag& d = parameterDrag_;
    // The audition hold owns its band drag, so its release is left to the caller.
    if (auditionHold_) return false;  // the hold's release ends its band drag
    if (d.kind == kEqBandDragKind && d.pressedBand >= 0) {
        const std::int32_t band = d.pressedBand;
        if (d.count != 0) updateBandDrag(q, false);
        // A click is a release without leaving the dead zone, over the same band's handle; it
        // opens the inspector below.
        const bool clicked = !parameterDrag_.moved && eqPage().bandHandleAt(p) == band;
        pressedControl_ = -1;
        // With no parameters left there is no host gesture to end, so the drag state is only
        // reset.
        if (parameterDrag_.count != 0)
            endParameterGesture(false);
        else
            parameterDrag_ = ParameterDrag{};
        if (window_ && window_->hasCapture()) window_->releaseCapture();
        if (clicked) eqPage_.inspectorShown = true;
        requestEqRefresh();
        repaint();
        return true;
    }
    // The last pointer position is applied before the gesture ends so the final value matches the
    // release point.
    if (d.count != 0 && d.kind == kEqWidthDragKind) {
        pressedControl_ = -1;
        updateWidthDrag(q);
        endParameterGesture(false);
        return true;
    }
    return false;
}

// ---- double-click ------------------------------------------------------------------------------

bool EditorWindow::eqDoubleClickBeforeControls(vp::PointF p) {
    if (state_.page != PageKind::Eq || state_.overlay != OverlayMode::None) return false;
    // Window coordinates are mapped to page coordinates; with pageScaleX 2 a p.x of 201 gives q.x
    // 101, and with pageScaleY 2 a p.y of 262 gives q.y 196.
    const vp::PointF q{1 + (p.x - 1) / layout::pageScaleX, 96 + (p.y - 62) / layout::pageScaleY};
    if (eqPage_.pianoRulerShown && eqInside(layout::pianoRuler, q)) return true;
    if (eqInside(layout::eqAxisStrip, q)) {
        // A double-click on the axis strip restores the full frequency view.
        eqPage().setFrequencyView(0.0, 1.0);
        return true;
    }
    return false;
}

bool EditorWindow::eqDoubleClickWithoutControl(vp::PointF p) {
    if (state_.page != PageKind::Eq || state_.overlay != OverlayMode::None) return false;
    const vp::PointF q{1 + (p.x - 1) / layout::pageScaleX, 96 + (p.y - 62) / layout::pageScaleY};
    EqPageModel eq = eqPage();
    if (!eqInside(layout::eqGraph, q)) return false;
    const RectF inspector = eq.placeBandInspector();
    // Double-clicks on the inspector or a band handle are consumed without adding a band.
    if ((!inspector.empty() && eqInside(inspector, q)) || eq.bandHandleAt(p) >= 0) return true;
    if (eqPage_.eqToolMode == kEqToolSmartPlacement) {
        if (eq.canAddBandAt(q)) eq.addBand(eq.smartBandAt(q));
    } else if (eqPage_.eqToolMode == kEqToolNone) {
        // Gain follows the height: q.y 120 gives plus displayRange, 295 gives 0, 470 or below
        // gives minus displayRange, clamped beyond.
        const double gain = (1.0 - 2.0 * std::clamp((q.y - 120.0) / 350.0, 0.0, 1.0)) * eqPage_.displayRange;
        eq.addBandAt(eq.frequencyAtX(q.x), gain);
    }
    return true;
}

// ---- wheel -----------------------------------------------------------------------------------

namespace {

constexpr int kEqNotch = 120;

// Whole notches of delta plus the remainder; the rest (with the sign of the sum) stays.
int eqTakeNotches(int& remainder, int delta) noexcept {
    // C++ division truncates toward zero, so the remainder keeps the sign of the sum: remainder
    // 100 plus delta 50 gives 1 notch and keeps 30; remainder 100 plus delta -30 gives 0 notches
    // and keeps 70.
    const int total = remainder + delta;
    remainder = total % kEqNotch;
    return total / kEqNotch;
}

bool eqGainShape(std::int32_t shape) noexcept {
    // Ctrl-wheel targets the gain slot only for these shapes; other shapes keep the Q slot.
    return shape == kEqShapeBell || shape == kEqShapeLowShelf || shape == kEqShapeHighShelf ||
           shape == kEqShapeTiltShelf;
}

constexpr std::uint32_t kEqGainSlot = 4;
constexpr std::uint32_t kEqQSlot = 5;

}  // namespace

std::optional<bool> EditorWindow::eqWheel(vp::PointF p, int delta, bool shift, bool ctrl) {
    // While a marquee, tool stroke or pan runs, the wheel is swallowed.
    if (eqMarquee_.active || eqPage_.toolDragActive || eqPan_.marker != 0) return true;
    const vp::PointF q{1 + (p.x - 1) / layout::pageScaleX, 96 + (p.y - 62) / layout::pageScaleY};
    EqPageModel eq = eqPage();
    const bool onEq = state_.page == PageKind::Eq && state_.overlay == OverlayMode::None;

    // The target: the held band, else the band under the pointer, else the inspector's Q knob of the primary band.
    std::int32_t band = -1;
    bool gainMode = false;
    bool inInspector = false;
    if (auditionHold_ && auditionedBand_ >= 0) {
        band = auditionedBand_;
        gainMode = ctrl && eqGainShape(eq.bandShape(band));
    } else if (onEq) {
        const RectF inspector = eq.placeBandInspector();
        inInspector = !inspector.empty() && eqInside(inspector, q);
        if (!inInspector) {
            // During a band drag the dragged band is the target; on a bandwidth handle the primary
            // band; else the band under the pointer, which is selected first.
            if (parameterDrag_.pressedBand >= 0)
                band = parameterDrag_.pressedBand;
            else if (eq.hitBandWidthHandle(q))
                band = eqPage_.selectedBand;
            else
                band = eq.bandHandleAt(p);
            if (band >= 0) {
                eq.selectBand(band, false, ((eqPage_.bandSelection >> band) & 1u) != 0);
                if (closing_) return true;
            }
        }
    }
    std::uint32_t knob = 0;
    // A control is only looked up when no band was targeted and no parameter drag runs.
    if (band < 0 && parameterDrag_.count == 0) {
        const std::int32_t hit = controlAt(p);
        if (hit >= 0) {
            const std::vector<Control> controls = currentControls();
            const Control& c = controls[static_cast<std::size_t>(hit)];
            if (c.kind == ControlKind::knob) knob = c.parameterId;
            const std::int32_t primary = eqPage_.selectedBand;
            // The inspector's Q knob of the primary band is handled like a band wheel, so the
            // whole selection moves with it.
            if (knob != 0 && c.inspector && knob == EqPageModel::bandId(primary, kEqQSlot)) band = primary;
        }
    }

    if (band < 0) {
        // A knob under the pointer is stepped by the caller.
        if (knob != 0 && isParameterApplicable(knob)) {
            eqZoomRemainder_ = 0;
            return std::nullopt;
        }
        knobWheelParameter_ = 0;
        knobWheelRemainder_ = 0;
        // Inside the inspector or during a hold, a wheel with no target is swallowed.
        if (inInspector || auditionHold_) {
            eqZoomRemainder_ = 0;
            return true;
        }
        // Zoom works over the graph and over the axis strip except its reset button.
        const bool zoomArea = eqInside(layout::eqGraph, q) ||
                              (eqInside(layout::eqAxisStrip, q) && !eqInside(layout::resetZoomButton, q));
        if (onEq && parameterDrag_.count == 0 && zoomArea) {
            const int steps = eqTakeNotches(eqZoomRemainder_, delta);
            if (steps != 0) eq.zoomFrequencyView(q.x, steps);
            return true;
        }
        // Anywhere else the wheel goes back to the caller.
        eqZoomRemainder_ = 0;
        return std::nullopt;
    }

    const std::uint32_t target = EqPageModel::bandId(band, gainMode ? kEqGainSlot : kEqQSlot);
    // An inapplicable target swallows the wheel and clears all partial notches.
    if (!isParameterApplicable(target)) {
        knobWheelParameter_ = 0;
        knobWheelRemainder_ = 0;
        eqZoomRemainder_ = 0;
        return true;
    }
    eqZoomRemainder_ = 0;
    // Partial notches only carry over while the same parameter is wheeled in the same fine mode.
    if (target != knobWheelParameter_ || shift != knobWheelFine_) knobWheelRemainder_ = 0;
    knobWheelParameter_ = target;
    knobWheelFine_ = shift;
    const int notches = eqTakeNotches(knobWheelRemainder_, delta);
    if (notches == 0) return true;
    if (gainMode) {
        // Gain moves in plain units, 1 per notch or 0.25 with shift: two fine notches add 0.5.
        const double plain = params::toPlain(target, normalizedValue(target)) + notches * (shift ? 0.25 : 1.0);
        setParameter(target, params::toNormalized(target, plain));
        if (closing_) return true;
        eqResponseDirty_ = true;
        requestEqRefresh();
        return true;
    }
    // Band Q: the active selection (only the held band during a hold) and the target's band move together.
    std::uint32_t bands = (auditionHold_ ? 0u : eq.activeBandSelection()) | (1u << band);
    // Q moves in normalized steps of 1/24 per notch or 1/96 with shift: three coarse notches add
    // 0.125, clamped to 0..1.
    const double step = (shift ? 1.0 / 96.0 : 1.0 / 24.0) * notches;
    Host& h = host();
    // An edit group is only opened for two or more bands and only if the host accepts; it is
    // closed only when it was opened.
    const bool group = std::popcount(bands) >= 2 && h.beginEditGroup();
    // The loop stops as soon as the window starts closing; bits at 24 and above are never read.
    for (std::int32_t b = 0; b < 24 && !closing_; ++b) {
        if (!((bands >> b) & 1u)) continue;
        const std::uint32_t id = EqPageModel::bandId(b, kEqQSlot);
        if (!isParameterApplicable(id)) continue;
        setParameter(id, std::clamp(normalizedValue(id) + step, 0.0, 1.0));
    }
    if (group) h.endEditGroup();
    if (closing_) return true;
    eqResponseDirty_ = true;
    requestEqRefresh();
    return true;
}

void EditorWindow::cancelEqPointerGesture() {
    // Unlike Escape, cancelling keeps the selection the marquee produced; tool strokes are
    // finished without commit. Pans and parameter drags are untouched.
    if (eqMarquee_.active) {
        eqMarquee_.active = false;
        if (window_ && window_->hasCapture()) window_->releaseCapture();
        repaint();
    }
    if (eqPage_.toolDragActive) eqPage().finishEqToolGesture(false);
}

bool EditorWindow::eqEscape() {
    if (eqMarquee_.active) {
        eqMarquee_.active = false;
        // Escape puts back the selection saved when the marquee began.
        eqPage().setBandSelection(eqMarquee_.saved, -1);
        if (window_ && window_->hasCapture()) window_->releaseCapture();
        repaint();
        return true;
    }
    if (eqPage_.toolDragActive) {
        eqPage().finishEqToolGesture(false);
        return true;
    }
    if (eqPan_.marker != 0) {
        // Escape restores the view saved at the pan's press.
        endViewPan(true);
        return true;
    }
    return false;
}

}  // namespace tavro::ui
