#pragma once
// A host transport playing at 120 BPM in 4/4 at 48 kHz, for driving the
// processor (and so the curve's clock) from editor tests and benchmarks.
#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace vask::orblen::testing {

class PlayingTransport : public juce::AudioPlayHead {
public:
    juce::Optional<PositionInfo> getPosition() const override {
        PositionInfo info;
        info.setBpm(120.0);
        info.setTimeSignature(TimeSignature{4, 4});
        info.setPpqPosition(ppq);
        info.setPpqPositionOfLastBarStart(std::floor(ppq / 4.0) * 4.0);
        info.setTimeInSamples(samples);
        info.setIsPlaying(true);
        return info;
    }
    // Moves on by one processed block.
    void advance(int blockSize) {
        samples += blockSize;
        ppq += blockSize * 120.0 / 60.0 / 48000.0;
    }
    double ppq = 0.0;
    juce::int64 samples = 0;
};

}  // namespace vask::orblen::testing
