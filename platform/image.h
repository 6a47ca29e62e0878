#pragma once
// Pixel images of the drawing layer, the stand-in for GDI+ bitmaps in
// PixelFormat32bppPARGB: 32-bit premultiplied ARGB, one uint32 per pixel
// (0xAARRGGBB, so B, G, R, A in memory on x86-64), rows top to bottom.
// This is also Cairo's CAIRO_FORMAT_ARGB32.
#include "platform/colour.h"
#include "platform/geometry.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vask::platform {

// Largest side of any image the layer makes.
inline constexpr int kMaxImageSide = 16384;

// Which pixels an image holds, as a number: a new one, never given out
// before in this process, whenever the image is made and whenever anything
// may write its pixels (a canvas drawing into it, direct pixel access, a
// copy or an assignment into it). A picture known by its generation (the
// digest of a drawing that shows it, a copy of it kept elsewhere) is the
// same picture exactly while the generation stays, whatever the allocator
// does with the addresses of images made and freed meanwhile.
class PixelGeneration {
public:
    PixelGeneration() noexcept : value_(next()) {}
    std::uint64_t value() const noexcept { return value_; }
    // The pixels may be written: another number.
    void advance() noexcept { value_ = next(); }

private:
    static std::uint64_t next() noexcept;
    std::uint64_t value_;
};

// Pixels owned elsewhere (a buffer of the editor, a mapped read-back), or
// an image's own seen through a view.
struct ImageView {
    std::uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int strideBytes = 0;  // at least width * 4, a multiple of 4
    // The generation of the image the pixels belong to; null for pixels
    // kept outside any image (a drawing's digest then reads the pixels).
    PixelGeneration* generation = nullptr;

    bool valid() const noexcept {
        return pixels && width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
               strideBytes >= width * 4 && strideBytes % 4 == 0;
    }
    std::uint32_t* row(int y) const noexcept {
        return reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(pixels) + static_cast<long>(y) * strideBytes);
    }
    std::uint32_t at(int x, int y) const noexcept { return row(y)[x]; }
    // The pixels of `area` (inside the view), of the same generation.
    ImageView part(const IRect& area) const noexcept {
        return {row(area.y) + area.x, area.width, area.height, strideBytes, generation};
    }
    // Something wrote the pixels (a writer that takes a view and writes
    // through it says so).
    void wrote() const noexcept {
        if (generation) generation->advance();
    }
};

// Pixels with a generation: every way to write them (a canvas drawing into
// the image, `pixels()`, `setPixel`, `fill`, `view()` of a non-const
// image, an assignment) gives the image a new generation, so a picture
// redrawn into the same memory, or a new image where a freed one lay, is
// never taken for the pixels seen before. Read through the const members
// (`view() const`), which leave the generation as it is.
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

    // A copy or an assignment has a generation of its own.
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
    // Write access: the pixels are taken to change.
    std::uint32_t* pixels() noexcept {
        wrote();
        return data_;
    }
    const std::uint32_t* pixels() const noexcept { return data_; }
    std::uint32_t pixel(int x, int y) const noexcept { return data_[static_cast<std::size_t>(y) * width_ + x]; }
    void setPixel(int x, int y, std::uint32_t premultiplied) noexcept {
        wrote();
        data_[static_cast<std::size_t>(y) * width_ + x] = premultiplied;
    }
    // Fills every pixel with a colour (premultiplied on the way in).
    void fill(Argb colour) noexcept;
    // A view to write through (a canvas, a copy into it): the pixels are
    // taken to change, now and with every drawing of a canvas over the view.
    ImageView view() noexcept {
        wrote();
        return {data_, width_, height_, width_ * 4, generation_.get()};
    }
    // A read-only use of the image through the same view type.
    ImageView view() const noexcept { return {data_, width_, height_, width_ * 4, generation_.get()}; }
    // The number of the pixels the image holds now (0 for an empty image).
    std::uint64_t generation() const noexcept { return generation_ ? generation_->value() : 0; }

private:
    void wrote() noexcept {
        if (generation_) generation_->advance();
    }
    // Gives a valid image its generation (the image emptied when memory
    // runs out).
    void takeGeneration() noexcept;

    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint32_t> pixels_;  // owned pixels (none for an image over others')
    std::uint32_t* data_ = nullptr;      // pixels_.data() or the pixels kept elsewhere
    // Kept apart from the image, so a view made before a move still finds it.
    std::unique_ptr<PixelGeneration> generation_;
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
