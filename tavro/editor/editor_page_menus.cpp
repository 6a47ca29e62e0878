// The window's side of the EQ view, EQ phase, bands and B source menus
// (built in page_menus.cpp): what each menu reads of the editor, and the
// chosen command through the EQ page model, the parameter edits, the
// parameter menu's shared EQ commands and the monitoring request.
#include "tavro/editor/editor_window.h"
#include "tavro/editor/page_menus.h"
#include "tavro/pages/eq_band_clipboard.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {

namespace vp = vask::platform;

namespace {

constexpr std::uint32_t kPageMenusFrequencySlot = 3;

}  // namespace

// True only for the four kinds that buildPageMenu and runPageMenuCommand handle; for any other
// kind buildPageMenu returns an empty menu and runPageMenuCommand does nothing.
bool EditorWindow::isPageMenu(ControlKind kind) noexcept {
    return kind == ControlKind::displayRangeMenu || kind == ControlKind::eqPhaseMenu ||
           kind == ControlKind::bandsMenu || kind == ControlKind::bSourceMenu;
}

vp::Menu EditorWindow::buildPageMenu(const Control& c) {
    switch (c.kind) {
        case ControlKind::displayRangeMenu: {
            // The Focus entry is offered on the same test the kViewFocusBand command repeats: the
            // selected band has a frequency parameter id and the host has that parameter. The menu
            // and the command therefore agree on when focusing can act.
            const EqPageModel eq = eqPage();
            const std::int32_t id = eq.selectedBandParameterId(kPageMenusFrequencySlot);
            const bool focusable = id >= 0 && host().hasParameter(static_cast<std::uint32_t>(id));
            return buildEqViewMenu(eqPage_, focusable);
        }
        // The phase menu is built from the control model, the host and the sample rate the
        // telemetry reports.
        case ControlKind::eqPhaseMenu: return buildEqPhaseMenu(model(), host(), telemetry_->rate);
        case ControlKind::bandsMenu: {
            // These facts decide which bands-menu entries are live: whether the host has a
            // component handler, and whether the clipboard holds bands to paste.
            BandsMenuFacts facts;
            facts.componentHandler = host().hasComponentHandler();
            facts.clipboardHasBands = eqBandsOnClipboard();
            const EqPageModel eq = eqPage();
            return buildBandsMenu(host(), eq, eqPage_, facts);
        }
        // The menu is built around the B source currently in the monitoring settings.
        case ControlKind::bSourceMenu: return buildBSourceMenu(monitoringBase().bSource);
        default: return {};
    }
}

// The command numbers come from the menus buildPageMenu made for the same control kind; unknown
// numbers fall through to the defaults and change nothing.
void EditorWindow::runPageMenuCommand(const Control& c, int command) {
    switch (c.kind) {
        case ControlKind::displayRangeMenu: {
            EqPageModel eq = eqPage();
            switch (command) {
                case kViewFullRange: eq.setFrequencyView(0.0, 1.0); break;
                // The selected band's frequency is read as a plain value in Hz. A missing
                // parameter, or a frequency that is not above zero, leaves the view as it was.
                case kViewFocusBand: {
                    const std::int32_t id = eq.selectedBandParameterId(kPageMenusFrequencySlot);
                    if (id < 0 || !host().hasParameter(static_cast<std::uint32_t>(id))) break;
                    const double hz = eq.plainValue(eqPage_.selectedBand, kPageMenusFrequencySlot);
                    if (hz > 0) eq.setFrequencyView(focusedViewStart(hz), kFocusedViewSpan);
                    break;
                }
                case kViewZoomIn:
                case kViewZoomOut:
                    // Zooms about the graph's horizontal centre, passing +1 for Zoom In and -1 for
                    // Zoom Out.
                    eq.zoomFrequencyView(layout::eqGraph.x + layout::eqGraph.width / 2,
                                         command == kViewZoomIn ? 1 : -1);
                    break;
                case kViewPianoRuler:
                    // Toggling the ruler clears the hovered note and drops the cached grid layer,
                    // so the next paint rebuilds the grid with or without the ruler.
                    eqPage_.pianoRulerShown = !eqPage_.pianoRulerShown;
                    eqPage_.hoveredNote = -1;
                    eqGridLayer_.reset();
                    repaint();
                    break;
                case kViewHints:
                    toggleEqHints(eqPage_);
                    repaint();
                    break;
                default: break;
            }
            break;
        }
        case ControlKind::eqPhaseMenu:
            // Each plain value the phase command wants is converted to normalized before it is
            // set. The callback's result tells runEqPhaseCommand whether the window is still open
            // after the edit.
            runEqPhaseCommand(command, model(), host(), [this](std::uint32_t id, double plain) {
                setParameter(id, params::toNormalized(id, plain));
                return !closing_;
            });
            break;
        case ControlKind::bandsMenu:
            // Ids that map to a band select that band; every other id goes to the shared
            // parameter-menu commands with 0 as the second argument.
            if (const std::int32_t band = bandOfBandsMenuId(command); band >= 0) eqPage().selectBand(band, true, false);
            else runParameterMenuCommand(command, 0);
            break;
        case ControlKind::bSourceMenu: {
            // Only Raw and WAV change the source (WAV is 1, Raw is 0). The change goes out as a
            // monitoring request built on the current settings.
            if (command != kBSourceRaw && command != kBSourceWav) break;
            MonitorSettings s = monitoringBase();
            s.bSource = command == kBSourceWav ? 1 : 0;
            requestMonitorSource(s);
            break;
        }
        default: break;
    }
}

}  // namespace tavro::ui
