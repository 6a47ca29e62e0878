// The 33 ms refresh: the editor session, the display polls through the
// Delegate under a lease, the block meter, and the decision whether
// anything visible changed (only then is the window invalidated). Also the
// editor session's write-back and the A/B slot commands.
#include <cmath>
#include <cstring>

#include "lattis/editor/control_rail.h"
#include "lattis/editor/editor_model.h"
#include "lattis/editor/rack_windows_view.h"
#include "lattis/processor/engine/processor_engine.h"
#include "lattis/processor/parameters.h"
#include "lattis/render/frame_regions.h"

namespace vask::lattiseditor {

using namespace Steinberg;

namespace {

bool sameAnsweringRoute(const PrivateTelemetryRoute& a, const PrivateTelemetryRoute& b) noexcept {
    return a.processorSession == b.processorSession && a.processorGeneration == b.processorGeneration &&
           a.runtimeMode == b.runtimeMode;
}

// A route whose processor runs the multiband runtime answers scope requests
// with its block meter instead of scope data.
bool isBlockMeterRoute(const PrivateTelemetryRoute& r) noexcept { return r.valid && r.active && !r.live; }

}  // namespace

void RackWindowsView::resetDisplayCopies() noexcept {
    display_.blockMeter.reset();
    scopeRecords_[shownScopeIndex_] = {};
    display_.scopeCached = false;
    scopeRecords_[shownHistoryIndex_] = {};
    display_.historyCached = false;
    display_.sync = {};
    display_.syncCached = false;
    kickRecords_[shownKickIndex_] = {};
    display_.kickCached = false;
}

bool RackWindowsView::visualSourceFresh() const {
    const std::uint64_t now = clock().tickMs();
    if (display_.blockMeterRoute) {
        const BlockMeterDisplay& m = display_.blockMeter;
        return m.hasValue() && m.tick() <= now && now - m.tick() < freshnessMs;
    }
    return display_.scopeCached && shownScope().count > 0 && display_.lastScopeUpdateMs != 0 &&
           display_.lastScopeUpdateMs <= now && now - display_.lastScopeUpdateMs < freshnessMs;
}

void RackWindowsView::refresh() {
    if (closing_) return;
    // The private exchanges advance here, before the polls: the KICK MIDI
    // source, the Time workspace and the SYNC band editor.
    SelfLease self(*this);
    diagnostics::UiTimingProbe::Span timing(diagnostics_.rings[lattisui::Diagnostics::refreshRing], &steadyNow, this);
    if (!refreshMidiKick()) return;
    if (!refreshTimeWorkspace()) return;
    if (!refreshPrivateBands()) return;
    if (!paint_.frameValid) invalidate();
    pullSession(true);
    bool changed = false;
    if (!hwnd_ || closing_ || !delegate_) return;

    Delegate* const d = delegate_;
    d->retain();
    struct Relinquish {
        Delegate* d;
        ~Relinquish() { d->relinquish(); }
    } relinquish{d};
    const Ticket t = ticket();

    // One poll: the call, the route it leaves, and whether the route is new.
    // Empty when the view changed under a call (the refresh then ends).
    auto pollStep = [&](auto&& call) -> std::optional<bool> {
        if (!alive(t)) return std::nullopt;
        const bool polled = call();
        if (!alive(t)) return std::nullopt;
        const PrivateTelemetryRoute route = d->observePrivateTelemetryRoute();
        if (!alive(t)) return std::nullopt;
        display_.route = route;
        if (route.valid) {
            const bool isNew = !display_.routeAccepted || !sameAnsweringRoute(route, display_.acceptedRoute);
            display_.acceptedRoute = route;
            display_.routeAccepted = true;
            display_.blockMeterRoute = isBlockMeterRoute(route);
            if (isNew) {
                // Another processor (or runtime) answers: its data starts afresh.
                resetDisplayCopies();
                resetWaterVisual();
                paint_.frameValid = false;
                changed = true;
            }
        }
        return polled && route.valid && route.live;
    };

    const ParameterValues values = d->parameters();
    if (!alive(t)) return;
    const EditorModel::Engine engine = EditorModel::engine(values);
    const bool editable = EditorModel::editableCurve(values);

    // The key detector panel belongs to LIVE.
    bool closedPanel = false;
    if (panels_.open == PanelKind::detector && engine != EditorModel::live) {
        closePanels();
        panels_.focus = 0;
        railFocus_ = engine == EditorModel::kick ? concept04::kick : concept04::sync;
        changed = closedPanel = true;
    }

    // Scope. The poll records are not blanked: a poll that answers true
    // writes its record whole, and one that answers false is not read.
    float rate = 48000.0f;
    foundation::ScopeSnapshot& polledScope = pollScope();
    const std::optional<bool> scopeOk = pollStep([&] { return d->poll(polledScope, rate); });
    if (!scopeOk) return;

    // Block meter.
    const PrivateBlockMeter meter = d->observePrivateBlockMeter();
    if (!alive(t)) return;
    {
        BlockMeterDisplay& m = display_.blockMeter;
        const float peaks[2] = {m.peak(0), m.peak(1)};
        const bool availableBefore[2] = {m.available(0), m.available(1)};
        const bool held = m.hasValue();
        const bool took = m.accept(meter, display_.route, clock().tickMs());
        changed |= took || held != m.hasValue() || !(peaks[0] == m.peak(0)) || !(peaks[1] == m.peak(1)) ||
                   availableBefore[0] != m.available(0) || availableBefore[1] != m.available(1);
    }

    // Scope acceptance.
    const std::uint32_t count = polledScope.count;
    if (!*scopeOk || !std::isfinite(rate) || !(rate > 0.0f) || count > foundation::ScopeSnapshot::kMaxPoints) {
        changed |= display_.levelReadout;
        display_.levelReadout = false;
    } else {
        const foundation::ScopePoint* newest = count > 0 ? &polledScope.points[count - 1] : nullptr;
        const bool readout = newest && std::isfinite(newest->gainMin) && newest->gainMin >= 0.0f && newest->gainMin <= 1.0f;
        changed |= readout != display_.levelReadout;
        display_.levelReadout = readout;
        const std::uint64_t newestPoint = newest ? newest->point : 0;
        if (display_.scopeCached && (!(rate == display_.scopeRate) || newestPoint < display_.newestPoint)) {
            // The processor restarted its scope: a frozen history no longer
            // shows what it froze.
            display_.historyFrozen = false;
            resetWaterVisual();
        }
        // New points whose values the frame reads (the newest few) are the
        // same as before draw nothing: silence while the host is stopped.
        // Not while the plot shows the scope as its history, nor while a
        // water well or a material reads every new point.
        const bool scopeInPlot =
            (engine == EditorModel::live || (engine == EditorModel::kick && !editable)) && !display_.historyCached;
        const bool wellsReadPoints = meters_.feeders[0].observed || meters_.feeders[1].observed ||
                                     materials_.slots[0].live || materials_.slots[1].live;
        const bool pointsAlike = display_.scopeCached && !scopeInPlot && !wellsReadPoints &&
                                 lattisrender::recentScopeAlike(shownScope(), polledScope);
        changed |= !display_.scopeCached || (newestPoint != display_.newestPoint && !pointsAlike);
        showPolledScope();
        display_.scopeRate = rate;
        display_.scopeCached = true;
        if (newestPoint != display_.newestPoint) {
            display_.newestPoint = newestPoint;
            display_.lastScopeUpdateMs = clock().tickMs();
        }
    }

    // Kick wave (KICK with an editable curve).
    if (engine == EditorModel::kick && editable) {
        // The poll record is not blanked: a poll that answers true writes
        // it whole, and one that answers false is not read.
        lattiskick::Snapshot& polled = pollKickRecord();
        const std::optional<bool> ok = pollStep([&] { return d->pollKick(polled); });
        if (!ok) return;
        if (*ok) {
            // A held kick wave published again draws what it drew. Bins
            // byte for byte the same (a decoded wave holds no NaN) draw
            // alike: only the other fields the layer reads are compared.
            const lattiskick::Snapshot& shown = shownKick();
            const bool alike = std::memcmp(shown.bins.data(), polled.bins.data(), sizeof shown.bins) == 0
                                   ? lattisrender::kickFieldsDrawAlike(shown, polled)
                                   : lattisrender::kickDrawsAlike(shown, polled);
            changed |= !display_.kickCached || !alike;
            showPolledKick();
            display_.kickCached = true;
        } else {
            changed |= display_.kickCached;
            display_.kickCached = false;
        }
    } else {
        changed |= display_.kickCached;
        display_.kickCached = false;
    }

    // Sync wave (SYNC).
    if (engine == EditorModel::sync) {
        const std::optional<bool> ok = pollStep([&] { return d->pollSync(pollSync_); });
        if (!ok) return;
        if (*ok) {
            // A wave published again unchanged is not copied again. The
            // same bytes are the same wave (a decoded wave holds no NaN): only
            // records whose bytes differ are compared field by field.
            const bool same =
                std::memcmp(&display_.sync, &pollSync_, sizeof pollSync_) == 0 || display_.sync == pollSync_;
            changed |= !display_.syncCached || !same;
            if (!same) display_.sync = pollSync_;
            display_.syncCached = true;
        }
    }

    // History (LIVE, and KICK without an editable curve); a frozen LIVE
    // history of the current span is not polled.
    const std::int32_t span = sessionState_.settings.scopeMs;
    if (!(engine == EditorModel::live && display_.historyCached && display_.historySpan == span &&
          display_.historyFrozen)) {
        display_.historyFrozen = false;
        if (engine == EditorModel::live || (engine == EditorModel::kick && !editable)) {
            float historyRate = display_.scopeRate;
            const std::optional<bool> ok = pollStep([&] { return d->pollHistory(pollScope(), historyRate, span); });
            if (!ok) return;
            if (*ok) {
                // A history that moved on but draws the same picture (the
                // same values at the same distances from the newest point,
                // or one flat level across the span: silence while the host
                // is stopped) repaints nothing.
                const double flatSpan = historyDisplay_ != 2 && !peakMarks_
                                            ? static_cast<double>(span) * static_cast<double>(historyRate) * 0.001
                                            : 0.0;
                changed |= !display_.historyCached ||
                           !lattisrender::historyDrawsAlike(pollScope(), shownHistory(), flatSpan > 0 ? flatSpan : 0.0) ||
                           display_.historySpan != span;
                showPolledHistory();
                display_.historyCached = true;
                display_.historySpan = span;
            }
        }
    }

    // Freshness, then parameters and settings against the last painted
    // frame. Only a change of display data alone repaints by parts.
    const bool displayChanged = changed && !closedPanel;
    const bool fresh = visualSourceFresh();
    bool otherChange = closedPanel || fresh != paint_.freshAtLastRefresh;
    if (!otherChange) {
        for (std::size_t i = 0; i < values.size(); ++i)
            if (!(values[i] == paint_.lastParameters[i])) otherChange = true;
        if (!(sessionState_.settings == paint_.lastSettings)) otherChange = true;
    }
    changed = displayChanged || otherChange;
    paint_.freshAtLastRefresh = fresh;
    refreshWaterVisual(fresh);
    if (animationTimerRunning_ && !waterPresentationAllowed()) stopWaterTimer();

    if (hwnd_ && (changed || !paint_.frameValid)) {
        if (otherChange || !paint_.frameValid) hwnd_->invalidate();
        else invalidateDisplayParts(values);
    }
}

void RackWindowsView::invalidateDisplayParts(const ParameterValues& values) {
    // The paint draws what really changed and asks for the rest when a
    // changed part falls outside this area; a SYNC curve without waves
    // shows no display data in the plot. A layer over the frame (a panel,
    // the Time workspace, the material banner) may show display data
    // anywhere: the paint finds which of its calls changed, and shows only
    // what it drew.
    const int width = viewRect().getWidth(), height = viewRect().getHeight();
    if (panels_.open != PanelKind::none || timeState_.open || materials_.preview.open) {
        hwnd_->invalidate();
        return;
    }
    hwnd_->invalidate(lattisrender::deviceRect(lattisrender::meterPart, width, height));
    const bool plotStill = EditorModel::engine(values) == EditorModel::sync && sessionState_.settings.waveform == 0;
    if (!plotStill) hwnd_->invalidate(lattisrender::deviceRect(lattisrender::plotPart, width, height));
}

// ---------------------------------------------------------- editor session

void RackWindowsView::pullSession(bool resize) {
    if (!session_) return;
    lattissession::Snapshot snapshot{};
    if (session_->editorSession(&snapshot) != kResultOk) return;
    const bool revisionChanged = snapshot.stateEpoch != sessionState_.revision;
    if (revisionChanged) {
        // A restored state: gestures end (their preferences are not stored
        // over the new session) and the undo history no longer applies.
        sessionState_.reload = true;
        endKnobGesture();
        sessionState_.reload = false;
        undoList_.clear();
        redoList_.clear();
    }
    sessionState_.revision = snapshot.stateEpoch;
    sessionState_.settings = snapshot.data.settings;
    sessionState_.settings.width =
        std::clamp(sessionState_.settings.width, lattissession::minimumEditorWidth, lattissession::maximumEditorWidth);
    sessionState_.comparisonSlot = snapshot.data.comparisonSlot ? 1 : 0;
    sessionState_.selectedPoint = sessionState_.settings.selectedPoint;

    const int width = sessionState_.settings.width;
    if (!hwnd_) {
        setViewSize(width, heightForWidth(width));
    } else if (revisionChanged && resize && width != viewRect().getWidth() && frame()) {
        SelfLease lease(*this);
        requestResize(width, heightForWidth(width));
    }
}

void RackWindowsView::storePreferences() {
    if (!session_ || sessionState_.reload) return;
    sessionState_.settings.selectedPoint = sessionState_.selectedPoint;
    // A stale revision is refused by the controller; the next pullSession
    // brings the view up to date. Nothing a host does on the way may leave
    // the view's teardown half done.
    try {
        session_->editorSettings(&sessionState_.settings, sessionState_.revision);
    } catch (...) {
    }
}

bool RackWindowsView::currentSessionContext() {
    if (!session_) return true;
    lattissession::Snapshot snapshot{};
    if (session_->editorSession(&snapshot) != kResultOk) return false;
    return snapshot.stateEpoch == sessionState_.revision;
}

void RackWindowsView::selectSlot(std::uint8_t slot) {
    if (!session_ || blockLegacyBandCommand()) return;
    SelfLease lease(*this);
    session_->selectComparison(slot);
    pullSession(false);
    invalidate();
}

void RackWindowsView::copySlot() {
    if (!session_ || blockLegacyBandCommand()) return;
    SelfLease lease(*this);
    session_->copyComparison();
}

}  // namespace vask::lattiseditor
