// The value entry of the editor window: a one-line box laid over a
// control, a graph handle or the reference position. Enter applies the
// typed value, Esc discards it, losing the keyboard focus applies it. The
// rules (placement, start text, accepted texts) are in value_entry.h.
#include <cmath>

#include "foundation/vst_strings.h"
#include "tavro/editor/editor_window.h"
#include "tavro/editor/value_entry.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {

namespace vp = vask::platform;

void EditorWindow::beginValueEntry(const Control& control) {
    commitValueEntry(true);
    if (closing_ || valueEntryBox_ || !window_) return;
    if (control.inspector) {
        // The band inspector stays where it is while the user types.
        eqPage_.frozenInspectorRect = eqPage().placeBandInspector();
        eqPage_.inspectorFrozen = true;
    }
    valueEntryParameter_ = control.parameterId;
    valueEntryIsPosition_ = false;
    valueEntryShowsCloseThreshold_ = entryShowsCloseThreshold(control);
    const RectF box = ui::valueEntryBox(control, state_.overlay != OverlayMode::None);
    double value = params::toPlain(control.parameterId, normalizedValue(control.parameterId));
    if (valueEntryShowsCloseThreshold_)
        value = params::toPlain(kGateThresholdId, normalizedValue(kGateThresholdId)) - value;
    openValueEntryBox(box, value);
}

bool EditorWindow::beginGraphValueEntry(std::uint32_t id, const RectF& graph, float handleX) {
    const std::vector<Control> list = currentControls();
    std::int32_t index = -1;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].kind == ControlKind::knob && list[i].parameterId == id) {
            index = static_cast<std::int32_t>(i);
            break;
        }
    if (index < 0 || !isControlEnabled(list[static_cast<std::size_t>(index)])) return false;
    // The first click of the double-click began a drag: end it where it is.
    endParameterGesture(false);
    if (closing_) return true;
    pressedControl_ = -1;
    focusedControl_ = index;
    Control copy = list[static_cast<std::size_t>(index)];
    copy.bounds = graphEntryBounds(graph, handleX);
    copy.style = 3;  // the value box is the bounds
    beginValueEntry(copy);
    return true;
}

void EditorWindow::beginPositionEntry(const Control& control) {
    commitValueEntry(true);
    const PlaybackStatusRecord& playback = telemetry_->playback;
    if (closing_ || valueEntryBox_ || !window_) return;
    if (!playback.flags[3] || transportWaitUntilMs_ != 0 || playback.flags[0] || !(playback.duration > 0.0)) return;
    valueEntryIsPosition_ = true;
    valueEntryParameter_ = 0;
    valueEntryShowsCloseThreshold_ = false;
    openValueEntryBox(positionEntryBox(control, state_.overlay != OverlayMode::None), playback.seconds);
}

void EditorWindow::openValueEntryBox(const RectF& box, double value) {
    if (!window_ || closing_) return;
    valueEntryBasis_ = host_ ? host_->eqPresetContext() : EqPresetContext{};
    if (!window_ || closing_) return;
    const vp::IRect rect = entryClientRect(box, transform_.scale, transform_.offsetX, transform_.offsetY);
    vp::EditBoxStyle style;
    // "Bahnschrift" at a character height of 19 design units in client pixels.
    style.font = vp::Font("Bahnschrift", std::trunc(19.0f * transform_.scale));
    style.text = kValueEntryText;
    style.background = kValueEntryBackground;
    style.align = vp::HAlign::Centre;
    style.maxLength = kValueEntryMaxLength;
    std::unique_ptr<vp::EditBox> created =
        vp::EditBox::create(*window_, rect, style, vask::core::toUtf8(formatEntryValue(value)), false);
    if (!created) {
        valueEntryParameter_ = 0;
        valueEntryIsPosition_ = valueEntryShowsCloseThreshold_ = false;
        return;
    }
    vp::EditBox* edit = created.get();
    // An untouched box applies nothing: a value shown rounded is never written back.
    edit->setModified(false);
    edit->onEnter = [this] { finishValueEntryByKey(true); };
    edit->onEscape = [this] { finishValueEntryByKey(false); };
    // Losing the focus applies, unless the editor window is going: closing discards.
    edit->onFocusLost = [this] { commitValueEntry(!(window_ && window_->destroying())); };
    valueEntryBox_ = std::move(created);
    edit->window().setFocus();
    if (valueEntryBox_.get() == edit) edit->selectAll();
}

// Enter and Esc: close the box, then the editor takes the keyboard focus
// with the focus cue shown.
void EditorWindow::finishValueEntryByKey(bool apply) {
    commitValueEntry(apply);
    if (closing_ || !window_) return;
    window_->setFocus();
    focusCueShown_ = true;
    repaint();
}

void EditorWindow::commitValueEntry(bool apply) {
    if (!valueEntryBox_) return;
    // Everything is taken and reset before any call out: destroying the box
    // takes its focus away, which commits again and must find no entry.
    std::unique_ptr<vp::EditBox> box = std::move(valueEntryBox_);
    const std::uint32_t parameter = valueEntryParameter_;
    const bool position = valueEntryIsPosition_;
    const bool closeThreshold = valueEntryShowsCloseThreshold_;
    valueEntryParameter_ = 0;
    valueEntryIsPosition_ = valueEntryShowsCloseThreshold_ = false;

    if (apply && host_ && !position) {
        const EqPresetContext now = host_->eqPresetContext();
        if (now.node != valueEntryBasis_.node || now.stateGeneration != valueEntryBasis_.stateGeneration) apply = false;
    }
    if (apply && box->modified() && !closing_) {
        std::u16string text;
        if (vask::core::fromUtf8(box->text(), text)) {
            if (text.size() > 31) text.resize(31);
            if (const std::optional<double> typed = parseTypedValue(text)) {
                if (position) {
                    sendTransportCommand(kTransportSeek, *typed);
                } else if (parameter != 0) {
                    const double plain =
                        typedPlainValue(*typed, closeThreshold,
                                        params::toPlain(kGateThresholdId, normalizedValue(kGateThresholdId)));
                    setParameter(parameter, params::toNormalized(parameter, plain));
                }
            }
        }
    }
    eqPage_.inspectorFrozen = false;
    box.reset();
    if (window_ && !closing_) repaint();
}

}  // namespace tavro::ui
