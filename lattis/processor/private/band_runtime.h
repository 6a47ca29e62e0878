#pragma once
// The runtime that plays the private settings on the audio thread: four
// gain engines (full band, low, mid, high), a three-way crossover per
// channel, and the band curves installed when it was built.
//
// Crossover per channel (transposed direct form II biquads, float64):
//   low  = allpass3000( LP200 . LP200 (x) )
//   mid  = LP3000 . LP3000 ( HP200 . HP200 (x) )
//   high = HP3000 . HP3000 ( HP200 . HP200 (x) )
// Each pair of Butterworth sections is a fourth-order Linkwitz-Riley
// filter whose low and high outputs sum to a second-order all-pass; the
// all-pass at 3000 Hz in the low branch gives it the phase of the upper
// split, so low + mid + high is an all-pass of flat magnitude. Both
// channels' chains are designed alike; sample() runs each section of the
// two channels as one pair of SSE2 lanes, FilterSection::run's arithmetic
// in each lane, so each channel's bands are its own chain's to the bit.
//
// Life: HostReadyRuntime::configureStopped builds a FixedRuntime on the UI
// thread (the only allocation), startProcessing/stopProcessing switch it on
// the control thread while audio is stopped, and sample() runs per frame on
// the audio thread. The flags both sides touch are atomics: relaxed, since
// the runtime's contents reach the audio thread through the release store
// of HostReadyRuntime::running (and the adapter's own processing switch).
// No VST3 include.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "lattis/processor/engine/processor_engine.h"
#include "lattis/processor/parameters.h"
#include "lattis/processor/private/settings.h"

namespace lattis_private {

// One biquad: coefficients, then the two state words.
struct FilterSection {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double s1 = 0.0, s2 = 0.0;

    double run(double x) noexcept {
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }
};

inline constexpr double kLowCrossoverHz = 200.0;
inline constexpr double kHighCrossoverHz = 3000.0;

// Section order within one channel's chain.
enum CrossoverSection : int {
    kLow200A = 0, kLow200B, kHigh200A, kHigh200B,
    kLow3000A, kLow3000B, kHigh3000A, kHigh3000B,
    kAllPass3000,
    kSectionCount
};
using ChannelFilters = std::array<FilterSection, kSectionCount>;

class FixedRuntime {
public:
    using Values = vask::lattislab::Parameters::Values;

    // One output frame; every field is cleared before each sample().
    struct Output {
        float left = 0.0f;
        float right = 0.0f;
        std::array<float, 3> gain{};
        std::array<float, 3> keyLevel{};
        std::array<bool, 3> triggered{};
        std::array<bool, 3> curveRunning{};
        std::array<double, 3> curvePosition{};
        std::array<std::array<double, 3>, 2> bands{};  // [channel][low, mid, high] before the band gains
    };

    FixedRuntime() noexcept;
    FixedRuntime(const FixedRuntime&) = delete;
    FixedRuntime& operator=(const FixedRuntime&) = delete;

    // Installs values[15..52] as the curve of band 0..2. Refused once
    // started, for another band, or when the curve is not a valid band
    // curve; nothing changes then. The other 21 values are not read.
    bool setBandCurve(int band, const Values& values) noexcept;

    // One frame. False, with `out` untouched, before processing started,
    // before the segment was begun, or for a negative index.
    bool sample(float inL, float inR, float keyL, float keyR, int index, Output& out) noexcept;

    // The three-band split of `count` frames from sample index `first`:
    // outL/outR get the left and right that as many sample() calls would
    // give, to the bit. Stretch by stretch, the key levels come first, then
    // each band engine's gains, then the crossover, each loop one kind of
    // work. False, with nothing done, where sample() would refuse the
    // first frame, or without the split.
    bool splitRun(const float* inL, const float* inR, const float* keyL, const float* keyR, int first, int count,
                  float* outL, float* outR) noexcept;

    // Designs the crossover for `sampleRate` (fresh state) and keeps a
    // pristine copy for every later start.
    void designSplit(double sampleRate) noexcept;

    std::array<vask::lattislab::ProcessorEngine, 4> engines;  // [0] full band, [1..3] low, mid, high
    std::array<ChannelFilters, 2> filters{};
    std::array<ChannelFilters, 2> pristineFilters{};
    std::atomic<bool> filtersPrepared{false};
    std::atomic<bool> started{false};
    bool split = false;  // fixed when built, before the audio thread can see the runtime
    std::atomic<bool> segmentBegun{false};
    std::atomic<std::int32_t> engineSelection{-1};  // -1 none yet, 0 SYNC, 1 KICK, 2 LIVE
    std::array<float, 3> depth{6.0f, 12.0f, 18.0f};
    std::array<float, 3> liveDepth{0.0f, 50.0f, 100.0f};
    std::array<BandCurve, 3> curves{};
    std::array<bool, 3> curveInstalled{};
    double sampleRate = 48000.0;  // the rate the engines and filters were prepared for
};

// Owns the runtime built from the last accepted settings.
class HostReadyRuntime {
public:
    // Builds a runtime for `settings` at `sampleRate` while audio is
    // stopped; on success it replaces the current one. On any refusal
    // (running, mode, depths, curves, rate, memory) nothing changes.
    bool configureStopped(const Settings& settings, double sampleRate) noexcept;

    // The processing switch (control thread, audio stopped): fresh engine
    // and filter state, engine choice open again.
    bool startProcessing() noexcept;
    void stopProcessing() noexcept;

    std::unique_ptr<FixedRuntime> runtime;
    Settings settings{};
    // Switched on the control thread, read by the audio thread at every
    // segment start (acquire: the fresh runtime state it publishes) and in
    // the per-sample re-test (relaxed: a stale value only ends a segment a
    // sample later).
    std::atomic<bool> running{false};
    std::atomic<bool> segmentOk{false};
};

}  // namespace lattis_private
