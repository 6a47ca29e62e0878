#pragma once
// Test access to the ORBLEN editor's members (it names this struct its
// friend), a processor with an open editor, mouse events for components,
// a recorder of the host-facing parameter calls, and PNG output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "orblen/editor/curve_view.h"
#include "orblen/editor/effect_readout.h"
#include "orblen/editor/orblen_editor.h"
#include "orblen/editor/scope_view.h"

namespace juce {
inline void PrintTo(const Rectangle<int>& r, std::ostream* os) { *os << r.toString(); }
}  // namespace juce

namespace vask::orblen {

namespace testing {
// A left-button (or no-button) mouse event at local coordinates.
juce::MouseEvent mouseAt(juce::Component& c, float x, float y, bool leftButton = true);
}  // namespace testing

struct OrblenEditorProbe {
    OrblenEditor& e;

    OrblenEditor::Curve& curve() { return *e.curveEditor; }
    OrblenEditor::Scope& scope() { return *e.scopeView; }
    // Whether the scope keeps what it last painted (to repaint only the
    // columns a frame adds).
    bool scopeKeepsShown() const { return e.scopeView->painted_.has_value(); }
    EffectReadout& readout() { return *e.readout; }
    OrblenEditor::ModuleButtons& module(int i) { return *e.moduleButtons[static_cast<std::size_t>(i)]; }
    void tick() { e.timerCallback(); }
    bool vblankTick(double nowMs) { return e.vblankTick(nowMs); }
    bool timerRunning() const { return e.isTimerRunning(); }
    int timerInterval() const { return e.getTimerInterval(); }
    juce::RectangleList<int> refresh() { return e.refresh(); }

    // Every named rectangle of the layout.
    juce::Rectangle<int> rect(const std::string& name) const {
        if (name == "headerArea") return e.headerArea;
        if (name == "globalRow") return e.globalRow;
        if (name == "triggerRow") return e.triggerRow;
        if (name == "triggerDisplay") return e.triggerDisplay;
        if (name == "moduleStrip") return e.moduleStrip;
        if (name == "viewArea") return e.viewArea;
        if (name == "bandPanel") return e.bandPanel;
        if (name == "bandDisplay") return e.bandDisplay;
        if (name == "modulePanel") return e.modulePanel;
        if (name == "followerRow") return e.followerRow;
        if (name == "followerDisplay") return e.followerDisplay;
        if (name == "triggerText") return e.triggerTextArea();
        if (name == "bandCells") return e.bandCellsArea();
        if (name == "viewStatus") return e.viewStatusArea();
        if (name == "viewStatusRight") return e.viewStatusRightArea();
        ADD_FAILURE() << "no rectangle " << name;
        return {};
    }
    // A child by component ID (the page controls carry parameter IDs).
    juce::Component* child(const juce::String& id) const {
        for (auto* c : e.getChildren())
            if (c->getComponentID() == id) return c;
        return nullptr;
    }

    int selectedModule() const { return e.selectedModule; }
    int selectedBand() const { return e.selectedBand; }
    int viewMode() const { return e.viewMode; }
    bool multiband() const { return e.moduleMultiband; }
    bool triggerShown() const { return e.triggerControlsShown; }
    bool customCurve() const { return e.customCurve; }
    void setView(int mode) {
        e.viewMode = mode;
        e.setViewMode();
    }
    // Pretends the last block arrived now (the status line's 650 ms window).
    void markAudioNow() { e.lastAudioTime = juce::Time::getMillisecondCounterHiRes(); }
    void markAudioLongAgo() { e.lastAudioTime = -1000.0; }
    // Ends the 180 ms "Triggered" flash of the trigger row now, so what a
    // paint shows does not depend on how long the test takes.
    void endTriggerFlash() { e.lastTriggerTime = -1000.0; }

    // The mouse entering or moving over a component of the editor, as the
    // editor's listener on itself and its children hears it.
    void pointerEnters(juce::Component& c) { e.pointerWatch.mouseEnter(testing::mouseAt(c, 1.0f, 1.0f, false)); }
    void pointerMoves(juce::Component& c) { e.pointerWatch.mouseMove(testing::mouseAt(c, 2.0f, 2.0f, false)); }
    void pointerPresses(juce::Component& c) { e.pointerWatch.mouseDown(testing::mouseAt(c, 2.0f, 2.0f, true)); }
    // The framework delivering the mouse's events to the editor (a test has
    // no mouse: by default nothing of the editor is under it).
    void mouseStaysOverEditor() { e.mouseIsOverEditor = [] { return true; }; }
    // The last mouse event that long ago.
    void pointerRestedFor(double ms) { e.lastPointerEventMs = juce::Time::getMillisecondCounterHiRes() - ms; }
    static constexpr double tooltipRestMs() { return OrblenEditor::kTooltipRestMs; }
    juce::TooltipWindow* tooltipWindow() { return e.tooltipWindow.get(); }
    // The editor's tooltip windows (children of the editor).
    int tooltipWindows() const {
        int n = 0;
        for (auto* c : e.getChildren()) n += dynamic_cast<juce::TooltipWindow*>(c) != nullptr ? 1 : 0;
        return n;
    }

    // The names of the displays whose kept content (made again by a tick
    // only when its inputs changed) differs from one made afresh now; the
    // rack status text and the effect switch's text count as "status".
    // With `given`, the displays are made from that lane status instead of
    // the processor's.
    std::string staleContents(const LaneStatus* given = nullptr) {
        std::string stale;
        const LaneStatus s = given != nullptr ? *given : e.processor.getLaneStatus(e.selectedModule, e.selectedBand);
        auto check = [&stale](const char* name, auto& made, auto makeNow) {
            const auto kept = makeNow();
            made.inputs.reset();
            if (!(kept == makeNow())) stale += std::string(stale.empty() ? "" : " ") + name;
        };
        check("trigger", e.made.trigger, [&] { return e.madeTrigger(s); });
        check("view status", e.made.viewStatus, [&] { return e.madeViewStatus(s); });
        check("follower", e.made.follower, [&] { return e.madeFollower(s); });
        e.updateStatusText();
        const auto keptStatus = std::make_pair(e.statusLabel.getText(), e.effectPowerButton.getButtonText());
        e.statusShown.reset();
        e.updateStatusText();
        if (keptStatus != std::make_pair(e.statusLabel.getText(), e.effectPowerButton.getButtonText()))
            stale += std::string(stale.empty() ? "" : " ") + "status";
        return stale;
    }
    const juce::Image& wordmark() const { return e.wordmark; }

    juce::String status() const { return e.statusLabel.getText(); }
    juce::String caption() const { return e.captionLabel.getText(); }
    juce::String viewRight() const { return e.viewStatusRightText(e.processor.getLaneStatus(e.selectedModule, e.selectedBand)); }
    juce::String follower() const {
        bool lit = false;
        return e.followerText(e.processor.getLaneStatus(e.selectedModule, e.selectedBand), lit);
    }

    juce::ComboBox& presetBox() { return e.presetBox; }
    juce::ComboBox& clockBox() { return e.clockBox; }
    juce::ComboBox& modeBox() { return e.modeBox; }
    juce::ComboBox& curveShapeBox() { return e.curveShapeBox; }
    juce::ComboBox& curveSourceBox() { return e.curveSourceBox; }
    juce::ComboBox& interpolationBox() { return e.interpolationBox; }
    juce::ComboBox& followerSourceBox() { return e.followerSourceBox; }
    juce::ToggleButton& multibandButton() { return e.multibandButton; }
    juce::ToggleButton& bandFxButton() { return e.bandFxButton; }
    juce::ToggleButton& freezeButton() { return e.freezeButton; }
    juce::ToggleButton& traceButton() { return e.traceButton; }
    juce::ToggleButton& effectPowerButton() { return e.effectPowerButton; }
    juce::TextButton& bandButton(int j) { return e.bandButtons[static_cast<std::size_t>(j)]; }
    juce::TextButton& moveUpButton() { return e.moveUpButton; }
    juce::TextButton& moveDownButton() { return e.moveDownButton; }
    juce::TextButton& armOrderButton() { return e.armOrderButton; }
    juce::TextButton& cancelOrderButton() { return e.cancelOrderButton; }
    juce::TextButton& scopeSourceButton(int j) { return e.scopeSourceButtons[static_cast<std::size_t>(j)]; }
    juce::Slider& knob(int k) { return e.knobs[static_cast<std::size_t>(k)]; }
    juce::Label& knobLabel(int k) { return e.knobLabels[static_cast<std::size_t>(k)]; }
    juce::Slider& rateSlider() { return e.rateSlider; }
    juce::Label& rateLabel() { return e.rateLabel; }
    juce::Slider& amountSlider() { return e.amountSlider; }
    juce::Slider& thresholdSlider() { return e.thresholdSlider; }
    juce::Slider& crossLowSlider() { return e.crossLowSlider; }
    juce::Label& statusLabel() { return e.statusLabel; }
    juce::Label& captionLabel() { return e.captionLabel; }
};

namespace testing {

// A processor with its editor, made the way a host makes it.
struct EditorRig {
    std::unique_ptr<OrblenProcessor> processor = std::make_unique<OrblenProcessor>();
    std::unique_ptr<juce::AudioProcessorEditor> editor{processor->createEditorIfNeeded()};

    OrblenEditor& orblen() { return dynamic_cast<OrblenEditor&>(*editor); }
    OrblenEditorProbe probe() { return {orblen()}; }
    // Sets a parameter by plain value, as a host would.
    void set(const juce::String& id, float plain) {
        auto* p = processor->parameters().getParameter(id);
        ASSERT_NE(p, nullptr) << id;
        p->setValueNotifyingHost(p->convertTo0to1(plain));
    }
    float get(const juce::String& id) {
        auto* p = processor->parameters().getParameter(id);
        return p == nullptr ? -12345.0f : p->convertFrom0to1(p->getValue());
    }
    // A few blocks of a signal through the processor at 48 kHz, 120 BPM.
    void process(int blocks = 4, float level = 0.5f, int blockSize = 512);
    ~EditorRig() {
        editor.reset();
        processor.reset();
    }
};

// A click as the user makes it: toggling buttons change state with a
// notification (the click listeners and action run), others run their action.
inline void click(juce::Button& b) {
    if (b.getClickingTogglesState())
        b.setToggleState(!b.getToggleState(), juce::sendNotificationSync);
    else if (b.onClick)
        b.onClick();
}

// What the processor tells its host about parameters, in order:
// "begin i", "set i value", "end i" with i the step number (1..16) of the
// shared curve's steps ("step_N") or the parameter ID for the others.
class HostCalls : public juce::AudioProcessorListener {
public:
    explicit HostCalls(OrblenProcessor& p) : processor_(p) { processor_.addListener(this); }
    ~HostCalls() override { processor_.removeListener(this); }
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override;
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override;

    std::vector<std::string> calls;
    std::vector<float> values;  // of the "set" calls, in order

private:
    std::string name(int index) const;
    OrblenProcessor& processor_;
};

// Writes a PNG into the build's screenshot folder (VASK_BUILD_DIR) or /tmp;
// returns its path.
std::string savePng(const juce::Image& image, const std::string& name);
// True when every pixel of the image has one colour.
bool uniform(const juce::Image& image);

}  // namespace testing
}  // namespace vask::orblen
