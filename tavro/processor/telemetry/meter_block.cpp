#include "tavro/processor/telemetry/meter_block.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>

#include "foundation/byte_io.h"
#include "tavro/processor/telemetry/attribute_io.h"

namespace tavro::vst3 {

namespace {

using namespace attributes;
using vask::core::ByteReader;
using vask::core::ByteWriter;

constexpr const char* kKey = "meter-block";
constexpr std::uint32_t kVersion = 1;

// Presence bits: the parts after the fixed part, in this order.
enum Part : std::uint32_t {
    kSpectra = 1u << 0,          // pre, post
    kEqSpectra = 1u << 1,        // eq-pre, eq-post
    kSpectralGain = 1u << 2,     // count, 2049 gains
    kSidechain = 1u << 3,        // eq-sidechain
    kTrackReduction = 1u << 4,   // dB
    kTrackDetector = 1u << 5,    // dB
    kGateReduction = 1u << 6,    // dB, settings
    kGateDetector = 1u << 7,     // dB, state
    kDeEsser = 1u << 8,          // dB, settings
    kTransient = 1u << 9,        // dB, settings
    kFinish = 1u << 10,          // dB, settings
    kNoiseApplied = 1u << 11,    // dB, settings
    kCorrelation = 1u << 12,     // -1..1
    kMultiband = 1u << 13,       // three dB, settings
    kClip = 1u << 14,            // input and output peak dB, settings
    kAllParts = (1u << 15) - 1,
};

constexpr std::size_t kSpectrumBytes = sizeof(float) * kSpectrumBins;
constexpr std::size_t kGainBytes = sizeof(float) * kSpectralGainValues;
constexpr std::size_t kHeaderBytes = 4 + 4;
constexpr std::size_t kFixedBytes = 8 + 4 + 8 + 4 + 4 * 6 + 4 * kEqBands * 2 + 8 + 8 * kEqBands + 4 + 8;

constexpr std::size_t partBytes(std::uint32_t part) {
    switch (part) {
    case kSpectra: return 2 * kSpectrumBytes;
    case kEqSpectra: return 2 * kSpectrumBytes;
    case kSpectralGain: return 4 + kGainBytes;
    case kSidechain: return kSpectrumBytes;
    case kTrackReduction:
    case kTrackDetector:
    case kCorrelation: return 4;
    case kGateDetector: return 4 + 4;
    case kMultiband: return 3 * 4 + 8;
    case kClip: return 4 + 4 + 8;
    default: return 4 + 8;  // a dB value with its settings hash
    }
}

constexpr std::size_t recordBytes(std::uint32_t parts) {
    std::size_t n = kHeaderBytes + kFixedBytes;
    for (std::uint32_t bit = 1; bit <= kAllParts; bit <<= 1)
        if (parts & bit) n += partBytes(bit);
    return n;
}

constexpr std::size_t kLargestRecord = recordBytes(kAllParts);

std::uint32_t partsOf(const TelemetryFrame& f) {
    std::uint32_t parts = 0;
    const auto mark = [&](Part p, bool present) {
        if (present) parts |= p;
    };
    mark(kSpectra, f.spectrum);
    mark(kEqSpectra, f.eqSpectra);
    mark(kSpectralGain, f.spectralGainCount != 0);
    mark(kSidechain, f.sidechainSpectrum);
    mark(kTrackReduction, std::isfinite(f.trackReductionDb));
    mark(kTrackDetector, std::isfinite(f.trackDetectorDb));
    mark(kGateReduction, std::isfinite(f.gateReductionDb));
    mark(kGateDetector, std::isfinite(f.gateDetectorDb));
    mark(kDeEsser, std::isfinite(f.deEsserReductionDb));
    mark(kTransient, std::isfinite(f.transientGainDb));
    mark(kFinish, std::isfinite(f.finishReductionDb));
    mark(kNoiseApplied, std::isfinite(f.noiseAppliedReductionDb));
    mark(kCorrelation, std::isfinite(f.outputCorrelation));
    mark(kMultiband, std::isfinite(f.multibandGainDb[0]));
    mark(kClip, std::isfinite(f.clipInputPeakDb) && std::isfinite(f.clipOutputPeakDb));
    return parts;
}

template <typename T, std::size_t N>
void putArray(ByteWriter& w, const std::array<T, N>& a) {
    w.bytes(a.data(), sizeof(T) * N);
}

bool finiteDb(float v) { return std::isfinite(v); }

}  // namespace

bool writeMeterBlock(List& list, const TelemetryFrame& f, std::vector<std::uint8_t>& scratch) {
    const std::uint32_t parts = partsOf(f);
    const std::size_t size = recordBytes(parts);
    if (scratch.size() < kLargestRecord) scratch.resize(kLargestRecord);
    ByteWriter w(std::span<std::uint8_t>(scratch.data(), size));
    w.u32(kVersion);
    w.u32(parts);
    w.u64(f.sequence);
    w.u32(f.rackMeterStage);
    w.f64(f.rate);
    w.u32(static_cast<std::uint32_t>(f.spectrumFftSize));
    putArray(w, f.scalars);
    putArray(w, f.dynamicGainDb);
    putArray(w, f.dynamicDetectorDb);
    w.u64(f.dynamicObservedRequest);
    putArray(w, f.dynamicBandSettings);
    w.i32(f.trackKeyState);
    w.u64(f.trackSettings);
    if (parts & kSpectra) {
        putArray(w, f.pre);
        putArray(w, f.post);
    }
    if (parts & kEqSpectra) {
        putArray(w, f.eqPre);
        putArray(w, f.eqPost);
    }
    if (parts & kSpectralGain) {
        w.u32(static_cast<std::uint32_t>(f.spectralGainCount));
        putArray(w, f.spectralGain);
    }
    if (parts & kSidechain) putArray(w, f.eqSidechain);
    if (parts & kTrackReduction) w.f32(f.trackReductionDb);
    if (parts & kTrackDetector) w.f32(f.trackDetectorDb);
    const auto stage = [&](Part p, float value, std::uint64_t hash) {
        if (!(parts & p)) return;
        w.f32(value);
        w.u64(hash);
    };
    stage(kGateReduction, f.gateReductionDb, f.gateSettings);
    if (parts & kGateDetector) {
        w.f32(f.gateDetectorDb);
        w.i32(f.gateState);
    }
    stage(kDeEsser, f.deEsserReductionDb, f.deEsserSettings);
    stage(kTransient, f.transientGainDb, f.transientSettings);
    stage(kFinish, f.finishReductionDb, f.finishSettings);
    stage(kNoiseApplied, f.noiseAppliedReductionDb, f.noiseAppliedSettings);
    if (parts & kCorrelation) w.f32(f.outputCorrelation);
    if (parts & kMultiband) {
        putArray(w, f.multibandGainDb);
        w.u64(f.multibandSettings);
    }
    if (parts & kClip) {
        w.f32(f.clipInputPeakDb);
        w.f32(f.clipOutputPeakDb);
        w.u64(f.clipSettings);
    }
    if (w.overflowed() || w.position() != size) return false;
    return setFloat(list, "rate", f.rate) &&
           list.setBinary(kKey, scratch.data(), static_cast<Steinberg::uint32>(size)) == Steinberg::kResultOk;
}

bool writeMeterBlock(List& list, const TelemetryFrame& frame) {
    std::vector<std::uint8_t> scratch;
    return writeMeterBlock(list, frame, scratch);
}

bool hasMeterBlock(List& list) {
    const void* data = nullptr;
    Steinberg::uint32 size = 0;
    return list.getBinary(kKey, data, size) == Steinberg::kResultOk;
}

bool readMeterBlock(List& list, TelemetryFrame& out) {
    const void* data = nullptr;
    Steinberg::uint32 size = 0;
    if (list.getBinary(kKey, data, size) != Steinberg::kResultOk || !data || size < kHeaderBytes) return false;
    const auto* record = static_cast<const std::uint8_t*>(data);
    ByteReader r(std::span<const std::uint8_t>(record, size));
    const std::uint32_t version = r.u32();
    const std::uint32_t parts = r.u32();
    if (version != kVersion || (parts & ~static_cast<std::uint32_t>(kAllParts)) != 0 || size != recordBytes(parts))
        return false;

    // Everything is checked before `out` is touched; the arrays are copied
    // once, at the end.
    MeterBlockValues f;
    const std::uint64_t sequence = r.u64();
    f.rackMeterStage = r.u32();
    f.rate = r.f64();
    const std::uint32_t fftSize = r.u32();
    if (sequence > static_cast<std::uint64_t>(INT64_MAX) || !std::isfinite(f.rate) || f.rate < 0.0 ||
        (fftSize != 1024 && fftSize != 2048))
        return false;
    f.sequence = sequence;
    f.spectrumFftSize = fftSize;
    r.bytes(f.scalars.data(), sizeof f.scalars);
    r.bytes(f.dynamicGainDb.data(), sizeof f.dynamicGainDb);
    r.bytes(f.dynamicDetectorDb.data(), sizeof f.dynamicDetectorDb);
    f.dynamicObservedRequest = r.u64();
    r.bytes(f.dynamicBandSettings.data(), sizeof f.dynamicBandSettings);
    f.trackKeyState = r.i32();
    f.trackSettings = r.u64();
    if (f.dynamicObservedRequest > static_cast<std::uint64_t>(INT64_MAX) || f.trackKeyState < -1 ||
        f.trackKeyState > 2)
        return false;

    f.spectrum = (parts & kSpectra) != 0;
    const std::uint8_t* pre = nullptr;
    const std::uint8_t* post = nullptr;
    if (f.spectrum) {
        pre = record + r.position();
        post = pre + kSpectrumBytes;
    }
    std::size_t at = r.position() + (f.spectrum ? 2 * kSpectrumBytes : 0);
    f.eqSpectra = (parts & kEqSpectra) != 0;
    const std::uint8_t* eqPre = nullptr;
    if (f.eqSpectra) {
        eqPre = record + at;
        at += 2 * kSpectrumBytes;
    }
    const std::uint8_t* gains = nullptr;
    if (parts & kSpectralGain) {
        f.spectralGainCount = vask::core::loadU32(record + at);
        if (f.spectralGainCount < 1 || f.spectralGainCount > kSpectralGainValues) return false;
        gains = record + at + 4;
        at += partBytes(kSpectralGain);
    }
    f.sidechainSpectrum = (parts & kSidechain) != 0;
    const std::uint8_t* sidechain = nullptr;
    if (f.sidechainSpectrum) {
        sidechain = record + at;
        at += kSpectrumBytes;
    }
    ByteReader rest(std::span<const std::uint8_t>(record + at, size - at));
    if (parts & kTrackReduction) f.trackReductionDb = rest.f32();
    if (parts & kTrackDetector) f.trackDetectorDb = rest.f32();
    if (((parts & kTrackReduction) && !finiteDb(f.trackReductionDb)) ||
        ((parts & kTrackDetector) && !finiteDb(f.trackDetectorDb)))
        return false;
    const auto stage = [&](Part p, float& value, std::uint64_t& hash) {
        if (!(parts & p)) return true;
        value = rest.f32();
        hash = rest.u64();
        return finiteDb(value);
    };
    if (!stage(kGateReduction, f.gateReductionDb, f.gateSettings)) return false;
    if (parts & kGateDetector) {
        f.gateDetectorDb = rest.f32();
        f.gateState = rest.i32();
        if (!finiteDb(f.gateDetectorDb) || f.gateState < -1 || f.gateState > 2) return false;
    }
    if (!stage(kDeEsser, f.deEsserReductionDb, f.deEsserSettings) ||
        !stage(kTransient, f.transientGainDb, f.transientSettings) ||
        !stage(kFinish, f.finishReductionDb, f.finishSettings) ||
        !stage(kNoiseApplied, f.noiseAppliedReductionDb, f.noiseAppliedSettings))
        return false;
    if (parts & kCorrelation) {
        f.outputCorrelation = rest.f32();
        if (!(f.outputCorrelation >= -1.0f && f.outputCorrelation <= 1.0f)) return false;
    }
    if (parts & kMultiband) {
        rest.bytes(f.multibandGainDb.data(), sizeof f.multibandGainDb);
        f.multibandSettings = rest.u64();
    }
    if (parts & kClip) {
        f.clipInputPeakDb = rest.f32();
        f.clipOutputPeakDb = rest.f32();
        f.clipSettings = rest.u64();
        if (!finiteDb(f.clipInputPeakDb) || !finiteDb(f.clipOutputPeakDb)) return false;
    }
    if (rest.failed() || rest.remaining() != 0) return false;

    out.clear();
    static_cast<MeterBlockValues&>(out) = f;
    if (pre) {
        std::memcpy(out.pre.data(), pre, kSpectrumBytes);
        std::memcpy(out.post.data(), post, kSpectrumBytes);
    }
    if (eqPre) {
        std::memcpy(out.eqPre.data(), eqPre, kSpectrumBytes);
        std::memcpy(out.eqPost.data(), eqPre + kSpectrumBytes, kSpectrumBytes);
    }
    if (gains) std::memcpy(out.spectralGain.data(), gains, kGainBytes);
    if (sidechain) std::memcpy(out.eqSidechain.data(), sidechain, kSpectrumBytes);
    return true;
}

}  // namespace tavro::vst3
