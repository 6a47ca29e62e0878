#pragma once
// Which parts of the editor's frame two render snapshots draw apart, so a
// repaint can redraw those parts alone over the frame kept in the window's
// back buffer. Only the polled display data may differ for that: any other
// field (parameters, texts, theme, hover, focus, rail, knobs) asks for the
// whole frame. Display data reaches two parts of the design: the plot panel
// (waves, history, display status) and the rail's meter cell (the In and
// Out wells and the actual cut read-out). The rules follow what the
// renderers read: the sync wave only while the SYNC curve shows waves, the
// kick wave only in the KICK curve view, the history only in the history
// view, the scope only in the meters (as each well's recent peak).
#include "lattis/render/history_frame.h"
#include "lattis/render/meter_well.h"
#include "lattis/render/rect.h"
#include "lattis/render/snapshot.h"
#include "platform/geometry.h"

namespace vask::lattisrender {

// The two parts display data changes (design units). Everything either
// draws from display data stays inside them, antialiased edges included.
inline constexpr Rect plotPart = plotPanel;
inline constexpr Rect meterPart{868, 622, 252, 154};

struct FrameChange {
    bool whole = false;   // something besides display data differs
    bool plot = false;    // the plot panel shows other display data
    bool meters = false;  // the meter cell shows other display data
    // Of a plot change: the waves or the history moved (false: only the
    // display status differs, a notice over the plot).
    bool plotData = false;
};

FrameChange frameChange(const Snapshot& before, const Snapshot& after);

// Whether two histories draw the same picture: the history view reads a
// point only through its values and its distance (in frames and points)
// from the newest point, so a history that moved on by whole points of the
// same values (silence while a host is stopped) draws what it drew.
//
// With `flatSpanFrames` above 0 (the min/max waves on their time axis,
// lattisrender::HistoryAxis, without peak marks), two histories whose points
// all hold one set of values and whose oldest point lies that many frames or
// more before the newest also draw alike: the waves then fill the plot from
// edge to edge the same way wherever the bins fall.
bool historyDrawsAlike(const foundation::ScopeSnapshot& a, const foundation::ScopeSnapshot& b,
                       double flatSpanFrames = 0) noexcept;
// The frames of `s`'s history span when its waves draw alike while flat (as
// above), else 0.
double historyFlatSpanFrames(const Snapshot& s) noexcept;

// Whether two kick waves draw the same picture: the curve view reads the
// bins' key extrema and validity, the trigger count, the phase step, the
// sample rate and the capture and key-route flags; the publication's
// bookkeeping (its sequence, the samples of the trigger and last bin, the
// gain extrema, the curve timing) draws nothing, and a held kick wave is
// published again with every poll.
bool kickDrawsAlike(const lattiskick::Snapshot& a, const lattiskick::Snapshot& b) noexcept;
// The same comparison without the bins (for waves whose bins are known to
// draw alike).
bool kickFieldsDrawAlike(const lattiskick::Snapshot& a, const lattiskick::Snapshot& b) noexcept;

// Whether two scopes hold the same values in the points the frame reads
// outside the history (the meters' recent peaks over the newest
// recentPeakPoints points, the cut read-out and the routing guide's levels
// from the newest point), whatever their point numbers.
bool recentScopeAlike(const foundation::ScopeSnapshot& a, const foundation::ScopeSnapshot& b) noexcept;

// The device pixels a design rectangle covers in a client of width x
// height: left and top rounded down, right and bottom up.
platform::IRect deviceRect(const Rect& r, int width, int height) noexcept;

}  // namespace vask::lattisrender
