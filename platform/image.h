#pragma once
// Pixel images of the drawing layer, the stand-in for GDI+ bitmaps in
// PixelFormat32bppPARGB: 32-bit premultiplied ARGB, one uint32 per pixel
// (0xAARRGGBB, so B, G, R, A in memory on x86-64), rows top to bottom.
// This is also Cairo's CAIRO_FORMAT_ARGB32.
#include "platform/colour.h"
#include "platform/geometry.h"

#include <cstdint>
#include <vector>

namespace vask::platform {

// Largest side of any image the layer makes.
inline constexpr int kMaxImageSide = 16384;

// Pixels owned elsewhere (a buffer of the editor, a mapped read-back).
struct ImageView {
    std::uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int strideBytes = 0;  // at least width * 4, a multiple of 4

    bool valid() const noexcept {
        return pixels && width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
               strideBytes >= width * 4 && strideBytes % 4 == 0;
    }
    std::uint32_t* row(int y) const noexcept {
        return reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(pixels) + static_cast<long>(y) * strideBytes);
    }
    std::uint32_t at(int x, int y) const noexcept { return row(y)[x]; }
};

class Image {
public:
    Image() = default;
    // A transparent image; an empty (invalid) image when a side is outside
    // 1..kMaxImageSide or memory runs out.
    static Image create(int width, int height);
    // An image over pixels kept elsewhere, rows width * 4 bytes apart (a
    // window's back buffer in a shared-memory segment of the X server). The
    // keeper must outlive the image; a copy of it owns its pixels. Empty
    // when the pointer is null or a side is outside 1..kMaxImageSide.
    static Image over(std::uint32_t* pixels, int width, int height) noexcept;

    Image(const Image& other);
    Image& operator=(const Image& other);
    Image(Image&& other) noexcept;
    Image& operator=(Image&& other) noexcept;
    ~Image() = default;

    bool valid() const noexcept { return width_ > 0; }
    // False for an image made by over().
    bool ownsPixels() const noexcept { return data_ == nullptr || data_ == pixels_.data(); }
    int width() const noexcept { return width_; }
    int height() const noexcept { return height_; }
    int strideBytes() const noexcept { return width_ * 4; }
    std::uint32_t* pixels() noexcept { return data_; }
    const std::uint32_t* pixels() const noexcept { return data_; }
    std::uint32_t pixel(int x, int y) const noexcept { return data_[static_cast<std::size_t>(y) * width_ + x]; }
    void setPixel(int x, int y, std::uint32_t premultiplied) noexcept {
        data_[static_cast<std::size_t>(y) * width_ + x] = premultiplied;
    }
    // Fills every pixel with a colour (premultiplied on the way in).
    void fill(Argb colour) noexcept;
    ImageView view() noexcept { return {data_, width_, height_, width_ * 4}; }
    // A read-only use of the image through the same view type.
    ImageView view() const noexcept { return {data_, width_, height_, width_ * 4}; }

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint32_t> pixels_;  // owned pixels (none for an image over others')
    std::uint32_t* data_ = nullptr;      // pixels_.data() or the pixels kept elsewhere
};

// A copy of the view's pixels.
Image copyImage(const ImageView& source);

// The smallest rectangle that holds every pixel with any ink (a pixel not 0
// in every channel); empty when the view is fully transparent.
IRect inkBounds(const ImageView& pixels) noexcept;

// The source scaled to width x height with an area-averaging filter when
// shrinking (the quality of WIC's Fant scaler) and bilinear when growing.
Image resizeImage(const ImageView& source, int width, int height);

}  // namespace vask::platform
