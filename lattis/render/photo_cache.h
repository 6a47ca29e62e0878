#pragma once
// The backdrop photo as the canvas draws it: the asset (the previewed
// pixels with a serial of their own) rasterised once into a device-sized
// bitmap for a destination rectangle, a window scale and an opacity, and
// cached until one of those or the photo changes. UI thread only.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/image.h"

namespace vask::photo_cache {

// Premultiplied BGRA pixels (one little-endian ARGB word per pixel), rows
// top to bottom; `serial` is new for every new photo.
struct Asset {
    std::uint64_t serial = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// Destination x, y, width, height (logical units), horizontal and vertical
// scale (window size / 1120 and / 776), opacity 0..1.
struct Key {
    float x = 0, y = 0, width = 0, height = 0, scaleX = 0, scaleY = 0, opacity = 0;
};
// All seven values equal (a NaN never equals anything).
bool sameKey(const Key& a, const Key& b) noexcept;
// An asset the canvas may draw: 1..2048 a side, exactly width x height x 4 bytes.
bool usable(const Asset& asset) noexcept;

inline constexpr int maxRasterWidth = 2560;
inline constexpr int maxRasterHeight = 1900;

// A rasterised photo at its device position (pixels).
struct GdiRaster {
    int left = 0;
    int top = 0;
    platform::Image bitmap;
};

// The photo covering the destination without distortion (a centred crop),
// its alpha multiplied by the opacity, edges mirrored. Empty when the
// device rectangle is not finite, lies beyond +-100,000 pixels or is larger
// than 2560 x 1900, or a bitmap cannot be made.
std::optional<GdiRaster> rasterize(const Asset& asset, const Key& key);

// The raster of the newest request with the asset and key it was made for.
struct Cache {
    std::shared_ptr<const Asset> asset;
    std::optional<Key> key;
    std::optional<GdiRaster> raster;
    bool hasAsset() const noexcept { return asset != nullptr; }
    // Drops the raster, then the asset.
    void clear() noexcept;
};

}  // namespace vask::photo_cache
