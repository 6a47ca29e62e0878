#pragma once
// The one real FFT of the rack: a fixed-capacity, table-driven radix-2
// transform of N real samples done as an N/2-point complex transform and a
// split pass. Conventions every caller relies on:
//   forward: X[k] = sum x[n] exp(-2 pi i k n / N), no scaling;
//   packed spectrum: [0] = X[0], [1] = X[N/2], then (re, im) of X[1..N/2-1];
//   inverse: the caller scales by 2/N at the end.
// Recipes (see forwardReal / inverseReal below):
//   forward: complexForward, realForward, then (a, b) -> (a + b, a - b) in [0], [1];
//   inverse: (c, d) -> ((c + d) / 2, (c - d) / 2), realInverse, complexInverse, x 2/N.
// The plan holds tables only, never signal; transforms are in place on the
// caller's N doubles and never allocate, lock or call trigonometry.
//
// Working memory: a transform given an FftScratch (the caller's, sized with
// its owner when it is prepared) copies the data through it on the way and
// runs faster; without one it runs in place. Either way a call keeps only a
// few hundred bytes of stack, and both give the same result bit for bit.
#include <cstddef>
#include <cstdint>

namespace tavro::dsp {

namespace fft_detail {

// The tables of one length n beyond twiddles and bit reversal: the list of
// index pairs the bit-reversal permutation swaps, and the twiddle triplets
// (u, u^2, u^3) of every radix-4 pass laid out in the order the pass reads them.
struct PassTables {
    std::uint16_t* swapPairs;  // room for n/2 entries
    std::uint32_t* swapCount;
    double* radix4Twiddles;    // room for 2n doubles
};

// Fills the tables for length n (a power of two, 2 <= n <= capacity):
// twiddles[k] = exp(-2 pi i k / n) for k < n/2 with twiddles[n/4] exactly
// (0, -1), bit reversal of log2(n/2) bits, and the pass tables.
void fillTables(std::size_t n, double* twiddles, std::uint16_t* bitReverse, const PassTables& pass) noexcept;

// The room a fast transform of N doubles works in: N doubles plus this much
// slack, which lets the working copy sit half a page away from the data.
inline constexpr std::size_t kScratchSlack = 512;

// A caller's working memory handed to the transform (null: run in place).
struct Workspace {
    double* room = nullptr;
    std::size_t doubles = 0;
};

void complexTransform(double* data, std::size_t n, const double* twiddles, const std::uint16_t* bitReverse,
                      const std::uint16_t* swapPairs, std::uint32_t swapCount, const double* radix4Twiddles,
                      const Workspace& workspace, bool inverse) noexcept;
void realSplit(double* data, std::size_t n, const double* twiddles) noexcept;
void realMerge(double* data, std::size_t n, const double* twiddles) noexcept;
// realMerge, then every value times `scale`. With a power-of-two scale the
// inverse transform that follows gives the same bits as scaling its output
// (every step of it is exact under such a scaling), one pass less.
void realMergeScaled(double* data, std::size_t n, const double* twiddles, double scale) noexcept;

// True when the vector kernels run on this processor (else the plain loops).
bool vectorKernelsAvailable() noexcept;

}  // namespace fft_detail

// Working memory for transforms of up to Points doubles (about 8 x Points
// bytes plus 4 KiB). One object serves one transform at a time: a kernel
// keeps one per thread that transforms, as a member allocated with it.
template <std::size_t Points>
class FftScratch {
public:
    static constexpr std::size_t points = Points;
    fft_detail::Workspace workspace() noexcept { return {room_, Points + fft_detail::kScratchSlack}; }

private:
    alignas(64) double room_[Points + fft_detail::kScratchSlack] = {};
};

template <std::size_t Capacity>
class FftPlan {
    static_assert(Capacity >= 4 && (Capacity & (Capacity - 1)) == 0, "capacity is a power of two");
    static_assert(Capacity <= 131072, "bit reversal entries are 16 bits");

public:
    static constexpr std::size_t capacity = Capacity;

    // Fills the tables for length n. False (plan unchanged) when n is not a
    // power of two in 2..Capacity; true at once when n is the current size.
    bool configure(std::uint64_t n) noexcept {
        if (n < 2 || n > Capacity || (n & (n - 1)) != 0) return false;
        if (n == size_) return true;
        fft_detail::fillTables(static_cast<std::size_t>(n), twiddles_, bitReverse_,
                               fft_detail::PassTables{swapPairs_, &swapCount_, radix4Twiddles_});
        size_ = n;
        return true;
    }

    std::uint64_t size() const noexcept { return size_; }

    // In-place complex FFT of the N/2 points (x[2m] + i x[2m+1]); negative
    // exponent, unscaled. Nothing happens on an unconfigured plan.
    void complexForward(double* data) const noexcept { complexTransform(data, {}, false); }
    template <std::size_t P>
    void complexForward(double* data, FftScratch<P>& scratch) const noexcept {
        complexTransform(data, scratch.workspace(), false);
    }
    // The same with the positive exponent; unscaled.
    void complexInverse(double* data) const noexcept { complexTransform(data, {}, true); }
    template <std::size_t P>
    void complexInverse(double* data, FftScratch<P>& scratch) const noexcept {
        complexTransform(data, scratch.workspace(), true);
    }
    // Split pass after complexForward: bins 1..N/2-1; element 0 left to the caller.
    void realForward(double* data) const noexcept {
        if (size_ >= 4) fft_detail::realSplit(data, size_, twiddles_);
    }
    // Merge pass before complexInverse, on a packed spectrum whose elements
    // 0 and 1 have been prepared as ((X0 + XN/2) / 2, (X0 - XN/2) / 2).
    void realInverse(double* data) const noexcept {
        if (size_ >= 4) fft_detail::realMerge(data, size_, twiddles_);
    }

    // Recipe 1: real samples to the packed spectrum.
    void forwardReal(double* data) const noexcept { forwardRealWith(data, {}); }
    template <std::size_t P>
    void forwardReal(double* data, FftScratch<P>& scratch) const noexcept {
        forwardRealWith(data, scratch.workspace());
    }
    // Recipe 2: packed spectrum back to real samples, scaled by 2/N.
    void inverseReal(double* data) const noexcept { inverseRealWith(data, {}); }
    template <std::size_t P>
    void inverseReal(double* data, FftScratch<P>& scratch) const noexcept {
        inverseRealWith(data, scratch.workspace());
    }

    // Table views: twiddle k is (twiddles()[2k], twiddles()[2k + 1]).
    const double* twiddles() const noexcept { return twiddles_; }
    const std::uint16_t* bitReverse() const noexcept { return bitReverse_; }

private:
    void complexTransform(double* data, const fft_detail::Workspace& workspace, bool inverse) const noexcept {
        if (size_ >= 4)
            fft_detail::complexTransform(data, size_, twiddles_, bitReverse_, swapPairs_, swapCount_,
                                         radix4Twiddles_, workspace, inverse);
    }
    void forwardRealWith(double* data, const fft_detail::Workspace& workspace) const noexcept {
        if (size_ == 0) return;
        complexTransform(data, workspace, false);
        realForward(data);
        const double a = data[0];
        const double b = data[1];
        data[0] = a + b;
        data[1] = a - b;
    }
    void inverseRealWith(double* data, const fft_detail::Workspace& workspace) const noexcept {
        if (size_ == 0) return;
        const double c = data[0];
        const double d = data[1];
        data[0] = (c + d) * 0.5;
        data[1] = (c - d) * 0.5;
        // the 2/N scaling applied at the merge (a power of two: the same bits)
        const double scale = 2.0 / static_cast<double>(size_);
        if (size_ < 4) {
            for (std::size_t i = 0; i < size_; ++i) data[i] *= scale;
            return;
        }
        fft_detail::realMergeScaled(data, size_, twiddles_, scale);
        complexTransform(data, workspace, true);
    }

    double twiddles_[Capacity] = {};               // Capacity/2 complex values
    std::uint16_t bitReverse_[Capacity / 2] = {};
    std::uint64_t size_ = 0;
    // Derived tables of the vector kernels (filled by configure as well).
    std::uint16_t swapPairs_[Capacity / 2] = {};
    std::uint32_t swapCount_ = 0;
    double radix4Twiddles_[2 * Capacity] = {};
};

using FftPlan256 = FftPlan<256>;
using FftPlan1024 = FftPlan<1024>;
using FftPlan2048 = FftPlan<2048>;
using FftPlan4096 = FftPlan<4096>;
using FftPlan8192 = FftPlan<8192>;
using FftScratch256 = FftScratch<256>;
using FftScratch4096 = FftScratch<4096>;
using FftScratch8192 = FftScratch<8192>;

}  // namespace tavro::dsp
