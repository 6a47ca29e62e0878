#pragma once
// The scope view: the newest frame of the processor's scope capture, as
// signed sample ranges of input, output and key over one modulation cycle
// or a free capture window; and two drawing routines of the editor's
// panels, the level bar and the band crossover display.
#include "orblen/editor/orblen_editor.h"

namespace vask::orblen {

class OrblenEditor::Scope : public juce::Component {
public:
    explicit Scope(OrblenProcessor& processor);
    ~Scope() override;
    void paint(juce::Graphics& g) override;

    // Takes the newest frame when one waits and the scope is not frozen
    // (one lock-free exchange) and repaints with it. Returns true when a
    // new frame was taken.
    bool pullFrame();

    OrblenProcessor& processor;
    ScopeFrame frame;
    std::array<bool, 3> sources{true, true, false};  // input, output, key
    bool frozen = false;

    // The text shown instead of traces ("" when traces are drawn).
    juce::String emptyMessage() const;
    // The whole number the amplitude grid reaches (at least 1).
    int scaleOf() const;
};

// A rounded bar: the field, and the fraction (clamped to 0..1) of it filled.
void drawLevelBar(juce::Graphics& g, juce::Rectangle<float> r, float fraction, juce::Colour colour);

// The band panel's display: band cells with their input levels and the
// three bands' response over 20 Hz .. min(0.49 fs, 20 kHz).
void drawCrossoverDisplay(juce::Graphics& g, juce::Rectangle<int> r, std::pair<float, float> crossovers,
                          const std::array<float, 3>& bandLevels, float sampleRate, int selectedBand, bool showLevels);

// The top frequency of the crossover display and its label ("20.00 kHz").
double crossoverDisplayTop(float sampleRate);
juce::String crossoverTopLabel(double fmax);
// A time-grid label of the scope ("0", "12 ms", "4.5 ms", "1.50 s").
juce::String scopeTimeLabel(double seconds);

}  // namespace vask::orblen
