#include "tavro/processor/reference/reference_conversion.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>
#include <numeric>

namespace tavro::vst3 {

namespace {

constexpr std::uint32_t kMaxRationalFactor = 2048;
constexpr std::uint64_t kMaxTapsPerPhase = 6144;
constexpr std::uint64_t kStopInterval = 4096;  // output frames between stop checks
constexpr std::size_t kFillPiece = std::size_t{1} << 20;  // samples zeroed between stop checks
constexpr int kSincRows = 512;                 // fractional positions of the interpolation table
constexpr double kCutoff = 0.9;                // of the lower Nyquist frequency


// The 4-term Blackman-Harris window at r = pi * offset / halfLength.
double blackmanHarris(double r) noexcept {
    return 0.35875 + 0.48829 * std::cos(r) + 0.14128 * std::cos(2.0 * r) + 0.01168 * std::cos(3.0 * r);
}

}  // namespace

std::vector<double> polyphasePrototype(std::uint32_t up, std::uint32_t down) {
    const std::uint64_t k = std::max(up, down);
    const std::uint64_t centre = 64 * k;
    std::vector<double> taps(static_cast<std::size_t>(128 * k + 1));
    const double omega = kCutoff * std::numbers::pi / static_cast<double>(k);
    double sum = 0.0;
    for (std::uint64_t t = 0; t < taps.size(); ++t) {
        const double o = static_cast<double>(t > centre ? t - centre : centre - t);
        const double sinc = o == 0.0 ? omega : std::sin(omega * o) / o;
        taps[t] = sinc * blackmanHarris(std::numbers::pi * o / static_cast<double>(centre));
        sum += taps[t];
    }
    const double scale = static_cast<double>(up) / sum;
    for (double& c : taps) c *= scale;
    return taps;
}

bool convertPolyphase(const double* in, std::uint64_t inFrames, std::uint32_t sourceRate, std::uint32_t targetRate,
                      double* out, std::uint64_t outFrames, const StopCheck& stop) {
    if (sourceRate == 0 || targetRate == 0) return false;
    const std::uint32_t common = std::gcd(targetRate, sourceRate);
    const std::uint64_t up = targetRate / common;
    const std::uint64_t down = sourceRate / common;
    if (std::max(up, down) > kMaxRationalFactor) return false;
    const std::uint64_t k = std::max(up, down);
    if ((128 * k) / up >= kMaxTapsPerPhase + 1) return false;
    if (up == 1 && down == 1) {
        for (std::uint64_t m = 0; m < outFrames; ++m) {
            out[2 * m] = m < inFrames ? in[2 * m] : 0.0;
            out[2 * m + 1] = m < inFrames ? in[2 * m + 1] : 0.0;
        }
        return true;
    }

    // Phase p owns prototype taps p, p + L, p + 2L, ...: laid out phase by phase.
    const std::vector<double> prototype = polyphasePrototype(static_cast<std::uint32_t>(up), static_cast<std::uint32_t>(down));
    std::vector<std::uint64_t> phaseStart(up + 1, 0);
    for (std::uint64_t p = 0; p < up; ++p)
        phaseStart[p + 1] = phaseStart[p] + (prototype.size() - 1 - p) / up + 1;
    std::vector<double> phases(phaseStart[up]);
    for (std::uint64_t p = 0; p < up; ++p)
        for (std::uint64_t j = 0, t = p; t < prototype.size(); ++j, t += up) phases[phaseStart[p] + j] = prototype[t];

    // Output m sits at upsampled position 64K + m M: the filter's delay removed.
    const std::uint64_t delay = 64 * k;
    for (std::uint64_t m = 0; m < outFrames; ++m) {
        if (m % kStopInterval == 0 && stop()) return false;
        const std::uint64_t position = delay + m * down;
        const std::uint64_t p = position % up;
        const std::uint64_t newest = position / up;  // the newest input frame under the phase's first tap
        const double* taps = phases.data() + phaseStart[p];
        const std::uint64_t count = phaseStart[p + 1] - phaseStart[p];
        // Taps j with newest - j inside the track.
        const std::uint64_t firstTap = newest >= inFrames ? newest - inFrames + 1 : 0;
        const std::uint64_t endTap = std::min(count, newest + 1);
        double left = 0.0;
        double right = 0.0;
        for (std::uint64_t j = firstTap; j < endTap; ++j) {
            const double* frame = in + 2 * (newest - j);
            left += taps[j] * frame[0];
            right += taps[j] * frame[1];
        }
        out[2 * m] = left;
        out[2 * m + 1] = right;
    }
    return true;
}

bool convertInterpolated(const double* in, std::uint64_t inFrames, double sourceRate, double targetRate, double* out,
                         std::uint64_t outFrames, const StopCheck& stop) {
    const double band = std::min(1.0, targetRate / sourceRate);
    const std::int64_t half = static_cast<std::int64_t>(std::ceil(48.0 / band));
    const std::int64_t width = 2 * half;
    // Row k holds the taps for the fractional position k / 512, each row summing to 1.
    std::vector<double> table(static_cast<std::size_t>((kSincRows + 1) * width));
    const double omega = kCutoff * std::numbers::pi * band;
    for (int row = 0; row <= kSincRows; ++row) {
        double* taps = table.data() + row * width;
        double sum = 0.0;
        for (std::int64_t j = 0; j < width; ++j) {
            const double x = static_cast<double>(j + 1 - half) - static_cast<double>(row) / kSincRows;
            double value = 0.0;
            if (std::fabs(x) < static_cast<double>(half)) {
                const double sinc = x == 0.0 ? omega : std::sin(omega * x) / x;
                const double phase = std::numbers::pi * x / static_cast<double>(half);
                value = sinc * (0.42 + 0.5 * std::cos(phase) + 0.08 * std::cos(2.0 * phase));
            }
            taps[j] = value;
            sum += value;
        }
        for (std::int64_t j = 0; j < width; ++j) taps[j] /= sum;
    }

    const double step = sourceRate / targetRate;
    const std::int64_t frames = static_cast<std::int64_t>(inFrames);
    for (std::uint64_t m = 0; m < outFrames; ++m) {
        if (m % kStopInterval == 0 && stop()) return false;
        const double u = static_cast<double>(m) * step;
        const double whole = std::floor(u);
        const double q = (u - whole) * kSincRows;
        const int row = std::min(static_cast<int>(std::floor(q)), kSincRows - 1);
        const double w = q - row;
        const double* a = table.data() + row * width;
        const double* b = a + width;
        const std::int64_t base = static_cast<std::int64_t>(whole) - half + 1;
        const std::int64_t first = std::max<std::int64_t>(0, -base);
        const std::int64_t end = std::min<std::int64_t>(width, frames - base);
        double left = 0.0;
        double right = 0.0;
        for (std::int64_t t = first; t < end; ++t) {
            const double c = w == 0.0 ? a[t] : a[t] + w * (b[t] - a[t]);
            const double* frame = in + 2 * (base + t);
            left += c * frame[0];
            right += c * frame[1];
        }
        out[2 * m] = left;
        out[2 * m + 1] = right;
    }
    return true;
}

std::array<float, kWaveformPoints> waveformOf(const double* frames, std::uint64_t frameCount) noexcept {
    std::array<float, kWaveformPoints> peaks{};
    if (frameCount == 0) return peaks;
    for (std::uint64_t g = 0; g < kWaveformPoints; ++g) {
        const std::uint64_t begin = frameCount * g / kWaveformPoints;
        const std::uint64_t end = std::max(begin + 1, frameCount * (g + 1) / kWaveformPoints);
        double peak = 0.0;
        for (std::uint64_t i = begin; i < end && i < frameCount; ++i)
            peak = std::max({peak, std::fabs(frames[2 * i]), std::fabs(frames[2 * i + 1])});
        peaks[g] = static_cast<float>(peak);
    }
    return peaks;
}

ConversionResult convertReference(const WaveData& data, double targetRate, const StopCheck& stop) {
    ConversionResult result;
    if (!referenceRateSupported(targetRate)) {
        result.error = kLoadBadRate;
        return result;
    }
    const std::uint64_t frames = data.frameCount();
    const double sourceRate = data.sampleRate;
    if (!referenceRateSupported(sourceRate) || (data.channels != 1 && data.channels != 2) || frames == 0 ||
        frames > kMaxReferenceFrames || frames > static_cast<std::uint64_t>(kMaxReferenceSeconds) * data.sampleRate) {
        result.error = kLoadMalformed;
        return result;
    }
    for (std::uint64_t i = 0; i < frames; ++i) {
        if (i % (kStopInterval * 64) == 0 && stop()) {
            result.error = kLoadStopped;
            return result;
        }
        const double left = data.frames[2 * i];
        const double right = data.frames[2 * i + 1];
        const bool rightOk = data.channels == 2 ? std::fabs(right) <= kLargestReferenceSample : right == 0.0;
        if (!(std::fabs(left) <= kLargestReferenceSample) || !rightOk) {
            result.error = kLoadMalformed;
            return result;
        }
    }

    const bool integralTarget = std::floor(targetRate) == targetRate;
    const std::uint64_t outFrames =
        integralTarget ? (frames * static_cast<std::uint64_t>(targetRate) + data.sampleRate - 1) / data.sampleRate
                       : static_cast<std::uint64_t>(std::ceil(static_cast<double>(frames) * targetRate / sourceRate));
    if (outFrames > kMaxReferenceFrames) {
        result.error = kLoadTooLarge;
        return result;
    }

    auto track = std::unique_ptr<ReferenceTrack>(new (std::nothrow) ReferenceTrack);
    if (!track) {
        result.error = kLoadTooLarge;
        return result;
    }
    try {
        // Every frame is written below; the space is taken in pieces between
        // stop checks, so that a long track never holds the worker in one fill.
        const std::size_t total = static_cast<std::size_t>(outFrames) * 2;
        track->frames.reserve(total);
        for (std::size_t done = 0; done < total;) {
            if (stop()) {
                result.error = kLoadStopped;
                return result;
            }
            done = std::min(total, done + kFillPiece);
            track->frames.resize(done);
        }
    } catch (const std::bad_alloc&) {
        result.error = kLoadTooLarge;
        return result;
    }
    track->sampleRate = targetRate;
    track->sourceChannels = data.channels;
    const double* in = data.frames.data();
    double* out = track->frames.data();
    try {
        if (targetRate == sourceRate) {
            std::copy(in, in + 2 * frames, out);
            track->conversion = Conversion::Copy;
        } else if (integralTarget && convertPolyphase(in, frames, data.sampleRate,
                                                      static_cast<std::uint32_t>(targetRate), out, outFrames, stop)) {
            track->conversion = Conversion::Polyphase;
        } else {
            if (stop() || !convertInterpolated(in, frames, sourceRate, targetRate, out, outFrames, stop)) {
                result.error = kLoadStopped;
                return result;
            }
            track->conversion = Conversion::Interpolation;
        }
    } catch (const std::bad_alloc&) {
        result.error = kLoadTooLarge;
        return result;
    }
    if (stop()) {
        result.error = kLoadStopped;
        return result;
    }
    track->waveform = waveformOf(in, frames);
    result.track = std::move(track);
    return result;
}

}  // namespace tavro::vst3
