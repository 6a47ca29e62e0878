// The settings panel on the view's side: opening it from the header's
// "Settings / display" control (the context it records), which rows can be
// chosen, the choices of both pages (shape and envelope switches, display
// preferences, the panels it opens, the theme trial and its Apply through
// the appearance files, the meter materials), its keys and presses, and
// the return from the division panel.
#include <algorithm>
#include <cmath>

#include "lattis/editor/editor_model.h"
#include "lattis/editor/rack_windows_view.h"
#include "lattis/editor/virtual_keys.h"
#include "lattis/processor/engine/processor_engine.h"
#include "lattis/processor/parameters.h"
#include "lattis/render/appearance_files.h"

namespace vask::lattiseditor {

namespace model = vask::lattislab::model;
namespace sp = vask::settingspanel;
using vask::lattislab::Parameters;

namespace {

// Each row code owns one bit of the enabled and ticked masks, so a code must stay below 32 for the
// shift to be defined; code 3 gives 8.
std::uint32_t bitOf(int code) noexcept { return 1u << static_cast<unsigned>(code); }

// The recipe the editor shows when no theme was saved.
appearance::recipe::Data savedOrCream(bool loaded, const appearance::recipe::Data& saved) {
    // When no theme has been loaded, the current theme card is judged against a plain recipe built
    // from the cream palette.
    return loaded ? saved : appearance::recipe::plain(appearance::creamPalette);
}

}  // namespace

// ------------------------------------------------------------------ state

settingspanel::State RackWindowsView::settingsState(const ParameterValues& values, bool abReference) const {
    const bool live = on(values[model::kLiveDucking]);
    const bool kick = on(values[model::kMode]);
    const bool curveBehaviour = on(values[model::kKickBehavior]);
    const bool multi = on(values[model::kPatternEnabled]);
    const bool session = session_ != nullptr;
    // A curve is shown when ducking is not live, and in KICK only with the curve behaviour on. For
    // example, live off, kick on and behaviour off gives no curve, which disables the division,
    // shape, A/B and waveform rows.
    const bool curve = !live && (!kick || curveBehaviour);
    sp::State s;
    // These rows are enabled whatever the engine, session or frame.
    for (const int code : {sp::theme, sp::peakOutline, sp::audioEnvelope, sp::inputKey, sp::peakMarks, sp::timeEditor})
        s.enabled |= bitOf(code);
    if (frame()) s.enabled |= bitOf(sp::resize);
    if (curve) s.enabled |= bitOf(sp::division) | bitOf(sp::smoothedOutline);
    // This relies on the codes from shapeTight to extraNode being consecutive. A pattern turns all
    // of them off, even where a curve is shown.
    if (curve && !multi)
        for (int code = sp::shapeTight; code <= sp::extraNode; ++code) s.enabled |= bitOf(code);
    if (curve && session) s.enabled |= bitOf(sp::abReference);
    if (session) s.enabled |= bitOf(sp::historySpan);
    // Waveform needs a curve, a session and an engine other than KICK.
    if (curve && session && !kick) s.enabled |= bitOf(sp::waveform);

    // historyDisplay_ is clamped to 0..2 and added to peakOutline. Smoothed (1) without a curve
    // ticks peakOutline instead, because the smoothed row is disabled there.
    s.ticked |= bitOf(historyDisplay_ == 1 && !curve ? sp::peakOutline : sp::peakOutline + std::clamp(historyDisplay_, 0, 2));
    if (!on(values[model::kCustomShape])) {
        const float shape = std::clamp(values[model::kShape], 0.0f, 1.0f);
        // The shape is rounded to the nearest of three rows. For example, 0.3 gives floor(0.6 +
        // 0.5) = 1, so shapeTight + 1 is ticked, and 0.8 gives floor(2.1) = 2.
        const int index = std::clamp(static_cast<int>(std::floor(shape * 2.0f + 0.5f)), 0, 2);
        s.ticked |= bitOf(sp::shapeTight + index);
    } else {
        s.ticked |= bitOf(sp::customEnvelope);
    }
    if (on(values[model::kSyncInvert])) s.ticked |= bitOf(sp::invertEnvelope);
    if (on(values[model::kSyncNodeEnabled])) s.ticked |= bitOf(sp::extraNode);
    if (abReference) s.ticked |= bitOf(sp::abReference);
    if (peakMarks_) s.ticked |= bitOf(sp::peakMarks);
    // The meters' peak marks are only flagged when the audio envelope display (2) is chosen.
    s.peakMarksMeters = historyDisplay_ == 2;
    s.focus = panels_.focus;
    s.hover = panels_.hover;
    return s;
}

settingspanel::State RackWindowsView::settingsPanelState() const {
    const SettingsPanelRecord& r = settingsPanel_;
    // This is built from the parameters and A/B flag recorded when the panel opened, not from live
    // values, so the panel shows the sound it was opened for.
    sp::State s = settingsState(r.values, r.abReference);
    s.themePage = r.themePage;
    s.saveFailed = r.saveFailed;
    s.materialUnavailable = r.materialFailed;
    s.timeOpen = timeState_.open;
    if (r.themePage) {
        s.currentTheme = sp::themeIndex(savedOrCream(appearance_.loaded, appearance_.recipe));
        // -1 marks that no trial is running.
        s.trialTheme = r.themeTrial ? sp::themeIndex(r.trialRecipe) : -1;
        for (int meter = 0; meter < 2; ++meter) {
            const int material = meterMaterial(meter);
            // Each meter has its own bit, meter 0 in bit 0 and meter 1 in bit 1, in the steam or
            // lava mask.
            if (material == 1) s.steam |= 1u << meter;
            if (material == 2) s.lava |= 1u << meter;
        }
    }
    return s;
}

// ---------------------------------------------------------------- opening

void RackWindowsView::conceptSettings(const ParameterValues&) {
    // The material preview is ended, the frame is invalidated and the wheel is cleared even when
    // the view can't open the panel.
    endMaterialPreview(false);
    paint_.frameValid = false;
    clearWheel();
    if (!hwnd_ || closing_ || !delegate_) return;
    SelfLease lease(*this);
    const Ticket t = ticket();
    resize_.active = false;
    // finish can change the view under the call, so the ticket is checked after it and again after
    // reading the parameters.
    finish(true, true);
    if (!alive(t)) return;
    const ParameterValues values = delegate_->parameters();
    if (!alive(t)) return;
    closePanels();
    SettingsPanelRecord& r = settingsPanel_;
    // This is the context later choices compare against: values, slot, window generation, revision
    // and frame. A row acts only if all of them still match.
    r.values = values;
    r.slot = sessionState_.comparisonSlot;
    r.generation = windowGeneration_;
    r.abReference = sessionState_.settings.showReference != 0;
    r.frame = frame();
    r.revision = sessionState_.revision;
    endThemeTrial();
    r.saveFailed = false;
    r.themePage = false;
    panels_.hover = -1;
    panels_.focus = sp::close;
    // With focus first set to close, stepping forward from close lands on the first enabled row.
    panels_.focus = sp::next(settingsPanelState(), sp::close, +1);
    panels_.open = PanelKind::settings;
    invalidate();
}

// chooseSettings closes the panel before acting, so rows that should leave it open call this to
// reopen it with focus on a given row.
void RackWindowsView::reopenSettings(int code) {
    panels_.open = PanelKind::settings;
    panels_.focus = code;
    panels_.hover = -1;
    paint_.frameValid = false;
    invalidate();
}

void RackWindowsView::endThemeTrial() noexcept {
    // The frame and water visual are only reset when a trial was actually running.
    if (settingsPanel_.themeTrial) {
        paint_.frameValid = false;
        resetWaterVisual();
    }
    settingsPanel_.themeTrial = false;
}

// ---------------------------------------------------------------- choices

void RackWindowsView::chooseSettings(int code) {
    if (panels_.open != PanelKind::settings) return;
    // The panel is closed up front. Every branch that keeps it visible reopens it through
    // reopenSettings.
    closePanels();
    SettingsPanelRecord& r = settingsPanel_;
    // A different window generation means the window was rebuilt since opening, so the choice is
    // dropped.
    if (!hwnd_ || closing_ || !delegate_ || windowGeneration_ != r.generation) return;
    SelfLease lease(*this);
    const Ticket t = ticket();
    paint_.frameValid = false;
    invalidate();

    if (r.themePage) {
        switch (code) {
            case sp::cardCream:
            case sp::cardGraphite:
            case sp::cardBeach:
            case sp::resetPreview:
                // Beach maps to preset 2, graphite to 1, and cream and resetPreview both to 0.
                r.trialRecipe = appearance::presetRecipe(code == sp::cardBeach ? 2 : code == sp::cardGraphite ? 1 : 0);
                r.themeTrial = true;
                resetWaterVisual();
                r.saveFailed = false;
                reopenSettings(code);
                return;
            case sp::advancedColors:
                endThemeTrial();
                r.saveFailed = false;
                openCustomColors();
                // openCustomColors can end the view, so the panel is only reopened if the ticket
                // is still alive.
                if (alive(t)) reopenSettings(sp::advancedColors);
                return;
            case sp::cancel:
                endThemeTrial();
                r.themePage = false;
                reopenSettings(sp::theme);
                return;
            case sp::apply: {
                // Without a trial there is nothing to store, and the panel stays closed.
                if (!r.themeTrial) return;
                const appearance::recipe::Data tried = r.trialRecipe;
                // The recipe is written to the appearance files first. It is adopted as the
                // current appearance only when storing succeeds, and a failure keeps the trial and
                // sets saveFailed.
                const bool stored = appearance::files::store(tried);
                if (stored) {
                    endThemeTrial();
                    r.saveFailed = false;
                    if (!alive(t)) return;
                    dropThemePreviews();  // the previewed photo and the theme dialog's preview end
                    appearance_.recipe = tried;
                    appearance_.palette = tried.palette;
                    appearance_.loaded = true;
                } else {
                    r.saveFailed = true;
                    if (!alive(t)) return;
                }
                // On success focus moves to the applied theme's card; on failure it stays on
                // Apply.
                reopenSettings(stored ? sp::themeIndex(tried) : sp::apply);
                return;
            }
            case sp::steamIn:
            case sp::steamOut:
            case sp::lavaIn:
            case sp::lavaOut: {
                // The In codes choose meter 0 and the Out codes meter 1. The test below assumes
                // both steam codes come before the lava codes.
                const int meter = code == sp::steamIn || code == sp::lavaIn ? 0 : 1;
                // Asking again for the material a meter shows turns it off.
                if (chooseMeterMaterial(meter, code <= sp::steamOut ? materialtrial::steam : materialtrial::lava)) {
                    r.materialFailed = false;
                    r.saveFailed = false;
                    endThemeTrial();
                    // On success the panel stays closed, and the next opening starts on the main
                    // page.
                    r.themePage = false;
                } else {
                    r.materialFailed = true;
                    reopenSettings(code);
                }
                return;
            }
            default: return;
        }
    }

    if (code == sp::theme) {
        endThemeTrial();
        r.themePage = true;
        const int current = settingsPanelState().currentTheme;
        // If the current theme matches no card (-1), focus starts on the cream card.
        reopenSettings(current == -1 ? sp::cardCream : current);
        return;
    }
    // Every other main-page row acts only on the sound and session it was opened with.
    if (sessionState_.revision != r.revision || !currentSessionContext() || !alive(t) || sessionState_.revision != r.revision ||
        sessionState_.comparisonSlot != r.slot)
        return;
    ParameterValues values = delegate_->parameters();
    // Parameters that differ from the recorded ones mean the sound changed since opening, so
    // nothing is applied.
    if (!alive(t) || !sameValues(values, r.values)) return;
    const bool abNow = sessionState_.settings.showReference != 0;
    // The row must still be enabled under the current values and A/B flag.
    if (!sp::enabled(settingsState(values, abNow), code)) return;
    // This gives the normalized opposite of the parameter's current on state: 0 if on, 1 if off.
    auto toggled = [&](int parameter) { return Parameters::normalized(parameter, on(values[parameter]) ? 0.0f : 1.0f); };
    switch (code) {
        case sp::division: openDivisionPanel(); break;
        case sp::shapeTight:
        case sp::shapeSmooth:
        case sp::shapeLong:
            // Row offsets 0, 1 and 2 become the plain shape value. Custom shape is turned off in
            // the same apply.
            values[model::kShape] = Parameters::normalized(model::kShape, static_cast<float>(code - sp::shapeTight));
            values[model::kCustomShape] = Parameters::normalized(model::kCustomShape, 0.0f);
            apply(values, true);
            break;
        case sp::customEnvelope: discrete(model::kCustomShape, on(values[model::kCustomShape]) ? 0.0f : 1.0f); break;
        case sp::invertEnvelope:
        case sp::extraNode: {
            const int parameter = code == sp::invertEnvelope ? model::kSyncInvert : model::kSyncNodeEnabled;
            // Inverting or adding a node forces the custom shape on, together with the toggle, in
            // one apply.
            values[model::kCustomShape] = Parameters::normalized(model::kCustomShape, 1.0f);
            values[static_cast<std::size_t>(parameter)] = toggled(parameter);
            apply(values, true);
            break;
        }
        case sp::abReference:
            // The flag flips only if it is unchanged since opening, so a change made elsewhere
            // meanwhile is not undone.
            if (abNow == r.abReference) {
                sessionState_.settings.showReference = abNow ? 0 : 1;
                storePreferences();
            }
            break;
        case sp::waveform: openWaveSourcePanel(); break;
        case sp::historySpan: {
            const bool live = EditorModel::engine(values) == EditorModel::live;
            const bool kickFollow = !live && EditorModel::engine(values) == EditorModel::kick && !EditorModel::editableCurve(values);
            // LIVE passes false, false; KICK without an editable curve passes true, false; any
            // other case passes false, true.
            openHistoryPanel(kickFollow, !live && !kickFollow);
            break;
        }
        case sp::resize:
            // Resizing is only offered for the frame the panel was opened in.
            if (frame() == r.frame) openResizePanel();
            break;
        case sp::peakOutline:
        case sp::smoothedOutline:
        // The row offset from peakOutline becomes the display mode 0..2. The panel is not
        // reopened.
        case sp::audioEnvelope: historyDisplay_ = code - sp::peakOutline; break;
        case sp::inputKey: openInputRoutingGuide(); break;
        case sp::peakMarks:
            peakMarks_ = !peakMarks_;
            // The panel is reopened so the new tick shows at once.
            reopenSettings(sp::peakMarks);
            break;
        case sp::timeEditor:
            // Nothing happens when the workspace is open with its options already open.
            if (!timeState_.open) timeAction(-1, false);
            else if (!timeState_.optionsOpen) timeAction(14, false);
            break;
        default: break;
    }
}

// ---------------------------------------------------------- keys and presses

bool RackWindowsView::settingsKey(int key, bool shift) {
    SettingsPanelRecord& r = settingsPanel_;
    // The state is taken before the key, so focus moves are judged against rows enabled at that
    // moment.
    const sp::State s = settingsPanelState();
    std::int32_t& focus = panels_.focus;
    auto closeAll = [&] {
        endThemeTrial();
        closePanels();
    };
    if (key == vk::escape) {
        closeAll();
    } else if (key == vk::enter || key == vk::space) {
        // Enter and space return without invalidating here; chooseSettings and closePanels handle
        // the repaint.
        if (focus == sp::close) closeAll();
        else if (sp::enabled(s, focus)) chooseSettings(focus);
        return true;
    } else if (key == vk::tab) {
        focus = sp::next(s, focus, shift ? -1 : +1);
    } else if (key == vk::up || key == vk::down) {
        focus = sp::next(s, focus, key == vk::up ? -1 : +1);
    } else if (key == vk::home) {
        // Home goes to the first enabled row after close; End goes to close itself.
        focus = sp::next(s, sp::close, +1);
    } else if (key == vk::end) {
        focus = sp::close;
    } else if (r.themePage && (key == vk::left || key == vk::right) && focus >= sp::cardCream && focus <= sp::cardBeach) {
        // Left and right cycle the three cards, with +2 mod 3 stepping back. For example, left on
        // cream gives (0 + 2) % 3 = 2, beach.
        focus = sp::cardCream + (focus - sp::cardCream + (key == vk::right ? 1 : 2)) % 3;
    }
    paint_.frameValid = false;
    invalidate();
    // Every key is consumed while the panel has focus.
    return true;
}

bool RackWindowsView::settingsDown(float x, float y, bool right) {
    const int code = sp::target(x, y, settingsPanel_.themePage);
    const bool inside = lattispanels::contains(sp::panel, x, y);
    // A press on close or anywhere outside the panel closes it, ending any trial and clearing a
    // save failure.
    if (code == sp::close || !inside) {
        endThemeTrial();
        settingsPanel_.saveFailed = false;
        closePanels();
    } else if (code >= 0 && !right && sp::enabled(settingsPanelState(), code)) {
        chooseSettings(code);
    }
    paint_.frameValid = false;
    invalidate();
    return true;
}

// ------------------------------------------------- back from the division panel

void RackWindowsView::escapeDivisionToSettings() {
    if (panels_.open == PanelKind::division) closePanels();
    paint_.frameValid = false;
    invalidate();
    if (!hwnd_ || closing_ || !delegate_) return;
    SelfLease lease(*this);
    const Ticket t = ticket();
    // The delegate is retained only for the parameters read; the ticket is checked after
    // relinquishing.
    delegate_->retain();
    const ParameterValues values = delegate_->parameters();
    delegate_->relinquish();
    if (!alive(t)) return;
    const PanelContext& division = panels_.context;
    const SettingsPanelRecord& r = settingsPanel_;
    // Both the division panel's context and the settings record must still match the current
    // window, slot, values and revision. No panel may be open, the theme page must be off and the
    // division row enabled before settings reopen.
    const bool holds = division.generation == windowGeneration_ && r.generation == windowGeneration_ &&
                       division.slot == sessionState_.comparisonSlot && r.slot == sessionState_.comparisonSlot &&
                       sameValues(values, division.values) && sameValues(values, r.values) &&
                       division.revision == sessionState_.revision && r.revision == sessionState_.revision &&
                       panels_.open == PanelKind::none && !r.themePage &&
                       sp::enabled(settingsPanelState(), sp::division);
    if (!holds) return;
    reopenSettings(sp::division);
    // This is set only when settings were actually reopened with focus on the division row.
    pendingEscapeRelease_ = true;
}

}  // namespace vask::lattiseditor
