#pragma once
// Radix-2 decimation-in-time FFT on bit-reversed input, run as a range of
// its butterflies so the work of one transform can be spread over many
// samples. The transform of size N = 2^order has order x N/2 butterflies,
// numbered in stage order: butterfly i is stage s = i / (N/2), j = i mod
// (N/2), span 2^s, k = j mod span, twiddle w = twiddles[(N >> (s + 1)) x k]
// (conjugated for the inverse), top = 2j - k, bottom = top + span;
// t = w x[bottom]; x[bottom] = x[top] - t; x[top] = x[top] + t. No scaling.
// Running the ranges [0, a), [a, b), ... [c, total) in order is the whole
// transform.
namespace vask::orblen {

struct Complex {
    float re = 0.0f;
    float im = 0.0f;
};

// twiddles: N/2 values exp(-2 pi i j / N).
void fftButterflies(Complex* x, const Complex* twiddles, int size, int order, long from, long to, bool inverse);
// The plain reference the vector version is tested against.
void fftButterfliesScalar(Complex* x, const Complex* twiddles, int size, int order, long from, long to, bool inverse);

}  // namespace vask::orblen
