#include "tavro/processor/telemetry/telemetry_buffer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tavro/processor/telemetry/telemetry_units.h"

namespace tavro::vst3 {

namespace {

constexpr std::uint32_t kFresh = 4;
constexpr std::uint32_t kIndex = 3;

class ReaderGuard {
public:
    explicit ReaderGuard(std::atomic<std::uint32_t>& busy) noexcept
        : busy_(busy), owned_(busy.exchange(1, std::memory_order_acq_rel) == 0) {}
    ~ReaderGuard() {
        if (owned_) busy_.store(0, std::memory_order_release);
    }
    bool owned() const noexcept { return owned_; }

private:
    std::atomic<std::uint32_t>& busy_;
    bool owned_;
};

// Noise reduction applied, in dB: the processed power against the power
// before, over the block (only with noise reduction settings in force).
// The block peak over `count` rows, from the peaks measured at publication
// (blockPeak's rule: NaN when one row is not finite); perChannelDb gets
// each row's level.
double measuredPeak(const TelemetrySlot& s, int first, int count, float* perChannelDb) noexcept {
    double largest = 0.0;
    bool finite = true;
    for (int c = 0; c < count; ++c) {
        const double peak = s.rowPeaks[static_cast<std::size_t>(first + c)];
        if (perChannelDb) perChannelDb[c] = levelDb(peak);
        if (std::isnan(peak)) finite = false;
        else largest = std::max(largest, peak);
    }
    return finite ? largest : std::numeric_limits<double>::quiet_NaN();
}

float noiseAppliedDb(const TelemetrySlot& s) noexcept {
    const double x = s.noiseReferencePower;
    const double y = s.noiseProcessedPower;
    if (s.noiseSettingsHash == 0 || !(x > 0.0) || !std::isfinite(x) || !std::isfinite(y))
        return TelemetryFrame::kNone;
    const double r = std::clamp(y / x, 1e-16, 1.0);
    return r == 1.0 ? 0.0f : static_cast<float>(-10.0 * std::log10(r));
}

}  // namespace

void TelemetrySlot::clearValues() noexcept {
    eqCaptureCount = sidechainCaptureCount = 0;
    blockSequence = 0;
    rackMeterStage = 0;
    observedTicket = 0;
    bandSettingsHashes.fill(0);
    trackSettingsHash = gateSettingsHash = deEsserSettingsHash = transientSettingsHash = 0;
    multibandSettingsHash = noiseSettingsHash = clipSettingsHash = finishSettingsHash = 0;
    largestGlueReductionDb = smallestSmoothDb = kNoneF;
    gateGain = gateDetectorLevel = kNone;
    gateState = -1;
    trackGain = kNone;
    trackDetectorLevel = kNoneF;
    deEsserGain = transientGain = kNone;
    multibandGains.fill(kNone);
    clipInputPeak = clipOutputPeak = finishGain = kNone;
    outputCorrelation = kNoneF;
    trackKeyState = -1;
    noiseReferencePower = noiseProcessedPower = kNone;
    dynamicBandGains.fill(kNoneF);
    dynamicBandDetectors.fill(kNoneF);
    spectralGainCount = 0;
}

void TelemetrySlot::measureRowPeaks() noexcept {
    rowPeaks.fill(kNone);
    const int channels = mainChannels == 1 ? 1 : 2;
    const auto measure = [this](int first, int count) {
        for (int r = first; r < first + count; ++r) rowPeaks[r] = rowPeak(rows[r]);
    };
    measure(kRowInputLeft, channels);
    measure(kRowOutputLeft, channels);
    if (eqCaptureCount == kTelemetryBlock) {
        measure(kRowEqInputLeft, channels);
        measure(kRowEqOutputLeft, channels);
    }
    const int keyChannels = static_cast<int>(std::min<std::uint32_t>(sidechainChannels, 2));
    if (sidechainCaptureCount == kTelemetryBlock) measure(kRowKeyLeft, keyChannels);
}

namespace {

// An array of NaN to copy from: a frame is made for every telemetry
// request, and copying these is several times cheaper than filling its
// 8,000-odd floats one by one.
template <std::size_t N>
const std::array<float, N>& noneFloats() noexcept {
    static const std::array<float, N> none = [] {
        std::array<float, N> a;
        a.fill(TelemetryFrame::kNone);
        return a;
    }();
    return none;
}

}  // namespace

TelemetryFrame::TelemetryFrame()
    : pre(noneFloats<kSpectrumBins>()),
      post(noneFloats<kSpectrumBins>()),
      eqPre(noneFloats<kSpectrumBins>()),
      eqPost(noneFloats<kSpectrumBins>()),
      spectralGain(noneFloats<kSpectralGainValues>()),
      eqSidechain(noneFloats<kSpectrumBins>()) {}

void TelemetryFrame::clear() noexcept {
    if (spectrum) pre = post = noneFloats<kSpectrumBins>();
    if (eqSpectra) eqPre = eqPost = noneFloats<kSpectrumBins>();
    if (spectralGainCount != 0) spectralGain = noneFloats<kSpectralGainValues>();
    if (sidechainSpectrum) eqSidechain = noneFloats<kSpectrumBins>();
    static_cast<MeterBlockValues&>(*this) = MeterBlockValues{};
}

TelemetryBuffer::TelemetryBuffer() = default;

void TelemetryBuffer::beginConfiguration() noexcept {
    if ((sequence_.load(std::memory_order_relaxed) & 1u) == 0) sequence_.fetch_add(1, std::memory_order_acq_rel);
}

void TelemetryBuffer::endConfiguration(double sampleRate) noexcept {
    beginConfiguration();
    sampleRate_.store(sampleRate, std::memory_order_release);
    revision_.fetch_add(1, std::memory_order_acq_rel);
    sequence_.fetch_add(1, std::memory_order_acq_rel);
}

void TelemetryBuffer::publish() noexcept {
    slots_[writer_].measureRowPeaks();
    const std::uint32_t previous = state_.exchange(writer_ | kFresh, std::memory_order_acq_rel);
    writer_ = previous & kIndex;
}

bool TelemetryBuffer::identityMatches(const TelemetrySlot& slot) const noexcept {
    const std::uint64_t sequence = sequence_.load(std::memory_order_acquire);
    return (sequence & 1u) == 0 && slot.configurationSequence == sequence &&
           slot.configurationRevision == revision_.load(std::memory_order_acquire);
}

void TelemetryBuffer::analyzeInto(SpectrumArray array, SpectrumAnalyzer& analyzer, const TelemetryRow* rows,
                                  int channels, double peak, float* out) noexcept {
    const bool silent = peak == 0.0;
    if (silent && silentSize_[array] == analyzer.size()) return;
    analyzer.analyze(rows, channels, peak, out);
    silentSize_[array] = silent ? analyzer.size() : 0;
}

bool TelemetryBuffer::consume(TelemetryFrame& out, bool fastAnalyzer) {
    return consume(fastAnalyzer, true, [&out](const TelemetryFrame& f) { out = f; });
}

bool TelemetryBuffer::consume(bool fastAnalyzer, bool chainSpectra,
                              const std::function<void(const TelemetryFrame&)>& use) {
    const ReaderGuard guard(readerBusy_);
    if (!guard.owned()) return false;
    if ((state_.load(std::memory_order_acquire) & kFresh) == 0) return false;
    reader_ = state_.exchange(reader_, std::memory_order_acq_rel) & kIndex;
    const TelemetrySlot& s = slots_[reader_];
    if (!identityMatches(s)) return false;

    // The values start blank; the arrays are written below (or made NaN
    // again when they held data and this block has none).
    TelemetryFrame& f = scratch_;
    const bool hadSpectrum = f.spectrum;
    const bool hadEqSpectra = f.eqSpectra;
    const bool hadSidechain = f.sidechainSpectrum;
    const bool hadSpectralGain = f.spectralGainCount != 0;
    static_cast<MeterBlockValues&>(f) = MeterBlockValues{};
    f.sequence = s.blockSequence;
    f.rackMeterStage = s.rackMeterStage;
    f.dynamicObservedRequest = s.observedTicket;
    f.dynamicBandSettings = s.bandSettingsHashes;
    f.trackSettings = s.trackSettingsHash;
    f.gateSettings = s.gateSettingsHash;
    f.deEsserSettings = s.deEsserSettingsHash;
    f.transientSettings = s.transientSettingsHash;
    f.multibandSettings = s.multibandSettingsHash;
    f.noiseAppliedSettings = s.noiseSettingsHash;
    f.clipSettings = s.clipSettingsHash;
    f.finishSettings = s.finishSettingsHash;
    f.rate = s.sampleRate;
    f.scalars[4] = s.largestGlueReductionDb;
    f.scalars[5] = s.smallestSmoothDb;
    f.trackKeyState = s.trackKeyState;
    f.gateState = s.gateState;
    f.spectrumFftSize = fastAnalyzer ? 1024 : 2048;

    f.gateReductionDb = reductionDb(s.gateGain);
    f.trackReductionDb = reductionDb(s.trackGain);
    f.deEsserReductionDb = reductionDb(s.deEsserGain);
    f.finishReductionDb = reductionDb(s.finishGain);
    f.gateDetectorDb = levelDb(s.gateDetectorLevel);
    f.trackDetectorDb = levelDb(s.trackDetectorLevel);
    f.clipInputPeakDb = levelDb(s.clipInputPeak);
    f.clipOutputPeakDb = levelDb(s.clipOutputPeak);
    f.transientGainDb = gainDb(s.transientGain);
    if (std::all_of(s.multibandGains.begin(), s.multibandGains.end(),
                    [](double g) { return g > 0.0 && std::isfinite(g); }))
        for (int b = 0; b < 3; ++b) f.multibandGainDb[b] = gainDb(s.multibandGains[b]);
    f.noiseAppliedReductionDb = noiseAppliedDb(s);
    f.outputCorrelation = s.outputCorrelation;
    for (int b = 0; b < kEqBands; ++b) {
        const float gain = s.dynamicBandGains[b];
        const float level = s.dynamicBandDetectors[b];
        f.dynamicGainDb[b] = gain > 0.0f && std::isfinite(gain) ? 20.0f * std::log10(gain) : TelemetryFrame::kNone;
        f.dynamicDetectorDb[b] = std::isfinite(level) && level >= 0.0f ? levelDb(level) : TelemetryFrame::kNone;
    }
    f.spectralGainCount = s.spectralGainCount;
    if (s.spectralGainCount != 0) f.spectralGain = s.spectralGain;
    else if (hadSpectralGain) f.spectralGain = noneFloats<kSpectralGainValues>();

    // Peaks and spectra of the channels the processor has.
    const int channels = s.mainChannels == 1 ? 1 : 2;
    SpectrumAnalyzer& analyzer = fastAnalyzer ? fast_ : full_;
    const double inputPeak = measuredPeak(s, kRowInputLeft, channels, &f.scalars[0]);
    const double outputPeak = measuredPeak(s, kRowOutputLeft, channels, &f.scalars[2]);
    if (chainSpectra && std::isfinite(inputPeak) && std::isfinite(outputPeak)) {
        analyzeInto(kPre, analyzer, &s.rows[kRowInputLeft], channels, inputPeak, f.pre.data());
        analyzeInto(kPost, analyzer, &s.rows[kRowOutputLeft], channels, outputPeak, f.post.data());
        f.spectrum = true;
    }
    if (s.eqCaptureCount == kTelemetryBlock) {
        const double eqIn = measuredPeak(s, kRowEqInputLeft, channels, nullptr);
        const double eqOut = measuredPeak(s, kRowEqOutputLeft, channels, nullptr);
        if (std::isfinite(eqIn) && std::isfinite(eqOut)) {
            analyzeInto(kEqPre, analyzer, &s.rows[kRowEqInputLeft], channels, eqIn, f.eqPre.data());
            analyzeInto(kEqPost, analyzer, &s.rows[kRowEqOutputLeft], channels, eqOut, f.eqPost.data());
            f.eqSpectra = true;
        }
    }
    const int keyChannels = static_cast<int>(std::min<std::uint32_t>(s.sidechainChannels, 2));
    if (s.sidechainCaptureCount == kTelemetryBlock && keyChannels > 0) {
        const double keyPeak = measuredPeak(s, kRowKeyLeft, keyChannels, nullptr);
        if (std::isfinite(keyPeak)) {
            analyzeInto(kSidechain, analyzer, &s.rows[kRowKeyLeft], keyChannels, keyPeak, f.eqSidechain.data());
            f.sidechainSpectrum = true;
        }
    }
    // Arrays without data this block hold NaN (and nothing silent).
    if (hadSpectrum && !f.spectrum) {
        f.pre = f.post = noneFloats<kSpectrumBins>();
        silentSize_[kPre] = silentSize_[kPost] = 0;
    }
    if (hadEqSpectra && !f.eqSpectra) {
        f.eqPre = f.eqPost = noneFloats<kSpectrumBins>();
        silentSize_[kEqPre] = silentSize_[kEqPost] = 0;
    }
    if (hadSidechain && !f.sidechainSpectrum) {
        f.eqSidechain = noneFloats<kSpectrumBins>();
        silentSize_[kSidechain] = 0;
    }

    if (!identityMatches(s)) return false;
    use(f);
    return true;
}

}  // namespace tavro::vst3
