// The section chain's wavefront with AVX-512: eight sections per vector,
// both channels side by side in one loop, states held in registers over the
// block. Each lane computes the scalar section's expressions in the same
// order (no fused multiply-adds), so results equal the per-frame cascade.
// Sections of the bell form (cx 1, clp 0, chp 0) skip the terms whose
// weight is exactly 0; that changes at most the sign of a zero result.
#include "tavro/dsp/section_chain.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512dq,avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx2,fma")
#endif

namespace tavro::dsp::chain_avx512 {

namespace {

// Eight doubles fill one 512-bit register, so section i lives in vector i / 8, lane i % 8, and a
// chain of up to 64 sections needs at most eight vectors.
constexpr int kLanes = 8;

// Coefficients of eight consecutive sections in structure-of-arrays form: one register per
// coefficient, with lane q holding section j*8+q. Each mask marks lanes for one feature: sanitize
// for stages that clean their input, natural for natural-valid sections that are not allpass, and
// allpass for natural-valid allpass sections. bellForm lets step drop everything but the band
// term.
struct VectorCoefficients {
    __m512d g, a1, k, cx, clp, cbp, chp, designK, naturalK, lpFromBp, lpFromHp, bpFromBp, bpFromHp;
    __mmask8 sanitize = 0;
    __mmask8 natural = 0;
    __mmask8 allpass = 0;
    bool bellForm = false;
};

// Transposes the sections of vector j through the aligned 13×8 scratch array. Row r of v collects
// coefficient r across the lanes, and then one aligned load per row fills each register. Lanes
// past count take a default SvfSection and never get a sanitize bit. They are also left out of the
// bell test, so with count 10, vector 1 has two real lanes and only those two decide bellForm.
void loadCoefficients(VectorCoefficients& c, const ChainStage* stages, int count, int j) noexcept {
    alignas(64) double v[13][kLanes];
    c.sanitize = c.natural = c.allpass = 0;
    bool bell = true;
    for (int q = 0; q < kLanes; ++q) {
        const int i = j * kLanes + q;
        const SvfSection s = i < count ? *stages[i].section : SvfSection{};
        const double row[13] = {s.g,   s.k,   s.a1,      s.cx,      s.clp,     s.cbp,     s.chp,
                                s.designK, s.naturalK, s.lpFromBp, s.lpFromHp, s.bpFromBp, s.bpFromHp};
        for (int r = 0; r < 13; ++r) v[r][q] = row[r];
        if (i < count && stages[i].sanitizeInput) c.sanitize |= static_cast<__mmask8>(1u << q);
        if (s.naturalValid && !s.allpass) c.natural |= static_cast<__mmask8>(1u << q);
        if (s.naturalValid && s.allpass) c.allpass |= static_cast<__mmask8>(1u << q);
        // A real lane counts as bell only with cx 1, clp 0, chp 0 and no natural remap. If any
        // real lane fails this test, bellForm is cleared for the whole vector.
        if (i < count && !(s.cx == 1.0 && s.clp == 0.0 && s.chp == 0.0 && !s.naturalValid)) bell = false;
    }
    c.g = _mm512_load_pd(v[0]);
    c.k = _mm512_load_pd(v[1]);
    c.a1 = _mm512_load_pd(v[2]);
    c.cx = _mm512_load_pd(v[3]);
    c.clp = _mm512_load_pd(v[4]);
    c.cbp = _mm512_load_pd(v[5]);
    c.chp = _mm512_load_pd(v[6]);
    c.designK = _mm512_load_pd(v[7]);
    c.naturalK = _mm512_load_pd(v[8]);
    c.lpFromBp = _mm512_load_pd(v[9]);
    c.lpFromHp = _mm512_load_pd(v[10]);
    c.bpFromBp = _mm512_load_pd(v[11]);
    c.bpFromHp = _mm512_load_pd(v[12]);
    c.bellForm = bell;
}

// NaN and infinite lanes fail the |x| <= largest-double test and become 0. Every other lane is
// clamped to ±1e200. Examples: 3e250 gives 1e200, -inf gives 0, and 5 stays 5.
__attribute__((always_inline)) inline __m512d sanitizeVector(__m512d x) noexcept {
    const __mmask8 finite = _mm512_cmp_pd_mask(_mm512_abs_pd(x), _mm512_set1_pd(1.7976931348623157e308), _CMP_LE_OQ);
    const __m512d clamped = _mm512_maskz_min_pd(0xFF, _mm512_maskz_max_pd(0xFF, x, _mm512_set1_pd(-1e200)), _mm512_set1_pd(1e200));
    return _mm512_maskz_mov_pd(finite, clamped);
}

// One step of one vector of sections: x in, states updated where valid, y out.
__attribute__((always_inline)) inline __m512d step(const VectorCoefficients& c, __m512d x, __m512d& s1, __m512d& s2,
                                                   __mmask8 valid) noexcept {
    // inRange is false for |x| > 1e200 and also for NaN, because an ordered compare fails on NaN.
    // ordinary also requires |x| > 0, so zero inputs leave the fast path too.
    const __m512d ax = _mm512_abs_pd(x);
    const __mmask8 inRange = _mm512_cmp_pd_mask(ax, _mm512_set1_pd(1e200), _CMP_LE_OQ);
    const __mmask8 ordinary = _mm512_mask_cmp_pd_mask(inRange, ax, _mm512_setzero_pd(), _CMP_GT_OQ);
    const __m512d two = _mm512_set1_pd(2.0);
    // Fast path. With every lane ordinary, no lane can be sanitized or flushed. For a bell vector
    // the mix cx*x + clp*lp + cbp*bp + chp*hp reduces to x + cbp*y1, so hp and the natural and
    // allpass terms are skipped.
    if (ordinary == 0xFF && c.bellForm) {
        // Trapezoidal update: y1 is the band output from the input and both states, and y2 is the
        // low output. Each new state is 2*y - s. States are written only in valid lanes, so a
        // section without a sample this step keeps its state.
        const __m512d y1 = _mm512_mul_pd(_mm512_add_pd(_mm512_mul_pd(_mm512_sub_pd(x, s2), c.g), s1), c.a1);
        const __m512d n1 = _mm512_sub_pd(_mm512_mul_pd(two, y1), s1);
        const __m512d y2 = _mm512_add_pd(_mm512_mul_pd(c.g, y1), s2);
        const __m512d n2 = _mm512_sub_pd(_mm512_mul_pd(two, y2), s2);
        s1 = _mm512_mask_mov_pd(s1, valid, n1);
        s2 = _mm512_mask_mov_pd(s2, valid, n2);
        return _mm512_add_pd(x, _mm512_mul_pd(c.cbp, y1));
    }
    __mmask8 flush = 0;
    if (ordinary != 0xFF) {
        // Only lanes that are both flagged for sanitizing and out of range are rewritten.
        // Unflagged lanes pass NaN or huge values through unchanged.
        const __mmask8 fix = static_cast<__mmask8>(c.sanitize & ~inRange);
        if (fix != 0) x = _mm512_mask_mov_pd(x, fix, sanitizeVector(x));
        // Flush test on a zero input: a lane is flushed when both of its states are at most
        // 2^-1008 in size. For example, x 0, s1 1e-310 and s2 0 ends with all three outputs and
        // both new states at 0.
        const __mmask8 zero = _mm512_cmp_pd_mask(x, _mm512_setzero_pd(), _CMP_EQ_OQ);
        if (zero != 0) {
            const __m512d bound = _mm512_set1_pd(0x1p-1008);
            flush = _mm512_mask_cmp_pd_mask(zero, _mm512_abs_pd(s1), bound, _CMP_LE_OQ);
            flush = _mm512_mask_cmp_pd_mask(flush, _mm512_abs_pd(s2), bound, _CMP_LE_OQ);
        }
    }
    const __m512d y1 = _mm512_mul_pd(_mm512_add_pd(_mm512_mul_pd(_mm512_sub_pd(x, s2), c.g), s1), c.a1);
    __m512d n1 = _mm512_sub_pd(_mm512_mul_pd(two, y1), s1);
    const __m512d y2 = _mm512_add_pd(_mm512_mul_pd(c.g, y1), s2);
    __m512d n2 = _mm512_sub_pd(_mm512_mul_pd(two, y2), s2);
    __m512d lp = y2;
    __m512d bp = y1;
    // hp = x - lp - k*bp is computed in every lane. A lane with chp 0 drops it only in the final
    // weighted sum.
    __m512d hp = _mm512_sub_pd(_mm512_sub_pd(x, y2), _mm512_mul_pd(c.k, y1));
    // Natural lanes remix lp, bp and hp through the stage's matrix and then rebuild hp from
    // designK, all starting from the raw outputs above. The masked moves leave the other lanes as
    // they were.
    if (c.natural != 0) {
        const __m512d lpN = _mm512_add_pd(_mm512_add_pd(lp, _mm512_mul_pd(c.lpFromBp, bp)), _mm512_mul_pd(c.lpFromHp, hp));
        const __m512d bpN = _mm512_add_pd(_mm512_mul_pd(c.bpFromBp, bp), _mm512_mul_pd(c.bpFromHp, hp));
        const __m512d hpN = _mm512_sub_pd(_mm512_sub_pd(x, lpN), _mm512_mul_pd(c.designK, bpN));
        lp = _mm512_mask_mov_pd(lp, c.natural, lpN);
        bp = _mm512_mask_mov_pd(bp, c.natural, bpN);
        hp = _mm512_mask_mov_pd(hp, c.natural, hpN);
    }
    // Allpass lanes keep only the band output, rescaled by naturalK/designK, with lp and hp set to
    // zero. The natural mask excludes these lanes, so the rescale starts from the raw bp.
    if (c.allpass != 0) {
        const __m512d bpA = _mm512_div_pd(_mm512_mul_pd(bp, c.naturalK), c.designK);
        bp = _mm512_mask_mov_pd(bp, c.allpass, bpA);
        lp = _mm512_mask_mov_pd(lp, c.allpass, _mm512_setzero_pd());
        hp = _mm512_mask_mov_pd(hp, c.allpass, _mm512_setzero_pd());
    }
    // Flushing comes after the natural and allpass steps, so for flushed lanes it overrides their
    // results and the new states.
    if (flush != 0) {
        const __m512d zero = _mm512_setzero_pd();
        lp = _mm512_mask_mov_pd(lp, flush, zero);
        bp = _mm512_mask_mov_pd(bp, flush, zero);
        hp = _mm512_mask_mov_pd(hp, flush, zero);
        n1 = _mm512_mask_mov_pd(n1, flush, zero);
        n2 = _mm512_mask_mov_pd(n2, flush, zero);
    }
    s1 = _mm512_mask_mov_pd(s1, valid, n1);
    s2 = _mm512_mask_mov_pd(s2, valid, n2);
    return _mm512_add_pd(
        _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(c.cx, x), _mm512_mul_pd(c.clp, lp)), _mm512_mul_pd(c.cbp, bp)),
        _mm512_mul_pd(c.chp, hp));
}

// The state of one channel's wavefront: per vector the two section states
// and the outputs of the last step. Indexed only with constants, so the
// compiler keeps them in registers.
template <int V>
struct Wave {
    __m512d s1[V];
    __m512d s2[V];
    __m512d out[V];
};

// Steps vector K. The shift table {15,0,1,...,6} feeds lane 0 from lane 7 of below, and each lane
// q ≥ 1 from lane q-1 of this vector's own last output. As a result, section i at step t works on
// what section i-1 produced at step t-1, which is sample t - i. For K 0, below is the broadcast
// input; otherwise it is vector K-1's output, still from the previous step because stepAll runs
// the vectors last first. validBits is shifted by 8K, so bit i of the 64-bit mask belongs to
// section i.
template <int K, int V>
__attribute__((always_inline)) inline void stepOne(const VectorCoefficients* c, Wave<V>& w, __m512d x, __m512i shift,
                                                   std::uint64_t validBits) noexcept {
    __m512d below;
    if constexpr (K == 0) below = x;
    else below = w.out[K - 1];
    const __m512d in = _mm512_permutex2var_pd(w.out[K], shift, below);
    w.out[K] = step(c[K], in, w.s1[K], w.s2[K], static_cast<__mmask8>(validBits >> (kLanes * K)));
}

// All vectors, the last first, so each reads its neighbour's previous output.
template <int V, std::size_t... J>
__attribute__((always_inline)) inline void stepAll(const VectorCoefficients* c, Wave<V>& w, __m512d x, __m512i shift,
                                                   std::uint64_t validBits, std::index_sequence<J...>) noexcept {
    (stepOne<V - 1 - static_cast<int>(J), V>(c, w, x, shift, validBits), ...);
}

// The common step: every input ordinary (finite, non-zero, within 1e200) and
// every vector of the bell form, so no lane sanitizes or flushes. Returns
// false (nothing changed) when that does not hold.
template <int K, int V>
__attribute__((always_inline)) inline __m512d inputOf(const Wave<V>& w, __m512d x, __m512i shift) noexcept {
    // Applies the same lane shift as stepOne. It reads the previous step's outputs, which have not
    // been overwritten yet.
    if constexpr (K == 0) return _mm512_permutex2var_pd(w.out[0], shift, x);
    else return _mm512_permutex2var_pd(w.out[K], shift, w.out[K - 1]);
}

// Every input is gathered before any output changes, so the vectors may be updated in increasing
// order here. The ordinary masks of all vectors are ANDed together. One failing lane anywhere
// returns false with states and outputs untouched, and the caller then repeats the step through
// stepAll. There is no valid mask here, so padding lanes update like real ones.
template <int V, std::size_t... J>
__attribute__((always_inline)) inline bool stepAllBells(const VectorCoefficients* c, Wave<V>& w, __m512d x,
                                                        __m512i shift, std::index_sequence<J...>) noexcept {
    __m512d in[V] = {inputOf<static_cast<int>(J), V>(w, x, shift)...};
    const __m512d limit = _mm512_set1_pd(1e200);
    __mmask8 ordinary = 0xFF;
    ((ordinary &= _mm512_mask_cmp_pd_mask(_mm512_cmp_pd_mask(_mm512_abs_pd(in[J]), limit, _CMP_LE_OQ),
                                          _mm512_abs_pd(in[J]), _mm512_setzero_pd(), _CMP_GT_OQ)),
     ...);
    if (ordinary != 0xFF) return false;
    const __m512d two = _mm512_set1_pd(2.0);
    // Bell step for one vector: the same expressions as the fast path of step, without masks.
    auto one = [&](auto k) __attribute__((always_inline)) {
        constexpr int K = decltype(k)::value;
        const __m512d s1 = w.s1[K];
        const __m512d s2 = w.s2[K];
        const __m512d y1 =
            _mm512_mul_pd(_mm512_add_pd(_mm512_mul_pd(_mm512_sub_pd(in[K], s2), c[K].g), s1), c[K].a1);
        const __m512d y2 = _mm512_add_pd(_mm512_mul_pd(c[K].g, y1), s2);
        w.s1[K] = _mm512_sub_pd(_mm512_mul_pd(two, y1), s1);
        w.s2[K] = _mm512_sub_pd(_mm512_mul_pd(two, y2), s2);
        w.out[K] = _mm512_add_pd(in[K], _mm512_mul_pd(c[K].cbp, y1));
    };
    (one(std::integral_constant<int, static_cast<int>(J)>{}), ...);
    return true;
}

// Lane q of vector j takes ic1 and ic2 of section j*8+q for channel ch. Padding lanes start with
// zero states, and every output starts at zero.
template <int V>
void loadWave(Wave<V>& w, const ChainStage* stages, int count, int ch) noexcept {
    for (int j = 0; j < V; ++j) {
        alignas(64) double a[kLanes];
        alignas(64) double b[kLanes];
        for (int q = 0; q < kLanes; ++q) {
            const int i = j * kLanes + q;
            a[q] = i < count ? stages[i].state[ch]->ic1 : 0.0;
            b[q] = i < count ? stages[i].state[ch]->ic2 : 0.0;
        }
        w.s1[j] = _mm512_load_pd(a);
        w.s2[j] = _mm512_load_pd(b);
        w.out[j] = _mm512_setzero_pd();
    }
}

// Writes states back only for real sections; padding lanes are dropped.
template <int V>
void storeWave(const Wave<V>& w, const ChainStage* stages, int count, int ch) noexcept {
    for (int j = 0; j < V; ++j) {
        alignas(64) double a[kLanes];
        alignas(64) double b[kLanes];
        _mm512_store_pd(a, w.s1[j]);
        _mm512_store_pd(b, w.s2[j]);
        for (int q = 0; q < kLanes; ++q) {
            const int i = j * kLanes + q;
            if (i < count) {
                stages[i].state[ch]->ic1 = a[q];
                stages[i].state[ch]->ic2 = b[q];
            }
        }
    }
}

// Processes n frames in place through count sections. Sample t enters section 0 at step t and
// leaves the last section at step t + last, so the block takes n + last steps in three phases.
// Example: count 10 and n 4 give last 9 and 13 steps. Steps 0 to 8 fill (inputs past sample 3 are
// zeros), the steady loop is empty, and steps 9 to 12 drain and write left[0..3].
template <int V, bool Stereo>
void run(const ChainStage* stages, int count, double* left, double* right, int n) noexcept {
    VectorCoefficients c[V];
    for (int j = 0; j < V; ++j) loadCoefficients(c[j], stages, count, j);
    Wave<V> wl;
    Wave<V> wr;
    loadWave(wl, stages, count, 0);
    if constexpr (Stereo) loadWave(wr, stages, count, 1);
    const __m512i shift = _mm512_setr_epi64(15, 0, 1, 2, 3, 4, 5, 6);
    const int last = count - 1;
    // The chain output is lane last % 8 of vector last / 8. For example, count 17 reads lane 0 of
    // vector 2.
    const int lastVector = last / kLanes;
    const __m512i pick = _mm512_set1_epi64(last % kLanes);
    constexpr auto order = std::make_index_sequence<V>{};
    const int steps = n + last;

    // Lanes whose sample index t - lane lies inside the block.
    auto validAt = [&](int t) {
        // Lane i is valid at step t when 0 ≤ t - i < n, which gives the bit range lo..hi. hi 63 is
        // handled separately because shifting 1 by 64 bits is undefined. Example: t 2, n 100 and
        // last 9 give bits 0 to 2.
        const int lo = std::max(0, t - n + 1);
        const int hi = std::min(t, last);
        return (hi >= 63 ? ~0ull : ((1ull << (hi + 1)) - 1)) & ~((1ull << lo) - 1);
    };
    auto output = [&](const Wave<V>& w) {
        // Moves the chosen lane into lane 0, where cvtsd reads it.
        return _mm512_cvtsd_f64(_mm512_maskz_permutexvar_pd(0xFF, pick, w.out[lastVector]));
    };
    int t = 0;
    // Sections not yet reached have a clear valid bit, so they keep the states loaded from the
    // stages until their first sample arrives.
    for (; t < std::min(last, steps); ++t) {  // filling: the deeper lanes have no sample yet
        const std::uint64_t valid = validAt(t);
        stepAll<V>(c, wl, _mm512_set1_pd(t < n ? left[t] : 0.0), shift, valid, order);
        if constexpr (Stereo) stepAll<V>(c, wr, _mm512_set1_pd(t < n ? right[t] : 0.0), shift, valid, order);
    }
    bool allBells = true;
    for (int j = 0; j < V; ++j) allBells = allBells && c[j].bellForm;
    // Every section now holds a sample of the block, so all lanes are valid. When all vectors are
    // bell form, the bell step is tried first; if it meets a non-ordinary input it changes nothing
    // and the general step runs.
    for (; t < n; ++t) {  // every lane busy
        const __m512d xl = _mm512_set1_pd(left[t]);
        if (!allBells || !stepAllBells<V>(c, wl, xl, shift, order)) stepAll<V>(c, wl, xl, shift, ~0ull, order);
        if constexpr (Stereo) {
            const __m512d xr = _mm512_set1_pd(right[t]);
            if (!allBells || !stepAllBells<V>(c, wr, xr, shift, order)) stepAll<V>(c, wr, xr, shift, ~0ull, order);
        }
        // The finished sample lands last frames back. That index was read as input earlier, and
        // later steps read only higher indices.
        left[t - last] = output(wl);
        if constexpr (Stereo) right[t - last] = output(wr);
    }
    // Lanes whose sample lies past the block get zero inputs and a clear valid bit, so their
    // states stay as they were after the block's last sample.
    for (; t < steps; ++t) {  // draining: the first lanes are past the block
        const std::uint64_t valid = validAt(t);
        stepAll<V>(c, wl, _mm512_setzero_pd(), shift, valid, order);
        if constexpr (Stereo) stepAll<V>(c, wr, _mm512_setzero_pd(), shift, valid, order);
        if (t >= last) {
            left[t - last] = output(wl);
            if constexpr (Stereo) right[t - last] = output(wr);
        }
    }
    // Stores the states so the next block continues from them.
    storeWave(wl, stages, count, 0);
    if constexpr (Stereo) storeWave(wr, stages, count, 1);
}

template <bool Stereo>
void dispatch(const ChainStage* stages, int count, double* left, double* right, int n) noexcept {
    // The vector count is count divided by 8, rounded up; count 17 gives 3. Anything above seven
    // vectors runs the eight-vector form.
    switch ((count + kLanes - 1) / kLanes) {
    case 1: run<1, Stereo>(stages, count, left, right, n); break;
    case 2: run<2, Stereo>(stages, count, left, right, n); break;
    case 3: run<3, Stereo>(stages, count, left, right, n); break;
    case 4: run<4, Stereo>(stages, count, left, right, n); break;
    case 5: run<5, Stereo>(stages, count, left, right, n); break;
    case 6: run<6, Stereo>(stages, count, left, right, n); break;
    case 7: run<7, Stereo>(stages, count, left, right, n); break;
    default: run<8, Stereo>(stages, count, left, right, n); break;
    }
}

}  // namespace

// count 2..64; left (and right in stereo) hold n samples each.
void runChain(const ChainStage* stages, int count, double* left, double* right, int n, bool stereo) noexcept {
    if (stereo) dispatch<true>(stages, count, left, right, n);
    else dispatch<false>(stages, count, left, right, n);
}

}  // namespace tavro::dsp::chain_avx512

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
