#pragma once
// The selected module's settings in words, numbers and a small picture:
// the reverb's decay guide with its nominal RT60, the stereo field of the
// width and pan modules, value cells for every other module. It reads the
// parameter values itself on every paint and never changes them.
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <optional>
#include <vector>

namespace vask::orblen {

class OrblenProcessor;

class EffectReadout : public juce::Component {
public:
    struct Row {
        juce::String label, value;
    };

    explicit EffectReadout(OrblenProcessor& processor);

    // Ignored for a module outside 0..11 or a band outside -1..2. A new
    // module or band rebinds the five value pointers ("a".."d", "mode");
    // every accepted call repaints.
    void setModule(int module, int band, juce::Colour colour);
    void paint(juce::Graphics& g) override;
    // Repaints when what it would show differs from its last paint (the
    // editor's refresh calls this 30 times a second); true when it did.
    bool refresh();

    // What paint shows: the title (empty for the reverb) and the rows.
    juce::String title() const;
    std::vector<Row> rows() const;

    int module() const { return module_; }
    int band() const { return band_; }
    juce::Colour colour() const { return colour_; }

private:
    float valueOf(int key) const;  // 0..3 ("a".."d"); 0 for a missing parameter
    int modeIndex() const;
    std::vector<Row> reverbRows() const;
    std::vector<Row> stereoRows() const;
    std::vector<Row> moduleRows() const;
    void paintReverb(juce::Graphics& g, juce::Rectangle<int> r) const;
    void paintStereo(juce::Graphics& g, juce::Rectangle<int> r) const;

    // What a paint depends on besides module, band and colour.
    struct Shown {
        int module = -1, band = -2;
        juce::Colour colour;
        std::array<float, 5> values{};
        bool timed = false;
        float cycleMs = 0.0f;
        juce::Rectangle<int> bounds;
        bool operator==(const Shown&) const = default;
    };
    Shown shown() const;

    OrblenProcessor& processor_;
    std::optional<Shown> painted_;
    std::array<std::atomic<float>*, 5> values_{};
    juce::Colour colour_;
    int module_ = -1;
    int band_ = -2;
};

// Draws up to five labelled value cells side by side (first value in the
// accent colour).
void drawReadoutRows(juce::Graphics& g, juce::Rectangle<int> r, const std::vector<EffectReadout::Row>& rows,
                     juce::Colour accent);

}  // namespace vask::orblen
