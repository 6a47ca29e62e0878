#pragma once
// The clip stage: input trim, drive, a ceiling, "Hard" or "Rounded" shape,
// wet/dry mix and output trim. "Direct" applies the static curve per sample
// with no latency; "4x" runs the curve at four times the rate between two
// half-band interpolators and decimators, with first-order antiderivative
// anti-aliasing, and reports 95 samples of latency.
#include <cstdint>

#include "tavro/dsp/frames.h"
#include "tavro/dsp/linear_ramp.h"
#include "tavro/dsp/parameter_access.h"

namespace tavro::dsp::clip {

struct ClipSettings {
    double driveDb = 0.0;         // "Clip Drive", 0..36
    double thresholdDb = -1.0;    // "Clip Threshold", -36..0
    double mix = 1.0;             // "Clip Mix" / 100
    int shape = 0;                // "Clip Shape": 0 "Hard", 1 "Rounded"
    bool enabled = false;         // "Clip Enable"
    double inputTrimDb = 0.0;     // "Clip Input Trim", -24..24
    double outputTrimDb = 0.0;    // "Clip Output Trim", -24..12

    bool isValid() const noexcept;
    bool operator==(const ClipSettings&) const = default;
};

ClipSettings readClipSettings(const ParameterValues& values) noexcept;
// "Clip Quality" is read when a stage is prepared: true for "4x".
bool readClipOversampled(const ParameterValues& values) noexcept;

inline constexpr int kOversampledLatency = 95;
inline constexpr double kRoundedShape = 0.375;

// The 32 distinct coefficients of the symmetric 64-tap half-band FIR (they
// sum to 0.25: the FIR part's DC gain is 0.5).
extern const double kHalfbandCoefficients[32];

// The transfer curve with its anti-aliasing state. f is odd; for x >= 0:
// x below F - H, F above F + H, x - H u^3 (2 - u) in between with
// u = (x - (F - H)) / 2H.
struct ClipCurve {
    double ceiling = 1.0;
    double kneeStart = 0.625;
    double kneeEnd = 1.375;
    double halfWidth = 0.375;       // H = z F
    double halfOverWidth = 0.5 / 0.375;  // 0.5 / H, 0 when H is 0
    double previous = 0.0;

    // Sets the knee for ceiling F and shape factor z (F > 0, 0 <= z <= 1).
    void setKnee(double ceilingValue, double shape) noexcept;
    // One anti-aliased step: the mean of f between the previous input and x,
    // clamped to the ceiling. With previous == x it is the static f(x).
    float evaluate(float x) noexcept;
    // Mean of f over [a, b], 0 <= a <= b.
    double average(double a, double b) const noexcept;
    double kneeAverage(double a, double b) const noexcept;
};

// 64 values, newest first, kept as floats and as doubles in rings laid out
// twice so the 64 newest are always contiguous.
struct HalfbandHistory {
    float floats[128] = {};
    double doubles[128] = {};
    unsigned index = 0;
    std::uint64_t oddMask = 0;  // values that were neither 0 nor a normal finite float

    void push(float value) noexcept;
    double fir() const noexcept;  // sum c[i] (h[i] + h[63 - i])
    double newest(unsigned i) const noexcept {
        return oddMask != 0 ? static_cast<double>(floats[index + i]) : doubles[index + i];
    }
    void clear() noexcept;
};

struct HalfbandDecimator {
    HalfbandHistory first;
    double delayed[32] = {};
    unsigned delayIndex = 0;

    double step(double a, double b) noexcept;
    void clear() noexcept;
};

struct ClipChannel {
    HalfbandHistory interpolate1;
    HalfbandHistory interpolate2;
    HalfbandDecimator decimate1;
    HalfbandDecimator decimate2;
    ClipCurve curve;
    float preGain = 0.0f;
    float ceiling = 0.0f;
    float shape = 0.0f;
    float lastOversampled = 0.0f;
    float post[3] = {};  // r1 (newest), r2, r3

    void configure(float p, float f, float z) noexcept;
    double process(double x) noexcept;
    void clear() noexcept;
};

class ClipStage {
public:
    ClipStage() noexcept;

    // Refused unless channels is 1 or 2, 8000 <= rate <= 384000, ramp length
    // >= 0 and the settings are valid; then resets.
    bool prepare(double sampleRate, int channels, int rampLength, const ClipSettings& settings,
                 bool oversampled) noexcept;
    bool setSettings(const ClipSettings& settings) noexcept;
    void reset() noexcept;
    StereoFrame process(StereoFrame frame) noexcept;

    // The static shaper of "Direct" quality.
    static double shapeDirect(double x, double preGain, double ceiling, double shape) noexcept;

    int latency() const noexcept { return oversampled_ ? kOversampledLatency : 0; }
    bool prepared() const noexcept { return channels_ != 0; }
    bool oversampled() const noexcept { return oversampled_; }
    double inputPeak() const noexcept { return inputPeak_; }
    double outputPeak() const noexcept { return outputPeak_; }
    const ClipSettings& settings() const noexcept { return settings_; }

private:
    struct Params {
        double preGain = 0.0;
        double ceiling = 0.0;
        double shape = 0.0;
    };
    struct WetOut {
        double wet = 0.0;
        double gain = 0.0;
    };
    template <typename T, int N>
    struct Delay {
        T values[N] = {};
        int length = 0;
        int position = 0;
        int fill = 0;
        T push(const T& v) noexcept;
        void clear() noexcept {
            position = 0;
            fill = 0;
        }
    };

    StereoFrame mixDry(const StereoFrame& dry, const StereoFrame& wet, double amount) const noexcept;
    StereoFrame finishFrame(StereoFrame out, const StereoFrame& in, double gain) noexcept;

    ClipSettings settings_;
    ClipChannel channel_[2];
    Delay<StereoFrame, kOversampledLatency> dry_;
    Delay<Params, 47> params_;
    Delay<WetOut, kOversampledLatency> wetOut_;
    LinearRamp drive_;
    LinearRamp trim_;
    LinearRamp ceiling_;
    LinearRamp shape_;
    LinearRamp wet_;
    LinearRamp output_;
    Params current_;
    double wetAmount_ = 0.0;
    double outputGain_ = 1.0;
    double inputPeak_ = 0.0;
    double outputPeak_ = 0.0;
    bool oversampled_ = false;
    int rampLength_ = 0;
    int channels_ = 0;
};

}  // namespace tavro::dsp::clip
