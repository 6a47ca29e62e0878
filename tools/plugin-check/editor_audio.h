#pragma once
// Audio while the editor is open, as a host plays it: the test signal runs
// through the instance in real time on a thread of its own (blocks of 512
// at 48 kHz) with the transport playing (or silence with the transport
// stopped), so an editor can be seen acting
// on live audio. It counts the blocks whose output departs from their
// input (the input as far back as the plug-in's latency), which tells that
// a setting made in the editor changed what is heard.
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "host_transport.h"

namespace vask::pluginchecker {

class EditorAudio {
public:
    static constexpr double kRate = 48000.0;
    static constexpr int kBlock = 512;

    // Prepares the instance and starts the thread. `silent`: the blocks carry
    // silence, no MIDI, with the transport stopped (a host that stopped
    // playing and keeps processing).
    EditorAudio(juce::AudioPluginInstance& instance, double tempo, int latency, bool silent = false);
    // Stops the thread and releases the instance's resources.
    ~EditorAudio();
    EditorAudio(const EditorAudio&) = delete;
    EditorAudio& operator=(const EditorAudio&) = delete;

    std::int64_t blocks() const { return blocks_.load(); }
    // Blocks whose output departed from the input by more than 0.001.
    std::int64_t changedBlocks() const { return changed_.load(); }
    // Output samples that were not finite.
    std::int64_t nonFinite() const { return nonFinite_.load(); }

private:
    void run();

    juce::AudioPluginInstance& instance_;
    PlayHead head_;
    int latency_;
    bool silent_;
    std::atomic<bool> stop_{false};
    std::atomic<std::int64_t> blocks_{0};
    std::atomic<std::int64_t> changed_{0};
    std::atomic<std::int64_t> nonFinite_{0};
    std::thread thread_;
};

}  // namespace vask::pluginchecker
