#pragma once
// The curve view: the 16 steps of one modulation curve (the shared curve
// or a lane's own), drawn and dragged with the mouse, adjusted with the
// arrow keys, with the clock's playhead and, under it, the scope's input
// waveform. Every step is a host parameter; each edit goes to the host
// inside a change gesture.
#include "orblen/editor/orblen_editor.h"

namespace vask::orblen {

class OrblenEditor::Curve : public juce::Component, public juce::SettableTooltipClient {
public:
    explicit Curve(OrblenProcessor& processor);
    ~Curve() override;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void focusLost(FocusChangeType cause) override;

    // One complete gesture on a step: begin, set (plain value), end.
    void setPointValue(int i, float v);
    // Sets a step inside a gesture that stays open until closeGestures.
    void dragPointValue(int i, float v);
    void closeGestures();
    // Repaints what differs from the last paint (steps, interpolation,
    // playhead, trace, focus): only the strips the playhead left and entered
    // and the trace columns added since, when nothing else changed, else the
    // whole component. Returns the areas repainted.
    juce::RectangleList<int> refresh();

    // Plot geometry from the local bounds.
    struct Plot {
        float left, top, pw, ph, right, bottom;
        float xOf(int i) const { return left + static_cast<float>(i) * pw / 16.0f; }
    };
    Plot plot() const;
    int indexAtX(float x) const;
    float valueAtY(float y) const;
    float pointY(int i) const;
    float value(int i) const;  // 0.5 for a missing step
    bool hold() const;

    OrblenProcessor& processor;
    std::array<juce::String, 16> ids;
    std::array<juce::RangedAudioParameter*, 16> params{};
    std::array<std::atomic<float>*, 16> values{};
    std::atomic<float>* interpolationValue = nullptr;
    std::array<bool, 16> gestureOpen{};
    // A click on the grid gave the curve the keyboard, and it has not been
    // told since that it lost it (the editor's keyboard keeper hands it
    // back; the editor clears it when the mouse goes down elsewhere).
    bool keyboardClaimed = false;
    int dragIndex = -1;
    int selectedPoint = 0;
    float lastDragValue = 0.0f;
    juce::Colour colour;
    const ScopeFrame* traceFrame = nullptr;

private:
    struct Shown {
        std::array<float, 16> values{};
        bool hold = false, focused = false, waiting = false;
        int selected = 0;
        float phase = 0.0f;
        juce::Colour colour;
        // The trace as drawn: its column total, its filled columns, a hash
        // of their input ranges and one of all but the last (the column
        // the capture is still filling).
        bool trace = false;
        int traceColumns = 0, traceCount = 0;
        std::uint64_t traceHash = 0, settledHash = 0;
        juce::Rectangle<int> bounds;
        bool operator==(const Shown&) const = default;
    };
    Shown shown() const;
    bool traceDrawn() const;
    std::uint64_t traceHash(int columns) const;
    // The areas to repaint when only the playhead moved and the trace grew
    // from before to now; false when anything else changed.
    bool changedAreas(const Shown& before, const Shown& now, juce::RectangleList<int>& areas) const;
    juce::Rectangle<int> playheadStrip(const Shown& s) const;
    std::optional<Shown> painted_;
};

}  // namespace vask::orblen
