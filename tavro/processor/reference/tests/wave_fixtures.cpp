#include "tavro/processor/reference/tests/wave_fixtures.h"

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <stdexcept>

namespace tavro::vst3::testing {

ScratchFolder::ScratchFolder() {
    char pattern[] = "/tmp/tavro-reference-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) throw std::runtime_error("mkdtemp failed");
    path_ = made;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

TestAudio sineAudio(double sampleRate, int channels, std::size_t frames, double hz, double amplitude) {
    TestAudio audio;
    audio.sampleRate = sampleRate;
    audio.channels.assign(static_cast<std::size_t>(channels), std::vector<double>(frames));
    for (int c = 0; c < channels; ++c)
        for (std::size_t i = 0; i < frames; ++i)
            audio.channels[c][i] =
                amplitude * std::sin(2.0 * std::numbers::pi * hz * (c + 1) * static_cast<double>(i) / sampleRate);
    return audio;
}

void writeWithSndfile(const std::string& path, int format, const TestAudio& audio) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(audio.sampleRate);
    info.channels = static_cast<int>(audio.channels.size());
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) throw std::runtime_error(std::string("sf_open: ") + sf_strerror(nullptr));
    // Full scale means full scale: no clipping adjustments.
    sf_command(file, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    std::vector<double> interleaved(audio.frames() * audio.channels.size());
    for (std::size_t i = 0; i < audio.frames(); ++i)
        for (std::size_t c = 0; c < audio.channels.size(); ++c)
            interleaved[i * audio.channels.size() + c] = audio.channels[c][i];
    sf_writef_double(file, interleaved.data(), static_cast<sf_count_t>(audio.frames()));
    sf_close(file);
}

TestAudio readWithSndfile(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) throw std::runtime_error("sf_open for reading failed");
    std::vector<double> interleaved(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_double(file, interleaved.data(), info.frames);
    sf_close(file);
    TestAudio audio;
    audio.sampleRate = info.samplerate;
    audio.channels.assign(static_cast<std::size_t>(info.channels), std::vector<double>(static_cast<std::size_t>(info.frames)));
    for (std::size_t i = 0; i < static_cast<std::size_t>(info.frames); ++i)
        for (std::size_t c = 0; c < audio.channels.size(); ++c) audio.channels[c][i] = interleaved[i * info.channels + c];
    return audio;
}

void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) throw std::runtime_error("fopen failed");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

std::u16string widePath(const std::string& path) { return std::u16string(path.begin(), path.end()); }

namespace {

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

}  // namespace

std::vector<std::uint8_t> formatChunkBody(const FormatFields& f) {
    std::vector<std::uint8_t> body;
    const std::uint16_t align = f.blockAlign ? f.blockAlign : static_cast<std::uint16_t>(f.channels * f.bits / 8);
    const std::uint32_t byteRate = f.byteRate ? f.byteRate : f.sampleRate * align;
    put16(body, f.extensible ? 0xFFFE : f.tag);
    put16(body, f.channels);
    put32(body, f.sampleRate);
    put32(body, byteRate);
    put16(body, align);
    put16(body, f.bits);
    if (f.extensible) {
        put16(body, f.extraSize);
        put16(body, f.validBits ? f.validBits : f.bits);
        put32(body, f.channelMask);
        put32(body, f.subFormat);
        const std::uint8_t tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        for (std::uint8_t b : tail) body.push_back(f.standardGuid ? b : static_cast<std::uint8_t>(b ^ 0x5A));
    }
    return body;
}

std::vector<std::uint8_t> riffBytes(const std::vector<RiffChunk>& chunks, std::int64_t riffSize) {
    std::vector<std::uint8_t> body;
    for (const RiffChunk& c : chunks) {
        for (char ch : c.id) body.push_back(static_cast<std::uint8_t>(ch));
        put32(body, static_cast<std::uint32_t>(c.declaredSize >= 0 ? c.declaredSize : static_cast<std::int64_t>(c.body.size())));
        body.insert(body.end(), c.body.begin(), c.body.end());
        if (c.body.size() & 1u) body.push_back(0);
    }
    std::vector<std::uint8_t> out = {'R', 'I', 'F', 'F'};
    put32(out, static_cast<std::uint32_t>(riffSize >= 0 ? riffSize : static_cast<std::int64_t>(body.size() + 4)));
    out.insert(out.end(), {'W', 'A', 'V', 'E'});
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<std::uint8_t> pcm16(const std::vector<std::int16_t>& samples) {
    std::vector<std::uint8_t> out;
    for (std::int16_t s : samples) put16(out, static_cast<std::uint16_t>(s));
    return out;
}

}  // namespace tavro::vst3::testing
