/*
 * Tests the plot tool's analysis helpers, its command-line parser and drawPlot, and its axis
 * ticks. The sine helper makes mono test signals; most tests write WAV files into a per-process
 * temporary folder, parse an argument list with parsePlotOptions and pass the result to drawPlot.
 * The checks compare numbers, the PNG size, warnings, and error text matched as regular
 * expressions. Each file-writing test removes its folder at the end.
 */
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <regex>

#include "tools/audio/wav_file.h"
#include "tools/plot/analysis.h"
#include "tools/plot/axis_ticks.h"
#include "tools/plot/chart.h"
#include "tools/plot/plot_options.h"

using namespace vask::tools;
using namespace vask::tools::plot;
namespace fs = std::filesystem;

// Cairo's toy text keeps fontconfig's process-wide caches, which are never
// freed; the leak checker of sanitizer builds ignores them.
extern "C" const char* __lsan_default_suppressions() {
    // Each line is one leak:pattern entry; the sanitizer matches the pattern against the libraries
    // in a leaked allocation's stack.
    return "leak:libfontconfig.so\nleak:libcairo.so\nleak:libfreetype.so\n";
}

namespace {
// Mono test tone: sample i is amplitude·sin(2π·frequency·i / rate), so amplitude 1.0 peaks at full
// scale.
Audio sine(double frequency, double amplitude, std::size_t frames, double rate = 48000) {
    Audio a;
    a.sampleRate = rate;
    a.resize(1, frames);
    for (std::size_t i = 0; i < frames; ++i)
        a.channels[0][i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * i / rate));
    return a;
}
}  // namespace

TEST(PlotAnalysis, SpectrumReadsAFullScaleSineAtZeroDb) {
    // The test expects bins 48000/8192 ≈ 5.86 Hz apart, so a tone of 100 bins (about 585.9 Hz)
    // lies exactly on bin 100 with no spread into its neighbours.
    const double bin = 48000.0 / 8192.0;
    Audio a = sine(100 * bin, 1.0, 48000);
    Spectrum s = magnitudeSpectrum(a, {0, a.frames()});
    // Full scale reads 0 dB, and a bin 200 away stays below -60 dB; amplitude 0.1 reads
    // 20·log10(0.1) = -20 dB.
    EXPECT_NEAR(s.db[100], 0.0, 0.05);
    EXPECT_LT(s.db[300], -60.0);
    Audio quiet = sine(100 * bin, 0.1, 48000);
    EXPECT_NEAR(magnitudeSpectrum(quiet, {0, quiet.frames()}).db[100], -20.0, 0.05);
}

TEST(PlotAnalysis, GainTraceEnvelopeAndColumns) {
    // At 48 kHz a 500 Hz cycle is 96 samples, so a 480-sample window holds exactly 5 cycles.
    Audio in = sine(500, 0.5, 4800);  // whole cycles in each window
    Audio out = in;
    for (auto& x : out.channels[0]) x *= 0.5f;
    for (std::size_t i = 2400; i < 4800; ++i) in.channels[0][i] = out.channels[0][i] = 0.f;  // silence
    // Output over input in 480-sample steps across 4800 samples gives 10 values; the first is
    // 20·log10(0.5) = -6.0206 dB.
    auto trace = gainTrace(out, in, {0, 4800}, 480, 480);
    ASSERT_EQ(trace.size(), 10u);
    EXPECT_NEAR(trace[0], -6.0206, 1e-3);
    // The last window lies in the zeroed half, where both signals are silent.
    EXPECT_TRUE(std::isnan(trace[9]));  // no input, no ratio

    auto rms = rmsEnvelope(in, {0, 2400}, 480, 480);
    // The RMS of a sine of peak 0.5 is 0.5/√2 ≈ 0.354.
    EXPECT_NEAR(rms[1], 0.5 / std::sqrt(2.0), 1e-3);

    // Four columns over 2400 samples are 600 samples each, about 6 cycles, so each column reaches
    // both peaks of ±0.5.
    auto columns = columnExtents(in.channels[0], {0, 2400}, 4);
    EXPECT_NEAR(columns[0].max, 0.5f, 1e-3f);
    EXPECT_NEAR(columns[0].min, -0.5f, 1e-3f);
}

TEST(Plot, DrawsEveryPanelKindIntoAPngOfTheRightSize) {
    // The process id keeps the folders of test runs that run at the same time apart.
    fs::path dir = fs::temp_directory_path() / ("plot_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string error;
    Audio in = sine(220, 0.5, 48000);
    Audio out = in;
    // The output is the input under a linear ramp from 0 to 1, so the envelope and gain panels
    // show a change.
    for (std::size_t i = 0; i < out.frames(); ++i) out.channels[0][i] *= static_cast<float>(i) / out.frames();
    ASSERT_TRUE(writeAudio((dir / "in.wav").string(), in, SampleFormat::Float32, error));
    ASSERT_TRUE(writeAudio((dir / "out.wav").string(), out, SampleFormat::Float32, error));
    {
        std::FILE* f = std::fopen((dir / "trace.txt").c_str(), "w");
        // The third data line separates its values with a comma as well as a space; drawPlot still
        // succeeds with it below.
        std::fputs("# time gain\n0 0\n0.5 -3\n1.0, -6\n", f);
        std::fclose(f);
    }
    const std::string png = (dir / "p.png").string();
    // Five panel options, in order wave, envelope, gain, trace, spectrum; --label names the panel
    // just before it.
    std::vector<std::string> args = {"plot", "--output", png, "--width", "600", "--panel-height", "120", "--title",
                                     "t", "--wave", (dir / "in.wav").string(), "--label", "in",
                                     "--envelope", (dir / "in.wav").string() + "," + (dir / "out.wav").string(),
                                     "--gain", (dir / "out.wav").string() + "," + (dir / "in.wav").string(),
                                     "--trace", (dir / "trace.txt").string(), "--spectrum", (dir / "in.wav").string(),
                                     "--grid-bpm", "120", "--start", "0.1", "--end", "0.9"};
    std::vector<const char*> argv;
    // The pointers borrow from args, which must outlive argv.
    for (const auto& a : args) argv.push_back(a.c_str());
    PlotOptions options;
    bool help = false;
    ASSERT_TRUE(parsePlotOptions(static_cast<int>(argv.size()), argv.data(), options, error, help)) << error;
    EXPECT_EQ(options.panels[0].label, "in");
    // Without --label, a gain panel is named from the file names of its pair, output first.
    EXPECT_EQ(options.panels[2].label, "gain out.wav / in.wav");
    ASSERT_TRUE(drawPlot(options, error)) << error;

    cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(image), 600);
    // Five panels of 120 pixels each, plus 30 more rows above them.
    EXPECT_EQ(cairo_image_surface_get_height(image), 30 + 5 * 120);
    cairo_surface_destroy(image);

    // Refusals: a missing file, a malformed option.
    options.panels[0].files[0] = (dir / "missing.wav").string();
    EXPECT_FALSE(drawPlot(options, error));
    // --gain takes two files joined by a comma, so a single file is refused while parsing.
    const char* bad[] = {"plot", "--output", "x.png", "--gain", "only-one.wav"};
    PlotOptions o2;
    EXPECT_FALSE(parsePlotOptions(5, bad, o2, error, help));
    fs::remove_all(dir);
}

// What plot refuses instead of drawing something misleading: a range after
// the end of a file or a file with no frames (a flat line), a picture size
// or window out of its range (said with the range), a name whose extension
// is not the PNG written, an output that is one of its own inputs (by name
// or through a link), an argument that belongs to no option.
TEST(Plot, RefusesWhatItWouldDrawOrNameWrongly) {
    // The cases below share one-second.wav, an empty WAV, and a trace file named like a PNG.
    fs::path dir = fs::temp_directory_path() / ("plot_refusals_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string error;
    const std::string wav = (dir / "one-second.wav").string();
    ASSERT_TRUE(writeAudio(wav, sine(220, 0.5, 48000), SampleFormat::Float32, error));
    const std::string png = (dir / "p.png").string();
    Audio nothing;
    // Two channels but zero frames: a valid file with no audio in it.
    nothing.resize(2, 0);
    const std::string empty = (dir / "empty.wav").string();
    ASSERT_TRUE(writeAudio(empty, nothing, SampleFormat::Float32, error)) << error;
    // A trace whose name ends in .png, and a link to it.
    const std::string trace = (dir / "tr.png").string();
    const std::string traceText = "0 0\n0.5 -3\n1 -6\n";
    {
        std::FILE* f = std::fopen(trace.c_str(), "w");
        std::fputs(traceText.c_str(), f);
        std::fclose(f);
    }
    // alias.png points at tr.png, so the same file has to be found through the link as well.
    fs::create_symlink(trace, dir / "alias.png");
    struct Case {
        std::vector<std::string> args;
        const char* says;  // empty: accepted and drawn
    };
    // Options follow "plot"; says is a regular expression searched for in the error. Upper-case
    // P.PNG and one-second.wav.png are accepted: the extension test ignores case, and a different
    // name is not an input.
    const Case cases[] = {
        {{"--output", png, "--wave", wav, "--start", "2", "--end", "3"}, "starts at 2.000 s, after the end of .*one-second.wav \\(1.000 s\\)"},
        {{"--output", png, "--envelope", wav, "--start", "1"}, "after the end of"},
        {{"--output", png, "--wave", wav, "--start", "0.5", "--end", "3"}, ""},
        {{"--output", png, "--wave", wav, "--width", "100000"}, "--width wants a whole number from 200 to 20000 \\(not 100000\\)"},
        {{"--output", png, "--wave", wav, "--width", "12.5"}, "--width wants a whole number from 200 to 20000"},
        {{"--output", png, "--wave", wav, "--panel-height", "5000"}, "--panel-height wants a whole number from 60 to 2000"},
        {{"--output", png, "--wave", wav, "--beats-per-bar", "0"}, "--beats-per-bar wants a whole number from 1 to 32"},
        {{"--output", (dir / "p.jpg").string(), "--wave", wav}, "p.jpg does not end in .png; plot writes PNG pictures only"},
        {{"--output", (dir / "p").string(), "--wave", wav}, "does not end in .png"},
        {{"--output", (dir / "P.PNG").string(), "--wave", wav}, ""},
        {{"--output", png, "--wave", empty}, "empty.wav is empty: it holds no audio frames"},
        {{"--output", png, "--wave", wav, "--gain", wav + "," + empty}, "empty.wav is empty"},
        {{"--output", trace, "--trace", trace}, "--output .*tr.png is the same file as --trace .*tr.png"},
        {{"--output", (dir / "alias.png").string(), "--wave", wav, "--trace", trace},
         "--output .*alias.png is the same file as --trace .*tr.png"},
        {{"--output", wav + ".png", "--wave", wav}, ""},
        {{"--output", png, "--wave", wav, "--window-ms", "0"}, "--window-ms wants more than 0 and at most 10000 ms \\(not 0\\)"},
        {{"--output", png, "--wave", wav, "--window-ms", "10000.5"}, "--window-ms wants more than 0 and at most 10000 ms"},
        {{"--output", png, "--wave", wav, "--window-ms", "0.01"}, ""},
        {{"--output", png, "--wave", wav, "stereo16.wav"}, "unexpected argument stereo16.wav"},
        {{"--output", png, "--wave", wav, "-x"}, "unknown option -x"},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv{"plot"};
        for (const auto& a : c.args) argv.push_back(a.c_str());
        PlotOptions options;
        bool help = false;
        error.clear();
        // drawPlot runs only when parsing succeeded, and both write to the same error string.
        const bool ok = parsePlotOptions(static_cast<int>(argv.size()), argv.data(), options, error, help) &&
                        drawPlot(options, error);
        if (*c.says == 0) {
            // The fourth argument identifies the case when it fails.
            EXPECT_TRUE(ok) << c.args[3] << ": " << error;
        } else {
            EXPECT_FALSE(ok) << c.says;
            // Parentheses in the expected text are escaped because says is a regular expression.
            EXPECT_TRUE(std::regex_search(error, std::regex(c.says))) << error;
        }
    }
    // The refused .jpg name never reaches the disk.
    EXPECT_FALSE(fs::exists(dir / "p.jpg"));
    // The trace that was named as the output is as it was.
    std::ifstream kept(trace);
    // Refusing an output that is also the trace happens before anything is written, so the trace's
    // bytes are unchanged.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), traceText);
    fs::remove_all(dir);
}

// A WAV cut short (its header declares more frames than the file holds) is
// drawn as far as it goes, with the warning render gives for it.
TEST(Plot, AFileCutShortIsDrawnWithAWarning) {
    // The last test writes a WAV whose header overstates its length and checks the warning
    // drawPlot returns.
    fs::path dir = fs::temp_directory_path() / ("plot_cut_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string error;
    const std::string wav = (dir / "short.wav").string();
    ASSERT_TRUE(writeAudio(wav, sine(220, 0.5, 48000), SampleFormat::Float32, error));
    // A mono float32 frame is 4 bytes, so cutting 4·43200 bytes removes 43200 frames and leaves
    // 4800.
    fs::resize_file(wav, fs::file_size(wav) - 4 * 43200);  // 4800 of the 48000 frames left
    PlotOptions options;
    options.output = (dir / "p.png").string();
    options.panels.push_back({PanelSpec::Kind::Wave, {wav}, "short"});
    std::vector<std::string> warnings;
    // The third argument gathers warnings, which do not fail the draw.
    ASSERT_TRUE(drawPlot(options, error, &warnings)) << error;
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(std::regex_search(warnings[0], std::regex("short.wav is cut short: its header declares 48000 frames, "
                                                          "the file holds 4800; used the 4800 frames present")))
        << warnings[0];
    EXPECT_TRUE(fs::exists(options.output));
    // A whole file draws without one.
    ASSERT_TRUE(writeAudio(wav, sine(220, 0.5, 4800), SampleFormat::Float32, error));
    warnings.clear();
    ASSERT_TRUE(drawPlot(options, error, &warnings)) << error;
    EXPECT_TRUE(warnings.empty());
    fs::remove_all(dir);
}

// A gain axis over -3.3..9.4 dB ticks every 5 dB; the zero line reads
// "0 dB" (a tick made as ceil(-0.66) x 5, or by adding steps up, came out
// as -0 and read "-0 dB").
TEST(PlotAxis, TicksAreWholeMultiplesAndZeroReadsZero) {
    struct Case {
        double from, to, step;
        int decimals;
        std::vector<std::string> labels;
    };
    // Each case lists the labels of the multiples of step inside from..to; the reversed range
    // 9.4..-3.3 yields the same ticks as -3.3..9.4.
    const Case cases[] = {
        {-3.3, 9.4, 5.0, 0, {"0 dB", "5 dB"}},
        {9.4, -3.3, 5.0, 0, {"0 dB", "5 dB"}},
        {-0.7, 0.5, 0.2, 1, {"-0.6 dB", "-0.4 dB", "-0.2 dB", "0.0 dB", "0.2 dB", "0.4 dB"}},
        {-0.35, 0.05, 0.1, 1, {"-0.3 dB", "-0.2 dB", "-0.1 dB", "0.0 dB"}},
        {-24.0, 0.0, 10.0, 0, {"-20 dB", "-10 dB", "0 dB"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> labels;
        for (double v : tickValues(c.from, c.to, c.step)) labels.push_back(tickLabel(v, c.decimals, " dB"));
        EXPECT_EQ(labels, c.labels) << c.from << ".." << c.to << " by " << c.step;
    }
    // A tiny negative value rounds to zero and is printed without a sign.
    EXPECT_EQ(tickLabel(-1e-16, 0, " dB"), "0 dB");
    // -0.04 at one decimal rounds to zero and reads 0.0, while -0.05 at two decimals is nonzero
    // and keeps its sign.
    EXPECT_EQ(tickLabel(-0.04, 1, " s"), "0.0 s");
    EXPECT_EQ(tickLabel(-0.05, 2, " s"), "-0.05 s");
    // A zero step gives no ticks instead of looping forever.
    EXPECT_TRUE(tickValues(0.0, 1.0, 0.0).empty());
}
