// The KICK curve view's kick layer: the plot part's kept base with the two
// key channels' kick waves over it, kept between frames while a capture
// writes its next bins.
//
// The kick waves are drawn column by column (a band between the bins'
// maxima and minima and the two outlines: platform/column_curves.h), so a
// device column's pixels follow from the bins whose pieces reach it alone.
// From one kick wave to the next only the columns around the bins that
// changed (a capture's newest bins; every bin written before, at a new
// trigger) get the base copied back and the waves drawn again under a clip
// of just those columns; the layer then equals the waves drawn whole over
// the base. The frame is drawn over the layer without base and waves.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "lattis/editor/column_runs.h"
#include "lattis/editor/rack_windows_view.h"
#include "lattis/render/history_frame.h"
#include "lattis/render/plot_views.h"
#include "platform/raster_canvas.h"

namespace vask::lattiseditor {

namespace {

// Device columns around a changed bin's pieces drawn again: the outlines'
// reach (half their width, and the neighbour columns whose curve range
// bounds a column's line) with room to spare.
constexpr int kKickReach = 3;

// Whether a bin draws alike in the kick waves (the gain is not drawn).
bool binDrawsAlike(const lattiskick::Bin& a, const lattiskick::Bin& b) noexcept {
    if (a.valid != b.valid) return false;
    if (!a.valid) return true;
    return a.keyLeftMin == b.keyLeftMin && a.keyLeftMax == b.keyLeftMax && a.keyRightMin == b.keyRightMin &&
           a.keyRightMax == b.keyRightMax;
}

// Whether the curve view draws kick waves for `s` (else a message or nothing).
bool showsKickWaves(const lattisrender::Snapshot& s) noexcept {
    const lattiskick::Snapshot& k = s.kickWave;
    return s.kickWaveValid && k.keyConnected && k.triggerCount != 0 &&
           std::any_of(k.bins.begin(), k.bins.end(), [](const lattiskick::Bin& b) { return b.valid; });
}

// A valid bin without a valid neighbour is drawn as a line through the
// general route, whose pixels under a clip of columns may differ.
bool hasLoneBin(const lattiskick::Snapshot& k) noexcept {
    for (int i = 0; i < lattiskick::kBins; ++i) {
        const auto at = [&](int j) { return j >= 0 && j < lattiskick::kBins && k.bins[static_cast<std::size_t>(j)].valid; };
        if (at(i) && !at(i - 1) && !at(i + 1)) return true;
    }
    return false;
}

// Each channel of premultiplied `p` times a / 255, rounded with `half` in
// each 16-bit lane (0x80: pixman's over; 0x7f: Cairo's blend of an opaque
// colour's partly covered pixels).
inline std::uint32_t scaledPixel(std::uint32_t p, std::uint32_t a, std::uint32_t half) noexcept {
    std::uint32_t rb = (p & 0x00ff00ffu) * a + half;
    rb = ((rb + ((rb >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
    std::uint32_t ag = ((p >> 8) & 0x00ff00ffu) * a + half;
    ag = (ag + ((ag >> 8) & 0x00ff00ffu)) & 0xff00ff00u;
    return rb | ag;
}

// A drawing's own pixels (drawn alone over transparent pixels) over the
// layer's device columns [left, right): what Cairo leaves drawing it there.
// A translucent colour goes through pixman's over (the drawing's pixel plus
// the pixel below times 1 - its alpha); an opaque one Cairo blends itself
// (the colour times the coverage plus the pixel below times 1 - the
// coverage, each rounded with 0x7f), and the drawing alone holds the first
// term with the coverage as its alpha.
void blendPicture(const platform::ImageView& layer, const platform::IRect& area, const platform::Image& picture,
                  const platform::IRect& at, bool opaque, int left, int right) {
    const int x0 = std::max(left + area.x, at.x), x1 = std::min(right + area.x, at.right());
    if (x1 <= x0) return;
    const std::uint32_t half = opaque ? 0x007f007fu : 0x00800080u;
    for (int y = at.y; y < at.bottom(); ++y) {
        const std::uint32_t* from = picture.pixels() + static_cast<std::size_t>(y - at.y) * picture.width() + (x0 - at.x);
        std::uint32_t* to = layer.row(y - area.y) + (x0 - area.x);
        for (int x = 0; x < x1 - x0; ++x) {
            const std::uint32_t s = from[x];
            if (s == 0) continue;
            to[x] = s + scaledPixel(to[x], 255u - (s >> 24), half);
        }
    }
}

}  // namespace

RackWindowsView::PaintState::KickTexts RackWindowsView::kickTexts(const lattisrender::Snapshot& s) {
    const lattiskick::Snapshot& k = s.kickWave;
    PaintState::KickTexts t;
    t.valid = s.kickWaveValid;
    t.connected = k.keyConnected;
    t.anyBin = std::any_of(k.bins.begin(), k.bins.end(), [](const lattiskick::Bin& b) { return b.valid; });
    t.overRange = lattisrender::wavesOverRange(s);
    t.active = k.active;
    t.triggers = k.triggerCount;
    t.phaseIncrement = k.phaseIncrement;
    t.sampleRate = k.sampleRate;
    t.status = s.displayStatus;
    t.notice = s.notice;
    return t;
}

bool RackWindowsView::updateKickLayer(
    const lattisrender::Snapshot& snapshot, const platform::IRect& area, float scale,
    const std::function<void(platform::Canvas&, std::span<const platform::IRect>)>& drawWaves,
    const std::function<int(platform::Canvas&, int, lattisrender::Colour&)>& drawOverlayOp) {
    // Only the min/max waves without peak marks go column by column.
    if (!snapshot.curveVisible || snapshot.mode != 1 || snapshot.historyStyle != 0 || snapshot.historyPeakMarks ||
        !paint_.baseValid || paint_.baseArea != area || !(scale > 0) || !std::isfinite(scale)) {
        paint_.kickLayerValid = false;
        return false;
    }
    if (paint_.kickLayer.width() != area.width || paint_.kickLayer.height() != area.height) {
        paint_.kickLayer = platform::Image::create(area.width, area.height);
        paint_.kickLayerValid = false;
        if (!paint_.kickLayer.valid()) return false;
    }
    const platform::ImageView layer = paint_.kickLayer.view(), base = paint_.base.view();
    // The lines and shapes over the waves, each alone: made with the base.
    const bool overlayKept = paint_.kickOverlayBase == paint_.baseMade && paint_.kickLayerValid &&
                             paint_.kickLayerArea == area && paint_.kickOverlayCurve == snapshot.curvePoints &&
                             paint_.kickOverlayReference == snapshot.referenceCurve;
    if (!overlayKept) {
        paint_.kickLayerValid = false;
        paint_.kickOverlay.clear();
        platform::Image scratch = platform::Image::create(area.width, area.height);
        if (!scratch.valid()) return false;
        lattisrender::Colour colour = 0;
        int count = 1;
        for (int op = 0; op < count; ++op) {
            std::fill(scratch.pixels(), scratch.pixels() + static_cast<std::size_t>(area.width) * area.height, 0u);
            {
                platform::RasterCanvas piece(scratch.view(), {area.x, area.y});
                count = drawOverlayOp(piece, op, colour);
                piece.flush();
            }
            if (op >= count) break;
            // Cut to the rows and columns it drew.
            int top = area.height, bottom = 0, left = area.width, right = 0;
            for (int y = 0; y < area.height; ++y) {
                const std::uint32_t* row = scratch.pixels() + static_cast<std::size_t>(y) * area.width;
                for (int x = 0; x < area.width; ++x) {
                    if (row[x] == 0) continue;
                    top = std::min(top, y), bottom = std::max(bottom, y + 1);
                    left = std::min(left, x), right = std::max(right, x + 1);
                }
            }
            if (bottom <= top) continue;
            RackWindowsView::PaintState::OverlayPicture picture;
            picture.at = {area.x + left, area.y + top, right - left, bottom - top};
            picture.opaque = (colour >> 24) == 0xFF;
            picture.pixels = platform::Image::create(right - left, bottom - top);
            if (!picture.pixels.valid()) return false;
            for (int y = top; y < bottom; ++y)
                std::memcpy(picture.pixels.pixels() + static_cast<std::size_t>(y - top) * (right - left),
                            scratch.pixels() + static_cast<std::size_t>(y) * area.width + left,
                            static_cast<std::size_t>(right - left) * sizeof(std::uint32_t));
            paint_.kickOverlay.push_back(std::move(picture));
        }
        paint_.kickOverlayBase = paint_.baseMade;
        paint_.kickOverlayCurve = snapshot.curvePoints;
        paint_.kickOverlayReference = snapshot.referenceCurve;
    }
    const bool waves = showsKickWaves(snapshot);
    const bool kept = paint_.kickLayerValid && paint_.kickLayerArea == area && paint_.kickLayerBase == paint_.baseMade &&
                      paint_.kickLayerShows && paint_.kickLayerWaves == waves && !hasLoneBin(snapshot.kickWave) &&
                      !hasLoneBin(*paint_.kickLayerShows);

    std::vector<platform::IRect> clips;
    bool drawn = false;
    paint_.kickStripsOnly = false;
    paint_.kickStrips.clear();
    if (kept && !waves) {
        drawn = true;  // the base alone, as before
        paint_.kickStripsOnly = true;
    } else if (kept) {
        // The device columns of each changed bin's pieces (from the bin
        // before it to the bin after it), with the outlines' reach.
        const lattisrender::Rect& plot = lattisrender::plotRect;
        const double binWidth = plot.width / static_cast<double>(lattiskick::kBins);
        std::vector<char> marked(static_cast<std::size_t>(area.width), 0);
        bool any = false;
        for (int i = 0; i < lattiskick::kBins; ++i) {
            if (binDrawsAlike(paint_.kickLayerShows->bins[static_cast<std::size_t>(i)],
                           snapshot.kickWave.bins[static_cast<std::size_t>(i)]))
                continue;
            any = true;
            const double from = scale * (plot.x + (i - 0.5) * binWidth), to = scale * (plot.x + (i + 1.5) * binWidth);
            const int c0 = std::clamp(static_cast<int>(std::floor(from)) - kKickReach - area.x, 0, area.width);
            const int c1 = std::clamp(static_cast<int>(std::ceil(to)) + kKickReach - area.x, 0, area.width);
            std::fill(marked.begin() + c0, marked.begin() + c1, 1);
        }
        for (const auto& [c0, c1] : columnRuns(marked)) {
            copyColumns(base, layer, c0, c1, 0, base.height);
            clips.push_back({area.x + c0, area.y, c1 - c0, area.height});
        }
        if (any) ++paint_.kickLayerStrips;
        drawn = true;
        paint_.kickStripsOnly = true;
        paint_.kickStrips = clips;
    }
    if (!drawn) {
        copyColumns(base, layer, 0, area.width, 0, base.height);
        ++paint_.kickLayerWholeDraws;
    }
    if (!drawn) {
        // The lines and shapes over the waves wherever they draw.
        clips.assign(1, area);
    }
    if (!clips.empty()) {
        {
            platform::RasterCanvas piece(layer, {area.x, area.y});
            if (waves) drawWaves(piece, clips);
            piece.flush();
        }
        for (const RackWindowsView::PaintState::OverlayPicture& picture : paint_.kickOverlay)
            for (const platform::IRect& clip : clips)
                blendPicture(layer, area, picture.pixels, picture.at, picture.opaque, clip.x - area.x, clip.right() - area.x);
    }
    if (!paint_.kickLayerShows) paint_.kickLayerShows = std::make_unique<lattiskick::Snapshot>();
    *paint_.kickLayerShows = snapshot.kickWave;
    paint_.kickLayerWaves = waves;
    paint_.kickLayerArea = area;
    paint_.kickLayerBase = paint_.baseMade;
    paint_.kickLayerValid = true;
    return true;
}

}  // namespace vask::lattiseditor
