#include "lattis/render/photo_cache.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/raster_canvas.h"

namespace vask::photo_cache {

bool sameKey(const Key& a, const Key& b) noexcept {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height && a.scaleX == b.scaleX &&
           a.scaleY == b.scaleY && a.opacity == b.opacity;
}

bool usable(const Asset& asset) noexcept {
    return asset.width >= 1 && asset.width <= 2048 && asset.height >= 1 && asset.height <= 2048 &&
           asset.pixels.size() == static_cast<std::size_t>(asset.width) * asset.height * 4u;
}

std::optional<GdiRaster> rasterize(const Asset& asset, const Key& key) {
    if (!usable(asset)) return std::nullopt;
    const double x = static_cast<double>(key.x) * key.scaleX, y = static_cast<double>(key.y) * key.scaleY;
    const double w = static_cast<double>(key.width) * key.scaleX, h = static_cast<double>(key.height) * key.scaleY;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h)) return std::nullopt;
    if (std::abs(x) > 100000 || std::abs(y) > 100000 || w > maxRasterWidth || h > maxRasterHeight) return std::nullopt;
    const double left = std::floor(x), top = std::floor(y);
    const double right = std::ceil(x + w), bottom = std::ceil(y + h);
    const double rasterWidth = right - left, rasterHeight = bottom - top;
    if (rasterWidth < 1 || rasterWidth > maxRasterWidth || rasterHeight < 1 || rasterHeight > maxRasterHeight)
        return std::nullopt;
    try {
        platform::Image source = platform::Image::create(static_cast<int>(asset.width), static_cast<int>(asset.height));
        platform::Image target = platform::Image::create(static_cast<int>(rasterWidth), static_cast<int>(rasterHeight));
        if (!source.valid() || !target.valid()) return std::nullopt;
        std::memcpy(source.pixels(), asset.pixels.data(), asset.pixels.size());
        const double W = asset.width, H = asset.height;
        const double k = std::max(h / H, w / W);
        const double sw = std::min(w / k, W), sh = std::min(h / k, H);
        platform::ImageDrawOptions options;
        options.interpolation = platform::Interpolation::HighQuality;
        options.edge = platform::EdgeMode::TileFlip;
        options.alpha = std::clamp(key.opacity, 0.0f, 1.0f);
        {
            platform::RasterCanvas canvas(target);
            canvas.drawImage(source.view(),
                             {static_cast<float>(x - left), static_cast<float>(y - top), static_cast<float>(w),
                              static_cast<float>(h)},
                             {static_cast<float>((W - sw) / 2), static_cast<float>((H - sh) / 2),
                              static_cast<float>(sw), static_cast<float>(sh)},
                             options);
            canvas.flush();
        }
        return GdiRaster{static_cast<int>(left), static_cast<int>(top), std::move(target)};
    } catch (...) {
        return std::nullopt;
    }
}

void Cache::clear() noexcept {
    raster.reset();
    key.reset();
    asset.reset();
}

}  // namespace vask::photo_cache
