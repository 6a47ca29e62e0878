#pragma once
// What the LATTIS canvas draws with and keeps between frames: the two brand
// images, the three theme cards, the built-in backdrop painting with its two
// device-sized raster caches, the font cache of the text operation and the
// scratch point list. The editor view owns one CanvasResources; a canvas
// (shared_canvas.h) borrows it for one frame. UI thread only.
#include <array>
#include <cstdint>
#include <vector>

#include "lattis/render/photo_cache.h"
#include "lattis/render/rect.h"
#include "platform/canvas.h"
#include "platform/image.h"
#include "platform/layer_blend.h"

namespace vask::lattiseditor {

// Fonts of the text operation, 96 entries. An entry's key is
// round(size x 100) (halves away from zero) + 10000 when bold + 20000 when
// mono; -1 marks an empty entry. Entries are found in order; a missing key
// takes the first empty entry; when all 96 hold other keys there is no font
// (the text is not drawn). Fonts stay until clear().
class FontCache {
public:
    static constexpr int capacity = 96;

    // The key of a font; -1 for a size that is not finite or beyond +-99999.
    static int key(float size, bool bold, bool mono) noexcept;
    // The cached font, made when missing (raising `created`); null when the
    // cache is full or the size cannot be keyed.
    const platform::Font* find(float size, bool bold, bool mono, std::uint64_t& created);
    void clear() noexcept;
    int used() const noexcept;
    int keyAt(int entry) const noexcept { return entries_[static_cast<std::size_t>(entry)].key; }

private:
    struct Entry {
        int key = -1;
        platform::Font font;
    };
    std::array<Entry, capacity> entries_{};
};

// One cached rasterisation of the backdrop painting: the request it was made
// for (x, y, width, height, x scale, y scale, opacity), the device rectangle
// and the pixels. A valid slot without pixels draws nothing until the
// request changes.
struct BackdropSlot {
    std::array<float, 7> key{};
    platform::IRect device{};
    bool valid = false;
    platform::Image bitmap;

    void clear() noexcept;
};

// The 7-value key of a backdrop request; NaN never equals anything.
bool sameBackdropKey(const std::array<float, 7>& a, const std::array<float, 7>& b) noexcept;

// A drawing kept as pixels (SharedGdiCanvas::keptDrawing): the device
// pixels of its box just before it was drawn and just after, and, once it
// was found over other pixels again and again, what its layers do to them.
struct KeptDrawing {
    std::uint64_t key = 0;
    platform::IRect box{};
    platform::Image before, after;
    std::uint64_t used = 0;  // the use count when last drawn or copied
    int misses = 0;          // uses in a row that found other pixels under it
    platform::LayerBlend blend;
    bool blendTried = false;  // learnt, or found not to hold
};

struct CanvasResources {
    enum Brand { wordmark = 0, logo = 1 };
    std::array<platform::Image, 2> brand;
    std::array<platform::Image, 3> themeCards;
    std::array<bool, 3> themeCardDecoded{};
    platform::Image painting;
    bool paintingDecoded = false;
    // Slot 0 serves backdrop rectangles wider than 600 logical units, slot 1 the others.
    std::array<BackdropSlot, 2> backdrop;
    // The previewed backdrop photo's raster (kept until the photo goes).
    photo_cache::Cache photo;
    FontCache fonts;
    std::vector<platform::PointF> points;
    // Rasterisations of the backdrop painting since the last reset (a count
    // for tests and the benchmark).
    std::uint64_t backdropRasterisations = 0;
    std::uint64_t photoRasterisations = 0;
    // Kept drawings (at most keptDrawingCapacity; the least recently used
    // goes), how often one was asked for and how often its pixels were copied.
    static constexpr std::size_t keptDrawingCapacity = 64;
    std::vector<KeptDrawing> keptDrawings;
    std::uint64_t keptDrawingUses = 0, keptDrawingCopies = 0;
    // Kept drawings made through their layers' numbers; at most one
    // drawing's numbers are learnt a paint (paintSerial moves on with each).
    std::uint64_t keptDrawingBlends = 0;
    std::uint64_t paintSerial = 0, learntInPaint = 0;

    // Decodes the wordmark and the logo; false when either is missing.
    bool loadBrandImages();
    // Decodes theme card `index` (0..2) and the painting on first use; a
    // failed decode is not tried again until release().
    const platform::Image* themeCard(int index);
    const platform::Image* backdropPainting();
    // Frees images, caches and fonts and clears the decoded flags.
    void release() noexcept;
};

}  // namespace vask::lattiseditor
