#include "orblen/editor/curve_view.h"

#include <cmath>

#include "orblen/editor/editor_fonts.h"
#include "orblen/editor/editor_text.h"
#include "orblen/editor/palette.h"

namespace vask::orblen {

OrblenEditor::Curve::Curve(OrblenProcessor& p) : processor(p), colour(accentColour) {
    setTitle("Modulation curve");
    setComponentID("curve");
    setDescription("Draw or drag to edit the curve. Use arrow keys to select and adjust points.");
    setTooltip("Draw across the grid. Left and right select a point, and up and down change its value.");
    setWantsKeyboardFocus(true);
}

OrblenEditor::Curve::~Curve() { closeGestures(); }

OrblenEditor::Curve::Plot OrblenEditor::Curve::plot() const {
    const auto b = getLocalBounds().toFloat();
    Plot p{};
    p.left = b.getX() + 32.0f;
    p.top = b.getY() + 14.0f;
    p.pw = std::max(0.0f, b.getWidth() - 42.0f);
    p.ph = std::max(0.0f, b.getHeight() - 44.0f);
    p.right = p.left + p.pw;
    p.bottom = p.top + p.ph;
    return p;
}

int OrblenEditor::Curve::indexAtX(float x) const {
    const Plot p = plot();
    return std::clamp(juce::roundToInt((x - p.left) / p.pw * 16.0f), 0, 15);
}

float OrblenEditor::Curve::valueAtY(float y) const {
    const Plot p = plot();
    const float v = (p.bottom - y) / p.ph;
    return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
}

float OrblenEditor::Curve::value(int i) const {
    const auto* v = values[static_cast<std::size_t>(i)];
    return v != nullptr ? v->load(std::memory_order_relaxed) : 0.5f;
}

float OrblenEditor::Curve::pointY(int i) const {
    const Plot p = plot();
    return p.bottom - value(i) * p.ph;
}

bool OrblenEditor::Curve::hold() const {
    return interpolationValue != nullptr && interpolationValue->load(std::memory_order_relaxed) >= 0.5f;
}

void OrblenEditor::Curve::setPointValue(int i, float v) {
    auto* param = params[static_cast<std::size_t>(i)];
    if (param == nullptr) return;
    param->beginChangeGesture();
    param->setValueNotifyingHost(param->convertTo0to1(v));
    param->endChangeGesture();
}

void OrblenEditor::Curve::dragPointValue(int i, float v) {
    auto* param = params[static_cast<std::size_t>(i)];
    if (param == nullptr) return;
    if (!gestureOpen[static_cast<std::size_t>(i)]) {
        param->beginChangeGesture();
        gestureOpen[static_cast<std::size_t>(i)] = true;
    }
    param->setValueNotifyingHost(param->convertTo0to1(v));
}

void OrblenEditor::Curve::closeGestures() {
    for (std::size_t i = 0; i < gestureOpen.size(); ++i) {
        if (!gestureOpen[i]) continue;
        gestureOpen[i] = false;
        if (params[i] != nullptr) params[i]->endChangeGesture();
    }
    dragIndex = -1;
}

void OrblenEditor::Curve::mouseDown(const juce::MouseEvent& e) {
    if (!e.mods.isLeftButtonDown()) return;
    const Plot p = plot();
    const float x = e.position.x, y = e.position.y;
    if (x < p.left - 8.0f || x >= p.left - 8.0f + p.pw + 16.0f || y < p.top - 8.0f || y >= p.top - 8.0f + p.ph + 16.0f)
        return;
    grabKeyboardFocus();
    closeGestures();
    dragIndex = selectedPoint = indexAtX(x);
    lastDragValue = valueAtY(y);
    dragPointValue(dragIndex, lastDragValue);
    repaint();
}

void OrblenEditor::Curve::mouseDrag(const juce::MouseEvent& e) {
    if (dragIndex < 0) return;
    const int a = indexAtX(e.position.x);
    const float b = valueAtY(e.position.y);
    const int d = dragIndex;
    const float p = lastDragValue;
    // Every step between the two positions, on a straight line, so a fast
    // stroke skips none.
    for (int i = std::min(a, d); i <= std::max(a, d); ++i) {
        if (params[static_cast<std::size_t>(i)] == nullptr) continue;
        const float t = a == d ? 1.0f : static_cast<float>(i - d) / static_cast<float>(a - d);
        dragPointValue(i, p + (b - p) * t);
    }
    lastDragValue = b;
    dragIndex = selectedPoint = a;
    repaint();
}

void OrblenEditor::Curve::mouseUp(const juce::MouseEvent&) { closeGestures(); }

bool OrblenEditor::Curve::keyPressed(const juce::KeyPress& key) {
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::leftKey) {
        selectedPoint = (selectedPoint + 15) % 16;
    } else if (code == juce::KeyPress::rightKey) {
        selectedPoint = (selectedPoint + 1) % 16;
    } else if (code == juce::KeyPress::upKey || code == juce::KeyPress::downKey) {
        const float stepSize = key.getModifiers().isShiftDown() ? 0.1f : 0.01f;
        const float v = value(selectedPoint) + (code == juce::KeyPress::upKey ? stepSize : -stepSize);
        setPointValue(selectedPoint, std::clamp(v, 0.0f, 1.0f));
    } else {
        return false;
    }
    repaint();
    return true;
}

OrblenEditor::Curve::Shown OrblenEditor::Curve::shown() const {
    Shown s;
    for (int i = 0; i < 16; ++i) s.values[static_cast<std::size_t>(i)] = value(i);
    s.hold = hold();
    s.focused = hasKeyboardFocus(false);
    s.selected = selectedPoint;
    const LaneStatus status = processor.getLaneStatus(0, -1);
    s.waiting = status.waitingForTrigger;
    s.phase = status.phase;
    s.colour = colour;
    s.trace = traceFrame;
    s.traceSerial = traceSerial != nullptr ? *traceSerial : 0;
    s.bounds = getLocalBounds();
    return s;
}

void OrblenEditor::Curve::refresh() {
    if (painted_ != shown()) repaint();
}

void OrblenEditor::Curve::paint(juce::Graphics& g) {
    // What this paint shows, when it covers the whole component; a partial
    // paint of other content leaves nothing kept (the next refresh repaints).
    if (const auto now = shown(); g.getClipBounds().contains(getLocalBounds()))
        painted_ = now;
    else if (painted_ != now)
        painted_.reset();
    const Plot p = plot();
    const bool focused = hasKeyboardFocus(false);
    const juce::Rectangle<float> back(p.left - 6.0f, p.top - 10.0f, p.pw + 12.0f, p.ph + 20.0f);
    g.setColour(fieldColour);
    g.fillRoundedRectangle(back, 6.0f);
    g.setColour(focused ? outlineColour : gridColour);
    g.drawRoundedRectangle(back, 6.0f, 1.0f);
    g.setFont(monoFont(10.0f));

    // Step grid and value grid.
    for (int i = 0; i <= 16; ++i) {
        const float x = static_cast<float>(juce::roundToInt(p.xOf(i)));
        g.setColour(i % 4 == 0 ? outlineColour : gridColour);
        g.drawVerticalLine(static_cast<int>(x), p.top, p.bottom);
        if (i % 4 == 0 && i < 16) {
            g.setColour(mutedTextColour);
            g.drawText(juce::String(i + 1), juce::Rectangle<float>(x - 8.0f, p.bottom + 13.0f, 16.0f, 12.0f),
                       juce::Justification::centred, false);
        }
    }
    for (int i = 0; i <= 4; ++i) {
        const float y = p.bottom - static_cast<float>(i) * p.ph / 4.0f;
        g.setColour(i == 2 ? outlineColour : gridColour);
        g.drawHorizontalLine(juce::roundToInt(y), p.left, p.right);
        if (i % 2 == 0) {
            g.setColour(mutedTextColour);
            g.drawText(juce::String(25 * i) + "%", juce::Rectangle<float>(0.0f, y - 7.0f, 28.0f, 14.0f),
                       juce::Justification::centredRight, false);
        }
    }

    // The scope's input waveform at +-1 full scale.
    if (traceFrame != nullptr && traceFrame->cycleAligned && traceFrame->count > 0) {
        const int n = std::clamp(traceFrame->columns, 1, ScopeFrame::kMaxColumns);
        const int c = std::max(0, std::min(n, traceFrame->count));
        const float cw = p.pw / static_cast<float>(n);
        const float middle = p.top + p.ph / 2.0f;
        juce::Path trace;
        for (int j = 0; j < c; ++j) {
            const ScopePoint& pt = traceFrame->points[static_cast<std::size_t>(j)];
            const float x = p.left + (static_cast<float>(j) + 0.5f) * cw;
            const float y0 = middle - p.ph * std::clamp(pt.inMax, -1.0f, 1.0f) / 2.0f;
            const float y1 = std::max(middle - p.ph * std::clamp(pt.inMin, -1.0f, 1.0f) / 2.0f, y0 + 0.7f);
            trace.startNewSubPath(x, y0);
            trace.lineTo(x, y1);
        }
        g.setColour(scopeSourceColours[0].withAlpha(0.32f));
        g.strokePath(trace, juce::PathStrokeType(std::max(cw, 0.8f)));
    }

    // The curve, its fill and its points.
    const bool stepped = hold();
    juce::Path curve;
    curve.startNewSubPath(p.left, pointY(0));
    for (int j = 1; j <= 16; ++j) {
        if (stepped) curve.lineTo(p.xOf(j), pointY(j - 1));
        curve.lineTo(p.xOf(j), pointY(j % 16));
    }
    juce::Path fill(curve);
    fill.lineTo(p.right, p.bottom);
    fill.lineTo(p.left, p.bottom);
    fill.closeSubPath();
    g.setGradientFill(juce::ColourGradient(colour.withAlpha(0.34f), p.left, p.top, colour.withAlpha(0.02f), p.left,
                                           p.bottom, false));
    g.fillPath(fill);
    g.setColour(colour);
    g.strokePath(curve, juce::PathStrokeType(2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    for (int i = 0; i < 16; ++i) {
        const bool big = focused && i == selectedPoint;
        const float r = big ? 5.0f : 3.3f;
        g.setColour(big ? textColour : colour);
        g.fillEllipse(p.xOf(i) - r, pointY(i) - r, 2.0f * r, 2.0f * r);
    }

    // Playhead: the clock's phase does not depend on the lane.
    const LaneStatus status = processor.getLaneStatus(0, -1);
    if (!status.waitingForTrigger && status.phase >= 0.0f) {
        const float pos = std::min(status.phase, 0.999999f) * 16.0f;
        const int k = std::clamp(static_cast<int>(pos), 0, 15);
        const float f = pos - static_cast<float>(k);
        const float y = stepped ? pointY(k) : pointY(k) + (pointY((k + 1) % 16) - pointY(k)) * f;
        const float x = p.left + p.pw * std::min(status.phase, 1.0f);
        g.setColour(textColour.withAlpha(0.78f));
        g.drawVerticalLine(juce::roundToInt(x), p.top, p.bottom);
        g.fillRoundedRectangle(x - 3.0f, p.top - 6.0f, 6.0f, 3.0f, 1.5f);
        g.fillEllipse(x - 3.5f, y - 3.5f, 7.0f, 7.0f);
    }

    if (focused) {
        g.setColour(textColour);
        g.drawText("Point " + juce::String(selectedPoint + 1) + "  " + fixedText(value(selectedPoint) * 100.0, 1) + "%",
                   getLocalBounds().removeFromBottom(14).withWidth(getWidth() - 8), juce::Justification::centredRight,
                   true);
    }
}

}  // namespace vask::orblen
