// The curve view's wave layer: the plot part's kept base with the waves
// under the curve over it (KICK: the two key channels' kick waves; SYNC:
// the chosen waves of the phase-bucket sweep and its playhead), kept
// between frames while a capture writes its next bins.
//
// The waves are drawn column by column (a band between the bins' maxima
// and minima and the two outlines: platform/column_curves.h), so a device
// column's pixels follow from the bins whose pieces reach it alone. From
// one capture to the next only the columns around the bins that changed (a
// capture's newest bins; every bin written before, at a new trigger or
// cycle) and, in SYNC, where the playhead was and is get the base copied
// back and the waves drawn again under a clip of just those columns; the
// playhead and then the lines and shapes over the waves are blended over
// those columns from their own pixels. The layer then equals the waves,
// playhead and curves drawn whole over the base. The frame is drawn over
// the layer without base, waves, playhead and curves.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "lattis/editor/column_picture.h"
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
constexpr int kWaveReach = 3;

// Device columns around the playhead drawn again where it was and is.
constexpr int kPlayheadReach = 3;

// Whether a bin draws alike in the kick waves (the gain is not drawn).
bool binDrawsAlike(const lattiskick::Bin& a, const lattiskick::Bin& b) noexcept {
    if (a.valid != b.valid) return false;
    if (!a.valid) return true;
    return a.keyLeftMin == b.keyLeftMin && a.keyLeftMax == b.keyLeftMax && a.keyRightMin == b.keyRightMin &&
           a.keyRightMax == b.keyRightMax;
}

// Whether a bin draws alike in the SYNC waves `source` shows.
bool binDrawsAlike(const lattiswave::Bin& a, const lattiswave::Bin& b, std::uint32_t source) noexcept {
    if (a.present != b.present) return false;
    if (!a.present) return true;
    const bool input = source == 1 || source == 3 || source == 5;
    const bool key = source == 2 || source == 3 || source == 6;
    const bool output = source >= 4 && source <= 6;
    return (!input || (a.inputMin == b.inputMin && a.inputMax == b.inputMax)) &&
           (!key || (a.keyMin == b.keyMin && a.keyMax == b.keyMax)) &&
           (!output || (a.outputMin == b.outputMin && a.outputMax == b.outputMax));
}

// Whether the curve view draws waves for `s` (else a message or nothing).
bool showsCurveWaves(const lattisrender::Snapshot& s) noexcept {
    if (s.mode == 0) {
        const lattiswave::Snapshot& w = s.syncWave;
        return s.waveSource != 0 && s.syncWaveValid && w.capturing;
    }
    const lattiskick::Snapshot& k = s.kickWave;
    return s.kickWaveValid && k.keyConnected && k.triggerCount != 0 &&
           std::any_of(k.bins.begin(), k.bins.end(), [](const lattiskick::Bin& b) { return b.valid; });
}

// A valid bin without a valid neighbour is drawn as a line through the
// general route, whose pixels under a clip of columns may differ.
template <typename Bins, typename Valid>
bool hasLoneBin(const Bins& bins, Valid valid) noexcept {
    const int n = static_cast<int>(bins.size());
    for (int i = 0; i < n; ++i) {
        const auto at = [&](int j) { return j >= 0 && j < n && valid(bins[static_cast<std::size_t>(j)]); };
        if (at(i) && !at(i - 1) && !at(i + 1)) return true;
    }
    return false;
}
bool hasLoneBin(const lattiskick::Snapshot& k) noexcept {
    return hasLoneBin(k.bins, [](const lattiskick::Bin& b) { return b.valid; });
}
bool hasLoneBin(const lattiswave::Snapshot& w) noexcept {
    return hasLoneBin(w.bins, [](const lattiswave::Bin& b) { return b.present; });
}

// Transparent pixels in `area` of `pixels` (device rectangle, inside it).
void clearPixels(const platform::ImageView& pixels, const platform::IRect& area) noexcept {
    for (int y = area.y; y < area.bottom(); ++y) std::fill(pixels.row(y) + area.x, pixels.row(y) + area.right(), 0u);
}

}  // namespace

bool RackWindowsView::pictureScratch(const platform::IRect& area) {
    // The window's piece, holding the window's pixels from its corner on:
    // each drawing is made at the whole frame's device coordinates. Cairo
    // places a stroke's edges from device coordinates in floating point, so
    // under a device offset an edge may round 1/256 of a pixel apart (a
    // level of a pixel's colour) from where the whole frame puts it.
    if (paint_.piece.width() < area.right() || paint_.piece.height() < area.bottom())
        paint_.piece = platform::Image::create(std::max(area.right(), paint_.piece.width()),
                                               std::max(area.bottom(), paint_.piece.height()));
    return paint_.piece.valid();
}

RackWindowsView::PaintState::WaveTexts RackWindowsView::waveTexts(const lattisrender::Snapshot& s) {
    PaintState::WaveTexts t;
    t.overRange = lattisrender::wavesOverRange(s);
    t.status = s.displayStatus;
    t.notice = s.notice;
    if (s.mode == 0) {
        const lattiswave::Snapshot& w = s.syncWave;
        t.valid = s.syncWaveValid;
        t.active = w.capturing;
        t.anyBin = std::any_of(w.bins.begin(), w.bins.end(), [](const lattiswave::Bin& b) { return b.present; });
        return t;
    }
    const lattiskick::Snapshot& k = s.kickWave;
    t.valid = s.kickWaveValid;
    t.connected = k.keyConnected;
    t.anyBin = std::any_of(k.bins.begin(), k.bins.end(), [](const lattiskick::Bin& b) { return b.valid; });
    t.active = k.active;
    t.triggers = k.triggerCount;
    t.phaseIncrement = k.phaseIncrement;
    t.sampleRate = k.sampleRate;
    return t;
}

bool RackWindowsView::updateCurveWaveLayer(
    const lattisrender::Snapshot& snapshot, const platform::IRect& area, float scale, float scaleY,
    const std::function<void(platform::Canvas&, std::span<const platform::IRect>)>& drawWaves,
    const std::function<int(platform::Canvas&, int, lattisrender::Colour&)>& drawOverlayOp,
    const std::function<bool(platform::Canvas&, lattisrender::Colour&)>& drawPlayhead) {
    // Only the min/max waves without peak marks go column by column.
    if (!snapshot.curveVisible || (snapshot.mode != 0 && snapshot.mode != 1) || snapshot.historyStyle != 0 ||
        snapshot.historyPeakMarks || !paint_.baseValid || paint_.baseArea != area || !(scale > 0) || !std::isfinite(scale) ||
        !(scaleY > 0) || !std::isfinite(scaleY)) {
        paint_.waveLayerValid = false;
        return false;
    }
    const bool sync = snapshot.mode == 0;
    if (paint_.waveLayer.width() != area.width || paint_.waveLayer.height() != area.height) {
        paint_.waveLayer = platform::Image::create(area.width, area.height);
        paint_.waveLayerValid = false;
        if (!paint_.waveLayer.valid()) return false;
    }
    const platform::ImageView layer = paint_.waveLayer.view(), base = paint_.base.view();
    // The lines and shapes over the waves, each alone: made with the base.
    const bool overlayKept = paint_.waveOverlayBase == paint_.baseMade && paint_.waveLayerValid &&
                             paint_.waveLayerArea == area && paint_.waveOverlayCurve == snapshot.curvePoints &&
                             paint_.waveOverlayReference == snapshot.referenceCurve;
    if (!overlayKept) {
        paint_.waveLayerValid = false;
        paint_.waveOverlay.clear();
        if (!pictureScratch(area)) return false;
        lattisrender::Colour colour = 0;
        int count = 1;
        for (int op = 0; op < count; ++op) {
            clearPixels(paint_.piece.view(), area);
            {
                platform::RasterCanvas piece(paint_.piece.view());
                count = drawOverlayOp(piece, op, colour);
                piece.flush();
            }
            if (op >= count) break;
            ColumnPicture picture;
            if (makeColumnPicture(paint_.piece.view().part(area), {area.x, area.y}, (colour >> 24) == 0xFF, picture))
                paint_.waveOverlay.push_back(std::move(picture));
        }
        paint_.waveOverlayBase = paint_.baseMade;
        paint_.waveOverlayCurve = snapshot.curvePoints;
        paint_.waveOverlayReference = snapshot.referenceCurve;
    }
    const bool waves = showsCurveWaves(snapshot);
    const bool lone = sync ? hasLoneBin(snapshot.syncWave) : hasLoneBin(snapshot.kickWave);
    const bool shownLone = sync ? paint_.waveLayerSync && hasLoneBin(*paint_.waveLayerSync)
                                : paint_.waveLayerKick && hasLoneBin(*paint_.waveLayerKick);
    const bool kept = paint_.waveLayerValid && paint_.waveLayerArea == area && paint_.waveLayerBase == paint_.baseMade &&
                      paint_.waveLayerMode == snapshot.mode &&
                      (sync ? paint_.waveLayerSync != nullptr : paint_.waveLayerKick != nullptr) &&
                      paint_.waveLayerWaves == waves && !lone && !shownLone;

    // SYNC's playhead: where it stands now (device column of its line).
    const lattisrender::Rect& plot = lattisrender::plotRect;
    std::optional<float> playhead;
    if (sync && waves) playhead = snapshot.syncWave.phase;
    const auto playheadColumn = [&](float phase) {
        return static_cast<int>(std::floor(scale * (plot.x + phase * plot.width))) - area.x;
    };
    const bool playheadMoved = playhead != paint_.playheadShown || !kept;
    if (playheadMoved) {
        // Drawn alone into the device columns around it.
        paint_.playhead.clear();
        if (playhead) {
            constexpr int kHalf = 6;
            const int column = playheadColumn(*playhead);
            const int left = std::clamp(column - kHalf, 0, area.width), right = std::clamp(column + kHalf + 1, 0, area.width);
            if (right > left) {
                if (!pictureScratch(area)) return false;
                const platform::IRect columns{area.x + left, area.y, right - left, area.height};
                clearPixels(paint_.piece.view(), columns);
                lattisrender::Colour colour = 0;
                bool drew = false;
                {
                    platform::RasterCanvas piece(paint_.piece.view());
                    drew = drawPlayhead(piece, colour);
                    piece.flush();
                }
                ColumnPicture picture;
                if (drew && makeColumnPicture(paint_.piece.view().part(columns), {columns.x, columns.y},
                                              (colour >> 24) == 0xFF, picture))
                    paint_.playhead.push_back(std::move(picture));
            }
        }
    }

    std::vector<platform::IRect> clips;
    bool drawn = false;
    paint_.waveStripsOnly = false;
    paint_.waveStrips.clear();
    if (kept && !waves) {
        drawn = true;  // the base alone, as before
        paint_.waveStripsOnly = true;
    } else if (kept) {
        // The device columns of each changed bin's pieces (from the bin
        // before it to the bin after it), with the outlines' reach, in the
        // rows the waves reach (SYNC's lane; KICK's fill the plot); where
        // the playhead was and is, from top to bottom.
        const int bins = sync ? lattiswave::kBins : lattiskick::kBins;
        const double binWidth = plot.width / static_cast<double>(bins);
        int top = 0, bottom = area.height;
        if (sync) {
            top = std::clamp(static_cast<int>(std::floor(scaleY * lattisrender::syncWavesTop)) - kWaveReach - area.y, 0,
                             area.height);
            bottom = std::clamp(static_cast<int>(std::ceil(scaleY * lattisrender::syncWavesBottom)) + kWaveReach - area.y,
                                top, area.height);
        }
        std::vector<char> marked(static_cast<std::size_t>(area.width), 0), whole(marked);
        bool any = false;
        for (int i = 0; i < bins; ++i) {
            const std::size_t b = static_cast<std::size_t>(i);
            if (sync ? binDrawsAlike(paint_.waveLayerSync->bins[b], snapshot.syncWave.bins[b], snapshot.waveSource)
                     : binDrawsAlike(paint_.waveLayerKick->bins[b], snapshot.kickWave.bins[b]))
                continue;
            any = true;
            const double from = scale * (plot.x + (i - 0.5) * binWidth), to = scale * (plot.x + (i + 1.5) * binWidth);
            const int c0 = std::clamp(static_cast<int>(std::floor(from)) - kWaveReach - area.x, 0, area.width);
            const int c1 = std::clamp(static_cast<int>(std::ceil(to)) + kWaveReach - area.x, 0, area.width);
            std::fill(marked.begin() + c0, marked.begin() + c1, 1);
        }
        if (playheadMoved) {
            for (const std::optional<float>& phase : {paint_.playheadShown, playhead}) {
                if (!phase) continue;
                any = true;
                const int column = playheadColumn(*phase);
                const int c0 = std::clamp(column - kPlayheadReach, 0, area.width);
                const int c1 = std::clamp(column + kPlayheadReach + 1, 0, area.width);
                std::fill(whole.begin() + c0, whole.begin() + c1, 1);
            }
        }
        // Whole columns first; the lane's columns where they are not whole
        // (the clip keeps at most kMaxColumnRuns rectangles in all).
        const auto wholeRuns = columnRuns(whole, 4);
        for (const auto& [c0, c1] : wholeRuns) std::fill(marked.begin() + c0, marked.begin() + c1, 0);
        const auto addRuns = [&](const std::vector<std::pair<int, int>>& runs, int t, int b) {
            for (const auto& [c0, c1] : runs) {
                copyColumns(base, layer, c0, c1, t, b);
                clips.push_back({area.x + c0, area.y + t, c1 - c0, b - t});
            }
        };
        addRuns(wholeRuns, 0, area.height);
        if (bottom > top) addRuns(columnRuns(marked, kMaxColumnRuns - wholeRuns.size()), top, bottom);
        if (any) ++paint_.waveLayerStrips;
        drawn = true;
        paint_.waveStripsOnly = true;
        paint_.waveStrips = clips;
    }
    if (!drawn) {
        copyColumns(base, layer, 0, area.width, 0, base.height);
        ++paint_.waveLayerWholeDraws;
        // The lines and shapes over the waves wherever they draw.
        clips.assign(1, area);
    }
    if (!clips.empty()) {
        {
            platform::RasterCanvas piece(layer, {area.x, area.y});
            if (waves) drawWaves(piece, clips);
            piece.flush();
        }
        for (const std::vector<ColumnPicture>* pictures : {&paint_.playhead, &paint_.waveOverlay})
            for (const ColumnPicture& picture : *pictures)
                for (const platform::IRect& clip : clips) blendColumns(layer, area, picture, clip);
    }
    if (sync) {
        if (!paint_.waveLayerSync) paint_.waveLayerSync = std::make_unique<lattiswave::Snapshot>();
        *paint_.waveLayerSync = snapshot.syncWave;
    } else {
        if (!paint_.waveLayerKick) paint_.waveLayerKick = std::make_unique<lattiskick::Snapshot>();
        *paint_.waveLayerKick = snapshot.kickWave;
    }
    paint_.playheadShown = playhead;
    paint_.waveLayerWaves = waves;
    paint_.waveLayerMode = snapshot.mode;
    paint_.waveLayerArea = area;
    paint_.waveLayerBase = paint_.baseMade;
    paint_.waveLayerValid = true;
    return true;
}

}  // namespace vask::lattiseditor
