/*
 * Implements premultiplied ARGB images whose pixels carry a process-wide generation number, and
 * the copying, Cairo-backed resizing and ink-bound functions that work over views. An Image either
 * owns its pixels in a vector or points at pixels kept elsewhere, and data_ points at whichever
 * one is used. takeGeneration gives a valid image its heap-held PixelGeneration once its sides and
 * pixels are set. Copies own their pixels and take a fresh generation, while moves carry the
 * buffer and the generation along and leave the source empty.
 */
#include "platform/image.h"

#include <algorithm>
#include <atomic>
#include <cairo.h>
#include <cstring>
#include <new>
#include <utility>

namespace vask::platform {

std::uint64_t PixelGeneration::next() noexcept {
    // Process-wide, so no two images ever share a number.
    static std::atomic<std::uint64_t> counter{0};
    // Adding one to the old value makes the first number 1, so 0 stays free for generation() to
    // mean an empty image; relaxed order is enough because only the uniqueness of each number is
    // needed.
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

void Image::takeGeneration() noexcept {
    generation_.reset(new (std::nothrow) PixelGeneration());
    // When the generation cannot be allocated, the whole image is replaced by an empty one, so a
    // valid image never lacks a generation.
    if (!generation_) *this = Image();
}

Image Image::create(int width, int height) {
    Image image;
    if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide) return image;
    try {
        // The count is formed in size_t, so the largest allowed image, 16384 x 16384 = 268,435,456
        // pixels, does not overflow int; an allocation failure returns an empty image instead of
        // throwing.
        image.pixels_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0u);
    } catch (...) {
        return Image();
    }
    image.width_ = width;
    image.height_ = height;
    image.data_ = image.pixels_.data();
    image.takeGeneration();
    return image;
}

Image Image::over(std::uint32_t* pixels, int width, int height) noexcept {
    Image image;
    if (!pixels || width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide) return image;
    image.width_ = width;
    image.height_ = height;
    // data_ points at the caller's pixels while pixels_ stays empty, which is how ownsPixels tells
    // the two kinds apart.
    image.data_ = pixels;
    image.takeGeneration();
    return image;
}

Image::Image(const Image& other)
    : width_(other.width_),
      height_(other.height_),
      pixels_(other.data_, other.data_ + static_cast<std::size_t>(other.width_) * static_cast<std::size_t>(other.height_)) {
    // A copy of an image made by over() owns its pixels from here on; an empty source leaves data_
    // null and no generation.
    data_ = width_ > 0 ? pixels_.data() : nullptr;
    if (width_ > 0) takeGeneration();
}

Image& Image::operator=(const Image& other) {
    // Builds a temporary copy and moves it in, so the target ends with owned pixels and a new
    // generation.
    if (this != &other) *this = Image(other);
    return *this;
}

// The vector's storage and the generation move with it, so data_ and views
// made before stay valid; the source is left empty.
Image::Image(Image&& other) noexcept
    : width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)),
      pixels_(std::move(other.pixels_)),
      data_(std::exchange(other.data_, nullptr)),
      generation_(std::move(other.generation_)) {
    other.pixels_.clear();
}

// The moved-in pixels keep their own generation, which no other image had:
// the target shows other pixels than before.
Image& Image::operator=(Image&& other) noexcept {
    if (this != &other) {
        width_ = std::exchange(other.width_, 0);
        height_ = std::exchange(other.height_, 0);
        pixels_ = std::move(other.pixels_);
        data_ = std::exchange(other.data_, nullptr);
        generation_ = std::move(other.generation_);
        other.pixels_.clear();
    }
    return *this;
}

void Image::fill(Argb colour) noexcept {
    wrote();
    const std::uint32_t p = premultiply(colour);
    // premultiply runs once for the colour, and the result is written to all width x height
    // pixels; on an empty image the range is empty.
    std::fill(data_, data_ + static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), p);
}

Image copyImage(const ImageView& source) {
    if (!source.valid()) return Image();
    Image out = Image::create(source.width, source.height);
    if (!out.valid()) return out;
    // Rows are copied one by one because the source stride may exceed width * 4, while the new
    // image's rows are packed; each call to pixels() advances out's generation.
    for (int y = 0; y < source.height; ++y)
        std::memcpy(out.pixels() + static_cast<std::size_t>(y) * out.width(), source.row(y),
                    static_cast<std::size_t>(source.width) * 4);
    return out;
}

Image resizeImage(const ImageView& source, int width, int height) {
    if (!source.valid()) return Image();
    Image out = Image::create(width, height);
    if (!out.valid()) return out;
    // Both buffers are wrapped as Cairo surfaces without copying; Cairo reports an error status
    // for a stride it does not accept, which leaves ok false.
    cairo_surface_t* src = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(source.pixels),
                                                               CAIRO_FORMAT_ARGB32, source.width, source.height,
                                                               source.strideBytes);
    cairo_surface_t* dst = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(out.pixels()),
                                                               CAIRO_FORMAT_ARGB32, width, height, out.strideBytes());
    bool ok = cairo_surface_status(src) == CAIRO_STATUS_SUCCESS && cairo_surface_status(dst) == CAIRO_STATUS_SUCCESS;
    if (ok) {
        cairo_t* cr = cairo_create(dst);
        // Maps the destination onto the source: shrinking 200 x 100 to 50 x 50 scales by 0.25 and
        // 0.5.
        cairo_scale(cr, static_cast<double>(width) / source.width, static_cast<double>(height) / source.height);
        cairo_set_source_surface(cr, src, 0, 0);
        cairo_pattern_t* pattern = cairo_get_source(cr);
        cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
        // PAD repeats the edge pixels beyond the source, so the filter does not blend the border
        // with transparency.
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
        cairo_destroy(cr);
        cairo_surface_flush(dst);
    }
    cairo_surface_destroy(src);
    cairo_surface_destroy(dst);
    if (!ok) return Image();
    return out;
}

IRect inkBounds(const ImageView& pixels) noexcept {
    // left starts past the last column and top at -1, so the first row with ink sets every bound.
    int left = pixels.width, right = -1, top = -1, bottom = -1;
    for (int y = 0; y < pixels.height; ++y) {
        const std::uint32_t* row = pixels.row(y);
        int first = 0;
        while (first < pixels.width && row[first] == 0) ++first;
        if (first == pixels.width) continue;
        int last = pixels.width - 1;
        while (row[last] == 0) --last;
        if (top < 0) top = y;
        bottom = y;
        left = std::min(left, first);
        right = std::max(right, last);
    }
    if (top < 0) return {};
    // Example: a 4 x 3 view with ink only at (1,1) and (2,1) gives left 1, right 2, top and bottom
    // 1, so {1, 1, 2, 1}.
    return {left, top, right - left + 1, bottom - top + 1};
}

}  // namespace vask::platform
