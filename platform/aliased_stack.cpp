#include "platform/aliased_stack.h"

#include <algorithm>
#include <array>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <bit>
#include <climits>
#include <utility>

namespace vask::platform::aliased {

namespace {

std::vector<IRect> insideTarget(std::span<const IRect> clips, ISize target) {
    std::vector<IRect> inside;
    inside.reserve(clips.size());
    for (const IRect& c : clips) {
        const IRect r = intersect(c, IRect{0, 0, target.width, target.height});
        if (!r.empty()) inside.push_back(r);
    }
    return inside;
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
    rects_.clear();
    clips_.clear();
    overs_.clear();
    region_ = false;
}

bool Stack::withinBase(const IRect& r) const noexcept {
    const IRect base{base_.at.x, base_.at.y, base_.pixels.width, base_.pixels.height};
    return intersect(r, base) == r;
}

Stack::Take Stack::keep(std::vector<IRect> clips, std::uint32_t pixel, bool refused) {
    if (!base_.pixels.valid() || ops_.size() >= static_cast<std::size_t>(kMaxOps)) return Take::notKept;
    if (clips_.empty() ? !std::all_of(clips.begin(), clips.end(), [&](const IRect& r) { return withinBase(r); })
                       : clips != clips_)
        return Take::notKept;
    if (refused) return Take::refused;
    if ((pixel >> 24) == 0 || scratch_.empty()) return Take::kept;  // draws nothing
    if (clips_.empty()) clips_ = std::move(clips);
    ops_.push_back({pixel, rects_.size(), rects_.size() + scratch_.size()});
    overs_.emplace_back(pixel);
    rects_.insert(rects_.end(), scratch_.begin(), scratch_.end());
    return Take::kept;
}

Stack::Take Stack::fill(const Placement& at, std::span<const IRect> clips, ISize target, std::span<const RectF> boxes,
                        std::uint32_t pixel) {
    std::vector<IRect> inside = insideTarget(clips, target);
    const bool refused = !roundBoxes(at, inside, boxes, scratch_);
    return keep(std::move(inside), pixel, refused);
}

Stack::Take Stack::stroke(const Placement& at, std::span<const IRect> clips, ISize target,
                          std::span<const PointF> points, float width, std::uint32_t pixel) {
    std::vector<IRect> inside = insideTarget(clips, target);
    const bool refused = !roundStroke(at, inside, points, width, scratch_);
    return keep(std::move(inside), pixel, refused);
}

void Stack::forgetTables() {
    tableAt_.clear();
    tablePool_.clear();
    tableCount_ = 0;
}

const std::uint32_t* Stack::makeTable(std::uint32_t set) {
    const auto rows = static_cast<std::size_t>(tableBottom_ - tableTop_);
    if (tableAt_[set] >= 0) return tablePool_.data() + static_cast<std::size_t>(tableAt_[set]) * rows;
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
    tablePool_.resize(tableCount_ * rows);
    std::uint32_t* out = tablePool_.data() + static_cast<std::size_t>(at) * rows;
    if (last < 0) {
        for (std::size_t r = 0; r < rows; ++r) out[r] = base_.pixels.row(tableTop_ + static_cast<int>(r))[tableReference_];
    } else {
        const Over& over = overs_[static_cast<std::size_t>(last)];
        const std::uint32_t* under = tablePool_.data() + static_cast<std::size_t>(parent) * rows;
        for (std::size_t r = 0; r < rows; ++r) out[r] = over(under[r]);
    }
    tableAt_[set] = at;
    return out;
}

namespace {

// Copies n pixels (no library call: the runs are short).
inline void copyPixels(std::uint32_t* out, const std::uint32_t* in, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
#endif
    for (; i < n; ++i) out[i] = in[i];
}

}  // namespace

bool Stack::sameColumn(int x, int x0, const IRect& clip, bool tables) const {
    // The same drawings over the same rows of the common column: the same pixels.
    const auto c = static_cast<std::size_t>(x - x0);
    const int bx = x - base_.at.x, by = clip.y - base_.at.y;
    if (!tables || by < tableTop_ || by + clip.height > tableBottom_ || c == 0 || static_cast<std::size_t>(bx) >= base_.alike.size() || static_cast<std::size_t>(bx - 1) >= base_.alike.size() ||
        !base_.alike[static_cast<std::size_t>(bx)] || !base_.alike[static_cast<std::size_t>(bx - 1)])
        return false;
    const Entry* a = entries_.data() + columnStart_[c - 1];
    const Entry* aEnd = entries_.data() + columnNext_[c - 1];
    const Entry* b = entries_.data() + columnStart_[c];
    const Entry* bEnd = entries_.data() + columnNext_[c];
    if (aEnd - a != bEnd - b) return false;
    for (; a != aEnd; ++a, ++b) {
        const int aTop = std::max(a->top, clip.y), aBottom = std::min(a->bottom, clip.bottom());
        const int bTop = std::max(b->top, clip.y), bBottom = std::min(b->bottom, clip.bottom());
        if (a->op != b->op || (aTop < aBottom) != (bTop < bBottom) || (aTop < aBottom && (aTop != bTop || aBottom != bBottom)))
            return false;
    }
    return true;
}

void Stack::makeColumn(int x, int x0, const IRect& clip, std::uint32_t* out, bool tables) {
    const auto c = static_cast<std::size_t>(x - x0);
    const Entry* begin = entries_.data() + columnStart_[c];
    const Entry* end = entries_.data() + columnNext_[c];  // less what joined
    const auto rows = static_cast<std::size_t>(clip.height);
    const int bx = x - base_.at.x, by = clip.y - base_.at.y;
    const bool alike = tables && static_cast<std::size_t>(bx) < base_.alike.size() &&
                       base_.alike[static_cast<std::size_t>(bx)] != 0 && by >= tableTop_ && by + clip.height <= tableBottom_;
    if (!alike) {
        // The base's own pixels, the drawings blended over them one by one.
        const std::size_t stride = static_cast<std::size_t>(base_.pixels.strideBytes) / 4;
        const std::uint32_t* from = base_.pixels.row(by) + bx;
        for (std::size_t y = 0; y < rows; ++y, from += stride) out[y] = *from;
    }
    // Where the set of covering drawings changes: each drawing's rows
    // (pieces that overlap joined) start and end, marked in a bit per row
    // with the drawings that start or end there, taken in row order.
    const std::size_t words = rows / 64 + 1;
    if (rowBits_.size() < words) rowBits_.resize(words, 0);
    if (toggles_.size() < rows + 1) toggles_.resize(rows + 1, 0);
    std::uint64_t* const bits = rowBits_.data();
    std::uint32_t* const toggles = toggles_.data();
    std::size_t firstWord = words, lastWord = 0;
    const auto mark = [&](int op, int top, int bottom) {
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
    for (const Entry* e = begin; e != end;) {
        const Entry* group = e;
        while (e != end && e->op == group->op) ++e;
        if (e - group == 1) {
            mark(group->op, group->top, group->bottom);
            continue;
        }
        // Several pieces of one drawing: joined where they overlap or touch.
        joined_.assign(group, e);
        std::sort(joined_.begin(), joined_.end(), [](const Entry& u, const Entry& v) { return u.top < v.top; });
        int top = joined_[0].top, bottom = joined_[0].bottom;
        for (std::size_t i = 1; i < joined_.size(); ++i) {
            if (joined_[i].top > bottom) {
                mark(group->op, top, bottom);
                top = joined_[i].top;
            }
            bottom = std::max(bottom, joined_[i].bottom);
        }
        mark(group->op, top, bottom);
    }
    const std::size_t offset = static_cast<std::size_t>(by - tableTop_);
    std::uint32_t set = 0;
    std::size_t from = 0;
    // Rows from..to - 1 under the drawings in `set`.
    const auto paint = [&](std::size_t to) __attribute__((always_inline)) {
        if (alike) {
            copyPixels(out + from, table(set) + offset + from, to - from);
        } else if (set != 0) {
            for (std::size_t y = from; y < to; ++y) {
                std::uint32_t pixel = out[y];
                for (std::uint32_t s = set; s != 0; s &= s - 1) pixel = overs_[static_cast<std::size_t>(std::countr_zero(s))](pixel);
                out[y] = pixel;
            }
        }
    };
    for (std::size_t w = firstWord; w <= lastWord && w < words; ++w) {
        for (std::uint64_t word = std::exchange(bits[w], 0); word != 0; word &= word - 1) {
            const std::size_t row = w * 64 + static_cast<std::size_t>(std::countr_zero(word));
            if (row > from) paint(row);
            from = row;
            set ^= std::exchange(toggles[row], 0);
        }
    }
    if (rows > from) paint(rows);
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

    // Each drawing's rectangles by column, over the columns of the clips.
    int x0 = INT_MAX, x1 = INT_MIN;
    for (const IRect& c : clips_) {
        x0 = std::min(x0, c.x);
        x1 = std::max(x1, c.right());
    }
    const auto columns = static_cast<std::size_t>(x1 - x0);
    columnStart_.assign(columns + 1, 0);
    const auto forColumns = [&](const IRect& r, auto&& each) {
        if (r.empty()) return;
        for (int x = std::max(r.x, x0); x < std::min(r.right(), x1); ++x) each(static_cast<std::size_t>(x - x0));
    };
    for (const IRect& r : rects_) forColumns(r, [&](std::size_t c) { ++columnStart_[c + 1]; });
    for (std::size_t c = 0; c < columns; ++c) columnStart_[c + 1] += columnStart_[c];
    entries_.resize(static_cast<std::size_t>(columnStart_[columns]));
    columnNext_.assign(columnStart_.begin(), columnStart_.end() - 1);
    for (std::size_t k = 0; k < ops_.size(); ++k)
        for (std::size_t i = ops_[k].first; i < ops_[k].last; ++i) {
            const IRect& r = rects_[i];
            forColumns(r, [&](std::size_t c) {
                // A drawing's rectangle that meets its last one in the
                // column joins it (a step outline's pieces follow one another).
                const int at = columnNext_[c];
                if (at > columnStart_[c]) {
                    Entry& last = entries_[static_cast<std::size_t>(at - 1)];
                    if (last.op == static_cast<int>(k) && r.y <= last.bottom && r.bottom() >= last.top) {
                        last.top = std::min(last.top, r.y);
                        last.bottom = std::max(last.bottom, r.bottom());
                        return;
                    }
                }
                entries_[static_cast<std::size_t>(columnNext_[c]++)] = {r.y, r.bottom(), static_cast<int>(k)};
            });
        }

    // Four columns at a time: each made whole in a scratch column (or, the
    // same as the column before it, taken from there), then written row by
    // row.
    const std::size_t stride = static_cast<std::size_t>(target.strideBytes) / 4;
    for (const IRect& clip : clips_) {
        const IRect inside = intersect(clip, IRect{0, 0, target.width, target.height});
        if (inside != clip) continue;
        const auto rows = static_cast<std::size_t>(clip.height);
        columns_.resize(5 * rows);
        const std::uint32_t* previous = nullptr;
        int slot = 0;  // the scratch column made last
        for (int tile = clip.x; tile < clip.right(); tile += 4) {
            const int width = std::min(4, clip.right() - tile);
            const std::uint32_t* in[4] = {};
            for (int j = 0; j < width; ++j) {
                const int x = tile + j;
                if (previous && sameColumn(x, x0, clip, tables)) {
                    in[j] = previous;
                    continue;
                }
                // A scratch column no column of this tile reads yet.
                const auto used = [&](int candidate) {
                    for (int k = 0; k < j; ++k)
                        if (in[k] == columns_.data() + rows * static_cast<std::size_t>(candidate)) return true;
                    return false;
                };
                do slot = (slot + 1) % 5;
                while (used(slot));
                std::uint32_t* out = columns_.data() + rows * static_cast<std::size_t>(slot);
                makeColumn(x, x0, clip, out, tables);
                in[j] = previous = out;
            }
            std::uint32_t* out = target.row(clip.y) + tile;
            std::size_t y = 0;
#if defined(__SSE2__)
            if (width == 4) {
                for (; y + 4 <= rows; y += 4, out += 4 * stride) {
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
            }
#endif
            for (; y < rows; ++y, out += stride)
                for (int j = 0; j < width; ++j) out[j] = in[j][y];
        }
    }
    forgetDrawings();
}

}  // namespace vask::platform::aliased
