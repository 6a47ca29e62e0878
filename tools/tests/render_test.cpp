/*
 * Tests the render tool: time and option parsing, the built-in default signal, rendering through a
 * probe VST3 plug-in, and WAV reading and writing. The render helper runs a command line the way
 * the tool does: it parses with parseRenderOptions, runs runRender, and returns the exit code with
 * the parser's error or the joined output as text. RenderProbe gives each test a scratch folder
 * and a two-channel, 4000-frame input at a constant 0.5. With that input, the probe's output often
 * shows the effect of a parameter directly as a sample value.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>

#include "tools/audio/wav_file.h"
#include "tools/options/value_reading.h"
#include "tools/render/default_signal.h"
#include "tools/render/render_options.h"
#include "tools/render/renderer.h"
#include "testsupport/test_paths.h"

using namespace vask::tools;
namespace fs = std::filesystem;

namespace {

// The probe bundle is looked up in the build tree through the test-support path helper.
std::string probeBundle() {
    return vask::testing::buildPath("vst3/host-probe.vst3").string();
}

// Creates a folder per process on construction and removes it with all its contents on
// destruction; path joins a file name onto it.
struct Scratch {
    fs::path dir = fs::temp_directory_path() / ("render_test_" + std::to_string(::getpid()));
    Scratch() { fs::create_directories(dir); }
    ~Scratch() { fs::remove_all(dir); }
    std::string path(const std::string& name) const { return (dir / name).string(); }
};

// Runs the render command line; returns the exit code and keeps the text.
int render(std::vector<std::string> args, std::string* text = nullptr) {
    // The program name goes first, as in a real argv.
    args.insert(args.begin(), "render");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    RenderOptions options;
    std::string error;
    bool help = false;
    // A parse refusal returns 1 with the parser's error as the text, without running anything.
    if (!parseRenderOptions(static_cast<int>(argv.size()), argv.data(), options, error, help)) {
        if (text) *text = error;
        return 1;
    }
    std::ostringstream out, err;
    // The text joins standard output and then standard error, so a search finds summaries and
    // warnings alike.
    int code = runRender(options, out, err);
    if (text) *text = out.str() + err.str();
    return code;
}

// Every sample of every channel is value, which makes gain effects readable as plain numbers.
Audio constant(int channels, std::size_t frames, float value, double rate = 48000) {
    Audio a;
    a.sampleRate = rate;
    a.resize(channels, frames);
    for (auto& c : a.channels)
        for (auto& x : c) x = value;
    return a;
}

Audio load(const std::string& path) {
    Audio a;
    std::string error;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
    // return void.
    EXPECT_TRUE(readAudio(path, a, error)) << error;
    return a;
}

}  // namespace

TEST(RenderOptions, TimesLanesNotesAndRefusals) {
    struct Case {
        const char* text;
        double value;
        TimeSpec::Unit unit;
    };
    // A bare number is seconds; the suffixes s, ms, q, bar and smp pick the unit, and the number
    // is kept as written.
    for (const Case& c : {Case{"1.5", 1.5, TimeSpec::Unit::Seconds}, Case{"2s", 2, TimeSpec::Unit::Seconds},
                          Case{"250ms", 250, TimeSpec::Unit::Milliseconds}, Case{"6q", 6, TimeSpec::Unit::QuarterNotes},
                          Case{"2bar", 2, TimeSpec::Unit::Bars}, Case{"48000smp", 48000, TimeSpec::Unit::Samples}}) {
        TimeSpec t;
        ASSERT_TRUE(parseTime(c.text, t)) << c.text;
        EXPECT_EQ(t.value, c.value) << c.text;
        EXPECT_EQ(t.unit, c.unit) << c.text;
    }
    TimeSpec t;
    // Refused: a negative time, a unit with no number, an unknown unit.
    EXPECT_FALSE(parseTime("-1", t));
    EXPECT_FALSE(parseTime("q", t));
    EXPECT_FALSE(parseTime("1x", t));

    // --automate takes name=time:value points separated by commas, with each value kept as text
    // ("6 dB"); --note is time:pitch:velocity:channel.
    const char* argv[] = {"render", "--plugin", "p.vst3", "--output", "o.wav", "--automate", "Depth=0:12,1q:6 dB",
                          "--note", "2q:38:0.5:10", "--param-norm", "Mix=0.25"};
    RenderOptions o;
    std::string error;
    bool help = false;
    // 11 is the count of entries in argv, including "render".
    ASSERT_TRUE(parseRenderOptions(11, argv, o, error, help)) << error;
    ASSERT_EQ(o.automation.size(), 1u);
    EXPECT_EQ(o.automation[0].name, "Depth");
    ASSERT_EQ(o.automation[0].points.size(), 2u);
    EXPECT_EQ(o.automation[0].points[1].value, "6 dB");
    ASSERT_EQ(o.notes.size(), 1u);
    EXPECT_EQ(o.notes[0].pitch, 38);
    // Channel 10 on the command line is stored as 9, counted from zero.
    EXPECT_EQ(o.notes[0].channel, 9);
    EXPECT_TRUE(o.params[0].normalized);

    std::string text;
    // Refused: no --output; a side-chain file together with --sidechain-kick; --note with
    // --write-default; an unknown option.
    EXPECT_EQ(render({"--plugin", "p.vst3"}, &text), 1);  // no output
    EXPECT_EQ(render({"--plugin", "p.vst3", "--output", "o.wav", "--sidechain", "k.wav", "--sidechain-kick"}), 1);
    EXPECT_EQ(render({"--note", "1:200", "--write-default", "x.wav"}), 1);
    EXPECT_EQ(render({"--bogus"}), 1);
}

TEST(DefaultSignal, LengthKicksAndStemsThatSumToTheMix) {
    DefaultSignal s = makeDefaultSignal({});
    // 8 bars × 4 quarter notes × 0.5 s at 120 BPM = 16 s, and 16 s × 48000 = 768000 frames.
    ASSERT_EQ(s.mix.frames(), 768000u);  // 8 bars at 120 BPM, 48 kHz
    EXPECT_EQ(s.mix.channelCount(), 2);
    // 8 bars × 4 beats = 32 hits, plus 2 off-beats = 34.
    ASSERT_EQ(s.hits.size(), 34u);  // 4 a bar plus an off-beat in bars 4 and 8
    EXPECT_EQ(s.hits[0].sample, 0);
    // One quarter note at 120 BPM is 0.5 s, which is 24000 samples.
    EXPECT_EQ(s.hits[1].sample, 24000);
    // Indices 0–15 are the 16 beats of bars 1–4, so index 16 is the off-beat at 15.5 quarter notes
    // = 15·24000 + 12000 = 372000.
    EXPECT_EQ(s.hits[16].sample, 15 * 24000 + 12000);  // the off-beat before bar 5
    EXPECT_NEAR(s.hits[16].quarterNotes, 15.5, 1e-12);
    // Checking every 97th frame is enough to see that the mix is the chord stem plus the kick
    // stem.
    for (std::size_t i = 0; i < s.mix.frames(); i += 97)
        for (int c = 0; c < 2; ++c)
            ASSERT_FLOAT_EQ(s.mix.channels[c][i], s.chord.channels[c][i] + s.kick.channels[c][i]);
    Levels levels = measure(s.mix);
    // The peak stays at or below -1 dBFS, 10^(-1/20) ≈ 0.891.
    EXPECT_LE(levels.peak, std::pow(10.0, -1.0 / 20.0) + 1e-6);
    EXPECT_GT(levels.rms, 0.05);
    // The kick stem is silent just before a hit and loud right after it.
    EXPECT_EQ(s.kick.channels[0][23999], 0.f);
    EXPECT_GT(std::fabs(measure(s.kick).peak), 0.3);
}

class RenderProbe : public ::testing::Test {
protected:
    Scratch scratch;
    std::string in = scratch.path("in.wav");
    std::string out = scratch.path("out.wav");
    // The input is 4000 frames of 0.5 in both channels, so each test starts from a fresh input.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(writeAudio(in, constant(2, 4000, 0.5f), SampleFormat::Float32, error)) << error;
    }
};

// A point lands on its exact sample whatever the block size.
TEST_F(RenderProbe, AutomationIsSampleAccurate) {
    std::string text;
    // Points at 1000 and 3001 fall inside blocks of 512 (512–1023 and 2560–3071), not on their
    // edges. With this input the output equals the normalized gain: norm 1 reads as plain "2.000"
    // below, which doubles 0.5.
    ASSERT_EQ(render({"--plugin", probeBundle(), "--input", in, "--output", out, "--block-size", "512",
                      "--automate-norm", "Gain=0:0.5,1000smp:0.25,3001smp:1"},
                     &text),
              0)
        << text;
    Audio a = load(out);
    ASSERT_EQ(a.frames(), 4000u);
    EXPECT_FLOAT_EQ(a.channels[0][999], 0.5f);
    EXPECT_FLOAT_EQ(a.channels[0][1000], 0.25f);
    EXPECT_FLOAT_EQ(a.channels[1][3000], 0.25f);
    EXPECT_FLOAT_EQ(a.channels[1][3001], 1.0f);
    // Besides the file, the run prints a summary with the real-time factor and the peak.
    EXPECT_NE(text.find("real-time factor"), std::string::npos);
    EXPECT_NE(text.find("peak"), std::string::npos);

    // Random block sizes give the same result.
    std::string varied = scratch.path("varied.wav");
    // --vary-blocks changes the block sizes around 300; the output must match the fixed-size run
    // exactly.
    ASSERT_EQ(render({"--plugin", probeBundle(), "--input", in, "--output", varied, "--vary-blocks", "3",
                      "--block-size", "300", "--automate-norm", "Gain=0:0.5,1000smp:0.25,3001smp:1"}),
              0);
    EXPECT_EQ(load(varied).channels, a.channels);
}

TEST_F(RenderProbe, ParametersByTextAndRefusals) {
    // A plain gain of 1.5 on the 0.5 input gives 0.75.
    ASSERT_EQ(render({"--plugin", probeBundle(), "--input", in, "--output", out, "--param", "Gain=1.5"}), 0);
    EXPECT_FLOAT_EQ(load(out).channels[0][10], 0.75f);
    // A parameter can be addressed by its hexadecimal id, and a stepped value by its text.
    ASSERT_EQ(render({"--plugin", probeBundle(), "--input", in, "--output", out, "--param", "0x3=Mute"}), 0);
    EXPECT_FLOAT_EQ(load(out).channels[0][10], 0.0f);

    std::string text;
    // Refused with exit 1: an unknown name, a text that is not one of the choices, a normalized
    // value above 1, a plug-in that is not there.
    EXPECT_EQ(render({"--plugin", probeBundle(), "--input", in, "--output", out, "--param", "Nope=1"}, &text), 1);
    EXPECT_NE(text.find("no parameter"), std::string::npos);
    EXPECT_EQ(render({"--plugin", probeBundle(), "--input", in, "--output", out, "--param", "Mode=Loud"}, &text), 1);
    EXPECT_EQ(render({"--plugin", probeBundle(), "--input", in, "--output", out, "--param-norm", "Gain=2"}), 1);
    EXPECT_EQ(render({"--plugin", "/nonexistent.vst3", "--input", in, "--output", out}), 1);
    // --list-params needs no input or output; the list shows names with their units.
    ASSERT_EQ(render({"--plugin", probeBundle(), "--list-params"}, &text), 0);
    EXPECT_NE(text.find("Side Mix [%]"), std::string::npos);
}

// The probe's transport read-out: quarter notes per sample and bar start.
TEST_F(RenderProbe, TransportFollowsTempoStartAndSignature) {
    // At 90 BPM in 3/4, starting at 2 bars puts the first sample at 6 quarter notes; block size
    // 100 puts samples 99 and 100 on either side of a block edge.
    ASSERT_EQ(render({"--plugin", probeBundle(), "--input", in, "--output", out, "--param", "Mode=Transport",
                      "--tempo", "90", "--time-signature", "3/4", "--start", "2bar", "--block-size", "100"}),
              0);
    Audio a = load(out);
    // 90/60/48000 = 3.125e-5 quarter notes per sample, so sample 3999 reads about 6.125.
    const double perSample = 90.0 / 60.0 / 48000.0;
    for (std::size_t i : {0u, 99u, 100u, 3999u}) {
        EXPECT_NEAR(a.channels[0][i], 6.0 + perSample * static_cast<double>(i), 1e-5) << i;
        EXPECT_FLOAT_EQ(a.channels[1][i], 6.0f) << i;  // bars of 3 quarter notes
    }
}

TEST_F(RenderProbe, SideChainKickAndMidiKicks) {
    // Gain 0 and side mix 100 %: the output is the side-chain.
    ASSERT_EQ(render({"--plugin", probeBundle(), "--output", out, "--bars", "1", "--sidechain-kick", "--param",
                      "Gain=0", "--param", "Side Mix=100"}),
              0);
    DefaultSignalSettings one;
    one.bars = 1;
    Audio kick = makeDefaultSignal(one).kick;
    Audio a = load(out);
    ASSERT_EQ(a.frames(), kick.frames());
    // Every 101st frame is compared against the kick stem that the same settings produce.
    for (std::size_t i = 0; i < a.frames(); i += 101) ASSERT_FLOAT_EQ(a.channels[0][i], kick.channels[0][i]) << i;

    // Muted audio plus the notes: impulses of the velocity at each kick.
    ASSERT_EQ(render({"--plugin", probeBundle(), "--output", out, "--bars", "4", "--midi-kicks", "--param", "Mode=Mute",
                      "--note", "100smp:40:0.25:2"}),
              0);
    a = load(out);
    int impulses = 0;
    for (std::size_t i = 0; i < a.frames(); ++i)
        if (a.channels[0][i] != 0.f) ++impulses;
    EXPECT_EQ(impulses, 18);  // 16 beats, the off-beat of bar 4, the extra note
    EXPECT_FLOAT_EQ(a.channels[0][0], 1.0f);
    EXPECT_FLOAT_EQ(a.channels[0][100], 0.25f);
    // The off-beat before bar 5 is at 15·24000 + 12000 = 372000, with velocity 0.7.
    EXPECT_FLOAT_EQ(a.channels[0][15 * 24000 + 12000], 0.7f);
}

TEST_F(RenderProbe, MonoInputStaysMonoAndStemsAreWritten) {
    std::string mono = scratch.path("mono.wav");
    std::string error;
    // Written as 24-bit PCM, so reading back 0.25 holds only to about 1e-6.
    ASSERT_TRUE(writeAudio(mono, constant(1, 1000, 0.25f), SampleFormat::Pcm24, error));
    ASSERT_EQ(render({"--plugin", probeBundle(), "--input", mono, "--output", out}), 0);
    Audio a = load(out);
    EXPECT_EQ(a.channelCount(), 1);  // the probe accepts a mono layout
    EXPECT_NEAR(a.channels[0][500], 0.25f, 1e-6);

    // --stems s writes s-kick.wav, s-chord.wav and s-mix.wav; 1 bar at 120 BPM is 2 s, which is
    // 88200 frames at 44100 Hz.
    ASSERT_EQ(render({"--write-default", scratch.path("d.wav"), "--stems", scratch.path("s"), "--bars", "1",
                      "--sample-rate", "44100", "--quiet"}),
              0);
    EXPECT_EQ(load(scratch.path("s-kick.wav")).frames(), 88200u);
    EXPECT_TRUE(fs::exists(scratch.path("s-chord.wav")));
    EXPECT_TRUE(fs::exists(scratch.path("s-mix.wav")));
    // The input's rate is checked against --sample-rate.
    EXPECT_EQ(render({"--plugin", probeBundle(), "--input", mono, "--output", out, "--sample-rate", "44100"}), 1);
}

// An output that is one of the render's inputs (or another output), by any
// path, is refused before anything is written: no user file is lost.
TEST_F(RenderProbe, RefusesAnOutputThatIsAnInput) {
    // The state file holds the 11 bytes of "not a state", which is checked at the end.
    const std::string side = scratch.path("side.wav"), state = scratch.path("probe.state");
    std::string error;
    ASSERT_TRUE(writeAudio(side, constant(2, 4000, 0.25f), SampleFormat::Float32, error)) << error;
    { std::FILE* f = std::fopen(state.c_str(), "wb"); std::fputs("not a state", f); std::fclose(f); }
    // A symbolic link, a hard link, a linked folder and a sub/../ path all name in.wav.
    fs::create_symlink(in, scratch.path("link.wav"));
    fs::create_hard_link(in, scratch.path("hard.wav"));
    fs::create_directory_symlink(scratch.dir, scratch.path("folder-link"));
    // side.wav has the same frame count, channels and format as in.wav, so this one size serves
    // for both.
    const auto before = fs::file_size(in);
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const std::string p = probeBundle();
    // Each case is refused with exit 1; the last is refused because a stem would be written to the
    // path given to --write-default.
    const Case cases[] = {
        {{"--input", in, "--output", in}, "--output .* is the same file as --input"},
        {{"--input", in, "--output", scratch.path("link.wav")}, "is the same file as --input"},
        {{"--input", in, "--output", scratch.path("hard.wav")}, "is the same file as --input"},
        {{"--input", in, "--output", scratch.path("folder-link/in.wav")}, "is the same file as --input"},
        {{"--input", in, "--output", scratch.path("sub/../in.wav")}, "is the same file as --input"},
        {{"--input", out, "--sidechain", side, "--output", side}, "is the same file as --sidechain"},
        {{"--input", side, "--state", state, "--output", state}, "is the same file as --state"},
        {{"--write-default", scratch.path("d.wav"), "--output", scratch.path("folder-link/d.wav")},
         "--output .* is the same file as --write-default"},
        {{"--write-default", scratch.path("s-kick.wav"), "--stems", scratch.path("s"), "--output", out},
         "--stems .*s-kick.wav is the same file as --write-default"},
    };
    // The sub folder has to exist for sub/../in.wav to resolve.
    fs::create_directory(scratch.path("sub"));
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), {"--plugin", p});
        std::string text;
        EXPECT_EQ(render(args, &text), 1) << c.says;
        EXPECT_TRUE(std::regex_search(text, std::regex(c.says))) << text;
        // Nothing was written: the inputs keep their size and neither refused output exists.
        EXPECT_EQ(fs::file_size(in), before);
        EXPECT_EQ(fs::file_size(side), before);
        EXPECT_FALSE(fs::exists(scratch.path("d.wav")));
        EXPECT_FALSE(fs::exists(scratch.path("s-kick.wav")));
    }
    EXPECT_EQ(load(in).channels[0][10], 0.5f);
    EXPECT_EQ(fs::file_size(state), 11u);
}

// A write that fails part-way (past a file-size limit here; a full disk
// alike) leaves the file that was there whole, with no pending file beside
// it, and says why in the system's words. A link is written through (the
// file it names is replaced, the link stays) and a device written in place.
TEST(WavFile, AFailedWriteKeepsTheOldFileWholeAndSaysWhy) {
    Scratch scratch;
    const std::string path = scratch.path("kept.wav");
    std::string error;
    ASSERT_TRUE(writeAudio(path, constant(2, 24000, 0.25f), SampleFormat::Float32, error)) << error;
    const auto before = fs::file_size(path);

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    // 64 KiB is well below the new file's size of 48000 × 2 × 4 bytes.
    limited.rlim_cur = 64 * 1024;
    // The test ignores the limit's signal itself, so that a writer that does
    // not fails here rather than ending the test program.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool written = writeAudio(path, constant(2, 48000, 0.5f), SampleFormat::Float32, error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_FALSE(written);
    EXPECT_TRUE(std::regex_search(error, std::regex("writing .*kept.wav failed: File too large \\(.*kept.wav is left as it was\\)")))
        << error;
    EXPECT_EQ(fs::file_size(path), before);
    EXPECT_EQ(load(path).channels[1][23999], 0.25f);
    // No file with ".pending" in its name is left in the folder.
    for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(".pending"), std::string::npos) << "left: " << entry.path();

    // Writing through the link replaces the file it names and keeps the link.
    fs::create_symlink(path, scratch.path("link.wav"));
    ASSERT_TRUE(writeAudio(scratch.path("link.wav"), constant(1, 100, 0.125f), SampleFormat::Float32, error)) << error;
    EXPECT_TRUE(fs::is_symlink(scratch.path("link.wav")));
    EXPECT_EQ(load(path).channels[0][99], 0.125f);

    // A device is written in place and stays a character device.
    ASSERT_TRUE(writeAudio("/dev/null", constant(1, 100, 0.125f), SampleFormat::Float32, error)) << error;
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    // A folder as the output is refused with its own message.
    EXPECT_FALSE(writeAudio(scratch.dir.string(), constant(1, 100, 0.125f), SampleFormat::Float32, error));
    EXPECT_TRUE(std::regex_search(error, std::regex("it is a folder"))) << error;
}

// An input's rate outside 8000..384000 Hz is refused naming the rate, also
// one libsndfile cannot open at all (it would say "SF_INFO struct
// incomplete").
TEST(WavFile, RatesOutsideTheToolsRangeAreRefusedNamingTheRate) {
    Scratch scratch;
    // Builds a 44-byte-header float WAV by hand, so that any rate can be written, even one a
    // writer would refuse.
    auto floatWav = [&](const std::string& name, std::uint32_t rate) {
        const std::uint32_t frames = 480, channels = 1, data = frames * channels * 4;
        std::string bytes = "RIFF";
        // Appends the n low bytes of v in little-endian order.
        auto le = [&](std::uint32_t v, int n) {
            for (int i = 0; i < n; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 255));
        };
        le(36 + data, 4);
        bytes += "WAVEfmt ";
        // fmt chunk: 16 bytes, format 3 (IEEE float), channels, rate, bytes per second, block
        // align, 32 bits.
        le(16, 4), le(3, 2), le(channels, 2), le(rate, 4), le(rate * channels * 4, 4), le(channels * 4, 2), le(32, 2);
        bytes += "data";
        le(data, 4);
        bytes.append(data, '\0');
        std::FILE* f = std::fopen(scratch.path(name).c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return scratch.path(name);
    };
    // Refused, with the rate in the message: zero, just outside each end, and far beyond them up
    // to the largest 32-bit value.
    for (std::uint32_t rate : {0u, 7999u, 384001u, 10000000u, 4294967295u}) {
        Audio audio;
        std::string error, warning;
        EXPECT_FALSE(readInputAudio(floatWav("r.wav", rate), audio, error, warning)) << rate;
        EXPECT_NE(error.find("r.wav is at " + std::to_string(rate) + " Hz; the sample rates taken are 8000 to 384000 Hz"),
                  std::string::npos)
            << error;
    }
    // Both ends of 8000..384000 and a common rate in between are read.
    for (std::uint32_t rate : {8000u, 44100u, 384000u}) {
        Audio audio;
        std::string error, warning;
        EXPECT_TRUE(readInputAudio(floatWav("r.wav", rate), audio, error, warning)) << error;
        EXPECT_EQ(audio.sampleRate, rate);
    }
}

// A folder given as --plugin: the bundles in it are named, or what a
// bundle would need is; never a library path that does not exist.
TEST_F(RenderProbe, APluginFolderIsNamedForWhatItHolds) {
    // Two folders ending in .vst3 count as bundles and "notes" does not; "empty" holds nothing.
    fs::create_directories(scratch.path("plugins/B.vst3"));
    fs::create_directories(scratch.path("plugins/A b.vst3"));
    fs::create_directories(scratch.path("plugins/notes"));
    fs::create_directories(scratch.path("empty"));
    struct Case {
        std::string plugin;
        const char* says;
    };
    // Bundles are listed sorted; a trailing slash gives the same answer; an empty folder names the
    // library a bundle of that name would need.
    for (const Case& c : {Case{scratch.path("plugins"), "plugins is a folder of 2 bundles, not a bundle; give one of them: A b.vst3, B.vst3"},
                          Case{scratch.path("plugins/"), "is a folder of 2 bundles"},
                          Case{scratch.path("empty"), "empty is a folder but no VST3 bundle: it has no Contents/x86_64-linux/empty.so"}}) {
        std::string text;
        EXPECT_EQ(render({"--plugin", c.plugin, "--input", in, "--output", out}, &text), 1);
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
    }
}

// Refusals offer the texts a parameter takes: every choice of a stepped
// parameter once, the ends and default of a continuous one once each.
TEST(ValueTexts, ExamplesListEveryChoiceOnce) {
    const char* shapes[] = {"Bell", "Low Shelf", "High Shelf", "Low Cut", "High Cut", "Notch", "Band Pass", "Tilt Shelf", "All Pass"};
    // Maps a normalized value to one of the 9 shape names by round(v·8).
    auto shapeOf = [&](double v) { return std::string(shapes[static_cast<int>(std::lround(v * 8))]); };
    // With 8 steps, each of the 9 choices appears once.
    EXPECT_EQ(exampleTexts(8, 0.0, shapeOf),
              "\"Bell\", \"Low Shelf\", \"High Shelf\", \"Low Cut\", \"High Cut\", \"Notch\", \"Band Pass\", \"Tilt Shelf\", \"All Pass\"");
    auto db = [](double v) { return std::to_string(static_cast<int>(std::lround(-60 + 60 * v))) + " dB"; };
    // Continuous: both ends, and the default only when it differs from them; 0.0 is the lower end,
    // while 0.5 adds -30 dB.
    EXPECT_EQ(exampleTexts(0, 0.0, db), "\"-60 dB\", \"0 dB\"");
    EXPECT_EQ(exampleTexts(0, 0.5, db), "\"-60 dB\", \"-30 dB\", \"0 dB\"");
    EXPECT_EQ(exampleTexts(1, 0.0, [](double v) { return std::string(v < 0.5 ? "Off" : "On"); }), "\"Off\", \"On\"");
}

// A refused state is explained: the plug-in's result code and what differs
// from a state it writes (format mark, a header field, a cut).
TEST_F(RenderProbe, ARefusedStateSaysWhatWasWrong) {
    // The probe's state: "HPRB", version 1, 4 values, each a little-endian double.
    auto probeState = [](std::uint32_t version) {
        // "HPRB", version, count 4, then four 8-byte doubles: 4 + 4 + 4 + 32 = 44 bytes.
        std::vector<std::uint8_t> b = {'H', 'P', 'R', 'B'};
        for (std::uint32_t word : {version, 4u})
            for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
        for (double v : {0.5, 0.0, 0.0, 0.0}) {
            std::uint64_t bits;
            std::memcpy(&bits, &v, 8);
            for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
        }
        return b;
    };
    auto cut = probeState(1);
    // 30 bytes: the header and part of the values.
    cut.resize(30);
    auto longer = probeState(1);
    // One byte more than a whole state, 45.
    longer.push_back(0);
    struct Case {
        std::vector<std::uint8_t> bytes;
        int exit;
        const char* says;
    };
    // The good state loads and exits 0; a refused one exits 2, with the plug-in's result code and
    // where the file differs from the plug-in's own state.
    const Case cases[] = {
        {probeState(1), 0, "state: .* \\(44 bytes\\) loaded"},
        {{'M', 'I', 'D', '1', 1, 0, 0, 0}, 2,
         "refused the state in .* \\(setState returned kResultFalse\\): its format mark differs: the file \\(8 bytes\\) "
         "begins \"MID1\" \\(4D 49 44 31\\), the state this plug-in writes now begins \"HPRB\" \\(48 50 52 42\\)"},
        {probeState(2), 2, "has this plug-in's format mark \"HPRB\" .* first differs .* at byte 4 \\(in the header: a "
                           "version, size or checksum field\\); the file holds 44 bytes, the plug-in's own state 44 bytes"},
        {cut, 2, "the file is cut short: its 30 bytes are the start of a state like the plug-in's own \\(44 bytes\\)"},
        {longer, 2, "the file holds 45 bytes, a whole state of the plug-in's own 44 bytes followed by more data"},
    };
    const std::string state = scratch.path("probe.state");
    for (const Case& c : cases) {
        {
            std::FILE* f = std::fopen(state.c_str(), "wb");
            std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
            std::fclose(f);
        }
        std::string text;
        // Every case writes the state file anew before rendering with it.
        EXPECT_EQ(render({"--plugin", probeBundle(), "--input", in, "--output", out, "--state", state}, &text), c.exit);
        EXPECT_TRUE(std::regex_search(text, std::regex(c.says))) << text;
    }
}

// Automation points are steps at their samples for a plug-in that reads
// points as VST3 ramps (the probe's Gain): every block size gives the same
// output. A point after the end is reported, not dropped silently.
TEST_F(RenderProbe, AutomationStepsDoNotDependOnTheBlockSize) {
    std::vector<std::vector<float>> first;
    // Blocks of 1 and 999 put the points at 700, 1000 and 1001 on, inside and across block edges.
    for (const char* block : {"512", "64", "1", "4096", "999"}) {
        std::string text;
        ASSERT_EQ(render({"--plugin", probeBundle(), "--input", in, "--output", out, "--block-size", block,
                          "--automate-norm", "Gain=700smp:0.25,1000smp:1,1001smp:0.5", "--automate", "Side Mix=0:0,2500smp:50"},
                         &text),
                  0)
            << text;
        Audio a = load(out);
        EXPECT_FLOAT_EQ(a.channels[0][699], 0.5f) << block;
        EXPECT_FLOAT_EQ(a.channels[0][700], 0.25f) << block;
        EXPECT_FLOAT_EQ(a.channels[0][999], 0.25f) << block;
        EXPECT_FLOAT_EQ(a.channels[0][1000], 1.0f) << block;
        EXPECT_FLOAT_EQ(a.channels[0][1001], 0.5f) << block;
        // Every other block size must give output identical to the first.
        if (first.empty()) first = a.channels;
        else EXPECT_EQ(a.channels, first) << block;
    }
    std::string text;
    // 5000 samples is past the 4000 rendered; the warning shows 5000/48000 = 0.104 s and
    // 4000/48000 = 0.083 s.
    ASSERT_EQ(render({"--plugin", probeBundle(), "--input", in, "--output", out, "--automate-norm", "Gain=100smp:0.25,5000smp:1"}, &text), 0);
    EXPECT_TRUE(std::regex_search(text, std::regex("warning: the automation point Gain = \"2.000\" at sample 5000 \\(0.104 s\\) "
                                                   "lies after the end of the render \\(4000 samples, 0.083 s with the tail\\); it was not sent")))
        << text;
    EXPECT_EQ(text.find("sample 99 "), std::string::npos) << text;  // the held value is not listed as a point
}

// Times too far ahead for any sample position are never placed at sample 0:
// points and notes are reported as lying after the end, a start position is
// refused. Times just inside a render still land where they say.
TEST_F(RenderProbe, TimesBeyondAnySamplePositionAreNotPlacedAtTheStart) {
    struct Case {
        std::vector<std::string> args;
        int exit;
        const char* says;
    };
    // Points and notes far ahead only warn, exit 0; a start that far ahead is refused, exit 1.
    const Case cases[] = {
        {{"--automate-norm", "Gain=1e15:1"}, 0,
         "warning: the automation point Gain = \"2.000\" at 1e\\+15 s \\(beyond any sample position\\) lies after the end of the render"},
        {{"--automate-norm", "Gain=1e300:1"}, 0, "at 1e\\+300 s \\(beyond any sample position\\) lies after the end"},
        {{"--automate-norm", "Gain=2e14bar:1"}, 0, "at 2e\\+14 bar \\(beyond any sample position\\) lies after the end"},
        {{"--automate-norm", "Gain=1e20smp:1"}, 0, "at 1e\\+20 smp \\(beyond any sample position\\) lies after the end"},
        {{"--note", "1e300"}, 0, "warning: 1 note lies after the end of the render \\(4000 samples\\); not sent"},
        {{"--note", "1e15", "--note", "1e16"}, 0, "warning: 2 notes lie after the end of the render"},
        {{"--start", "1e15"}, 1, "--start 1e\\+15 s lies beyond any project position \\(at most 9007199254740991 samples"},
        {{"--start", "1e300q"}, 1, "--start 1e\\+300 q lies beyond any project position"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--plugin", probeBundle(), "--input", in, "--output", out};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string text;
        EXPECT_EQ(render(args, &text), c.exit) << c.args[0] << " " << c.args[1];
        EXPECT_TRUE(std::regex_search(text, std::regex(c.says))) << text;
        // When the run succeeds, its output is also checked sample by sample at both ends.
        if (c.exit == 0) {
            // Nothing reached the plug-in: the gain stays at its default all through.
            Audio a = load(out);
            ASSERT_EQ(a.frames(), 4000u);
            EXPECT_FLOAT_EQ(a.channels[0][0], 0.5f) << c.args[1];
            EXPECT_FLOAT_EQ(a.channels[0][3999], 0.5f) << c.args[1];
        }
    }
}
