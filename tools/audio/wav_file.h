#pragma once
// Reading and writing WAV files through libsndfile, as planar float
// channels, and the level figures the tools print.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vask::tools {

struct Audio {
    double sampleRate = 48000.0;
    std::vector<std::vector<float>> channels;  // planar, all the same length

    std::size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
    int channelCount() const { return static_cast<int>(channels.size()); }
    double seconds() const { return sampleRate > 0 ? static_cast<double>(frames()) / sampleRate : 0.0; }
    void resize(int channelCount, std::size_t frames);
};

enum class SampleFormat { Float32, Pcm24, Pcm16 };

// The sample rates the tools take, for an input file as for --sample-rate.
constexpr double kLowestSampleRate = 8000.0;
constexpr double kHighestSampleRate = 384000.0;

// Any format libsndfile reads; false with a reason in `error`. When the
// file holds fewer frames than its header declares (a cut-off download or
// copy), the frames present are read and the report tells how many the
// header promised.  A rate outside kLowestSampleRate..kHighestSampleRate is
// refused, naming it ("x.wav is at 10000000 Hz; the tools take 8000 to
// 384000 Hz"), also when the decoding library cannot open a file for it.
struct ReadReport {
    std::optional<std::int64_t> declaredFrames;  // set when the data is shorter than declared
};
bool readAudio(const std::string& path, Audio& out, std::string& error, ReadReport* report = nullptr);

// The audio a tool takes in, read as render and plot read it: a file that
// holds no frames is refused ("<path> is empty: it holds no audio frames");
// a file cut short is used as far as it goes, and `warning` says so (empty
// when the file is whole).
bool readInputAudio(const std::string& path, Audio& out, std::string& error, std::string& warning);

// What a write did to the samples: integer formats clip at full scale.
// The file is written beside the old one and renamed over it at the end
// (tools/options/output_file.h): a failed write leaves the old file whole
// and says why.
struct WriteReport {
    std::size_t clippedSamples = 0;  // samples above full scale (|x| > 1), written as full scale
};
bool writeAudio(const std::string& path, const Audio& audio, SampleFormat format, std::string& error,
                WriteReport* report = nullptr);
bool parseSampleFormat(const std::string& text, SampleFormat& out);
const char* sampleFormatName(SampleFormat format);
// True when the path ends in ".wav" (any case): the only container written.
bool hasWavExtension(const std::string& path);

struct Levels {
    double peak = 0.0;       // largest |sample| over all channels
    double rms = 0.0;        // over all channels and frames
    std::size_t nonFinite = 0;
};
Levels measure(const Audio& audio);
// 20 log10, with -inf shown for silence by formatDb.
double toDb(double linear);
std::string formatDb(double linear);

}  // namespace vask::tools
