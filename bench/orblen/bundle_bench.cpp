// ORBLEN through its VST3 bundle (our host library, as a host runs it):
// the defaults, each module alone, all twelve modules, latency mode on
// (the default) and off, at 64- and 512-sample blocks, stereo at 48 kHz
// with a playing transport. Reported as ns per sample per channel; 1 % of
// the time budget at 48 kHz is about 104 ns.
//
// Several builds of the bundle can be measured side by side in one run:
//   ORBLEN_BUNDLES="before=/path/a.vst3,after=/path/b.vst3" orblen_bundle_bench
// (default: this build's bundle, named "this").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "orblen/engine/module_table.h"
#include "orblen/plugin/bundle/bundle_session.h"

namespace {

using namespace vask::orblen;

std::vector<std::pair<std::string, std::string>> bundles() {
    std::vector<std::pair<std::string, std::string>> out;
    const char* list = std::getenv("ORBLEN_BUNDLES");
    std::string text = list ? list : "";
    while (!text.empty()) {
        const auto comma = text.find(',');
        const std::string item = text.substr(0, comma);
        const auto eq = item.find('=');
        if (eq != std::string::npos) out.emplace_back(item.substr(0, eq), item.substr(eq + 1));
        text = comma == std::string::npos ? "" : text.substr(comma + 1);
    }
    if (out.empty()) out.emplace_back("this", builtBundlePath());
    return out;
}

std::vector<float> signal(float step, float phase) {
    std::vector<float> v(48000);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = 0.3f * std::sin(step * static_cast<float>(i) + phase);
    return v;
}

// -1: defaults; 0..11: that module on alone; 12: all twelve on.
void settings(BundleSession& s, int which) {
    for (int m = 0; m < kModuleCount; ++m)
        if (which == m || which == kModuleCount) s.set(std::string(moduleTable[static_cast<std::size_t>(m)].id) + "_on", 1);
}

void processThroughBundle(benchmark::State& state, std::string bundle, int which, bool latency) {
    const int block = static_cast<int>(state.range(0));
    BundleSession::Options options;
    options.bundle = std::move(bundle);
    options.maxBlock = block;
    options.latencyMode = latency;
    std::string error;
    auto s = BundleSession::open(options, &error);
    if (!s) {
        state.SkipWithError(error.c_str());
        return;
    }
    settings(*s, which);
    s->flush();
    // One second of input made beforehand, so the loop times the plug-in only.
    static const std::vector<float> left = signal(0.01f, 0.0f), right = signal(0.013f, 1.5707964f);
    std::size_t at = 0;
    auto fill = [&] {
        if (at + static_cast<std::size_t>(block) > left.size()) at = 0;
        std::copy_n(left.data() + at, block, s->input(0));
        std::copy_n(right.data() + at, block, s->input(1));
        at += static_cast<std::size_t>(block);
    };
    for (int i = 0; i < 48000 / block + 1; ++i) {  // one second first: every ramp settled, every line filled
        fill();
        s->process(block);
    }
    for (auto _ : state) {
        fill();
        s->process(block);
        benchmark::DoNotOptimize(s->output(0));
    }
    state.counters["ns_per_sample_ch"] = benchmark::Counter(
        static_cast<double>(block) * 2.0 * static_cast<double>(state.iterations()) / 1e9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Every case is registered once per bundle, one after the other, so that
// builds compared side by side are measured moments apart.
void registerAll() {
    for (int which = -1; which <= kModuleCount; ++which)
        for (const bool latency : {true, false}) {
            if (!latency && which != -1 && which != kModuleCount) continue;  // immediate mode: the two ends
            const std::string what = which < 0              ? "defaults"
                                     : which == kModuleCount ? "all"
                                                             : moduleTable[static_cast<std::size_t>(which)].id;
            for (const auto& [name, path] : bundles()) {
                const std::string title = name + "/" + what + (latency ? "" : "/immediate");
                benchmark::RegisterBenchmark(title.c_str(), processThroughBundle, path, which, latency)
                    ->ArgName("block")
                    ->Arg(64)
                    ->Arg(512)
                    ->Unit(benchmark::kMicrosecond);
            }
        }
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
