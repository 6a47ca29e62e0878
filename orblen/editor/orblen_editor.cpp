// Construction, controls, actions and destruction of the ORBLEN editor.
#include "orblen/editor/orblen_editor.h"

#include <cmath>

#include "orblen/editor/curve_view.h"
#include "orblen/editor/effect_readout.h"
#include "orblen/editor/orblen_theme.h"
#include "orblen/editor/palette.h"
#include "orblen/editor/scope_view.h"
#include "orblen/engine/module_table.h"

namespace orblen_resources {
// Encoded bytes of the wordmark image and their length, defined outside this file. The constructor
// decodes them once into `wordmark`.
extern const unsigned char orblen_wordmark_png[];
extern const unsigned long orblen_wordmark_png_size;
}  // namespace orblen_resources

namespace vask::orblen {

// Twelve entries, one per module in the same order as the twelve module buttons.
const std::array<const char*, 12> mixTargetNames{
    "Reverb Mix",   "Delay Mix",         "Stereo Width", "Pan Position",      "Volume Gain", "Filter Cutoff",
    "Mod Depth",    "Drive Amount",      "Crush Sample Rate", "Noise Level", "Pitch Shift", "Compressor Threshold"};
// Also used to build the band buttons' titles and component IDs, for example "Edit Low band" and
// "band-low".
const std::array<const char*, 3> bandNames{"Low", "Mid", "High"};

namespace {

// A bar slider: linear bar, editable text box on the left, unit suffix,
// track and background colours; its title and tooltip are one text.
void styleBarSlider(juce::Slider& slider, const juce::String& suffix, const juce::String& title) {
    // The text box sits to the left, 75 by 22 pixels. It is editable, so a typed value goes
    // through the slider's own text-to-value conversion and any attachment bound to it.
    slider.setSliderStyle(juce::Slider::LinearBar);
    slider.setTextBoxStyle(juce::Slider::TextBoxLeft, false, 75, 22);
    slider.setTextBoxIsEditable(true);
    slider.setTextValueSuffix(suffix);
    slider.setColour(juce::Slider::trackColourId, trackColour);
    slider.setColour(juce::Slider::backgroundColourId, fieldColour);
    slider.setTitle(title);
    slider.setTooltip(title);
}

// The component ID matters beyond identification: attachSlider, attachComboBox and attachButton
// look it up as the parameter ID. "bypass" or "clock" therefore binds the control only when the
// parameter tree holds a parameter of that ID.
void describe(juce::Component& c, const juce::String& title, const juce::String& id) {
    c.setTitle(title);
    c.setComponentID(id);
}

}  // namespace

// Members are built in declaration order. The wordmark is decoded before the look-and-feel, and
// the curve, scope and read-out each keep a reference to the processor.
OrblenEditor::OrblenEditor(OrblenProcessor& p)
    : juce::AudioProcessorEditor(p),
      processor(p),
      // Decoded for this editor alone: the framework's image cache would
      // keep it with a 2-second timer that runs as long as the editor holds it.
      wordmark(juce::ImageFileFormat::loadFrom(orblen_resources::orblen_wordmark_png,
                                               static_cast<std::size_t>(orblen_resources::orblen_wordmark_png_size))),
      theme(std::make_unique<Theme>()),
      curveEditor(std::make_unique<Curve>(p)),
      scopeView(std::make_unique<Scope>(p)),
      readout(std::make_unique<EffectReadout>(p)) {
    scopeView->setTitle("Audio scope");
    scopeView->setComponentID("scope");
    scopeView->setDescription("Live signed sample ranges across both channels for input, output, and the external key.");
    // The array starts as twelve null pointers. They must be filled here, before
    // setUpModuleButtons and addChildren dereference every entry.
    for (auto& buttons : moduleButtons) buttons = std::make_unique<ModuleButtons>();
    // Starts from the processor's queued order as it stands when the window opens.
    queuedOrder = processor.getQueuedOrder();

    // Set on the editor so children without a look-and-feel of their own draw with the theme. The
    // destructor clears it again before `theme` is destroyed.
    setLookAndFeel(theme.get());
    setOpaque(true);
    setResizable(true, true);
    setResizeLimits(kMinWidth, kMinHeight, kMaxWidth, kMaxHeight);
    setSize(kDefaultWidth, kDefaultHeight);

    // Order matters here. Controls get their component IDs before the attach calls that read them.
    // The module buttons need the pointers made above. addChildren runs last, once everything is
    // styled.
    setUpControls();
    setUpModuleButtons();
    setUpKnobs();
    addChildren();

    // Builds the first module's page before the first paint. viewMode is set explicitly before
    // setViewMode so the effect view is what is shown.
    selectModule(0);
    updateClockControls();
    viewMode = 0;
    setViewMode();
    // The true flag delivers events from every nested child to `pointerWatch`, so any pointer
    // activity over the editor can create the tooltip window.
    addMouseListener(&pointerWatch, true);
    juce::Desktop::getInstance().addFocusChangeListener(&keyboardKeeper);
    // The component the framework last delivered mouse events to (not a hit
    // test of the pointer's screen position, which an embedded window may
    // not know); a drag keeps it while the pointer is outside.
    mouseIsOverEditor = [this] {
        // Checks every mouse source (mouse, touch, pen), so a drag by any of them keeps the editor
        // counted as under the pointer.
        for (const auto& source : juce::Desktop::getInstance().getMouseSources()) {
            const auto* under = source.getComponentUnderMouse();
            // `under` is null when no component is under that source. isParentOf then returns
            // false, and the next source is tried.
            if (under == this || isParentOf(under)) return true;
        }
        return false;
    };
    // Ticks come from the timer until the first vertical blank arrives. vblankTick stops the timer
    // there and takes over.
    startTimerHz(30);
    // Attached last so no blank can call tick on a half-built editor; the destructor detaches it
    // first.
    vblank = juce::VBlankAttachment(this, [this] { vblankTick(juce::Time::getMillisecondCounterHiRes()); });
}

OrblenEditor::~OrblenEditor() {
    // Detached before anything else so no blank callback reaches members that are about to go. The
    // timer stops next, and the listeners that hold a reference to this editor are removed.
    vblank = juce::VBlankAttachment();
    stopTimer();
    removeMouseListener(&pointerWatch);
    juce::Desktop::getInstance().removeFocusChangeListener(&keyboardKeeper);
    // The look-and-feel is cleared before the theme goes; the members then
    // go in reverse order: tooltips, attachments (before their controls),
    // controls, module buttons, read-out, scope, curve (which ends its open
    // gestures), theme, wordmark.
    setLookAndFeel(nullptr);
}

void OrblenEditor::tick() {
    // pluginReleased is checked before hostReleased so a stopped editor never asks the processor
    // again.
    if (pluginReleased || processor.hostReleased()) {
        stopForReleasedPlugin();
        return;
    }
    // Runs before refresh so a tick that drops the tooltip window does so before any repaint it
    // asks for.
    dropIdleTooltips();
    refresh();
}

void OrblenEditor::stopForReleasedPlugin() {
    // Idempotent: only the first call stops the timer, drops the tooltip window, hides the
    // children and repaints.
    if (pluginReleased) return;
    pluginReleased = true;
    stopTimer();
    tooltipWindow.reset();
    for (auto* child : getChildren()) child->setVisible(false);
    repaint();
}

bool OrblenEditor::vblankTick(double nowMs) {
    // On the first blank the timer is stopped and the schedule starts at that blank, so that blank
    // ticks at once.
    if (isTimerRunning()) {
        stopTimer();
        nextTickMs = nowMs;
    }
    // Due within half a 100 Hz frame: the blank nearest the due time ticks.
    if (nowMs + 5.0 < nextTickMs) return false;
    // A late tick (a long paint, a busy host) starts a new schedule rather
    // than catching up with a burst.
    nextTickMs = nowMs - nextTickMs > kTickPeriodMs ? nowMs + kTickPeriodMs : nextTickMs + kTickPeriodMs;
    // Worked example with kTickPeriodMs 33.33 and 100 Hz blanks from 0. The tick at 0 sets the
    // next due time to 33.33. At 30, 30 + 5 is past 33.33, so it ticks and the due time becomes
    // 66.67. At 60 it waits; at 70 it ticks and the due time becomes 100. That gives about 30
    // ticks a second. A blank at 200 while 100 is due is more than a period late, so the next due
    // time is 233.33.
    tick();
    return true;
}

void OrblenEditor::showTooltips() {
    // Every pointer event restarts the rest clock that dropIdleTooltips measures against
    // kTooltipRestMs.
    lastPointerEventMs = juce::Time::getMillisecondCounterHiRes();
    if (tooltipWindow != nullptr) return;
    // Created lazily with the editor as parent and a 650 ms delay.
    tooltipWindow = std::make_unique<juce::TooltipWindow>(this, 650);
    juce::Desktop::getInstance().removeGlobalMouseListener(tooltipWindow.get());
}

// showTooltips must run first: it makes sure `tooltipWindow` exists before the event is forwarded
// to it through the dereference below.
void OrblenEditor::PointerWatch::mouseEnter(const juce::MouseEvent& e) {
    editor.showTooltips();
    // (The window's listener methods are private overrides: called through
    // its listener base.) Entering the tip itself hides it.
    static_cast<juce::MouseListener&>(*editor.tooltipWindow).mouseEnter(e);
}

void OrblenEditor::PointerWatch::mouseDown(const juce::MouseEvent& e) {
    // A click elsewhere takes the keyboard from the curve.
    if (e.originalComponent != editor.curveEditor.get()) editor.curveEditor->keyboardClaimed = false;
    editor.showTooltips();
    static_cast<juce::MouseListener&>(*editor.tooltipWindow).mouseDown(e);
}

void OrblenEditor::PointerWatch::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) {
    editor.showTooltips();
    static_cast<juce::MouseListener&>(*editor.tooltipWindow).mouseWheelMove(e, wheel);
}

void OrblenEditor::dropIdleTooltips() {
    if (tooltipWindow == nullptr) return;
    const bool rested = juce::Time::getMillisecondCounterHiRes() - lastPointerEventMs >= kTooltipRestMs;
    // The window is kept only while the pointer is over the editor and either the rest is under
    // 1500 ms or a tip is showing. Example: pointer over the editor, 1.6 s without events, no tip
    // visible, so it is dropped. The same case with a tip visible keeps it.
    if (mouseIsOverEditor() && !(rested && !tooltipWindow->isVisible())) return;
    tooltipWindow.reset();
}

OrblenEditor::SliderAttachment OrblenEditor::attachSlider(juce::Slider& slider) {
    const juce::String id = slider.getComponentID();
    // An empty attachment leaves the control unbound, so it holds only its own value. The same
    // rule applies in the two functions below.
    if (id.isEmpty() || processor.parameters().getParameter(id) == nullptr) return {};
    return std::make_unique<APVTS::SliderAttachment>(processor.parameters(), id, slider);
}

OrblenEditor::ComboBoxAttachment OrblenEditor::attachComboBox(juce::ComboBox& box) {
    const juce::String id = box.getComponentID();
    if (id.isEmpty() || processor.parameters().getParameter(id) == nullptr) return {};
    return std::make_unique<APVTS::ComboBoxAttachment>(processor.parameters(), id, box);
}

OrblenEditor::ButtonAttachment OrblenEditor::attachButton(juce::Button& button, const juce::String& parameterId) {
    // A non-empty parameterId takes precedence over the button's component ID.
    const juce::String id = parameterId.isNotEmpty() ? parameterId : button.getComponentID();
    if (id.isEmpty() || processor.parameters().getParameter(id) == nullptr) return {};
    return std::make_unique<APVTS::ButtonAttachment>(processor.parameters(), id, button);
}

void OrblenEditor::setUpControls() {
    // Captions.
    styleLabel(clockLabel, "Clock");
    styleLabel(cycleLabel, "Cycle");
    styleLabel(rateLabel, "Free rate");
    styleLabel(mixLabel, "Mix");
    styleLabel(trimLabel, "Output");
    styleLabel(modeLabel, "Mode");
    styleLabel(thresholdLabel, "Threshold (dBFS)");
    styleLabel(holdoffLabel, "Holdoff");
    styleLabel(crossLowLabel, "Low / Mid split");
    styleLabel(crossHighLabel, "Mid / High split");
    styleLabel(followerSourceLabel, "Follower source");
    styleLabel(amountLabel, "Amount");
    styleLabel(attackLabel, "Attack");
    styleLabel(releaseLabel, "Release");
    styleLabel(statusLabel, {});
    styleLabel(captionLabel, {});

    // Header and global row.
    for (int i = 0; i < OrblenProcessor::kFactoryPresetCount; ++i)
        presetBox.addItem(OrblenProcessor::factoryPresetName(i), i + 1);
    presetBox.setTextWhenNothingSelected("Factory presets");
    describe(presetBox, "Factory preset", "preset");
    presetBox.setTooltip("Load a factory preset and replace the rack settings.");
    presetBox.onChange = [this] { loadPresetAction(); };

    bypassButton.setButtonText("Bypass");
    describe(bypassButton, "Rack bypass", "bypass");
    bypassButton.setTooltip("Bypass processing for the entire rack.");
    bypassAttachment = attachButton(bypassButton);
    // Runs alongside the attachment, so the status line follows the bypass state at once rather
    // than on a later tick.
    bypassButton.onClick = [this] { updateStatusText(); };

    statusLabel.setComponentID("rack-status");
    statusLabel.setTooltip("Rack status and measured input peak. Scope shows the input and output signals.");

    // Item IDs start at 1 because a combo box reserves ID 0 for "nothing selected". Choice index i
    // becomes ID i + 1, the numbering the parameter attachment expects.
    for (int i = 0; i < static_cast<int>(clockChoices.size()); ++i) clockBox.addItem(clockChoices[static_cast<std::size_t>(i)], i + 1);
    describe(clockBox, "Modulation clock", "clock");
    clockAttachment = attachComboBox(clockBox);
    clockBox.onChange = [this] { updateClockControls(); };

    for (int i = 0; i < static_cast<int>(cycleChoices.size()); ++i) cycleBox.addItem(cycleChoices[static_cast<std::size_t>(i)], i + 1);
    describe(cycleBox, "Cycle length", "cycle");
    cycleBox.setTooltip("Cycle length for synced delay and tempo-based modulation.");
    cycleAttachment = attachComboBox(cycleBox);

    // A table of references to member sliders and their attachment slots, so the five global bars
    // are styled, named and bound by one loop.
    const struct {
        juce::Slider& slider;
        SliderAttachment& attachment;
        const char* suffix;
        const char* title;
        const char* id;
    } globalSliders[] = {
        {rateSlider, rateAttachment, " Hz", "Free run rate", "rate"},
        {mixSlider, mixAttachment, "%", "Dry / wet mix", "mix"},
        {trimSlider, trimAttachment, " dB", "Output trim", "trim"},
        {thresholdSlider, thresholdAttachment, " dB", "Audio trigger threshold", "trigger_threshold"},
        {holdoffSlider, holdoffAttachment, " ms", "Minimum time between audio triggers", "trigger_hold"},
    };
    for (const auto& s : globalSliders) {
        styleBarSlider(s.slider, s.suffix, s.title);
        // The ID must be set before attachSlider, which reads it to find the parameter.
        s.slider.setComponentID(s.id);
        s.attachment = attachSlider(s.slider);
    }

    // Signal-chain strip and module panel.
    moveUpButton.setComponentID("move-up");
    moveUpButton.setTooltip("Preview an earlier position. In corrected timing mode, use Apply on next reset to arm the "
                            "change; tails are not cleared by this button.");
    // Moves the selected module one slot earlier in the order (or later, below), then rebuilds the
    // page so the strip and controls show the new position.
    moveUpButton.onClick = [this] {
        processor.moveModule(selectedModule, -1);
        refreshPage();
    };
    moveDownButton.setComponentID("move-down");
    moveDownButton.setTooltip("Preview a later position. In corrected timing mode, use Apply on next reset to arm the "
                              "change; tails are not cleared by this button.");
    moveDownButton.onClick = [this] {
        processor.moveModule(selectedModule, +1);
        refreshPage();
    };
    armOrderButton.setComponentID("arm-queued-order");
    armOrderButton.setTooltip("Explicitly arm this order for the next host reset/reload. Sound stays unchanged until "
                              "that lifecycle boundary; unarmed previews do not change saved or exported sound.");
    // Arming changes only the status line and the painted strip, so it refreshes those rather than
    // the whole page.
    armOrderButton.onClick = [this] {
        processor.armQueuedOrder();
        updateStatusText();
        repaint();
    };
    cancelOrderButton.setComponentID("cancel-queued-order");
    cancelOrderButton.setTooltip(
        "Discard the order preview and keep the currently sounding rack order. No audio histories are reset.");
    cancelOrderButton.onClick = [this] {
        processor.cancelQueuedOrder();
        refreshPage();
    };

    effectPowerButton.setComponentID("selected-effect-power");
    effectPowerButton.onClick = [this] { statusRefreshAction(); };

    modeBox.setTitle("Module mode");

    multibandButton.setTooltip("Split this effect into Low, Mid and High bands for independent processing.");
    bandFxButton.setTooltip("Turn this band's processing on. Off passes the band through dry.");
    // The captured index `j` picks the band: 0 Low, 1 Mid, 2 High.
    for (int j = 0; j < 3; ++j) {
        auto& b = bandButtons[static_cast<std::size_t>(j)];
        b.setColour(juce::TextButton::textColourOnId, bandColours[static_cast<std::size_t>(j)]);
        describe(b, "Edit " + juce::String(bandNames[static_cast<std::size_t>(j)]) + " band",
                 "band-" + juce::String(bandNames[static_cast<std::size_t>(j)]).toLowerCase());
        b.onClick = [this, j] { selectBand(j); };
    }
    // Only styled here; no attachment is made for these two sliders in this file.
    styleBarSlider(crossLowSlider, " Hz", "Low / Mid crossover");
    styleBarSlider(crossHighSlider, " Hz", "Mid / High crossover");

    // View bar.
    effectViewButton.setComponentID("effect-view");
    effectViewButton.setTooltip("Show the selected effect's settings and display.");
    effectViewButton.onClick = [this] {
        viewMode = 0;
        setViewMode();
    };
    curveViewButton.setComponentID("curve-view");
    curveViewButton.setTooltip("Draw an optional rhythmic modulation curve for the selected effect or band.");
    curveViewButton.onClick = [this] {
        viewMode = 1;
        setViewMode();
    };
    scopeViewButton.setComponentID("scope-view");
    scopeViewButton.onClick = [this] {
        viewMode = 2;
        setViewMode();
    };
    captionLabel.setComponentID("curve-target");

    // Item IDs 1 to 5 follow this array's order, and curveShapeAction's switch decodes them by
    // that ID.
    const char* shapes[] = {"Flat", "Sine", "Ramp", "Gate", "Ducking"};
    for (int i = 0; i < 5; ++i) curveShapeBox.addItem(shapes[i], i + 1);
    curveShapeBox.setTextWhenNothingSelected("Curve shapes");
    describe(curveShapeBox, "Curve shape", "curve-shape");
    curveShapeBox.setTooltip("Replace the selected curve's 16 points with a starting shape.");
    curveShapeBox.onChange = [this] { curveShapeAction(); };

    curveSourceBox.addItem("Shared", 1);
    curveSourceBox.addItem("Custom", 2);
    curveSourceBox.setTitle("Curve source");
    curveSourceBox.setTooltip("Choose the rack-wide Shared curve or this lane's independent Custom curve.");
    interpolationBox.addItem("Linear", 1);
    interpolationBox.addItem("Hold", 2);
    interpolationBox.setTitle("Curve interpolation");
    interpolationBox.setTooltip("Choose a continuous ramp or hold each point's value until the next step.");

    traceButton.setComponentID("curve-input-trace");
    // CharPointer_UTF8 makes the escaped bytes read as UTF-8. The literal is split after the
    // escape because a hex escape would otherwise swallow the following "1" as another hex digit.
    traceButton.setTooltip(juce::String(juce::CharPointer_UTF8(
        "Show the latest cycle-aligned main input underneath the curve. The waveform uses \xc2\xb1" "1 full scale.")));
    // Starts on without notification, so setViewMode is not called before the rest of the editor
    // is set up.
    traceButton.setToggleState(true, juce::dontSendNotification);
    traceButton.onClick = [this] { setViewMode(); };

    freezeButton.setComponentID("scope-freeze");
    freezeButton.setTooltip("Hold the current audio capture.");
    // The scope pulls a frame right after the freeze state changes, and only the view area
    // repaints.
    freezeButton.onClick = [this] {
        scopeView->frozen = freezeButton.getToggleState();
        scopeView->pullFrame();
        repaint(viewArea);
    };
    const char* sourceIds[] = {"scope-input", "scope-output", "scope-key"};
    const char* sourceTips[] = {"Show the main input before the rack.", "Show the output after rack mix and trim.",
                                "Show the incoming external sidechain signal."};
    for (int j = 0; j < 3; ++j) {
        auto& b = scopeSourceButtons[static_cast<std::size_t>(j)];
        b.setClickingTogglesState(true);
        // Each button starts from the scope's own source flags, so the buttons and the scope agree
        // from the first paint.
        b.setToggleState(scopeView->sources[static_cast<std::size_t>(j)], juce::dontSendNotification);
        b.setColour(juce::TextButton::textColourOnId, scopeSourceColours[static_cast<std::size_t>(j)]);
        b.setComponentID(sourceIds[j]);
        b.setTooltip(sourceTips[j]);
        // Clicking toggles the button first, so the toggle state read here is the new one.
        b.onClick = [this, j] {
            scopeView->sources[static_cast<std::size_t>(j)] = scopeSourceButtons[static_cast<std::size_t>(j)].getToggleState();
            scopeView->repaint();
        };
    }

    // Follower row.
    followerSourceBox.addItem("Off", 1);
    followerSourceBox.addItem("Input", 2);
    followerSourceBox.addItem("Sidechain", 3);
    followerSourceBox.setTitle("Envelope follower source");
    followerSourceBox.setTooltip(
        "Input follows the signal entering the effect or selected band. Sidechain follows the external key.");
    styleBarSlider(amountSlider, "%", "Envelope follower amount");
    styleBarSlider(attackSlider, " ms", "Envelope follower attack");
    styleBarSlider(releaseSlider, " ms", "Envelope follower release");
}

void OrblenEditor::setUpModuleButtons() {
    for (int i = 0; i < kModuleCount; ++i) {
        const ModuleInfo& row = moduleTable[static_cast<std::size_t>(i)];
        auto& b = *moduleButtons[static_cast<std::size_t>(i)];
        b.editButton.setButtonText(row.name);
        // IDs are built from the module table's id, for example a module id plus "_edit". The
        // "_on" ID of the power switch is also the parameter ID attachButton looks up.
        describe(b.editButton, "Edit " + juce::String(row.name), juce::String(row.id) + "_edit");
        b.editButton.setColour(juce::TextButton::textColourOnId, moduleColours[static_cast<std::size_t>(i)]);
        b.editButton.setTooltip(row.description);
        b.editButton.onClick = [this, i] { selectModule(i); };
        describe(b.powerButton, "Enable " + juce::String(row.name), juce::String(row.id) + "_on");
        b.powerButton.setTooltip("Enable or bypass " + juce::String(row.name) + ".");
        b.powerAttachment = attachButton(b.powerButton);
        // Besides the attachment, a power change refreshes the status text and repaints the module
        // panel and view area.
        b.powerButton.onClick = [this] { statusRefreshAction(); };
    }
}

void OrblenEditor::setUpKnobs() {
    // All five knobs get one style, with an editable text box below each. They start blank and are
    // added hidden in addChildren.
    for (std::size_t k = 0; k < knobs.size(); ++k) {
        knobs[k].setTitle({});
        knobs[k].setTooltip({});
        knobs[k].setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
        knobs[k].setTextBoxStyle(juce::Slider::TextBoxBelow, false, 76, 23);
        knobs[k].setTextBoxIsEditable(true);
        knobs[k].setTextValueSuffix({});
        styleLabel(knobLabels[k], {}, juce::Justification::centred);
    }
}

void OrblenEditor::addChildren() {
    juce::Component* shown[] = {curveEditor.get(), &presetBox,        &clockBox,         &cycleBox,
                                &curveShapeBox,    &rateSlider,       &mixSlider,        &trimSlider,
                                &bypassButton,     &moveUpButton,     &moveDownButton,   &cancelOrderButton,
                                &armOrderButton,   readout.get(),     &effectViewButton, &curveViewButton,
                                &scopeViewButton,  &traceButton,      &multibandButton,  &curveSourceBox,
                                &interpolationBox, &followerSourceBox, &clockLabel,      &cycleLabel,
                                &rateLabel,        &mixLabel,         &trimLabel,        &modeLabel,
                                &thresholdLabel,   &holdoffLabel,     &crossLowLabel,    &crossHighLabel,
                                &followerSourceLabel, &amountLabel,   &attackLabel,      &releaseLabel,
                                &statusLabel,      &effectPowerButton, &amountSlider,    &attackSlider,
                                &releaseSlider};
    // Everything in `shown` is visible from the start. The components in `hidden` are added
    // invisible and only show once page or view code makes them visible.
    for (auto* c : shown) addAndMakeVisible(c);
    for (auto& b : moduleButtons) {
        addAndMakeVisible(b->editButton);
        addAndMakeVisible(b->powerButton);
    }
    juce::Component* hidden[] = {scopeView.get(), &captionLabel, &freezeButton, &bandFxButton, &modeBox,
                                 &thresholdSlider, &holdoffSlider, &crossLowSlider, &crossHighSlider};
    for (auto* c : hidden) addChildComponent(c);
    for (auto& b : scopeSourceButtons) addChildComponent(b);
    for (auto& b : bandButtons) addChildComponent(b);
    for (auto& k : knobs) addChildComponent(k);
    for (auto& l : knobLabels) addChildComponent(l);
}

void OrblenEditor::statusRefreshAction() {
    updateStatusText();
    // Only the module panel and view area repaint, not the whole window.
    repaint(modulePanel);
    repaint(viewArea);
}

void OrblenEditor::loadPresetAction() {
    const int id = presetBox.getSelectedId();
    // ID 0 means the selection was cleared, which also happens at the end of this function, so
    // nothing is loaded.
    if (id < 1) return;
    processor.loadFactoryPreset(id - 1);
    refreshPage();
    // The loaded preset's name stays as placeholder text. Resetting the selection without
    // notification avoids a second onChange and lets the same preset be picked again.
    presetBox.setTextWhenNothingSelected("Loaded: " + juce::String(OrblenProcessor::factoryPresetName(id - 1)));
    presetBox.setSelectedId(0, juce::dontSendNotification);
}

void OrblenEditor::curveShapeAction() {
    const int id = curveShapeBox.getSelectedId();
    // IDs outside 1 to 5 (0 after a clear) only reset the box.
    if (id < 1 || id > 5) {
        curveShapeBox.setSelectedId(0, juce::dontSendNotification);
        return;
    }
    // Sixteen points at x = i/16, from 0 to 0.9375. Sine: i = 0 gives 0, i = 4 gives 0.5, i = 8
    // gives 1. Ramp ends at 0.9375. Gate is 1 for the first eight points and 0 for the rest.
    // Ducking rises 0, 0.125 and so on to 1 at i = 8, then holds. Flat (ID 1) stays 0.5.
    for (int i = 0; i < 16; ++i) {
        const double x = i / 16.0;
        double v = 0.5;
        switch (id) {
            case 2: v = 0.5 - 0.5 * std::cos(2.0 * juce::MathConstants<double>::pi * x); break;
            case 3: v = x; break;
            case 4: v = i < 8 ? 1.0 : 0.0; break;
            case 5: v = std::min(2.0 * x, 1.0); break;
            default: break;
        }
        curveEditor->setPointValue(i, static_cast<float>(v));
    }
    curveEditor->repaint();
    // Cleared without notification so the same shape can be chosen again without this function
    // re-entering.
    curveShapeBox.setSelectedId(0, juce::dontSendNotification);
}

}  // namespace vask::orblen
