#include "platform/aliased_stack.h"

#include "platform/aliased_rects.h"
#include "platform/column_curves.h"

#include <algorithm>
#include <array>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif
#include <bit>
#include <climits>
#include <cstring>
#include <utility>

namespace vask::platform::aliased {

namespace {

void insideTarget(std::span<const IRect> clips, ISize target, std::vector<IRect>& inside) {
    inside.clear();
    for (const IRect& c : clips) {
        const IRect r = intersect(c, IRect{0, 0, target.width, target.height});
        if (!r.empty()) inside.push_back(r);
    }
}

}  // namespace

void Stack::begin(Base base, std::span<const IRect> region) {
    base_ = std::move(base);
    forgetDrawings();
    for (const IRect& r : region)
        if (!r.empty()) clips_.push_back(r);
    region_ = !clips_.empty() && base_.pixels.valid() && std::all_of(clips_.begin(), clips_.end(), [&](const IRect& r) { return withinBase(r); });
    if (!region_) clips_.clear();
}

void Stack::forgetDrawings() {
    ops_.clear();
    spans_.clear();
    apart_.clear();
    clips_.clear();
    overs_.clear();
    region_ = false;
}

bool Stack::withinBase(const IRect& r) const noexcept {
    const IRect base{base_.at.x, base_.at.y, base_.pixels.width, base_.pixels.height};
    return intersect(r, base) == r;
}

bool Stack::takes(std::span<const IRect> clips) const {
    if (!base_.pixels.valid() || ops_.size() >= static_cast<std::size_t>(kMaxOps)) return false;
    return clips_.empty() ? std::all_of(clips.begin(), clips.end(), [&](const IRect& r) { return withinBase(r); })
                          : std::equal(clips.begin(), clips.end(), clips_.begin(), clips_.end());
}

template <class Rects>
Stack::Take Stack::keep(std::uint32_t pixel, Rects&& rects) {
    if (clips_.empty()) clips_ = inside_;
    if (ops_.empty()) spreadColumns();
    const auto op = static_cast<int>(ops_.size());
    // The drawing's rows in each column: one span where its rectangles there
    // meet (a fill's one box, a step outline's pieces), the rest apart.
    const auto columns = static_cast<std::size_t>(x1_ - x0_);
    spans_.resize((ops_.size() + 1) * columns, Span{0, 0});
    Span* const spans = spans_.data() + static_cast<std::size_t>(op) * columns;
    const std::size_t apartBefore = apart_.size();
    bool any = false;
    // (The columns' bounds held here: the spans' stores could be stores to them.)
    const int x0 = x0_, x1 = x1_;
    const auto sink = [&](const IRect& r) __attribute__((always_inline)) {
        const int from = std::max(r.x, x0), to = std::min(r.right(), x1);
        const int top = r.y, bottom = r.bottom();
        any = true;
        if (from >= to) return;
        // Each column's span read once and written once.
        Span* const end = spans + (to - x0);
        for (Span* span = spans + (from - x0); span != end; ++span) {
            const Span was = *span;
            if (was.top >= was.bottom) {
                *span = {top, bottom};
            } else if (top > was.bottom || bottom < was.top) [[unlikely]] {
                apart_.push_back({x0 + static_cast<int>(span - spans), top, bottom, op});
            } else {
                *span = {std::min(was.top, top), std::max(was.bottom, bottom)};
            }
        }
    };
    const bool drawn = rects(sink);
    if (!drawn || (pixel >> 24) == 0 || !any) {
        // Refused, or nothing to draw: as if never offered.
        spans_.resize(ops_.size() * columns);
        apart_.resize(apartBefore);
        if (ops_.empty()) clips_.clear();
        return drawn ? Take::kept : Take::refused;
    }
    ops_.push_back({pixel});
    overs_.emplace_back(pixel);
    return Take::kept;
}

void Stack::spreadColumns() {
    x0_ = INT_MAX;
    x1_ = INT_MIN;
    for (const IRect& c : clips_) {
        x0_ = std::min(x0_, c.x);
        x1_ = std::max(x1_, c.right());
    }
    if (x0_ >= x1_) x0_ = x1_ = 0;
    spans_.clear();
    apart_.clear();
}

Stack::Take Stack::fill(const Placement& at, std::span<const IRect> clips, ISize target, std::span<const RectF> boxes,
                        std::uint32_t pixel) {
    insideTarget(clips, target, inside_);
    if (!takes(inside_)) return Take::notKept;
    return keep(pixel, [&](const auto& sink) { return rects::eachBoxRect(at, inside_, boxes, sink); });
}

Stack::Take Stack::stroke(const Placement& at, std::span<const IRect> clips, ISize target,
                          std::span<const PointF> points, float width, std::uint32_t pixel) {
    insideTarget(clips, target, inside_);
    if (!takes(inside_)) return Take::notKept;
    return keep(pixel, [&](const auto& sink) { return rects::eachStrokeRect(at, inside_, points, width, sink); });
}

void Stack::forgetTables() {
    tableAt_.clear();
    tablePool_.clear();
    tableCount_ = 0;
}

const std::uint32_t* Stack::makeTable(std::uint32_t set) {
    const auto rows = static_cast<std::size_t>(tableBottom_ - tableTop_);
    const std::size_t stride = tableStride();
    if (tableAt_[set] >= 0) return tablePool_.data() + static_cast<std::size_t>(tableAt_[set]) * stride;
    if (tableCount_ >= kMaxTables) {
        forgetTables();
        tableAt_.assign(std::size_t{1} << ops_.size(), -1);
    }
    // A set's column is its last drawing over the column of the set without it.
    const int last = set == 0 ? -1 : 31 - std::countl_zero(set);
    std::int32_t parent = -1;
    if (last >= 0) {
        const std::uint32_t under = set & ~(1u << last);
        makeTable(under);
        parent = tableAt_[under];
    }
    const auto at = static_cast<std::int32_t>(tableCount_++);
    tablePool_.resize(tableCount_ * stride);
    std::uint32_t* out = tablePool_.data() + static_cast<std::size_t>(at) * stride;
    if (last < 0) {
        for (std::size_t r = 0; r < rows; ++r) out[r] = base_.pixels.row(tableTop_ + static_cast<int>(r))[tableReference_];
    } else {
        const Over& over = overs_[static_cast<std::size_t>(last)];
        const std::uint32_t* under = tablePool_.data() + static_cast<std::size_t>(parent) * stride;
        for (std::size_t r = 0; r < rows; ++r) out[r] = over(under[r]);
    }
    tableAt_[set] = at;
    return out;
}




std::span<const Stack::Apart> Stack::apartIn(int x) const {
    const auto from = std::lower_bound(apart_.begin(), apart_.end(), x, [](const Apart& a, int v) { return a.x < v; });
    auto to = from;
    while (to != apart_.end() && to->x == x) ++to;
    return {from, to};
}


bool Stack::sameAsBefore(int x, const IRect& clip) const {
    const auto c = static_cast<std::size_t>(x - x0_);
    if (c == 0 || apartColumns_[c] || apartColumns_[c - 1]) return false;
    const auto columns = static_cast<std::size_t>(x1_ - x0_);
    const Span* a = spans_.data() + c - 1;
    const Span* b = spans_.data() + c;
    for (std::size_t op = 0; op < ops_.size(); ++op, a += columns, b += columns) {
        const int aTop = std::max(a->top, clip.y), aBottom = std::min(a->bottom, clip.bottom());
        const int bTop = std::max(b->top, clip.y), bBottom = std::min(b->bottom, clip.bottom());
        if ((aTop < aBottom) != (bTop < bBottom) || (aTop < aBottom && (aTop != bTop || aBottom != bBottom))) return false;
    }
    return true;
}

template <class Mark>
void Stack::eachPiece(int x, Mark&& mark) {
    const auto c = static_cast<std::size_t>(x - x0_);
    const auto columns = static_cast<std::size_t>(x1_ - x0_);
    const Span* span = spans_.data() + c;
    if (!apartColumns_[c]) {
        for (std::size_t op = 0; op < ops_.size(); ++op, span += columns)
            if (span->top < span->bottom) mark(op, span->top, span->bottom);
        return;
    }
    // Pieces of a drawing apart in this column: joined where they meet.
    for (std::size_t op = 0; op < ops_.size(); ++op, span += columns) {
        joined_.clear();
        if (span->top < span->bottom) joined_.push_back(*span);
        for (const Apart& a : apartIn(x))
            if (a.op == static_cast<int>(op)) joined_.push_back({a.top, a.bottom});
        if (joined_.empty()) continue;
        std::sort(joined_.begin(), joined_.end(), [](const Span& u, const Span& v) { return u.top < v.top; });
        int top = joined_[0].top, bottom = joined_[0].bottom;
        for (std::size_t i = 1; i < joined_.size(); ++i) {
            if (joined_[i].top > bottom) {
                mark(op, top, bottom);
                top = joined_[i].top;
            }
            bottom = std::max(bottom, joined_[i].bottom);
        }
        mark(op, top, bottom);
    }
}

void Stack::makeColumn(int x, const IRect& clip, std::uint32_t* out, bool alike) {
    const auto rows = static_cast<std::size_t>(clip.height);
    const int by = clip.y - base_.at.y;
    // Each drawing's rows in the column start and end with a toggle of its
    // bit, marked in a bit per row; the rows are then taken in order.
    const std::size_t words = rows / 64 + 1;
    if (rowBits_.size() < words) rowBits_.resize(words, 0);
    if (toggles_.size() < rows + 1) toggles_.resize(rows + 1, 0);
    std::uint64_t* const bits = rowBits_.data();
    std::uint32_t* const toggles = toggles_.data();
    std::size_t firstWord = words, lastWord = 0;
    const auto mark = [&](std::size_t op, int top, int bottom) {
        top = std::max(top, clip.y) - clip.y;
        bottom = std::min(bottom, clip.bottom()) - clip.y;
        if (top >= bottom) return;
        const std::uint32_t bit = 1u << op;
        const auto a = static_cast<std::size_t>(top), b = static_cast<std::size_t>(bottom);
        toggles[a] ^= bit;
        toggles[b] ^= bit;
        bits[a >> 6] |= std::uint64_t{1} << (a & 63);
        bits[b >> 6] |= std::uint64_t{1} << (b & 63);
        firstWord = std::min(firstWord, a >> 6);
        lastWord = std::max(lastWord, b >> 6);
    };
    eachPiece(x, mark);
    if (!alike) {
        // The base's own pixels, the drawings blended over them one by one.
        const std::size_t stride = static_cast<std::size_t>(base_.pixels.strideBytes) / 4;
        const std::uint32_t* from = base_.pixels.row(by) + (x - base_.at.x);
        for (std::size_t y = 0; y < rows; ++y, from += stride) out[y] = *from;
    }
    const std::size_t offset = static_cast<std::size_t>(by - tableTop_);
    std::uint32_t set = 0;
    std::size_t from = 0;
    const auto paint = [&](std::size_t to) __attribute__((always_inline)) {
        if (alike) {
            // Eight at a time, past the stretch's end into the next one's
            // rows (written after) or the column's spare room; the kept
            // columns have the same room.
            const std::uint32_t* in = table(set) + offset;
#if defined(__SSE2__)
            for (std::size_t y = from; y < to; y += 8) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + y), _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + y)));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + y + 4), _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + y + 4)));
            }
#else
            for (std::size_t y = from; y < to; ++y) out[y] = in[y];
#endif
        } else if (set != 0) {
            // A grid line's column holds one pixel down most of its rows:
            // the drawings over a pixel like the one above give its pixel.
            // (The first row's pixel is never its own complement.)
            std::uint32_t under = ~out[from], over = 0;
            for (std::size_t y = from; y < to; ++y) {
                const std::uint32_t base = out[y];
                if (base != under) {
                    over = base;
                    for (std::uint32_t s = set; s != 0; s &= s - 1) over = overs_[static_cast<std::size_t>(std::countr_zero(s))](over);
                    under = base;
                }
                out[y] = over;
            }
        }
    };
    for (std::size_t w = firstWord; w <= lastWord && w < words; ++w) {
        for (std::uint64_t word = std::exchange(bits[w], 0); word != 0; word &= word - 1) {
            const std::size_t row = w * 64 + static_cast<std::size_t>(std::countr_zero(word));
            if (row > from) paint(std::min(row, rows));
            from = row;
            set ^= std::exchange(toggles[row], 0);
        }
    }
    if (rows > from) paint(rows);
}

namespace {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Rows y .. y + 7 of eight columns written as eight rows of eight pixels.
__attribute__((target("avx2"), always_inline)) inline void block8(const std::uint32_t* const* in, std::size_t y,
                                                                 std::uint32_t* out, std::size_t stride) {
    __m256i r[8];
    for (int k = 0; k < 8; ++k) r[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in[k] + y));
    const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(u0, u4, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + stride), _mm256_permute2x128_si256(u1, u5, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * stride), _mm256_permute2x128_si256(u2, u6, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 3 * stride), _mm256_permute2x128_si256(u3, u7, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * stride), _mm256_permute2x128_si256(u0, u4, 0x31));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 5 * stride), _mm256_permute2x128_si256(u1, u5, 0x31));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 6 * stride), _mm256_permute2x128_si256(u2, u6, 0x31));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 7 * stride), _mm256_permute2x128_si256(u3, u7, 0x31));
}
// Eight or sixteen columns (`pairs` 1 or 2) written as rows, eight rows at
// a time (rows 0 .. rows - rows % 8 - 1); returns the rows written.
__attribute__((target("avx2"))) std::size_t transpose8(const std::uint32_t* const* in, std::size_t rows,
                                                      std::uint32_t* out, std::size_t stride, int pairs) {
    std::size_t y = 0;
    if (pairs == 2) {
        for (; y + 8 <= rows; y += 8, out += 8 * stride) {
            block8(in, y, out, stride);
            block8(in + 8, y, out + 8, stride);
        }
    } else {
        for (; y + 8 <= rows; y += 8, out += 8 * stride) block8(in, y, out, stride);
    }
    return y;
}
// Each of `rows` rows of sixteen pixels made of one pixel, `pixels[y]`.
__attribute__((target("avx2"))) void fillRows16(const std::uint32_t* pixels, std::size_t rows, std::uint32_t* out,
                                                std::size_t stride) {
    for (std::size_t y = 0; y < rows; ++y, out += stride) {
        const __m256i v = _mm256_set1_epi32(static_cast<int>(pixels[y]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8), v);
    }
}
// A row of `width` pixels, pixel x being row[which[x]] (row: the row's
// pixel in the pool's first kept column, which: where each column's kept
// column starts): eight columns that read the same kept column take its
// pixel at once, others read theirs one by one (a gather instruction is no
// faster on the processors measured).
__attribute__((target("avx2"))) void gatherRow(const std::uint32_t* row, const std::int32_t* which, std::size_t width,
                                               std::uint32_t* out) {
    std::size_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(which + x));
        const __m256i first = _mm256_set1_epi32(which[x]);
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(at, first)) == -1) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_set1_epi32(static_cast<int>(row[which[x]])));
            continue;
        }
        for (std::size_t k = x; k < x + 8; k += 4) {
            const std::uint32_t a = row[which[k]], b = row[which[k + 1]], c = row[which[k + 2]], d = row[which[k + 3]];
            out[k] = a;
            out[k + 1] = b;
            out[k + 2] = c;
            out[k + 3] = d;
        }
    }
    for (; x < width; ++x) out[x] = row[which[x]];
}
#define VASK_STACK_AVX2 1
#endif

#if defined(__SSE2__)
// Four columns of four rows written as four rows of four pixels.
inline void transpose4(const std::uint32_t* const* in, std::size_t y, std::uint32_t* out, std::size_t stride) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[0] + y));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[1] + y));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[2] + y));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[3] + y));
    const __m128i ab0 = _mm_unpacklo_epi32(a, b), ab1 = _mm_unpackhi_epi32(a, b);
    const __m128i cd0 = _mm_unpacklo_epi32(c, d), cd1 = _mm_unpackhi_epi32(c, d);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi64(ab0, cd0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + stride), _mm_unpackhi_epi64(ab0, cd0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * stride), _mm_unpacklo_epi64(ab1, cd1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * stride), _mm_unpackhi_epi64(ab1, cd1));
}
#endif

}  // namespace

int Stack::coveredRows(int x, const IRect& clip, int& top) const {
    const auto c = static_cast<std::size_t>(x - x0_);
    const auto columns = static_cast<std::size_t>(x1_ - x0_);
    int from = INT_MAX, to = INT_MIN;
    const Span* span = spans_.data() + c;
    for (std::size_t op = 0; op < ops_.size(); ++op, span += columns) {
        if (span->top >= span->bottom) continue;
        from = std::min(from, span->top);
        to = std::max(to, span->bottom);
    }
    if (apartColumns_[c])
        for (const Apart& a : apartIn(x)) {
            from = std::min(from, a.top);
            to = std::max(to, a.bottom);
        }
    from = std::max(from, clip.y);
    to = std::min(to, clip.bottom());
    if (from >= to) return 0;
    top = from - clip.y;
    return to - from;
}

#if defined(VASK_STACK_AVX2)
bool Stack::sweepRows(const ImageView& target, const IRect& clip) {
    const auto rows = static_cast<std::size_t>(clip.height);
    const auto width = static_cast<std::size_t>(clip.width);
    const int by = clip.y - base_.at.y;
    const auto offset = static_cast<std::size_t>(by - tableTop_);
    // The room a set's kept column may take with those under it: none is
    // forgotten while the row's other columns read theirs.
    const auto fits = [&](std::uint32_t set) {
        return tableAt_[set] >= 0 || tableCount_ + static_cast<std::size_t>(std::popcount(set)) + 1 <= kMaxTables;
    };
    if (!fits(0)) return false;
    table(0);
    // Each column's toggles of its drawings' bits, grouped by row: the
    // pieces in column order first, counted by the row each toggle falls
    // on, then laid out row after row, so that the row pass reads them in
    // order from one stretch of memory.
    rowStart_.assign(rows + 1, 0);
    plainColumns_.clear();
    // Room for every piece: one a drawing and column, and one more for
    // each of its rows kept apart.
    const std::size_t room = width * ops_.size() + apart_.size();
    if (rowPieces_.size() < room) rowPieces_.resize(room);
    if (rowToggles_.size() < 2 * room) rowToggles_.resize(2 * room);
    Piece* const pieces = rowPieces_.data();
    std::uint32_t* const starts = rowStart_.data();
    std::size_t count = 0;
    for (std::size_t j = 0; j < width; ++j) {
        const int x = clip.x + static_cast<int>(j);
        const int bx = x - base_.at.x;
        if (static_cast<std::size_t>(bx) >= base_.alike.size() || base_.alike[static_cast<std::size_t>(bx)] == 0) {
            plainColumns_.push_back(x);
            continue;
        }
        const auto column = static_cast<std::uint32_t>(j);
        eachPiece(x, [&](std::size_t op, int top, int bottom) __attribute__((always_inline)) {
            top = std::max(top, clip.y) - clip.y;
            bottom = std::min(bottom, clip.bottom()) - clip.y;
            if (top >= bottom) return;
            pieces[count++] = {column, 1u << op, static_cast<std::uint32_t>(top), static_cast<std::uint32_t>(bottom)};
            ++starts[top];
            ++starts[bottom];  // the row past the clip counts the toggles no row reads
        });
    }
    // Where each row's toggles begin (the rows' counts summed before it).
    std::uint32_t sum = 0;
    for (std::size_t y = 0; y <= rows; ++y) {
        const std::uint32_t n = starts[y];
        starts[y] = sum;
        sum += n;
    }
    Toggle* const toggles = rowToggles_.data();
    rowFill_.assign(starts, starts + rows + 1);
    std::uint32_t* const fill = rowFill_.data();
    for (std::size_t i = 0; i < count; ++i) {
        const Piece& p = pieces[i];
        toggles[fill[p.top]++] = {p.column, p.bits};
        toggles[fill[p.bottom]++] = {p.column, p.bits};
    }
    // Each column's set, and where its kept column starts in the pool. The
    // row pass reads the kept columns where they lie: a column's pixel of
    // one row sits beside its pixel of the row above, so the few kept
    // columns the toggles of neighbouring rows read stay in the cache from
    // row to row.
    const auto stride = static_cast<std::int32_t>(tableStride());
    columnSets_.assign(width, 0);
    columnTables_.assign(width, tableAt_[0] * stride);
    // A kept column's pixel depends on the base's pixel in its row alone:
    // where the common column's pixel is the one above it, every kept
    // column's is too, and a row differs from the row above only in the
    // columns whose set changes there. Such a row is the row above copied,
    // those columns then written; any other row is gathered whole.
    const std::uint32_t* const common = base_.pixels.row(by) + tableReference_;
    const std::size_t baseStride = static_cast<std::size_t>(base_.pixels.strideBytes) / 4;
    const std::uint32_t* above = nullptr;
    // (Held here: the stores through them could otherwise be stores to the
    // vectors themselves. Only the tables move when a kept column is made.)
    std::uint32_t* const sets = columnSets_.data();
    std::int32_t* const tables = columnTables_.data();
    const std::int32_t* tableAt = tableAt_.data();
    for (std::size_t y = 0; y < rows; ++y) {
        const std::uint32_t begin = starts[y], end = starts[y + 1];
        for (std::uint32_t i = begin; i < end; ++i) {
            const Toggle t = toggles[i];
            const std::uint32_t set = sets[t.column] ^= t.bits;
            std::int32_t at = tableAt[set];
            if (at < 0) [[unlikely]] {
                if (!fits(set)) return false;
                table(set);
                tableAt = tableAt_.data();
                at = tableAt[set];
            }
            tables[t.column] = at * stride;
        }
        // (Read after the row's toggles: a kept column made for them may
        // have moved the pool.)
        const std::uint32_t* const kept = tablePool_.data() + offset + y;
        std::uint32_t* const out = target.row(clip.y + static_cast<int>(y)) + clip.x;
        if (above && common[y * baseStride] == common[(y - 1) * baseStride]) {
            std::memcpy(out, above, width * sizeof(std::uint32_t));
            for (std::uint32_t i = begin; i < end; ++i) {
                const std::uint32_t column = toggles[i].column;
                out[column] = kept[tables[column]];
            }
        } else {
            gatherRow(kept, tables, width, out);
        }
        above = out;
    }
    // Columns not over the common column: the drawings blended over their
    // own base.
    columns_.resize((rows + 15) / 8 * 8);
    const std::size_t targetStride = static_cast<std::size_t>(target.strideBytes) / 4;
    for (const int x : plainColumns_) {
        makeColumn(x, clip, columns_.data(), false);
        std::uint32_t* out = target.row(clip.y) + x;
        for (std::size_t y = 0; y < rows; ++y, out += targetStride) *out = columns_[y];
    }
    return true;
}
#endif

void Stack::compositeClip(const ImageView& target, const IRect& clip, bool tables) {
    // Sixteen columns at a time (a cache line of each row: the tiles start
    // at multiples of sixteen target pixels). A tile's rows above and below
    // every drawing in it hold the base alone: over the common column, one
    // pixel across the tile (grid columns then take their own). Its rows
    // between are made whole column by column in a scratch column (or, the
    // same as the column before it, taken from there), then written row by
    // row.
    const int by = clip.y - base_.at.y;
    const bool keptRows = tables && by >= tableTop_ && by + clip.height <= tableBottom_;
    const auto alikeAt = [&](int x) {
        const int bx = x - base_.at.x;
        return keptRows && static_cast<std::size_t>(bx) < base_.alike.size() && base_.alike[static_cast<std::size_t>(bx)] != 0;
    };
    const std::size_t stride = static_cast<std::size_t>(target.strideBytes) / 4;
    constexpr int kTile = 16, kSlots = kTile + 1;
    // Each scratch column with room for a copy of eight past its end.
    const std::size_t column = (static_cast<std::size_t>(clip.height) + 15) / 8 * 8;
    columns_.resize(kSlots * column);
    const std::uint32_t* previous = nullptr;
    bool previousAlike = false;
    int slot = 0;  // the scratch column made last
#if defined(VASK_STACK_AVX2)
    const bool wide = columns::wideKernelsUsable();
    // Over the common column and across a clip of some width: row by row,
    // each pixel taken from its set's kept column (else, and where the kept
    // columns would overflow, tile by tile: a few columns drawn again cost
    // less so).
    constexpr int kSweepWidth = 64;
    if (keptRows && wide && clip.width >= kSweepWidth && sweepRows(target, clip)) return;
#endif
    for (int tile = clip.x, next = 0; tile < clip.right(); tile = next) {
        next = std::min(clip.right(), (tile / kTile + 1) * kTile);
        const int width = next - tile;
        // The tile's rows that any drawing covers: [bandTop, bandBottom).
        int bandTop = clip.height, bandBottom = 0;
        bool anyAlike = false;
        for (int x = tile; x < next; ++x) {
            int top = 0;
            const int rows = coveredRows(x, clip, top);
            if (rows > 0) {
                bandTop = std::min(bandTop, top);
                bandBottom = std::max(bandBottom, top + rows);
            }
            anyAlike = anyAlike || alikeAt(x);
        }
        if (!anyAlike) {
            bandTop = 0;
            bandBottom = clip.height;
        } else if (bandBottom <= bandTop) {
            bandTop = bandBottom = clip.height;  // the base alone
        }
        if (bandTop > 0 || bandBottom < clip.height) {
            // The base alone, from the common column, then the tile's other
            // columns from their own base.
            const std::uint32_t* common = table(0) + (by - tableTop_);
            for (const auto& [from, to] : {std::pair{0, bandTop}, std::pair{bandBottom, clip.height}}) {
                std::uint32_t* row = target.row(clip.y + from) + tile;
#if defined(VASK_STACK_AVX2)
                if (width == kTile && wide)
                    fillRows16(common + from, static_cast<std::size_t>(to - from), row, stride);
                else
#endif
                    for (int y = from; y < to; ++y, row += stride)
                        for (int j = 0; j < width; ++j) row[j] = common[y];
                for (int x = tile; x < next; ++x) {
                    if (alikeAt(x)) continue;
                    const std::uint32_t* in = base_.pixels.row(by + from) + (x - base_.at.x);
                    const auto baseStride = static_cast<std::size_t>(base_.pixels.strideBytes) / 4;
                    std::uint32_t* out = target.row(clip.y + from) + x;
                    for (int y = from; y < to; ++y, in += baseStride, out += stride) *out = *in;
                }
            }
            previous = nullptr;
        }
        if (bandBottom <= bandTop) continue;
        const IRect band{clip.x, clip.y + bandTop, clip.width, bandBottom - bandTop};
        const auto rows = static_cast<std::size_t>(band.height);
        const std::uint32_t* in[kTile] = {};
        for (int j = 0; j < width; ++j) {
            const int x = tile + j;
            const bool alike = alikeAt(x);
            if (previous && alike && previousAlike && sameAsBefore(x, band)) {
                in[j] = previous;
                continue;
            }
            // A scratch column no column of this tile reads yet.
            const auto used = [&](int candidate) {
                for (int k = 0; k < j; ++k)
                    if (in[k] == columns_.data() + column * static_cast<std::size_t>(candidate)) return true;
                return false;
            };
            do slot = (slot + 1) % kSlots;
            while (used(slot));
            std::uint32_t* out = columns_.data() + column * static_cast<std::size_t>(slot);
            makeColumn(x, band, out, alike);
            in[j] = previous = out;
            previousAlike = alike;
        }
        // A column made over other rows is no column after this tile's.
        if (bandTop > 0 || bandBottom < clip.height) previous = nullptr;
        std::uint32_t* out = target.row(band.y) + tile;
        std::size_t y = 0;
#if defined(VASK_STACK_AVX2)
        if ((width == 8 || width == 16) && wide) {
            y = transpose8(in, rows, out, stride, width / 8);
            out += y * stride;
        }
#endif
#if defined(__SSE2__)
        for (; y + 4 <= rows; y += 4, out += 4 * stride) {
            int j = 0;
            for (; j + 4 <= width; j += 4) transpose4(in + j, y, out + j, stride);
            for (int r = 0; r < 4; ++r)
                for (int k = j; k < width; ++k)
                    out[static_cast<std::size_t>(r) * stride + static_cast<std::size_t>(k)] = in[k][y + static_cast<std::size_t>(r)];
        }
#endif
        for (; y < rows; ++y, out += stride)
            for (int j = 0; j < width; ++j) out[j] = in[j][y];
    }
}

void Stack::composite(const ImageView& target) {
    if (!pending() || !target.valid()) {
        forgetDrawings();
        return;
    }
    // The kept columns serve while the base and the drawings' colours are
    // those they were made for.
    const bool tables = ops_.size() <= static_cast<std::size_t>(kTableOps) && base_.reference >= 0 &&
                        base_.reference < base_.pixels.width && base_.top >= 0 && base_.top < base_.bottom &&
                        base_.bottom <= base_.pixels.height;
    if (tables) {
        bool same = tablesMade_ && tableGeneration_ == base_.generation && tableTop_ == base_.top &&
                    tableBottom_ == base_.bottom && tableReference_ == base_.reference &&
                    tablePixels_.size() == ops_.size();
        for (std::size_t k = 0; same && k < ops_.size(); ++k) same = tablePixels_[k] == ops_[k].pixel;
        if (!same) {
            forgetTables();
            tableAt_.assign(std::size_t{1} << ops_.size(), -1);
            tablePixels_.clear();
            for (const Op& op : ops_) tablePixels_.push_back(op.pixel);
            tableGeneration_ = base_.generation;
            tableTop_ = base_.top;
            tableBottom_ = base_.bottom;
            tableReference_ = base_.reference;
            tablesMade_ = true;
        }
    }

    if (ops_.empty()) spreadColumns();
    // Columns where a drawing has pieces apart, and those pieces by column.
    const auto columns = static_cast<std::size_t>(x1_ - x0_);
    apartColumns_.assign(columns, 0);
    std::sort(apart_.begin(), apart_.end(), [](const Apart& u, const Apart& v) { return u.x < v.x; });
    for (const Apart& a : apart_) apartColumns_[static_cast<std::size_t>(a.x - x0_)] = 1;
    for (const IRect& clip : clips_) {
        const IRect inside = intersect(clip, IRect{0, 0, target.width, target.height});
        if (inside == clip) compositeClip(target, clip, tables);
    }
    forgetDrawings();
}

}  // namespace vask::platform::aliased
