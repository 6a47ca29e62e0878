#include "orblen/editor/curve_view.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "orblen/editor/editor_fonts.h"
#include "orblen/editor/float_fingerprint.h"
#include "orblen/editor/editor_text.h"
#include "orblen/editor/palette.h"

namespace vask::orblen {

OrblenEditor::Curve::Curve(OrblenProcessor& p) : processor(p), colour(accentColour) {
    setTitle("Modulation curve");
    setComponentID("curve");
    setDescription("Draw or drag to edit the curve. Use arrow keys to select and adjust points.");
    setTooltip("Draw across the grid. Left and right select a point, and up and down change its value.");
    setWantsKeyboardFocus(true);
    // It paints the view panel's ground itself, so a tick that repaints
    // only the curve leaves the editor behind it alone.
    setOpaque(true);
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
    keyboardClaimed = true;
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

void OrblenEditor::Curve::focusLost(FocusChangeType) { keyboardClaimed = false; }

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
    if (traceDrawn()) {
        s.trace = true;
        s.traceColumns = std::clamp(traceFrame->columns, 1, ScopeFrame::kMaxColumns);
        s.traceCount = std::max(0, std::min(s.traceColumns, traceFrame->count));
        s.traceHash = traceHash(s.traceCount);
        s.settledHash = traceHash(std::max(0, s.traceCount - 1));
    }
    s.bounds = getLocalBounds();
    return s;
}

bool OrblenEditor::Curve::traceDrawn() const {
    return traceFrame != nullptr && traceFrame->cycleAligned && traceFrame->count > 0;
}

// FNV-1a over the bit patterns of the first columns' input ranges.
std::uint64_t OrblenEditor::Curve::traceHash(int columns) const {
    FloatFingerprint h;
    for (int j = 0; j < columns; ++j) {
        const ScopePoint& pt = traceFrame->points[static_cast<std::size_t>(j)];
        h.mix(pt.inMin);
        h.mix(pt.inMax);
    }
    return h.value();
}

// The playhead's line, top marker and dot, with a pixel to spare.
juce::Rectangle<int> OrblenEditor::Curve::playheadStrip(const Shown& s) const {
    if (s.waiting || s.phase < 0.0f) return {};
    const Plot p = plot();
    const float x = p.left + p.pw * std::min(s.phase, 1.0f);
    const int x0 = static_cast<int>(std::floor(x)) - 5;
    const int y0 = static_cast<int>(std::floor(p.top)) - 8;
    return {x0, y0, 11, static_cast<int>(std::ceil(p.bottom)) + 6 - y0};
}

bool OrblenEditor::Curve::changedAreas(const Shown& before, const Shown& now, juce::RectangleList<int>& areas) const {
    Shown a = before, b = now;
    a.phase = b.phase;
    a.waiting = b.waiting;
    a.traceCount = b.traceCount;
    a.traceHash = b.traceHash;
    a.settledHash = b.settledHash;
    if (a != b) return false;
    if (before.phase != now.phase || before.waiting != now.waiting) {
        areas.addWithoutMerging(playheadStrip(before));
        areas.addWithoutMerging(playheadStrip(now));
    }
    if (before.traceCount != now.traceCount || before.traceHash != now.traceHash) {
        // Only columns added to the same capture, and the one it was
        // filling widened: the others drawn before must be unchanged.
        if (!now.trace || now.traceCount < before.traceCount ||
            traceHash(std::max(0, before.traceCount - 1)) != before.settledHash)
            return false;
        const Plot p = plot();
        const float cw = p.pw / static_cast<float>(now.traceColumns);
        const int x0 = static_cast<int>(std::floor(p.left + static_cast<float>(std::max(0, before.traceCount - 1)) * cw)) - 2;
        const int x1 = static_cast<int>(std::ceil(p.left + static_cast<float>(now.traceCount) * cw)) + 2;
        const int y0 = static_cast<int>(std::floor(p.top)) - 1;
        areas.addWithoutMerging({x0, y0, x1 - x0, static_cast<int>(std::ceil(p.bottom)) + 2 - y0});
    }
    return true;
}

juce::RectangleList<int> OrblenEditor::Curve::refresh() {
    const Shown now = shown();
    juce::RectangleList<int> areas;
    if (painted_ == now) return areas;
    if (!painted_ || !changedAreas(*painted_, now, areas)) {
        areas.clear();
        areas.add(getLocalBounds());
    }
    areas.clipTo(getLocalBounds());
    // What the repainted areas will show; paint draws the playhead where
    // this refresh placed it, so the strips asked for are the ones it moves in.
    painted_ = now;
    for (const auto& r : areas) repaint(r);
    return areas;
}

void OrblenEditor::Curve::paint(juce::Graphics& g) {
    // A paint of the whole component shows the current state and is kept as
    // what was painted. A partial one (the areas a refresh asked for) draws
    // the playhead where that refresh placed it; when anything else changed
    // since, nothing is kept and the next refresh repaints the whole.
    Shown now = shown();
    if (g.getClipBounds().contains(getLocalBounds())) {
        painted_ = now;
    } else if (painted_) {
        Shown drawn = now;
        drawn.phase = painted_->phase;
        drawn.waiting = painted_->waiting;
        if (drawn == *painted_)
            now = drawn;
        else
            painted_.reset();
    }
    const Plot p = plot();
    const bool focused = hasKeyboardFocus(false);
    // What a partial paint draws: the trace columns, curve segments and
    // points that reach into the painted area (with a step to spare, so the
    // strokes' joins and caps inside it are the ones a whole paint draws).
    const auto clip = g.getClipBounds().toFloat();
    const float stepWidth = p.pw / 16.0f;
    const float reachLeft = clip.getX() - stepWidth - 8.0f, reachRight = clip.getRight() + stepWidth + 8.0f;
    g.fillAll(panelColour);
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
        const juce::Rectangle<float> label(x - 8.0f, p.bottom + 13.0f, 16.0f, 12.0f);
        if (i % 4 == 0 && i < 16 && g.clipRegionIntersects(label.getSmallestIntegerContainer())) {
            g.setColour(mutedTextColour);
            g.drawText(juce::String(i + 1), label, juce::Justification::centred, false);
        }
    }
    for (int i = 0; i <= 4; ++i) {
        const float y = p.bottom - static_cast<float>(i) * p.ph / 4.0f;
        g.setColour(i == 2 ? outlineColour : gridColour);
        g.drawHorizontalLine(juce::roundToInt(y), p.left, p.right);
        const juce::Rectangle<float> label(0.0f, y - 7.0f, 28.0f, 14.0f);
        if (i % 2 == 0 && g.clipRegionIntersects(label.getSmallestIntegerContainer())) {
            g.setColour(mutedTextColour);
            g.drawText(juce::String(25 * i) + "%", label, juce::Justification::centredRight, false);
        }
    }

    // The scope's input waveform at +-1 full scale.
    if (traceDrawn()) {
        const int n = std::clamp(traceFrame->columns, 1, ScopeFrame::kMaxColumns);
        const int c = std::max(0, std::min(n, traceFrame->count));
        const float cw = p.pw / static_cast<float>(n);
        const float middle = p.top + p.ph / 2.0f;
        juce::Path trace;
        for (int j = 0; j < c; ++j) {
            const ScopePoint& pt = traceFrame->points[static_cast<std::size_t>(j)];
            const float x = p.left + (static_cast<float>(j) + 0.5f) * cw;
            if (x < reachLeft || x > reachRight) continue;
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
    // Segments j - 1 .. j from the first to the last that reach the area.
    int first = 1, last = 16;
    while (first < 16 && p.xOf(first) < reachLeft) ++first;
    while (last > first && p.xOf(last - 1) > reachRight) --last;
    juce::Path curve;
    curve.startNewSubPath(p.xOf(first - 1), first == 1 ? pointY(0) : pointY(first - 1));
    for (int j = first; j <= last; ++j) {
        if (stepped) curve.lineTo(p.xOf(j), pointY(j - 1));
        curve.lineTo(p.xOf(j), pointY(j % 16));
    }
    juce::Path fill(curve);
    fill.lineTo(p.xOf(last), p.bottom);
    fill.lineTo(p.xOf(first - 1), p.bottom);
    fill.closeSubPath();
    g.setGradientFill(juce::ColourGradient(colour.withAlpha(0.34f), p.left, p.top, colour.withAlpha(0.02f), p.left,
                                           p.bottom, false));
    g.fillPath(fill);
    g.setColour(colour);
    g.strokePath(curve, juce::PathStrokeType(2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    for (int i = 0; i < 16; ++i) {
        if (p.xOf(i) < reachLeft || p.xOf(i) > reachRight) continue;
        const bool big = focused && i == selectedPoint;
        const float r = big ? 5.0f : 3.3f;
        g.setColour(big ? textColour : colour);
        g.fillEllipse(p.xOf(i) - r, pointY(i) - r, 2.0f * r, 2.0f * r);
    }

    // Playhead: the clock's phase does not depend on the lane.
    if (!now.waiting && now.phase >= 0.0f) {
        const float pos = std::min(now.phase, 0.999999f) * 16.0f;
        const int k = std::clamp(static_cast<int>(pos), 0, 15);
        const float f = pos - static_cast<float>(k);
        const float y = stepped ? pointY(k) : pointY(k) + (pointY((k + 1) % 16) - pointY(k)) * f;
        const float x = p.left + p.pw * std::min(now.phase, 1.0f);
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
