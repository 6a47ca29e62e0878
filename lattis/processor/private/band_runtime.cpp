#include "lattis/processor/private/band_runtime.h"

#include <algorithm>
#include <cmath>
#include <new>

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
    const double k = std::tan(kPi * f / fs);
    const double r = std::sqrt(2.0);
    const double n = 1.0 / (1.0 + r * k + k * k);
    return {2.0 * (k * k - 1.0) * n, (1.0 - r * k + k * k) * n, n, k};
}

FilterSection lowPass(const Pole& p) noexcept {
    const double b0 = p.k * p.k * p.n;
    return {b0, 2.0 * b0, b0, p.a1, p.a2, 0.0, 0.0};
}
FilterSection highPass(const Pole& p) noexcept { return {p.n, -2.0 * p.n, p.n, p.a1, p.a2, 0.0, 0.0}; }
FilterSection allPass(const Pole& p) noexcept { return {p.a2, p.a1, 1.0, p.a1, p.a2, 0.0, 0.0}; }

float clampToFloat(double v) noexcept { return static_cast<float>(std::clamp(v, -kFloatMax, kFloatMax)); }

}  // namespace

FixedRuntime::FixedRuntime() noexcept {
    for (auto& c : curves) c.fill(0.0f);
    curveInstalled.fill(false);
}

bool FixedRuntime::setBandCurve(int band, const Values& values) noexcept {
    if (started.load(std::memory_order_relaxed) || band < 0 || band > 2) return false;
    BandCurve candidate{};
    std::copy_n(values.begin() + kFirstCurveIndex, kCurveValues, candidate.begin());
    if (!validBandCurve(candidate)) return false;
    curves[static_cast<std::size_t>(band)] = candidate;
    curveInstalled[static_cast<std::size_t>(band)] = true;
    return true;
}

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
    out = Output{};

    if (!split) {
        const float g = engines[0].nextGain(keyL, keyR, index, false, false);
        out.gain = {g, g, g};
        // Non-finite input is silenced here as it is in the band split.
        const float l = std::isfinite(inL) ? inL : 0.0f;
        const float r = std::isfinite(inR) ? inR : 0.0f;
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
        const bool followsCurve = e.kickBehaviour() && !e.liveOn();
        out.triggered[b] = followsCurve && e.kick().startedHere;
        out.curveRunning[b] = followsCurve && e.kick().running;
        out.curvePosition[b] = std::clamp(e.kick().phase, 0.0, 1.0);
    }

    const float inputs[2] = {inL, inR};
    float* const outputs[2] = {&out.left, &out.right};
    for (std::size_t c = 0; c < 2; ++c) {
        ChannelFilters& f = filters[c];
        const double x = std::isfinite(inputs[c]) ? static_cast<double>(inputs[c]) : 0.0;
        const double lowPart = f[kLow200B].run(f[kLow200A].run(x));
        const double highPart = f[kHigh200B].run(f[kHigh200A].run(x));
        const double low = f[kAllPass3000].run(lowPart);
        const double mid = f[kLow3000B].run(f[kLow3000A].run(highPart));
        const double high = f[kHigh3000B].run(f[kHigh3000A].run(highPart));
        out.bands[c] = {low, mid, high};
        *outputs[c] = clampToFloat(out.gain[0] * low + out.gain[1] * mid + out.gain[2] * high);
    }
    return true;
}

bool HostReadyRuntime::configureStopped(const Settings& s, double sampleRate) noexcept {
    if (running.load(std::memory_order_relaxed) || static_cast<std::uint32_t>(s.mode) > 3u) return false;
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
        const auto base = Parameters::physical(Parameters::defaults());
        for (int band = 0; band < 3; ++band) {
            const OptionalCurve& curve = set.curve[static_cast<std::size_t>(band)];
            if (!curve.engaged) continue;
            auto values = base;
            std::copy(curve.values.begin(), curve.values.end(), values.begin() + kFirstCurveIndex);
            if (!next->setBandCurve(band, values)) return false;
        }
    }

    if (!std::isfinite(sampleRate) || sampleRate < 44100.0 || sampleRate > 192000.0) return false;
    next->sampleRate = sampleRate;
    for (auto& engine : next->engines) engine.prepare(sampleRate);
    next->designSplit(sampleRate);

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
        runtime->started.store(false, std::memory_order_relaxed);
        runtime->filtersPrepared.store(false, std::memory_order_relaxed);
        runtime->segmentBegun.store(false, std::memory_order_relaxed);
    }
    running.store(false, std::memory_order_relaxed);
    segmentOk.store(false, std::memory_order_relaxed);
}

}  // namespace lattis_private
