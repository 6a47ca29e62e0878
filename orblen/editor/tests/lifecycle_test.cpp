// Opening and closing the editor while the audio thread runs. Under the
// address sanitizer (orblen/editor/README.md) this also shows that the
// cycles leak nothing and touch nothing freed.
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "orblen/editor/tests/editor_probe.h"
#include "orblen/editor/tests/playing_transport.h"

namespace vask::orblen {
namespace {

TEST(EditorLifecycle, OpenAndClose50TimesWhileAudioRuns) {
    OrblenProcessor processor;
    for (const char* id : {"reverb_on", "delay_on", "filter_on", "filter_multiband", "time_on"})
        processor.parameters().getParameter(id)->setValueNotifyingHost(1.0f);
    processor.parameters().getParameter("filter_depth")->setValueNotifyingHost(0.5f);
    constexpr int kBlock = 256;
    processor.setRateAndBufferSizeDetails(48000.0, kBlock);
    processor.prepareToPlay(48000.0, kBlock);
    testing::PlayingTransport transport;
    processor.setPlayHead(&transport);

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, kBlock);
        juce::MidiBuffer midi;
        int n = 0;
        while (!stop.load()) {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < kBlock; ++i) buffer.setSample(ch, i, 0.4f * std::sin(0.03f * static_cast<float>(n + i)));
            processor.processBlock(buffer, midi);
            n += kBlock;
            transport.advance(kBlock);
            blocks.fetch_add(1);
            std::this_thread::yield();
        }
    });

    for (int cycle = 0; cycle < 50; ++cycle) {
        std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        ASSERT_EQ(processor.getActiveEditor(), editor.get());
        OrblenEditorProbe probe{dynamic_cast<OrblenEditor&>(*editor)};
        probe.setView(cycle % 3);
        if (cycle % 5 == 0) dynamic_cast<OrblenEditor&>(*editor).selectModule(cycle % kModuleCount);
        // Audio keeps running while this editor is open: wait (at most 30 s,
        // for a machine whose cores are all busy) for a block processed since
        // it opened.
        const int seen = blocks.load();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (blocks.load() == seen && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        EXPECT_GT(blocks.load(), seen) << cycle;
        for (int tick = 0; tick < 3; ++tick) probe.tick();
        // A stroke left open when the window closes: its gestures end.
        const auto p = probe.curve().plot();
        probe.curve().mouseDown(testing::mouseAt(probe.curve(), p.left + 10.0f, p.top + 10.0f));
        if (cycle % 10 == 0) {
            const juce::Image image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 0.5f);
            EXPECT_FALSE(testing::uniform(image));
        }
        editor.reset();
        EXPECT_EQ(processor.getActiveEditor(), nullptr);
    }
    stop.store(true);
    audio.join();
    processor.setPlayHead(nullptr);
    EXPECT_GE(blocks.load(), 50);  // one at least while each editor was open
}

}  // namespace
}  // namespace vask::orblen
