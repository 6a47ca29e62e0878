/*
 * Applies the gain engines to a stereo signal, either as one full-band gain or as a three-band
 * crossover split, and sets that runtime up only while processing is stopped. configureStopped
 * checks the settings and sample rate, builds a fresh FixedRuntime, prepares its engines, designs
 * the crossovers and then swaps it in. startProcessing resets the engines and restores the filters
 * from their pristine copy, then publishes running with release order; stopProcessing clears the
 * flags. sample and splitRun give results only after start and once a segment has begun.
 */
#include "lattis/processor/private/band_runtime.h"

#include <algorithm>
#include <cmath>
#include <new>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace lattis_private {

namespace {

using vask::lattislab::Parameters;

constexpr double kPi = 3.14159265358979323846;
constexpr double kFloatMax = 3.4028234663852886e38;

struct Pole {
    double a1, a2, n, k;
};

// Second-order Butterworth denominator at f (bilinear transform).
Pole butterworth(double f, double fs) noexcept {
    // k prewarps the edge frequency. At f = fs/4, k = 1, so n = 1/(2 + √2) ≈ 0.293, a1 = 0 and a2
    // ≈ 0.586 × 0.293 ≈ 0.172.
    const double k = std::tan(kPi * f / fs);
    const double r = std::sqrt(2.0);
    const double n = 1.0 / (1.0 + r * k + k * k);
    // a1 and a2 are already divided by the leading denominator term; n is kept so the numerators
    // can be scaled the same way.
    return {2.0 * (k * k - 1.0) * n, (1.0 - r * k + k * k) * n, n, k};
}

FilterSection lowPass(const Pole& p) noexcept {
    // At DC the numerator sum 4k²n equals 1 + a1 + a2, so the low-pass gain there is exactly 1.
    const double b0 = p.k * p.k * p.n;
    return {b0, 2.0 * b0, b0, p.a1, p.a2, 0.0, 0.0};
}
// The numerator n(1, -2, 1) is zero at DC, which makes the pass a high-pass.
FilterSection highPass(const Pole& p) noexcept { return {p.n, -2.0 * p.n, p.n, p.a1, p.a2, 0.0, 0.0}; }
// The numerator is the denominator reversed, so the magnitude is flat and only the phase changes;
// all three constructors start with zeroed state.
FilterSection allPass(const Pole& p) noexcept { return {p.a2, p.a1, 1.0, p.a1, p.a2, 0.0, 0.0}; }

// Clamping to the float range stops a large double from turning into infinity when converted.
float clampToFloat(double v) noexcept { return static_cast<float>(std::clamp(v, -kFloatMax, kFloatMax)); }

// Both channels' crossovers, a frame at a time. Works on a copy of the
// chains made at construction; keepStates writes the state words back.
#if defined(__x86_64__)
// Each section of the two channels is one pair of SSE2 lanes (channel 0,
// channel 1) running FilterSection::run operation for operation, so each
// lane is its channel's result to the bit. designSplit designs both chains
// alike, so channel 0's coefficients serve both lanes. The copy is aligned,
// so the coefficients are read straight from memory.
class BothChains {
public:
    explicit BothChains(const std::array<ChannelFilters, 2>& filters) noexcept {
        for (std::size_t at = 0; at < kSectionCount; ++at) {
            const FilterSection& left = filters[0][at];
            const FilterSection& right = filters[1][at];
            // Coefficients are copied from channel 0 into both lanes; _mm_set_pd takes the high
            // lane first, so channel 1's state goes in the high lane.
            sections_[at] = {_mm_set1_pd(left.b0), _mm_set1_pd(left.b1), _mm_set1_pd(left.b2),
                             _mm_set1_pd(left.a1), _mm_set1_pd(left.a2), _mm_set_pd(right.s1, left.s1),
                             _mm_set_pd(right.s2, left.s2)};
        }
    }

    void keepStates(std::array<ChannelFilters, 2>& filters) const noexcept {
        for (std::size_t at = 0; at < kSectionCount; ++at) {
            _mm_storel_pd(&filters[0][at].s1, sections_[at].s1);
            _mm_storeh_pd(&filters[1][at].s1, sections_[at].s1);
            _mm_storel_pd(&filters[0][at].s2, sections_[at].s2);
            _mm_storeh_pd(&filters[1][at].s2, sections_[at].s2);
        }
    }

    // One frame of input samples x0, x1: bands[c] = {low, mid, high}.
    void split(double x0, double x1, std::array<std::array<double, 3>, 2>& bands) noexcept {
        const __m128d x = _mm_set_pd(x1, x0);
        // The lower edge splits into low and high parts through two cascaded sections each; the
        // low part then passes the upper edge's all-pass, and the high part splits at the upper
        // edge into mid and high.
        const __m128d lowPart = run(kLow200B, run(kLow200A, x));
        const __m128d highPart = run(kHigh200B, run(kHigh200A, x));
        const __m128d low = run(kAllPass3000, lowPart);
        const __m128d mid = run(kLow3000B, run(kLow3000A, highPart));
        const __m128d high = run(kHigh3000B, run(kHigh3000A, highPart));
        _mm_storel_pd(&bands[0][0], low);
        _mm_storeh_pd(&bands[1][0], low);
        _mm_storel_pd(&bands[0][1], mid);
        _mm_storeh_pd(&bands[1][1], mid);
        _mm_storel_pd(&bands[0][2], high);
        _mm_storeh_pd(&bands[1][2], high);
    }

private:
    struct Pair {
        __m128d b0, b1, b2, a1, a2, s1, s2;
    };

    __m128d run(CrossoverSection at, __m128d x) noexcept {
        Pair& p = sections_[at];
        // This is the transposed form: y = b0·x + s1, then s1 = b1·x − a1·y + s2, then s2 = b2·x −
        // a2·y. Reordering these steps would change the bits of the result.
        const __m128d y = _mm_add_pd(_mm_mul_pd(p.b0, x), p.s1);
        p.s1 = _mm_add_pd(_mm_sub_pd(_mm_mul_pd(p.b1, x), _mm_mul_pd(p.a1, y)), p.s2);
        p.s2 = _mm_sub_pd(_mm_mul_pd(p.b2, x), _mm_mul_pd(p.a2, y));
        return y;
    }

    std::array<Pair, kSectionCount> sections_;
};
#else
class BothChains {
public:
    // This path copies whole chains in and out; keepStates also copies the unchanged coefficients
    // back.
    explicit BothChains(const std::array<ChannelFilters, 2>& filters) noexcept : chains_(filters) {}
    void keepStates(std::array<ChannelFilters, 2>& filters) const noexcept { filters = chains_; }
    void split(double x0, double x1, std::array<std::array<double, 3>, 2>& bands) noexcept {
        const double inputs[2] = {x0, x1};
        for (std::size_t c = 0; c < 2; ++c) {
            ChannelFilters& f = chains_[c];
            const double x = inputs[c];
            const double lowPart = f[kLow200B].run(f[kLow200A].run(x));
            const double highPart = f[kHigh200B].run(f[kHigh200A].run(x));
            const double low = f[kAllPass3000].run(lowPart);
            const double mid = f[kLow3000B].run(f[kLow3000A].run(highPart));
            const double high = f[kHigh3000B].run(f[kHigh3000A].run(highPart));
            bands[c] = {low, mid, high};
        }
    }

private:
    std::array<ChannelFilters, 2> chains_;
};
#endif

// Non-finite input becomes 0 before it reaches the recursive filter state.
double finiteOrZero(float v) noexcept { return std::isfinite(v) ? static_cast<double>(v) : 0.0; }

}  // namespace

// Curves start zeroed and not installed until setBandCurve accepts one.
FixedRuntime::FixedRuntime() noexcept {
    for (auto& c : curves) c.fill(0.0f);
    curveInstalled.fill(false);
}

bool FixedRuntime::setBandCurve(int band, const Values& values) noexcept {
    // The call is refused once started, so curves change only while stopped; band must be 0..2.
    if (started.load(std::memory_order_relaxed) || band < 0 || band > 2) return false;
    BandCurve candidate{};
    // Only the curve slice is copied; a curve that fails validBandCurve leaves the band's current
    // curve in place.
    std::copy_n(values.begin() + kFirstCurveIndex, kCurveValues, candidate.begin());
    if (!validBandCurve(candidate)) return false;
    curves[static_cast<std::size_t>(band)] = candidate;
    curveInstalled[static_cast<std::size_t>(band)] = true;
    return true;
}

// Every channel, and each A/B pair of sections, gets the same coefficients. pristineFilters keeps
// the zero-state copy that startProcessing restores.
void FixedRuntime::designSplit(double fs) noexcept {
    const Pole low = butterworth(kLowCrossoverHz, fs);
    const Pole high = butterworth(kHighCrossoverHz, fs);
    for (ChannelFilters& chain : filters) {
        chain[kLow200A] = chain[kLow200B] = lowPass(low);
        chain[kHigh200A] = chain[kHigh200B] = highPass(low);
        chain[kLow3000A] = chain[kLow3000B] = lowPass(high);
        chain[kHigh3000A] = chain[kHigh3000B] = highPass(high);
        chain[kAllPass3000] = allPass(high);
    }
    pristineFilters = filters;
    filtersPrepared.store(true, std::memory_order_relaxed);
}

bool FixedRuntime::sample(float inL, float inR, float keyL, float keyR, int index, Output& out) noexcept {
    if (!started.load(std::memory_order_relaxed) || !segmentBegun.load(std::memory_order_relaxed) || index < 0)
        return false;
    // out is reset only after the checks above pass, so a refused call leaves out untouched.
    out = Output{};

    if (!split) {
        // Full band uses only engines[0], and its gain is copied into all three band slots.
        const float g = engines[0].nextGain(keyL, keyR, index, false, false);
        out.gain = {g, g, g};
        // Non-finite input is silenced here as it is in the band split.
        const float l = std::isfinite(inL) ? inL : 0.0f;
        const float r = std::isfinite(inR) ? inR : 0.0f;
        // A gain of exactly 1 passes the input through unchanged, bit for bit.
        out.left = g == 1.0f ? l : clampToFloat(static_cast<double>(l) * g);
        out.right = g == 1.0f ? r : clampToFloat(static_cast<double>(r) * g);
        return true;
    }

    // The three band engines were prepared together, see the same key and
    // differ only in depth and curve, never in detector: the low band's
    // detectors measure the key once for all three.
    const float level = engines[1].keyLevel(keyL, keyR);
    for (std::size_t b = 0; b < 3; ++b) {
        vask::lattislab::ProcessorEngine& e = engines[b + 1];
        out.gain[b] = e.nextGainAt(level, index, false, false);
        out.keyLevel[b] = e.detectorLevel();
        // The trigger and curve flags are reported only when the engine uses kick behaviour and
        // LIVE is off; the position is always reported, clamped to 0..1.
        const bool followsCurve = e.kickBehaviour() && !e.liveOn();
        out.triggered[b] = followsCurve && e.kick().startedHere;
        out.curveRunning[b] = followsCurve && e.kick().running;
        out.curvePosition[b] = std::clamp(e.kick().phase, 0.0, 1.0);
    }

    // The chains are copied in and written back on every frame, so the filter state carries over
    // only through filters.
    BothChains chains(filters);
    chains.split(finiteOrZero(inL), finiteOrZero(inR), out.bands);
    chains.keepStates(filters);
    float* const outputs[2] = {&out.left, &out.right};
    for (std::size_t c = 0; c < 2; ++c) {
        const auto& [low, mid, high] = out.bands[c];
        *outputs[c] = clampToFloat(out.gain[0] * low + out.gain[1] * mid + out.gain[2] * high);
    }
    return true;
}

bool FixedRuntime::splitRun(const float* inL, const float* inR, const float* keyL, const float* keyR, int first,
                            int count, float* outL, float* outR) noexcept {
    if (!started.load(std::memory_order_relaxed) || !segmentBegun.load(std::memory_order_relaxed) || first < 0 ||
        !split)
        return false;
    // Frames are handled in stretches of 64 so the level and gain arrays have a fixed size on the
    // stack: a count of 150 runs as 64, 64 and 22.
    constexpr int kStretch = 64;
    float levels[kStretch];
    float gains[3][kStretch];
    // The chains are copied once for the whole run and written back at the end; a count of 0 or
    // less still writes them back and returns true.
    BothChains chains(filters);
    for (int done = 0; done < count; done += kStretch) {
        const int n = std::min(kStretch, count - done);
        // As in sample(): the low band's detectors measure the key for all three.
        engines[1].keyLevels(keyL + done, keyR + done, n, levels);
        // first + done is the block sample index of the stretch's first frame.
        for (std::size_t b = 0; b < 3; ++b) engines[b + 1].gainsAt(levels, first + done, n, gains[b]);
        for (int i = 0; i < n; ++i) {
            std::array<std::array<double, 3>, 2> bands;
            chains.split(finiteOrZero(inL[done + i]), finiteOrZero(inR[done + i]), bands);
            const double g[3] = {gains[0][i], gains[1][i], gains[2][i]};
            outL[done + i] = clampToFloat(g[0] * bands[0][0] + g[1] * bands[0][1] + g[2] * bands[0][2]);
            outR[done + i] = clampToFloat(g[0] * bands[1][0] + g[1] * bands[1][1] + g[2] * bands[1][2]);
        }
    }
    chains.keepStates(filters);
    return true;
}

bool HostReadyRuntime::configureStopped(const Settings& s, double sampleRate) noexcept {
    // The unsigned cast makes negative modes fail the > 3 test as well.
    if (running.load(std::memory_order_relaxed) || static_cast<std::uint32_t>(s.mode) > 3u) return false;
    // A failed allocation returns before anything is replaced.
    std::unique_ptr<FixedRuntime> next(new (std::nothrow) FixedRuntime());
    if (!next) return false;
    next->split = s.mode != kFullBand;

    if (s.mode == kLiveBands) {
        for (float d : s.liveDepth)
            if (!std::isfinite(d) || d < 0.0f || d > 100.0f) return false;
        next->liveDepth = s.liveDepth;
    } else if (s.mode == kSyncBands || s.mode == kKickBands) {
        const BandSet& set = s.mode == kSyncBands ? s.sync : s.kick;
        for (float d : set.depth)
            if (!std::isfinite(d) || d < 0.0f || d > 36.0f) return false;
        next->depth = set.depth;
        // setBandCurve reads only the curve slice, so the defaults here only fill the rest of the
        // array.
        const auto base = Parameters::physical(Parameters::defaults());
        for (int band = 0; band < 3; ++band) {
            const OptionalCurve& curve = set.curve[static_cast<std::size_t>(band)];
            if (!curve.engaged) continue;
            auto values = base;
            std::copy(curve.values.begin(), curve.values.end(), values.begin() + kFirstCurveIndex);
            if (!next->setBandCurve(band, values)) return false;
        }
    }

    // Every check runs before the swap, so a refused call keeps the previous runtime and settings.
    if (!std::isfinite(sampleRate) || sampleRate < 44100.0 || sampleRate > 192000.0) return false;
    next->sampleRate = sampleRate;
    for (auto& engine : next->engines) engine.prepare(sampleRate);
    next->designSplit(sampleRate);

    // Moving next into runtime destroys the previous runtime here.
    runtime = std::move(next);
    settings = s;
    segmentOk.store(false, std::memory_order_relaxed);
    return true;
}

bool HostReadyRuntime::startProcessing() noexcept {
    if (running.load(std::memory_order_relaxed) || !runtime) return false;
    FixedRuntime& r = *runtime;
    // prepare() is the engine's reset to its prepared idle state.
    for (auto& engine : r.engines) engine.prepare(r.sampleRate);
    // Restoring the pristine filters means no ringing from an earlier run reaches the new one.
    r.filters = r.pristineFilters;
    r.filtersPrepared.store(true, std::memory_order_relaxed);
    r.started.store(true, std::memory_order_relaxed);
    r.segmentBegun.store(false, std::memory_order_relaxed);
    r.engineSelection.store(-1, std::memory_order_relaxed);
    segmentOk.store(false, std::memory_order_relaxed);
    running.store(true, std::memory_order_release);  // publishes the state above
    return true;
}

void HostReadyRuntime::stopProcessing() noexcept {
    if (runtime) {
        // The runtime is kept, so startProcessing can run again without a new configureStopped.
        runtime->started.store(false, std::memory_order_relaxed);
        runtime->filtersPrepared.store(false, std::memory_order_relaxed);
        runtime->segmentBegun.store(false, std::memory_order_relaxed);
    }
    running.store(false, std::memory_order_relaxed);
    segmentOk.store(false, std::memory_order_relaxed);
}

}  // namespace lattis_private
