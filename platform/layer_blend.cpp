#include "platform/layer_blend.h"

#include <algorithm>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <cstring>
#include <utility>

namespace vask::platform {

namespace {

bool opaque(std::uint32_t pixel) noexcept { return (pixel >> 24) == 0xFF; }

// A channel through one layer: a + d * b / 255, the product rounded as
// 8-bit compositing rounds it, the sum held at 255.
inline std::uint32_t through(std::uint32_t d, std::uint32_t a, std::uint32_t b) noexcept {
    const std::uint32_t t = d * b + 128;
    return std::min<std::uint32_t>(255, a + ((t + (t >> 8)) >> 8));
}

constexpr std::uint32_t kBlack = 0xFF000000u, kWhite = 0xFFFFFFFFu;

bool wideUsable() noexcept {
#if defined(__x86_64__)
    static const bool usable = __builtin_cpu_supports("avx2");
    return usable;
#else
    return false;
#endif
}

#if defined(__x86_64__)
// Sixteen channels (in 16-bit lanes) through a layer.
__attribute__((target("avx2"))) inline __m256i channels(__m256i d, __m256i a, __m256i b) {
    const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(d, b), _mm256_set1_epi16(128));
    return _mm256_add_epi16(a, _mm256_srli_epi16(_mm256_add_epi16(t, _mm256_srli_epi16(t, 8)), 8));
}

// The pixels of a run eight at a time, and-ed into `all`: how many were.
__attribute__((target("avx2"))) int andEight(const std::uint32_t* row, int length, std::uint32_t& all) {
    __m256i together = _mm256_set1_epi32(-1);
    int k = 0;
    for (; k + 8 <= length; k += 8)
        together = _mm256_and_si256(together, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + k)));
    const __m128i half = _mm_and_si128(_mm256_castsi256_si128(together), _mm256_extracti128_si256(together, 1));
    const __m128i quarter = _mm_and_si128(half, _mm_shuffle_epi32(half, _MM_SHUFFLE(1, 0, 3, 2)));
    all &= static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_and_si128(quarter, _mm_shuffle_epi32(quarter, _MM_SHUFFLE(2, 3, 0, 1)))));
    return k;
}

// The run's pixels eight at a time, each channel as in `through` (16-bit
// lanes: d * b + 128 is at most 65,153): how many were made.
__attribute__((target("avx2"))) int blendEight(std::uint32_t* row, int length,
                                               const std::vector<std::uint32_t> (&a)[LayerBlend::kMaxLayers],
                                               const std::vector<std::uint32_t> (&b)[LayerBlend::kMaxLayers],
                                               std::size_t first, int layers, const std::uint8_t* blockLayers) {
    const __m256i zero = _mm256_setzero_si256();
    int k = 0;
    for (; k + 8 <= length; k += 8) {
        // (A layer that leaves the eight pixels as they are gives them back
        // unchanged: passed over.)
        const unsigned changing = *blockLayers++;
        if (changing == 0) continue;
        __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + k));
        for (int layer = 0; layer < layers; ++layer) {
            if (!(changing & (1u << layer))) continue;
            const std::size_t at = first + static_cast<std::size_t>(k);
            const __m256i av = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a[layer].data() + at));
            const __m256i bv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b[layer].data() + at));
            const __m256i low = channels(_mm256_unpacklo_epi8(d, zero), _mm256_unpacklo_epi8(av, zero),
                                        _mm256_unpacklo_epi8(bv, zero));
            const __m256i high = channels(_mm256_unpackhi_epi8(d, zero), _mm256_unpackhi_epi8(av, zero),
                                         _mm256_unpackhi_epi8(bv, zero));
            d = _mm256_packus_epi16(low, high);  // sums past 255 held at 255
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + k), d);
    }
    return k;
}
#endif

}  // namespace

void LayerBlend::clear() noexcept {
    width_ = height_ = layers_ = 0;
    runs_.clear();
    blockLayers_.clear();
    for (int layer = 0; layer < kMaxLayers; ++layer) {
        a_[layer].clear();
        b_[layer].clear();
    }
}

bool LayerBlend::learnLayers(int width, int height, int layers, const DrawLayer& drawLayer) {
    const auto count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // Per layer and pixel, a (what it leaves over black, opaque) and b
    // (over white less over black, channel by channel: no channel borrows,
    // the alpha 0).
    std::vector<std::uint32_t> a[kMaxLayers], b[kMaxLayers];
    std::vector<char> changed(count, 0);
    Image overBlack = Image::create(width, height), overWhite = Image::create(width, height);
    if (!overBlack.valid() || !overWhite.valid()) return false;
    for (int layer = 0; layer < layers; ++layer) {
        if (!drawLayer(layer, kBlack, overBlack.view()) || !drawLayer(layer, kWhite, overWhite.view())) return false;
        const ImageView black = std::as_const(overBlack).view(), white = std::as_const(overWhite).view();
        a[layer].resize(count);
        b[layer].resize(count);
        std::size_t p = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x, ++p) {
                const std::uint32_t low = black.row(y)[x], high = white.row(y)[x];
                if (!opaque(low) || !opaque(high)) return false;
                for (int shift = 0; shift < 24; shift += 8)
                    if (((high >> shift) & 0xFF) < ((low >> shift) & 0xFF)) return false;
                a[layer][p] = low;
                b[layer][p] = high - low;
                if (low != kBlack || high != kWhite) changed[p] = 1;
            }
        }
    }
    // One run a row, from its first changed pixel to its last: the pixels
    // no layer changes between them have numbers that leave them as they
    // are (a black, b white), and the run goes eight pixels at a time
    // instead of pixel by pixel through short pieces of glyphs. Where the
    // row has room, the run is widened to whole eights the same way.
    for (int y = 0; y < height; ++y) {
        const std::size_t rowStart = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        int first = 0, last = width - 1;
        while (first < width && !changed[rowStart + static_cast<std::size_t>(first)]) ++first;
        if (first == width) continue;
        while (!changed[rowStart + static_cast<std::size_t>(last)]) --last;
        int end = last + 1;
        const int whole = (end - first + 7) / 8 * 8;
        if (whole <= width) {
            end = std::min(width, first + whole);
            first = end - whole;
        }
        runs_.push_back({y, first, end - first, a_[0].size(), blockLayers_.size()});
        const auto from = static_cast<std::ptrdiff_t>(rowStart) + first, to = static_cast<std::ptrdiff_t>(rowStart) + end;
        for (int layer = 0; layer < layers; ++layer) {
            a_[layer].insert(a_[layer].end(), a[layer].begin() + from, a[layer].begin() + to);
            b_[layer].insert(b_[layer].end(), b[layer].begin() + from, b[layer].begin() + to);
        }
        for (std::ptrdiff_t block = from; block + 8 <= to; block += 8) {
            std::uint8_t changing = 0;
            for (int layer = 0; layer < layers; ++layer)
                for (std::ptrdiff_t p = block; p < block + 8; ++p)
                    if (a[layer][static_cast<std::size_t>(p)] != kBlack || b[layer][static_cast<std::size_t>(p)] != kWhite - kBlack)
                        changing |= static_cast<std::uint8_t>(1u << layer);
            blockLayers_.push_back(changing);
        }
    }
    width_ = width;
    height_ = height;
    layers_ = layers;
    return true;
}

bool LayerBlend::learn(int width, int height, int layers, const DrawLayer& drawLayer, const DrawAll& drawAll) {
    clear();
    if (width <= 0 || height <= 0 || layers < 1 || layers > kMaxLayers) return false;
    if (!learnLayers(width, height, layers, drawLayer)) {
        clear();
        return false;
    }
    // The whole drawing over two boxes of opaque pixels of every colour (a
    // fixed sequence, the same each time).
    Image under = Image::create(width, height), drawn = Image::create(width, height);
    if (!under.valid() || !drawn.valid()) {
        clear();
        return false;
    }
    std::uint32_t state = 0x9E3779B9u;
    for (int round = 0; round < 2; ++round) {
        std::uint32_t* pixels = under.pixels();
        for (int k = 0; k < width * height; ++k) {
            state = state * 1664525u + 1013904223u;
            pixels[k] = 0xFF000000u | (state >> 8);
        }
        if (!drawAll(std::as_const(under).view(), drawn.view()) ||
            !matches(std::as_const(under).view(), std::as_const(drawn).view())) {
            clear();
            return false;
        }
    }
    return true;
}

bool LayerBlend::apply(const ImageView& box) const noexcept {
    if (!learnt() || box.width != width_ || box.height != height_) return false;
    const bool wide = wideUsable();
    std::uint32_t all = 0xFF000000u;
    for (const Run& run : runs_) {
        const std::uint32_t* row = box.row(run.y) + run.x;
        int k = 0;
#if defined(__x86_64__)
        if (wide) k = andEight(row, run.length, all);
#endif
        for (; k < run.length; ++k) all &= row[k];
    }
    if (!opaque(all)) return false;
    for (const Run& run : runs_) {
        std::uint32_t* row = box.row(run.y) + run.x;
        int k = 0;
#if defined(__x86_64__)
        if (wide) k = blendEight(row, run.length, a_, b_, run.first, layers_, blockLayers_.data() + run.block);
#endif
        for (; k < run.length; ++k) {
            const std::uint32_t pixel = row[k];
            std::uint32_t r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
            for (int layer = 0; layer < layers_; ++layer) {
                const std::uint32_t a = a_[layer][run.first + static_cast<std::size_t>(k)];
                const std::uint32_t m = b_[layer][run.first + static_cast<std::size_t>(k)];
                r = through(r, (a >> 16) & 0xFF, (m >> 16) & 0xFF);
                g = through(g, (a >> 8) & 0xFF, (m >> 8) & 0xFF);
                b = through(b, a & 0xFF, m & 0xFF);
            }
            row[k] = 0xFF000000u | r << 16 | g << 8 | b;
        }
    }
    return true;
}

bool LayerBlend::matches(const ImageView& under, const ImageView& drawn) const {
    if (!learnt() || under.width != width_ || under.height != height_ || drawn.width != width_ || drawn.height != height_)
        return false;
    Image predicted = Image::create(width_, height_);
    if (!predicted.valid()) return false;
    const ImageView view = predicted.view();
    for (int y = 0; y < height_; ++y) std::memcpy(view.row(y), under.row(y), static_cast<std::size_t>(width_) * 4);
    if (!apply(view)) return false;
    for (int y = 0; y < height_; ++y)
        if (std::memcmp(view.row(y), drawn.row(y), static_cast<std::size_t>(width_) * 4) != 0) return false;
    return true;
}

}  // namespace vask::platform
