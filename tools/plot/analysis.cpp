/*
 * Turns audio into plot data: per-column min/max extents of one channel, RMS and gain traces over
 * hopped windows, and an averaged, windowed magnitude spectrum. Windowed power pools all channels
 * and skips non-finite samples. The spectrum uses an in-place radix-2 FFT, so its size must be a
 * power of two. columnExtents and magnitudeSpectrum clamp the range end to the data.
 */
#include "tools/plot/analysis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace vask::tools::plot {

std::vector<ColumnExtent> columnExtents(const std::vector<float>& channel, Range range, int columns) {
    std::vector<ColumnExtent> out(static_cast<std::size_t>(std::max(columns, 0)));
    range.end = std::min(range.end, channel.size());
    if (columns <= 0 || range.end <= range.begin) return out;
    const double span = static_cast<double>(range.end - range.begin);
    for (int c = 0; c < columns; ++c) {
        // Columns split the range evenly by scaling: with 10 frames over 4 columns, the starts are
        // 0, 2, 5 and 7.
        auto from = range.begin + static_cast<std::size_t>(span * c / columns);
        auto to = range.begin + static_cast<std::size_t>(span * (c + 1) / columns);
        // When there are more columns than frames, a column would otherwise be empty, so each
        // covers at least one frame, kept inside the range.
        to = std::max(to, from + 1);
        to = std::min(to, range.end);
        ColumnExtent e{std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest()};
        for (auto i = from; i < to; ++i) {
            float x = channel[i];
            if (!std::isfinite(x)) continue;
            e.min = std::min(e.min, x);
            e.max = std::max(e.max, x);
        }
        // A column holding only non-finite samples keeps its sentinels with min > max, and is
        // drawn flat at zero.
        if (e.min > e.max) e = {0.f, 0.f};
        out[static_cast<std::size_t>(c)] = e;
    }
    return out;
}

namespace {
double windowPower(const Audio& audio, std::size_t start, std::size_t window) {
    double sum = 0.0;
    std::size_t count = 0;
    for (const auto& channel : audio.channels) {
        std::size_t end = std::min(channel.size(), start + window);
        for (std::size_t i = start; i < end; ++i) {
            double x = channel[i];
            if (!std::isfinite(x)) continue;
            sum += x * x;
            ++count;
        }
    }
    // The mean square is taken over every finite sample counted across channels; it is zero when
    // the window holds none.
    return count ? sum / static_cast<double>(count) : 0.0;
}
}  // namespace

std::vector<double> rmsEnvelope(const Audio& audio, Range range, std::size_t window, std::size_t hop) {
    std::vector<double> out;
    if (window == 0 || hop == 0) return out;
    // One value per hop; windows overlap when the hop is shorter than the window.
    for (std::size_t start = range.begin; start < range.end; start += hop)
        out.push_back(std::sqrt(windowPower(audio, start, window)));
    return out;
}

std::vector<double> gainTrace(const Audio& out, const Audio& in, Range range, std::size_t window, std::size_t hop,
                              double floorDb) {
    std::vector<double> trace;
    if (window == 0 || hop == 0) return trace;
    // floorDb is converted to power, so -60 dB gives 1e-6; input windows below it give NaN, a gap,
    // rather than a ratio against near silence.
    const double floorPower = std::pow(10.0, floorDb / 10.0);
    for (std::size_t start = range.begin; start < range.end; start += hop) {
        double pin = windowPower(in, start, window);
        double pout = windowPower(out, start, window);
        if (pin < floorPower) {
            trace.push_back(std::numeric_limits<double>::quiet_NaN());
            continue;
        }
        // The gain is the output-to-input power ratio in dB; silent output gives -inf.
        trace.push_back(pout > 0.0 ? 10.0 * std::log10(pout / pin) : -std::numeric_limits<double>::infinity());
    }
    return trace;
}

void fft(std::vector<std::complex<double>>& a) {
    const std::size_t n = a.size();
    // Bit-reversal permutation: j tracks the bit-reversed index of i, so for n = 8 index 1 swaps
    // with 4 and index 3 with 6.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    // Butterfly stages of doubling length; the twiddle w turns by e^(-2πi/len) at each step.
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2.0 * std::numbers::pi / static_cast<double>(len);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> w(1.0, 0.0);
            for (std::size_t k = 0; k < len / 2; ++k) {
                auto u = a[i + k];
                auto v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

Spectrum magnitudeSpectrum(const Audio& audio, Range range, std::size_t size) {
    Spectrum spectrum;
    spectrum.binHz = audio.sampleRate / static_cast<double>(size);
    std::vector<double> power(size / 2 + 1, 0.0);
    std::vector<double> window(size);
    double windowSum = 0.0;
    for (std::size_t i = 0; i < size; ++i) {
        // Periodic Hann window, dividing by size rather than size - 1; its sum is size/2, for
        // example 512 for 1024.
        window[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(size));
        windowSum += window[i];
    }
    range.end = std::min(range.end, audio.frames());
    int frames = 0;
    std::vector<std::complex<double>> buffer(size);
    // Short ranges still give one (zero-padded) frame.
    for (std::size_t start = range.begin; start < range.end || frames == 0; start += size / 2) {
        for (const auto& channel : audio.channels) {
            for (std::size_t i = 0; i < size; ++i) {
                std::size_t at = start + i;
                double x = at < range.end && std::isfinite(channel[at]) ? channel[at] : 0.0;
                buffer[i] = {x * window[i], 0.0};
            }
            fft(buffer);
            for (std::size_t k = 0; k <= size / 2; ++k) power[k] += std::norm(buffer[k]);
        }
        ++frames;
        // Stops once a frame reaches the range end, so the last frame may be zero-padded but no
        // frame lies wholly past it.
        if (start + size >= range.end) break;
    }
    // Power was summed over every frame and channel, so dividing by this count averages it; max
    // keeps the count at least one when there are no channels.
    const double count = static_cast<double>(frames) * std::max<double>(1.0, static_cast<double>(audio.channelCount()));
    spectrum.db.resize(power.size());
    for (std::size_t k = 0; k < power.size(); ++k) {
        // A full-scale sine gives |X| = windowSum / 2 at its bin.
        double magnitude = std::sqrt(power[k] / count) / (windowSum / 2.0);
        // A full-scale sine gives a magnitude of 1, which is 0 dB; zero magnitude shows as -200 dB
        // rather than -inf.
        spectrum.db[k] = magnitude > 0.0 ? 20.0 * std::log10(magnitude) : -200.0;
    }
    return spectrum;
}

}  // namespace vask::tools::plot
