// The pointer and keyboard side of the SYNC band editor: the band under a
// press, point drags of the selected band, inserting and removing points,
// the selected band's depth by a drag on the Depth knob or by keys, and the
// band area's keys. Each gesture ends in one request to the controller and
// a fresh read of the exchange; the status texts say what was asked.
#include <algorithm>
#include <cmath>
#include <utility>

#include "lattis/editor/delegate_lease.h"
#include "lattis/editor/editor_model.h"
#include "lattis/editor/rack_windows_view.h"
#include "lattis/editor/virtual_keys.h"
#include "lattis/processor/engine/processor_engine.h"

namespace vask::lattiseditor {

namespace model = vask::lattislab::model;
using View = BandStatusView;

namespace {

constexpr float graphRight = 1114, graphBottom = 616;

bool inGraph(float x, float y) noexcept { return x >= 6 && x < graphRight && y >= 138 && y < graphBottom; }
bool onToggle(float x, float y) noexcept { return lattispanels::contains(bandlayout::toggle, x, y); }
bool onToggleRow(float x, float y) noexcept { return x >= 0 && x < 1120 && y >= 70 && y < 132; }
bool onStrip(float x, float y) noexcept { return x >= 0 && x < 1120 && y >= 622 && y < 776; }
bool onSelector(float x, float y) noexcept { return lattispanels::contains(bandlayout::selector, x, y); }
bool onDepthKnob(float x, float y) noexcept {
    return (x >= 20 && x < 92 && y >= 652 && y < 724) || (x >= 13 && x < 99 && y >= 721 && y < 742);
}

// The count of a record with a finite whole count 2..12; 0 otherwise.
int recordCount(const lattis_private::OptionalCurve& band) {
    if (!band.engaged) return 0;
    const float c = band.values[lattis_private::kCurveCount];
    return std::isfinite(c) && c >= 2 && c <= 12 && c == std::trunc(c) ? static_cast<int>(c) : 0;
}
float timeOf(const lattis_private::OptionalCurve& band, int point) {
    return band.values[static_cast<std::size_t>(lattis_private::curveTime(point))];
}
float cutOf(const lattis_private::OptionalCurve& band, int point) {
    return band.values[static_cast<std::size_t>(lattis_private::curveCut(point))];
}

// The point of a record nearest to (x, y) within 10 units, the later one on
// a tie; -1 for none.
int pointNear(const lattis_private::OptionalCurve& band, float x, float y) {
    const int count = recordCount(band);
    int found = -1;
    float best = 100;
    for (int i = 0; i < count; ++i) {
        const float dx = x - (6 + 11.08f * timeOf(band, i)), dy = y - (138 + 4.78f * cutOf(band, i));
        const float d = dx * dx + dy * dy;
        if (d <= best) {
            best = d;
            found = i;
        }
    }
    return found;
}

}  // namespace

const lattis_private::OptionalCurve& RackWindowsView::confirmedBand(int band) const {
    return View::settings(readout_.status).sync.curve[static_cast<std::size_t>(std::clamp(band, 0, 2))];
}

// ------------------------------------------------------------------ presses

bool RackWindowsView::privateBandOverlayHitDevice(float px, float py) const {
    const float w = std::max(1.0f, static_cast<float>(viewRect().getWidth()));
    const float h = std::max(1.0f, static_cast<float>(viewRect().getHeight()));
    const float x = px * designWidth / w, y = py * designHeight / h;
    if (!privateBandEligible()) return false;
    if (!band_.bandView) return onToggle(x, y) && syncBandMode();
    return onToggle(x, y) || onToggleRow(x, y) || onStrip(x, y);
}

bool RackWindowsView::privateBandDown(float x, float y, bool right, bool dbl) {
    const BandPress arming = std::exchange(band_.press, BandPress{});
    if (!privateBandEligible() || !delegate_) return false;
    const bool sync = on(paint_.lastParameters[model::kMode]) == false && !on(paint_.lastParameters[model::kLiveDucking]);
    if (!band_.bandView) {
        if (!(onToggle(x, y) && sync)) return false;
    } else {
        if (y < 70 && x < 1014) {
            blockLegacyBandCommand();
            return true;
        }
        if (!(onToggle(x, y) || onToggleRow(x, y) || inGraph(x, y) || onStrip(x, y))) return false;
    }
    const bool graph = inGraph(x, y);
    // A right-click or double-click outside the graph is taken and does
    // nothing, on the toggle too (only a plain press switches the view).
    if ((right || dbl) && !graph) return true;
    if ((right || dbl) && graph && (band_.drag.active || band_.depth.active)) return true;
    SelfLease lease(*this);
    DelegateLease retained(delegate_);
    const Ticket t = ticket();

    int band = readout_.selectedBand;
    int point = -1;
    if (graph) {
        const int hit = bandlayout::hitBand(band_.curves, x, y, readout_.selectedBand, 8);
        if (hit >= 0) band = hit;
        point = pointNear(confirmedBand(band), x, y);
    }
    if (dbl && graph) {
        if (!(arming.armed && arming.band == band && arming.window == hwnd_ && arming.generation == windowGeneration_ &&
              arming.delegate == delegate_ && arming.header == readout_.status.snapshot.header))
            return true;
    }
    const std::int32_t selectedBand = readout_.selectedBand, selectedNode = readout_.selectedNode;
    const lattis_snapshot::Header header = readout_.status.snapshot.header;
    if (hwnd_) hwnd_->setFocus();
    if (!still(t) || readout_.selectedBand != selectedBand || readout_.selectedNode != selectedNode) return true;
    if (!(readout_.status.snapshot.header == header)) return false;
    if (!privateBandEligible()) return true;
    readout_.bandFocus = true;
    if (onToggle(x, y)) {
        toggleBandView();
        return true;
    }
    if (!syncBandMode()) return true;
    if (band_.bandView && onDepthKnob(x, y)) {
        if (!right && !dbl) {
            band_.focusTarget = 2;
            paint_.frameValid = false;
            startDepthDrag(y);
        }
        return true;
    }
    if (band_.depth.active) return true;
    if (onSelector(x, y)) {
        if (band_.drag.active) endBandDrag(false);
        if (still(t)) {
            readout_.selectedBand = (std::clamp(readout_.selectedBand, 0, 2) + 1) % 3;
            band_.focusTarget = 1;
        }
    } else if (graph) {
        readout_.selectedBand = band;
        band_.focusTarget = 1;
        paint_.frameValid = false;
        const bool draft = band_.drafts[static_cast<std::size_t>(std::clamp(band, 0, 2))];
        if (right || dbl) {
            if (!draft) bandGraphDiscrete(x, y, right, point);
            invalidate();
            return true;
        }
        band_.press = {true, band, hwnd_, windowGeneration_, delegate_, readout_.status.snapshot.header};
        const bool curveHit = bandlayout::hitBand(band_.curves, x, y, readout_.selectedBand, 8) >= 0 || point >= 0;
        if (curveHit && !draft && startBandDrag(x, y)) {
            invalidate();
            return true;
        }
    }
    paint_.frameValid = false;
    invalidate();
    return true;
}

// -------------------------------------------------------------- point drags

bool RackWindowsView::bandDragHolds(bool needCapture) const {
    const BandDrag& g = band_.drag;
    const Ticket now = ticket();
    if (!(g.window == now.window && g.generation == now.generation && g.delegate == now.delegate) || closing_ || !hwnd_)
        return false;
    if (!band_.bandView || !privateBandEligible() || g.band != readout_.selectedBand || g.point != readout_.selectedNode)
        return false;
    if (!(g.header == readout_.status.snapshot.header) || !bandGraphEditable()) return false;
    if (g.staged ? !readout_.status.stagedEditable : !readout_.pausedEditable()) return false;
    return !needCapture || hwnd_->hasCapture();
}

bool RackWindowsView::startBandDrag(float x, float y) {
    if (gesture_.active || resize_.active || bandGraphNodeCount() == 0 || !inGraph(x, y)) return false;
    const lattis_private::OptionalCurve& record = confirmedBand(readout_.selectedBand);
    const int point = pointNear(record, x, y);
    if (point < 0) return false;
    readout_.selectedNode = point;
    BandDrag& g = band_.drag;
    g = {};
    g.active = true;
    g.band = readout_.selectedBand;
    g.point = point;
    g.window = hwnd_;
    g.generation = windowGeneration_;
    g.delegate = delegate_;
    g.header = readout_.status.snapshot.header;
    g.record = record;
    g.time = g.startTime = timeOf(record, point);
    g.cut = g.startCut = cutOf(record, point);
    g.staged = !readout_.pausedEditable();
    if (hwnd_) hwnd_->setCapture();
    if (bandDragHolds(true)) paint_.frameValid = false;
    else endBandDrag(false);
    return true;
}

bool RackWindowsView::moveBandDrag(float x, float y) {
    BandDrag& g = band_.drag;
    if (!g.active) return false;
    if (!bandDragHolds(true)) {
        endBandDrag(false);
        return true;
    }
    float time = std::clamp((x - 6) * 100 / 1108, 0.0f, 100.0f);
    const float cut = std::clamp((y - 138) * 100 / 478, 0.0f, 100.0f);
    const int count = recordCount(g.record);
    if (g.point == 0) {
        time = 0;
    } else if (g.point + 1 == count) {
        time = 100;
    } else {
        const float lo = timeOf(g.record, g.point - 1) + 0.111f, hi = timeOf(g.record, g.point + 1) - 0.111f;
        if (lo > hi) {
            endBandDrag(false);
            return true;
        }
        time = std::clamp(time, lo, hi);
    }
    g.time = time;
    g.cut = cut;
    readout_.preview = {true, g.band, g.point, time, cut};
    paint_.frameValid = false;
    invalidate();
    return true;
}

bool RackWindowsView::endBandDrag(bool commit) {
    if (!band_.drag.active) return false;
    const BandDrag g = band_.drag;
    const bool holds = commit && bandDragHolds(false);
    band_.drag = {};
    readout_.preview = {};
    paint_.frameValid = false;
    if (hwnd_ && g.window == hwnd_ && hwnd_->hasCapture()) hwnd_->releaseCapture();
    if (holds && delegate_ && (g.time != g.startTime || g.cut != g.startCut)) {
        SelfLease lease(*this);
        DelegateLease retained(delegate_);
        const Ticket t = ticket();
        const bool sent = g.staged ? delegate_->requestPrivateStagedSyncCurve(g.header, g.band, lattis_private::kMovePoint,
                                                                              g.point, g.time, g.cut)
                                   : delegate_->requestPrivateSyncNodeMove(g.header, g.band, g.point, g.time, g.cut);
        if (still(t)) {
            noteCurveRequest(sent, g.band, g.point);
            const BandEditStatus s = delegate_->observePrivateBandEdit();
            if (still(t)) readout_.status = s;
        }
    }
    invalidate();
    return true;
}

void RackWindowsView::noteCurveRequest(bool sent, int band, int point) {
    if (sent) {
        readout_.lastRequestBand = band;
        readout_.lastRequestNode = point;
    } else {
        readout_.resultUnknown = true;
        band_.bandNotice = "Curve request result unknown | Toggle to reread";
        readout_.lastRequestBand = readout_.lastRequestNode = -1;
    }
    readout_.depthReadRequested = false;
    paint_.frameValid = false;
}

bool RackWindowsView::bandGraphDiscrete(float x, float y, bool right, int point) {
    const PrivateBandReadout& r = readout_;
    if (!band_.bandView || !delegate_ || !syncBandMode() || !privateBandEligible() || r.resultUnknown || !r.exchangeActive ||
        View::state(r.status) != 5 || !(r.pausedEditable() || r.status.stagedEditable) || bandGraphNodeCount() <= 0)
        return true;
    const int band = r.selectedBand;
    const lattis_private::OptionalCurve record = confirmedBand(band);
    if (pointNear(record, x, y) != point) return true;
    const int count = recordCount(record);
    const float time = (x - 6) * 100 / 1108;
    std::int32_t kind;
    if (right) {
        if (!(point >= 1 && point <= count - 2 && count >= 3)) return true;
        kind = lattis_private::kRemovePoint;
    } else {
        if (point >= 0 || count > 11 || !(time > 0 && time < 100)) return true;
        for (int i = 0; i < count; ++i)
            if (std::fabs(timeOf(record, i) - time) <= 0.11f) return true;
        kind = lattis_private::kInsertPoint;
        point = -1;
    }
    SelfLease lease(*this);
    DelegateLease retained(delegate_);
    const Ticket t = ticket();
    const lattis_snapshot::Header header = r.status.snapshot.header;
    const bool sent = r.pausedEditable()
                          ? delegate_->requestPrivateSyncCurveEdit(header, band, static_cast<lattis_private::CurveEdit>(kind),
                                                                   point, time)
                          : delegate_->requestPrivateStagedSyncCurve(
                                header, band, static_cast<lattis_private::StagedCurveEdit>(kind), point, time, 0);
    if (still(t)) {
        noteCurveRequest(sent, band, point);
        const BandEditStatus s = delegate_->observePrivateBandEdit();
        if (still(t)) readout_.status = s;
    }
    return true;
}

// -------------------------------------------------------------------- depth

bool RackWindowsView::depthAlive(const DepthDrag& g) const {
    const PrivateBandReadout& r = readout_;
    if (!band_.bandView || !syncBandMode() || !privateBandEligible() || r.resultUnknown || !r.exchangeActive) return false;
    if (!(g.window == hwnd_ && g.generation == windowGeneration_ && g.delegate == delegate_) || closing_) return false;
    if (g.band != r.selectedBand || !(g.header == r.status.snapshot.header)) return false;
    return g.activeEngine ? r.activeEditable() && g.packet == r.depthPacket : r.pausedEditable();
}

// The depth a drag or a key starts from; false (with activeEngine
// unchanged) when neither the desired nor the running depth is known.
bool RackWindowsView::depthStart(float& depth, bool& activeEngine) const {
    const PrivateBandReadout& r = readout_;
    if (r.pausedEditable()) {
        depth = View::settings(r.status).sync.depth[static_cast<std::size_t>(std::clamp(r.selectedBand, 0, 2))];
        activeEngine = false;
        return true;
    }
    if (r.activeEditable()) {
        depth = r.depthPacket.depth;
        activeEngine = true;
        return true;
    }
    return false;
}

bool RackWindowsView::startDepthDrag(float y) {
    if (!band_.bandView || !delegate_ || !syncBandMode() || !privateBandEligible() || readout_.resultUnknown) return true;
    if (!readout_.exchangeActive) return true;
    if (band_.drag.active || gesture_.active || resize_.active) return true;
    float depth = 0;
    bool activeEngine = false;
    if (!depthStart(depth, activeEngine)) return readDepthExplicit();
    if (!std::isfinite(depth) || depth < 0 || depth > 36) return true;
    DepthDrag& g = band_.depth;
    g = {};
    g.active = true;
    g.activeEngine = activeEngine;
    g.band = readout_.selectedBand;
    g.window = hwnd_;
    g.generation = windowGeneration_;
    g.delegate = delegate_;
    g.header = readout_.status.snapshot.header;
    g.packet = readout_.depthPacket;
    g.startY = y;
    g.startDepth = g.depth = depth;
    band_.focusTarget = 2;
    if (hwnd_) hwnd_->setCapture();
    if (depthAlive(g) && hwnd_ && hwnd_->hasCapture()) {
        band_.depthNotice = "Depth local preview | Release to request";
        paint_.frameValid = false;
    } else {
        endDepthDrag(false);
    }
    return true;
}

void RackWindowsView::moveDepthDrag(float y, bool shift) {
    DepthDrag& g = band_.depth;
    if (!g.active) return;
    if (!(depthAlive(g) && hwnd_ && hwnd_->hasCapture())) {
        endDepthDrag(false);
        return;
    }
    g.depth = std::clamp(g.startDepth + (g.startY - y) * 36.0f / 180.0f * (shift ? 0.15f : 1.0f), 0.0f, 36.0f);
    paint_.frameValid = false;
    invalidate();
}

bool RackWindowsView::endDepthDrag(bool commit) {
    if (!band_.depth.active) return false;
    const DepthDrag g = band_.depth;
    band_.depth = {};
    band_.depthNotice.clear();
    paint_.frameValid = false;
    if (hwnd_ && g.window == hwnd_ && hwnd_->hasCapture()) hwnd_->releaseCapture();
    if (commit && depthAlive(g) && g.depth != g.startDepth) submitDepthValue(g);
    invalidate();
    return true;
}

void RackWindowsView::cancelDepthDrag() {
    if (band_.depthNotice == "Depth local preview | Release to request") band_.depthNotice.clear();
    band_.depth = {};
    paint_.frameValid = false;
}

bool RackWindowsView::submitDepthValue(const DepthDrag& g) {
    try {
        if (!depthAlive(g)) return true;
    } catch (...) {
        return true;
    }
    if (g.depth == g.startDepth || !delegate_) return true;
    SelfLease lease(*this);
    DelegateLease retained(delegate_);
    const Ticket t = ticket();
    const bool sent = g.activeEngine ? delegate_->submitPrivateActiveDepth(g.packet, g.depth)
                                     : delegate_->requestPrivateSyncBandDepth(g.header, g.band, g.depth);
    if (!still(t)) return true;
    if (sent) {
        readout_.lastRequestBand = g.band;
        readout_.lastRequestNode = -1;
        band_.depthNotice = g.activeEngine ? "Depth submitted | Queued is not audible confirmation" : "Depth requested | Awaiting result";
    } else {
        readout_.lastRequestBand = readout_.lastRequestNode = -1;
        if (g.activeEngine) readout_.depthReadFailed = true;
        else readout_.resultUnknown = true;
        band_.depthNotice = "Depth result unknown | Explicit reread required";
    }
    if (g.activeEngine) {
        const ActiveDepthState depth = delegate_->observePrivateActiveDepth();
        if (still(t)) {
            readout_.depthPresent = depth.replied;
            readout_.depthPacket = depth.packet;
        }
    } else {
        const BandEditStatus s = delegate_->observePrivateBandEdit();
        if (still(t)) readout_.status = s;
    }
    paint_.frameValid = false;
    return true;
}

bool RackWindowsView::readDepthExplicit() {
    const PrivateBandReadout& r = readout_;
    if (!band_.bandView || !delegate_ || !syncBandMode() || !privateBandEligible() || r.resultUnknown || !r.exchangeActive ||
        View::state(r.status) != 5) {
        band_.depthNotice = "Depth unavailable | Read processor first";
        paint_.frameValid = false;
        return true;
    }
    SelfLease lease(*this);
    DelegateLease retained(delegate_);
    const Ticket t = ticket();
    const int band = readout_.selectedBand;
    const bool sent = delegate_->readPrivateActiveDepth(band);
    if (!still(t)) return true;
    readout_.depthReadRequested = true;
    readout_.depthReadBand = band;
    readout_.depthReadFailed = !sent;
    const ActiveDepthState depth = delegate_->observePrivateActiveDepth();
    if (!still(t)) return true;
    readout_.depthPresent = depth.replied;
    readout_.depthPacket = depth.packet;
    band_.depthNotice = sent ? "Depth read requested | Use control again after reply" : "Depth read unknown | Enter or click to retry";
    paint_.frameValid = false;
    return true;
}

bool RackWindowsView::depthKeyboard(int key, bool shift) {
    if (!band_.bandView || !delegate_ || !syncBandMode() || !privateBandEligible() || readout_.resultUnknown) return true;
    if (!readout_.exchangeActive || band_.depth.active || band_.drag.active || gesture_.active || resize_.active) return true;
    if (hwnd_ && hwnd_->hasCapture()) return true;
    const PrivateBandReadout& r = readout_;
    const bool desiredShown = r.exchangeActive && r.status.curveEditable && View::state(r.status) == 5 && r.status.snapshot.state == 2;
    const bool enter = key == vk::enter || key == vk::space;
    if (enter) {
        if (desiredShown && View::mode(r.status) == 1) {
            band_.depthNotice = "Depth: arrows 1 dB, Shift 0.1; Home 0, End 36";
            paint_.frameValid = false;
            return true;
        }
        return readDepthExplicit();
    }
    float depth = 0;
    bool activeEngine = false;
    if (desiredShown && View::mode(r.status) == 1) {
        depth = View::settings(r.status).sync.depth[static_cast<std::size_t>(std::clamp(r.selectedBand, 0, 2))];
    } else if (r.activeEditable()) {
        depth = r.depthPacket.depth;
        activeEngine = true;
    } else {
        return readDepthExplicit();
    }
    if (!std::isfinite(depth) || depth < 0 || depth > 36) return true;
    const float step = shift ? 0.1f : 1.0f;
    float next = depth;
    if (key == vk::end) next = 36;
    else if (key == vk::home) next = 0;
    else if (key == vk::left || key == vk::down) next = std::max(0.0f, depth - step);
    else if (key == vk::up || key == vk::right) next = std::min(36.0f, depth + step);
    else return true;
    DepthDrag g;
    g.activeEngine = activeEngine;
    g.band = r.selectedBand;
    g.window = hwnd_;
    g.generation = windowGeneration_;
    g.delegate = delegate_;
    g.header = r.status.snapshot.header;
    g.packet = r.depthPacket;
    g.startDepth = depth;
    g.depth = next;
    return submitDepthValue(g);
}

// --------------------------------------------------------------------- keys

bool RackWindowsView::privateBandKey(int key, bool shift) {
    if (!privateBandEligible()) return false;
    if (!readout_.bandFocus && !band_.bandView) return false;
    const bool sync = syncBandMode();
    const bool enter = key == vk::enter || key == vk::space;
    if (band_.bandView && !sync) {
        keys_.lastDepth = 0;
        if (key == vk::tab) {
            readout_.bandFocus = false;
            return false;
        }
        if (key == vk::escape) {
            if (band_.depth.active) endDepthDrag(false);
            else if (band_.drag.active) endBandDrag(false);
            else readout_.bandFocus = false;
            return true;
        }
        if (enter && readout_.bandFocus && band_.focusTarget == 0) toggleBandView();
        return true;
    }
    if (key == vk::escape) {
        keys_.lastDepth = 0;
        band_.press = {};
        if (band_.depth.active) {
            endDepthDrag(false);
        } else if (band_.drag.active) {
            endBandDrag(false);
            readout_.bandFocus = false;
        } else {
            readout_.bandFocus = false;
        }
        return true;
    }
    if (key == vk::tab) {
        if (!readout_.bandFocus) return false;
        std::int32_t& f = band_.focusTarget;
        if (!shift) {
            if (band_.bandView && f == 0) f = 2;
            else if (band_.bandView && f == 2) f = 1;
            else {
                readout_.bandFocus = false;
                return false;
            }
        } else {
            if (f == 1) f = 2;
            else if (f == 2) f = 0;
            else {
                readout_.bandFocus = false;
                return false;
            }
        }
        return true;
    }
    if (!readout_.bandFocus) return true;  // band view on: swallowed
    if (!band_.bandView) {
        keys_.lastDepth = 0;
        if (enter) {
            if (band_.focusTarget == 0) toggleBandView();
            return true;
        }
        return false;
    }
    if (band_.focusTarget == 0 || band_.focusTarget == 1) {
        keys_.lastDepth = 0;
        if (enter) {
            if (band_.focusTarget == 1) readout_.selectedBand = (std::clamp(readout_.selectedBand, 0, 2) + (shift ? 2 : 1)) % 3;
            else toggleBandView();
            return true;
        }
    } else {
        const bool depthKey = enter || key == vk::end || key == vk::home || (key >= vk::left && key <= vk::down);
        if (depthKey) {
            if (key == keys_.lastDepth) return true;
            keys_.lastDepth = key;
            return depthKeyboard(key, shift);
        }
        keys_.lastDepth = 0;
    }
    if ((key == vk::left || key == vk::right) && !band_.drag.active && !band_.depth.active) {
        readout_.selectedBand = (std::clamp(readout_.selectedBand, 0, 2) + (key == vk::left ? 2 : 1)) % 3;
        return true;
    }
    return true;
}

}  // namespace vask::lattiseditor
