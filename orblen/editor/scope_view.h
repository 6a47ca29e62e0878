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
    // (one lock-free exchange) and repaints with it: only the columns added
    // (and the one the capture was filling) when the frame continues the
    // capture shown with everything else unchanged, else the whole view.
    // Returns true when a new frame was taken. Hidden, it only takes the
    // frame (the curve view's trace reads it).
    bool pullFrame();
    // The area the last pullFrame asked to repaint (empty when none).
    juce::Rectangle<int> lastRepaint() const { return lastRepaint_; }

    OrblenProcessor& processor;
    ScopeFrame frame;
    std::array<bool, 3> sources{true, true, false};  // input, output, key
    bool frozen = false;

    // The text shown instead of traces ("" when traces are drawn).
    juce::String emptyMessage() const;
    // The whole number the amplitude grid reaches (at least 1).
    int scaleOf() const;

private:
    friend struct OrblenEditorProbe;  // tests

    // What a paint shows besides the columns' values: those are kept as a
    // hash of the columns before the last one (the one still filling).
    struct Shown {
        int columns = 0, count = 0, scale = 0;
        std::array<bool, 3> sources{};
        bool frozen = false, keyAvailable = false, cycleAligned = false;
        float cycleSeconds = 0.0f;
        std::uint64_t settledHash = 0;
        juce::Rectangle<int> bounds;
        bool operator==(const Shown&) const = default;
    };
    Shown shown() const;
    std::uint64_t columnsHash(int columns) const;
    // The strip of columns first .. last (inclusive), with the strokes'
    // reach to spare.
    juce::Rectangle<int> columnStrip(int first, int last) const;
    std::optional<Shown> painted_;
    juce::Rectangle<int> lastRepaint_;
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
