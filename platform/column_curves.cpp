#include "platform/column_curves.h"

#include "platform/colour.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VASK_COLUMNS_AVX2 1
#endif

namespace vask::platform::columns {

namespace {

using Piece = CurvePiece;
using Figures = CurvePieces;

void addLine(std::vector<Piece>& out, double x0, double y0, double x1, double y1) {
    out.push_back({x0, std::max(x0, x1), y0, 0, 0, y1, false});
}

// A cubic whose control points are not a third of the way in x: sixteen lines.
void addCubicAsLines(std::vector<Piece>& out, const double (&x)[4], const double (&y)[4]) {
    double px = x[0], py = y[0];
    for (int i = 1; i <= 16; ++i) {
        const double t = i / 16.0, u = 1 - t;
        const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
        const double nx = std::max(px, a * x[0] + b * x[1] + c * x[2] + d * x[3]);
        const double ny = a * y[0] + b * y[1] + c * y[2] + d * y[3];
        addLine(out, px, py, nx, ny);
        px = nx;
        py = ny;
    }
}

// to[n] = std::min(to[n], from[n]) and toHigh[n] = std::max(toHigh[n],
// fromHigh[n]) for n < count, two at a time (minpd and maxpd pick as
// std::min and std::max do, NaNs and signed zeros included).
void widenRange(double* to, const double* from, double* toHigh, const double* fromHigh, std::size_t count) {
    std::size_t n = 0;
#if defined(__SSE2__)
    for (; n + 2 <= count; n += 2) {
        _mm_storeu_pd(to + n, _mm_min_pd(_mm_loadu_pd(from + n), _mm_loadu_pd(to + n)));
        _mm_storeu_pd(toHigh + n, _mm_max_pd(_mm_loadu_pd(fromHigh + n), _mm_loadu_pd(toHigh + n)));
    }
#endif
    for (; n < count; ++n) {
        to[n] = std::min(to[n], from[n]);
        toHigh[n] = std::max(toHigh[n], fromHigh[n]);
    }
}

}  // namespace

CurvePieces devicePieces(const Path& path, const AxisTransform& m) {
    Figures f;
    const auto points = path.points();
    const auto types = path.types();
    // A piece a point as a rule (a polyline's lines, a cubic's three points).
    f.pieces.reserve(points.size());
    double lastX = 0, lastY = 0;
    auto dev = [&](std::size_t i, double& x, double& y) {
        x = m.sx * points[i].x + m.dx;
        y = m.sy * points[i].y + m.dy;
    };
    for (std::size_t i = 0; i < points.size(); ++i) {
        const int type = types[i] & 0x07;
        if (type == 0) {
            if (f.starts.empty() || f.starts.back() != f.pieces.size()) f.starts.push_back(f.pieces.size());
            dev(i, lastX, lastY);
        } else if (type == 1) {
            double x, y;
            dev(i, x, y);
            addLine(f.pieces, lastX, lastY, x, y);
            lastX = std::max(lastX, x);
            lastY = y;
        } else if (type == 3 && i + 2 < points.size()) {
            double x[4] = {lastX}, y[4] = {lastY};
            for (int k = 1; k <= 3; ++k) dev(i + static_cast<std::size_t>(k - 1), x[k], y[k]);
            const double w = x[3] - x[0];
            const double slack = 1e-3 * std::max(1.0, std::fabs(w));
            if (w > 0 && std::fabs(x[1] - (x[0] + w / 3)) <= slack && std::fabs(x[2] - (x[3] - w / 3)) <= slack)
                f.pieces.push_back({x[0], x[3], y[0], y[1], y[2], y[3], true});
            else
                addCubicAsLines(f.pieces, x, y);
            lastX = std::max(lastX, x[3]);
            lastY = y[3];
            i += 2;
        }
    }
    // Figures without a piece are dropped.
    std::vector<std::size_t> starts;
    for (std::size_t k = 0; k < f.starts.size(); ++k) {
        const std::size_t end = k + 1 < f.starts.size() ? f.starts[k + 1] : f.pieces.size();
        if (end > f.starts[k]) starts.push_back(f.starts[k]);
    }
    starts.push_back(f.pieces.size());
    f.starts = std::move(starts);
    return f;
}

bool columnSpan(const CurvePieces& curve, double x0, double x1, ColumnSpan& out) {
    bool any = false;
    out = ColumnSpan{};
    std::uint64_t hash = 0xcbf29ce484222325ull, extent = 0xcbf29ce484222325ull;
    // FNV-1a over 64-bit words (each step a bijection of the running value:
    // pieces that differ in one value never give the same fingerprint).
    auto mix = [&hash](std::uint64_t word) {
        hash ^= word;
        hash *= 0x100000001b3ull;
    };
    for (std::size_t k = 0; k + 1 < curve.starts.size(); ++k) {
        const CurvePiece* begin = curve.pieces.data() + curve.starts[k];
        const CurvePiece* end = curve.pieces.data() + curve.starts[k + 1];
        if (begin->x0 <= x0 && (end - 1)->x1 >= x1) out.covered = true;
        const CurvePiece* p = std::lower_bound(begin, end, x0, [](const CurvePiece& q, double x) { return q.x1 < x; });
        if (p != end && p->x0 <= x1) {
            extent ^= std::bit_cast<std::uint64_t>(begin->x0);
            extent *= 0x100000001b3ull;
            extent ^= std::bit_cast<std::uint64_t>((end - 1)->x1);
            extent *= 0x100000001b3ull;
        }
        for (; p != end && p->x0 <= x1; ++p) {
            const double lo = std::min({p->y0, p->y3, p->cubic ? p->y1 : p->y0, p->cubic ? p->y2 : p->y0});
            const double hi = std::max({p->y0, p->y3, p->cubic ? p->y1 : p->y0, p->cubic ? p->y2 : p->y0});
            if (!any) {
                out.top = lo;
                out.bottom = hi;
            } else {
                out.top = std::min(out.top, lo);
                out.bottom = std::max(out.bottom, hi);
            }
            if (!any) {
                out.left = p->x0;
                out.right = p->x1;
            } else {
                out.left = std::min(out.left, p->x0);
                out.right = std::max(out.right, p->x1);
            }
            any = true;
            const double values[6] = {p->x0, p->x1, p->y0, p->y1, p->y2, p->y3};
            for (const double v : values) mix(std::bit_cast<std::uint64_t>(v));
            mix(p->cubic ? 1 : 0);
        }
    }
    out.hash = hash;
    out.extent = extent;
    return any;
}

namespace {

// The vertical thickness factor sqrt(sy^2 + sx^2 slope^2) of a line whose
// dy/dx is `slope` (sy2 and sx2: the transform's scales squared).
inline double thicknessFactor(double slope, double sy2, double sx2) { return std::sqrt(sy2 + sx2 * (slope * slope)); }

// y (and dy/dx) of one figure at x, walking forward only: calls come with
// growing x. Each piece is a polynomial in t = (x - x0) / w, held in Horner
// form for the piece the cursor stands on; `run` evaluates the samples of a
// column on one piece two at a time. A lone sample goes through the same
// operations in one lane, so a pixel never depends on which columns were
// drawn with it.
class Cursor {
public:
    explicit Cursor(std::span<const Piece> pieces) : pieces_(pieces) {
        if (!pieces_.empty()) {
            begin_ = pieces_.front().x0;
            end_ = pieces_.back().x1;
            load(0);
        }
    }
    // Stands on the piece holding x (the first whose end is at or past x);
    // false outside the figure.
    [[gnu::always_inline]] inline bool seek(double x) {
        if (pieces_.empty() || x < begin_ || x > end_) return false;
        if (pieces_[i_].x1 < x) {
            std::size_t i = i_ + 1;
            while (i + 1 < pieces_.size() && pieces_[i].x1 < x) ++i;
            load(i);
        }
        return true;
    }
    // Whether every x from the last seek up to `x` lies on the same piece.
    bool holds(double x) const noexcept { return x <= pieceEnd_; }
    // Whether the current piece's dy/dx is the same all along it (a line,
    // or a piece without width): c1 / w, which `pair` gives at every t.
    bool straight() const noexcept { return c2_ == 0 && c3_ == 0; }
    // A straight piece's thickness factor sqrt(sy2 + sx2 slope^2), worked
    // out once for the piece.
    double straightFactor(double sy2, double sx2) {
        if (!factorMade_) {
            factor_ = thicknessFactor(c1_ * inverse_, sy2, sx2);
            factorMade_ = true;
        }
        return factor_;
    }

    [[gnu::always_inline]] inline bool at(double x, double& y, double* slope = nullptr) {
        if (!seek(x)) return false;
#if defined(__SSE2__)
        // pair's operations, the piece's numbers in the low lane alone.
        __m128d vy, vs;
        pair<true>(lowLane(), _mm_set_sd(x), vy, vs);
        y = _mm_cvtsd_f64(vy);
        if (slope) *slope = _mm_cvtsd_f64(vs);
#else
        const double t = std::min(std::max((x - x0_) * inverse_, 0.0), 1.0);
        y = c0_ + t * (c1_ + t * (c2_ + t * c3_));
        if (slope) *slope = (c1_ + t * (twoC2_ + t * threeC3_)) * inverse_;
#endif
        return true;
    }
    // y (and dy/dx) at n samples (n even) on the current piece (`holds`
    // their last x).
    template <int n, bool withSlope>
    [[gnu::always_inline]] inline void run(const double* xs, double* y, double* slope) const {
#if defined(__SSE2__)
        const Lanes piece = lanes();
        for (int s = 0; s < n; s += 2) {
            __m128d vy, vs;
            pair<withSlope>(piece, _mm_loadu_pd(xs + s), vy, vs);
            _mm_storeu_pd(y + s, vy);
            if constexpr (withSlope) _mm_storeu_pd(slope + s, vs);
        }
#else
        for (int s = 0; s < n; ++s) {
            const double t = std::min(std::max((xs[s] - x0_) * inverse_, 0.0), 1.0);
            y[s] = c0_ + t * (c1_ + t * (c2_ + t * c3_));
            if constexpr (withSlope) slope[s] = (c1_ + t * (twoC2_ + t * threeC3_)) * inverse_;
        }
#endif
    }

private:
#if defined(__SSE2__)
    // The piece's numbers in both lanes (made once for a column's samples).
    struct Lanes {
        __m128d x0, inverse, c0, c1, c2, c3, twoC2, threeC3;
    };
    [[gnu::always_inline]] inline Lanes lanes() const {
        return {_mm_set1_pd(x0_), _mm_set1_pd(inverse_), _mm_set1_pd(c0_),    _mm_set1_pd(c1_),
                _mm_set1_pd(c2_), _mm_set1_pd(c3_),      _mm_set1_pd(twoC2_), _mm_set1_pd(threeC3_)};
    }
    // In the low lane only (a lone sample: no numbers copied across lanes).
    [[gnu::always_inline]] inline Lanes lowLane() const {
        return {_mm_set_sd(x0_), _mm_set_sd(inverse_), _mm_set_sd(c0_),    _mm_set_sd(c1_),
                _mm_set_sd(c2_), _mm_set_sd(c3_),      _mm_set_sd(twoC2_), _mm_set_sd(threeC3_)};
    }
    template <bool withSlope>
    [[gnu::always_inline]] static inline void pair(const Lanes& k, __m128d x, __m128d& y, __m128d& slope) {
        __m128d t = _mm_mul_pd(_mm_sub_pd(x, k.x0), k.inverse);
        t = _mm_min_pd(_mm_max_pd(t, _mm_setzero_pd()), _mm_set1_pd(1.0));
        y = _mm_add_pd(k.c0, _mm_mul_pd(t, _mm_add_pd(k.c1, _mm_mul_pd(t, _mm_add_pd(k.c2, _mm_mul_pd(t, k.c3))))));
        if constexpr (withSlope)
            slope = _mm_mul_pd(_mm_add_pd(k.c1, _mm_mul_pd(t, _mm_add_pd(k.twoC2, _mm_mul_pd(t, k.threeC3)))),
                               k.inverse);
    }
#endif
    void load(std::size_t i) {
        i_ = i;
        const Piece& p = pieces_[i];
        pieceEnd_ = p.x1;
        x0_ = p.x0;
        const double w = p.x1 - p.x0;
        c1_ = c2_ = c3_ = 0;
        if (!(w > 0)) {
            // A piece without width: its end point, flat.
            inverse_ = 0;
            c0_ = p.y3;
        } else {
            inverse_ = 1.0 / w;
            c0_ = p.y0;
            if (!p.cubic) {
                c1_ = p.y3 - p.y0;
            } else {
                c1_ = 3 * (p.y1 - p.y0);
                c2_ = 3 * (p.y0 - 2 * p.y1 + p.y2);
                c3_ = p.y3 - p.y0 + 3 * (p.y1 - p.y2);
            }
        }
        twoC2_ = 2 * c2_;
        threeC3_ = 3 * c3_;
        factorMade_ = false;
    }

    std::span<const Piece> pieces_;
    std::size_t i_ = 0;
    double begin_ = 0, end_ = 0, pieceEnd_ = 0;
    double x0_ = 0, inverse_ = 0, c0_ = 0, c1_ = 0, c2_ = 0, c3_ = 0, twoC2_ = 0, threeC3_ = 0;
    double factor_ = 0;
    bool factorMade_ = false;
};

// Samples across column c at x = c + (s + 0.5) / n: y (kNone outside the
// figure).
constexpr double kNone = 1e300;
template <int n>
[[gnu::always_inline]] inline void sampleColumn(Cursor& cursor, int c, double* y) {
    double xs[n];
    for (int s = 0; s < n; ++s) xs[s] = c + (s + 0.5) / n;
    if (cursor.seek(xs[0]) && cursor.holds(xs[n - 1])) {
        cursor.run<n, false>(xs, y, nullptr);
        return;
    }
    for (int s = 0; s < n; ++s)
        if (!cursor.at(xs[s], y[s])) y[s] = kNone;
}

double overlap(double a0, double a1, double b0, double b1) { return std::max(0.0, std::min(a1, b1) - std::max(a0, b0)); }

// Each byte channel of a premultiplied pixel times a / 255, rounded.
inline std::uint32_t scalePixel(std::uint32_t p, std::uint32_t a) noexcept {
    std::uint32_t rb = (p & 0x00ff00ffu) * a + 0x00800080u;
    rb = ((rb + ((rb >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
    std::uint32_t ag = ((p >> 8) & 0x00ff00ffu) * a + 0x00800080u;
    ag = (ag + ((ag >> 8) & 0x00ff00ffu)) & 0xff00ff00u;
    return rb | ag;
}

// scalePixel in one SSE2 register: each channel times a, plus 128, times
// 257 over 65536 (which equals adding the high byte and shifting: see
// blendRowBelowTopsSse2), the same pixel in fewer steps.
inline std::uint32_t scaleOnePixel(std::uint32_t p, std::uint32_t a) noexcept {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i v = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(p)), zero);
    v = _mm_add_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(static_cast<short>(a))), _mm_set1_epi16(0x80));
    v = _mm_mulhi_epu16(v, _mm_set1_epi16(257));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(v, zero)));
#else
    return scalePixel(p, a);
#endif
}

// `source` (premultiplied) at `coverage` (0..255) over the pixel.
inline void blend(std::uint32_t& pixel, std::uint32_t source, std::uint32_t coverage) noexcept {
    if (coverage == 0) return;
    const std::uint32_t s = coverage >= 255 ? source : scalePixel(source, coverage);
    pixel = s + scalePixel(pixel, 255u - (s >> 24));
}

// floor and ceil of a value within int's range, as ints (no library call).
inline int floorInt(double v) noexcept {
    const int i = static_cast<int>(v);
    return i > v ? i - 1 : i;
}
inline int ceilInt(double v) noexcept {
    const int i = static_cast<int>(v);
    return i < v ? i + 1 : i;
}

inline std::uint32_t coverageByte(double c) noexcept {
    return static_cast<std::uint32_t>(std::clamp(c, 0.0, 1.0) * 255.0 + 0.5);
}

// `source` over the pixels of `row` from `begin` to `end` whose column's
// top row (`tops`, indexed from `begin`) is at most `y`. Each channel is
// d * (255 - source alpha) / 255 rounded, plus the source's: integer
// arithmetic, so the SSE2 and AVX2 paths give the same pixels. With
// x = d * ia + 128, (x + (x >> 8)) >> 8 (scalePixel) equals (x * 257) >> 16
// for every 16-bit x: one high multiply.
void blendRowBelowTopsSse2(std::uint32_t* row, int begin, int end, const int* tops, int y, std::uint32_t source) {
    const std::uint32_t inverse = 255u - (source >> 24);
    int c = begin;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i src = _mm_set1_epi32(static_cast<int>(source));
    const __m128i ia = _mm_set1_epi16(static_cast<short>(inverse));
    const __m128i half = _mm_set1_epi16(0x80);
    const __m128i by257 = _mm_set1_epi16(257);
    const __m128i rowY = _mm_set1_epi32(y);
    for (; c + 4 <= end; c += 4) {
        const __m128i keep =
            _mm_cmpgt_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tops + (c - begin))), rowY);
        if (_mm_movemask_epi8(keep) == 0xffff) continue;
        __m128i* at = reinterpret_cast<__m128i*>(row + c);
        const __m128i d = _mm_loadu_si128(at);
        const __m128i lo =
            _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), ia), half), by257);
        const __m128i hi =
            _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), ia), half), by257);
        const __m128i blended = _mm_add_epi8(_mm_packus_epi16(lo, hi), src);
        _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(keep, d), _mm_andnot_si128(keep, blended)));
    }
#endif
    for (; c < end; ++c)
        if (tops[c - begin] <= y) row[c] = source + scalePixel(row[c], inverse);
}

#if defined(VASK_COLUMNS_AVX2)
// The same eight pixels at a time (the unpacks and the pack work within
// each 128-bit half, so the pixels keep their order).
__attribute__((target("avx2"))) void blendRowBelowTopsAvx2(std::uint32_t* row, int begin, int end, const int* tops,
                                                           int y, std::uint32_t source) {
    const std::uint32_t inverse = 255u - (source >> 24);
    int c = begin;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i src = _mm256_set1_epi32(static_cast<int>(source));
    const __m256i ia = _mm256_set1_epi16(static_cast<short>(inverse));
    const __m256i half = _mm256_set1_epi16(0x80);
    const __m256i by257 = _mm256_set1_epi16(257);
    const __m256i rowY = _mm256_set1_epi32(y);
    for (; c + 8 <= end; c += 8) {
        const __m256i keep =
            _mm256_cmpgt_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(tops + (c - begin))), rowY);
        if (_mm256_movemask_epi8(keep) == -1) continue;
        __m256i* at = reinterpret_cast<__m256i*>(row + c);
        const __m256i d = _mm256_loadu_si256(at);
        const __m256i lo =
            _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(d, zero), ia), half), by257);
        const __m256i hi =
            _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(d, zero), ia), half), by257);
        const __m256i blended = _mm256_add_epi8(_mm256_packus_epi16(lo, hi), src);
        _mm256_storeu_si256(at, _mm256_blendv_epi8(blended, d, keep));
    }
    // Leaves the upper halves clean: SSE code after this must not wait on them.
    _mm256_zeroupper();
    for (; c < end; ++c)
        if (tops[c - begin] <= y) row[c] = source + scalePixel(row[c], inverse);
}
#endif

using RowBlend = void (*)(std::uint32_t*, int, int, const int*, int, std::uint32_t);
bool wideKernelsAllowed = true;

RowBlend rowBlend() noexcept {
#if defined(VASK_COLUMNS_AVX2)
    if (wideKernelsUsable()) return blendRowBelowTopsAvx2;
#endif
    return blendRowBelowTopsSse2;
}

// The clip box cut to the target's pixels.
ClipBox within(const Target& target, const ClipBox& clip) {
    return {std::max(clip.left, static_cast<double>(target.origin.x)),
            std::max(clip.top, static_cast<double>(target.origin.y)),
            std::min(clip.right, static_cast<double>(target.origin.x + target.pixels.width)),
            std::min(clip.bottom, static_cast<double>(target.origin.y + target.pixels.height))};
}

// Premultiplied colour of the brush at device row y (its centre).
struct RowColours {
    bool gradient = false;
    double fromY = 0, toY = 0;  // device rows of the gradient's ends
    GradientWrap wrap = GradientWrap::Clamp;
    Argb solid = 0, from = 0, to = 0;

    std::uint32_t at(int y) const noexcept {
        if (!gradient) return premultiply(solid);
        double t = (y + 0.5 - fromY) / (toY - fromY);
        if (wrap == GradientWrap::Clamp) t = std::clamp(t, 0.0, 1.0);
        else t -= std::floor(t);
        auto mixChannel = [t](std::uint32_t a, std::uint32_t b) {
            return static_cast<double>(a) + (static_cast<double>(b) - static_cast<double>(a)) * t;
        };
        const double ca = mixChannel(from >> 24, to >> 24);
        const double cr = mixChannel((from >> 16) & 0xff, (to >> 16) & 0xff);
        const double cg = mixChannel((from >> 8) & 0xff, (to >> 8) & 0xff);
        const double cb = mixChannel(from & 0xff, to & 0xff);
        const auto byte = [](double v) { return static_cast<std::uint32_t>(std::clamp(v + 0.5, 0.0, 255.0)); };
        const std::uint32_t a = byte(ca);
        return (a << 24) | (byte(cr * ca / 255.0) << 16) | (byte(cg * ca / 255.0) << 8) | byte(cb * ca / 255.0);
    }
};

constexpr int kSamples = 4;
constexpr int kSteepSamples = 16;

}  // namespace

bool fillBelow(const Target& target, const ClipBox& clipIn, const AxisTransform& m, const Path& curve, float floorY,
               const Brush& brush, const CurvePieces* made) {
    RowColours colours;
    if (brush.isGradient) {
        const LinearGradient& g = brush.gradient;
        if (g.from.x != g.to.x || g.from.y == g.to.y) return false;
        colours.gradient = true;
        colours.fromY = m.sy * g.from.y + m.dy;
        colours.toY = m.sy * g.to.y + m.dy;
        colours.wrap = g.wrap;
        colours.from = g.fromColour;
        colours.to = g.toColour;
    } else {
        colours.solid = brush.colour;
    }
    if (!target.pixels.valid()) return true;
    const ClipBox clip = within(target, clipIn);
    const double floorDevice = m.sy * floorY + m.dy;
    const double bottom = std::min(clip.bottom, floorDevice);
    if (!(clip.right > clip.left) || !(bottom > clip.top)) return true;
    Figures own;
    if (!made) own = devicePieces(curve, m);
    const Figures& figures = made ? *made : own;
    if (figures.pieces.empty()) return true;

    const int rowTop = static_cast<int>(std::floor(clip.top));
    const int rowEnd = static_cast<int>(std::ceil(bottom));
    const int fullRowBegin = static_cast<int>(std::ceil(clip.top));
    const int fullRowEnd = static_cast<int>(std::floor(bottom));
    const int fullColBegin = static_cast<int>(std::ceil(clip.left));
    const int fullColEnd = static_cast<int>(std::floor(clip.right));
    std::vector<std::uint32_t> rowColour(static_cast<std::size_t>(rowEnd - rowTop));
    for (int r = rowTop; r < rowEnd; ++r) rowColour[static_cast<std::size_t>(r - rowTop)] = colours.at(r);
    auto pixel = [&](int x, int y) -> std::uint32_t& {
        return target.pixels.row(y - target.origin.y)[x - target.origin.x];
    };
    const std::size_t stride = static_cast<std::size_t>(target.pixels.strideBytes) / sizeof(std::uint32_t);

    const RowBlend blendRows = rowBlend();
    std::vector<int> tops;
    for (std::size_t k = 0; k + 1 < figures.starts.size(); ++k) {
        const std::span<const Piece> pieces(figures.pieces.data() + figures.starts[k],
                                            figures.starts[k + 1] - figures.starts[k]);
        const int colBegin = static_cast<int>(std::max(std::floor(pieces.front().x0), std::floor(clip.left)));
        const int colEnd = static_cast<int>(std::min(std::ceil(pieces.back().x1), std::ceil(clip.right)));
        if (colEnd <= colBegin) continue;
        tops.assign(static_cast<std::size_t>(colEnd - colBegin), INT_MAX);
        Cursor cursor(pieces);
        int firstTop = INT_MAX;
        // The columns' samples a block at a time, then their edge rows (as
        // the line does: the samples' arithmetic overlaps from column to
        // column).
        struct EdgeColumn {
            int column, top, edgeTop;
            double scale;
            double spanTop[kSamples];
        };
        constexpr int kEdgeBlock = 32;
        EdgeColumn block[kEdgeBlock];
        for (int blockBegin = colBegin; blockBegin < colEnd; blockBegin += kEdgeBlock) {
            const int blockEnd = std::min(colEnd, blockBegin + kEdgeBlock);
            int drawn = 0;
            for (int c = blockBegin; c < blockEnd; ++c) {
                double ys[kSamples];
                sampleColumn<kSamples>(cursor, c, ys);
                EdgeColumn& column = block[drawn];
                int valid = 0;
                double yMin = 1e300, yMax = -1e300;
                for (int s = 0; s < kSamples; ++s) {
                    // A sample outside the figure spans nothing: from the bottom.
                    column.spanTop[s] = bottom;
                    if (ys[s] == kNone) continue;
                    ++valid;
                    column.spanTop[s] = std::max(ys[s], clip.top);
                    yMin = std::min(yMin, ys[s]);
                    yMax = std::max(yMax, ys[s]);
                }
                if (valid == 0) continue;
                const bool full = valid == kSamples && c >= fullColBegin && c < fullColEnd;
                const int top = full ? std::max(ceilInt(yMax), fullRowBegin) : INT_MAX;
                tops[static_cast<std::size_t>(c - colBegin)] = top;
                firstTop = std::min(firstTop, top);
                column.column = c;
                column.top = top;
                column.edgeTop = std::max(rowTop, floorInt(yMin));
                column.scale = overlap(c, c + 1, clip.left, clip.right) / kSamples;
                if (column.edgeTop < rowEnd) ++drawn;
            }
            // The rows the whole-row pass below leaves: the curve's edge,
            // cut clip rows, the floor's row.
            for (int j = 0; j < drawn; ++j) {
                const EdgeColumn& column = block[j];
                const int top = column.top;
                const double* const spanTop = column.spanTop;
                const double scale = column.scale;
                std::uint32_t* px = &pixel(column.column, column.edgeTop);
                for (int r = column.edgeTop; r < rowEnd; ++r, px += stride) {
                    if (r >= top && r < fullRowEnd) {
                        px += static_cast<std::size_t>(fullRowEnd - 1 - r) * stride;
                        r = fullRowEnd - 1;
                        continue;
                    }
                    const double rowBottom = std::min(r + 1.0, bottom);
#if defined(__SSE2__)
                    const __m128d rowTopV = _mm_set1_pd(r), rowBottomV = _mm_set1_pd(rowBottom);
                    const __m128d zero = _mm_setzero_pd();
                    const __m128d both = _mm_add_pd(
                        _mm_max_pd(_mm_sub_pd(rowBottomV, _mm_max_pd(_mm_loadu_pd(spanTop), rowTopV)), zero),
                        _mm_max_pd(_mm_sub_pd(rowBottomV, _mm_max_pd(_mm_loadu_pd(spanTop + 2), rowTopV)), zero));
                    const double covered = _mm_cvtsd_f64(_mm_add_sd(both, _mm_unpackhi_pd(both, both)));
#else
                    double part[kSamples];
                    for (int s = 0; s < kSamples; ++s)
                        part[s] = std::max(0.0, rowBottom - std::max(static_cast<double>(r), spanTop[s]));
                    const double covered = (part[0] + part[2]) + (part[1] + part[3]);
#endif
                    blend(*px, rowColour[static_cast<std::size_t>(r - rowTop)], coverageByte(covered * scale));
                }
            }
        }
        for (int r = std::max(firstTop, fullRowBegin); r < fullRowEnd; ++r)
            blendRows(target.pixels.row(r - target.origin.y) - target.origin.x, colBegin, colEnd, tops.data(),
                              r, rowColour[static_cast<std::size_t>(r - rowTop)]);
    }
    return true;
}

void fillBetween(const Target& target, const ClipBox& clipIn, const CurvePieces& upper, const CurvePieces& lower,
                 std::uint32_t source) {
    if (!target.pixels.valid() || (source >> 24) == 0) return;
    if (upper.starts.size() < 2 || lower.starts.size() < 2) return;
    const ClipBox clip = within(target, clipIn);
    if (!(clip.right > clip.left) || !(clip.bottom > clip.top)) return;
    const std::span<const Piece> a(upper.pieces.data() + upper.starts[0], upper.starts[1] - upper.starts[0]);
    const std::span<const Piece> b(lower.pieces.data() + lower.starts[0], lower.starts[1] - lower.starts[0]);
    const double x0 = std::max(a.front().x0, b.front().x0), x1 = std::min(a.back().x1, b.back().x1);
    const int colBegin = static_cast<int>(std::max(std::floor(x0), std::floor(clip.left)));
    const int colEnd = static_cast<int>(std::min(std::ceil(x1), std::ceil(clip.right)));
    if (colEnd <= colBegin) return;
    const int fullColBegin = static_cast<int>(std::ceil(clip.left));
    const int fullColEnd = static_cast<int>(std::floor(clip.right));
    Cursor top(a), bottom(b);
    for (int c = colBegin; c < colEnd; ++c) {
        // Each sample's span between the curves, within the clip's rows.
        double lo[kSamples], hi[kSamples];
        int valid = 0;
        double reachTop = 1e300, reachBottom = -1e300;  // rows any span reaches
        double innerTop = -1e300, innerBottom = 1e300;  // rows every span covers
        for (int s = 0; s < kSamples; ++s) {
            const double x = c + (s + 0.5) / kSamples;
            double ya, yb;
            if (x < x0 || x > x1 || !top.at(x, ya) || !bottom.at(x, yb)) continue;
            const double l = std::max(std::min(ya, yb), clip.top), h = std::min(std::max(ya, yb), clip.bottom);
            if (!(h > l)) {
                innerTop = 1e300;  // a sample without a span: no row is wholly covered
                continue;
            }
            lo[valid] = l;
            hi[valid] = h;
            ++valid;
            reachTop = std::min(reachTop, l);
            reachBottom = std::max(reachBottom, h);
            innerTop = std::max(innerTop, l);
            innerBottom = std::min(innerBottom, h);
        }
        if (valid == 0) continue;
        const bool fullColumn = valid == kSamples && c >= fullColBegin && c < fullColEnd;
        const double cx = overlap(c, c + 1, clip.left, clip.right);
        // Rows every sample's span covers whole: the colour itself.
        const int wholeBegin = fullColumn ? static_cast<int>(std::ceil(innerTop)) : INT_MAX;
        const int wholeEnd = fullColumn ? static_cast<int>(std::floor(innerBottom)) : INT_MIN;
        const int r0 = static_cast<int>(std::floor(reachTop)), r1 = static_cast<int>(std::ceil(reachBottom));
        std::uint32_t* column = target.pixels.row(0) + (c - target.origin.x);
        const std::size_t stride = static_cast<std::size_t>(target.pixels.strideBytes) / sizeof(std::uint32_t);
        for (int r = r0; r < r1; ++r) {
            std::uint32_t& pixel = column[static_cast<std::size_t>(r - target.origin.y) * stride];
            if (r >= wholeBegin && r < wholeEnd) {
                blend(pixel, source, 255);
                continue;
            }
            double covered = 0;
            for (int s = 0; s < valid; ++s) covered += overlap(r, r + 1, lo[s], hi[s]);
            blend(pixel, source, coverageByte(covered / kSamples * cx));
        }
    }
}

namespace {

// Each of n samples' (n even) vertical thickness factor sqrt(sy^2 + sx^2
// slope^2), in place of its slope: the same for every pen.
[[gnu::always_inline]] inline void thicknessFactors(double* slope, int n, double sy2, double sx2) {
#if defined(__SSE2__)
    const __m128d vSy2 = _mm_set1_pd(sy2), vSx2 = _mm_set1_pd(sx2);
    for (int s = 0; s < n; s += 2) {
        const __m128d vs = _mm_loadu_pd(slope + s);
        _mm_storeu_pd(slope + s, _mm_sqrt_pd(_mm_add_pd(vSy2, _mm_mul_pd(vSx2, _mm_mul_pd(vs, vs)))));
    }
#else
    for (int s = 0; s < n; ++s) slope[s] = thicknessFactor(slope[s], sy2, sx2);
#endif
}

// sampleColumn's samples with each one's thickness factor. A straight
// piece has one factor for all its samples (its square root taken once); a
// curved piece's are taken sample by sample. `outside` is the factor of a
// sample off the figure (slope 0).
template <int n>
[[gnu::always_inline]] inline void sampleColumnThickness(Cursor& cursor, int c, double* y, double* thickness,
                                                         double sy2, double sx2, double outside) {
    double xs[n];
    for (int s = 0; s < n; ++s) xs[s] = c + (s + 0.5) / n;
    if (cursor.seek(xs[0]) && cursor.holds(xs[n - 1])) {
        if (cursor.straight()) {
            cursor.run<n, false>(xs, y, nullptr);
            const double factor = cursor.straightFactor(sy2, sx2);
            for (int s = 0; s < n; ++s) thickness[s] = factor;
        } else {
            cursor.run<n, true>(xs, y, thickness);
            thicknessFactors(thickness, n, sy2, sx2);
        }
        return;
    }
    for (int s = 0; s < n; ++s) {
        double slope = 0;
        if (!cursor.at(xs[s], y[s], &slope)) {
            y[s] = kNone;
            thickness[s] = outside;
        } else if (cursor.straight()) {
            thickness[s] = cursor.straightFactor(sy2, sx2);
        } else {
            thickness[s] = thicknessFactor(slope, sy2, sx2);
        }
    }
}

// Each sample's span of the line: `half` times its thickness factor
// either side of y, cut to [top, bottom]. Returns the rows the nonempty
// spans reach (reachTop kNone when none).
struct Reach {
    double top, bottom;
};
[[gnu::always_inline]] inline Reach lineSpans(const double* y, const double* thickness, int n, double half,
                                              double top, double bottom, double* lo, double* hi) {
#if defined(__SSE2__)
    const __m128d vHalf = _mm_set1_pd(half);
    const __m128d vTop = _mm_set1_pd(top), vBottom = _mm_set1_pd(bottom);
    const __m128d none = _mm_set1_pd(kNone), noneBelow = _mm_set1_pd(-kNone);
    __m128d reachTop = none, reachBottom = noneBelow;
    for (int s = 0; s < n; s += 2) {
        const __m128d vy = _mm_loadu_pd(y + s);
        const __m128d h = _mm_mul_pd(vHalf, _mm_loadu_pd(thickness + s));
        const __m128d l = _mm_max_pd(_mm_sub_pd(vy, h), vTop);
        const __m128d u = _mm_min_pd(_mm_add_pd(vy, h), vBottom);
        _mm_storeu_pd(lo + s, l);
        _mm_storeu_pd(hi + s, u);
        const __m128d some = _mm_cmpgt_pd(u, l);
        reachTop = _mm_min_pd(reachTop, _mm_or_pd(_mm_and_pd(some, l), _mm_andnot_pd(some, none)));
        reachBottom = _mm_max_pd(reachBottom, _mm_or_pd(_mm_and_pd(some, u), _mm_andnot_pd(some, noneBelow)));
    }
    reachTop = _mm_min_sd(reachTop, _mm_unpackhi_pd(reachTop, reachTop));
    reachBottom = _mm_max_sd(reachBottom, _mm_unpackhi_pd(reachBottom, reachBottom));
    return {_mm_cvtsd_f64(reachTop), _mm_cvtsd_f64(reachBottom)};
#else
    Reach reach{kNone, -kNone};
    for (int s = 0; s < n; ++s) {
        const double h = half * thickness[s];
        lo[s] = std::max(y[s] - h, top);
        hi[s] = std::min(y[s] + h, bottom);
        if (!(hi[s] > lo[s])) continue;
        reach.top = std::min(reach.top, lo[s]);
        reach.bottom = std::max(reach.bottom, hi[s]);
    }
    return reach;
#endif
}

}  // namespace

void stroke(const Target& target, const ClipBox& clipIn, const AxisTransform& m, const Path& curve, const Pen& pen,
            const CurvePieces* made) {
    strokes(target, clipIn, m, curve, std::span<const Pen>(&pen, 1), made);
}

namespace {

// What a pen draws with: its pixel at each coverage and what is left of
// the pixel under it (also as four 16-bit lanes each, for drawing two pens
// in one pass), its half width and how far it reaches.
struct PenDrawing {
    std::array<std::uint32_t, 256> scaledSource, keptBelow;
    std::array<std::uint64_t, 256> sourceLanes, keptLanes;
    double half = 0, reachY = 0, steepJump = 0;
    int reachColumns = 0;
};

// The strokes' scratch, kept by each thread from one stroke to the next
// (the coverage rows stay zero between strokes), made on first use.
struct StrokeScratch {
    std::vector<double> ys, thickness, jumps, low, high, nearLow, nearHigh, part, pairPart;
    std::vector<std::int32_t> whole, pairWhole;
    std::vector<std::uint32_t> pairCoverage;  // the last pair of pens' coverage of each row, interleaved
    std::vector<PenDrawing> pens;
};
std::unique_ptr<StrokeScratch>& strokeScratchSlot() {
    thread_local std::unique_ptr<StrokeScratch> scratch;
    return scratch;
}
StrokeScratch& strokeScratch() {
    std::unique_ptr<StrokeScratch>& scratch = strokeScratchSlot();
    if (!scratch) scratch = std::make_unique<StrokeScratch>();
    return *scratch;
}

// One pen's spans across one column (count 0: it draws nothing there).
struct PenColumn {
    int count, r0, r1;
    double lo[kSteepSamples], hi[kSteepSamples];
};

// Row r at index (r - base) * step. A span [lo, hi] covers row r by
// clamp(hi - r, 0, 1) - clamp(lo - r, 0, 1): whole rows from floor(lo) to
// floor(hi), less lo's fraction on its row, plus hi's on its row. Empty
// spans add nothing (a part of exactly zero either way). The whole rows
// are counted in integers (their sums are exact in doubles too).
// `belowZero` false when no span reaches above row 0: floor is then
// truncation.
template <int step, bool belowZero>
[[gnu::always_inline]] inline void addPenSpans(const PenColumn& pen, int base, double* part, std::int32_t* whole) {
    const auto rowOf = [](double v) { return belowZero ? floorInt(v) : static_cast<int>(v); };
    const int count = pen.count;
    if (count == kSamples) {
        // Most columns: four nonempty spans that all begin on one row and
        // end on another. The same sums in the same order, kept in
        // registers in place of memory from one sample to the next.
        const double lo[] = {pen.lo[0], pen.lo[1], pen.lo[2], pen.lo[3]};
        const double hi[] = {pen.hi[0], pen.hi[1], pen.hi[2], pen.hi[3]};
        // (An empty span's ends may lie far beyond any row: rows are taken
        // only once every span is known to hold some.)
        const bool spans = hi[0] > lo[0] && hi[1] > lo[1] && hi[2] > lo[2] && hi[3] > lo[3];
        const int a = spans ? rowOf(lo[0]) : 0, b = spans ? rowOf(hi[0]) : 0;
        if (spans && a != b && rowOf(lo[1]) == a && rowOf(lo[2]) == a && rowOf(lo[3]) == a && rowOf(hi[1]) == b &&
            rowOf(hi[2]) == b && rowOf(hi[3]) == b) {
            const int at = (a - base) * step, bt = (b - base) * step;
            const double rowA = a, rowB = b;
            double first = part[at], last = part[bt];
            for (int s = 0; s < kSamples; ++s) {
                first -= lo[s] - rowA;
                last += hi[s] - rowB;
            }
            part[at] = first;
            part[bt] = last;
            whole[at] += kSamples;
            whole[bt] -= kSamples;
            return;
        }
    }
    for (int s = 0; s < count; ++s) {
        const double lo = pen.lo[s], hi = pen.hi[s];
        if (!(hi > lo)) continue;
        const int a = rowOf(lo), b = rowOf(hi);
        const int at = (a - base) * step, bt = (b - base) * step;
        part[at] -= lo - a;
        part[bt] += hi - b;
        whole[at] += 1;
        whole[bt] -= 1;
    }
}

// One pen's rows of a column from its spans' counts (left zero). A span
// ending on a row's top edge leaves a zero part and the end of its whole
// rows on the row past the last.
void drawPenRows(std::uint32_t* px, std::size_t stride, int rows, double scale, double* part,
                 std::int32_t* whole, const PenDrawing& pen) {
    const std::uint32_t* const scaledSource = pen.scaledSource.data();
    const std::uint32_t* const keptBelow = pen.keptBelow.data();
    std::int32_t wholeRows = 0;
    for (int r = 0; r < rows; ++r, px += stride) {
        wholeRows += whole[r];
        const double cov = (static_cast<double>(wholeRows) + part[r]) * scale;
        whole[r] = 0;
        part[r] = 0;
        const auto coverage = static_cast<std::uint32_t>(std::min(cov, 255.0) + 0.5);
        if (coverage != 0) *px = scaledSource[coverage] + scaleOnePixel(*px, keptBelow[coverage]);
    }
    whole[rows] = 0;
    part[rows] = 0;
}

#if defined(__SSE2__)
// A pen's blend (scaleOnePixel of the pixel plus the pen's pixel) on
// pixels held as 16-bit channel lanes.
[[gnu::always_inline]] inline __m128i blendChannelLanes(__m128i pixel, __m128i kept, __m128i source) {
    return _mm_add_epi16(
        _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(pixel, kept), _mm_set1_epi16(0x80)), _mm_set1_epi16(257)),
        source);
}

// A pen's table entry at coverage i, its four 16-bit lanes in the low half.
[[gnu::always_inline]] inline __m128i laneEntry(const std::array<std::uint64_t, 256>& table, std::uint32_t i) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(table.data() + i));
}

// Two rows' pixels (px[0] and px[stride]) through the first pen at
// coverages a0 and a1, then the second at b0 and b1: the first row in the
// low lanes.
[[gnu::always_inline]] inline void blendRowPair(std::uint32_t* px, std::size_t stride, std::uint32_t a0,
                                                std::uint32_t b0, std::uint32_t a1, std::uint32_t b1,
                                                const PenDrawing& a, const PenDrawing& b) {
    const __m128i zeroLanes = _mm_setzero_si128();
    __m128i v = _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(px[0])),
                                                     _mm_cvtsi32_si128(static_cast<int>(px[stride]))),
                                  zeroLanes);
    v = blendChannelLanes(v, _mm_unpacklo_epi64(laneEntry(a.keptLanes, a0), laneEntry(a.keptLanes, a1)),
                          _mm_unpacklo_epi64(laneEntry(a.sourceLanes, a0), laneEntry(a.sourceLanes, a1)));
    v = blendChannelLanes(v, _mm_unpacklo_epi64(laneEntry(b.keptLanes, b0), laneEntry(b.keptLanes, b1)),
                          _mm_unpacklo_epi64(laneEntry(b.sourceLanes, b0), laneEntry(b.sourceLanes, b1)));
    const __m128i packed = _mm_packus_epi16(v, v);
    px[0] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(packed));
    px[stride] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(packed, 1)));
}

// One row's pixel through the first pen at coverage ca, then the second at cb.
[[gnu::always_inline]] inline void blendRow(std::uint32_t* px, std::uint32_t ca, std::uint32_t cb, const PenDrawing& a,
                                            const PenDrawing& b) {
    const __m128i zeroLanes = _mm_setzero_si128();
    __m128i v = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(*px)), zeroLanes);
    v = blendChannelLanes(v, laneEntry(a.keptLanes, ca), laneEntry(a.sourceLanes, ca));
    v = blendChannelLanes(v, laneEntry(b.keptLanes, cb), laneEntry(b.sourceLanes, cb));
    *px = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(v, zeroLanes)));
}

// Two pens' rows of a column in one pass, their counts interleaved (the
// first pen's at even indices), each lane the same arithmetic as
// drawPenRows. The second pen's blend goes over the first's; a coverage of
// zero blends to the pixel itself (none of the source, all of the pixel),
// and no channel passes 255 (a premultiplied source's channels are at most
// its alpha), so the pixel stays in 16-bit lanes between the two.
// Each row's two coverages are kept in `kept` (interleaved as the counts)
// for a column whose spans are the same (blendPenRowPairs).
void drawPenRowPairs(std::uint32_t* px, std::size_t stride, int rows, double scaleA, double scaleB, double* part,
                     std::int32_t* whole, std::uint32_t* kept, const PenDrawing& a, const PenDrawing& b) {
    const __m128d scale = _mm_set_pd(scaleB, scaleA);
    const __m128d most = _mm_set1_pd(255.0), half = _mm_set1_pd(0.5), zero = _mm_setzero_pd();
    const __m128i zeroLanes = _mm_setzero_si128();
    // min(cov, 255) + 0.5 (never below zero), to be truncated.
    const auto rounded = [&](__m128d cov) { return _mm_max_pd(_mm_add_pd(_mm_min_pd(most, cov), half), zero); };
    // The running whole-row counts of both pens (in both halves).
    __m128i wholeRows = zeroLanes;
    int r = 0;
    // Two rows at a time: their counts in one register, their two pixels
    // in one (the first in the low lanes).
    for (; r + 2 <= rows; r += 2, px += 2 * stride) {
        __m128i* const wholeAt = reinterpret_cast<__m128i*>(whole + 2 * r);
        __m128i counts = _mm_loadu_si128(wholeAt);
        counts = _mm_add_epi32(_mm_add_epi32(counts, _mm_slli_si128(counts, 8)), wholeRows);
        wholeRows = _mm_shuffle_epi32(counts, _MM_SHUFFLE(3, 2, 3, 2));
        _mm_storeu_si128(wholeAt, zeroLanes);
        const __m128d first = _mm_mul_pd(_mm_add_pd(_mm_cvtepi32_pd(counts), _mm_loadu_pd(part + 2 * r)), scale);
        const __m128d second = _mm_mul_pd(
            _mm_add_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(counts, counts)), _mm_loadu_pd(part + 2 * r + 2)), scale);
        _mm_storeu_pd(part + 2 * r, zero);
        _mm_storeu_pd(part + 2 * r + 2, zero);
        const __m128i coverage =
            _mm_unpacklo_epi64(_mm_cvttpd_epi32(rounded(first)), _mm_cvttpd_epi32(rounded(second)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(kept + 2 * r), coverage);
        blendRowPair(px, stride, static_cast<std::uint32_t>(_mm_cvtsi128_si32(coverage)),
                     static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(coverage, 1))),
                     static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(coverage, 2))),
                     static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(coverage, 3))), a, b);
    }
    if (r < rows) {
        __m128i* const wholeAt = reinterpret_cast<__m128i*>(whole + 2 * r);
        wholeRows = _mm_add_epi32(wholeRows, _mm_loadl_epi64(wholeAt));
        const __m128d cov = _mm_mul_pd(_mm_add_pd(_mm_cvtepi32_pd(wholeRows), _mm_loadu_pd(part + 2 * r)), scale);
        _mm_storel_epi64(wholeAt, zeroLanes);
        _mm_storeu_pd(part + 2 * r, zero);
        const __m128i coverage = _mm_cvttpd_epi32(rounded(cov));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(kept + 2 * r), coverage);
        blendRow(px, static_cast<std::uint32_t>(_mm_cvtsi128_si32(coverage)),
                 static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(coverage, 1))), a, b);
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(whole + 2 * rows), zeroLanes);
    _mm_storeu_pd(part + 2 * rows, zero);
}

// Two pens' rows of a column whose coverage of each row is known
// (drawPenRowPairs kept it for a column of the same spans): the same
// blends, pen after pen.
void blendPenRowPairs(std::uint32_t* px, std::size_t stride, int rows, const std::uint32_t* coverage,
                      const PenDrawing& a, const PenDrawing& b) {
    int r = 0;
    for (; r + 2 <= rows; r += 2, px += 2 * stride)
        blendRowPair(px, stride, coverage[2 * r], coverage[2 * r + 1], coverage[2 * r + 2], coverage[2 * r + 3], a, b);
    if (r < rows) blendRow(px, coverage[2 * r], coverage[2 * r + 1], a, b);
}

// A pen's spans across a column of four samples, kept to be compared.
struct SpanKey {
    int r0 = 0, r1 = 0;
    double lo[kSamples] = {}, hi[kSamples] = {};
    void keep(const PenColumn& c) noexcept {
        r0 = c.r0;
        r1 = c.r1;
        std::copy_n(c.lo, kSamples, lo);
        std::copy_n(c.hi, kSamples, hi);
    }
    // The same spans (a NaN never equals): the same coverage of each row.
    bool same(const PenColumn& c) const noexcept {
        if (c.count != kSamples || c.r0 != r0 || c.r1 != r1) return false;
        const __m128d l = _mm_and_pd(_mm_cmpeq_pd(_mm_loadu_pd(c.lo), _mm_loadu_pd(lo)),
                                     _mm_cmpeq_pd(_mm_loadu_pd(c.lo + 2), _mm_loadu_pd(lo + 2)));
        const __m128d h = _mm_and_pd(_mm_cmpeq_pd(_mm_loadu_pd(c.hi), _mm_loadu_pd(hi)),
                                     _mm_cmpeq_pd(_mm_loadu_pd(c.hi + 2), _mm_loadu_pd(hi + 2)));
        return _mm_movemask_pd(_mm_and_pd(l, h)) == 3;
    }
};
static_assert(kSamples == 4, "SpanKey::same compares four samples");
constexpr std::size_t kPensPerPass = 2;
#else
constexpr std::size_t kPensPerPass = 1;
#endif

// A pixel's four channels as 16-bit lanes.
constexpr std::uint64_t channelLanes(std::uint32_t p) noexcept {
    return (static_cast<std::uint64_t>(p >> 24) << 48) | (static_cast<std::uint64_t>((p >> 16) & 0xff) << 32) |
           (static_cast<std::uint64_t>((p >> 8) & 0xff) << 16) | (p & 0xff);
}

}  // namespace

void strokes(const Target& target, const ClipBox& clipIn, const AxisTransform& m, const Path& curve,
             std::span<const Pen> pens, const CurvePieces* made) {
    if (!target.pixels.valid()) return;
    StrokeScratch& scratch = strokeScratch();
    std::vector<PenDrawing>& drawing = scratch.pens;
    drawing.clear();
    for (const Pen& pen : pens) {
        if (!(pen.width > 0) || (pen.colour >> 24) == 0) continue;
        PenDrawing& d = drawing.emplace_back();
        const std::uint32_t source = premultiply(pen.colour);
        // The pen's pixel at each coverage, and what is left of the pixel under it.
        for (std::uint32_t a = 0; a < 256; ++a) {
            d.scaledSource[a] = a >= 255 ? source : scalePixel(source, a);
            d.keptBelow[a] = 255u - (d.scaledSource[a] >> 24);
            d.sourceLanes[a] = channelLanes(d.scaledSource[a]);
            d.keptLanes[a] = 0x0001000100010001ull * d.keptBelow[a];
        }
        d.half = pen.width / 2.0;
        d.reachY = d.half * m.sy;
        // Sixteen samples where four move more than a pixel apart, or more than
        // the half width for a wide line (its spans overlap well beyond that).
        d.steepJump = std::max(1.0, d.reachY);
        // Columns either side whose curve the line can reach.
        d.reachColumns = static_cast<int>(std::ceil(d.half * m.sx));
    }
    if (drawing.empty()) return;
    const ClipBox clip = within(target, clipIn);
    if (!(clip.right > clip.left) || !(clip.bottom > clip.top)) return;
    Figures own;
    if (!made) own = devicePieces(curve, m);
    const Figures& figures = made ? *made : own;
    if (figures.pieces.empty()) return;
    int reachColumns = 0;
    for (const PenDrawing& d : drawing) reachColumns = std::max(reachColumns, d.reachColumns);
    const double sy2 = m.sy * m.sy, sx2 = m.sx * m.sx;
    const double outside = thicknessFactor(0.0, sy2, sx2);
    const std::size_t stride = static_cast<std::size_t>(target.pixels.strideBytes) / sizeof(std::uint32_t);

    // Per column: four samples (y and thickness factor), the largest step
    // between them, and the curve's vertical range over the column (samples,
    // its edges, the piece ends inside: the pieces are monotone between their
    // ends), the same for every pen. Then, two pens at a time, each row's
    // coverage as partial parts plus whole rows counted by differences (a
    // sample's span added in constant time); the row pass leaves both zero
    // for the next column. A column's pixels depend on its own samples and
    // those within the pens' reach alone, so the pens of one curve are drawn
    // column by column, each pixel blended pen after pen.
    std::vector<double>& ys = scratch.ys;
    std::vector<double>& thickness = scratch.thickness;
    std::vector<double>& jumps = scratch.jumps;
    std::vector<double>& low = scratch.low;
    std::vector<double>& high = scratch.high;
    std::vector<double>& nearLow = scratch.nearLow;
    std::vector<double>& nearHigh = scratch.nearHigh;
    struct ColumnSpans {
        int column;
        PenColumn pens[kPensPerPass];
    };
    constexpr int kSpanBlock = 32;
    ColumnSpans block[kSpanBlock];
    const auto clipRows = static_cast<std::size_t>(std::ceil(clip.bottom) - std::floor(clip.top)) + 2;
    if (scratch.part.size() < clipRows) {
        scratch.part.resize(clipRows, 0.0);
        scratch.whole.resize(clipRows, 0);
        scratch.pairPart.resize(2 * clipRows, 0.0);
        scratch.pairWhole.resize(2 * clipRows, 0);
        scratch.pairCoverage.resize(2 * clipRows, 0);
    }
    double* const partAt = scratch.part.data();
    std::int32_t* const wholeAt = scratch.whole.data();
    double* const pairPart = scratch.pairPart.data();
    std::int32_t* const pairWhole = scratch.pairWhole.data();
    std::uint32_t* const pairCoverage = scratch.pairCoverage.data();
    // Whether a span may reach above row 0 (the spans stay within the
    // clip): the rows of their ends are floors then, truncations otherwise.
    const bool belowZero = !(clip.top >= 0);
    for (std::size_t k = 0; k + 1 < figures.starts.size(); ++k) {
        const std::span<const Piece> pieces(figures.pieces.data() + figures.starts[k],
                                            figures.starts[k + 1] - figures.starts[k]);
        const double x0 = pieces.front().x0, x1 = pieces.back().x1;
        const int colBegin = static_cast<int>(std::max(std::floor(x0), std::floor(clip.left)));
        const int colEnd = static_cast<int>(std::min(std::ceil(x1), std::ceil(clip.right)));
        if (colEnd <= colBegin) continue;
        const int first = std::max(colBegin - reachColumns, static_cast<int>(std::floor(x0)));
        const int last = std::min(colEnd + reachColumns, static_cast<int>(std::ceil(x1)));
        const auto columns = static_cast<std::size_t>(last - first);
        if (ys.size() < columns * kSamples) {
            ys.resize(columns * kSamples);
            thickness.resize(columns * kSamples);
        }
        if (low.size() < columns) {
            jumps.resize(columns);
            low.resize(columns);
            high.resize(columns);
            nearLow.resize(kPensPerPass * columns);
            nearHigh.resize(kPensPerPass * columns);
        }
        {
            Cursor cursor(pieces);
            std::size_t end = 0;
            // The curve at the last column's right edge: the next one's left.
            double edgeX = -kNone, edgeY = kNone;
            for (int c = first; c < last; ++c) {
                const auto i = static_cast<std::size_t>(c - first);
                double lo = kNone, hi = -kNone, y;
                const double left = std::max(x0, static_cast<double>(c));
                if (left == edgeX) {
                    if (edgeY != kNone) lo = hi = edgeY;
                } else if (cursor.at(left, y)) {
                    lo = hi = y;
                }
                double* const sy = &ys[i * kSamples];
                sampleColumnThickness<kSamples>(cursor, c, sy, &thickness[i * kSamples], sy2, sx2, outside);
                double jump = 0, prev = kNone;
                for (int s = 0; s < kSamples; ++s) {
                    if (sy[s] == kNone) continue;
                    lo = std::min(lo, sy[s]);
                    hi = std::max(hi, sy[s]);
                    if (prev != kNone) jump = std::max(jump, std::fabs(sy[s] - prev));
                    prev = sy[s];
                }
                jumps[i] = jump;
                edgeX = std::min(x1, c + 1.0);
                edgeY = kNone;
                if (cursor.at(edgeX, y)) {
                    edgeY = y;
                    lo = std::min(lo, y);
                    hi = std::max(hi, y);
                }
                while (end < pieces.size() && pieces[end].x1 < c) ++end;
                for (std::size_t e = end; e < pieces.size() && pieces[e].x1 <= c + 1; ++e) {
                    lo = std::min(lo, pieces[e].y3);
                    hi = std::max(hi, pieces[e].y3);
                }
                low[i] = lo;
                high[i] = hi;
            }
        }
        for (std::size_t group = 0; group < drawing.size(); group += kPensPerPass) {
            const std::size_t lanes = std::min(kPensPerPass, drawing.size() - group);
            const PenDrawing* const pen = drawing.data() + group;
            // The range over the columns within each pen's reach either side
            // of each (those of a wider pen's lie beyond them: the same range).
            // (Each shift widens them by the columns' own ranges that far
            // on either side, two columns at a time: no step waits on the
            // one before.)
            for (std::size_t l = 0; l < lanes; ++l) {
                double* const nearLo = nearLow.data() + l * columns;
                double* const nearHi = nearHigh.data() + l * columns;
                std::copy_n(low.begin(), columns, nearLo);
                std::copy_n(high.begin(), columns, nearHi);
                for (int d = 1; d <= pen[l].reachColumns && static_cast<std::size_t>(d) < columns; ++d) {
                    const auto shift = static_cast<std::size_t>(d);
                    widenRange(nearLo, low.data() + shift, nearHi, high.data() + shift, columns - shift);
                    widenRange(nearLo + shift, low.data(), nearHi + shift, high.data(), columns - shift);
                }
            }
            // The columns' spans a block at a time, then their rows: the spans'
            // long chains of arithmetic overlap from column to column where
            // the row loops (whose lengths vary) do not stand between them.
            Cursor steep(pieces);
#if defined(__SSE2__)
            // The spans and clip cover of the last column whose rows' coverage
            // pairCoverage holds (a flat stretch of the curve gives many
            // columns the same spans: their coverage is taken from there).
            SpanKey keptSpans[2];
            double keptCover = -1;
            bool coverageKept = false;
#endif
            for (int blockBegin = colBegin; blockBegin < colEnd; blockBegin += kSpanBlock) {
                const int blockEnd = std::min(colEnd, blockBegin + kSpanBlock);
                int drawn = 0;
                for (int c = blockBegin; c < blockEnd; ++c) {
                    const auto i = static_cast<std::size_t>(c - first);
                    ColumnSpans& column = block[drawn];
                    // Sixteen samples where the curve moves steeply between the
                    // four, taken once for the pens that need them.
                    double steepY[kSteepSamples], steepThickness[kSteepSamples];
                    bool steepTaken = false, any = false;
                    for (std::size_t l = 0; l < lanes; ++l) {
                        PenColumn& spans = column.pens[l];
                        spans.count = 0;
                        // The line stays within the curve's range nearby, grown by the
                        // half width: flat ends and peaks grow no spikes.
                        double rangeTop = nearLow[l * columns + i], rangeBottom = nearHigh[l * columns + i];
                        if (rangeTop == kNone) continue;
                        rangeTop = std::max(rangeTop - pen[l].reachY, clip.top);
                        rangeBottom = std::min(rangeBottom + pen[l].reachY, clip.bottom);
                        if (!(rangeBottom > rangeTop)) continue;
                        const double* sy = &ys[i * kSamples];
                        const double* st = &thickness[i * kSamples];
                        int count = kSamples;
                        if (jumps[i] > pen[l].steepJump) {
                            if (!steepTaken) {
                                sampleColumnThickness<kSteepSamples>(steep, c, steepY, steepThickness, sy2, sx2,
                                                                     outside);
                                steepTaken = true;
                            }
                            count = kSteepSamples;
                            sy = steepY;
                            st = steepThickness;
                        }
                        // Each sample's span; the rows are those the spans reach (a
                        // step's flat columns beside a tall rise reach a few rows of
                        // the range the rise gives them).
                        const Reach reach = lineSpans(sy, st, count, pen[l].half, rangeTop, rangeBottom,
                                                      spans.lo, spans.hi);
                        if (reach.top == kNone) continue;
                        spans.count = count;
                        spans.r0 = belowZero ? floorInt(reach.top) : static_cast<int>(reach.top);
                        spans.r1 = ceilInt(reach.bottom);
                        any = true;
                    }
                    if (!any) continue;
                    column.column = c;
                    ++drawn;
                }
                for (int j = 0; j < drawn; ++j) {
                    const ColumnSpans& column = block[j];
                    const int c = column.column;
                    const double cover = overlap(c, c + 1, clip.left, clip.right);
                    const auto columnAt = [&](int row) {
                        return target.pixels.row(row - target.origin.y) + (c - target.origin.x);
                    };
#if defined(__SSE2__)
                    if (lanes == 2 && column.pens[0].count != 0 && column.pens[1].count != 0) {
                        const PenColumn& a = column.pens[0];
                        const PenColumn& b = column.pens[1];
                        const int r0 = std::min(a.r0, b.r0), r1 = std::max(a.r1, b.r1);
                        // (Only a column whose samples lie level across it, as a flat
                        // stretch's do, is looked at or kept.)
                        const bool level = a.lo[0] == a.lo[kSamples - 1] && b.lo[0] == b.lo[kSamples - 1];
                        if (level && coverageKept && cover == keptCover && keptSpans[0].same(a) &&
                            keptSpans[1].same(b)) {
                            blendPenRowPairs(columnAt(r0), stride, r1 - r0, pairCoverage, pen[0], pen[1]);
                            continue;
                        }
                        if (belowZero) {
                            addPenSpans<2, true>(a, r0, pairPart, pairWhole);
                            addPenSpans<2, true>(b, r0, pairPart + 1, pairWhole + 1);
                        } else {
                            addPenSpans<2, false>(a, r0, pairPart, pairWhole);
                            addPenSpans<2, false>(b, r0, pairPart + 1, pairWhole + 1);
                        }
                        drawPenRowPairs(columnAt(r0), stride, r1 - r0, cover / a.count * 255.0,
                                        cover / b.count * 255.0, pairPart, pairWhole, pairCoverage, pen[0], pen[1]);
                        // (Only columns of four samples each can match it.)
                        coverageKept = level && a.count == kSamples && b.count == kSamples;
                        if (coverageKept) {
                            keptSpans[0].keep(a);
                            keptSpans[1].keep(b);
                            keptCover = cover;
                        }
                        continue;
                    }
#endif
                    for (std::size_t l = 0; l < lanes; ++l) {
                        const PenColumn& spans = column.pens[l];
                        if (spans.count == 0) continue;
                        if (belowZero) addPenSpans<1, true>(spans, spans.r0, partAt, wholeAt);
                        else addPenSpans<1, false>(spans, spans.r0, partAt, wholeAt);
                        drawPenRows(columnAt(spans.r0), stride, spans.r1 - spans.r0, cover / spans.count * 255.0,
                                    partAt, wholeAt, pen[l]);
                    }
                }
            }
        }
    }
}

void releaseStrokeScratch() noexcept { strokeScratchSlot().reset(); }

void allowWideKernelsForTesting(bool allowed) noexcept { wideKernelsAllowed = allowed; }

bool wideKernelsUsable() noexcept {
#if defined(VASK_COLUMNS_AVX2)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 && wideKernelsAllowed;
#else
    return false;
#endif
}

std::vector<IRect> disjointUnion(std::span<const IRect> rects) {
    // Each rectangle less those taken before it: a few pieces for
    // rectangles that overlap at their edges (areas grown by a margin).
    std::vector<IRect> out, pieces, next;
    for (const IRect& r : rects) {
        if (r.empty()) continue;
        pieces.assign(1, r);
        for (const IRect& taken : out) {
            next.clear();
            for (const IRect& p : pieces) subtractRect(p, taken, [&next](const IRect& piece) { next.push_back(piece); });
            pieces.swap(next);
            if (pieces.empty()) break;
        }
        out.insert(out.end(), pieces.begin(), pieces.end());
    }
    return out;
}

}  // namespace vask::platform::columns
