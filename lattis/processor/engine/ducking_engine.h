#pragma once
// The shape of LATTIS's ducking: the SYNC curve over one musical cycle and
// the threshold/hold/recovery envelope that turns a key level or a musical
// position into a gain, one sample at a time.
//
// Everything except processSample is a pure function of its arguments and
// may run on any thread; the editor calls presetTiming, customTiming and
// syncCurve to draw exactly the curve that is heard.
#include <cstdint>

#include "lattis/processor/engine/multipoint_envelope.h"

namespace vask {

class DuckingEngine {
public:
    // 0 tight, 1 smooth, 2 long; any other value behaves as 1.
    using Shape = std::int32_t;

    struct SyncTiming {
        double hold = 0.07;          // phase where the full duck ends
        double returnAt = 0.72;      // phase where the duck has fully returned
        bool nodeEnabled = false;    // an extra node splits the return
        double nodePosition = 0.0;   // phase of the node
        float nodeDepth = 0.5f;      // duck amount at the node
        double nodeSlope = 0.0;      // slope of the amount at the node (<= 0)
        bool invert = false;         // amount becomes 1 - amount
        MultipointEnvelope::Pattern pattern = MultipointEnvelope::defaultPattern();

        friend bool operator==(const SyncTiming&, const SyncTiming&) = default;
    };

    static constexpr std::int32_t kModeSync = 0;
    static constexpr std::int32_t kModeKick = 1;

    struct Settings {
        std::int32_t mode = kModeSync;  // kModeSync or kModeKick
        SyncTiming timing{};
        double cycle = 1.0;             // quarter notes
        float depth = 24.0f;            // dB
        float recovery = 100.0f;        // ms
        float threshold = -30.0f;       // dB
    };

    static SyncTiming presetTiming(Shape shape) noexcept;
    // Percentages as the parameters show them; non-finite values fall back to
    // 7 % hold, 72 % return, node at 50 % with 50 % depth.
    static SyncTiming customTiming(float holdPercent, float returnPercent, bool nodeEnabled,
                                   float nodePositionPercent, float nodeDepthPercent, bool invert) noexcept;
    // Duck amount 0..1 at a phase of the cycle (0 when the phase is not finite).
    static float syncCurve(const SyncTiming& timing, double phase) noexcept;

    DuckingEngine() noexcept;

    // Sizes the time constants for a sample rate (values outside (0, 768000]
    // use 48000) and clears the envelope.
    void prepare(double sampleRate) noexcept;
    // Clears the envelope (idle, recovered) with the gain set to `gain`.
    void resetState(float gain) noexcept;
    // Depth in dB (0..96), threshold in dB (-120..0), recovery in ms; the
    // exponentials are recomputed only when a value changes.
    void setDepth(float depthDb) noexcept;
    void setThreshold(float thresholdDb) noexcept;
    void setRecovery(float recoveryMs) noexcept;

    // One sample: advances the envelope and returns the gain 0..1.
    float processSample(const Settings& settings, bool positionValid, double position, float keyLevel) noexcept;

    double sampleRate() const noexcept { return sampleRate_; }
    double recoveryIncrement() const noexcept { return recoveryIncrement_; }
    double recoveryPhase() const noexcept { return recoveryPhase_; }
    float followerDecay() const noexcept { return followerDecay_; }
    float fastCoefficient() const noexcept { return fastCoefficient_; }
    float slowCoefficient() const noexcept { return slowCoefficient_; }
    std::int32_t holdLength() const noexcept { return holdLength_; }
    float depth() const noexcept { return depth_; }
    float depthGain() const noexcept { return depthGain_; }
    float threshold() const noexcept { return threshold_; }
    float thresholdGain() const noexcept { return thresholdGain_; }
    float releaseGain() const noexcept { return releaseGain_; }
    float recovery() const noexcept { return recovery_; }
    float follower() const noexcept { return follower_; }
    float gain() const noexcept { return gain_; }
    std::int32_t holdCount() const noexcept { return holdCount_; }
    bool active() const noexcept { return active_; }

private:
    double sampleRate_ = 48000.0;
    double recoveryIncrement_ = 0.0;
    double recoveryPhase_ = 1.0;
    float followerDecay_ = 0.0f;
    float fastCoefficient_ = 0.0f;
    float slowCoefficient_ = 0.0f;
    std::int32_t holdLength_ = 1;
    float depth_ = 24.0f;
    float depthGain_ = 1.0f;
    float threshold_ = -30.0f;
    float thresholdGain_ = 1.0f;
    float releaseGain_ = 1.0f;
    float recovery_ = 100.0f;
    float follower_ = 0.0f;
    float gain_ = 1.0f;
    std::int32_t holdCount_ = 0;
    bool active_ = false;
};

}  // namespace vask
