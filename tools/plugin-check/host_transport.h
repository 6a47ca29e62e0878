#pragma once
// The host transport plugin-check plays (JUCE turns it into the VST3
// process context: playing in 4/4 from the start, at a tempo the command
// line chooses) and the test signal it sends: a chord with a little noise
// on the main input, a kick every beat on the side-chain and as note 36.
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <random>

namespace vask::pluginchecker {

class PlayHead : public juce::AudioPlayHead {
public:
    explicit PlayHead(double tempo = 120.0, bool playing = true) : tempo_(tempo), playing_(playing) {}
    void reset(double rate) {
        rate_ = rate;
        position_ = 0;
    }
    void advance(int samples) {
        if (playing_) position_ += samples;
    }
    double tempo() const { return tempo_; }
    // A stopped transport stays at its position (advance does nothing).
    bool playing() const { return playing_; }
    std::int64_t position() const { return position_; }
    juce::Optional<PositionInfo> getPosition() const override;

private:
    double tempo_;
    bool playing_;
    double rate_ = 48000.0;
    std::int64_t position_ = 0;
};

// Sample n (from the transport's start) of the chord on `channel`.
float chordSample(std::int64_t n, double rate, int channel, std::minstd_rand& noise);
// Sample n of the kick that starts on every beat.
float kickSample(std::int64_t n, double rate, double tempo);
// The samples of one beat, rounded down.
std::int64_t beatSamples(double rate, double tempo);

}  // namespace vask::pluginchecker
