#include "lattis/render/frame_regions.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lattis/render/meter_well.h"

namespace vask::lattisrender {

namespace {

constexpr double kDesignWidth = 1120.0, kDesignHeight = 776.0;
constexpr std::size_t kCutReadout = railItemCount - 1;

// Whether everything but the display data (the fields frameChange looks at
// part by part: scope, history, sync and kick waves, block peaks, meter
// availability, water, display status and the rail's cut read-out) is
// equal, compared in place.
bool restAlike(const Snapshot& a, const Snapshot& b) {
    // Binds Snapshot's fields one for one: a field added or taken away stops
    // this from compiling until it is compared below or handed to a part.
    [[maybe_unused]] const auto& [f01, f02, f03, f04, f05, f06, f07, f08, f09, f10, f11, f12, f13, f14, f15, f16, f17,
                                  f18, f19, f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34,
                                  f35, f36, f37, f38, f39, f40, f41, f42, f43] = a;
    for (std::size_t i = 0; i < a.rail.size(); ++i)
        if (i != kCutReadout && !(a.rail[i] == b.rail[i])) return false;
    return a.blockMeterMode == b.blockMeterMode && a.globalCommandsEnabled == b.globalCommandsEnabled &&
           a.bandsRetained == b.bandsRetained && a.nextActivationBands == b.nextActivationBands &&
           a.bandArea == b.bandArea && a.multiband == b.multiband && a.selectedBand == b.selectedBand &&
           a.bandCurves == b.bandCurves && a.localDraft == b.localDraft && a.historyPeakMarks == b.historyPeakMarks &&
           a.meterPeakMarks == b.meterPeakMarks && a.curveVisible == b.curveVisible &&
           a.patternCurve == b.patternCurve && a.waveSource == b.waveSource && a.curvePoints == b.curvePoints &&
           a.referenceCurve == b.referenceCurve && a.curveNodes == b.curveNodes && a.palette == b.palette &&
           a.customPalette == b.customPalette && a.comparisonB == b.comparisonB && a.frozen == b.frozen &&
           a.hoverTarget == b.hoverTarget && a.mode == b.mode && a.historySpanMs == b.historySpanMs &&
           a.sampleRate == b.sampleRate && a.presetLabel == b.presetLabel && a.notice == b.notice &&
           a.focusVisible == b.focusVisible && a.focusRect == b.focusRect && a.knobs == b.knobs &&
           a.recipe == b.recipe && a.historyStyle == b.historyStyle;
}

}  // namespace

FrameChange frameChange(const Snapshot& before, const Snapshot& after) {
    FrameChange change;
    if (!restAlike(before, after)) {
        change.whole = true;
        return change;
    }
    const Snapshot& s = after;
    const bool syncWaves = s.curveVisible && s.mode == 0 && s.waveSource != 0;
    const bool kickWaves = s.curveVisible && s.mode == 1;
    change.plotData = (syncWaves && (before.syncWaveValid != s.syncWaveValid || !(before.syncWave == s.syncWave))) ||
                      (kickWaves && (before.kickWaveValid != s.kickWaveValid || !kickDrawsAlike(before.kickWave, s.kickWave))) ||
                      (!s.curveVisible && !historyDrawsAlike(before.history, s.history, historyFlatSpanFrames(s)));
    change.plot = change.plotData || before.displayStatus != s.displayStatus;
    // The meters read the scope only as each well's recent peak: new points
    // that leave both peaks where they were (silence while a host is
    // stopped) change nothing they draw.
    const bool peaksMoved = !(recentPeak(before.scope, 0) == recentPeak(s.scope, 0)) ||
                            !(recentPeak(before.scope, 1) == recentPeak(s.scope, 1));
    change.meters = peaksMoved || !(before.blockPeak == s.blockPeak) ||
                    before.meterAvailable != s.meterAvailable || !(before.water == s.water) ||
                    !(before.rail[kCutReadout] == s.rail[kCutReadout]);
    return change;
}

namespace {

__attribute__((always_inline)) inline bool sameValues(const foundation::ScopePoint& p, const foundation::ScopePoint& q) noexcept {
    // Compared with ==: a NaN counts as a change (and -0 equals 0).
#if defined(__SSE2__)
    // The nine values lie side by side from keyMin on: four lanes at a
    // time, taken straight from the points' bytes into registers (no copy
    // of them on the stack), the ninth alone.
    static_assert(offsetof(foundation::ScopePoint, keyMin) == 0 && offsetof(foundation::ScopePoint, gainMax) == 32);
    const auto* a = reinterpret_cast<const unsigned char*>(&p);
    const auto* b = reinterpret_cast<const unsigned char*>(&q);
    __m128 a0, a1, b0, b1;
    std::memcpy(&a0, a, 16);
    std::memcpy(&a1, a + 16, 16);
    std::memcpy(&b0, b, 16);
    std::memcpy(&b1, b + 16, 16);
    const __m128 low = _mm_cmpeq_ps(a0, b0);
    const __m128 high = _mm_cmpeq_ps(a1, b1);
    return _mm_movemask_ps(_mm_and_ps(low, high)) == 0xF && p.gainMax == q.gainMax;
#else
    return p.keyMin == q.keyMin && p.keyMax == q.keyMax && p.keyLevel == q.keyLevel && p.inputMin == q.inputMin &&
           p.inputMax == q.inputMax && p.outputMin == q.outputMin && p.outputMax == q.outputMax &&
           p.gainMin == q.gainMin && p.gainMax == q.gainMax;
#endif
}

}  // namespace

bool kickFieldsDrawAlike(const lattiskick::Snapshot& a, const lattiskick::Snapshot& b) noexcept {
    // Compared with ==: a NaN counts as a change.
    return a.triggerCount == b.triggerCount && a.sampleRate == b.sampleRate && a.phaseIncrement == b.phaseIncrement &&
           a.active == b.active && a.keyConnected == b.keyConnected;
}

bool kickDrawsAlike(const lattiskick::Snapshot& a, const lattiskick::Snapshot& b) noexcept {
    // Compared with ==: a NaN counts as a change.
    if (!kickFieldsDrawAlike(a, b)) return false;
    for (std::size_t i = 0; i < a.bins.size(); ++i) {
        const lattiskick::Bin& p = a.bins[i];
        const lattiskick::Bin& q = b.bins[i];
        if (!(p.valid == q.valid && p.keyLeftMin == q.keyLeftMin && p.keyLeftMax == q.keyLeftMax &&
              p.keyRightMin == q.keyRightMin && p.keyRightMax == q.keyRightMax))
            return false;
    }
    return true;
}

bool recentScopeAlike(const foundation::ScopeSnapshot& a, const foundation::ScopeSnapshot& b) noexcept {
    const std::uint32_t countA = std::min(a.count, foundation::ScopeSnapshot::kMaxPoints);
    const std::uint32_t countB = std::min(b.count, foundation::ScopeSnapshot::kMaxPoints);
    const std::uint32_t n = std::min(countA, recentPeakPoints);
    if (n != std::min(countB, recentPeakPoints)) return false;
    for (std::uint32_t k = 1; k <= n; ++k)
        if (!sameValues(a.points[countA - k], b.points[countB - k])) return false;
    return true;
}

namespace {

// Every point of `h` holds the values of `first`, and its oldest point lies
// `spanFrames` or more before its newest.
bool flatAcrossTheSpan(const foundation::ScopeSnapshot& h, const foundation::ScopePoint& first, double spanFrames) noexcept {
    const std::uint32_t count = std::min(h.count, foundation::ScopeSnapshot::kMaxPoints);
    if (count < 2 || !(static_cast<double>(h.points[count - 1].frames - h.points[0].frames) >= spanFrames)) return false;
    for (std::uint32_t i = 0; i < count; ++i)
        if (!sameValues(h.points[i], first)) return false;
    return true;
}

}  // namespace

bool historyDrawsAlike(const foundation::ScopeSnapshot& a, const foundation::ScopeSnapshot& b, double flatSpanFrames) noexcept {
    if (flatSpanFrames > 0 && a.count > 0 && flatAcrossTheSpan(a, a.points[0], flatSpanFrames) &&
        flatAcrossTheSpan(b, a.points[0], flatSpanFrames))
        return true;
    if (a.count != b.count) return false;
    const std::uint32_t count = std::min(a.count, foundation::ScopeSnapshot::kMaxPoints);
    if (count == 0) return true;
    const foundation::ScopePoint& lastA = a.points[count - 1];
    const foundation::ScopePoint& lastB = b.points[count - 1];
    for (std::uint32_t i = 0; i < count; ++i) {
        const foundation::ScopePoint& p = a.points[i];
        const foundation::ScopePoint& q = b.points[i];
        if (!sameValues(p, q)) return false;
        if (lastA.frames - p.frames != lastB.frames - q.frames || lastA.point - p.point != lastB.point - q.point)
            return false;
    }
    return true;
}

double historyFlatSpanFrames(const Snapshot& s) noexcept {
    if (s.historyStyle == 2 || s.historyPeakMarks) return 0;
    const double frames = static_cast<double>(s.historySpanMs) * static_cast<double>(s.sampleRate) * 0.001;
    return std::isfinite(frames) && frames > 0 ? frames : 0;
}

platform::IRect deviceRect(const Rect& r, int width, int height) noexcept {
    const double sx = static_cast<double>(width) / kDesignWidth, sy = static_cast<double>(height) / kDesignHeight;
    const int left = static_cast<int>(std::floor(r.x * sx)), top = static_cast<int>(std::floor(r.y * sy));
    const int right = static_cast<int>(std::ceil((r.x + r.width) * sx));
    const int bottom = static_cast<int>(std::ceil((r.y + r.height) * sy));
    return {left, top, right - left, bottom - top};
}

}  // namespace vask::lattisrender
