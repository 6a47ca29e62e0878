#pragma once
// Where the history view's min/max waves and gain-cut trace put their
// points, and how that picture moves from one history to the next.
//
// The history's bins are the processor's span reply: the span's points,
// single (a 500 ms span) or merged into 512 bins that end at the newest
// point (so merged bins fall anew with every point). The view places each point on an absolute time axis in device pixels (its
// frame count over the frames a device pixel shows, to 1/256 of a pixel)
// and shows the axis at a whole device pixel: the newest point within half
// a device pixel of the plot's right edge (never left of it). From one
// history to the next every kept point (single points, or bins that merge
// the same points again) then moves left by the same whole number of device
// pixels and keeps its fraction of a pixel, so the kept pixels of the waves
// can be moved and only the columns where something changed drawn again
// (the editor's history layer).
//
// The points are drawn in design units under the canvas transform with a
// whole device pixel added to its x offset: a point's design x is measured
// from an anchor on the axis that stays put for 4096 device pixels, so the
// same point gives the same design x in every frame until the anchor moves.
#include <cstdint>
#include <vector>

#include "lattis/render/snapshot.h"
#include "platform/geometry.h"

namespace vask::lattisrender {

struct HistoryAxis {
    bool valid = false;
    double sx = 1;                 // device pixels per design unit along x
    double framesPerPixel = 1;     // frames a device pixel shows
    std::int64_t offset = 0;       // the newest point's whole device pixel on the axis
    std::int64_t anchor = 0;       // offset rounded down to a multiple of kAnchorStep
    double shiftX = 0;             // what the waves' transform adds to its x offset (device pixels)
    std::vector<float> x;          // each point's design x under that transform
    float spanStartX = 0;          // where the span starts (age = span), likewise
    static constexpr std::int64_t kAnchorStep = 4096;

    // A point's device x (as the waves' transform puts it).
    double deviceX(std::size_t i, const platform::Matrix& m) const noexcept { return m.m11 * x[i] + m.dx + shiftX; }
};

// The axis of `s`'s history under the canvas transform `m` (min/max style;
// not valid for the peak envelope, a history without points or a rate or
// span that is not usable, or a transform that is not axis-aligned).
HistoryAxis historyAxis(const Snapshot& s, const platform::Matrix& m);

// Whether the history holds a whole span (the processor's answer then
// starts with the span's first point, at the plot's left edge): as many
// points are published as the span's milliseconds hold.
bool historyFillsSpan(const Snapshot& s) noexcept;

// How the pixels of the history's waves move from the frame of `before` to
// that of `after` under the canvas transform `m`: `shift` whole device
// pixels to the left, everything between device x `keptFrom` and
// `changedFrom` (less the pens' reach at both ends) drawn as before. Not `possible` when anything else
// changed: the axis (span, rate, scale, anchor), the style, peak marks (their
// spacing runs from the oldest point), or the values of a kept bin.
struct HistoryScroll {
    bool possible = false;
    int shift = 0;
    double changedFrom = 0;
    double keptFrom = 0;
};
HistoryScroll historyScroll(const Snapshot& before, const Snapshot& after, const platform::Matrix& m);

}  // namespace vask::lattisrender
