// The Time workspace's input: presses on the graph, the "Time controls"
// panel and the slice menu; its keys; the slice drag (start moved
// vertically, length trimmed horizontally) with the capture; and what ends
// a drag or closes the menu (focus loss, cancel mode, a stale identity).
#include <algorithm>
#include <cmath>

#include "lattis/editor/delegate_lease.h"
#include "lattis/editor/rack_windows_view.h"
#include "lattis/editor/virtual_keys.h"
#include "lattis/processor/time/plan_rules.h"

namespace vask::lattiseditor {

namespace {

using timeprepare::State;
namespace act = timeprepare::action;

bool sameMenuRowAct(const State& s, const timeprepare::SliceMenu& m) {
    return s.editable() && s.hasMap() && timeprepare::sameSliceAuthority(s, m.state);
}

// Carries out slice-menu row `row` on the workspace.
void menuRow(State& s, int row) {
    if (row == 4) s.deleteSelected();
    else if (row >= 0 && row < 4) s.resizeSelected(timeprepare::SliceMenu::steps[static_cast<std::size_t>(row)]);
}

}  // namespace

bool RackWindowsView::timeDragLive() const {
    const State& s = timeState_;
    return timeDrag_.active && dragOwner_.window == hwnd_ && hwnd_ && hwnd_->hasCapture() &&
           dragOwner_.delegate == delegate_ && dragOwner_.generation == windowGeneration_ && !closing_ &&
           timeEligible() && !sliceMenu_.menu.open && s.open && !s.optionsOpen && s.focusVisible &&
           s.focus == act::map && s.editable() && timeprepare::sameDragAuthority(s, dragAuthority_);
}

bool RackWindowsView::timeSliceLive() const {
    const timeprepare::SliceMenu& m = sliceMenu_.menu;
    const State& s = timeState_;
    return sliceMenu_.owner.window && sliceMenu_.owner.window == hwnd_ && sliceMenu_.owner.delegate == delegate_ &&
           sliceMenu_.owner.generation == windowGeneration_ && !closing_ && timeEligible() && m.open && s.open &&
           s.focusVisible && s.focus == act::map && s.editable() && s.hasMap() && s.selected == m.state.selected &&
           timeprepare::sameSliceAuthority(s, m.state);
}

bool RackWindowsView::timeWheelArea(float x, float y) const {
    if (!timeState_.open || !timeEligible() || !(x >= 0 && x < 1120)) return false;
    return (y >= 132 && y < 622) || (timeState_.optionsOpen && x >= 576 && y >= 70 && y < 580);
}

std::optional<bool> RackWindowsView::timeWantsTab(bool backwards) const {
    if (!timeEligible()) return std::nullopt;
    if (sliceMenu_.menu.open) return false;
    if (timeState_.open && timeState_.focusVisible) return timeState_.nextFocus(backwards) != -2;
    return std::nullopt;
}

// ------------------------------------------------------------------ presses

bool RackWindowsView::timeDown(float x, float y, bool right, bool dbl) {
    if (timeDrag_.active) return endTimeDrag(false, true);
    State& s = timeState_;
    timeprepare::SliceMenu& menu = sliceMenu_.menu;
    if (menu.open) {
        if (!timeEligible()) {
            closeSliceMenu();
            timeSliceRepaint();
            return false;
        }
        if (!timeSliceLive()) {
            closeSliceMenu();
            invalidate();
            return true;
        }
        if (right || dbl) return true;
        const int row = menu.rowAt(x, y);
        if (row >= 0 && !menu.enabled(row)) return true;
        closeSliceMenu();
        menuRow(s, row);
        timeSliceRepaint();
        return true;
    }
    if (!timeEligible() || !s.open) return false;
    const auto clearFocus = [&] {
        s.focusVisible = false;
        s.focus = -1;
        timeSliceRepaint();
        return false;
    };
    if (!s.optionsOpen && !timeprepare::contains(timeprepare::mapGraph, x, y)) return clearFocus();
    if (s.optionsOpen && !timeprepare::contains(timeprepare::optionsArea, x, y)) {
        timeAction(act::options);
        if (timeprepare::contains(timeprepare::mapGraph, x, y)) return true;
        return clearFocus();
    }
    const int code = timeprepare::hitAction(s, x, y);
    if (code == act::none || dbl) return true;
    if (right && code != act::map) return true;

    if (!delegate_ || !hwnd_) return true;
    SelfLease self(*this);
    DelegateLease lease(delegate_);
    const Ticket t = ticket();
    // What the press was made against; SetFocus may run other messages.
    const auto identity = [&] {
        const auto& r = s.record;
        const auto& g = s.trigger;
        return std::array<std::uint64_t, 12>{s.open ? 1u : 0u, r.processorSession, r.challengeToken, r.sequence,
                                             r.revision,         r.inactive,        r.processingEpoch, g.processorSession,
                                             g.challengeToken,   g.sequence,        g.planRevision,    g.activationEpoch};
    };
    const auto before = identity();
    const int handle = right ? -1 : timeprepare::sliceHandleAt(s, x, y);
    const State copy = s;
    hwnd_->setFocus();
    if (!alive(t) || !timeEligible() || identity() != before) return true;

    if (!right) {
        s.focusVisible = true;
        railFocus_ = -1;
        if (code == act::tempo) {
            if (s.enabled(act::tempo)) {
                s.focus = act::tempo;
                const int direction = timeprepare::contains(timeprepare::tempoMinus, x, y)  ? -1
                                      : timeprepare::contains(timeprepare::tempoPlus, x, y) ? 1
                                                                                            : 0;
                s.stepTempo(direction * (pointerShift_ ? 10 : 1));
                timeSliceRepaint();
            }
            return true;
        }
        if (code == act::map) {
            s.focus = act::map;
            if (handle < 0) {
                s.selectAt(x);
                timeSliceRepaint();
            } else if (timeprepare::sameDragAuthority(s, copy)) {
                beginTimeDrag(handle, x, y);
            }
            return true;
        }
        s.focus = s.enabled(code) ? code : -1;
        timeAction(code, false);
        return true;
    }
    // A right press on the map: the slice menu of the slice under it.
    if (s.selected == copy.selected && timeprepare::sameSliceAuthority(s, copy) && s.editable() && s.hasMap() &&
        y >= 132 && s.selectAt(x)) {
        s.focusVisible = true;
        s.focus = act::map;
        menu.state = s;
        menu.area = {std::clamp(x, 40.0f, 720.0f), std::min(y, 366.0f), 360, 252};
        menu.open = true;
        menu.keyRow = -1;
        for (int row = 0; row < 5; ++row)
            if (menu.enabled(row)) {
                menu.keyRow = row;
                break;
            }
        menu.hoverRow = -1;
        sliceMenu_.owner = ticket();
        timeSliceRepaint();
    }
    return true;
}

// --------------------------------------------------------------------- keys

int RackWindowsView::timeKeyRoute(int key, bool shift) {
    const bool held = timeEligible() && timeState_.open && timeState_.focusVisible;
    if (timeKey(key, shift)) return 1;
    if (key == vk::tab && held && timeEligible()) return 0;
    return -1;
}

bool RackWindowsView::timeKey(int key, bool shift) {
    State& s = timeState_;
    timeprepare::SliceMenu& menu = sliceMenu_.menu;
    if (keys_.time == 0) s.latchedKey = 0;  // released since
    if (key == vk::escape) {
        if (!timeEligible()) return false;
        if (s.latchedKey == vk::escape) return true;
        if (timeDrag_.active) {
            s.latchedKey = vk::escape;
            keys_.time = vk::escape;
            endTimeDrag(false, true);
            return true;
        }
    } else if (timeDrag_.active) {
        return true;
    }
    const auto latch = [&](int k) {
        s.latchedKey = k;
        keys_.time = k;
    };
    if (menu.open) {
        if (!timeEligible()) {
            closeSliceMenu();
            invalidate();
            return false;
        }
        if (!timeSliceLive()) {
            closeSliceMenu();
            invalidate();
            return true;
        }
        if (s.latchedKey == key) return true;
        switch (key) {
            case vk::tab:
                closeSliceMenu();
                s.focusVisible = false;
                invalidate();
                return false;
            case vk::enter:
            case vk::space:
                latch(key);
                if (menu.enabled(menu.keyRow)) {
                    const int row = menu.keyRow;
                    const bool acts = sameMenuRowAct(s, menu);
                    closeSliceMenu();
                    if (acts) menuRow(s, row);
                    paint_.frameValid = false;
                }
                invalidate();
                return true;
            case vk::escape:
                closeSliceMenu();
                invalidate();
                return true;
            case vk::up:
            case vk::down: {
                const int step = key == vk::up ? -1 : 1;
                int row = menu.keyRow < 0 ? (key == vk::up ? 0 : -1) : menu.keyRow;
                int found = -1;
                for (int i = 0; i < 5; ++i) {
                    row = ((row + step) % 5 + 5) % 5;
                    if (menu.enabled(row)) {
                        found = row;
                        break;
                    }
                }
                menu.keyRow = found;
                invalidate();
                return true;
            }
            default: return true;
        }
    }
    if (!timeEligible()) return false;
    if (key == vk::escape && s.open) {
        timeAction(s.optionsOpen ? act::options : act::close);
        return true;
    }
    if (!s.focusVisible) return false;
    if (s.latchedKey == key) return true;
    if (s.focus == act::tempo && key >= vk::left && key <= vk::down) {
        const int direction = key == vk::left || key == vk::down ? -1 : 1;
        s.stepTempo(direction * (shift ? 10 : 1));
        timeSliceRepaint();
        return true;
    }
    if (s.focus == act::map && s.hasMap()) {
        if (shift && key == vk::f10) {
            std::uint64_t before = 0;
            const int i = std::clamp(s.selected, 0, static_cast<int>(s.draft.map.count) - 1);
            for (int k = 0; k < i; ++k) before += s.draft.map.slices[static_cast<std::size_t>(k)].length;
            const double centre =
                static_cast<double>(before) + static_cast<double>(s.draft.map.slices[static_cast<std::size_t>(i)].length) / 2;
            return timeDown(s.outputX(centre), 164, true, false);
        }
        switch (key) {
            case vk::home:
            case vk::end:
            case vk::del:
                latch(key);
                if (key == vk::del) s.deleteSelected();
                else s.resizeSelected(key == vk::home ? -64 : 64);
                timeSliceRepaint();
                return true;
            case vk::left:
            case vk::right:
                if (shift) {
                    latch(key);
                    s.resizeSelected(key == vk::left ? -1 : 1);
                } else {
                    s.selected = std::clamp(s.selected + (key == vk::left ? -1 : 1), 0,
                                            static_cast<int>(s.draft.map.count) - 1);
                }
                timeSliceRepaint();
                return true;
            case vk::up:
            case vk::down:
                s.moveStart((key == vk::up ? 1 : -1) * (shift ? 64 : 1));
                timeSliceRepaint();
                return true;
            default: break;
        }
    }
    if (key == vk::tab) {
        const int f = s.nextFocus(shift);
        if (f == -2) {
            s.focusVisible = false;
            timeSliceRepaint();
            return false;
        }
        s.focus = f;
        timeSliceRepaint();
        return true;
    }
    if (key == vk::enter || key == vk::space) {
        latch(key);
        if (s.focus != act::tempo) timeAction(s.focus, false);
        return true;
    }
    return s.optionsOpen;
}

// ---------------------------------------------------------------- the drag

void RackWindowsView::beginTimeDrag(int axis, float x, float y) {
    if (!hwnd_ || hwnd_->hasCapture() || closing_ || timeDrag_.active) return;
    const State& s = timeState_;
    if (!s.hasMap() || s.selected < 0 || static_cast<std::uint64_t>(s.selected) >= s.draft.map.count ||
        !std::isfinite(x) || !std::isfinite(y))
        return;
    const std::uint64_t bank = timeprepare::bankLength(s.draft), total = s.total(), span = s.outputSpan();
    if (bank == 0 || total > span || span < bank || span > bank + 768000) return;
    timeslicegesture::Drag& d = timeDrag_;
    d.origin = d.current = s.draft;
    d.index = s.selected;
    d.axis = axis == 0 ? timeslicegesture::Axis::start : timeslicegesture::Axis::length;
    d.pressPoint = {x, y};
    d.extent = {1120, 490};
    d.span = span;
    d.bankLength = bank;
    d.total = total;
    d.changed = false;
    d.active = true;
    dragAuthority_ = s;
    dragOwner_ = ticket();
    dragLimitHit_ = false;
    hwnd_->setCapture();
    if (!timeDragLive()) {
        endTimeDrag(false, true);
        return;
    }
    timeSliceRepaint();
}

bool RackWindowsView::endTimeDrag(bool commit, bool releaseCapture) {
    timeslicegesture::Drag& d = timeDrag_;
    if (!d.active) return false;
    const Ticket owner = dragOwner_;
    const auto clear = [&] {
        d.active = d.changed = false;
        dragOwner_ = {};
        dragLimitHit_ = false;
    };
    if (closing_) {
        clear();
        return true;
    }
    if (commit && d.changed && timeDragLive()) {
        timeState_.draft = d.current;
        timeState_.minSpan = d.span;
        timeState_.draftEdited = true;
    }
    clear();
    if (releaseCapture && owner.window && owner.window == hwnd_ && hwnd_->hasCapture()) hwnd_->releaseCapture();
    if (owner.window == hwnd_ && owner.generation == windowGeneration_) timeSliceRepaint();
    return true;
}

bool RackWindowsView::timeMove(float x, float y) {
    if (timeDrag_.active) {
        if (timeDragLive()) {
            dragLimitHit_ = timeDrag_.move({x, y}) == 2;
            timeSliceRepaint();
        } else {
            endTimeDrag(false, true);
        }
        return true;
    }
    if (sliceMenu_.menu.open && timeSliceLive()) {
        const int row = sliceMenu_.menu.rowAt(x, y);
        if (row != sliceMenu_.menu.hoverRow) {
            sliceMenu_.menu.hoverRow = row;
            timeSliceRepaint();
        }
        return true;
    }
    return false;
}

bool RackWindowsView::timeFocusLost() {
    timeState_.focusVisible = false;
    timeState_.latchedKey = 0;
    keys_.time = 0;
    const bool menuWasOpen = sliceMenu_.menu.open;
    closeSliceMenu();
    if (endTimeDrag(false, true)) return true;
    if (menuWasOpen) timeSliceRepaint();
    return false;
}

bool RackWindowsView::timeCancelMode() {
    if (endTimeDrag(false, true)) return true;
    if (sliceMenu_.menu.open) {
        closeSliceMenu();
        timeSliceRepaint();
    }
    return false;
}

}  // namespace vask::lattiseditor
