// The choice panels on the view's side: opening one (closing the others and
// capturing the context it was opened in), pointer presses, hover and keys
// inside it, and the choices, applied only while the captured context still
// holds. The panels themselves are drawn and hit-tested by lattis/render.
#include <algorithm>
#include <cmath>

#include "lattis/editor/control_rail.h"
#include "lattis/editor/editor_model.h"
#include "lattis/editor/rack_windows_view.h"
#include "lattis/editor/virtual_keys.h"
#include "lattis/processor/engine/processor_engine.h"
#include "lattis/processor/parameters.h"

namespace vask::lattiseditor {

namespace model = vask::lattislab::model;
using lattispanels::contains;

namespace {

// Each pattern point takes three consecutive parameters, and the segment kind is the third (offset
// 2). The value is clamped to 0..2 and truncated. For example, point 1 reads kPatternFirstPoint +
// 5; a plain value of 1.6 gives 1, -0.3 gives 0 and 2.7 gives 2.
int segmentKind(const ParameterValues& values, int point) {
    const float kind = EditorModel::plain(values, model::kPatternFirstPoint + 2 + 3 * point);
    return kind < 0 ? 0 : kind > 2 ? 2 : static_cast<int>(kind);
}

// Truncates the plain point-count parameter toward zero.
int pointCountOf(const ParameterValues& values) {
    return static_cast<int>(EditorModel::plain(values, model::kPatternCount));
}

// Returns the position of the first element equal to value, or absent when no element matches.
int indexOf(const auto& list, std::int32_t value, int absent) {
    const auto at = std::find(list.begin(), list.end(), value);
    return at == list.end() ? absent : static_cast<int>(at - list.begin());
}

// Rows and close index of each panel's focus ring.
int closeIndexOf(PanelKind kind) {
    // Kinds not listed here (none, settings, presets) give 0. Those are either handled before this
    // is consulted or never reach it.
    switch (kind) {
        case PanelKind::history: return historypanel::closeIndex;
        case PanelKind::segment: return segmentpanel::closeIndex;
        case PanelKind::detector: return detectorpanel::closeIndex;
        case PanelKind::division: return divisionpanel::closeIndex;
        case PanelKind::envelope: return envelopepanel::closeIndex;
        case PanelKind::grid: return gridpanel::closeIndex;
        case PanelKind::resize: return resizepanel::closeIndex;
        case PanelKind::routing: return inputpanel::closeIndex;
        case PanelKind::waveSource: return wavesourcepanel::closeIndex;
        default: return 0;
    }
}

}  // namespace

// Only the open kind and hover are reset. Focus and the captured context stay in panels_, so a
// choose method can still read panels_.context after panelChoiceHolds has closed the panel.
void RackWindowsView::closePanels() noexcept {
    panels_.open = PanelKind::none;
    panels_.hover = -1;
}

// ------------------------------------------------------------------ opening

bool RackWindowsView::beginOpenPanel(PanelKind kind) {
    // Wheel state is cleared before the guards, so even a refused open drops any pending wheel
    // input.
    clearWheel();
    if (!hwnd_ || closing_ || !delegate_) return false;
    SelfLease lease(*this);
    // The ticket is taken before finish(true, true) and the parameter read. If alive(t) fails
    // after either call, the open is abandoned before anything in panels_ is changed.
    const Ticket t = ticket();
    finish(true, true);
    if (!alive(t)) return false;
    // The resize panel skips the delegate read, so editable and multi below are computed from
    // zero-initialised values; the resize case never uses them.
    ParameterValues values{};
    if (kind != PanelKind::resize) {
        values = delegate_->parameters();
        if (!alive(t)) return false;
    }
    const bool editable = EditorModel::editableCurve(values);
    const bool multi = on(values[model::kPatternEnabled]);
    // This snapshot is what every choose method compares against later. It covers window
    // generation, session revision, comparison slot and the full parameter values, so a choice
    // only applies if none of them moved while the panel was open.
    PanelContext c;
    c.generation = windowGeneration_;
    c.revision = sessionState_.revision;
    c.slot = sessionState_.comparisonSlot;
    c.values = values;
    c.selectedPoint = sessionState_.selectedPoint;
    c.engine = EditorModel::engine(values);
    c.editable = editable;
    c.span = sessionState_.settings.scopeMs;
    c.frozen = display_.historyFrozen;
    int focus = 0;
    switch (kind) {
        case PanelKind::history: {
            c.kickFollow = pendingKickFollow_;
            c.savedSpan = pendingSavedSpan_;
            // Maps the current span to the focused row: 500 gives row 0, 1000 gives row 1, and any
            // other span (2000 included) gives row 2.
            focus = c.span == 500 ? 0 : c.span == 1000 ? 1 : 2;
            // Only the plain history panel (neither kick-follow nor saved-span) has the freeze
            // row. When history is frozen there, focus starts on row 3.
            if (!c.kickFollow && !c.savedSpan && display_.historyFrozen) focus = 3;
            break;
        }
        case PanelKind::segment: {
            const int p = c.selectedPoint;
            // The segment panel needs an editable curve with the pattern enabled and a selected
            // point inside the point count.
            if (!editable || !multi || p < 0 || p >= pointCountOf(values)) return false;
            // The last point has no following segment, so focus starts on close. With 4 points,
            // selecting point 3 focuses close, while selecting point 1 focuses its current kind.
            focus = p < pointCountOf(values) - 1 ? segmentKind(values, p) : segmentpanel::closeIndex;
            break;
        }
        case PanelKind::detector:
            if (!on(values[model::kLiveDucking])) return false;
            // Detector and division focus are the current parameter value, truncated and clamped
            // to their row ranges (0..2 and 0..3).
            focus = std::clamp(static_cast<int>(EditorModel::plain(values, model::kKeyDetector)), 0, 2);
            break;
        case PanelKind::division:
            if (!editable) return false;
            focus = std::clamp(static_cast<int>(EditorModel::plain(values, model::kDivision)), 0, 3);
            break;
        case PanelKind::envelope:
            if (!editable) return false;
            focus = multi ? 1 : 0;
            break;
        case PanelKind::grid:
            // The grid open is refused when the pattern switch no longer matches the mode the
            // opener asked for.
            if (!editable || multi != pendingMultiPoint_) return false;
            c.multiPoint = pendingMultiPoint_;
            c.grid = c.multiPoint ? sessionState_.settings.patternSnap : sessionState_.settings.snap;
            // Focus starts on the current snap's position in the matching grid list, or on row 0
            // when that snap is not listed.
            focus = indexOf(c.multiPoint ? gridpanel::multiPointGrids : gridpanel::envelopeGrids, c.grid, 0);
            break;
        case PanelKind::resize:
            // Resizing needs a host frame. The frame and the current view size are captured so
            // chooseResize can reject a choice made after either changed.
            if (!frame()) return false;
            c.frame = frame();
            c.width = viewRect().getWidth();
            c.height = viewRect().getHeight();
            focus = indexOf(resizepanel::widths, c.width, 0);
            break;
        case PanelKind::waveSource:
            // Offered only while both live ducking and mode are off. The source is copied into
            // waveSourcePanel_ here, but only after this check passes.
            if (on(values[model::kLiveDucking]) || on(values[model::kMode])) return false;
            waveSourcePanel_.source = sessionState_.settings.waveform;
            focus = std::clamp(waveSourcePanel_.source, 0, 6);
            break;
        // Routing, settings, presets and none are refused here; routing opens through
        // openInputRoutingGuide.
        default: return false;
    }
    // Panel state is written only after every check has passed, so a refused open leaves panels_
    // untouched.
    panels_.context = c;
    panels_.focus = focus;
    panels_.hover = -1;
    panels_.open = kind;
    // Opening the plain history panel also moves the rail focus to concept04::points.
    if (kind == PanelKind::history && !c.kickFollow && !c.savedSpan) railFocus_ = concept04::points;
    paint_.frameValid = false;
    invalidate();
    return true;
}

// The flags are stored on the view rather than passed along, because beginOpenPanel reads them.
// They stay set even when the open is refused.
void RackWindowsView::openHistoryPanel(bool kickFollow, bool savedSpan) {
    pendingKickFollow_ = kickFollow;
    pendingSavedSpan_ = savedSpan;
    beginOpenPanel(PanelKind::history);
}
void RackWindowsView::openSegmentPanel() { beginOpenPanel(PanelKind::segment); }
void RackWindowsView::openEnvelopePanel() { beginOpenPanel(PanelKind::envelope); }
void RackWindowsView::openGridPanel(bool multiPoint) {
    pendingMultiPoint_ = multiPoint;
    beginOpenPanel(PanelKind::grid);
}
void RackWindowsView::openDetectorPanel() { beginOpenPanel(PanelKind::detector); }
void RackWindowsView::openDivisionPanel() { beginOpenPanel(PanelKind::division); }
void RackWindowsView::openResizePanel() { beginOpenPanel(PanelKind::resize); }

// The routing guide opens without guards or a captured context, always starting on tab 0 with
// focus on row 0.
void RackWindowsView::openInputRoutingGuide() {
    clearWheel();
    panels_.open = PanelKind::routing;
    panels_.routingTab = 0;
    panels_.focus = 0;
    panels_.hover = -1;
    paint_.frameValid = false;
    invalidate();
}

// ----------------------------------------------------------------- choosing

bool RackWindowsView::panelChoiceHolds(PanelKind kind, bool parameters) {
    // Every choice passes through here first. It closes the panel whether or not the choice then
    // applies, except for division, which stays open until chooseDivision has passed its own
    // checks.
    if (panels_.open != kind) return false;
    if (kind != PanelKind::division) closePanels();
    const PanelContext& c = panels_.context;
    // A choice made in an older window generation is dropped.
    if (!hwnd_ || closing_ || !delegate_ || windowGeneration_ != c.generation) return false;
    invalidate();
    paint_.frameValid = false;
    // Callers that do not depend on parameters (resize) skip the revision checks.
    if (!parameters) return true;
    // The revision is compared both before and after currentSessionContext(), so a revision change
    // during that call also rejects the choice.
    return sessionState_.revision == c.revision && currentSessionContext() && sessionState_.revision == c.revision;
}

void RackWindowsView::chooseHistory(int r) {
    SelfLease lease(*this);
    const Ticket t = ticket();
    if (!panelChoiceHolds(PanelKind::history, true)) return;
    // The context is copied before calling the delegate, so the comparisons below use the values
    // captured at opening.
    const PanelContext c = panels_.context;
    const ParameterValues values = delegate_->parameters();
    if (!alive(t) || sessionState_.comparisonSlot != c.slot || r < 0 || r > 3) return;
    const int engine = EditorModel::engine(values);
    const bool editable = EditorModel::editableCurve(values);
    bool fits;
    // Each history variant fits only its own engine state. Plain history needs the live engine.
    // Kick-follow needs the kick engine with a non-editable curve. Saved-span needs the same
    // engine and editability as at opening, and either sync or an editable kick curve.
    if (!c.kickFollow && !c.savedSpan) fits = engine == EditorModel::live;
    else if (c.kickFollow) fits = engine == EditorModel::kick && !editable;
    else fits = engine == c.engine && editable == c.editable && (engine == EditorModel::sync || (engine == EditorModel::kick && editable));
    // The choice is also dropped if the span or the frozen state changed since opening.
    if (!fits || sessionState_.settings.scopeMs != c.span || display_.historyFrozen != c.frozen) return;
    // Rows 0..2 pick spans of 500, 1000 or 2000 ms. A new span unfreezes history, drops the cached
    // history and the shown record, and stores preferences.
    if (r < 3) {
        display_.historyFrozen = false;
        sessionState_.settings.scopeMs = r == 0 ? 500 : r == 1 ? 1000 : 2000;
        display_.historyCached = false;
        scopeRecords_[shownHistoryIndex_] = {};
        storePreferences();
        return;
    }
    // Row 3 toggles freeze, and only for the plain history panel, under the same rule
    // panelRowEnabled draws.
    const historypanel::State s = historyPanelState();
    if (!s.freezeRow || !(s.frozen || s.canFreeze)) return;
    if (!display_.historyFrozen) {
        // Freezing needs cached history with at least one record, taken at the current span; this
        // is the same test as canFreeze.
        if (!(display_.historyCached && shownHistory().count >= 1 && display_.historySpan == sessionState_.settings.scopeMs))
            return;
        display_.historyFrozen = true;
    } else {
        display_.historyFrozen = false;
    }
    // Reached only when the freeze state actually flipped.
    resetWaterVisual();
}

void RackWindowsView::chooseSegment(int r) {
    SelfLease lease(*this);
    const Ticket t = ticket();
    if (!panelChoiceHolds(PanelKind::segment, true)) return;
    const PanelContext c = panels_.context;
    const ParameterValues values = delegate_->parameters();
    // The parameters must still equal the captured values exactly, and the row must be one of the
    // three segment kinds.
    if (!alive(t) || sessionState_.comparisonSlot != c.slot || !sameValues(values, c.values) || r < 0 || r > 2) return;
    const int p = sessionState_.selectedPoint;
    // The last point is refused again here, matching panelRowEnabled's rule for the segment panel.
    if (!EditorModel::editableCurve(values) || !on(values[model::kPatternEnabled]) || p != c.selectedPoint ||
        p >= pointCountOf(values) - 1 || p < 0)
        return;
    // Writes the row as the kind parameter that segmentKind reads. For point 2 that is
    // kPatternFirstPoint + 8.
    discrete(model::kPatternFirstPoint + 2 + 3 * p, static_cast<float>(r));
}

void RackWindowsView::chooseDetector(int r) {
    SelfLease lease(*this);
    const Ticket t = ticket();
    if (!panelChoiceHolds(PanelKind::detector, true)) return;
    const PanelContext c = panels_.context;
    const ParameterValues values = delegate_->parameters();
    if (!alive(t) || sessionState_.comparisonSlot != c.slot || !sameValues(values, c.values) || r < 0 || r > 2) return;
    // Ducking is checked against the fresh values, as when the panel was opened.
    if (!on(values[model::kLiveDucking])) return;
    discrete(model::kKeyDetector, static_cast<float>(r));
}

void RackWindowsView::chooseDivision(int r) {
    SelfLease lease(*this);
    const Ticket t = ticket();
    if (!panelChoiceHolds(PanelKind::division, true)) return;
    const PanelContext c = panels_.context;
    const ParameterValues values = delegate_->parameters();
    if (!alive(t) || sessionState_.comparisonSlot != c.slot || !sameValues(values, c.values) || r < 0 || r > 3) return;
    if (!EditorModel::editableCurve(values)) return;
    // Division closes itself only here, once every check has passed.
    closePanels();
    discrete(model::kDivision, static_cast<float>(r));
}

void RackWindowsView::chooseEnvelope(int r) {
    SelfLease lease(*this);
    const Ticket t = ticket();
    if (!panelChoiceHolds(PanelKind::envelope, true)) return;
    const PanelContext c = panels_.context;
    const ParameterValues values = delegate_->parameters();
    if (!alive(t) || sessionState_.comparisonSlot != c.slot || !sameValues(values, c.values) || r < 0 || r > 3) return;
    if (!EditorModel::editableCurve(values) || sessionState_.selectedPoint != c.selectedPoint) return;
    // Uses the same enabled rule as panelRowEnabled, applied to the fresh values and the captured
    // point.
    if (!envelopepanel::enabled(envelopepanel::fromValues(values, c.selectedPoint), r)) return;
    // Rows 0 and 1 turn the pattern off and on; rows 2 and 3 add and remove a point.
    switch (r) {
        case 0: discrete(model::kPatternEnabled, 0); break;
        case 1: discrete(model::kPatternEnabled, 1); break;
        case 2: pointCount(+1, -1); break;
        default: pointCount(-1, -1); break;
    }
}

void RackWindowsView::chooseGrid(int r) {
    SelfLease lease(*this);
    const Ticket t = ticket();
    if (!panelChoiceHolds(PanelKind::grid, true)) return;
    const PanelContext c = panels_.context;
    const ParameterValues values = delegate_->parameters();
    if (!alive(t) || sessionState_.comparisonSlot != c.slot || !sameValues(values, c.values) || r < 0 || r > 3) return;
    const bool multi = on(values[model::kPatternEnabled]);
    // A reference to the snap setting that matches the captured mode, so the write below changes
    // that setting in place.
    std::int32_t& grid = c.multiPoint ? sessionState_.settings.patternSnap : sessionState_.settings.snap;
    if (!EditorModel::editableCurve(values) || multi != c.multiPoint || grid != c.grid) return;
    // Row r picks the r-th entry of the same list beginBeginOpenPanel used to place the initial
    // focus.
    grid = (c.multiPoint ? gridpanel::multiPointGrids : gridpanel::envelopeGrids)[static_cast<std::size_t>(r)];
    storePreferences();
}

void RackWindowsView::chooseResize(int r) {
    SelfLease lease(*this);
    if (!panelChoiceHolds(PanelKind::resize, false)) return;
    const PanelContext c = panels_.context;
    // The resize applies only if the host frame and the view size are still those captured at
    // opening.
    if (frame() != c.frame || !frame() || viewRect().getWidth() != c.width || viewRect().getHeight() != c.height) return;
    // The resize panel has six width rows.
    if (r < 0 || r >= 6) return;
    const int width = resizepanel::widths[static_cast<std::size_t>(r)];
    // The height is derived from the chosen width; the rectangle is anchored at the origin.
    Steinberg::ViewRect rect(0, 0, width, heightForWidth(width));
    Steinberg::IPlugFrame* const host = frame();
    // A reference is held on the host frame for the duration of resizeView and released
    // afterwards.
    host->addRef();
    host->resizeView(this, &rect);
    host->release();
}

// Builds the state the history panel is drawn with. panelRowEnabled and chooseHistory use the same
// freezeRow, frozen and canFreeze fields.
historypanel::State RackWindowsView::historyPanelState() const {
    const PanelContext& c = panels_.context;
    historypanel::State s;
    s.span = sessionState_.settings.scopeMs;
    s.focus = panels_.focus;
    s.hover = panels_.hover;
    // Only the plain history panel shows the freeze row, and only there does a frozen state count.
    s.freezeRow = !c.kickFollow && !c.savedSpan;
    s.frozen = s.freezeRow && display_.historyFrozen;
    s.canFreeze = display_.historyCached && shownHistory().count >= 1 && display_.historySpan == sessionState_.settings.scopeMs;
    s.savedSpan = c.savedSpan;
    return s;
}

// Division rows stay live only while revision, values, slot and window generation all still match
// the captured context and the curve is editable.
bool RackWindowsView::divisionPanelAvailable(const ParameterValues& values) const {
    const PanelContext& c = panels_.context;
    return sessionState_.revision == c.revision && sameValues(values, c.values) && sessionState_.comparisonSlot == c.slot &&
           windowGeneration_ == c.generation && EditorModel::editableCurve(values);
}

// ------------------------------------------------------- pointer and keys

// The row or close index of the open panel under a logical point; -1 on
// nothing inside it, -2 outside it.
int RackWindowsView::panelTarget(float x, float y) const {
    // Detector, grid and resize test their close area before their rows, so close wins where the
    // two overlap.
    switch (panels_.open) {
        case PanelKind::history: {
            const int hit = historypanel::target(x, y);
            return hit >= 0 ? hit : contains(historypanel::panel, x, y) ? -1 : -2;
        }
        case PanelKind::segment: {
            const int hit = segmentpanel::target(x, y);
            return hit >= 0 ? hit : contains(segmentpanel::panel, x, y) ? -1 : -2;
        }
        case PanelKind::detector: {
            if (contains(detectorpanel::closeArea, x, y)) return detectorpanel::closeIndex;
            for (int k = 0; k < 3; ++k)
                if (contains(detectorpanel::row(k), x, y)) return k;
            return contains(detectorpanel::panel, x, y) ? -1 : -2;
        }
        case PanelKind::division: {
            const int hit = divisionpanel::target(x, y);
            return hit >= 0 ? hit : contains(divisionpanel::panel(), x, y) ? -1 : -2;
        }
        case PanelKind::envelope: {
            const int hit = envelopepanel::target(x, y);
            return hit >= 0 ? hit : contains(envelopepanel::panel, x, y) ? -1 : -2;
        }
        case PanelKind::grid: {
            if (contains(gridpanel::closeHit, x, y)) return gridpanel::closeIndex;
            for (int k = 0; k < 4; ++k)
                if (contains(gridpanel::row(k), x, y)) return k;
            return contains(gridpanel::panel, x, y) ? -1 : -2;
        }
        case PanelKind::resize: {
            if (contains(resizepanel::closeHit, x, y)) return resizepanel::closeIndex;
            for (int k = 0; k < 6; ++k)
                if (contains(resizepanel::row(k), x, y)) return k;
            return contains(resizepanel::panel, x, y) ? -1 : -2;
        }
        case PanelKind::routing: {
            const int hit = inputpanel::target(x, y);
            return hit >= 0 ? hit : contains(inputpanel::panel, x, y) ? -1 : -2;
        }
        case PanelKind::settings: {
            const int hit = settingspanel::target(x, y, settingsPanel_.themePage);
            return hit >= 0 ? hit : contains(settingspanel::panel, x, y) ? -1 : -2;
        }
        case PanelKind::waveSource: {
            const int hit = wavesourcepanel::target(x, y);
            return hit >= 0 ? hit : contains(wavesourcepanel::panel, x, y) ? -1 : -2;
        }
        case PanelKind::presets: {
            // The preset hit test needs the browser's category, focus and hover, because the
            // panel's layout depends on the category.
            const int hit = compactpresets::target({-1, panels_.focus, presetBrowser_.category, panels_.hover}, x, y);
            return hit >= 0 ? hit : contains(compactpresets::panel(presetBrowser_.category), x, y) ? -1 : -2;
        }
        default: return -2;
    }
}

// Routing, settings and presets have no rows to choose here; their presses and keys are handled
// elsewhere.
void RackWindowsView::choosePanelRow(int r) {
    switch (panels_.open) {
        case PanelKind::history: chooseHistory(r); break;
        case PanelKind::segment: chooseSegment(r); break;
        case PanelKind::detector: chooseDetector(r); break;
        case PanelKind::division: chooseDivision(r); break;
        case PanelKind::envelope: chooseEnvelope(r); break;
        case PanelKind::grid: chooseGrid(r); break;
        case PanelKind::resize: chooseResize(r); break;
        case PanelKind::waveSource: chooseWaveSource(r); break;
        default: break;
    }
}

// Whether row r of the open panel may be chosen now (its drawn state).
bool RackWindowsView::panelRowEnabled(int r) {
    // Segment and envelope judge rows by the captured values, while division reads live
    // parameters.
    const PanelContext& c = panels_.context;
    switch (panels_.open) {
        case PanelKind::history: {
            if (r != 3) return true;
            const historypanel::State s = historyPanelState();
            return s.freezeRow && (s.frozen || s.canFreeze);
        }
        // Every segment row shares one rule: it is disabled when the captured point is the last
        // one.
        case PanelKind::segment: return c.selectedPoint < pointCountOf(c.values) - 1;
        case PanelKind::envelope: return envelopepanel::enabled(envelopepanel::fromValues(c.values, c.selectedPoint), r);
        case PanelKind::division: {
            // The delegate is retained for the duration of the parameter read and then
            // relinquished.
            if (!delegate_) return false;
            delegate_->retain();
            const ParameterValues values = delegate_->parameters();
            const bool available = divisionPanelAvailable(values);
            delegate_->relinquish();
            return available;
        }
        default: return true;
    }
}

// Any press while a panel is open is consumed, including a press on empty space inside it.
bool RackWindowsView::panelDown(float x, float y, bool right) {
    if (panels_.open == PanelKind::none) return false;
    SelfLease lease(*this);
    if (hwnd_) hwnd_->setFocus();
    if (panels_.open == PanelKind::settings) return settingsDown(x, y, right);
    if (panels_.open == PanelKind::presets) return presetDown(x, y, right);
    const int hit = panelTarget(x, y);
    const int close = closeIndexOf(panels_.open);
    // On the routing guide, pressing a tab both shows that tab and moves focus to it.
    if (panels_.open == PanelKind::routing) {
        panels_.hover = -1;
        if (hit == close || hit == -2) closePanels();
        else if (hit >= 0) panels_.routingTab = panels_.focus = hit;
    } else if (hit == close || hit == -2) {
        closePanels();
    } else if (hit >= 0 && !right && panelRowEnabled(hit)) {
        choosePanelRow(hit);
    }
    paint_.frameValid = false;
    invalidate();
    return true;
}

void RackWindowsView::panelTrack(float x, float y) {
    // Outside (-2) is folded into -1, so leaving the panel and hovering empty space both clear
    // hover, and only a change triggers a repaint.
    const int hit = std::max(panelTarget(x, y), -1);
    if (hit != panels_.hover) {
        panels_.hover = hit;
        paint_.frameValid = false;
        invalidate();
    }
}

// Once a panel is open, every key is consumed.
bool RackWindowsView::panelKey(int key, bool shift) {
    if (panels_.open == PanelKind::none) return false;
    SelfLease lease(*this);
    if (panels_.open == PanelKind::settings) return settingsKey(key, shift);
    if (panels_.open == PanelKind::presets) return presetKey(key, shift);
    const PanelKind kind = panels_.open;
    const int close = closeIndexOf(kind);
    // The focus ring holds rows 0..close-1 plus close itself. For example, a close index of 4
    // gives 5 positions.
    const int positions = close + 1;
    std::int32_t& focus = panels_.focus;
    auto repaint = [&] {
        paint_.frameValid = false;
        invalidate();
    };
    if (kind == PanelKind::routing) {
        if (key == vk::escape) closePanels();
        else if (key == vk::enter || key == vk::space) {
            if (focus == close) closePanels();
            else panels_.routingTab = std::clamp(focus, 0, 2);
        } else if (key == vk::tab || key == vk::left || key == vk::right) {
            const bool back = key == vk::left || (key == vk::tab && shift);
            // Going back adds positions - 1, which steps backward under the modulo. With 3
            // positions, back from 0 gives 2 and forward from 2 gives 0.
            focus = (std::max(focus, 0) + (back ? positions - 1 : 1)) % positions;
        }
        repaint();
        return true;
    }
    if (key == vk::escape) {
        // Escape on the division panel goes to escapeDivisionToSettings instead of just closing.
        if (kind == PanelKind::division) escapeDivisionToSettings();
        else closePanels();
        repaint();
        return true;
    }
    // Where a move may land: rows the panel offers now, and the close index.
    const bool divisionStale = kind == PanelKind::division && !panelRowEnabled(0);
    auto allowed = [&](int r) {
        if (r == close) return true;
        if (divisionStale) return false;
        if (kind == PanelKind::segment) return panelRowEnabled(r);
        if (kind == PanelKind::envelope || kind == PanelKind::history) return panelRowEnabled(r);
        return true;
    };
    auto move = [&](int step) {
        int next = focus;
        for (int tries = 0; tries < positions; ++tries) {
            // Double modulo keeps negative steps in range. With 5 positions, from 0 with step -1,
            // (-1 % 5 + 5) % 5 gives 4.
            next = ((next + step) % positions + positions) % positions;
            if (allowed(next)) {
                focus = next;
                return;
            }
        }
        // Close is always allowed, so the loop normally lands on a position first; this is a
        // fallback.
        focus = close;
    };
    if (key == vk::enter || key == vk::space) {
        if (focus == close) closePanels();
        else if (allowed(focus)) choosePanelRow(focus);
    } else if (key == vk::home) {
        // When row 0 is not allowed, focus goes to close. For envelope and history it then moves
        // forward, wrapping from close to the first allowed row; segment and division stay on
        // close.
        focus = allowed(0) ? 0 : close;
        if (!allowed(0) && kind != PanelKind::segment && kind != PanelKind::division) move(1);
    } else if (key == vk::end) {
        // End always focuses close, the last position in the ring.
        focus = close;
    } else if (key == vk::tab) {
        move(shift ? -1 : 1);
    } else if (key == vk::up) {
        move(-1);
    } else if (key == vk::down) {
        move(1);
    }
    repaint();
    return true;
}

}  // namespace vask::lattiseditor
