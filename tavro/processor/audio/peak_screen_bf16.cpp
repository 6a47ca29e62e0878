// The detectors' screen in bfloat16 (AVX-512 BF16, chosen at run time when
// the processor has it). One dot-product instruction takes two taps of eight
// phases for both channels: 32-bit lane 2 x phase + channel holds the two
// taps' coefficients and the channel's two samples. A gain-block boundary
// between the two taps of a pair splits the pair with masked coefficients.
#include <cstdint>

#include "tavro/processor/audio/peak_detector.h"

#if defined(__x86_64__) && (defined(__clang__) || __GNUC__ >= 11)

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512dq,avx512bf16,avx2,fma"))), \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512dq,avx512bf16,avx2,fma")
#endif

#include <immintrin.h>

namespace tavro::vst3 {
namespace {

// Loads one pair's 32 bf16 coefficients as an aligned 64-byte load, so the table must be 64-byte
// aligned at every pair.
inline __m512i loadPair(const std::uint16_t* p) noexcept { return _mm512_load_si512(p); }

// Reads one 8-byte record: the channel 0 word, then the channel 1 word, each holding two bf16
// samples. It repeats the record in all eight 64-bit lanes, so for every phase p, 32-bit lane 2p
// holds channel 0 and lane 2p + 1 holds channel 1.
inline __m512i broadcastRecord(const std::uint16_t* p) noexcept {
    std::int64_t bits;
    // memcpy reads the record at any alignment without breaking aliasing rules.
    __builtin_memcpy(&bits, p, sizeof bits);
    return _mm512_set1_epi64(bits);
}

// In each 32-bit lane, adds both products of the lane's two bf16 coefficients and two bf16 samples
// to the float sum.
inline __m512 dot(__m512 sum, __m512i coefficients, __m512i samples) noexcept {
    return _mm512_dpbf16_ps(sum, reinterpret_cast<__m512bh>(coefficients), reinterpret_cast<__m512bh>(samples));
}

// `count` pairs of one detector's window into its own chains (c, recordsA
// and recordsB at the first of them): four interleaved chains while four
// pairs remain, then one chain per pair left.
inline void accumulatePairs(const std::uint16_t* cp, const std::uint16_t* ra, const std::uint16_t* rb, int count,
                            __m512& sumA, __m512& sumB) noexcept {
    // Records step 8 uint16 per pair, because a 4-uint16 record sits at every sample and pair m
    // begins at sample 2m. Coefficients step 32 uint16 per pair.
    const __m512 zero = _mm512_setzero_ps();
    __m512 a0 = zero, a1 = zero, a2 = zero, a3 = zero, b0 = zero, b1 = zero, b2 = zero, b3 = zero;
    int m = 0;
    // There are four independent accumulators per records table, each taking every fourth pair.
    // They are added together only at the end, so the rounding differs from a single running sum.
    for (; m + 4 <= count; m += 4, cp += 128, ra += 32, rb += 32) {
        const __m512i c0 = loadPair(cp), c1 = loadPair(cp + 32);
        const __m512i c2 = loadPair(cp + 64), c3 = loadPair(cp + 96);
        a0 = dot(a0, c0, broadcastRecord(ra));
        b0 = dot(b0, c0, broadcastRecord(rb));
        a1 = dot(a1, c1, broadcastRecord(ra + 8));
        b1 = dot(b1, c1, broadcastRecord(rb + 8));
        a2 = dot(a2, c2, broadcastRecord(ra + 16));
        b2 = dot(b2, c2, broadcastRecord(rb + 16));
        a3 = dot(a3, c3, broadcastRecord(ra + 24));
        b3 = dot(b3, c3, broadcastRecord(rb + 24));
    }
    // Up to three leftover pairs go to chains 0, 1 and 2 in turn.
    if (m < count) {
        const __m512i c0 = loadPair(cp);
        a0 = dot(a0, c0, broadcastRecord(ra));
        b0 = dot(b0, c0, broadcastRecord(rb));
        if (m + 1 < count) {
            const __m512i c1 = loadPair(cp + 32);
            a1 = dot(a1, c1, broadcastRecord(ra + 8));
            b1 = dot(b1, c1, broadcastRecord(rb + 8));
            if (m + 2 < count) {
                const __m512i c2 = loadPair(cp + 64);
                a2 = dot(a2, c2, broadcastRecord(ra + 16));
                b2 = dot(b2, c2, broadcastRecord(rb + 16));
            }
        }
    }
    // The results are added into the caller's sums, so a call continues the block already being
    // accumulated.
    sumA += (a0 + a1) + (a2 + a3);
    sumB += (b0 + b1) + (b2 + b3);
}

inline __m512 largerChannel(__m512 bound) noexcept {
    // Swaps each 32-bit lane with its neighbour, 2p with 2p + 1. The maximum below then puts the
    // larger channel's bound in both lanes of phase p.
    const __m512 other = __builtin_shufflevector(bound, bound, 1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    return bound > other ? bound : other;
}

// The bound of lane group g: 32-bit lane 2 x phase holds the larger channel.
inline __m512 groupBound(const PeakDetector& d, int g, const std::uint16_t* recordsA, const std::uint16_t* recordsB,
                         int firstSegment, int blockLength) noexcept {
    // Walks the window's taps pair by pair, cutting them at gain-block ends: first at
    // firstSegment, then every blockLength taps, and finally at taps. Inside a block, records A go
    // into sumA and records B into sumB. At a block's end, its sumA plus the previous block's sumB
    // (carry) forms one signal, whose magnitude is added to peak. For example, 10 taps,
    // firstSegment 3 and blockLength 4 give blocks of taps 0-2, 3-6 and 7-9, with pairs 1 and 3
    // split.
    const __m512i firstTap = _mm512_set1_epi32(0x0000FFFF);
    const __m512i secondTap = _mm512_set1_epi32(static_cast<int>(0xFFFF0000u));
    const __m512 zero = _mm512_setzero_ps();
    const int taps = d.taps;
    // Group g's table starts after pairs × kDetectorLanes × 4 uint16 for each earlier group.
    const std::uint16_t* c = d.bf16Coefficients + g * d.pairs * kDetectorLanes * 4;
    __m512 peak = zero, carry = zero, sumA = zero, sumB = zero;
    int m = 0;  // pair: taps 2m and 2m + 1
    // A window no longer than firstSegment is a single block. A firstSegment of 0 gives an empty
    // first block that adds |0|.
    int end = firstSegment < taps ? firstSegment : taps;
    for (;;) {
        const int inside = end >> 1;  // pairs wholly before `end`
        const std::uint16_t* cp = c + 32 * m;
        const std::uint16_t* ra = recordsA + 8 * m;
        const std::uint16_t* rb = recordsB + 8 * m;
        // The pairs wholly inside the block go through the chained accumulator.
        if (m < inside) {
            const int count = inside - m;
            accumulatePairs(cp, ra, rb, count, sumA, sumB);
            m = inside;
            cp += 32 * count;
            ra += 8 * count;
            rb += 8 * count;
        }
        // an odd end: the pair at m straddles the boundary, or (at the
        // window's last tap) holds the padding
        const bool odd = (end & 1) != 0;
        // A split happens only when end is inside the window. An odd end equal to taps means the
        // last pair's second half is padding, and the pair is used whole.
        const bool split = odd && end < taps;
        __m512i cs = _mm512_setzero_si512(), sa = cs, sb = cs;
        if (odd) {
            cs = loadPair(cp);
            sa = broadcastRecord(ra);
            sb = broadcastRecord(rb);
            // The first tap, the low half of each 32-bit coefficient word, belongs to the block
            // that is ending.
            const __m512i mine = split ? _mm512_and_si512(cs, firstTap) : cs;
            sumA = dot(sumA, mine, sa);
            sumB = dot(sumB, mine, sb);
        }
        // This block's first shares plus the previous block's second shares make up one signal.
        const __m512 block = sumA + carry;
        peak += block < 0.0f ? -block : block;
        // This block's second shares wait for the next block's first shares.
        carry = sumB;
        if (end >= taps) break;
        sumA = sumB = zero;
        if (split) {
            // The second tap of the split pair starts the next block's sums, and the pair then
            // counts as done.
            sumA = dot(sumA, _mm512_and_si512(cs, secondTap), sa);
            sumB = dot(sumB, _mm512_and_si512(cs, secondTap), sb);
            ++m;
        }
        // The next block ends blockLength taps later, or at the window's end.
        end = end + blockLength < taps ? end + blockLength : taps;
    }
    // The last block's second shares have no following block, so they count on their own.
    return largerChannel(peak + (carry < 0.0f ? -carry : carry));
}

}  // namespace

// True when several conditions hold. Both detectors must have one group and an even tap count, the
// inner window must begin an even number of taps into the outer one, and inner.after must be at
// most outer.after. nestedChain's whole-pair offsets are built on this.
bool nestedScreenFits(const PeakDetector& outer, const PeakDetector& inner) noexcept {
    const int offset = outer.before - inner.before;
    return outer.groups == 1 && inner.groups == 1 && outer.taps % 2 == 0 && inner.taps % 2 == 0 && offset >= 0 &&
           offset % 2 == 0 && inner.after <= outer.after;
}

namespace {

// One detector's running state in the nested pass (named values, no arrays:
// they stay in registers).
struct NestedChain {
    const std::uint16_t* c;  // coefficients: outer pair m is the detector's pair m - first
    int first, last;         // outer pairs [first, last) of the detector
    // peak, carry, sumA and sumB play the same roles as in groupBound.
    __m512 peak, carry, sumA, sumB;
};

inline NestedChain nestedChain(const PeakDetector& outer, const PeakDetector& d) noexcept {
    const __m512 zero = _mm512_setzero_ps();
    // The offset is counted in whole outer pairs; for example, outer.before 40 and d.before 30
    // give first 5, and a 20-tap detector then covers outer pairs 5 to 14.
    const int first = (outer.before - d.before) / 2;
    return {d.bf16Coefficients, first, first + d.taps / 2, zero, zero, zero, zero};
}

inline void nestedPairs(NestedChain& k, const std::uint16_t* recordsA, const std::uint16_t* recordsB, int m,
                        int inside) noexcept {
    // Clips this block's outer pairs [m, inside) to the detector's own pairs, so a detector with
    // none in the block adds nothing to its sums.
    const int from = m > k.first ? m : k.first;
    const int to = inside < k.last ? inside : k.last;
    if (from < to)
        accumulatePairs(k.c + 32 * (from - k.first), recordsA + 8 * from, recordsB + 8 * from, to - from, k.sumA,
                        k.sumB);
}

// The pair at `at` straddles a block boundary: its first tap to the block
// ending, its second to the next (mask picks the tap).
inline void nestedSplit(NestedChain& k, int at, __m512i mask, __m512i sa, __m512i sb) noexcept {
    // A straddling pair outside the detector's range is ignored.
    if (at < k.first || at >= k.last) return;
    const __m512i mine = _mm512_and_si512(loadPair(k.c + 32 * (at - k.first)), mask);
    k.sumA = dot(k.sumA, mine, sa);
    k.sumB = dot(k.sumB, mine, sb);
}

inline void nestedBlockEnd(NestedChain& k) noexcept {
    const __m512 zero = _mm512_setzero_ps();
    // Ends the block as groupBound does, then clears the sums for the next block.
    const __m512 block = k.sumA + k.carry;
    k.peak += block < 0.0f ? -block : block;
    k.carry = k.sumB;
    k.sumA = k.sumB = zero;
}

inline __m512 nestedBound(const NestedChain& k) noexcept {
    // Adds the last block's unpaired second shares, then takes the larger channel.
    return largerChannel(k.peak + (k.carry < 0.0f ? -k.carry : k.carry));
}

}  // namespace

namespace {

struct NestedBounds {
    // Holds the three detectors' bounds, with phase p in lane 2p of each.
    __m512 a, b, outer;
};

// One walk over the outer window's blocks feeds all three detectors. The records are shared, while
// each chain reads its coefficients only over its own pairs. Blocks are cut in outer taps, so an
// inner detector's first block can begin part-way into one of the outer window's blocks.
__attribute__((always_inline)) inline NestedBounds nestedBounds(const PeakDetector& outer, const PeakDetector& innerA, const PeakDetector& innerB,
                                 const std::uint16_t* recordsA, const std::uint16_t* recordsB, int firstSegment,
                                 int blockLength) noexcept {
    // Each detector keeps its own block sums and carry over the outer
    // window's blocks; a block where a detector has no taps adds |0| to its
    // bound.
    const __m512i firstTap = _mm512_set1_epi32(0x0000FFFF);
    const __m512i secondTap = _mm512_set1_epi32(static_cast<int>(0xFFFF0000u));
    NestedChain a = nestedChain(outer, innerA), b = nestedChain(outer, innerB), o = nestedChain(outer, outer);
    const int taps = outer.taps;
    int m = 0;  // outer pair: taps 2m and 2m + 1
    // Block ends are counted in the outer window's taps, as in groupBound with a single group.
    int end = firstSegment < taps ? firstSegment : taps;
    for (;;) {
        const int inside = end >> 1;  // pairs wholly before `end`
        nestedPairs(a, recordsA, recordsB, m, inside);
        nestedPairs(b, recordsA, recordsB, m, inside);
        nestedPairs(o, recordsA, recordsB, m, inside);
        // an odd end: the pair at `inside` straddles the block boundary
        // (every window here has an even tap count, so never at its end)
        const bool split = (end & 1) != 0;
        __m512i sa = _mm512_setzero_si512(), sb = sa;
        if (split) {
            // The straddling record is broadcast once and used by all three chains: for the first
            // tap now, and for the second after the block ends.
            sa = broadcastRecord(recordsA + 8 * inside);
            sb = broadcastRecord(recordsB + 8 * inside);
            nestedSplit(a, inside, firstTap, sa, sb);
            nestedSplit(b, inside, firstTap, sa, sb);
            nestedSplit(o, inside, firstTap, sa, sb);
        }
        nestedBlockEnd(a);
        nestedBlockEnd(b);
        nestedBlockEnd(o);
        if (end >= taps) break;
        // m moves to the first pair not yet summed.
        m = inside;
        if (split) {
            nestedSplit(a, inside, secondTap, sa, sb);
            nestedSplit(b, inside, secondTap, sa, sb);
            nestedSplit(o, inside, secondTap, sa, sb);
            ++m;
        }
        end = end + blockLength < taps ? end + blockLength : taps;
    }
    return {nestedBound(a), nestedBound(b), nestedBound(o)};
}

// `count` pairs of two neighbouring points' windows that read the same
// records (cj, ck: each point's coefficients at the first of them).
inline void accumulatePairsTwice(const std::uint16_t* cj, const std::uint16_t* ck, const std::uint16_t* ra,
                                 const std::uint16_t* rb, int count, __m512& sumAJ, __m512& sumBJ, __m512& sumAK,
                                 __m512& sumBK) noexcept {
    // Each broadcast record feeds both points' coefficients, so a record is loaded once for the
    // two windows. Two chains per sum take alternate pairs.
    const __m512 zero = _mm512_setzero_ps();
    __m512 aj0 = zero, aj1 = zero, bj0 = zero, bj1 = zero, ak0 = zero, ak1 = zero, bk0 = zero, bk1 = zero;
    int m = 0;
    for (; m + 2 <= count; m += 2, cj += 64, ck += 64, ra += 16, rb += 16) {
        const __m512i sa0 = broadcastRecord(ra), sb0 = broadcastRecord(rb);
        const __m512i sa1 = broadcastRecord(ra + 8), sb1 = broadcastRecord(rb + 8);
        const __m512i j0 = loadPair(cj), j1 = loadPair(cj + 32), k0 = loadPair(ck), k1 = loadPair(ck + 32);
        aj0 = dot(aj0, j0, sa0);
        bj0 = dot(bj0, j0, sb0);
        ak0 = dot(ak0, k0, sa0);
        bk0 = dot(bk0, k0, sb0);
        aj1 = dot(aj1, j1, sa1);
        bj1 = dot(bj1, j1, sb1);
        ak1 = dot(ak1, k1, sa1);
        bk1 = dot(bk1, k1, sb1);
    }
    // A single leftover pair goes to chain 0.
    if (m < count) {
        const __m512i sa0 = broadcastRecord(ra), sb0 = broadcastRecord(rb);
        const __m512i j0 = loadPair(cj), k0 = loadPair(ck);
        aj0 = dot(aj0, j0, sa0);
        bj0 = dot(bj0, j0, sb0);
        ak0 = dot(ak0, k0, sa0);
        bk0 = dot(bk0, k0, sb0);
    }
    sumAJ += aj0 + aj1;
    sumBJ += bj0 + bj1;
    sumAK += ak0 + ak1;
    sumBK += bk0 + bk1;
}

// One detector at two neighbouring points: J's window covers pairs
// [first, last) of the shared view, J + 1's [first, last + 1) with the odd
// table (one sample later, so one pair more).
struct PairedChain {
    // j uses d.bf16Coefficients and k uses d.bf16OddCoefficients, and both start at the same outer
    // pair.
    NestedChain j, k;
};

inline PairedChain pairedChain(const PeakDetector& outer, const PeakDetector& d) noexcept {
    PairedChain c{nestedChain(outer, d), nestedChain(outer, d)};
    // J + 1's window starts one sample later, so in the shared view it spans one more pair.
    c.k.c = d.bf16OddCoefficients;
    c.k.last = c.j.last + 1;
    return c;
}

__attribute__((always_inline)) inline void pairedPairs(PairedChain& c, const std::uint16_t* recordsA,
                                                       const std::uint16_t* recordsB, int m, int inside) noexcept {
    // Pairs that both windows cover share each broadcast record.
    const int from = m > c.j.first ? m : c.j.first;
    const int to = inside < c.j.last ? inside : c.j.last;
    if (from < to)
        accumulatePairsTwice(c.j.c + 32 * (from - c.j.first), c.k.c + 32 * (from - c.k.first), recordsA + 8 * from,
                             recordsB + 8 * from, to - from, c.j.sumA, c.j.sumB, c.k.sumA, c.k.sumB);
    // J + 1's last pair
    const int extra = c.j.last;
    // J + 1's extra pair at j.last is summed in whichever block holds it wholly. When it straddles
    // a boundary, nestedSplit handles it through k.last.
    if (extra >= m && extra < inside) {
        const __m512i k0 = loadPair(c.k.c + 32 * (extra - c.k.first));
        c.k.sumA = dot(c.k.sumA, k0, broadcastRecord(recordsA + 8 * extra));
        c.k.sumB = dot(c.k.sumB, k0, broadcastRecord(recordsB + 8 * extra));
    }
}

__attribute__((always_inline)) inline void pairedBounds(const PeakDetector& outer, const PeakDetector& innerA,
                                                        const PeakDetector& innerB, const std::uint16_t* recordsA,
                                                        const std::uint16_t* recordsB, int firstSegment,
                                                        int blockLength, NestedBounds (&bounds)[2]) noexcept {
    // the shared view runs over J's window and one sample more; the gain
    // blocks are the same samples for both points (a block where a point
    // has no taps adds |0| to its bound)
    const __m512i firstTap = _mm512_set1_epi32(0x0000FFFF);
    const __m512i secondTap = _mm512_set1_epi32(static_cast<int>(0xFFFF0000u));
    PairedChain a = pairedChain(outer, innerA), b = pairedChain(outer, innerB), o = pairedChain(outer, outer);
    // The shared view reaches one pair past the outer window, for J + 1's extra pair. Since
    // outer.taps is even, an odd end always falls inside the view.
    const int taps = outer.taps + 2;
    int m = 0;
    int end = firstSegment < taps ? firstSegment : taps;
    for (;;) {
        const int inside = end >> 1;
        pairedPairs(a, recordsA, recordsB, m, inside);
        pairedPairs(b, recordsA, recordsB, m, inside);
        pairedPairs(o, recordsA, recordsB, m, inside);
        const bool split = (end & 1) != 0;
        __m512i sa = _mm512_setzero_si512(), sb = sa;
        if (split) {
            sa = broadcastRecord(recordsA + 8 * inside);
            sb = broadcastRecord(recordsB + 8 * inside);
            // Every chain gets the split, and nestedSplit drops the chains whose range misses that
            // pair.
            nestedSplit(a.j, inside, firstTap, sa, sb);
            nestedSplit(a.k, inside, firstTap, sa, sb);
            nestedSplit(b.j, inside, firstTap, sa, sb);
            nestedSplit(b.k, inside, firstTap, sa, sb);
            nestedSplit(o.j, inside, firstTap, sa, sb);
            nestedSplit(o.k, inside, firstTap, sa, sb);
        }
        nestedBlockEnd(a.j);
        nestedBlockEnd(a.k);
        nestedBlockEnd(b.j);
        nestedBlockEnd(b.k);
        nestedBlockEnd(o.j);
        nestedBlockEnd(o.k);
        if (end >= taps) break;
        m = inside;
        if (split) {
            nestedSplit(a.j, inside, secondTap, sa, sb);
            nestedSplit(a.k, inside, secondTap, sa, sb);
            nestedSplit(b.j, inside, secondTap, sa, sb);
            nestedSplit(b.k, inside, secondTap, sa, sb);
            nestedSplit(o.j, inside, secondTap, sa, sb);
            nestedSplit(o.k, inside, secondTap, sa, sb);
            ++m;
        }
        end = end + blockLength < taps ? end + blockLength : taps;
    }
    // bounds[0] is point J and bounds[1] is point J + 1.
    bounds[0] = {nestedBound(a.j), nestedBound(b.j), nestedBound(o.j)};
    bounds[1] = {nestedBound(a.k), nestedBound(b.k), nestedBound(o.k)};
}

// One detector's need and allowed peaks per phase (screenBf16Over's test
// at a highest required gain of 1); true when some phase is over.
inline bool nestedNeeds(const PeakDetector& d, __m512 bound, double margin, double threshold, double headroom,
                        double* need, double* allowed) noexcept {
    // For each of eight phases, compares need = bound + margin × absSum[p] + 1e-30 with allowed =
    // threshold - headroom × absSum[p] in double. Both rows are written for the caller.
    typedef float PhaseFloats __attribute__((vector_size(32)));
    typedef double PhaseDoubles __attribute__((vector_size(64)));
    // Phase p's bound is in lane 2p; after largerChannel, both lanes of a phase hold the same
    // value.
    const PhaseFloats even = __builtin_shufflevector(bound, bound, 0, 2, 4, 6, 8, 10, 12, 14);
    const __m512d phases = __builtin_convertvector(even, PhaseDoubles);
    const __m512d absSum = _mm512_loadu_pd(d.absSum);
    // (lanes past the last phase have bound 0 and sum 0: never over)
    const __m512d n = _mm512_add_pd(_mm512_add_pd(phases, _mm512_mul_pd(_mm512_set1_pd(margin), absSum)),
                                    _mm512_set1_pd(1e-30));
    const __m512d a = _mm512_sub_pd(_mm512_set1_pd(threshold), _mm512_mul_pd(_mm512_set1_pd(headroom), absSum));
    // These are aligned stores, so need and allowed must be 64-byte aligned.
    _mm512_store_pd(need, n);
    _mm512_store_pd(allowed, a);
    // The compare is ordered, so a NaN need or allowed does not count as over.
    return _mm512_cmp_pd_mask(n, a, _CMP_GT_OQ) != 0;
}

}  // namespace

void screenBf16Nested(const PeakDetector& outer, const PeakDetector& innerA, const PeakDetector& innerB,
                      const std::uint16_t* recordsA, const std::uint16_t* recordsB, int firstSegment, int blockLength,
                      float (&lanes)[3][16]) noexcept {
    // Lane 2p of each row holds phase p, as in screenBf16.
    const NestedBounds bounds = nestedBounds(outer, innerA, innerB, recordsA, recordsB, firstSegment, blockLength);
    __builtin_memcpy(lanes[0], &bounds.a, sizeof bounds.a);
    __builtin_memcpy(lanes[1], &bounds.b, sizeof bounds.b);
    __builtin_memcpy(lanes[2], &bounds.outer, sizeof bounds.outer);
}

// Returns bit 0 for innerA, bit 1 for innerB and bit 2 for the outer detector when some phase's
// need is above its allowed level. needs receives every phase's values whether or not any is over.
unsigned screenBf16NestedOver(const PeakDetector& outer, const PeakDetector& innerA, const PeakDetector& innerB,
                              const std::uint16_t* recordsA, const std::uint16_t* recordsB, int firstSegment,
                              int blockLength, const NestedScreenTest& test, NestedScreenNeeds& needs) noexcept {
    const NestedBounds bounds = nestedBounds(outer, innerA, innerB, recordsA, recordsB, firstSegment, blockLength);
    unsigned over = 0;
    if (nestedNeeds(innerA, bounds.a, test.margin, test.thresholds[0], test.headroom, needs.need[0], needs.allowed[0]))
        over |= 1u;
    if (nestedNeeds(innerB, bounds.b, test.margin, test.thresholds[1], test.headroom, needs.need[1], needs.allowed[1]))
        over |= 2u;
    if (nestedNeeds(outer, bounds.outer, test.margin, test.thresholds[2], test.headroom, needs.need[2],
                    needs.allowed[2]))
        over |= 4u;
    return over;
}

void screenBf16NestedPair(const PeakDetector& outer, const PeakDetector& innerA, const PeakDetector& innerB,
                          const std::uint16_t* recordsA, const std::uint16_t* recordsB, int firstSegment,
                          int blockLength, float (&lanes)[2][3][16]) noexcept {
    // lanes[0] gets point J's rows and lanes[1] gets point J + 1's.
    NestedBounds bounds[2];
    pairedBounds(outer, innerA, innerB, recordsA, recordsB, firstSegment, blockLength, bounds);
    for (int q = 0; q < 2; ++q) {
        __builtin_memcpy(lanes[q][0], &bounds[q].a, sizeof bounds[q].a);
        __builtin_memcpy(lanes[q][1], &bounds[q].b, sizeof bounds[q].b);
        __builtin_memcpy(lanes[q][2], &bounds[q].outer, sizeof bounds[q].outer);
    }
}

// Uses the same bits as screenBf16NestedOver: bits 0-2 for point J and bits 4-6 for J + 1. needs
// must point at two entries, with tests[q] and needs[q] going with point J + q.
unsigned screenBf16NestedPairOver(const PeakDetector& outer, const PeakDetector& innerA, const PeakDetector& innerB,
                                  const std::uint16_t* recordsA, const std::uint16_t* recordsB, int firstSegment,
                                  int blockLength, const NestedScreenTest (&tests)[2],
                                  NestedScreenNeeds* needs) noexcept {
    NestedBounds bounds[2];
    pairedBounds(outer, innerA, innerB, recordsA, recordsB, firstSegment, blockLength, bounds);
    unsigned over = 0;
    for (int q = 0; q < 2; ++q) {
        const NestedScreenTest& test = tests[q];
        NestedScreenNeeds& n = needs[q];
        if (nestedNeeds(innerA, bounds[q].a, test.margin, test.thresholds[0], test.headroom, n.need[0], n.allowed[0]))
            over |= 1u << (4 * q);
        if (nestedNeeds(innerB, bounds[q].b, test.margin, test.thresholds[1], test.headroom, n.need[1], n.allowed[1]))
            over |= 2u << (4 * q);
        if (nestedNeeds(outer, bounds[q].outer, test.margin, test.thresholds[2], test.headroom, n.need[2],
                        n.allowed[2]))
            over |= 4u << (4 * q);
    }
    return over;
}


namespace {

// One detector's bounds at 16 points (lanes), its windows starting at
// sampleBase + lane: per signal, per phase and channel, the dot products
// over the taps where the signal meets some lane's window (16 chains), then
// their magnitudes added.
template <int Phases>
__attribute__((always_inline)) inline void acrossBounds(const PeakDetector& d, const AcrossShares& s, int sampleBase,
                                                        bool stereo, float* out) noexcept {
    // bf16Coefficients as 32-bit words: pair m of phase p at (8 m + p) x 2
    const std::uint16_t* c = d.bf16Coefficients;
    // Row p of out receives phase p's bound at each of the 16 points, and rows from Phases up are
    // zeroed. With the word vectors from buildAcrossShares, one dot product takes a pair of taps
    // for 16 consecutive points.
    const __m512 zero = _mm512_setzero_ps();
    __m512 boundL[Phases], boundR[Phases];
#pragma GCC unroll 8
    for (int p = 0; p < Phases; ++p) boundL[p] = boundR[p] = zero;
    const int pairs = d.taps / 2;
    for (int b = 0; b < s.signals; ++b) {
        // pair m reads samples sampleBase + 2m .. + 16 across the lanes
        const int low = s.start[b] - 16 - sampleBase;
        const int high = s.end[b] - 1 - sampleBase;
        // This skip comes before the halving below, whose rounding toward zero would turn a high
        // of -1 into pair 0.
        if (high < 0) continue;
        // (low + 1) / 2 rounds up for a positive low, giving the first pair with 2m >= low.
        const int from = low <= 0 ? 0 : (low + 1) / 2;
        const int to = high / 2 < pairs - 1 ? high / 2 : pairs - 1;
        if (from > to) continue;
        // Words are indexed by sample, so wl + 2m is lane 0's word for pair m.
        const std::uint32_t* wl = s.words[0][b] + sampleBase;
        const std::uint32_t* wr = s.words[1][b] + sampleBase;
        __m512 sumL[Phases], sumR[Phases];
#pragma GCC unroll 8
        for (int p = 0; p < Phases; ++p) sumL[p] = sumR[p] = zero;
        if (stereo) {
            for (int m = from; m <= to; ++m) {
                const __m512i l = _mm512_loadu_si512(wl + 2 * m);
                const __m512i r = _mm512_loadu_si512(wr + 2 * m);
#pragma GCC unroll 8
                for (int p = 0; p < Phases; ++p) {
                    std::int32_t pair;
                    // Reads 32-bit word 2 (8m + p) of the table, which holds phase p's two
                    // channel-0 coefficients for pair m, and broadcasts it to all 16 points.
                    __builtin_memcpy(&pair, c + 4 * (8 * m + p), sizeof pair);
                    const __m512i cp = _mm512_set1_epi32(pair);
                    sumL[p] = dot(sumL[p], cp, l);
                    sumR[p] = dot(sumR[p], cp, r);
                }
            }
        } else {
            for (int m = from; m <= to; ++m) {
                const __m512i l = _mm512_loadu_si512(wl + 2 * m);
#pragma GCC unroll 8
                for (int p = 0; p < Phases; ++p) {
                    std::int32_t pair;
                    __builtin_memcpy(&pair, c + 4 * (8 * m + p), sizeof pair);
                    sumL[p] = dot(sumL[p], _mm512_set1_epi32(pair), l);
                }
            }
        }
#pragma GCC unroll 8
        for (int p = 0; p < Phases; ++p) {
            // In mono, sumR stays zero, so boundR is zero and the maximum below picks the left
            // bound.
            boundL[p] += sumL[p] < 0.0f ? -sumL[p] : sumL[p];
            boundR[p] += sumR[p] < 0.0f ? -sumR[p] : sumR[p];
        }
    }
#pragma GCC unroll 8
    for (int p = 0; p < Phases; ++p) {
        const __m512 larger = boundL[p] > boundR[p] ? boundL[p] : boundR[p];
        _mm512_storeu_ps(out + kAcrossPoints * p, larger);
    }
#pragma GCC unroll 8
    for (int p = Phases; p < kDetectorLanes; ++p) _mm512_storeu_ps(out + kAcrossPoints * p, zero);
}

// Picks 4 or 8 phases from phases - 1; phases beyond the real ones compute zeros.
inline void acrossDetector(const PeakDetector& d, const AcrossShares& s, int sampleBase, bool stereo,
                           float* out) noexcept {
    // (lanes past the last phase have coefficients 0)
    if (d.phases - 1 <= 4)
        acrossBounds<4>(d, s, sampleBase, stereo, out);
    else
        acrossBounds<8>(d, s, sampleBase, stereo, out);
}

}  // namespace

// Builds the batch's signals as word vectors for acrossBounds. Signal s starts at firstSegment +
// (s - 2) blockLength and is 2 blockLength long. words[c][b][t] holds channel c's samples t and t
// + 1, from records B in the signal's first half and records A in its second, and 0 outside
// [start, end). Returns false for a span outside (0, kAcrossSpan], a blockLength below 1, or more
// than kMaxAcrossSignals signals.
bool buildAcrossShares(const std::uint16_t* recordsA, const std::uint16_t* recordsB, int firstSegment,
                       int blockLength, int span, AcrossShares& shares) noexcept {
    if (span <= 0 || span > kAcrossSpan || blockLength < 1) return false;
    const int n = blockLength;
    // signal s: the second shares of block s - 1 and the first of block s
    // (block 0 ends at firstSegment)
    int count = 0;
    for (int s = 0;; ++s) {
        const int start = firstSegment + (s - 2) * n;
        if (start >= span) break;
        if (count == kMaxAcrossSignals) return false;
        shares.start[count] = start;
        shares.end[count] = start + 2 * n;
        ++count;
    }
    shares.signals = count;
    // 16-bit lane e of a word vector at t holds sample t + (e + 1) / 2
    alignas(64) static constexpr std::int16_t kHalves[32] = {0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8,
                                                             8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16};
    const __m512i halves = _mm512_load_si512(kHalves);
    // even picks the even 32-bit words of two record loads, the channel 0 word of each of 16
    // records, and odd picks the channel 1 words.
    const __m512i even = _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
    const __m512i odd = _mm512_set_epi32(31, 29, 27, 25, 23, 21, 19, 17, 15, 13, 11, 9, 7, 5, 3, 1);
    for (int b = 0; b < count; ++b) {
        const int start = shares.start[b], middle = start + n, end = shares.end[b];
        // The words are built from 16 samples before start, rounded down to a multiple of 16 and
        // never below 0, to 15 past end capped at span and rounded up. For example, start 40, end
        // 168 and span 300 give t from 16 to 191.
        const int low = start - 16 <= 0 ? 0 : (start - 16) & ~15;
        const int high = ((end + 15 < span ? end + 15 : span) + 15) & ~15;
        // The comparisons are on signed 16-bit sample indices, so start, end and every t + 16 must
        // fit in a short.
        const __m512i vStart = _mm512_set1_epi16(static_cast<short>(start));
        const __m512i vMiddle = _mm512_set1_epi16(static_cast<short>(middle));
        const __m512i vEnd = _mm512_set1_epi16(static_cast<short>(end));
        for (int t = low; t < high; t += 16) {
            const __m512i sample = _mm512_add_epi16(halves, _mm512_set1_epi16(static_cast<short>(t)));
            // Each 16-bit lane is chosen by its own sample, so a word whose two samples straddle
            // middle takes one half from B and one from A.
            const __mmask32 inA = _mm512_cmpge_epi16_mask(sample, vMiddle) & _mm512_cmplt_epi16_mask(sample, vEnd);
            const __mmask32 inB = _mm512_cmpge_epi16_mask(sample, vStart) & _mm512_cmplt_epi16_mask(sample, vMiddle);
            // These load 16 records from sample t, 64 uint16 per table.
            const __m512i a0 = _mm512_loadu_si512(recordsA + 4 * t), a1 = _mm512_loadu_si512(recordsA + 4 * t + 32);
            const __m512i b0 = _mm512_loadu_si512(recordsB + 4 * t), b1 = _mm512_loadu_si512(recordsB + 4 * t + 32);
            const __m512i left = _mm512_or_si512(_mm512_maskz_mov_epi16(inA, _mm512_permutex2var_epi32(a0, even, a1)),
                                                 _mm512_maskz_mov_epi16(inB, _mm512_permutex2var_epi32(b0, even, b1)));
            const __m512i right = _mm512_or_si512(_mm512_maskz_mov_epi16(inA, _mm512_permutex2var_epi32(a0, odd, a1)),
                                                  _mm512_maskz_mov_epi16(inB, _mm512_permutex2var_epi32(b0, odd, b1)));
            // The stores are aligned at a multiple of 16 words, so each words row must be 64-byte
            // aligned.
            _mm512_store_si512(shares.words[0][b] + t, left);
            _mm512_store_si512(shares.words[1][b] + t, right);
        }
    }
    return true;
}

// Uses the same detector order and window offsets as screenFloatNestedAcross, with the bf16 word
// vectors as input.
void screenBf16NestedAcross(const PeakDetector& outer, const PeakDetector& innerA, const PeakDetector& innerB,
                            const AcrossShares& shares, int firstSample, bool stereo,
                            float (&bounds)[3][kDetectorLanes][kAcrossPoints]) noexcept {
    acrossDetector(outer, shares, firstSample, stereo, bounds[2][0]);
    acrossDetector(innerB, shares, firstSample + outer.before - innerB.before, stereo, bounds[1][0]);
    acrossDetector(innerA, shares, firstSample + outer.before - innerA.before, stereo, bounds[0][0]);
}

// Writes kDetectorLanes bounds per group to peaks, with phase p of group g at g × kDetectorLanes +
// p.
void screenBf16(const PeakDetector& d, const std::uint16_t* recordsA, const std::uint16_t* recordsB,
                int firstSegment, int blockLength, double* peaks) noexcept {
    for (int g = 0; g < d.groups; ++g) {
        const __m512 bound = groupBound(d, g, recordsA, recordsB, firstSegment, blockLength);
        alignas(64) float lanes[16];
        __builtin_memcpy(lanes, &bound, sizeof lanes);
        // Only the even lanes are read, since lanes 2p and 2p + 1 are equal after largerChannel.
        for (int lane = 0; lane < kDetectorLanes; ++lane) peaks[g * kDetectorLanes + lane] = lanes[2 * lane];
    }
}

// Returns true as soon as a group has some phase whose (bound + margin × absSum + 1e-30) × highest
// is above threshold - headroom × absSum. Groups after that one are not computed.
bool screenBf16Over(const PeakDetector& d, const std::uint16_t* recordsA, const std::uint16_t* recordsB,
                    int firstSegment, int blockLength, const ScreenTest& test) noexcept {
    typedef float PhaseFloats __attribute__((vector_size(32)));
    typedef double PhaseDoubles __attribute__((vector_size(64)));
    const __m512d highest = _mm512_set1_pd(test.highest);
    const __m512d margin = _mm512_set1_pd(test.margin);
    const __m512d threshold = _mm512_set1_pd(test.threshold);
    const __m512d headroom = _mm512_set1_pd(test.headroom);
    const __m512d tiny = _mm512_set1_pd(1e-30);
    for (int g = 0; g < d.groups; ++g) {
        const __m512 bound = groupBound(d, g, recordsA, recordsB, firstSegment, blockLength);
        const PhaseFloats even = __builtin_shufflevector(bound, bound, 0, 2, 4, 6, 8, 10, 12, 14);
        const __m512d phases = __builtin_convertvector(even, PhaseDoubles);
        // absSum is read as eight doubles per group.
        const __m512d absSum = _mm512_loadu_pd(d.absSum + g * kDetectorLanes);
        // (lanes past the last phase have bound 0 and sum 0: never over)
        const __m512d need = _mm512_mul_pd(_mm512_add_pd(_mm512_add_pd(phases, _mm512_mul_pd(margin, absSum)), tiny),
                                           highest);
        // The allowed level falls as the phase's absSum grows; for example, threshold 1, headroom
        // 0.01 and absSum 2 give 0.98.
        const __m512d allowed = _mm512_sub_pd(threshold, _mm512_mul_pd(headroom, absSum));
        // The compare is ordered, so NaN lanes do not count as over.
        if (_mm512_cmp_pd_mask(need, allowed, _CMP_GT_OQ) != 0) return true;
    }
    return false;
}

}  // namespace tavro::vst3

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#else

namespace tavro::vst3 {
// Never selected where the instruction set is missing (the float screen
// runs); bounds that clear nothing if it were.
void screenBf16(const PeakDetector& d, const std::uint16_t*, const std::uint16_t*, int, int,
                double* peaks) noexcept {
    // Every peak is set to 1e300.
    for (int p = 0; p < d.groups * kDetectorLanes; ++p) peaks[p] = 1e300;
}
bool screenBf16Over(const PeakDetector&, const std::uint16_t*, const std::uint16_t*, int, int,
                    const ScreenTest&) noexcept {
    return true;
}
// This is always false, so the nested bf16 kernels are never reported as fitting.
bool nestedScreenFits(const PeakDetector&, const PeakDetector&) noexcept { return false; }
void screenBf16Nested(const PeakDetector&, const PeakDetector&, const PeakDetector&, const std::uint16_t*,
                      const std::uint16_t*, int, int, float (&lanes)[3][16]) noexcept {
    for (auto& l : lanes)
        for (float& v : l) v = 1e30f;
}
unsigned screenBf16NestedOver(const PeakDetector&, const PeakDetector&, const PeakDetector&, const std::uint16_t*,
                              const std::uint16_t*, int, int, const NestedScreenTest&, NestedScreenNeeds&) noexcept {
    // All three detector bits, for innerA, innerB and outer, are set, and needs is left untouched.
    return 7u;
}
void screenBf16NestedPair(const PeakDetector&, const PeakDetector&, const PeakDetector&, const std::uint16_t*,
                          const std::uint16_t*, int, int, float (&lanes)[2][3][16]) noexcept {
    for (auto& q : lanes)
        for (auto& l : q)
            for (float& v : l) v = 1e30f;
}
unsigned screenBf16NestedPairOver(const PeakDetector&, const PeakDetector&, const PeakDetector&, const std::uint16_t*,
                                  const std::uint16_t*, int, int, const NestedScreenTest (&)[2],
                                  NestedScreenNeeds*) noexcept {
    // Bits 0-2 and 4-6 cover all three detectors at both points.
    return 0x77u;
}
bool buildAcrossShares(const std::uint16_t*, const std::uint16_t*, int, int, int, AcrossShares&) noexcept {
    // No word vectors are built, and the call reports failure as an out-of-range span does in the
    // AVX-512 build.
    return false;
}
void screenBf16NestedAcross(const PeakDetector&, const PeakDetector&, const PeakDetector&, const AcrossShares&, int,
                            bool, float (&bounds)[3][kDetectorLanes][kAcrossPoints]) noexcept {
    for (auto& k : bounds)
        for (auto& p : k)
            for (float& v : p) v = 1e30f;
}
}  // namespace tavro::vst3

#endif
