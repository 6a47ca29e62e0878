/*
 * Prepares a FakeHost with six configured EQ bands, a valid 48 kHz stereo telemetry snapshot with
 * synthetic pre and post spectra, and a stageCurve callback. putDemoBand writes one band's slots.
 * setUpDemoEq calls it for bands 0–5, adds a few extra slot values, fills telemetry, then installs
 * the callback. On each call the callback rebuilds every parameter value from the host, so later
 * setPlain changes show up in the curve.
 */
#pragma once
// A fake Host with an EQ worth looking at: six bands of different shapes,
// a live telemetry frame at 48 kHz with program-like spectra, and the
// modeled curve computed with the DSP's own response maths. For the EQ
// page's frames (tests) and its frame benchmark.
#include <cmath>
#include <span>

#include "tavro/dsp/eq_response.h"
#include "tavro/editor/tests/fake_host.h"

namespace tavro::ui::testing {

inline std::uint32_t demoBandId(std::int32_t band, std::uint32_t slot) {
    return static_cast<std::uint32_t>(params::bandParameterId(static_cast<std::uint32_t>(band), slot));
}

inline void putDemoBand(FakeHost& host, std::int32_t band, double hz, double db, int shape, double q) {
    host.setPlain(demoBandId(band, 0), 1);
    host.setPlain(demoBandId(band, 1), shape);
    host.setPlain(demoBandId(band, 3), hz);
    host.setPlain(demoBandId(band, 4), db);
    host.setPlain(demoBandId(band, 5), q);
}

// Bins are 48000/2048 ≈ 23.4 Hz apart. Level falls 3 dB per octave from -38 dB plus offset at 1
// kHz, with bumps near 110 Hz and 3.2 kHz and a sine ripple. Bin 0 is clamped to 1 Hz so log2
// never sees zero.
inline void fillDemoSpectrum(std::array<float, kSnapshotSpectrumBins>& bins, double offsetDb) {
    const double binWidth = 48000.0 / 2048.0;
    for (std::size_t i = 0; i < bins.size(); ++i) {
        const double f = std::max(1.0, static_cast<double>(i) * binWidth);
        double level = -38.0 + offsetDb - 3.0 * std::log2(f / 1000.0);
        level += 9.0 * std::exp(-std::pow(std::log2(f / 110.0) * 3.0, 2.0));
        level += 6.0 * std::exp(-std::pow(std::log2(f / 3200.0) * 4.0, 2.0));
        level += 2.5 * std::sin(static_cast<double>(i) * 0.7);
        // Extra rolloff above 17 kHz: at 20 kHz this subtracts 20 dB.
        if (f > 17000.0) level -= (f - 17000.0) / 150.0;
        bins[i] = static_cast<float>(level);
    }
}

inline void setUpDemoEq(FakeHost& host) {
    putDemoBand(host, 0, 30.0, 0.0, 3, 0.8);
    host.setPlain(demoBandId(0, 11), 24);
    putDemoBand(host, 1, 120.0, 4.0, 1, 0.70710678);
    putDemoBand(host, 2, 420.0, -3.5, 0, 1.4);
    host.setPlain(demoBandId(2, 6), 1);  // dynamic
    host.setPlain(demoBandId(2, 8), 8);
    putDemoBand(host, 3, 2500.0, 5.0, 0, 1.1);
    putDemoBand(host, 4, 6200.0, 0.0, 5, 6.0);
    putDemoBand(host, 5, 11000.0, 3.0, 2, 0.70710678);
    TelemetrySnapshot& t = host.telemetry;
    t.rate = 48000;
    t.channels = 2;
    t.valid = true;
    t.phaseEffective = 0;
    t.linearDynamicsEffective = 0;
    t.scalars = {-14, -13, -12, -11, 1, -1};
    t.bandGainDb[2] = 3.0f;
    fillDemoSpectrum(t.pre, 0.0);
    fillDemoSpectrum(t.post, 2.0);
    // The lambda holds host by reference, so the host must outlive stageCurve. It reads 256
    // frequencies and writes 256 floats at out plus 256 more at out+256, so out needs room for
    // 512.
    host.stageCurve = [&host](const double* f, float* out) {
        params::ParameterValues values{};
        for (std::size_t i = 0; i < params::kParameterCount; ++i) values[i] = host.parameterValue(params::idAt(i));
        return dsp::computeEqResponse(values, 48000.0, std::span<const double>(f, 256), std::span<float>(out, 256),
                                      std::span<float>(out + 256, 256), 2);
    };
}

}  // namespace tavro::ui::testing
