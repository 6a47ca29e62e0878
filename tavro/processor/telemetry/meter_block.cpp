#include "tavro/processor/telemetry/meter_block.h"

#include <cmath>
#include <cstdint>

#include "tavro/processor/telemetry/attribute_io.h"

namespace tavro::vst3 {

namespace {

using namespace attributes;

// A dB value with its settings hash: both keys or neither.
struct StageKeys {
    const char* value;
    const char* hash;
};
constexpr StageKeys kGateReduction{"gate-reduction-db", "gate-settings"};
constexpr StageKeys kDeEsser{"de-esser-reduction-db", "de-esser-settings"};
constexpr StageKeys kTransient{"transient-gain-db", "transient-settings"};
constexpr StageKeys kFinish{"finish-reduction-db", "finish-settings"};
constexpr StageKeys kNoiseApplied{"noise-applied-reduction-db", "noise-applied-settings"};

bool writeStage(List& list, const StageKeys& keys, float value, std::uint64_t hash) {
    if (!std::isfinite(value)) return true;
    return setFloat(list, keys.value, value) && setInt(list, keys.hash, static_cast<std::int64_t>(hash));
}

bool finite(std::optional<double> v) { return v && std::isfinite(*v); }

// Reads a pair written by writeStage: true when both or neither are there
// (value stays as it was when neither), false when only one or a bad value is.
bool readStage(List& list, const StageKeys& keys, float& value, std::uint64_t& hash) {
    const auto v = getFloat(list, keys.value);
    const auto h = getInt(list, keys.hash);
    if (!v && !h) return true;
    if (!finite(v) || !h) return false;
    value = static_cast<float>(*v);
    hash = static_cast<std::uint64_t>(*h);
    return true;
}

bool inRange(std::optional<std::int64_t> v, std::int64_t low, std::int64_t high) { return v && *v >= low && *v <= high; }

constexpr std::array<float, kSpectrumBins> kNoneSpectrum = noneArray<kSpectrumBins>();

}  // namespace

bool writeMeterBlock(List& list, const TelemetryFrame& f) {
    bool ok = setInt(list, "sequence", static_cast<std::int64_t>(f.sequence)) &&
              setInt(list, "rack-meter-stage", f.rackMeterStage) && setFloat(list, "rate", f.rate) &&
              setInt(list, "spectrum-fft-size", f.spectrumFftSize) && setInt(list, "spectrum", f.spectrum ? 1 : 0) &&
              setArray(list, "scalars", f.scalars) && setArray(list, "dynamic-gain-db", f.dynamicGainDb) &&
              setArray(list, "dynamic-detector-db", f.dynamicDetectorDb) &&
              setInt(list, "dynamic-observed-request", static_cast<std::int64_t>(f.dynamicObservedRequest)) &&
              setArray(list, "dynamic-band-settings", f.dynamicBandSettings) &&
              setInt(list, "track-key-state", f.trackKeyState) &&
              setInt(list, "track-settings", static_cast<std::int64_t>(f.trackSettings));
    if (ok && std::isfinite(f.trackReductionDb)) ok = setFloat(list, "track-reduction-db", f.trackReductionDb);
    if (ok && std::isfinite(f.trackDetectorDb)) ok = setFloat(list, "track-detector-db", f.trackDetectorDb);
    ok = ok && writeStage(list, kGateReduction, f.gateReductionDb, f.gateSettings);
    if (ok && std::isfinite(f.gateDetectorDb))
        ok = setFloat(list, "gate-detector-db", f.gateDetectorDb) && setInt(list, "gate-state", f.gateState);
    ok = ok && writeStage(list, kDeEsser, f.deEsserReductionDb, f.deEsserSettings) &&
         writeStage(list, kTransient, f.transientGainDb, f.transientSettings) &&
         writeStage(list, kFinish, f.finishReductionDb, f.finishSettings) &&
         writeStage(list, kNoiseApplied, f.noiseAppliedReductionDb, f.noiseAppliedSettings);
    if (ok && std::isfinite(f.outputCorrelation)) ok = setFloat(list, "output-correlation", f.outputCorrelation);
    if (ok && std::isfinite(f.multibandGainDb[0]))
        ok = setArray(list, "multiband-gain-db", f.multibandGainDb) &&
             setInt(list, "multiband-settings", static_cast<std::int64_t>(f.multibandSettings));
    if (ok && std::isfinite(f.clipInputPeakDb) && std::isfinite(f.clipOutputPeakDb))
        ok = setFloat(list, "clip-input-peak-db", f.clipInputPeakDb) &&
             setFloat(list, "clip-output-peak-db", f.clipOutputPeakDb) &&
             setInt(list, "clip-settings", static_cast<std::int64_t>(f.clipSettings));
    if (ok && f.spectrum) ok = setArray(list, "pre", f.pre) && setArray(list, "post", f.post);
    if (ok && f.eqSpectra) ok = setArray(list, "eq-pre", f.eqPre) && setArray(list, "eq-post", f.eqPost);
    if (ok && f.spectralGainCount != 0)
        ok = setArray(list, "eq-spectral-gain", f.spectralGain) &&
             setInt(list, "eq-spectral-gain-count", static_cast<std::int64_t>(f.spectralGainCount));
    if (ok && f.sidechainSpectrum) ok = setArray(list, "eq-sidechain", f.eqSidechain);
    return ok;
}

bool readMeterBlock(List& list, TelemetryFrame& out) {
    // Everything is checked before `out` is touched; the spectra are looked
    // at in the list and copied once, at the end.
    MeterBlockValues f;
    const auto sequence = getInt(list, "sequence");
    const auto stage = getInt(list, "rack-meter-stage");
    const auto rate = getFloat(list, "rate");
    const auto fftSize = getInt(list, "spectrum-fft-size");
    const auto spectrum = getInt(list, "spectrum");
    const auto observed = getInt(list, "dynamic-observed-request");
    const auto keyState = getInt(list, "track-key-state");
    const auto trackSettings = getInt(list, "track-settings");
    if (!inRange(sequence, 0, INT64_MAX) || !inRange(stage, 0, UINT32_MAX) || !finite(rate) || *rate < 0.0 ||
        !fftSize || (*fftSize != 1024 && *fftSize != 2048) || !inRange(spectrum, 0, 1) ||
        !inRange(observed, 0, INT64_MAX) || !inRange(keyState, -1, 2) || !trackSettings)
        return false;
    f.sequence = static_cast<std::uint64_t>(*sequence);
    f.rackMeterStage = static_cast<std::uint32_t>(*stage);
    f.rate = *rate;
    f.spectrumFftSize = *fftSize;
    f.spectrum = *spectrum == 1;
    f.dynamicObservedRequest = static_cast<std::uint64_t>(*observed);
    f.trackKeyState = static_cast<std::int32_t>(*keyState);
    f.trackSettings = static_cast<std::uint64_t>(*trackSettings);
    if (getArray(list, "scalars", f.scalars) != Block::Present ||
        getArray(list, "dynamic-gain-db", f.dynamicGainDb) != Block::Present ||
        getArray(list, "dynamic-detector-db", f.dynamicDetectorDb) != Block::Present ||
        getArray(list, "dynamic-band-settings", f.dynamicBandSettings) != Block::Present)
        return false;

    for (auto [key, target] : {std::pair{"track-reduction-db", &f.trackReductionDb},
                               std::pair{"track-detector-db", &f.trackDetectorDb}}) {
        const auto v = getFloat(list, key);
        if (v && !std::isfinite(*v)) return false;
        if (v) *target = static_cast<float>(*v);
    }
    if (!readStage(list, kGateReduction, f.gateReductionDb, f.gateSettings) ||
        !readStage(list, kDeEsser, f.deEsserReductionDb, f.deEsserSettings) ||
        !readStage(list, kTransient, f.transientGainDb, f.transientSettings) ||
        !readStage(list, kFinish, f.finishReductionDb, f.finishSettings) ||
        !readStage(list, kNoiseApplied, f.noiseAppliedReductionDb, f.noiseAppliedSettings))
        return false;
    const auto gateLevel = getFloat(list, "gate-detector-db");
    const auto gateState = getInt(list, "gate-state");
    if (gateLevel || gateState) {
        if (!finite(gateLevel) || !inRange(gateState, -1, 2)) return false;
        f.gateDetectorDb = static_cast<float>(*gateLevel);
        f.gateState = static_cast<std::int32_t>(*gateState);
    }
    if (const auto c = getFloat(list, "output-correlation")) {
        if (!(*c >= -1.0 && *c <= 1.0)) return false;
        f.outputCorrelation = static_cast<float>(*c);
    }
    const Block multiband = getArray(list, "multiband-gain-db", f.multibandGainDb);
    const auto multibandSettings = getInt(list, "multiband-settings");
    if (multiband == Block::Malformed || (multiband == Block::Present) != multibandSettings.has_value()) return false;
    if (multibandSettings) f.multibandSettings = static_cast<std::uint64_t>(*multibandSettings);
    const auto clipIn = getFloat(list, "clip-input-peak-db");
    const auto clipOut = getFloat(list, "clip-output-peak-db");
    const auto clipSettings = getInt(list, "clip-settings");
    if (clipIn || clipOut || clipSettings) {
        if (!finite(clipIn) || !finite(clipOut) || !clipSettings) return false;
        f.clipInputPeakDb = static_cast<float>(*clipIn);
        f.clipOutputPeakDb = static_cast<float>(*clipOut);
        f.clipSettings = static_cast<std::uint64_t>(*clipSettings);
    }
    const BlockView pre = viewArray<float, kSpectrumBins>(list, "pre");
    const BlockView post = viewArray<float, kSpectrumBins>(list, "post");
    const Block expected = f.spectrum ? Block::Present : Block::Absent;
    if (pre.state != expected || post.state != expected) return false;
    const BlockView eqPre = viewArray<float, kSpectrumBins>(list, "eq-pre");
    const BlockView eqPost = viewArray<float, kSpectrumBins>(list, "eq-post");
    if (eqPre.state == Block::Malformed || eqPre.state != eqPost.state) return false;
    f.eqSpectra = eqPre.state == Block::Present;
    const BlockView gain = viewArray<float, kSpectralGainValues>(list, "eq-spectral-gain");
    const auto gainCount = getInt(list, "eq-spectral-gain-count");
    if (gain.state == Block::Malformed || (gain.state == Block::Present) != gainCount.has_value()) return false;
    if (gainCount) {
        if (!inRange(gainCount, 1, static_cast<std::int64_t>(kSpectralGainValues))) return false;
        f.spectralGainCount = static_cast<std::uint64_t>(*gainCount);
    }
    const BlockView sidechain = viewArray<float, kSpectrumBins>(list, "eq-sidechain");
    if (sidechain.state == Block::Malformed) return false;
    f.sidechainSpectrum = sidechain.state == Block::Present;

    // Each array is copied, or made NaN again when it held data and this
    // block has none (an array whose flag is off holds NaN).
    const bool hadSpectrum = out.spectrum;
    const bool hadEqSpectra = out.eqSpectra;
    const bool hadSpectralGain = out.spectralGainCount != 0;
    const bool hadSidechain = out.sidechainSpectrum;
    static_cast<MeterBlockValues&>(out) = f;
    if (f.spectrum) {
        copyView(pre, out.pre);
        copyView(post, out.post);
    } else if (hadSpectrum) {
        out.pre = out.post = kNoneSpectrum;
    }
    if (f.eqSpectra) {
        copyView(eqPre, out.eqPre);
        copyView(eqPost, out.eqPost);
    } else if (hadEqSpectra) {
        out.eqPre = out.eqPost = kNoneSpectrum;
    }
    if (f.spectralGainCount != 0) copyView(gain, out.spectralGain);
    else if (hadSpectralGain) out.spectralGain = noneArray<kSpectralGainValues>();
    if (f.sidechainSpectrum) copyView(sidechain, out.eqSidechain);
    else if (hadSidechain) out.eqSidechain = kNoneSpectrum;
    return true;
}

}  // namespace tavro::vst3
