#include "lattis/processor/engine/isp_key_detector.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vask::lattislab {
namespace {

constexpr float kLargestFloat = 3.4028235e38f;
constexpr int kTaps = IspKeyDetector::kTaps;

float finiteOrZero(float v) { return std::isfinite(v) ? v : 0.0f; }

// |sum| of one phase; a sum that overflowed single precision counts as the
// largest float.
float magnitude(float sum) noexcept {
    const float a = std::fabs(sum);
    return a <= kLargestFloat ? a : kLargestFloat;
}

// Largest |sum| over the 15 interpolated phases of one 256-sample run.
// With u = x[k] + x[255 - k] and v = x[k] - x[255 - k] (k < 128), phases p
// and 16 - p are (A + B) / 2 and (A - B) / 2 with A = sum u * even and
// B = sum v * odd, so the larger magnitude of the pair is (|A| + |B|) / 2.
struct FoldedTables {
    const float* even;    // 7 x 128
    const float* odd;     // 7 x 128
    const float* middle;  // 128 (phase 8)
};
constexpr int kHalf = kTaps / 2;
constexpr int kPairs = 7;

float pairMagnitude(float a, float b) noexcept { return magnitude(0.5f * (magnitude(a) + magnitude(b))); }

#if defined(__x86_64__)

// The totals of eight accumulators, one per lane. Lane i of an accumulator
// holds the taps k = i (mod 8); each total is
// ((l0 + l1) + (l2 + l3)) + ((l4 + l5) + (l6 + l7)).
__attribute__((target("avx2,fma"))) inline __m256 totals8(__m256 y0, __m256 y1, __m256 y2, __m256 y3, __m256 y4,
                                                          __m256 y5, __m256 y6, __m256 y7) noexcept {
    const __m256 low = _mm256_hadd_ps(_mm256_hadd_ps(y0, y1), _mm256_hadd_ps(y2, y3));
    const __m256 high = _mm256_hadd_ps(_mm256_hadd_ps(y4, y5), _mm256_hadd_ps(y6, y7));
    return _mm256_add_ps(_mm256_permute2f128_ps(low, high, 0x20), _mm256_permute2f128_ps(low, high, 0x31));
}

// Largest of (|A| + |B|) / 2 over eight lanes; overflow counts as the
// largest float.
__attribute__((target("avx2,fma"))) inline float largestPair8(__m256 a, __m256 b) noexcept {
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const __m256 cap = _mm256_set1_ps(kLargestFloat);
    const __m256 both = _mm256_mul_ps(_mm256_add_ps(_mm256_min_ps(_mm256_and_ps(a, absMask), cap),
                                                    _mm256_min_ps(_mm256_and_ps(b, absMask), cap)),
                                      _mm256_set1_ps(0.5f));
    __m128 m = _mm_max_ps(_mm256_castps256_ps128(both), _mm256_extractf128_ps(both, 1));
    m = _mm_max_ps(m, _mm_movehl_ps(m, m));
    return magnitude(_mm_cvtss_f32(_mm_max_ss(m, _mm_shuffle_ps(m, m, 1))));
}

// The first eight of a newest-first run whose newest sample was stored
// just now. A vector load over that 4-byte store would wait until the store
// reached the cache; the eight from the next sample on were stored at least
// a sample ago, so they are loaded and moved up one lane, and the newest (a
// load the store forwards) goes into lane 0.
__attribute__((target("avx2,fma"))) inline __m256 newestFirst8(const float* reversed) noexcept {
    const __m256 older = _mm256_loadu_ps(reversed + 1);
    return _mm256_blend_ps(_mm256_permutevar8x32_ps(older, _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6)),
                           _mm256_set1_ps(reversed[0]), 0x01);
}

// The seven pairs and phase 8 in one pass over the folded run. Phase 8 is
// its own mirror: it takes the place of an eighth A, doubled, against a B
// of 0, since (|2 S| + 0) / 2 = |S|.
__attribute__((target("avx2,fma"))) float largestPhaseSumAvx2(const float* run, const float* reversed,
                                                              const FoldedTables& t) noexcept {
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, m = a0;
    __m256 b0 = a0, b1 = a0, b2 = a0, b3 = a0, b4 = a0, b5 = a0, b6 = a0;
    const __m256 first = newestFirst8(reversed);
    for (int k = 0; k < kHalf; k += 8) {
        const __m256 x = _mm256_loadu_ps(run + k);
        const __m256 rx = k == 0 ? first : _mm256_loadu_ps(reversed + k);
        const __m256 u = _mm256_add_ps(x, rx);
        const __m256 v = _mm256_sub_ps(x, rx);
        a0 = _mm256_fmadd_ps(u, _mm256_load_ps(t.even + 0 * kHalf + k), a0);
        b0 = _mm256_fmadd_ps(v, _mm256_load_ps(t.odd + 0 * kHalf + k), b0);
        a1 = _mm256_fmadd_ps(u, _mm256_load_ps(t.even + 1 * kHalf + k), a1);
        b1 = _mm256_fmadd_ps(v, _mm256_load_ps(t.odd + 1 * kHalf + k), b1);
        a2 = _mm256_fmadd_ps(u, _mm256_load_ps(t.even + 2 * kHalf + k), a2);
        b2 = _mm256_fmadd_ps(v, _mm256_load_ps(t.odd + 2 * kHalf + k), b2);
        a3 = _mm256_fmadd_ps(u, _mm256_load_ps(t.even + 3 * kHalf + k), a3);
        b3 = _mm256_fmadd_ps(v, _mm256_load_ps(t.odd + 3 * kHalf + k), b3);
        a4 = _mm256_fmadd_ps(u, _mm256_load_ps(t.even + 4 * kHalf + k), a4);
        b4 = _mm256_fmadd_ps(v, _mm256_load_ps(t.odd + 4 * kHalf + k), b4);
        a5 = _mm256_fmadd_ps(u, _mm256_load_ps(t.even + 5 * kHalf + k), a5);
        b5 = _mm256_fmadd_ps(v, _mm256_load_ps(t.odd + 5 * kHalf + k), b5);
        a6 = _mm256_fmadd_ps(u, _mm256_load_ps(t.even + 6 * kHalf + k), a6);
        b6 = _mm256_fmadd_ps(v, _mm256_load_ps(t.odd + 6 * kHalf + k), b6);
        m = _mm256_fmadd_ps(u, _mm256_load_ps(t.middle + k), m);
    }
    m = _mm256_add_ps(m, m);
    return largestPair8(totals8(a0, a1, a2, a3, a4, a5, a6, m),
                        totals8(b0, b1, b2, b3, b4, b5, b6, _mm256_setzero_ps()));
}

// newestFirst8 in 16 lanes. (Vector shuffles here rather than the
// shuffle and align intrinsics, whose GCC 12 headers trip -Wuninitialized.)
__attribute__((target("avx512f,avx2,fma"))) inline __m512 newestFirst16(const float* reversed) noexcept {
    const __m512 older = _mm512_loadu_ps(reversed + 1);
    const __m512 newest = _mm512_set1_ps(reversed[0]);
    return __builtin_shufflevector(newest, older, 0, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30);
}

// Lanes i and i + 8 of a added (lanes 0..7), then the same of b (8..15).
__attribute__((target("avx512f,avx2,fma"))) inline __m512 foldHalves(__m512 a, __m512 b) noexcept {
    return _mm512_add_ps(__builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23),
                         __builtin_shufflevector(a, b, 8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31));
}

// Neighbours added within each group of four lanes: (a0 + a1, a2 + a3,
// b0 + b1, b2 + b3), as _mm256_hadd_ps does per 128 bits.
__attribute__((target("avx512f,avx2,fma"))) inline __m512 pairSums(__m512 a, __m512 b) noexcept {
    return _mm512_add_ps(__builtin_shufflevector(a, b, 0, 2, 16, 18, 4, 6, 20, 22, 8, 10, 24, 26, 12, 14, 28, 30),
                         __builtin_shufflevector(a, b, 1, 3, 17, 19, 5, 7, 21, 23, 9, 11, 25, 27, 13, 15, 29, 31));
}

// The same pass in 16 lanes: half the instructions, and all fifteen
// accumulators stay in registers. Lane i of an accumulator is added to lane
// i + 8 first, then the eight lanes as in totals8, all fifteen accumulators
// together in 512-bit steps.
__attribute__((target("avx512f,avx2,fma"))) float largestPhaseSumAvx512(const float* run, const float* reversed,
                                                                        const FoldedTables& t) noexcept {
    __m512 a0 = _mm512_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, m = a0;
    __m512 b0 = a0, b1 = a0, b2 = a0, b3 = a0, b4 = a0, b5 = a0, b6 = a0;
    const __m512 first = newestFirst16(reversed);
    for (int k = 0; k < kHalf; k += 16) {
        const __m512 x = _mm512_loadu_ps(run + k);
        const __m512 rx = k == 0 ? first : _mm512_loadu_ps(reversed + k);
        const __m512 u = _mm512_add_ps(x, rx);
        const __m512 v = _mm512_sub_ps(x, rx);
        a0 = _mm512_fmadd_ps(u, _mm512_load_ps(t.even + 0 * kHalf + k), a0);
        b0 = _mm512_fmadd_ps(v, _mm512_load_ps(t.odd + 0 * kHalf + k), b0);
        a1 = _mm512_fmadd_ps(u, _mm512_load_ps(t.even + 1 * kHalf + k), a1);
        b1 = _mm512_fmadd_ps(v, _mm512_load_ps(t.odd + 1 * kHalf + k), b1);
        a2 = _mm512_fmadd_ps(u, _mm512_load_ps(t.even + 2 * kHalf + k), a2);
        b2 = _mm512_fmadd_ps(v, _mm512_load_ps(t.odd + 2 * kHalf + k), b2);
        a3 = _mm512_fmadd_ps(u, _mm512_load_ps(t.even + 3 * kHalf + k), a3);
        b3 = _mm512_fmadd_ps(v, _mm512_load_ps(t.odd + 3 * kHalf + k), b3);
        a4 = _mm512_fmadd_ps(u, _mm512_load_ps(t.even + 4 * kHalf + k), a4);
        b4 = _mm512_fmadd_ps(v, _mm512_load_ps(t.odd + 4 * kHalf + k), b4);
        a5 = _mm512_fmadd_ps(u, _mm512_load_ps(t.even + 5 * kHalf + k), a5);
        b5 = _mm512_fmadd_ps(v, _mm512_load_ps(t.odd + 5 * kHalf + k), b5);
        a6 = _mm512_fmadd_ps(u, _mm512_load_ps(t.even + 6 * kHalf + k), a6);
        b6 = _mm512_fmadd_ps(v, _mm512_load_ps(t.odd + 6 * kHalf + k), b6);
        m = _mm512_fmadd_ps(u, _mm512_load_ps(t.middle + k), m);
    }
    m = _mm512_add_ps(m, m);
    const __m512 zero = _mm512_setzero_ps();
    // f0 by groups of four lanes: the sums (l0 + l1) + (l2 + l3) of a0, a2,
    // a4, a6; their (l4 + l5) + (l6 + l7); the same two of a1, a3, a5, m.
    // f1: the same of the b's.
    const __m512 f0 = pairSums(pairSums(foldHalves(a0, a1), foldHalves(a2, a3)),
                               pairSums(foldHalves(a4, a5), foldHalves(a6, m)));
    const __m512 f1 = pairSums(pairSums(foldHalves(b0, b1), foldHalves(b2, b3)),
                               pairSums(foldHalves(b4, b5), foldHalves(b6, zero)));
    // Lower quarter sums plus upper ones: lanes 0..7 hold the A totals
    // (a0 a2 a4 a6 a1 a3 a5 m), lanes 8..15 the B totals in the same order.
    const __m512 totals =
        _mm512_add_ps(__builtin_shufflevector(f0, f1, 0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26, 27),
                      __builtin_shufflevector(f0, f1, 4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22, 23, 28, 29, 30, 31));
    return largestPair8(__builtin_shufflevector(totals, totals, 0, 1, 2, 3, 4, 5, 6, 7),
                        __builtin_shufflevector(totals, totals, 8, 9, 10, 11, 12, 13, 14, 15));
}

float hsum4(__m128 v) noexcept {
    const __m128 pair = _mm_add_ps(v, _mm_movehl_ps(v, v));
    return _mm_cvtss_f32(_mm_add_ss(pair, _mm_shuffle_ps(pair, pair, 1)));
}

template <int First, int Count, bool Middle>
float foldedPortable(const float* run, const float* reversed, const FoldedTables& t) noexcept {
    __m128 a[Count], b[Count];
    __m128 m = _mm_setzero_ps();
#pragma GCC unroll 8
    for (int j = 0; j < Count; ++j) a[j] = b[j] = _mm_setzero_ps();
    for (int k = 0; k < kHalf; k += 4) {
        const __m128 x = _mm_loadu_ps(run + k);
        const __m128 rx = _mm_loadu_ps(reversed + k);
        const __m128 u = _mm_add_ps(x, rx);
        const __m128 v = _mm_sub_ps(x, rx);
#pragma GCC unroll 8
        for (int j = 0; j < Count; ++j) {
            a[j] = _mm_add_ps(a[j], _mm_mul_ps(u, _mm_load_ps(t.even + (First + j) * kHalf + k)));
            b[j] = _mm_add_ps(b[j], _mm_mul_ps(v, _mm_load_ps(t.odd + (First + j) * kHalf + k)));
        }
        if constexpr (Middle) m = _mm_add_ps(m, _mm_mul_ps(u, _mm_load_ps(t.middle + k)));
    }
    float largest = Middle ? magnitude(hsum4(m)) : 0.0f;
    for (int j = 0; j < Count; ++j) largest = std::max(largest, pairMagnitude(hsum4(a[j]), hsum4(b[j])));
    return largest;
}

float largestPhaseSumPortable(const float* run, const float* reversed, const FoldedTables& t) noexcept {
    return std::max(foldedPortable<0, 4, false>(run, reversed, t), foldedPortable<4, 3, true>(run, reversed, t));
}

bool kernelAvailable(IspKeyDetector::Kernel kernel) noexcept {
    switch (kernel) {
        case IspKeyDetector::Kernel::portable: return true;
        case IspKeyDetector::Kernel::avx2: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
        case IspKeyDetector::Kernel::avx512:
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }
    return false;
}

// AVX-512 only where sustained 512-bit arithmetic keeps the clock: the
// processors with VBMI2 (Intel from Ice Lake on, AMD from Zen 4 on). The
// first AVX-512 generations slow the whole core down under such a load,
// which would cost the rest of the host's audio thread more than the
// wider lanes save here.
IspKeyDetector::Kernel fastestKernel() noexcept {
    if (kernelAvailable(IspKeyDetector::Kernel::avx512) && __builtin_cpu_supports("avx512vbmi2"))
        return IspKeyDetector::Kernel::avx512;
    if (kernelAvailable(IspKeyDetector::Kernel::avx2)) return IspKeyDetector::Kernel::avx2;
    return IspKeyDetector::Kernel::portable;
}

float largestPhaseSum(IspKeyDetector::Kernel kernel, const float* run, const float* reversed,
                      const FoldedTables& t) noexcept {
    switch (kernel) {
        case IspKeyDetector::Kernel::avx512: return largestPhaseSumAvx512(run, reversed, t);
        case IspKeyDetector::Kernel::avx2: return largestPhaseSumAvx2(run, reversed, t);
        case IspKeyDetector::Kernel::portable: break;
    }
    return largestPhaseSumPortable(run, reversed, t);
}
#else
float largestPhaseSumPortable(const float* run, const float* reversed, const FoldedTables& t) noexcept {
    float largest = 0.0f, m = 0.0f;
    for (int k = 0; k < kHalf; ++k) m += (run[k] + reversed[k]) * t.middle[k];
    largest = magnitude(m);
    for (int j = 0; j < kPairs; ++j) {
        float a = 0.0f, b = 0.0f;
        for (int k = 0; k < kHalf; ++k) {
            a += (run[k] + reversed[k]) * t.even[j * kHalf + k];
            b += (run[k] - reversed[k]) * t.odd[j * kHalf + k];
        }
        largest = std::max(largest, pairMagnitude(a, b));
    }
    return largest;
}
bool kernelAvailable(IspKeyDetector::Kernel kernel) noexcept { return kernel == IspKeyDetector::Kernel::portable; }
IspKeyDetector::Kernel fastestKernel() noexcept { return IspKeyDetector::Kernel::portable; }
float largestPhaseSum(IspKeyDetector::Kernel, const float* run, const float* reversed, const FoldedTables& t) noexcept {
    return largestPhaseSumPortable(run, reversed, t);
}
#endif

}  // namespace

IspKeyDetector::IspKeyDetector() noexcept {
    constexpr double pi = std::numbers::pi;
    for (int p = 0; p < kPhases; ++p) {
        auto& row = coefficients_[static_cast<std::size_t>(p)];
        if (p == 0 || p == kPhases - 1) {
            // The two ends of the interval are the samples themselves.
            row.fill(0.0);
            row[p == 0 ? 127 : 128] = 1.0;
            continue;
        }
        double sum = 0.0;
        for (int k = 0; k < kTaps; ++k) {
            const double c = static_cast<double>(p) / 16.0 - static_cast<double>(k - 127);
            const double sinc = c == 0.0 ? 1.0 : std::sin(pi * c) / (pi * c);
            const double window = 0.42 + 0.5 * std::cos(pi * c / 128.0) + 0.08 * std::cos(2.0 * pi * c / 128.0);
            row[static_cast<std::size_t>(k)] = window * sinc;
            sum += row[static_cast<std::size_t>(k)];
        }
        for (double& v : row) v /= sum;
    }
    for (int k = 0; k < kHalf; ++k) {
        const auto at = static_cast<std::size_t>(k);
        const auto mirror = static_cast<std::size_t>(kTaps - 1 - k);
        for (int j = 0; j < kPairs; ++j) {
            const auto& row = coefficients_[static_cast<std::size_t>(j + 1)];
            evenTaps_[static_cast<std::size_t>(j * kHalf + k)] = static_cast<float>(row[at] + row[mirror]);
            oddTaps_[static_cast<std::size_t>(j * kHalf + k)] = static_cast<float>(row[at] - row[mirror]);
        }
        middleTaps_[at] = static_cast<float>(coefficients_[8][at]);
    }
    kernel_ = fastestKernel();
}

bool IspKeyDetector::useKernel(Kernel kernel) noexcept {
    if (!kernelAvailable(kernel)) return false;
    kernel_ = kernel;
    return true;
}

void IspKeyDetector::reset() noexcept {
    for (Channel& ch : channels_) {
        ch.ring.fill(0.0f);
        ch.reversed.fill(0.0f);
        ch.nonZero = 0;
    }
    differing_ = 0;
    index_ = 0;
    lastIsp_ = 0.0f;
}

void IspKeyDetector::write(Channel& ch, float value) noexcept {
    const std::size_t i = static_cast<std::size_t>(index_);
    if (ch.ring[i] != 0.0f) --ch.nonZero;
    if (value != 0.0f) ++ch.nonZero;
    ch.ring[i] = value;
    ch.ring[i + kTaps] = value;
    // Newest first: the sample at ring index i sits at 255 - i, so the run
    // starting there reads newest to oldest.
    const std::size_t r = static_cast<std::size_t>(kTaps - 1) - i;
    ch.reversed[r] = value;
    ch.reversed[r + kTaps] = value;
}

float IspKeyDetector::largestInterpolated(const Channel& ch) const noexcept {
    // Oldest sample first: the run ends with the sample just written.
    const float* run = ch.ring.data() + static_cast<std::size_t>(index_) + 1;
    const float* reversed = ch.reversed.data() + (static_cast<std::size_t>(kTaps - 1) - static_cast<std::size_t>(index_));
    const FoldedTables tables{evenTaps_.data(), oddTaps_.data(), middleTaps_.data()};
    const float interpolated = largestPhaseSum(kernel_, run, reversed, tables);
    // Phases 0 and 16 are the samples 128 and 127 steps back.
    return std::max({interpolated, std::fabs(run[127]), std::fabs(run[128])});
}

float IspKeyDetector::process(float keyL, float keyR, bool isp) noexcept {
    const float l = finiteOrZero(keyL);
    const float r = finiteOrZero(keyR);
    const std::size_t at = static_cast<std::size_t>(index_);
    // Bit patterns, so the count does not depend on the floating-point mode.
    const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
    if (bits(channels_[0].ring[at]) != bits(channels_[1].ring[at])) --differing_;
    if (bits(l) != bits(r)) ++differing_;
    write(channels_[0], l);
    write(channels_[1], r);
    float result = std::max(std::fabs(l), std::fabs(r));
    lastIsp_ = 0.0f;
    if (isp) {
        float estimate = 0.0f;
        bool any = false;
        const int channels = differing_ == 0 ? 1 : 2;
        for (int c = 0; c < channels; ++c) {
            const Channel& ch = channels_[static_cast<std::size_t>(c)];
            if (ch.nonZero == 0) continue;
            estimate = std::max(estimate, largestInterpolated(ch));
            any = true;
        }
        if (any) {
            lastIsp_ = std::min(estimate, kLargestFloat);
            result = std::max(lastIsp_, result);
        }
    }
    index_ = (index_ + 1) % kTaps;
    return result;
}

}  // namespace vask::lattislab
