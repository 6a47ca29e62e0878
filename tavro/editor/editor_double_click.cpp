// The double-click (sent instead of the second press of the pair): the
// EQ page's ruler and axis strip first, then the stage pages' graph handles
// open the value entry at the handle, a knob or the position box opens its
// entry, and an empty spot of the EQ graph gets a band.
#include <algorithm>
#include <cmath>

#include "tavro/editor/editor_window.h"
#include "tavro/editor/layout.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {

namespace {

namespace vp = vask::platform;

constexpr std::uint32_t kDblGateThreshold = 818;
constexpr std::uint32_t kDblTrackThreshold = 801;
constexpr std::uint32_t kDblDeEsserFrequency = 834;
constexpr float kDblHandleReach = 10.0f;         // how far in x a handle takes the double-click
constexpr float kDblDeEsserHandleReach = 11.0f;  // the de-esser's frequency handle is a little wider

vp::PointF dblPageSpaceOf(vp::PointF p) noexcept {
    return {1 + (p.x - 1) / layout::pageScaleX, 96 + (p.y - 62) / layout::pageScaleY};
}

bool dblInside(const RectF& r, vp::PointF p) noexcept { return r.contains(p.x, p.y); }

double dblUnit(double v) noexcept { return std::clamp(v, 0.0, 1.0); }

// Where a de-esser frequency sits across its logarithmic 1 kHz..20 kHz axis (0..1).
double dblDeEsserFrequencyPosition(double hz) noexcept {
    return std::log(std::clamp(hz, 1000.0, 20000.0) / 1000.0) / std::log(20.0);
}

// The gate graph's x of a level in dB (-104..0), as the press places its handles.
double dblGateX(double level) noexcept { return (level + 104) / 104 * 986 + 67; }

}  // namespace

// The stage pages' graph handles: true when one took the double-click by opening its entry.
bool EditorWindow::graphHandleDoubleClick(vp::PointF q) {
    const PageKind page = state_.page;
    if (page == PageKind::Gate) {
        if (const std::uint32_t h = gateHandleAt(q); h != 0) {
            const double g = params::toPlain(kDblGateThreshold, normalizedValue(kDblGateThreshold));
            const double level = h == kDblGateThreshold ? g : g - params::toPlain(h, normalizedValue(h));
            const auto x = static_cast<float>(dblGateX(level));
            if (std::abs(q.x - x) <= kDblHandleReach && beginGraphValueEntry(h, layout::gateGraph, x)) return true;
        }
    }
    if (isOnTrackCompThreshold(q)) {
        const double plain = params::toPlain(kDblTrackThreshold, normalizedValue(kDblTrackThreshold));
        const auto x = static_cast<float>(dblUnit((plain + 72) / 84) * 818 + 67);
        if (beginGraphValueEntry(kDblTrackThreshold, layout::trackCompGraph, x)) return true;
    }
    if (page == PageKind::DeEsser && dblInside(layout::deEsserFrequencyLane, q)) {
        const double hz = params::toPlain(kDblDeEsserFrequency, normalizedValue(kDblDeEsserFrequency));
        const auto x = static_cast<float>(dblDeEsserFrequencyPosition(hz) * 986 + 67);
        if (std::abs(q.x - x) <= kDblDeEsserHandleReach &&
            beginGraphValueEntry(kDblDeEsserFrequency, layout::deEsserGraph, x))
            return true;
    }
    if (page == PageKind::Multiband) {
        if (const std::uint32_t v = multibandThresholdAt(q); v != 0) {
            const RectF& lane = dblInside(layout::multibandBelowLane, q) ? layout::multibandBelowLane
                                                                        : layout::multibandAboveLane;
            const auto x = static_cast<float>(normalizedValue(v) * 517 + 72);
            if (std::abs(q.x - x) <= kDblHandleReach && beginGraphValueEntry(v, lane, x)) return true;
        }
    }
    return false;
}

void EditorWindow::onDoubleClick(vp::PointF p) {
    if (grabClick_) {  // the first press took a grab candidate
        grabClick_ = false;
        return;
    }
    if (closing_ || !analyzer_.grabCandidates.empty()) return;  // the press picks a grab target instead
    if (clickOutsideOverlay_) {  // the first press closed or switched an overlay
        clickOutsideOverlay_ = false;
        return;
    }
    if (eqPan_.marker != 0 || state_.overlay == OverlayMode::Rack || state_.overlay == OverlayMode::AddModule) return;
    if (eqDoubleClickBeforeControls(p)) return;
    if (state_.overlay == OverlayMode::None && graphHandleDoubleClick(dblPageSpaceOf(p))) return;

    const std::int32_t hit = controlAt(p);
    if (hit >= 0) {
        const std::vector<Control> controls = currentControls();
        const Control c = controls[static_cast<std::size_t>(hit)];
        switch (c.kind) {
            case ControlKind::holdSolo: onMouseDown(p, {}); return;
            case ControlKind::knob:
                endParameterGesture(false);  // the first click's drag, if it still runs
                if (closing_) return;
                pressedControl_ = -1;
                focusedControl_ = hit;
                beginValueEntry(c);
                return;
            case ControlKind::positionSeconds:
                pressedControl_ = -1;
                focusedControl_ = hit;
                beginPositionEntry(c);
                return;
            default: return;
        }
    }
    eqDoubleClickWithoutControl(p);
}

}  // namespace tavro::ui
