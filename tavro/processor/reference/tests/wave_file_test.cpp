// The WAV reader: real files from libsndfile in every encoding it accepts,
// the refusals of malformed, oversized and unreadable files with their
// codes, and the stop check between pieces.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <filesystem>

#include "tavro/processor/reference/tests/wave_fixtures.h"
#include "tavro/processor/reference/wave_file.h"

namespace tavro::vst3 {
namespace {

using namespace testing;

struct EncodingCase {
    const char* name;
    int format;
    int channels;
    double rate;
};

class RealFiles : public ::testing::TestWithParam<EncodingCase> {};

// Every sample equals what libsndfile itself reads back from the file.
TEST_P(RealFiles, DecodeToWhatLibsndfileReads) {
    const EncodingCase& c = GetParam();
    ScratchFolder folder;
    const std::string path = folder.file("tone.wav");
    writeWithSndfile(path, c.format, sineAudio(c.rate, c.channels, 3001, 997.0, 0.7));
    const TestAudio expected = readWithSndfile(path);

    const WaveData data = readWaveFile(widePath(path));
    ASSERT_EQ(data.error, kLoadOk);
    EXPECT_EQ(data.sampleRate, static_cast<std::uint32_t>(c.rate));
    EXPECT_EQ(data.channels, static_cast<std::uint32_t>(c.channels));
    ASSERT_EQ(data.frameCount(), expected.frames());
    for (std::size_t i = 0; i < expected.frames(); ++i) {
        ASSERT_EQ(data.frames[2 * i], expected.channels[0][i]) << "frame " << i;
        ASSERT_EQ(data.frames[2 * i + 1], c.channels == 2 ? expected.channels[1][i] : 0.0) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, RealFiles,
    ::testing::Values(EncodingCase{"pcm16_mono_44k1", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100},
                      EncodingCase{"pcm16_stereo_48k", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000},
                      EncodingCase{"pcm24_stereo_96k", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 96000},
                      EncodingCase{"pcm24_mono_22k05", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 22050},
                      EncodingCase{"pcm32_stereo_32k", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2, 32000},
                      EncodingCase{"float_mono_88k2", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 88200},
                      EncodingCase{"float_stereo_8k", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 8000},
                      EncodingCase{"double_stereo_192k", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 2, 192000},
                      EncodingCase{"extensible_pcm24_stereo", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 2, 48000},
                      EncodingCase{"extensible_float_mono", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 1, 44100},
                      EncodingCase{"extensible_pcm16_stereo_384k", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 2, 384000}),
    [](const ::testing::TestParamInfo<EncodingCase>& p) { return std::string(p.param.name); });

TEST(WaveFile, EightBitPcmIsAnUnsupportedEncoding) {
    ScratchFolder folder;
    const std::string path = folder.file("u8.wav");
    writeWithSndfile(path, SF_FORMAT_WAV | SF_FORMAT_PCM_U8, sineAudio(44100, 1, 100, 440.0, 0.5));
    EXPECT_EQ(readWaveFile(widePath(path)).error, kLoadUnsupported);
}

// ---- hand-made files --------------------------------------------------------

RiffChunk fmt(const FormatFields& f) { return {"fmt ", formatChunkBody(f), -1}; }
RiffChunk data(std::vector<std::uint8_t> bytes) { return {"data", std::move(bytes), -1}; }
const std::vector<std::uint8_t> kFourSamples = pcm16({0, 1000, -1000, 32767});

std::vector<std::uint8_t> plain(FormatFields f = {}) { return riffBytes({fmt(f), data(kFourSamples)}); }

std::vector<std::uint8_t> withFloatSample(float value) {
    FormatFields f;
    f.tag = 3;
    f.bits = 32;
    std::vector<std::uint8_t> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return riffBytes({fmt(f), data(bytes)});
}

struct MalformedCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::int32_t error;
};

std::vector<MalformedCase> malformedCases() {
    std::vector<MalformedCase> cases;
    auto add = [&](const char* name, std::vector<std::uint8_t> bytes, std::int32_t error) {
        cases.push_back({name, std::move(bytes), error});
    };
    const FormatFields pcm;
    add("shorter_than_a_header", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V'}, kLoadReadFailed);
    {
        auto b = plain();
        b[0] = 'X';
        add("not_riff", b, kLoadUnsupported);
    }
    {
        auto b = plain();
        b[11] = 'X';
        add("not_wave", b, kLoadUnsupported);
    }
    add("riff_size_below_4", riffBytes({fmt(pcm), data(kFourSamples)}, 3), kLoadMalformed);
    {
        auto b = plain();
        b.resize(b.size() - 2);
        add("truncated_file", b, kLoadReadFailed);
    }
    add("chunk_past_riff_end", riffBytes({fmt(pcm), {"data", kFourSamples, 400}}), kLoadReadFailed);
    add("second_data_chunk", riffBytes({fmt(pcm), data(kFourSamples), data(kFourSamples)}), kLoadMalformed);
    add("second_fmt_chunk", riffBytes({fmt(pcm), fmt(pcm), data(kFourSamples)}), kLoadMalformed);
    add("no_data_chunk", riffBytes({fmt(pcm)}), kLoadMalformed);
    add("no_fmt_chunk", riffBytes({data(kFourSamples)}), kLoadMalformed);
    {
        auto body = formatChunkBody(pcm);
        body.resize(14);
        add("fmt_of_14_bytes", riffBytes({{"fmt ", body, -1}, data(kFourSamples)}), kLoadMalformed);
        body = formatChunkBody(pcm);
        body.push_back(0);
        add("fmt_of_17_bytes", riffBytes({{"fmt ", body, -1}, data(kFourSamples)}), kLoadMalformed);
        body = formatChunkBody(pcm);
        body.insert(body.end(), {4, 0});  // extra size 4, nothing follows
        add("extra_size_past_chunk", riffBytes({{"fmt ", body, -1}, data(kFourSamples)}), kLoadMalformed);
    }
    {
        FormatFields f;
        f.extensible = true;
        f.standardGuid = false;
        add("extensible_foreign_guid", plain(f), kLoadUnsupported);
        f.standardGuid = true;
        f.channelMask = 0x3;  // two speakers for one channel
        add("extensible_mask_mismatch", plain(f), kLoadMalformed);
        f.channelMask = 0;
        f.extraSize = 20;
        add("extensible_extra_size_short", plain(f), kLoadMalformed);
        f.extraSize = 22;
        f.subFormat = 2;  // ADPCM
        add("extensible_adpcm", plain(f), kLoadUnsupported);
    }
    {
        FormatFields f;
        f.channels = 3;
        add("three_channels", plain(f), kLoadUnsupported);
        f = {};
        f.tag = 2;
        add("adpcm", plain(f), kLoadUnsupported);
        f = {};
        f.tag = 3;
        f.bits = 16;
        add("float_16_bit", plain(f), kLoadUnsupported);
        f = {};
        f.sampleRate = 4000;
        add("rate_4000", plain(f), kLoadBadRate);
        f.sampleRate = 384001;
        add("rate_384001", plain(f), kLoadBadRate);
        f = {};
        f.blockAlign = 4;
        add("wrong_block_align", plain(f), kLoadMalformed);
        f = {};
        f.byteRate = 1234;
        add("wrong_byte_rate", plain(f), kLoadMalformed);
        f = {};
        f.extensible = true;
        f.bits = 24;
        f.validBits = 25;
        add("valid_bits_above_container", riffBytes({fmt(f), data({0, 0, 0})}), kLoadMalformed);
        f.subFormat = 3;
        f.bits = 32;
        f.validBits = 24;
        add("float_with_fewer_valid_bits", riffBytes({fmt(f), data({0, 0, 0, 0})}), kLoadMalformed);
    }
    add("empty_data", riffBytes({fmt(pcm), data({})}), kLoadMalformed);
    add("data_not_whole_frames", riffBytes({fmt(pcm), data({1, 2, 3})}), kLoadMalformed);
    add("nan_sample", withFloatSample(std::numeric_limits<float>::quiet_NaN()), kLoadBadSample);
    add("infinite_sample", withFloatSample(std::numeric_limits<float>::infinity()), kLoadBadSample);
    add("sample_above_2_40", withFloatSample(2.2e12f), kLoadBadSample);
    {
        // 24-bit in an extensible chunk with 20 valid bits: a sample using the lowest 4 bits.
        FormatFields f;
        f.extensible = true;
        f.bits = 24;
        f.validBits = 20;
        add("bits_below_valid_bits", riffBytes({fmt(f), data({0x10, 0x00, 0x00, 0x01, 0x00, 0x00})}), kLoadBadSample);
    }
    {
        std::vector<RiffChunk> chunks{fmt(pcm)};
        for (int i = 0; i < 8192; ++i) chunks.push_back({"junk", {}, -1});
        chunks.push_back(data(kFourSamples));
        add("more_than_8192_chunks", riffBytes(chunks), kLoadTooLarge);
    }
    add("other_chunks_above_8_mib",
        riffBytes({fmt(pcm), {"LIST", std::vector<std::uint8_t>(8388608 - 24 - 8 + 1), -1}, data(kFourSamples)}),
        kLoadTooLarge);
    {
        FormatFields f;
        f.sampleRate = 8000;
        add("longer_than_600_seconds",
            riffBytes({fmt(f), {"data", std::vector<std::uint8_t>(2 * (600 * 8000 + 1)), -1}}), kLoadTooLarge);
    }
    return cases;
}

TEST(WaveFile, MalformedFilesGiveTheirCodes) {
    for (const MalformedCase& c : malformedCases()) {
        MemoryWaveSource source(c.bytes);
        const WaveData result = readWave(source);
        EXPECT_EQ(result.error, c.error) << c.name;
        EXPECT_TRUE(result.frames.empty()) << c.name;
    }
}

TEST(WaveFile, ChunksInAnyOrderAndOddChunksPadded) {
    FormatFields f;
    f.channels = 2;
    const auto bytes = riffBytes({{"LIST", {1, 2, 3}, -1}, data(kFourSamples), fmt(f)});
    MemoryWaveSource source(bytes);
    const WaveData result = readWave(source);
    ASSERT_EQ(result.error, kLoadOk);
    ASSERT_EQ(result.frameCount(), 2u);
    EXPECT_EQ(result.frames[1], 1000.0 / 32768.0);
    EXPECT_EQ(result.frames[2], -1000.0 / 32768.0);
    EXPECT_EQ(result.frames[3], 32767.0 / 32768.0);
}

TEST(WaveFile, SubnormalFloatSamplesStayExact) {
    const float tiny = std::numeric_limits<float>::denorm_min() * 3.0f;
    const auto bytes = withFloatSample(tiny);
    MemoryWaveSource source(bytes);
    const WaveData result = readWave(source);
    ASSERT_EQ(result.error, kLoadOk);
    EXPECT_EQ(result.frames[0], static_cast<double>(tiny));
}

// ---- files that cannot be read -------------------------------------------------

TEST(WaveFile, UnreadablePathsCannotBeOpened) {
    ScratchFolder folder;
    const std::string good = folder.file("good.wav");
    writeBytes(good, plain());
    ASSERT_EQ(readWaveFile(widePath(good)).error, kLoadOk);

    const std::string link = folder.file("link.wav");
    ASSERT_EQ(::symlink(good.c_str(), link.c_str()), 0);
    const std::string fifo = folder.file("pipe.wav");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::u16string unpaired = widePath(good) + u"\xD800";

    for (const std::u16string& path : {std::u16string(), widePath(folder.file("missing.wav")), widePath(folder.path()),
                                       widePath(link), widePath(fifo), std::u16string(u"relative/good.wav"), unpaired})
        EXPECT_EQ(readWaveFile(path).error, kLoadCannotOpen);
}

TEST(WaveFile, AFileAboveTheLimitIsRefusedUnread) {
    ScratchFolder folder;
    const std::string path = folder.file("huge.wav");
    writeBytes(path, plain());
    // Sparse: nothing past the header is ever written or read.
    std::filesystem::resize_file(path, kMaxWaveFileBytes + 1);
    EXPECT_EQ(readWaveFile(widePath(path)).error, kLoadTooLarge);
}

TEST(WaveFile, AStopAskedForBetweenPiecesAbandonsTheRead) {
    const auto bytes = riffBytes({fmt(FormatFields{}), data(std::vector<std::uint8_t>(200000))});
    MemoryWaveSource source(bytes);
    struct Counter {
        mutable std::atomic<int> asked{0};
    } counter;
    const StopCheck stopAfterThree{
        [](const void* c) noexcept { return static_cast<const Counter*>(c)->asked.fetch_add(1) >= 3; }, &counter};
    const WaveData result = readWave(source, stopAfterThree);
    EXPECT_EQ(result.error, kLoadStopped);
    EXPECT_TRUE(result.frames.empty());
    EXPECT_EQ(counter.asked.load(), 4);
}

}  // namespace
}  // namespace tavro::vst3
