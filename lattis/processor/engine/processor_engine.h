#pragma once
// The ducking gain of one sample. Three ways of ducking:
//   SYNC  ("mode" 0): the SYNC curve locked to the host's musical position;
//   KICK  ("mode" 1): a kick in the key signal (or a KICK Notes note) starts
//         a duck, either the threshold/hold/recovery envelope or, with
//         "kickBehavior", one pass of the sync curve over a cycle's duration;
//   LIVE  ("liveDucking"): the gain follows the key level continuously.
// A 2 ms "labBypass" ramp fades any of them to unity.
//
// The process loop calls beginSegment once per segment (with the 59 plain
// parameter values) and nextGain once per sample. No allocation after
// construction; audio thread only, apart from construction and prepare.
#include <array>
#include <cstdint>

#include "lattis/processor/engine/ducking_engine.h"
#include "lattis/processor/engine/isp_key_detector.h"
#include "lattis/processor/engine/rms_key_detector.h"
#include "lattis/processor/engine/transport.h"

namespace vask::lattislab {

// Model indices of the parameters the engine reads.
namespace model {
inline constexpr int kMode = 0;
inline constexpr int kDivision = 1;
inline constexpr int kShape = 2;
inline constexpr int kDepth = 3;
inline constexpr int kRecovery = 4;
inline constexpr int kThreshold = 5;
inline constexpr int kCustomShape = 6;
inline constexpr int kSyncHold = 7;
inline constexpr int kSyncReturn = 8;
inline constexpr int kSyncOffset = 9;
inline constexpr int kSyncNodeEnabled = 10;
inline constexpr int kSyncNodePosition = 11;
inline constexpr int kSyncNodeDepth = 12;
inline constexpr int kSyncInvert = 13;
inline constexpr int kKickBehavior = 14;
inline constexpr int kPatternEnabled = 15;
inline constexpr int kPatternCount = 16;
inline constexpr int kPatternFirstPoint = 17;  // time, cut, segment per point
inline constexpr int kKeyDetector = 53;
inline constexpr int kLiveDucking = 54;
inline constexpr int kLiveRange = 55;
inline constexpr int kLiveRelease = 56;
inline constexpr int kLabBypass = 57;
inline constexpr int kLiveDepth = 58;
inline constexpr int kCount = 59;
}  // namespace model

using PlainValues = std::array<float, model::kCount>;

class ProcessorEngine {
public:
    static constexpr std::int32_t kDetectorPeak = 0;
    static constexpr std::int32_t kDetectorIsp = 1;
    static constexpr std::int32_t kDetectorRms = 2;

    // The one-shot curve envelope of "kickBehavior" 1.
    struct KickEnvelope {
        double displayPhase = 1.0;
        bool displayRunning = false;
        double sampleRate = 48000.0;
        double phase = 1.0;
        double phaseIncrement = 1.0 / 24000.0;
        float gain = 1.0f;
        float depth = 24.0f;             // dB, 0..96
        float smoothing = 0.1f;
        std::int32_t belowCount = 0;     // samples 6 dB under the threshold
        std::int32_t refractory = 0;     // samples until a crossing may start a kick
        float cachedThresholdDb = 1.0f;  // 1 dB never matches, so the first step computes
        float cachedThresholdLinear = 1.0f;
        bool armed = true;
        bool running = false;
        bool startedHere = false;
        DuckingEngine::SyncTiming timing{};

        void reset(float startGain) noexcept;
    };

    ProcessorEngine() noexcept;

    void prepare(double sampleRate) noexcept;
    void beginSegment(const PlainValues& plain, const Transport& transport) noexcept;
    // The SYNC curve (preset or custom shape, and the multi-point pattern
    // when it is on) of 59 plain values; the editor draws with it too.
    static DuckingEngine::SyncTiming syncTiming(const PlainValues& plain) noexcept;
    float nextGain(float keyL, float keyR, int sampleIndex, bool midiKick, bool noteHere) noexcept;
    // nextGain in two steps, for engines that share one key: keyLevel runs
    // this engine's detectors on the key sample and gives the level;
    // nextGainAt goes on from a level. An engine may take the level of
    // another one that was prepared with it, has seen the same key since
    // and runs the same detector mode: its own detectors then stand still.
    float keyLevel(float keyL, float keyR) noexcept;
    float nextGainAt(float level, int sampleIndex, bool midiKick, bool noteHere) noexcept;
    // The same for a run of samples, to the bit: levels[i] = keyLevel of
    // key frame i; gains[i] = nextGainAt(levels[i], firstIndex + i, false,
    // false) (no MIDI kick), the detector level left at the last one.
    void keyLevels(const float* keyL, const float* keyR, int count, float* levels) noexcept;
    void gainsAt(const float* levels, int firstIndex, int count, float* gains) noexcept;

    // Read by the process loop after beginSegment / nextGain.
    bool positionValid() const noexcept { return positionValid_; }
    double positionBase() const noexcept { return positionBase_; }
    double positionIncrement() const noexcept { return positionIncrement_; }
    double cycle() const noexcept { return settings_.cycle; }
    bool kickBehaviour() const noexcept { return kickBehaviour_; }
    bool liveOn() const noexcept { return liveOn_; }
    float detectorLevel() const noexcept { return detectorLevel_; }
    const KickEnvelope& kick() const noexcept { return kick_; }

    // Inspection for tests and displays.
    const DuckingEngine::Settings& settings() const noexcept { return settings_; }
    const DuckingEngine& ducking() const noexcept { return ducking_; }
    const IspKeyDetector& ispDetector() const noexcept { return isp_; }
    std::int32_t rmsWindow() const noexcept { return rms_.window(); }
    std::int32_t detectorMode() const noexcept { return detectorMode_; }
    float liveGain() const noexcept { return liveGain_; }
    float liveDepth() const noexcept { return liveDepth_; }
    float bypassMix() const noexcept { return bypassMix_; }
    float bypassStep() const noexcept { return bypassStep_; }
    double kickCycleDuration() const noexcept { return kickCycleDuration_; }

private:
    float gainInUse() const noexcept;
    float effectiveLiveGain() const noexcept;
    void startKick() noexcept;
    float kickStep(float level, bool midiKick, bool noteHere) noexcept;
    float liveStep(float level) noexcept;

    IspKeyDetector isp_;
    RmsKeyDetector rms_;
    double sampleRate_ = 48000.0;
    float liveGain_ = 1.0f;
    float liveRangeDivisor_ = 1.0f;
    float liveCurveExponent_ = 1.0f;
    float liveReleaseCoefficient_ = 0.0f;
    DuckingEngine ducking_;
    KickEnvelope kick_;
    DuckingEngine::Settings settings_{};
    double rawSampleRate_ = 48000.0;
    double positionBase_ = 0.0;
    double positionIncrement_ = 0.0;
    double kickCycleDuration_ = 0.5;
    float detectorLevel_ = 0.0f;
    float liveDepth_ = 1.0f;
    float bypassMix_ = 1.0f;
    float bypassStep_ = 1.0f;
    std::int32_t detectorMode_ = kDetectorPeak;
    bool liveOn_ = false;
    bool liveOnBefore_ = false;
    bool kickBehaviourBefore_ = false;
    bool kickBehaviour_ = false;
    bool positionValid_ = false;
    bool bypassRequested_ = false;
    bool bypassInitialised_ = false;
};

}  // namespace vask::lattislab
