#include "testsupport/golden.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <iterator>
#include <sstream>

#include "testsupport/test_paths.h"
#include "tools/audio/wav_file.h"
#include "tools/plot/chart.h"

namespace vask::testing {

namespace {

constexpr char kMagic[4] = {'V', 'G', 'F', '1'};
constexpr std::size_t kHeaderSize = 4 + 4 + 4 + 4 + 8;
// Far more than any fixture needs; a guard against a corrupt count.
constexpr std::uint32_t kMaxValues = 1u << 22;

void putU32(std::vector<unsigned char>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
std::uint32_t getU32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
template <typename T, typename Bits>
void putBits(std::vector<unsigned char>& out, T value) {
    Bits bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (std::size_t i = 0; i < sizeof bits; ++i) out.push_back(static_cast<unsigned char>(bits >> (8 * i)));
}
template <typename T, typename Bits>
T getBits(const unsigned char* p) {
    Bits bits = 0;
    for (std::size_t i = 0; i < sizeof bits; ++i) bits |= static_cast<Bits>(p[i]) << (8 * i);
    T value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// True when VASK_REGENERATE_GOLDEN asks for this fixture to be rewritten.
bool regenerating(const std::string& fixturePath) {
    const char* value = std::getenv("VASK_REGENERATE_GOLDEN");
    if (!value || !*value || std::strcmp(value, "0") == 0) return false;
    return std::strcmp(value, "1") == 0 || fixturePath.find(value) != std::string::npos;
}

bool readFile(const std::filesystem::path& path, std::vector<unsigned char>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool writeFile(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// The kept frames held for `stride` frames each, at the render's own rate,
// so the plot's time axis and waveform read like the render's.
tools::Audio asAudio(const GoldenFixture& f) {
    tools::Audio audio;
    audio.sampleRate = f.sampleRate;
    const std::size_t stride = std::max<std::size_t>(f.stride, 1);
    for (const auto& channel : f.channels) {
        std::vector<float> held;
        held.reserve(channel.size() * stride);
        for (float x : channel) held.insert(held.end(), stride, x);
        audio.channels.push_back(std::move(held));
    }
    return audio;
}

// Writes <stem>-stored.wav, -new.wav, -diff.wav and <stem>.png (the three
// stacked) for whoever reviews the change; returns what it wrote.
std::string writeReview(const std::string& fixturePath, const GoldenFixture& stored, const GoldenFixture& fresh,
                        const std::string& summary) {
    const std::filesystem::path folder = buildPath("golden-diff");
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    std::string stem = fixturePath;
    std::replace(stem.begin(), stem.end(), '/', '_');
    if (auto dot = stem.rfind('.'); dot != std::string::npos) stem.resize(dot);
    const auto base = (folder / stem).string();

    GoldenFixture diff;
    if (!stored.channels.empty()) diff = fresh;
    float largest = 0.0f;
    for (std::size_t c = 0; c < diff.channels.size(); ++c)
        for (std::size_t i = 0; i < diff.channels[c].size(); ++i) {
            diff.channels[c][i] -= c < stored.channels.size() && i < stored.channels[c].size() ? stored.channels[c][i] : 0.0f;
            if (std::isfinite(diff.channels[c][i])) largest = std::max(largest, std::fabs(diff.channels[c][i]));
        }
    // Small differences are drawn magnified by a power of ten, named in the label.
    double magnify = 1.0;
    if (largest > 0.0f && largest < 0.1f) magnify = std::pow(10.0, std::floor(std::log10(1.0 / largest)));
    for (auto& channel : diff.channels)
        for (float& x : channel) x = static_cast<float>(x * magnify);
    std::ostringstream diffLabel;
    diffLabel << "new - stored";
    if (magnify != 1.0) diffLabel << " (x " << magnify << ")";

    std::string error;
    const std::pair<const GoldenFixture*, const char*> files[] = {{&stored, "-stored.wav"}, {&fresh, "-new.wav"},
                                                                  {&diff, "-diff.wav"}};
    for (const auto& [fixture, suffix] : files)
        if (!fixture->channels.empty() && !tools::writeAudio(base + suffix, asAudio(*fixture), tools::SampleFormat::Float32, error))
            return "could not write the review files: " + error;

    tools::plot::PlotOptions plot;
    plot.output = base + ".png";
    plot.title = fixturePath + ": " + summary;
    plot.panelHeight = 180;
    const std::string diffText = diffLabel.str();
    const std::pair<const char*, const char*> panels[] = {{"-stored.wav", "stored"}, {"-new.wav", "new"},
                                                          {"-diff.wav", diffText.c_str()}};
    for (const auto& [suffix, label] : panels) {
        if (!std::filesystem::exists(base + suffix)) continue;
        tools::plot::PanelSpec panel;
        panel.files = {base + suffix};
        panel.label = label;
        plot.panels.push_back(panel);
    }
    try {
        if (!tools::plot::drawPlot(plot, error)) return "wrote " + base + "-*.wav (no plot: " + error + ")";
    } catch (const std::exception& e) {
        return "wrote " + base + "-*.wav (no plot: " + e.what() + ")";
    }
    return "review " + plot.output + (stored.channels.empty() ? " (the new render; WAV beside it)" : " (stored, new, difference; WAVs beside it)");
}

}  // namespace

GoldenRender monoRender(std::vector<float> samples, double sampleRate) {
    GoldenRender render;
    render.sampleRate = sampleRate;
    render.channels.push_back(std::move(samples));
    return render;
}

std::vector<unsigned char> encodeGolden(const GoldenFixture& f) {
    std::vector<unsigned char> out(std::begin(kMagic), std::end(kMagic));
    const std::size_t frames = f.channels.empty() ? 0 : f.channels[0].size();
    putU32(out, static_cast<std::uint32_t>(f.channels.size()));
    putU32(out, static_cast<std::uint32_t>(frames));
    putU32(out, static_cast<std::uint32_t>(f.stride));
    putBits<double, std::uint64_t>(out, f.sampleRate);
    for (const auto& channel : f.channels)
        for (float x : channel) putBits<float, std::uint32_t>(out, x);
    return out;
}

bool decodeGolden(const std::vector<unsigned char>& bytes, GoldenFixture& out, std::string& error) {
    if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kMagic, 4) != 0) {
        error = "not a golden fixture (no VGF1 head)";
        return false;
    }
    const std::uint32_t channels = getU32(bytes.data() + 4);
    const std::uint32_t frames = getU32(bytes.data() + 8);
    const std::uint32_t stride = getU32(bytes.data() + 12);
    const double rate = getBits<double, std::uint64_t>(bytes.data() + 16);
    if (channels == 0 || stride == 0 || !(rate > 0.0) || !std::isfinite(rate) ||
        static_cast<std::uint64_t>(channels) * frames > kMaxValues) {
        error = "golden fixture head out of range";
        return false;
    }
    if (bytes.size() != kHeaderSize + 4ull * channels * frames) {
        error = "golden fixture length does not match its head";
        return false;
    }
    GoldenFixture f;
    f.sampleRate = rate;
    f.stride = stride;
    f.channels.assign(channels, std::vector<float>(frames));
    const unsigned char* p = bytes.data() + kHeaderSize;
    for (auto& channel : f.channels)
        for (float& x : channel) {
            x = getBits<float, std::uint32_t>(p);
            p += 4;
        }
    out = std::move(f);
    return true;
}

GoldenFixture decimate(const GoldenRender& render, std::size_t stride) {
    GoldenFixture f;
    f.sampleRate = render.sampleRate;
    f.stride = std::max<std::size_t>(stride, 1);
    for (const auto& channel : render.channels) {
        std::vector<float> kept;
        kept.reserve(channel.size() / f.stride + 1);
        for (std::size_t i = 0; i < channel.size(); i += f.stride) kept.push_back(channel[i]);
        f.channels.push_back(std::move(kept));
    }
    return f;
}

GoldenDifference compareGolden(const GoldenFixture& stored, const GoldenFixture& fresh, const GoldenOptions& options) {
    GoldenDifference d;
    d.shapeDiffers = stored.channels.size() != fresh.channels.size() || stored.stride != fresh.stride ||
                     stored.sampleRate != fresh.sampleRate;
    for (std::size_t c = 0; c < std::min(stored.channels.size(), fresh.channels.size()); ++c) {
        const auto& a = stored.channels[c];
        const auto& b = fresh.channels[c];
        if (a.size() != b.size()) d.shapeDiffers = true;
        for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
            const double error = std::fabs(static_cast<double>(b[i]) - static_cast<double>(a[i]));
            // NaN never matches, and a NaN error counts as the largest.
            const bool within = error <= options.absolute + options.relative * std::fabs(static_cast<double>(a[i]));
            if (!within) {
                if (d.mismatches == 0 || i * stored.stride < d.firstFrame) {
                    d.firstChannel = c;
                    d.firstFrame = i * stored.stride;
                    d.firstStored = a[i];
                    d.firstNew = b[i];
                }
                ++d.mismatches;
            }
            if (!(error <= d.maxError)) {
                d.maxError = std::isnan(error) ? std::numeric_limits<double>::infinity() : error;
                d.maxFrame = i * stored.stride;
            }
        }
    }
    return d;
}

std::string GoldenDifference::summary() const {
    std::ostringstream s;
    if (shapeDiffers) s << "shape differs (channels, frames, stride or rate); ";
    if (mismatches == 0) {
        s << "all samples within tolerance, max error " << maxError;
        return s.str();
    }
    s << mismatches << " samples differ; first at frame " << firstFrame << " channel " << firstChannel
      << " (stored " << firstStored << ", new " << firstNew << "); max error " << maxError << " at frame "
      << maxFrame;
    return s.str();
}

::testing::AssertionResult matchesGolden(const std::string& fixturePath, const GoldenRender& render,
                                         const GoldenOptions& options) {
    const GoldenFixture fresh = decimate(render, options.stride);
    const auto path = sourcePath(fixturePath);
    std::vector<unsigned char> bytes;
    GoldenFixture stored;
    std::string error;
    const bool haveStored = readFile(path, bytes) && decodeGolden(bytes, stored, error);

    if (regenerating(fixturePath)) {
        // Only a fixture the render departs from beyond the tolerance (or a
        // missing one) is rewritten; one within it stays byte for byte.
        const GoldenDifference d = haveStored ? compareGolden(stored, fresh, options) : GoldenDifference{};
        if (haveStored && d.mismatches == 0 && !d.shapeDiffers) return ::testing::AssertionSuccess();
        if (!writeFile(path, encodeGolden(fresh)))
            return ::testing::AssertionFailure() << "could not write the fixture " << path;
        // A rewrite fails the check on purpose: a test runner shows a failing
        // test's output (ctest --output-on-failure), so the rewrite is seen
        // and reviewed; the next run without the switch passes.
        const std::string summary = haveStored ? d.summary() : std::string("new fixture");
        return ::testing::AssertionFailure()
               << "[golden] regenerated " << fixturePath << ": " << summary << "\n  "
               << writeReview(fixturePath, haveStored ? stored : GoldenFixture{}, fresh, summary)
               << "\n  (this run fails on purpose to show the rewrite: review it, then run again without "
                  "VASK_REGENERATE_GOLDEN)";
    }
    if (!haveStored)
        return ::testing::AssertionFailure()
               << "golden fixture " << path << " is missing or unreadable (" << (error.empty() ? "no file" : error)
               << "); run the test with VASK_REGENERATE_GOLDEN=1 to write it, then review it";
    const GoldenDifference d = compareGolden(stored, fresh, options);
    if (d.mismatches == 0 && !d.shapeDiffers) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << fixturePath << " (tolerance " << options.absolute << " + "
                                         << options.relative << " x |stored|): " << d.summary() << "\n  "
                                         << writeReview(fixturePath, stored, fresh, d.summary());
}

}  // namespace vask::testing
