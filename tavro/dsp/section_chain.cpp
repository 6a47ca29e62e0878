#include "tavro/dsp/section_chain.h"

#include <algorithm>
#include <cmath>

#include "tavro/dsp/cpu_features.h"
#include "tavro/dsp/dynamic_eq.h"
#include "tavro/dsp/frames.h"

#if defined(__x86_64__) || defined(__i386__)
#define TAVRO_CHAIN_X86 1
#include <immintrin.h>
#endif

namespace tavro::dsp {

void runChainReference(const ChainStage* stages, int count, int channel, double* samples, int n) noexcept {
    for (int i = 0; i < n; ++i) {
        double v = samples[i];
        for (int s = 0; s < count; ++s) {
            if (stages[s].sanitizeInput) v = sanitizeSample(v);
            v = stages[s].section->output(*stages[s].state[channel], v);
        }
        samples[i] = v;
    }
}

#if TAVRO_CHAIN_X86

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

namespace {

constexpr int kMaxVectors = kMaxChainSections / 4;

// The chain in lanes: coefficient and state arrays, four sections per vector.
struct alignas(32) Lanes {
    double g[kMaxChainSections];
    double k[kMaxChainSections];
    double a1[kMaxChainSections];
    double cx[kMaxChainSections];
    double clp[kMaxChainSections];
    double cbp[kMaxChainSections];
    double chp[kMaxChainSections];
    double designK[kMaxChainSections];
    double naturalK[kMaxChainSections];
    double lpFromBp[kMaxChainSections];
    double lpFromHp[kMaxChainSections];
    double bpFromBp[kMaxChainSections];
    double bpFromHp[kMaxChainSections];
    double sanitize[kMaxChainSections];  // all ones where the lane sanitizes its input
    double natural[kMaxChainSections];   // all ones: remapped outputs
    double allpass[kMaxChainSections];   // all ones: natural all-pass
    double ic1[kMaxChainSections];
    double ic2[kMaxChainSections];
    bool anySanitize[kMaxVectors];
    bool anyNatural[kMaxVectors];
    bool anyAllpass[kMaxVectors];
};

double allOnes() noexcept {
    double d;
    const unsigned long long bits = ~0ull;
    __builtin_memcpy(&d, &bits, sizeof d);
    return d;
}

void fillLanes(Lanes& l, const ChainStage* stages, int count, int channel, int lanes) noexcept {
    const double ones = allOnes();
    for (int i = 0; i < lanes; ++i) {
        const SvfSection s = i < count ? *stages[i].section : SvfSection{};
        l.g[i] = s.g;
        l.k[i] = s.k;
        l.a1[i] = s.a1;
        l.cx[i] = s.cx;
        l.clp[i] = s.clp;
        l.cbp[i] = s.cbp;
        l.chp[i] = s.chp;
        l.designK[i] = s.designK;
        l.naturalK[i] = s.naturalK;
        l.lpFromBp[i] = s.lpFromBp;
        l.lpFromHp[i] = s.lpFromHp;
        l.bpFromBp[i] = s.bpFromBp;
        l.bpFromHp[i] = s.bpFromHp;
        l.sanitize[i] = i < count && stages[i].sanitizeInput ? ones : 0.0;
        l.natural[i] = s.naturalValid && !s.allpass ? ones : 0.0;
        l.allpass[i] = s.naturalValid && s.allpass ? ones : 0.0;
        l.ic1[i] = i < count ? stages[i].state[channel]->ic1 : 0.0;
        l.ic2[i] = i < count ? stages[i].state[channel]->ic2 : 0.0;
    }
    for (int j = 0; j < lanes / 4; ++j) {
        l.anySanitize[j] = l.anyNatural[j] = l.anyAllpass[j] = false;
        for (int q = 0; q < 4; ++q) {
            l.anySanitize[j] |= l.sanitize[4 * j + q] != 0.0;
            l.anyNatural[j] |= l.natural[4 * j + q] != 0.0;
            l.anyAllpass[j] |= l.allpass[4 * j + q] != 0.0;
        }
    }
}

__attribute__((always_inline)) inline __m256d sanitizeVector(__m256d x) noexcept {
    const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
    const __m256d finite = _mm256_cmp_pd(_mm256_and_pd(x, absMask), _mm256_set1_pd(1.7976931348623157e308), _CMP_LE_OQ);
    const __m256d clamped = _mm256_min_pd(_mm256_max_pd(x, _mm256_set1_pd(-1e200)), _mm256_set1_pd(1e200));
    return _mm256_and_pd(clamped, finite);
}

// One step of vector j: input x, states from and to the lanes; valid selects
// the lanes whose state may change (null: all).
__attribute__((always_inline)) inline __m256d stepVector(Lanes& l, int j, __m256d x, const __m256d* valid) noexcept {
    const int o = 4 * j;
    if (l.anySanitize[j]) {
        const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
        const __m256d inRange = _mm256_cmp_pd(_mm256_and_pd(x, absMask), _mm256_set1_pd(1e200), _CMP_LE_OQ);
        if (_mm256_movemask_pd(inRange) != 0xF)
            x = _mm256_blendv_pd(x, sanitizeVector(x), _mm256_load_pd(l.sanitize + o));
    }
    const __m256d g = _mm256_load_pd(l.g + o);
    const __m256d s1 = _mm256_load_pd(l.ic1 + o);
    const __m256d s2 = _mm256_load_pd(l.ic2 + o);
    const __m256d two = _mm256_set1_pd(2.0);
    const __m256d y1 = _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(x, s2), g), s1), _mm256_load_pd(l.a1 + o));
    __m256d n1 = _mm256_sub_pd(_mm256_mul_pd(two, y1), s1);
    const __m256d y2 = _mm256_add_pd(_mm256_mul_pd(g, y1), s2);
    __m256d n2 = _mm256_sub_pd(_mm256_mul_pd(two, y2), s2);
    __m256d lp = y2;
    __m256d bp = y1;
    __m256d hp = _mm256_sub_pd(_mm256_sub_pd(x, y2), _mm256_mul_pd(_mm256_load_pd(l.k + o), y1));
    if (l.anyNatural[j]) {
        const __m256d lpN = _mm256_add_pd(_mm256_add_pd(lp, _mm256_mul_pd(_mm256_load_pd(l.lpFromBp + o), bp)),
                                          _mm256_mul_pd(_mm256_load_pd(l.lpFromHp + o), hp));
        const __m256d bpN =
            _mm256_add_pd(_mm256_mul_pd(_mm256_load_pd(l.bpFromBp + o), bp), _mm256_mul_pd(_mm256_load_pd(l.bpFromHp + o), hp));
        const __m256d hpN = _mm256_sub_pd(_mm256_sub_pd(x, lpN), _mm256_mul_pd(_mm256_load_pd(l.designK + o), bpN));
        const __m256d m = _mm256_load_pd(l.natural + o);
        lp = _mm256_blendv_pd(lp, lpN, m);
        hp = _mm256_blendv_pd(hp, hpN, m);
        bp = _mm256_blendv_pd(bp, bpN, m);
    }
    if (l.anyAllpass[j]) {
        const __m256d m = _mm256_load_pd(l.allpass + o);
        const __m256d bpA = _mm256_div_pd(_mm256_mul_pd(bp, _mm256_load_pd(l.naturalK + o)), _mm256_load_pd(l.designK + o));
        bp = _mm256_blendv_pd(bp, bpA, m);
        lp = _mm256_andnot_pd(m, lp);
        hp = _mm256_andnot_pd(m, hp);
    }
    const __m256d zero = _mm256_setzero_pd();
    const __m256d isZero = _mm256_cmp_pd(x, zero, _CMP_EQ_OQ);
    if (_mm256_movemask_pd(isZero) != 0) {
        // at zero input, states within 2^-1008 are flushed and the outputs are 0
        const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
        const __m256d bound = _mm256_set1_pd(0x1p-1008);
        const __m256d small1 = _mm256_cmp_pd(_mm256_and_pd(s1, absMask), bound, _CMP_LE_OQ);
        const __m256d small2 = _mm256_cmp_pd(_mm256_and_pd(s2, absMask), bound, _CMP_LE_OQ);
        const __m256d flush = _mm256_and_pd(isZero, _mm256_and_pd(small1, small2));
        lp = _mm256_andnot_pd(flush, lp);
        bp = _mm256_andnot_pd(flush, bp);
        hp = _mm256_andnot_pd(flush, hp);
        n1 = _mm256_andnot_pd(flush, n1);
        n2 = _mm256_andnot_pd(flush, n2);
    }
    const __m256d y = _mm256_add_pd(
        _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_load_pd(l.cx + o), x), _mm256_mul_pd(_mm256_load_pd(l.clp + o), lp)),
                      _mm256_mul_pd(_mm256_load_pd(l.cbp + o), bp)),
        _mm256_mul_pd(_mm256_load_pd(l.chp + o), hp));
    if (valid != nullptr) {
        n1 = _mm256_blendv_pd(s1, n1, *valid);
        n2 = _mm256_blendv_pd(s2, n2, *valid);
    }
    _mm256_store_pd(l.ic1 + o, n1);
    _mm256_store_pd(l.ic2 + o, n2);
    return y;
}

// Input of vector j: the previous step's outputs moved up one lane, lane 0
// taking the last lane of vector j - 1 (or the new sample for j = 0).
__attribute__((always_inline)) inline __m256d shiftIn(__m256d own, __m256d below) noexcept {
    return _mm256_blend_pd(_mm256_permute4x64_pd(own, 0x93), _mm256_permute4x64_pd(below, 0x93), 0x1);
}

void runChainAvx2(const ChainStage* stages, int count, int channel, double* samples, int n) noexcept {
    const int vectors = (count + 3) / 4;
    const int lanes = vectors * 4;
    Lanes l;
    fillLanes(l, stages, count, channel, lanes);
    __m256d out[kMaxVectors];
    for (int j = 0; j < vectors; ++j) out[j] = _mm256_setzero_pd();
    const int last = count - 1;
    const int lastVector = last / 4;
    const int lastLane = last % 4;
    const int steps = n + count - 1;
    const __m128i laneIndex = _mm_setr_epi32(0, 1, 2, 3);
    for (int t = 0; t < steps; ++t) {
        const double x = t < n ? samples[t] : 0.0;
        const bool masked = t < last || t >= n;
        if (!masked) {
            for (int j = vectors - 1; j >= 0; --j) {
                const __m256d below = j == 0 ? _mm256_set1_pd(x) : out[j - 1];
                out[j] = stepVector(l, j, shiftIn(out[j], below), nullptr);
            }
        } else {
            const int lo = std::max(0, t - n + 1);
            const int hi = std::min(t, last);
            for (int j = vectors - 1; j >= 0; --j) {
                const __m128i idx = _mm_add_epi32(laneIndex, _mm_set1_epi32(4 * j));
                const __m128i ok = _mm_and_si128(_mm_cmpgt_epi32(idx, _mm_set1_epi32(lo - 1)),
                                                 _mm_cmpgt_epi32(_mm_set1_epi32(hi + 1), idx));
                const __m256d valid = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(ok));
                const __m256d below = j == 0 ? _mm256_set1_pd(x) : out[j - 1];
                out[j] = stepVector(l, j, shiftIn(out[j], below), &valid);
            }
        }
        if (t >= last) {
            alignas(32) double v[4];
            _mm256_store_pd(v, out[lastVector]);
            samples[t - last] = v[lastLane];
        }
    }
    for (int i = 0; i < count; ++i) {
        stages[i].state[channel]->ic1 = l.ic1[i];
        stages[i].state[channel]->ic2 = l.ic2[i];
    }
}

}  // namespace

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif

#if TAVRO_CHAIN_X86
namespace chain_avx512 {
void runChain(const ChainStage* stages, int count, double* left, double* right, int n, bool stereo) noexcept;
}
#endif

void runChain(const ChainStage* stages, int count, int channel, double* samples, int n) noexcept {
    if (count <= 0 || n <= 0) return;
#if TAVRO_CHAIN_X86
    if (cpuFeatures().avx512 && count > 1 && channel == 0) {
        chain_avx512::runChain(stages, count, samples, nullptr, n, false);
        return;
    }
    if (cpuFeatures().avx2 && count > 1) {
        runChainAvx2(stages, count, channel, samples, n);
        return;
    }
#endif
    runChainReference(stages, count, channel, samples, n);
}

bool SectionChain::accepts(const BandCascade& c) noexcept {
    const BandDesign& d = c.design;
    if (d.route != 0 || d.sectionCount == 0 || d.firstOrderCount != 0 || d.blend != 0.0 || d.brickwallMode != 0 ||
        d.outputGain != 1.0)
        return false;
    if (d.isBell && d.sections[0].cbp == 0.0) return false;
    return true;
}

void SectionChain::add(BandCascade& c) noexcept {
    const auto sections = static_cast<int>(c.design.sectionCount);
    if (count_ + sections > kMaxChainSections) flush();
    for (int i = 0; i < sections; ++i) {
        ChainStage& s = stages_[count_++];
        s.section = &c.design.sections[i];
        s.state[0] = &c.sectionStates[0][i];
        s.state[1] = &c.sectionStates[1][i];
        s.sanitizeInput = i == 0;
    }
}

void SectionChain::flush() noexcept {
    if (count_ == 0) return;
#if TAVRO_CHAIN_X86
    if (cpuFeatures().avx512 && count_ > 1) {
        chain_avx512::runChain(stages_, count_, left_, right_, frames_, stereo_);
        count_ = 0;
        return;
    }
#endif
    runChain(stages_, count_, 0, left_, frames_);
    if (stereo_) runChain(stages_, count_, 1, right_, frames_);
    count_ = 0;
}

}  // namespace tavro::dsp
