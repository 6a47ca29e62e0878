#pragma once
// Reference WAVs for the editor's A/B compare tests: 16-bit PCM stereo at
// 48 kHz, both channels the same, written byte by byte (the plain RIFF
// layout the reference reader must take).
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

namespace tavro_editor_test {

// `seconds` of `sample(i)` (full scale 1) rounded to 16 bits of half scale
// (16383), so a sample of 1 lands 6 dB under full scale.
inline void writeReferenceWav(const std::filesystem::path& path, double seconds,
                              const std::function<double(std::uint32_t i)>& sample) {
    const std::uint32_t rate = 48000, frames = static_cast<std::uint32_t>(seconds * rate);
    const std::uint32_t dataBytes = frames * 4;
    std::vector<std::uint8_t> b;
    const auto u32 = [&b](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    const auto u16 = [&b](std::uint32_t v) {
        b.push_back(static_cast<std::uint8_t>(v));
        b.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    const auto tag = [&b](const char* t) { b.insert(b.end(), t, t + 4); };
    tag("RIFF");
    u32(36 + dataBytes);
    tag("WAVE");
    tag("fmt ");
    u32(16);
    u16(1);  // PCM
    u16(2);
    u32(rate);
    u32(rate * 4);
    u16(4);
    u16(16);
    tag("data");
    u32(dataBytes);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const auto s = static_cast<std::int16_t>(std::lround(16383.0 * sample(i)));
        u16(static_cast<std::uint16_t>(s));
        u16(static_cast<std::uint16_t>(s));
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

}  // namespace tavro_editor_test
