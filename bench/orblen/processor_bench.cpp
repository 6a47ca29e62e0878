// OrblenProcessor::processBlock through the framework's processor object,
// all twelve modules on, three bands each; ns per sample per channel at 64
// and 512-sample blocks, latency mode (the default) on and off.
#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <memory>

#include "bench/orblen/bench_settings.h"
#include "orblen/plugin/orblen_processor.h"

namespace {

using namespace vask::orblen;

class PlayingHead : public juce::AudioPlayHead {
public:
    juce::Optional<PositionInfo> getPosition() const override { return info; }
    PositionInfo info;
};

void processBlock(benchmark::State& state) {
    const int block = static_cast<int>(state.range(0));
    const bool latency = state.range(1) != 0;
    auto processor = std::make_unique<OrblenProcessor>();
    if (!latency) {
        // A state without the latency property: immediate mode.
        juce::MemoryBlock saved;
        processor->getStateInformation(saved);
        auto xml = juce::AudioProcessor::getXmlFromBinary(saved.getData(), static_cast<int>(saved.getSize()));
        xml->removeAttribute("latency_v1");
        juce::AudioProcessor::copyXmlToBinary(*xml, saved);
        processor->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    }
    for (const auto& [id, v] : bench::allModulesThreeBands()) processor->setParameterWithGesture(id, v);
    PlayingHead head;
    head.info.setBpm(120.0);
    head.info.setIsPlaying(true);
    processor->setPlayHead(&head);
    processor->prepareToPlay(48000.0, block);
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    double ppq = 0.0;
    long n = 0;
    for (int i = 0; i < 48000 / block + 1; ++i) {
        head.info.setPpqPosition(ppq);
        processor->processBlock(buffer, midi);
        ppq += block / 24000.0;
    }
    for (auto _ : state) {
        for (int i = 0; i < block; ++i, ++n) {
            buffer.setSample(0, i, 0.3f * std::sin(0.01f * static_cast<float>(n)));
            buffer.setSample(1, i, 0.3f * std::cos(0.013f * static_cast<float>(n)));
        }
        head.info.setPpqPosition(ppq);
        processor->processBlock(buffer, midi);
        ppq += block / 24000.0;
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    state.counters["ns_per_sample_ch"] = benchmark::Counter(
        static_cast<double>(block) * 2.0 * static_cast<double>(state.iterations()) / 1e9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(processBlock)->ArgNames({"block", "latency"})->Args({64, 1})->Args({512, 1})->Args({64, 0})->Args({512, 0})
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
