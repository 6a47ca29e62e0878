#include "lattis/render/history_axis.h"

#include <algorithm>
#include <cmath>

#include "lattis/render/history_frame.h"

namespace vask::lattisrender {

namespace {

bool sameBin(const foundation::ScopePoint& p, const foundation::ScopePoint& q) noexcept {
    return p.keyMin == q.keyMin && p.keyMax == q.keyMax && p.keyLevel == q.keyLevel && p.inputMin == q.inputMin &&
           p.inputMax == q.inputMax && p.outputMin == q.outputMin && p.outputMax == q.outputMax &&
           p.gainMin == q.gainMin && p.gainMax == q.gainMax && p.point == q.point && p.frames == q.frames;
}

std::int64_t floorMultiple(std::int64_t v, std::int64_t step) noexcept {
    const std::int64_t q = v / step;
    return (v % step < 0 ? q - 1 : q) * step;
}

}  // namespace

HistoryAxis historyAxis(const Snapshot& s, const platform::Matrix& m) {
    HistoryAxis axis;
    const std::uint32_t count = std::min(s.history.count, foundation::ScopeSnapshot::kMaxPoints);
    const double span = static_cast<double>(s.historySpanMs) * static_cast<double>(s.sampleRate) * 0.001;
    if (count == 0 || s.historyStyle == 2 || !std::isfinite(span) || !(span >= 1) || m.m12 != 0 || m.m21 != 0 ||
        !(m.m11 > 0) || !std::isfinite(m.m11) || !std::isfinite(m.dx))
        return axis;
    axis.sx = m.m11;
    axis.framesPerPixel = span / (static_cast<double>(plotRect.width) * m.m11);
    const double newest = static_cast<double>(s.history.points[count - 1].frames) / axis.framesPerPixel;
    if (!(newest < 1e15)) return axis;
    axis.offset = std::llround(newest);
    axis.anchor = floorMultiple(axis.offset, HistoryAxis::kAnchorStep);
    // Device x = plot right + (place - offset) = m11 * x + m.dx + shiftX.
    const double right = static_cast<double>(plotRect.x + plotRect.width) * m.m11 + m.dx;
    axis.shiftX = right - static_cast<double>(axis.offset - axis.anchor) - m.dx;
    const double newestPlace = static_cast<double>(axis.offset - axis.anchor);
    // Points far outside the plot (frame counts out of order) are kept
    // within a few plot widths of it: drawn off the plot all the same.
    const double reach = static_cast<double>(plotRect.width) * m.m11;
    axis.spanStartX = static_cast<float>(
        (std::round((static_cast<double>(s.history.points[count - 1].frames) - span) / axis.framesPerPixel * 256.0) /
             256.0 -
         static_cast<double>(axis.anchor)) /
        m.m11);
    axis.x.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const double place = std::clamp(
            std::round(static_cast<double>(s.history.points[i].frames) / axis.framesPerPixel * 256.0) / 256.0 -
                static_cast<double>(axis.anchor),
            newestPlace - 3 * reach, newestPlace + reach);
        // The newest point never left of the right edge: the plot is filled
        // to its edge whatever the fraction of the axis's pixel.
        axis.x[i] = static_cast<float>((i + 1 == count ? std::max(place, newestPlace) : place) / m.m11);
    }
    axis.valid = true;
    return axis;
}

bool historyFillsSpan(const Snapshot& s) noexcept {
    const std::uint32_t count = std::min(s.history.count, foundation::ScopeSnapshot::kMaxPoints);
    const double rate = s.sampleRate;
    if (count == 0 || !std::isfinite(rate) || !(rate > 0)) return false;
    const double perMs = std::max(1.0, std::floor(rate * 0.001 + 0.5));
    const double points = std::ceil(static_cast<double>(s.historySpanMs) * rate / (perMs * 1000.0));
    return static_cast<double>(s.history.points[count - 1].point) >= points;
}

HistoryScroll historyScroll(const Snapshot& before, const Snapshot& after, const platform::Matrix& m) {
    HistoryScroll scroll;
    if (before.historySpanMs != after.historySpanMs || !(before.sampleRate == after.sampleRate) ||
        before.historyStyle != after.historyStyle || before.historyPeakMarks || after.historyPeakMarks ||
        before.curveVisible || after.curveVisible)
        return scroll;
    const HistoryAxis a = historyAxis(before, m), b = historyAxis(after, m);
    if (!a.valid || !b.valid || a.anchor != b.anchor || b.offset < a.offset) return scroll;
    const std::uint32_t countA = std::min(before.history.count, foundation::ScopeSnapshot::kMaxPoints);
    const std::uint32_t countB = std::min(after.history.count, foundation::ScopeSnapshot::kMaxPoints);
    if (countA < 2 || countB < 2) return scroll;
    // Points in time order in both (so bins dropped from the oldest end were
    // drawn left of those kept).
    const auto ordered = [](const std::vector<float>& x) { return std::is_sorted(x.begin(), x.end()); };
    if (!ordered(a.x) || !ordered(b.x)) return scroll;
    // The oldest bin of `before` that `after` still holds, and where.
    const auto& pa = before.history.points;
    const auto& pb = after.history.points;
    std::uint32_t i0 = 0, j0 = 0;
    bool found = false;
    for (i0 = 0; i0 + 1 < countA && !found; ++i0) {
        for (j0 = 0; j0 < countB && !found; ++j0) found = pb[j0].point == pa[i0].point;
    }
    if (!found) return scroll;
    --i0, --j0;  // the loops stepped past the match
    // Every bin of `before` from there but its newest (which may grow) is
    // the same bin in `after`.
    const std::uint32_t kept = countA - 1 - i0;
    if (j0 + kept > countB) return scroll;
    for (std::uint32_t k = 0; k < kept; ++k) {
        if (j0 + k >= countB || !sameBin(pa[i0 + k], pb[j0 + k]) || a.x[i0 + k] != b.x[j0 + k]) return scroll;
    }
    // The first box that may differ is that of the bin after the kept
    // ones: it starts at the last kept point.
    const std::uint32_t firstChanged = j0 + kept;
    if (firstChanged == 0) return scroll;
    scroll.possible = true;
    scroll.shift = static_cast<int>(b.offset - a.offset);
    scroll.changedFrom = b.deviceX(firstChanged - 1, m);
    // Older bins than the first kept one were dropped: left of it the
    // picture may differ (the first bin's box is as wide as the second).
    scroll.keptFrom = i0 == 0 && j0 == 0 ? -1e9 : b.deviceX(j0, m);
    return scroll;
}

}  // namespace vask::lattisrender
