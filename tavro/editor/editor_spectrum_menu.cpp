// EditorWindow::showSpectrumMenu: the popup menu of every menu control
// (analyzer, choice and page menus), placed under the control (above it on
// the bottom bar), and the chosen command. The menus and commands are built
// in spectrum_menus.cpp and page_menus.cpp (window side: editor_page_menus.cpp).
#include <cmath>

#include "tavro/editor/editor_window.h"
#include "tavro/editor/layout.h"
#include "tavro/editor/spectrum_menus.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {

namespace vp = vask::platform;

void EditorWindow::showSpectrumMenu(const Control& c) {
    if (closing_ || !window_) return;
    const Held held(*this);  // the menu may destroy the window: the editor stays until this returns
    const bool analyzerMenu = c.kind == ControlKind::analyzerMenu;
    vp::Menu menu;
    if (analyzerMenu) {
        AnalyzerMenuFacts facts;
        facts.matchAllowed = matchAllowed(analyzer_, model());
        facts.canApply = analyzer_.matchState.canApplyProposal(host());
        facts.hasToFreeze = hasSpectrumToFreeze(analyzer_, *telemetry_);
        facts.displayTilt = eqPage_.displayTilt;
        facts.displayRange = eqPage_.displayRange;
        menu = buildAnalyzerMenu(analyzer_, facts);
    } else if (isPageMenu(c.kind)) {
        menu = buildPageMenu(c);
    } else {
        menu = buildChoiceMenu(c, model(), *telemetry_);
    }
    if (closing_ || !window_ || menu.items.empty()) return;  // building asked the Host

    // Under the control; a bottom-bar control opens its menu upward.
    const RectF r = controlDisplayRect(c, state_.overlay != OverlayMode::None);
    const bool upward = !c.pageSpace && c.bounds.y == layout::bottomBar.y;
    const vp::PointF anchor = transform_.toClient({r.x, upward ? r.y : r.y + r.height});
    const MenuBasis basis = menuBasis(c.parameterId);
    if (closing_ || !window_) return;
    const bool wasModal = modal_;
    modal_ = true;
    const int command = window_->system().showMenu(
        *window_, menu, {static_cast<int>(std::trunc(anchor.x)), static_cast<int>(std::trunc(anchor.y))},
        upward ? vp::MenuAnchor::BottomLeft : vp::MenuAnchor::TopLeft);
    modal_ = wasModal;
    if (closing_ || !window_ || command == 0 || !stillMenuBasis(basis)) return;

    if (isPageMenu(c.kind)) {
        runPageMenuCommand(c, command);
        return;
    }
    if (!analyzerMenu) {
        const double plain = choiceMenuValue(c, command, *telemetry_);
        if (std::isfinite(plain)) setParameter(c.parameterId, params::toNormalized(c.parameterId, plain));
        return;
    }
    EqPageModel eq = eqPage();
    const AnalyzerCommandResult result =
        runAnalyzerCommand(command, analyzer_, eqPage_, eq, host(), *telemetry_, nowMs());
    publishEqPage();
    if (result.dropGridLayer) eqGridLayer_.reset();
    if (result.responseDirty) eqResponseDirty_ = true;
    if (result.runTick && !closing_) onTick();
    if (closing_) return;
    spectrumPathsDirty_ = true;
    repaint();
}

}  // namespace tavro::ui
