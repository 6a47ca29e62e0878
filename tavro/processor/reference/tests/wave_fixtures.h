#pragma once
// Test fixtures for the reference loader: WAV files written by libsndfile
// (the real thing), hand-made RIFF bytes for the malformed cases, and a
// scratch folder that removes itself.
#include <cstdint>
#include <string>
#include <vector>

namespace tavro::vst3::testing {

class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Planar channels at a rate.
struct TestAudio {
    double sampleRate = 48000.0;
    std::vector<std::vector<double>> channels;
    std::size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
};

// A sine per channel (channel c at frequency hz * (c + 1)), amplitude a.
TestAudio sineAudio(double sampleRate, int channels, std::size_t frames, double hz, double amplitude);

// Writes through libsndfile; format is an SF_FORMAT_* major | subtype.
void writeWithSndfile(const std::string& path, int format, const TestAudio& audio);
// Reads back through libsndfile as doubles (integers scaled by 2^-(bits-1)).
TestAudio readWithSndfile(const std::string& path);

void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::u16string widePath(const std::string& path);

// Hand-made files.
struct FormatFields {
    std::uint16_t tag = 1;
    std::uint16_t channels = 1;
    std::uint32_t sampleRate = 48000;
    std::uint16_t bits = 16;
    // 0: derived from the fields above.
    std::uint32_t byteRate = 0;
    std::uint16_t blockAlign = 0;
    // Extensible part (written when extensible is true: chunk size 40).
    bool extensible = false;
    std::uint16_t extraSize = 22;
    std::uint16_t validBits = 0;  // 0: bits
    std::uint32_t channelMask = 0;
    std::uint32_t subFormat = 1;  // 1 PCM, 3 float
    bool standardGuid = true;
};
std::vector<std::uint8_t> formatChunkBody(const FormatFields& f);

struct RiffChunk {
    std::string id;
    std::vector<std::uint8_t> body;
    std::int64_t declaredSize = -1;  // -1: the body's size
};
// "RIFF" size "WAVE" and the chunks (odd bodies padded); riffSize -1: the real one.
std::vector<std::uint8_t> riffBytes(const std::vector<RiffChunk>& chunks, std::int64_t riffSize = -1);

// 16-bit little-endian samples.
std::vector<std::uint8_t> pcm16(const std::vector<std::int16_t>& samples);

}  // namespace tavro::vst3::testing
