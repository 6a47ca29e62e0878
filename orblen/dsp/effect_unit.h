#pragma once
// The small per-sample effects of the rack: width (2), pan (3), volume (4),
// filter (5), mod (6), drive (7), crush (8), noise (9) and compressor (11).
// One unit serves one lane; the type argument is the owning module's index.
// The unit receives the lane's modulation value and applies it to the
// module's main parameter itself.
#include <array>
#include <cstdint>

#include "orblen/dsp/delay_lines.h"

namespace vask::orblen {

namespace effect_type {
constexpr int kWidth = 2;
constexpr int kPan = 3;
constexpr int kVolume = 4;
constexpr int kFilter = 5;
constexpr int kMod = 6;
constexpr int kDrive = 7;
constexpr int kCrush = 8;
constexpr int kNoise = 9;
constexpr int kCompressor = 11;
}  // namespace effect_type

// The drive curve: 0 soft (tanh), 1 hard clip, 2 triangle fold.
float waveshape(float x, int mode);

class EffectUnit {
public:
    void prepare(double sampleRate);
    void resetAll();
    void reset(int type);
    Stereo process(int type, Stereo input, float a, float b, float c, float d, int mode, float modulation);

    double sampleRate() const { return sampleRate_; }
    float gainReductionDb() const { return gainReduction_; }

private:
    Stereo width(Stereo x, float a, float b, float m);
    Stereo filter(Stereo x, float a, float b, float c, int mode, float m);
    Stereo mod(Stereo x, float a, float b, float c, float d, int mode, float m);
    Stereo drive(Stereo x, float a, float b, float c, int mode, float m);
    Stereo crush(Stereo x, float a, float b, float c, float m);
    Stereo noise(Stereo x, float a, float b, float c, int mode, float m);
    Stereo compressor(Stereo x, float a, float b, float c, float d, float m);

    double sampleRate_ = 48000.0;
    float inverseRate_ = 1.0f / 48000.0f;
    // width
    float sideLow_ = 0.0f;
    // filter: two integrator states per channel
    std::array<float, 2> filterLeft_{}, filterRight_{};
    // drive
    float driveLowLeft_ = 0.0f, driveLowRight_ = 0.0f;
    float driveCoefficient_ = 0.0f;
    // crush
    float crushPhase_ = 1.0f, heldLeft_ = 0.0f, heldRight_ = 0.0f;
    // noise
    std::uint32_t noiseStateLeft_ = 0x729a301du, noiseStateRight_ = 0xf5aeb531u;
    std::array<float, 3> pinkLeft_{}, pinkRight_{};
    std::array<float, 3> pinkCoefficient_{};
    float noiseToneLeft_ = 0.0f, noiseToneRight_ = 0.0f;
    float envelope_ = 0.0f, attack_ = 0.0f, release_ = 0.0f;
    // mod
    StereoDelayLine modLine_;
    float lfoPhase_ = 0.0f;
    std::array<float, 4> allpassLeft_{}, allpassRight_{};
    float phaserFeedbackLeft_ = 0.0f, phaserFeedbackRight_ = 0.0f;
    // compressor
    float gainReduction_ = 0.0f;
};

}  // namespace vask::orblen
