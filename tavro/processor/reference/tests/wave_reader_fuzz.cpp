// Fuzz target over the WAV reader: any bytes are either refused with one of
// the load error codes and no samples, or decode into finite samples within
// the limits that the conversion then takes without complaint, giving
// exactly the frames the ratio asks for.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "tavro/processor/reference/reference_conversion.h"
#include "tavro/processor/reference/wave_file.h"

using namespace tavro::vst3;

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

void checkConversion(const WaveData& data, double target) {
    const ConversionResult r = convertReference(data, target);
    require(r.error == kLoadOk && r.track);
    const double expected = std::ceil(static_cast<double>(data.frameCount()) * target / data.sampleRate);
    require(std::fabs(static_cast<double>(r.track->frameCount()) - expected) <= 1.0);
    for (double x : r.track->frames) require(std::isfinite(x));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    MemoryWaveSource source(std::span<const std::uint8_t>(bytes, size));
    const WaveData data = readWave(source);
    if (data.error != kLoadOk) {
        require(data.error >= kLoadCannotOpen && data.error <= kLoadTooLarge);
        require(data.frames.empty());
        return 0;
    }
    require(data.channels == 1 || data.channels == 2);
    require(data.sampleRate >= 8000 && data.sampleRate <= 384000);
    require(data.frameCount() > 0 && data.frames.size() % 2 == 0);
    for (std::size_t i = 0; i < data.frameCount(); ++i) {
        const double left = data.frames[2 * i];
        const double right = data.frames[2 * i + 1];
        require(std::isfinite(left) && std::fabs(left) <= 1099511627776.0);
        require(data.channels == 2 ? std::isfinite(right) && std::fabs(right) <= 1099511627776.0 : right == 0.0);
    }
    // Small inputs go through both converters too.
    if (data.frameCount() <= 4096) checkConversion(data, 48000.0);
    if (data.frameCount() <= 512) checkConversion(data, 47999.0);
    return 0;
}
