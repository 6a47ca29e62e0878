// The view's context menus: what lies under a right press (or the
// context-menu key's target) picks the entries, a knob's menu is the host's
// parameter menu with the editor's entries appended (the editor's own popup
// when the host has none), and the chosen command runs only while nothing
// the menu was built from changed meanwhile. Also the curve node edit that
// menus and double clicks share.
#include <cmath>
#include <utility>

#include "lattis/editor/context_menus.h"
#include "lattis/editor/control_rail.h"
#include "lattis/editor/editor_model.h"
#include "lattis/editor/rack_windows_view.h"
#include "lattis/processor/engine/processor_engine.h"
#include "lattis/processor/parameters.h"
#include "platform/menu.h"
#include "platform/window_system.h"

namespace vask::lattiseditor {

namespace model = vask::lattislab::model;
using vask::lattislab::Parameters;

bool RackWindowsView::hostMenuViewLive(void* context) {
    const auto* view = static_cast<const RackWindowsView*>(context);
    return view && view->alive(view->menuTicket_) && view->hwnd_->alive();
}

bool RackWindowsView::contextMenuAt(float x, float y) {
    if (!hwnd_ || closing_ || !delegate_) return false;
    SelfLease lease(*this);
    struct MenuFlag {
        bool& flag;
        bool before;
        explicit MenuFlag(bool& f) : flag(f), before(std::exchange(f, true)) {}
        ~MenuFlag() { flag = before; }
    } menuFlag(menuOpen_);
    const Ticket t = ticket();
    menuTicket_ = t;
    const std::uint8_t slot = sessionState_.comparisonSlot;
    lattissession::Access* const session = session_;
    const std::uint64_t revision = sessionState_.revision;
    const ParameterValues values = delegate_->parameters();
    if (!still(t)) return true;
    const int engine = EditorModel::engine(values);

    std::vector<lattiscontext::Item> items;
    std::string helpText;
    Box anchor{x, y, 0, 1};
    int knobParameter = -1;
    int node = -1;
    for (const Knob& k : knobs(values)) {
        if (x >= k.cx - 43 && x < k.cx + 43 && y >= 633 && y < 764) {
            knobParameter = k.parameter;
            items = lattiscontext::knob(k.label, formatted(values, k.parameter), k.parameter == model::kLiveDepth);
            break;
        }
    }
    if (knobParameter < 0) {
        for (const FocusTarget& target : conceptTargets(values)) {
            if (!target.box.hit(x, y)) continue;
            helpText = target.help;
            const int id = target.id;
            if (!(id == 50 || id == 54 || id == 6 || id == 7 || id == 8 || (id == 3 && engine == EditorModel::live)))
                items.push_back({lattiscontext::primaryLabel(id, engine), lattiscontext::targetAction, true});
            items.push_back({"About " + target.label + "...", lattiscontext::help, true});
            anchor = target.box;
            break;
        }
    }
    const bool onGraph = x >= 6 && x < 1114 && y >= 138 && y < 616;
    if (knobParameter < 0 && items.empty() && onGraph && EditorModel::editableCurve(values)) {
        node = EditorModel::nodeAt(values, x, y);
        items = lattiscontext::curve(EditorModel::multiPoint(values), node, EditorModel::timing(values).pattern.count,
                                     EditorModel::timing(values).nodeEnabled);
        for (lattiscontext::Item& item : items)
            if (item.enabled && (item.command == lattiscontext::removeNode || item.command == lattiscontext::insertNode))
                item.enabled = lattisnodes::edit(values, item.command == lattiscontext::removeNode, node, (x - 6) / 1108.0).changed;
        helpText = lattiscontext::curveHelp;
    } else if (knobParameter < 0 && items.empty()) {
        for (lattiscontext::Item& item : lattiscontext::history(session != nullptr))
            if (item.command != lattiscontext::targetAction) items.push_back(std::move(item));
        helpText = lattiscontext::historyHelp;
    }

    const float width = static_cast<float>(viewRect().getWidth()), height = static_cast<float>(viewRect().getHeight());
    int chosen = -1;
    bool shown = false;
    if (knobParameter >= 0) {
        std::vector<foundation::hostmenu::Entry> entries;
        for (const lattiscontext::Item& item : items) entries.push_back({item.title.c_str(), item.enabled});
        const foundation::hostmenu::Result result = delegate_->showHostParameterMenu(
            knobParameter, static_cast<Steinberg::IPlugView*>(this), static_cast<int>(std::lround(width * x / designWidth)),
            static_cast<int>(std::lround(height * y / designHeight)), entries.data(), static_cast<int>(entries.size()), this,
            &RackWindowsView::hostMenuViewLive);
        if (!alive(t) || !hwnd_->alive()) return true;
        if (result.handled) {
            shown = true;
            chosen = result.chosen;
        }
    }
    if (!shown) {
        platform::WindowSystem* system = windowSystem();
        if (!system) return true;
        platform::Menu menu;
        for (std::size_t i = 0; i < items.size(); ++i) menu.add(static_cast<int>(i) + 1, items[i].title, items[i].enabled);
        const platform::IPoint at{static_cast<int>(width * anchor.x / designWidth),
                                  static_cast<int>(height * (anchor.y + anchor.height) / designHeight)};
        chosen = system->showMenu(*hwnd_, menu, at) - 1;
    }

    // Dispatch while nothing the menu was built from changed.
    if (!alive(t) || !hwnd_->alive()) return true;
    if (chosen < 0 || chosen >= static_cast<int>(items.size()) || !items[static_cast<std::size_t>(chosen)].enabled) return true;
    if (sessionState_.revision != revision || !currentSessionContext() || !still(t) || sessionState_.revision != revision)
        return true;
    if (sessionState_.comparisonSlot != slot || !sameValues(delegate_->parameters(), values) || !still(t)) return true;
    const lattiscontext::Item& item = items[static_cast<std::size_t>(chosen)];
    if (knobParameter >= 0) {
        if (item.command > lattiscontext::fineIncrease) return true;
        if (!prepareKnobGesture(knobParameter) || !still(t)) return true;
        const auto& row = Parameters::list[static_cast<std::size_t>(knobParameter)];
        if (item.command == lattiscontext::resetKnob) {
            discrete(knobParameter, row.defaultValue);
        } else {
            const bool fine = item.command >= lattiscontext::fineDecrease;
            const bool up = item.command == lattiscontext::increase || item.command == lattiscontext::fineIncrease;
            const float step = parameterStep(knobParameter, fine);
            const float now = Parameters::plain(knobParameter, delegate_->parameters()[static_cast<std::size_t>(knobParameter)]);
            if (still(t)) discrete(knobParameter, up ? now + step : now - step);
        }
        return true;
    }
    switch (item.command) {
        case lattiscontext::historyPanel: {
            if (session_ != session) break;
            if (engine == EditorModel::live) openHistoryPanel(false, false);
            else if (engine == EditorModel::kick && !on(values[model::kKickBehavior])) openHistoryPanel(true, false);
            else break;
            if (!still(t)) break;
            const PanelContext& c = panels_.context;
            const bool fits = panels_.open == PanelKind::history && c.engine == engine && !c.savedSpan &&
                              c.slot == slot && session_ == session && c.revision == revision;
            if (!fits && panels_.open == PanelKind::history) {
                closePanels();
                invalidate();
            }
            break;
        }
        case lattiscontext::help:
            if (platform::WindowSystem* system = windowSystem())
                system->messageBox(hwnd_, helpText, "LATTIS control help", platform::MessageIcon::Information);
            break;
        case lattiscontext::targetAction:
            down(width * (anchor.x + anchor.width / 2) / designWidth, height * (anchor.y + anchor.height / 2) / designHeight,
                 false, false);
            break;
        case lattiscontext::removeNode:
        case lattiscontext::insertNode:
            editGraphNode(values, item.command == lattiscontext::removeNode, node, (x - 6) / 1108.0);
            break;
        case lattiscontext::segmentStep:
        case lattiscontext::segmentLinear:
        case lattiscontext::segmentSmooth:
            if (EditorModel::editableCurve(values) && on(values[model::kPatternEnabled]) && node >= 0) {
                setSelectedPoint(node);
                if (still(t)) discrete(model::kPatternFirstPoint + 2 + 3 * node, static_cast<float>(item.command - lattiscontext::segmentStep));
            }
            break;
        default: break;
    }
    return true;
}

void RackWindowsView::editGraphNode(const ParameterValues& values, bool existing, int node, double phase) {
    if (!hwnd_ || closing_ || !delegate_) return;
    SelfLease lease(*this);
    const Ticket t = ticket();
    const std::uint8_t slot = sessionState_.comparisonSlot;
    const std::uint64_t revision = sessionState_.revision;
    if (!hwnd_->alive()) return;
    if (session_) {
        lattissession::Snapshot snapshot{};
        if (session_->editorSession(&snapshot) != Steinberg::kResultOk || snapshot.stateEpoch != revision) return;
        if (!still(t)) return;
    }
    if (sessionState_.revision != revision) return;
    const ParameterValues now = delegate_->parameters();
    if (!still(t) || sessionState_.comparisonSlot != slot || !sameValues(now, values)) return;
    if (sessionState_.revision != revision) return;
    const lattisnodes::Result result = lattisnodes::edit(now, existing, node, phase);
    if (!result.changed) return;
    setSelectedPoint(result.selected);
    if (still(t)) apply(result.values, true);
}

}  // namespace vask::lattiseditor
