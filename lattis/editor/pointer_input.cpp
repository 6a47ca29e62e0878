// Pointer input and the editing core of the view: how a press is routed
// (header, rail, knobs, curve nodes), knob and node drags, the wheel, and
// the operations through which every parameter edit reaches the controller
// (begin, finish, apply, discrete) with the undo and redo history they feed.
// Every edit leaves as Delegate::begin / change / end on normalized values.
#include <algorithm>
#include <cmath>
#include <utility>

#include "lattis/controller/factory_presets.h"
#include "lattis/editor/control_rail.h"
#include "lattis/editor/editor_model.h"
#include "lattis/editor/rack_windows_view.h"
#include "lattis/processor/engine/processor_engine.h"
#include "lattis/processor/parameters.h"

namespace vask::lattiseditor {

namespace model = vask::lattislab::model;
using vask::lattislab::Parameters;

namespace {

// Looks up the parameter's row in Parameters::list; the index is not checked, so callers must pass
// a value from 0 to kCount - 1.
const vask::lattislab::ParameterRow& row(int parameter) { return Parameters::list[static_cast<std::size_t>(parameter)]; }

float value(const ParameterValues& v, int parameter) { return v[static_cast<std::size_t>(parameter)]; }

// Pattern parameters come in triples from kPatternFirstPoint (time, cut, segment, as writePattern
// lays them out), and only the first of each triple below kKeyDetector counts; for example
// kPatternFirstPoint + 3 (point 1's time) is true and kPatternFirstPoint + 4 (its cut) is false.
bool isPhaseParameter(int parameter) noexcept {
    return parameter >= model::kPatternFirstPoint && parameter < model::kKeyDetector &&
           (parameter - model::kPatternFirstPoint) % 3 == 0;
}

// Writes the points of a pattern back into the values (points at or beyond
// the count keep theirs).
void writePattern(ParameterValues& v, const MultipointEnvelope::Pattern& pattern) {
    // The count is stored as its plain number, normalized through the count parameter's own row.
    v[model::kPatternCount] = Parameters::normalized(model::kPatternCount, static_cast<float>(pattern.count));
    for (int k = 0; k < pattern.count; ++k) {
        const auto& point = pattern.points[static_cast<std::size_t>(k)];
        // Point k owns three consecutive parameters; for k = 2 the time is at kPatternFirstPoint +
        // 6, the cut at + 7 and the segment at + 8.
        const int base = model::kPatternFirstPoint + 3 * k;
        // Times and cuts are fractions from 0 to 1 in the pattern but percent in the parameters,
        // so a time of 0.25 is written as plain 25.
        v[static_cast<std::size_t>(base)] = Parameters::normalized(base, 100.0f * point.time);
        v[static_cast<std::size_t>(base + 1)] = Parameters::normalized(base + 1, 100.0f * point.cut);
        v[static_cast<std::size_t>(base + 2)] = Parameters::normalized(base + 2, static_cast<float>(point.segment));
    }
}

}  // namespace

// -------------------------------------------------------------- operations

void RackWindowsView::finish(bool releaseCapture, bool record) {
    // Any window resize drag stops as well, whether or not a gesture was running.
    resize_.active = false;
    if (gesture_.active) {
        gesture_.active = false;
        // The ids are reset to -1 before the delegate is called, so a reentrant call sees no
        // gesture left to end.
        const int parameter = std::exchange(gesture_.parameter, -1);
        const int second = std::exchange(gesture_.second, -1);
        if (delegate_) {
            // These ends pair with the begins made in begin(); the second parameter only exists
            // for two-parameter node drags.
            delegate_->end(parameter);
            if (second >= 0) delegate_->end(second);
        }
        // remember() adds an undo entry only if the values really changed and, for node drags, the
        // pattern's shape still matches the snapshot.
        if (record) remember(gesture_.preEdit, gesture_.node);
    }
    // The node is cleared even when no gesture was active, so update() never drags a stale node.
    gesture_.node = -1;
    if (releaseCapture && hwnd_ && hwnd_->hasCapture()) hwnd_->releaseCapture();
    storePreferences();
}

// Opens a delegate edit on one parameter, or on two when second is not -1; the gesture becomes
// active only after every begin succeeded.
void RackWindowsView::begin(int parameter, int second) {
    if (!delegate_) return;
    SelfLease lease(*this);
    const Ticket t = ticket();
    // A running gesture is closed and recorded first, so at most one gesture is ever open. The
    // ticket is rechecked after each call out of the view and the method returns as soon as
    // still() fails.
    finish(true, true);
    if (!still(t)) return;
    // The snapshot taken before begin is the undo entry and the baseline that update() compares
    // the pattern's shape against.
    gesture_.preEdit = delegate_->parameters();
    if (!still(t) || !delegate_->begin(parameter)) return;
    gesture_.parameter = parameter;
    if (!still(t)) return;
    if (second != -1) {
        // If the second begin is refused, the first is ended so no begin stays unpaired, and the
        // gesture stays inactive.
        if (!delegate_->begin(second)) {
            delegate_->end(parameter);
            gesture_.parameter = -1;
            return;
        }
        if (!still(t)) return;
    }
    gesture_.second = second;
    gesture_.active = true;
    // The engine is captured so update() can abort the drag without recording if the engine
    // changes mid-drag.
    gesture_.engine = EditorModel::engine(gesture_.preEdit);
    // Capture keeps moves arriving while the pointer leaves the window.
    if (hwnd_) hwnd_->setCapture();
}

// Sends each changed parameter as its own begin, change, end triple; kLabBypass is never touched
// here.
void RackWindowsView::apply(const ParameterValues& values, bool record) {
    if (!delegate_) return;
    SelfLease lease(*this);
    const Ticket t = ticket();
    finish(true, true);
    if (!still(t)) return;
    Delegate& d = *delegate_;
    // before serves both to find the changed parameters and as the undo entry.
    const ParameterValues before = d.parameters();
    // An edit stops where the session changed under it (a restored state).
    auto sessionHolds = [&] {
        // Without session access the check always passes.
        if (!session_) return true;
        lattissession::Snapshot snapshot{};
        // The session's epoch must still equal the revision the view last pulled; on a mismatch
        // the view pulls the new session and the edit stops, leaving parameters already sent in
        // place and recording nothing.
        if (session_->editorSession(&snapshot) == Steinberg::kResultOk && snapshot.stateEpoch == sessionState_.revision)
            return true;
        pullSession(true);
        return false;
    };
    for (int i = 0; i < model::kCount; ++i) {
        if (i == model::kLabBypass) continue;
        if (!sessionHolds() || !still(t)) return;
        const std::size_t at = static_cast<std::size_t>(i);
        // Values are compared exactly, so only parameters whose normalized value differs are sent.
        if (before[at] == values[at]) continue;
        if (d.begin(i)) {
            // change is skipped if the ticket failed after begin, but end still runs so every
            // successful begin is closed.
            if (still(t)) d.change(i, values[at]);
            d.end(i);
        }
        if (!still(t)) return;
    }
    if (!sessionHolds() || !still(t)) return;
    // Node -2 tells remember() to skip the shape check, since a whole-sound edit may change the
    // pattern's point count.
    if (record) remember(before, -2);
    paint_.frameValid = false;
    invalidate();
    storePreferences();
}

// Turns a plain value into one recorded edit: clamp to the row's range, round to its step,
// normalize, clean, then apply().
void RackWindowsView::discrete(int parameter, float plainValue) {
    if (!delegate_ || parameter < 0 || parameter >= model::kCount) return;
    ParameterValues values = delegate_->parameters();
    const auto& r = row(parameter);
    float p = std::clamp(plainValue, r.min, r.max);
    // Rounds to the nearest step counted from min; with min 0 and step 5, 12 gives floor(2.4 +
    // 0.5) = 2, so 10, and 13 gives floor(3.1) = 3, so 15.
    if (r.step > 0) p = std::floor((p - r.min) / r.step + 0.5f) * r.step + r.min;
    const float n = Parameters::normalized(parameter, p);
    float stored = Parameters::clean(parameter, n);
    // In multipoint mode a point's time is held in order: the first point is pinned to 0, the last
    // to 1, and interior points stay 0.11 percent inside their neighbours. Points at or beyond the
    // count are not constrained.
    if (isPhaseParameter(parameter) && EditorModel::multiPoint(values)) {
        const int h = (parameter - model::kPatternFirstPoint) / 3;
        const DuckingEngine::SyncTiming timing = EditorModel::timing(values);
        const int count = timing.pattern.count;
        if (h < count) {
            if (h == 0) {
                stored = 0.0f;
            } else if (h == count - 1) {
                stored = 1.0f;
            } else {
                // With neighbours at times 0.2 and 0.4, the new time is clamped to plain 20.11 to
                // 39.89; if the neighbours are closer than 0.22 percent, lo exceeds hi and the
                // current stored value is kept.
                const float lo = 100.0f * timing.pattern.points[static_cast<std::size_t>(h - 1)].time + 0.11f;
                const float hi = 100.0f * timing.pattern.points[static_cast<std::size_t>(h + 1)].time - 0.11f;
                stored = lo > hi ? value(values, parameter)
                                 : Parameters::normalized(parameter, std::clamp(Parameters::plain(parameter, n), lo, hi));
            }
        }
    }
    values[static_cast<std::size_t>(parameter)] = stored;
    apply(values, true);
}

// Pushes the pre-edit values onto the undo list; nothing is pushed when the values did not change
// or, for a node drag, when the pattern's shape no longer matches.
void RackWindowsView::remember(const ParameterValues& before, int node) {
    if (!delegate_) return;
    const ParameterValues now = delegate_->parameters();
    if (sameValues(now, before)) return;
    if (node != -2 && !dragTopologyMatches(before, now, node)) return;
    undoList_.push_back(before);
    // The list is capped at undoLimit: the entry that exceeds it drops the oldest one.
    if (undoList_.size() > undoLimit) undoList_.erase(undoList_.begin());
    // Any new edit invalidates the redo history.
    redoList_.clear();
}

// Shared by undo and redo: takes the newest entry of one list, applies it without recording, and
// pushes the values it replaced onto the other list.
void RackWindowsView::historyStep(std::vector<ParameterValues>& from, std::vector<ParameterValues>& to) {
    if (from.empty() || !delegate_) return;
    SelfLease lease(*this);
    const Ticket t = ticket();
    // The current values are read before apply(), so they are what the step replaced and become
    // the entry that reverses it.
    const ParameterValues kept = delegate_->parameters();
    const ParameterValues record = from.back();
    from.pop_back();
    apply(record, false);
    // The reverse entry is pushed only if the view is still the same after apply().
    if (still(t)) to.push_back(kept);
}

void RackWindowsView::undoStep() { historyStep(undoList_, redoList_); }
void RackWindowsView::redoStep() { historyStep(redoList_, undoList_); }

// Returns true at once for every knob except hold and return, and for those too once the pattern
// mode is on.
bool RackWindowsView::prepareKnobGesture(int parameter) {
    if (!delegate_) return false;
    if (parameter != model::kSyncHold && parameter != model::kSyncReturn) return true;
    if (EditorModel::multiPoint(delegate_->parameters())) return true;
    // Hold and return act only on the custom shape: switch it on first.
    SelfLease lease(*this);
    const Ticket t = ticket();
    const std::uint8_t slot = sessionState_.comparisonSlot;
    const std::uint64_t revision = sessionState_.revision;
    // The expected values are the current ones with the custom shape switched on; the knob gesture
    // may start only if the delegate now holds exactly these.
    ParameterValues expected = delegate_->parameters();
    expected[model::kCustomShape] = Parameters::normalized(model::kCustomShape, 1.0f);
    discrete(model::kCustomShape, 1.0f);
    // delegate_ is rechecked because discrete() calls out and can reach code that drops the
    // delegate.
    if (!still(t) || !delegate_ || sessionState_.comparisonSlot != slot) return false;
    if (!sameValues(delegate_->parameters(), expected) || !still(t)) return false;
    // The session revision and comparison slot must also be unchanged since before the switch,
    // otherwise the knob press is dropped.
    return sessionState_.revision == revision && currentSessionContext() && still(t);
}

// A positive delta inserts a point (while there are at most 11, so at most 12 result); a negative
// delta removes the selected interior point while at least 3 exist. Any other case changes
// nothing.
void RackWindowsView::pointCount(int delta, double phase) {
    if (!delegate_) return;
    ParameterValues values = delegate_->parameters();
    if (!EditorModel::multiPoint(values)) return;
    const DuckingEngine::SyncTiming timing = EditorModel::timing(values);
    MultipointEnvelope::Pattern pattern = timing.pattern;
    const int count = pattern.count;
    auto& points = pattern.points;
    std::int32_t& selected = sessionState_.selectedPoint;
    if (delta >= 1 && count <= 11) {
        int i;
        // Without a pointer phase the point goes after the selected one (or at index 1 with none),
        // capped at count - 1, halfway between its neighbours; with selected 2 and times 0.2 and
        // 0.6 at indices 2 and 3, i is 3 and the phase 0.4.
        if (phase < 0) {
            i = std::min(selected < 0 ? 1 : selected + 1, count - 1);
            phase = (points[static_cast<std::size_t>(i - 1)].time + points[static_cast<std::size_t>(i)].time) / 2.0;
        } else {
            // With a phase, i becomes the first interior index whose time is not below it, capped
            // at count - 1.
            i = 1;
            while (i < count - 1 && points[static_cast<std::size_t>(i)].time < phase) ++i;
        }
        // The new point must sit more than 0.0011 from both neighbours; otherwise nothing is
        // inserted.
        if (!(phase > points[static_cast<std::size_t>(i - 1)].time + 0.0011 &&
              phase < points[static_cast<std::size_t>(i)].time - 0.0011))
            return;
        // The cut is read off the current curve at the phase, so the new smooth point does not
        // change the shape.
        const MultipointEnvelope::Point added{static_cast<float>(phase), DuckingEngine::syncCurve(timing, phase),
                                             MultipointEnvelope::kSmooth};
        // Points i to count - 1 move up one place to free slot i.
        std::copy_backward(points.begin() + i, points.begin() + count, points.begin() + count + 1);
        points[static_cast<std::size_t>(i)] = added;
        pattern.count = count + 1;
        // selected refers to the session's selected point, so the selection changes here, before
        // apply() runs.
        selected = i;
    } else if (delta < 0 && count >= 3) {
        // The first and last points cannot be removed; the selection must be an interior point.
        if (selected < 1 || selected >= count - 1) return;
        // The points after the removed one shift down over it, so the selection now names its
        // former successor.
        std::copy(points.begin() + selected + 1, points.begin() + count, points.begin() + selected);
        pattern.count = count - 1;
        selected = std::min(selected, count - 2);
    } else {
        return;
    }
    // The slot past the new count keeps its old values in the parameters, as writePattern leaves
    // them.
    writePattern(values, pattern);
    apply(values, true);
}

// ------------------------------------------------------------ press routing

void RackWindowsView::down(float px, float py, bool right, bool dbl) {
    // Every hit box below is in design units, after logical() scales the window pixels.
    if (!delegate_ || closing_) return;
    float x = px, y = py;
    logical(x, y);
    // A press ends any wheel accumulation, so partial notches do not carry over.
    clearWheel();
    // The KICK MIDI source section, the Time workspace and the SYNC band
    // editor are offered the press first.
    SelfLease lease(*this);
    const Ticket t = ticket();
    // The section handlers return true when they take the press; the ticket is rechecked after
    // each one because they can call out.
    if (materialPreviewDown(x, y, right)) return;
    if (midiDown(x, y, right, dbl)) return;
    if (!still(t)) return;
    if (timeDown(x, y, right, dbl)) return;
    if (!still(t)) return;
    if (privateBandDown(x, y, right, dbl)) return;
    if (!still(t)) return;
    // The header's full-band commands give way to the band editor.
    if (!right && y < 70 && x >= 378 && x < 1014 && blockLegacyBandCommand()) return;

    // An open panel takes every press.
    if (panels_.open != PanelKind::none) {
        // Marking the press as an overlay press lets pointerDown drop the second click of a double
        // click.
        overlayPress_ = true;
        panelDown(x, y, right);
        return;
    }
    railExplanationId_ = -1;
    railExplanation_.clear();
    // A running knob or node gesture is closed and recorded before the press is handled.
    finish(true, true);
    if (!still(t)) return;

    // The resize grip is the 26 by 26 design-unit corner at the bottom right; the raw pixel
    // position is turned into screen coordinates because the resize drag measures on screen.
    if (!right && frame() && x >= 1094 && x < 1120 && y >= 750 && y < 776 && hwnd_) {
        const platform::IPoint screen =
            hwnd_->clientToScreen({static_cast<int>(std::lround(px)), static_cast<int>(std::lround(py))});
        startResize(screen);
        return;
    }
    // The session is pulled before the press acts, so edits start from its current state.
    pullSession(true);
    if (!still(t)) return;

    if (right) {
        contextMenuAt(x, y);
        return;
    }

    if (hwnd_) hwnd_->setFocus();
    if (!still(t)) return;
    ParameterValues values = delegate_->parameters();
    if (!still(t)) return;
    railFocus_ = -1;
    // Rail focus goes to the first concept target under the press, or none.
    for (const FocusTarget& target : conceptTargets(values)) {
        if (target.box.hit(x, y)) {
            railFocus_ = target.id;
            break;
        }
    }
    hoverTarget_ = -1;
    if (conceptOperationDown(x, y, false) || conceptRailDown(x, y, false)) return;
    if (!still(t)) return;

    // Values are read again because the concept handlers may have edited them.
    values = delegate_->parameters();
    if (!still(t)) return;
    if (y >= 0 && y < 70) {
        // The arrows step through the 26 factory presets with wraparound: from preset 0 the left
        // arrow gives (0 + 25) % 26 = 25, from 25 the right arrow gives 0, and with no matching
        // preset left gives 25 and right gives 0.
        if ((x >= 378 && x < 426) || (x >= 790 && x < 838)) {
            const int found = matchingFactoryPreset(values);
            const int next = x < 426 ? (found < 0 ? 25 : (found + 25) % 26) : (found < 0 ? 0 : (found + 1) % 26);
            ParameterValues preset = values;
            // The preset is applied as one recorded edit only if its values could be produced.
            if (lattiscompat::factoryPresetValues(next, preset)) apply(preset, true);
            return;
        }
        if (x >= 426 && x < 790) return openPresetPanel();
        if (x >= 838 && x < 898) return selectSlot(0);
        if (x >= 898 && x < 958) return selectSlot(1);
        if (x >= 958 && x < 1014) return copySlot();
        if (x >= 1014 && x < 1120) return conceptSettings(values);
    }

    // A double click resets the knob to its default as a recorded edit; a single press records the
    // press height and value as the drag origin.
    for (const Knob& k : knobs(values)) {
        if (!concept04::knobHit(k.cx, x, y)) continue;
        if (dbl) {
            discrete(k.parameter, row(k.parameter).defaultValue);
            return;
        }
        if (!prepareKnobGesture(k.parameter) || !still(t)) return;
        // Read again because prepareKnobGesture may have switched the custom shape on.
        values = delegate_->parameters();
        if (!still(t)) return;
        gesture_.pressY = y;
        gesture_.pressValue = value(values, k.parameter);
        begin(k.parameter, -1);
        return;
    }

    // The press must fall in the graph area, inside both boxes, and on a curve that can be edited.
    if (!(x >= 0 && x < 1120 && y >= 132 && y < 622) || !EditorModel::editableCurve(values)) return;
    if (!Box{-8, 124, 1136, 506}.hit(x, y)) return;
    // The pattern flag decides the vertical scale that update() uses for this drag.
    gesture_.multiPoint = on(values[model::kPatternEnabled]);
    const int node = EditorModel::nodeAt(values, x, y);
    if (dbl) {
        // A double click edits the node under the press, or adds one at the phase taken from x
        // across the graph width.
        editGraphNode(values, node >= 0, node, (x - graphLeft) / static_cast<double>(graphWidth));
        return;
    }
    if (node < 0) return;
    sessionState_.selectedPoint = node;
    if (EditorModel::multiPoint(values)) {
        const int count = EditorModel::timing(values).pattern.count;
        const int phase = model::kPatternFirstPoint + 3 * node;
        // An interior pattern node drags both its time and its cut; the first and last nodes have
        // fixed times, so only their cut is begun. For node 2 that is kPatternFirstPoint + 6 and +
        // 7.
        if (node > 0 && node < count - 1) begin(phase, phase + 1);
        else begin(phase + 1, -1);
    } else {
        // Grabbing a node of a preset shape first writes its hold and return times into the custom
        // parameters and switches the custom shape on, as one recorded edit, so the node starts
        // where it was drawn.
        if (!on(values[model::kCustomShape])) {
            // Grabbing a node of a preset shape turns it into the equal custom shape first.
            const DuckingEngine::SyncTiming timing = EditorModel::timing(values);
            ParameterValues custom = values;
            custom[model::kSyncHold] = Parameters::normalized(model::kSyncHold, static_cast<float>(100.0 * timing.hold));
            custom[model::kSyncReturn] = Parameters::normalized(model::kSyncReturn, static_cast<float>(100.0 * timing.returnAt));
            custom[model::kCustomShape] = Parameters::normalized(model::kCustomShape, 1.0f);
            apply(custom, true);
            if (!still(t)) return;
        }
        // Node 2 drags the middle node's position and depth; node 0 drags hold, and any other node
        // drags return.
        if (node == 2) begin(model::kSyncNodePosition, model::kSyncNodeDepth);
        else begin(node == 0 ? model::kSyncHold : model::kSyncReturn, -1);
    }
    if (!still(t)) return;
    gesture_.node = node;
    // The first drag step is applied at the press point itself.
    update(x, y);
}

// ------------------------------------------------------------------- drags

void RackWindowsView::update(float x, float y) {
    // Knob and node drags both land here; node drags pause while the Time workspace is open.
    if (!gesture_.active || !delegate_ || (timeState_.open && gesture_.node >= 0)) return;
    Delegate& d = *delegate_;
    const ParameterValues values = d.parameters();
    // If the engine or the pattern's shape changed under the drag, the gesture ends without an
    // undo entry.
    if (EditorModel::engine(values) != gesture_.engine || !dragTopologyMatches(gesture_.preEdit, values, gesture_.node)) {
        finish(true, false);
        return;
    }
    const int primary = gesture_.parameter;
    if (gesture_.node < 0) {
        // A knob drag is vertical: 180 design units cover the full range, and Shift makes it 0.15
        // as fast. From 0.5, moving up 90 units gives 1.0, or 0.575 with Shift.
        const float f = pointerShift_ ? 0.15f : 1.0f;
        const float v = std::clamp((gesture_.pressY - y) / 180.0f * f + gesture_.pressValue, 0.0f, 1.0f);
        d.change(primary, knobValue(values, primary, v));
        invalidate();
        return;
    }
    // t is the pointer's horizontal position as a fraction of the graph width, clamped to 0 to 1.
    double t = std::clamp((x - graphLeft) / graphWidth, 0.0f, 1.0f);
    // For the shape curve the vertical position is scaled by 36 over the depth (at least 0.1); a
    // depth of 72 gives a factor of 0.5. Pattern drags use 1.
    const float s = gesture_.multiPoint ? 1.0f : 36.0f / std::max(EditorModel::plain(values, model::kDepth), 0.1f);
    const float c = std::clamp((y - graphTop) / graphHeight * s, 0.0f, 1.0f);
    const DuckingEngine::SyncTiming timing = EditorModel::timing(values);
    if (EditorModel::multiPoint(values)) {
        const int n = sessionState_.settings.patternSnap;
        // Snapping rounds to n divisions; with n = 8, t = 0.3 becomes round(2.4) / 8 = 0.25.
        if (n > 0) t = std::round(n * t) / n;
        const int node = gesture_.node, count = timing.pattern.count;
        bool timeMoves = true;
        if (node == 0) t = 0;
        else if (node == count - 1) t = 1;
        else {
            // An interior point stays 0.0011 inside its neighbours; if they are closer than that
            // allows, only the cut moves.
            const double lo = timing.pattern.points[static_cast<std::size_t>(node - 1)].time + 0.0011;
            const double hi = timing.pattern.points[static_cast<std::size_t>(node + 1)].time - 0.0011;
            if (lo > hi) timeMoves = false;
            else t = std::clamp(t, lo, hi);
        }
        // The time moves only for interior nodes, the ones begun with two parameters.
        if (gesture_.second >= 0 && timeMoves)
            d.change(primary, Parameters::normalized(primary, static_cast<float>(100.0 * t)));
        // The cut goes to the second parameter for interior nodes and to the primary one for end
        // nodes, which begin() opened on their cut.
        const int cutParameter = gesture_.second >= 0 ? gesture_.second : primary;
        d.change(cutParameter, Parameters::normalized(cutParameter, 100.0f * c));
    } else {
        const int n = sessionState_.settings.snap;
        if (n > 0) t = std::round(n * t) / n;
        if (gesture_.node == 2) {
            // The middle node's position is its place between hold and return, kept within 5 to 95
            // percent; with hold 0.2, return 0.6 and t 0.5, r is 0.75, written as 75.
            const double r = std::clamp((t - timing.hold) / (timing.returnAt - timing.hold), 0.05, 0.95);
            d.change(model::kSyncNodePosition, Parameters::normalized(model::kSyncNodePosition, static_cast<float>(100.0 * r)));
            // An inverted curve flips the cut, so the node follows the pointer.
            const float cut = timing.invert ? 1.0f - c : c;
            d.change(model::kSyncNodeDepth, Parameters::normalized(model::kSyncNodeDepth, 100.0f * cut));
        } else {
            d.change(primary, Parameters::normalized(primary, static_cast<float>(100.0 * t)));
        }
    }
    invalidate();
}

// -------------------------------------------------------------------- wheel

void RackWindowsView::wheel(int delta, int screenX, int screenY, bool shift) {
    // The SYNC band view takes the wheel away from the knobs.
    if (band_.bandView) {
        // The wheel remainder is dropped as well, so accumulation starts fresh afterwards.
        clearWheel();
        return;
    }
    if (delta == 0 || !delegate_ || !hwnd_) return;
    // The position arrives in screen coordinates and goes back through client to design units.
    const platform::IPoint client = hwnd_->screenToClient({screenX, screenY});
    float x = static_cast<float>(client.x), y = static_cast<float>(client.y);
    logical(x, y);
    if (timeWheelArea(x, y)) return clearWheel();
    const ParameterValues values = delegate_->parameters();
    const Knob* hit = nullptr;
    const std::vector<Knob> row = knobs(values);
    for (const Knob& k : row) {
        if (concept04::knobHit(k.cx, x, y)) {
            hit = &k;
            break;
        }
    }
    if (!hit) {
        clearWheel();
        return;
    }
    const int parameter = hit->parameter;
    // Accumulation restarts whenever the knob, Shift, the engine, the window generation, the
    // session revision or the comparison slot differs from the previous event.
    const WheelKey key{parameter, shift, EditorModel::engine(values), windowGeneration_, sessionState_.revision,
                       sessionState_.comparisonSlot};
    if (!wheel_.active || !(key == wheel_.key)) {
        wheel_.key = key;
        wheel_.remainder = 0;
        wheel_.active = true;
    }
    // The delta is clamped to 16 bits and added to the carried remainder; 120 units make one
    // notch. Remainder 60 plus delta 90 gives 150, one notch and 30 left; -150 gives -1 notch and
    // -30 left, since division truncates.
    const std::int64_t total = static_cast<std::int64_t>(wheel_.remainder) + std::clamp(delta, -32768, 32767);
    const std::int64_t notches = total / 120;
    wheel_.remainder = static_cast<std::int32_t>(total - 120 * notches);
    // The custom shape is only switched on once a whole notch is reached.
    if (notches == 0 || !prepareKnobGesture(parameter)) return;
    const float step = parameterStep(parameter, shift);
    float v = value(values, parameter);
    // Each notch moves one step in plain units and passes through knobValue before the next step.
    for (std::int64_t i = 0; i < std::abs(notches); ++i) {
        const float moved = Parameters::plain(parameter, v) + (notches > 0 ? step : -step);
        v = knobValue(values, parameter, Parameters::normalized(parameter, moved));
    }
    // The result goes out as one recorded discrete edit, snapped to the row's step.
    discrete(parameter, Parameters::plain(parameter, v));
}

}  // namespace vask::lattiseditor
