#include "tools/audio/wav_file.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "tools/options/output_file.h"

namespace vask::tools {

void Audio::resize(int channelCount, std::size_t frameCount) {
    channels.assign(static_cast<std::size_t>(channelCount), std::vector<float>(frameCount, 0.f));
}

namespace {

// The frame count a RIFF/WAVE file's "data" chunk declares, when the file is
// shorter than that; libsndfile reads what is there without a word.
std::optional<std::int64_t> declaredFramesBeyondEnd(const std::string& path, int channels, int bytesPerSample) {
    std::ifstream in(path, std::ios::binary);
    char head[12];
    if (!in.read(head, 12) || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return {};
    std::error_code ec;
    const auto fileSize = static_cast<std::int64_t>(std::filesystem::file_size(path, ec));
    if (ec) return {};
    std::int64_t at = 12;
    for (int chunks = 0; chunks < 64 && at + 8 <= fileSize; ++chunks) {
        unsigned char chunk[8];
        in.seekg(at);
        if (!in.read(reinterpret_cast<char*>(chunk), 8)) return {};
        const std::int64_t size = chunk[4] | (chunk[5] << 8) | (chunk[6] << 16) | (std::int64_t(chunk[7]) << 24);
        if (std::memcmp(chunk, "data", 4) == 0) {
            const std::int64_t present = fileSize - (at + 8);
            const std::int64_t frameBytes = std::int64_t(channels) * bytesPerSample;
            if (size <= present || frameBytes <= 0 || size == 0xFFFFFFFF) return {};
            return size / frameBytes;
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

// The sample rate a RIFF/WAVE file's "fmt " chunk declares, read here
// because libsndfile refuses to open a file whose rate it cannot use and
// then says only that its SF_INFO is incomplete.
std::optional<std::uint32_t> wavHeaderRate(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char head[12];
    if (!in.read(head, 12) || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return {};
    for (int chunks = 0; chunks < 64; ++chunks) {
        unsigned char chunk[8];
        if (!in.read(reinterpret_cast<char*>(chunk), 8)) return {};
        const std::uint32_t size = chunk[4] | (chunk[5] << 8) | (chunk[6] << 16) | (std::uint32_t(chunk[7]) << 24);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            unsigned char fmt[8];
            if (size < 8 || !in.read(reinterpret_cast<char*>(fmt), 8)) return {};
            return fmt[4] | (fmt[5] << 8) | (fmt[6] << 16) | (std::uint32_t(fmt[7]) << 24);
        }
        in.seekg(static_cast<std::streamoff>(size) + (size & 1), std::ios::cur);
    }
    return {};
}

bool rateTaken(double rate) { return rate >= kLowestSampleRate && rate <= kHighestSampleRate; }

std::string rateRefusal(const std::string& path, const std::string& rate) {
    char range[64];
    std::snprintf(range, sizeof range, "%.0f to %.0f Hz", kLowestSampleRate, kHighestSampleRate);
    return path + " is at " + rate + " Hz; the sample rates taken are " + range;
}

int bytesPerSample(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: return 1;
        case SF_FORMAT_PCM_16: return 2;
        case SF_FORMAT_PCM_24: return 3;
        case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: return 4;
        case SF_FORMAT_DOUBLE: return 8;
        default: return 0;
    }
}

}  // namespace

bool readAudio(const std::string& path, Audio& out, std::string& error, ReadReport* report) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        error = "cannot read " + path + ": it is a folder, not an audio file";
        return false;
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        const auto declared = wavHeaderRate(path);
        error = declared && !rateTaken(*declared) ? rateRefusal(path, std::to_string(*declared))
                                                  : "cannot read " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    if (!rateTaken(info.samplerate)) {
        sf_close(file);
        error = rateRefusal(path, std::to_string(info.samplerate));
        return false;
    }
    if (info.channels <= 0 || info.channels > 64 || info.frames < 0 ||
        info.frames > std::int64_t(1) << 31) {
        sf_close(file);
        error = path + ": unsupported layout";
        return false;
    }
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    sf_count_t got = sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    if (got < 0) {
        error = path + ": read failed";
        return false;
    }
    if (report) {
        *report = {};
        if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV) {
            const int width = bytesPerSample(info.format);
            if (width > 0) {
                auto declared = declaredFramesBeyondEnd(path, info.channels, width);
                if (declared && *declared > got) report->declaredFrames = declared;
            }
        }
    }
    out.sampleRate = info.samplerate;
    out.resize(info.channels, static_cast<std::size_t>(got));
    for (sf_count_t f = 0; f < got; ++f)
        for (int c = 0; c < info.channels; ++c)
            out.channels[static_cast<std::size_t>(c)][static_cast<std::size_t>(f)] =
                interleaved[static_cast<std::size_t>(f) * static_cast<std::size_t>(info.channels) +
                            static_cast<std::size_t>(c)];
    return true;
}

bool readInputAudio(const std::string& path, Audio& out, std::string& error, std::string& warning) {
    warning.clear();
    Audio audio;
    ReadReport report;
    if (!readAudio(path, audio, error, &report)) return false;
    if (audio.frames() == 0 || audio.channelCount() == 0) {
        error = path + " is empty: it holds no audio frames";
        return false;
    }
    if (report.declaredFrames) {
        const std::string present = std::to_string(audio.frames());
        warning = path + " is cut short: its header declares " + std::to_string(*report.declaredFrames) +
                  " frames, the file holds " + present + "; used the " + present + " frames present";
    }
    out = std::move(audio);
    return true;
}

bool writeAudio(const std::string& path, const Audio& audio, SampleFormat format, std::string& error,
                WriteReport* report) {
    if (audio.channels.empty()) {
        error = "nothing to write to " + path;
        return false;
    }
    SF_INFO info{};
    info.samplerate = static_cast<int>(std::lround(audio.sampleRate));
    info.channels = audio.channelCount();
    int sub = format == SampleFormat::Float32 ? SF_FORMAT_FLOAT
                                              : (format == SampleFormat::Pcm24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_16);
    info.format = SF_FORMAT_WAV | sub;
    const std::size_t frames = audio.frames();
    if (report) {
        *report = {};
        if (format != SampleFormat::Float32)
            for (const auto& channel : audio.channels)
                report->clippedSamples += static_cast<std::size_t>(
                    std::count_if(channel.begin(), channel.end(), [](float x) { return std::fabs(x) > 1.0f; }));
    }
    std::vector<float> interleaved(frames * static_cast<std::size_t>(info.channels));
    for (std::size_t f = 0; f < frames; ++f)
        for (int c = 0; c < info.channels; ++c)
            interleaved[f * static_cast<std::size_t>(info.channels) + static_cast<std::size_t>(c)] =
                audio.channels[static_cast<std::size_t>(c)][f];
    return writeOutputFile(
        path,
        [&](int fd, std::string& why) {
            SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
            if (!file) {
                why = sf_strerror(nullptr);
                return false;
            }
            // Integer formats clip instead of wrapping around.
            if (format != SampleFormat::Float32) sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
            errno = 0;
            const bool whole = sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(frames)) ==
                               static_cast<sf_count_t>(frames);
            int failure = errno;
            // A failure of libsndfile's own (no system error) is told in its words.
            if (!whole && failure == 0) why = sf_strerror(file);
            // Closing writes the header's final sizes.
            const bool closed = sf_close(file) == 0;
            if (whole && !closed) {
                failure = errno;
                if (failure == 0) why = "the file could not be closed";
            }
            errno = failure;
            return whole && closed;
        },
        error);
}

bool parseSampleFormat(const std::string& text, SampleFormat& out) {
    if (text == "float") out = SampleFormat::Float32;
    else if (text == "pcm24") out = SampleFormat::Pcm24;
    else if (text == "pcm16") out = SampleFormat::Pcm16;
    else return false;
    return true;
}

const char* sampleFormatName(SampleFormat format) {
    switch (format) {
        case SampleFormat::Float32: return "float";
        case SampleFormat::Pcm24: return "pcm24";
        case SampleFormat::Pcm16: return "pcm16";
    }
    return "?";
}

bool hasWavExtension(const std::string& path) {
    const auto ext = std::filesystem::path(path).extension().string();
    std::string lower;
    for (char c : ext) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return lower == ".wav";
}

Levels measure(const Audio& audio) {
    Levels levels;
    double sum = 0.0;
    std::size_t count = 0;
    for (const auto& channel : audio.channels) {
        for (float s : channel) {
            if (!std::isfinite(s)) {
                ++levels.nonFinite;
                continue;
            }
            double a = std::fabs(static_cast<double>(s));
            if (a > levels.peak) levels.peak = a;
            sum += a * a;
            ++count;
        }
    }
    levels.rms = count ? std::sqrt(sum / static_cast<double>(count)) : 0.0;
    return levels;
}

double toDb(double linear) {
    return linear > 0.0 ? 20.0 * std::log10(linear) : -std::numeric_limits<double>::infinity();
}

std::string formatDb(double linear) {
    if (!(linear > 0.0)) return "-inf dBFS";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dBFS", toDb(linear));
    return text;
}

}  // namespace vask::tools
