#pragma once
// The K-weighting of loudness measurement (ITU-R BS.1770): a high shelf
// (stage 1) followed by a high-pass (stage 2), each one biquad, defined at
// 48 kHz and carried to other sample rates here.
namespace tavro::vst3 {

// y = b0 x + b1 x[-1] + b2 x[-2] - a1 y[-1] - a2 y[-2]
struct Biquad {
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
};

inline constexpr Biquad kShelf48k{1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241,
                                  0.73248077421585};
inline constexpr Biquad kHighPass48k{1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};

struct KWeighting {
    Biquad shelf;
    Biquad highPass;
    bool shelfFitted = false;  // stage 1 came from the least-squares fit
};

// The filters for `sampleRate` (finite, 8000..384000 Hz): the high-pass by
// frequency warping around 38 Hz, the shelf by warping around 997 Hz at
// 48 kHz and above and by the fit below 48 kHz (warping when the fit fails).
KWeighting kWeightingFor(double sampleRate) noexcept;

// Maps a 48 kHz biquad to `sampleRate` so that its response at fc is kept
// (bilinear frequency warping). Unchanged at exactly 48 kHz.
Biquad warpBiquad(const Biquad& at48k, double fc, double sampleRate) noexcept;

// Fits a biquad at `sampleRate` (< 48 kHz) to the 48 kHz shelf's magnitude:
// least squares on the normalized magnitude-squared response in
// phi = sin^2(w/2) at f = i/200 of the rate (i = 1..100), exact at 0 Hz and
// 997 Hz; minimum-phase zeros and poles; DC gain of the 48 kHz shelf. False
// when the normal equations are singular or a pole or zero pair does not lie
// strictly inside the unit circle.
bool fitShelf(double sampleRate, Biquad& out) noexcept;

// |H(e^jw)|^2 of a biquad at frequency `hz` for `sampleRate`.
double magnitudeSquared(const Biquad& q, double hz, double sampleRate) noexcept;

}  // namespace tavro::vst3
