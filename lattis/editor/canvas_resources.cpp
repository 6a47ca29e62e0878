#include "lattis/editor/canvas_resources.h"

#include <cmath>

#include "platform/image_codec.h"

namespace vask::lattiseditor::artwork {
extern const unsigned char wordmark_png[];
extern const unsigned long wordmark_png_size;
extern const unsigned char logo_png[];
extern const unsigned long logo_png_size;
extern const unsigned char beach_painting_png[];
extern const unsigned long beach_painting_png_size;
extern const unsigned char theme_cream_png[];
extern const unsigned long theme_cream_png_size;
extern const unsigned char theme_graphite_png[];
extern const unsigned long theme_graphite_png_size;
extern const unsigned char theme_beach_png[];
extern const unsigned long theme_beach_png_size;
}  // namespace vask::lattiseditor::artwork

namespace vask::lattiseditor {

int FontCache::key(float size, bool bold, bool mono) noexcept {
    if (!std::isfinite(size) || std::fabs(size) > 99999.0f) return -1;
    const long hundredths = std::lround(static_cast<double>(size) * 100.0);
    return static_cast<int>(hundredths) + (bold ? 10000 : 0) + (mono ? 20000 : 0);
}

const platform::Font* FontCache::find(float size, bool bold, bool mono, std::uint64_t& created) {
    const int k = key(size, bold, mono);
    if (k == -1) return nullptr;
    for (Entry& e : entries_) {
        if (e.key == k) return &e.font;
        if (e.key < 0) {
            e.font = platform::Font(mono ? "Consolas" : "Segoe UI", size,
                                    bold ? platform::FontWeight::Bold : platform::FontWeight::Regular);
            e.key = k;
            ++created;
            return &e.font;
        }
    }
    return nullptr;
}

void FontCache::clear() noexcept {
    for (Entry& e : entries_) e.key = -1;
}

int FontCache::used() const noexcept {
    int n = 0;
    for (const Entry& e : entries_) n += e.key >= 0 ? 1 : 0;
    return n;
}

void BackdropSlot::clear() noexcept {
    valid = false;
    key = {};
    device = {};
    bitmap = platform::Image();
}

bool sameBackdropKey(const std::array<float, 7>& a, const std::array<float, 7>& b) noexcept {
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

bool CanvasResources::loadBrandImages() {
    brand[wordmark] = platform::decodeArtwork(artwork::wordmark_png, artwork::wordmark_png_size);
    brand[logo] = platform::decodeArtwork(artwork::logo_png, artwork::logo_png_size);
    return brand[wordmark].valid() && brand[logo].valid();
}

const platform::Image* CanvasResources::themeCard(int index) {
    if (index < 0 || index > 2) return nullptr;
    const auto i = static_cast<std::size_t>(index);
    if (!themeCardDecoded[i]) {
        themeCardDecoded[i] = true;
        static const unsigned char* const bytes[3] = {artwork::theme_cream_png, artwork::theme_graphite_png,
                                                      artwork::theme_beach_png};
        static const unsigned long* const sizes[3] = {&artwork::theme_cream_png_size, &artwork::theme_graphite_png_size,
                                                      &artwork::theme_beach_png_size};
        themeCards[i] = platform::decodeArtwork(bytes[i], *sizes[i]);
    }
    return themeCards[i].valid() ? &themeCards[i] : nullptr;
}

const platform::Image* CanvasResources::backdropPainting() {
    if (!paintingDecoded) {
        paintingDecoded = true;
        painting = platform::decodeArtwork(artwork::beach_painting_png, artwork::beach_painting_png_size);
    }
    return painting.valid() ? &painting : nullptr;
}

void CanvasResources::release() noexcept {
    for (platform::Image& image : brand) image = platform::Image();
    for (platform::Image& image : themeCards) image = platform::Image();
    themeCardDecoded = {};
    painting = platform::Image();
    paintingDecoded = false;
    for (BackdropSlot& slot : backdrop) slot.clear();
    photo.clear();
    fonts.clear();
    points.clear();
    points.shrink_to_fit();
    keptDrawings.clear();
    keptDrawings.shrink_to_fit();
}

}  // namespace vask::lattiseditor
