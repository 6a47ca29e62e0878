// orblen-lane: runs the ORBLEN engine over a WAV file under a playing host
// transport and writes the modulation lane of one module as a text trace
// ("seconds value" per block) for tools/plot, and optionally the engine's
// output, to compare with a render of the bundle.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "orblen/engine/orblen_engine.h"
#include "tools/audio/wav_file.h"
#include "tools/options/output_file.h"

namespace {

using namespace vask::orblen;

// Printed to stderr for an unknown option, for --help and when --input or --trace is missing.
const char* kUsage = R"(usage: orblen-lane --input IN.wav --trace OUT.txt [options]
  --module ID        module whose lane is traced (reverb, delay, ..., compressor; volume)
  --band B           lane: -1 full band (default), 0 low, 1 mid, 2 high
  --set ID=VALUE     a parameter by identifier and plain value (repeatable), e.g. volume_on=1
  --tempo BPM        host tempo (120), 4/4, playing from position 0
  --block N          block size (64)
  --latency 0|1      latency mode (1, as a fresh plug-in instance)
  --output OUT.wav   also write the engine's output (latency removed)
)";

// Returns the process exit status so that callers can write "return fail(...)".
int fail(const std::string& message) {
    std::fprintf(stderr, "orblen-lane: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // The defaults match the usage text: the volume module, full band, 64-sample blocks, 120 BPM
    // and latency mode on.
    std::string input, trace, output, module = "volume";
    int band = -1, block = 64;
    double tempo = 120.0;
    bool latency = true;
    std::vector<std::pair<std::string, float>> settings;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A flag given last with no value reads as an empty string. So "--band" alone becomes 0
        // (low), "--tempo" becomes 0 BPM, and "--latency" stays on because "" is not "0".
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (a == "--input") input = next();
        else if (a == "--trace") trace = next();
        else if (a == "--output") output = next();
        else if (a == "--module") module = next();
        else if (a == "--band") band = std::atoi(next().c_str());
        else if (a == "--block") block = std::max(1, std::atoi(next().c_str()));
        else if (a == "--tempo") tempo = std::atof(next().c_str());
        else if (a == "--latency") latency = next() != "0";
        else if (a == "--set") {
            const std::string s = next();
            const auto eq = s.find('=');
            if (eq == std::string::npos) return fail("--set wants ID=VALUE");
            // strtof parses what follows '=', and text that is not a number gives 0. The
            // identifier is checked later against the parameter store.
            settings.emplace_back(s.substr(0, eq), std::strtof(s.c_str() + eq + 1, nullptr));
        } else {
            std::fputs(kUsage, stderr);
            // Any option the loop does not know ends the run. Only --help exits with 0.
            return a == "--help" ? 0 : 1;
        }
    }
    if (input.empty() || trace.empty()) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    // The loop does not stop at a match, so with duplicate IDs the last module wins.
    int moduleIndex = -1;
    for (int m = 0; m < kModuleCount; ++m)
        if (module == moduleTable[static_cast<std::size_t>(m)].id) moduleIndex = m;
    if (moduleIndex < 0) return fail("unknown module " + module);

    vask::tools::Audio in;
    std::string error;
    if (!vask::tools::readAudio(input, in, error)) return fail(error);
    PlainParameterStore store;
    for (const auto& [id, v] : settings)
        if (!store.set(id, v)) return fail("unknown parameter " + id);
    auto engine = std::make_unique<OrblenEngine>();
    engine->bindParameters(store.lookup());
    engine->bindChangeCount(store.changeCount());
    engine->prepare(in.sampleRate, latency);
    // In latency mode the engine's output lags its input by this many samples. The loop below
    // feeds extra zeros and shifts the output back by the same amount.
    const int delay = latency ? latencyForRate(in.sampleRate) : 0;

    const std::size_t frames = in.frames();
    // For example, 1000 frames with a delay of 256 give 1256 samples: 20 blocks of 64, the last
    // with n = 40.
    const std::size_t total = frames + static_cast<std::size_t>(delay);
    vask::tools::Audio out;
    out.sampleRate = in.sampleRate;
    out.resize(2, frames);
    std::vector<float> l(static_cast<std::size_t>(block)), r(l.size());
    std::ostringstream traceText;
    // At 120 BPM and 48 kHz, this is 1/24000 quarter notes per sample, so the block starting at
    // sample 48000 sits at ppq 2.
    const double quartersPerSample = tempo / 60.0 / in.sampleRate;
    for (std::size_t start = 0; start < total; start += static_cast<std::size_t>(block)) {
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), total - start));
        for (int i = 0; i < n; ++i) {
            const std::size_t f = start + static_cast<std::size_t>(i);
            l[static_cast<std::size_t>(i)] = f < frames ? in.channels[0][f] : 0.0f;
            // A mono input is fed to both engine channels. Past the input's end, both get silence
            // to flush the latency tail.
            r[static_cast<std::size_t>(i)] = f < frames ? in.channels[in.channelCount() > 1 ? 1 : 0][f] : 0.0f;
        }
        HostTransport t;
        t.hasPosition = true;
        t.bpm = tempo;
        t.timeSignatureNumerator = 4;
        t.timeSignatureDenominator = 4;
        t.ppqPosition = static_cast<double>(start) * quartersPerSample;
        // The bar start rounds down to a multiple of 4 quarters (4/4). For example, ppq 5.5 gives
        // 4.
        t.ppqLastBarStart = std::floor(*t.ppqPosition / 4.0) * 4.0;
        t.timeInSamples = static_cast<std::int64_t>(start);
        t.playing = true;
        float* main[2] = {l.data(), r.data()};
        // The engine processes l and r in place, so the buffers hold output after this call.
        engine->process({main, 2, nullptr, 0, n}, t, nullptr);
        for (int i = 0; i < n; ++i) {
            // Output sample i of this block belongs to input frame start + i - delay. Frames
            // before 0 (the latency lead-in) and at or past frames are dropped, so out keeps the
            // input's length.
            const long f = static_cast<long>(start) + i - delay;
            if (f >= 0 && static_cast<std::size_t>(f) < frames) {
                out.channels[0][static_cast<std::size_t>(f)] = l[static_cast<std::size_t>(i)];
                out.channels[1][static_cast<std::size_t>(f)] = r[static_cast<std::size_t>(i)];
            }
        }
        // Only blocks starting inside the input are traced, each stamped with its end time. For
        // example, the first 64-sample block at 48 kHz is stamped 0.00133 s.
        if (start < frames) {
            const LaneStatus s = engine->getLaneStatus(moduleIndex, band);
            traceText << static_cast<double>(start + static_cast<std::size_t>(n)) / in.sampleRate << ' ' << s.modulation << '\n';
        }
    }
    // Both files are written beside their old versions and renamed over them.
    if (!vask::tools::writeOutputFile(trace, traceText.str(), error)) return fail(error);
    // The engine's output is written as 32-bit float, and only when --output was given.
    if (!output.empty() && !vask::tools::writeAudio(output, out, vask::tools::SampleFormat::Float32, error)) return fail(error);
    return 0;
}
