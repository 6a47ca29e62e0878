#include "lattis/editor/column_picture.h"

#include <algorithm>

namespace vask::lattiseditor {

namespace {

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

}  // namespace

bool makeColumnPicture(const platform::ImageView& scratch, platform::IPoint origin, bool opaque, ColumnPicture& picture) {
    const int w = scratch.width, h = scratch.height;
    const std::size_t stride = static_cast<std::size_t>(scratch.strideBytes) / sizeof(std::uint32_t);
    const std::uint32_t* pixels = scratch.pixels;
    int top = h, bottom = 0, left = w, right = 0;
    for (int y = 0; y < h; ++y) {
        const std::uint32_t* row = pixels + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < w; ++x) {
            if (row[x] == 0) continue;
            top = std::min(top, y), bottom = std::max(bottom, y + 1);
            left = std::min(left, x), right = std::max(right, x + 1);
        }
    }
    if (bottom <= top) return false;
    picture.at = {origin.x + left, origin.y + top, right - left, bottom - top};
    picture.opaque = opaque;
    picture.starts.clear();
    picture.runs.clear();
    for (int x = left; x < right; ++x) {
        picture.starts.push_back(static_cast<std::uint32_t>(picture.runs.size()));
        for (int y = top; y < bottom;) {
            const std::uint32_t p = pixels[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x)];
            int end = y + 1;
            while (end < bottom && pixels[static_cast<std::size_t>(end) * stride + static_cast<std::size_t>(x)] == p) ++end;
            if (p != 0) picture.runs.push_back({origin.y + y, origin.y + end, p});
            y = end;
        }
    }
    picture.starts.push_back(static_cast<std::uint32_t>(picture.runs.size()));
    return true;
}

void blendColumns(const platform::ImageView& layer, const platform::IRect& area, const ColumnPicture& picture,
                  const platform::IRect& clip) {
    const int x0 = std::max(clip.x, picture.at.x), x1 = std::min(clip.right(), picture.at.right());
    const int y0 = std::max(clip.y, area.y), y1 = std::min(clip.bottom(), area.bottom());
    const std::uint32_t half = picture.opaque ? 0x007f007fu : 0x00800080u;
    for (int x = x0; x < x1; ++x) {
        const auto c = static_cast<std::size_t>(x - picture.at.x);
        for (std::uint32_t k = picture.starts[c]; k < picture.starts[c + 1]; ++k) {
            const ColumnPicture::Run& run = picture.runs[k];
            const std::uint32_t s = run.pixel, a = 255u - (s >> 24);
            for (int y = std::max(run.top, y0), end = std::min(run.bottom, y1); y < end; ++y) {
                std::uint32_t& to = layer.row(y - area.y)[x - area.x];
                to = s + scaledPixel(to, a, half);
            }
        }
    }
}

}  // namespace vask::lattiseditor
