#pragma once
// The telemetry hand-over from the audio thread to the UI thread: blocks of
// 2,048 samples (TelemetrySlot) passed through a triple buffer, and the
// reader that turns the freshest block into display values (TelemetryFrame:
// decibels, spectra, NaN where nothing is known).
//
// Triple buffer: the writer fills its own slot and publishes it by
// exchanging the state word with (its index | 4), taking the old index as
// its next slot; the reader takes the freshest by exchanging the state word
// with its own index. Neither side waits. A block written under another
// configuration (sequence, revision: set by the activation) is never shown.
//
// Threads: configure* while processing is stopped; writerSlot and publish
// on the audio thread (nothing allocates); consume on the UI thread (a
// second concurrent consume fails instead of waiting).
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>

#include "tavro/processor/telemetry/spectrum_analyzer.h"

namespace tavro::vst3 {

inline constexpr int kEqBands = 24;
inline constexpr std::size_t kSpectralGainValues = 2049;

// Rows of a slot.
enum TelemetryRowIndex : int {
    kRowInputLeft = 0,
    kRowInputRight = 1,
    kRowOutputLeft = 2,
    kRowOutputRight = 3,
    kRowEqInputLeft = 4,
    kRowEqInputRight = 5,
    kRowEqOutputLeft = 6,
    kRowEqOutputRight = 7,
    kRowKeyLeft = 8,
    kRowKeyRight = 9,
    kTelemetryRows = 10,
};

// One block as the audio thread publishes it. Gains and detector levels
// are linear (the reader turns them into dB); NaN (-1 for states) where
// the block has no value.
struct TelemetrySlot {
    static constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
    static constexpr float kNoneF = std::numeric_limits<float>::quiet_NaN();

    std::array<TelemetryRow, kTelemetryRows> rows{};
    std::uint64_t configurationSequence = 0;  // the identity the slot was written under
    std::uint64_t configurationRevision = 0;
    double sampleRate = 0.0;
    std::uint32_t mainChannels = 0;
    std::uint32_t sidechainChannels = 0;
    std::uint64_t eqCaptureCount = 0;         // 2048 when rows 4-7 are complete
    std::uint64_t sidechainCaptureCount = 0;  // 2048 when rows 8-9 are complete
    std::uint64_t blockSequence = 0;
    std::uint32_t rackMeterStage = 0;
    std::uint64_t observedTicket = 0;
    std::array<std::uint64_t, kEqBands> bandSettingsHashes{};
    std::uint64_t trackSettingsHash = 0;
    std::uint64_t gateSettingsHash = 0;
    std::uint64_t deEsserSettingsHash = 0;
    std::uint64_t transientSettingsHash = 0;
    std::uint64_t multibandSettingsHash = 0;
    std::uint64_t noiseSettingsHash = 0;
    std::uint64_t clipSettingsHash = 0;
    std::uint64_t finishSettingsHash = 0;
    float largestGlueReductionDb = kNoneF;  // the block's two extremes, already in dB
    float smallestSmoothDb = kNoneF;
    double gateGain = kNone;
    double gateDetectorLevel = kNone;
    std::int32_t gateState = -1;
    double trackGain = kNone;
    float trackDetectorLevel = kNoneF;
    double deEsserGain = kNone;
    double transientGain = kNone;
    std::array<double, 3> multibandGains{kNone, kNone, kNone};
    double clipInputPeak = kNone;
    double clipOutputPeak = kNone;
    double finishGain = kNone;
    float outputCorrelation = kNoneF;
    std::int32_t trackKeyState = -1;
    double noiseReferencePower = kNone;  // summed input power before noise reduction
    double noiseProcessedPower = kNone;  // and after
    std::array<float, kEqBands> dynamicBandGains{};      // linear
    std::array<float, kEqBands> dynamicBandDetectors{};  // linear
    std::uint64_t spectralGainCount = 0;
    std::array<float, kSpectralGainValues> spectralGain{};
    // The largest |sample| of each row the reader takes (the main channels'
    // input and output rows, the EQ and key rows when complete), NaN when a
    // sample is not finite or the row is not taken: measured by `publish`
    // while the rows are still in the writer's cache, so a reader of a
    // silent block never touches its rows.
    std::array<double, kTelemetryRows> rowPeaks{};

    TelemetrySlot() noexcept { clearValues(); }
    // Every value and count back to "none"; rows, identity, rate and channel
    // counts stay (a writer restarting the slot for the same configuration).
    void clearValues() noexcept;
    // Fills rowPeaks from the rows.
    void measureRowPeaks() noexcept;
};

template <std::size_t N>
constexpr std::array<float, N> noneArray() noexcept {
    std::array<float, N> a{};
    for (float& v : a) v = std::numeric_limits<float>::quiet_NaN();
    return a;
}

// The meter block of a "Telemetry.Frame.1" apart from its spectra and
// spectral gains: the values and flags, in key order.
struct MeterBlockValues {
    static constexpr float kNone = std::numeric_limits<float>::quiet_NaN();

    std::uint64_t sequence = 0;
    std::uint32_t rackMeterStage = 0;
    double rate = 0.0;
    std::int64_t spectrumFftSize = 2048;
    bool spectrum = false;  // "pre" and "post" hold spectra
    std::array<float, 6> scalars{kNone, kNone, kNone, kNone, kNone, kNone};
    std::array<float, kEqBands> dynamicGainDb = noneArray<kEqBands>();
    std::array<float, kEqBands> dynamicDetectorDb = noneArray<kEqBands>();
    std::uint64_t dynamicObservedRequest = 0;
    std::array<std::uint64_t, kEqBands> dynamicBandSettings{};
    std::int32_t trackKeyState = -1;
    std::uint64_t trackSettings = 0;
    float trackReductionDb = kNone;
    float trackDetectorDb = kNone;
    float gateReductionDb = kNone;
    std::uint64_t gateSettings = 0;
    float gateDetectorDb = kNone;
    std::int32_t gateState = -1;
    float deEsserReductionDb = kNone;
    std::uint64_t deEsserSettings = 0;
    float transientGainDb = kNone;
    std::uint64_t transientSettings = 0;
    float finishReductionDb = kNone;
    std::uint64_t finishSettings = 0;
    float noiseAppliedReductionDb = kNone;
    std::uint64_t noiseAppliedSettings = 0;
    float outputCorrelation = kNone;
    std::array<float, 3> multibandGainDb{kNone, kNone, kNone};
    std::uint64_t multibandSettings = 0;
    float clipInputPeakDb = kNone;
    float clipOutputPeakDb = kNone;
    std::uint64_t clipSettings = 0;
    bool eqSpectra = false;  // "eq-pre" and "eq-post" hold spectra
    std::uint64_t spectralGainCount = 0;
    bool sidechainSpectrum = false;  // "eq-sidechain" holds a spectrum
};

// The whole meter block. An array whose flag is off (`spectrum`,
// `eqSpectra`, `sidechainSpectrum`, `spectralGainCount` 0) holds NaN:
// `clear` relies on it and refills only the arrays that held data.
struct TelemetryFrame : MeterBlockValues {
    std::array<float, kSpectrumBins> pre{};
    std::array<float, kSpectrumBins> post{};
    std::array<float, kSpectrumBins> eqPre{};
    std::array<float, kSpectrumBins> eqPost{};
    std::array<float, kSpectralGainValues> spectralGain{};
    std::array<float, kSpectrumBins> eqSidechain{};

    TelemetryFrame();
    // Back to a blank frame, as constructed; a reader's frame is reused for
    // every request, and most of its 30 KB is already blank then.
    void clear() noexcept;
};

class TelemetryBuffer {
public:
    TelemetryBuffer();
    TelemetryBuffer(const TelemetryBuffer&) = delete;
    TelemetryBuffer& operator=(const TelemetryBuffer&) = delete;

    // ---- configuration (UI side, processing stopped) -----------------------
    // The sequence is odd between begin and end; end records the rate and
    // counts a new revision. Blocks written before are never shown.
    void beginConfiguration() noexcept;
    void endConfiguration(double sampleRate) noexcept;
    std::uint64_t configurationSequence() const noexcept { return sequence_.load(std::memory_order_acquire); }
    std::uint64_t configurationRevision() const noexcept { return revision_.load(std::memory_order_acquire); }
    double sampleRate() const noexcept { return sampleRate_.load(std::memory_order_acquire); }

    // ---- audio thread -----------------------------------------------------------
    TelemetrySlot& writerSlot() noexcept { return slots_[writer_]; }
    // Measures the writer's row peaks, publishes the slot and moves the
    // writer to the slot it got back.
    void publish() noexcept;

    // ---- UI thread --------------------------------------------------------------
    // True when a fresh block written under the current configuration was
    // converted into out (the 1024-point analyzer when fastAnalyzer).
    bool consume(TelemetryFrame& out, bool fastAnalyzer);
    // The same, handing the converted frame to `use` while the reader still
    // holds it (valid only during the call) instead of copying it out;
    // without `chainSpectra` the input and output spectra are left out (the
    // peaks stay): nothing shown needs them.
    bool consume(bool fastAnalyzer, bool chainSpectra, const std::function<void(const TelemetryFrame&)>& use);

private:
    bool identityMatches(const TelemetrySlot& slot) const noexcept;

    std::atomic<std::uint32_t> state_{1};
    std::atomic<std::uint64_t> sequence_{0};
    std::atomic<std::uint64_t> revision_{0};
    std::atomic<double> sampleRate_{0.0};
    std::array<TelemetrySlot, 3> slots_{};
    std::uint32_t writer_ = 0;
    std::uint32_t reader_ = 2;
    std::atomic<std::uint32_t> readerBusy_{0};
    // One spectrum of the reader's frame: the analysis, unless the array
    // already holds the silent spectrum of this analyzer size (a silent
    // block after a silent block: nothing to compute or write again).
    enum SpectrumArray { kPre, kPost, kEqPre, kEqPost, kSidechain, kSpectrumArrays };
    void analyzeInto(SpectrumArray array, SpectrumAnalyzer& analyzer, const TelemetryRow* rows, int channels,
                     double peak, float* out) noexcept;

    SpectrumAnalyzer full_{2048};
    SpectrumAnalyzer fast_{1024};
    TelemetryFrame scratch_;
    // Per spectrum array of scratch_: the analyzer size whose silent
    // spectrum (-160 dB up to N/2, NaN above) it holds, 0 for anything else.
    std::array<std::size_t, kSpectrumArrays> silentSize_{};
};

}  // namespace tavro::vst3
