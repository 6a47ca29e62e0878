/*
 * Runs the instance on a worker thread, feeding it test audio and MIDI in real time and counting
 * blocks, changed blocks and non-finite samples. The instance is prepared before the thread starts
 * and released only after the thread is joined, so processBlock never runs outside that window.
 */
#include "editor_audio.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace vask::pluginchecker {

EditorAudio::EditorAudio(juce::AudioPluginInstance& instance, double tempo, int latency, bool silent)
    : instance_(instance), head_(tempo, !silent), latency_(std::max(latency, 0)), silent_(silent) {
    instance_.setPlayHead(&head_);
    head_.reset(kRate);
    instance_.prepareToPlay(kRate, kBlock);
    thread_ = std::thread([this] { run(); });
}

EditorAudio::~EditorAudio() {
    stop_ = true;
    thread_.join();
    instance_.releaseResources();
}

void EditorAudio::run() {
    const int channels = std::max({instance_.getTotalNumInputChannels(), instance_.getTotalNumOutputChannels(), 1});
    juce::AudioBuffer<float> buffer(channels, kBlock);
    juce::MidiBuffer midi;
    std::minstd_rand noise(7);
    const double tempo = head_.tempo();
    const std::int64_t beat = beatSamples(kRate, tempo);
    const int mainIns = instance_.getBusCount(true) > 0 ? instance_.getChannelCountOfBus(true, 0) : 0;
    // A second input bus gets the kick only when it is enabled.
    const int keyIns = instance_.getBusCount(true) > 1 && instance_.getBus(true, 1)->isEnabled()
                           ? instance_.getChannelCountOfBus(true, 1)
                           : 0;
    // -1 when there is no main input, which turns off both the input copy and the output
    // comparison.
    const int mainIndex = mainIns > 0 ? instance_.getChannelIndexInProcessBlockBuffer(true, 0, 0) : -1;
    // The first main input channel as far back as the latency reaches.
    std::vector<float> history(static_cast<std::size_t>(latency_ + kBlock), 0.0f);
    std::vector<float> input(kBlock);
    const auto start = std::chrono::steady_clock::now();
    for (std::int64_t pos = 0; !stop_.load(); pos += kBlock) {
        buffer.clear();
        for (int c = 0; c < (silent_ ? 0 : mainIns); ++c) {
            const int index = instance_.getChannelIndexInProcessBlockBuffer(true, 0, c);
            for (int i = 0; i < kBlock; ++i)
                buffer.setSample(index, i, chordSample(pos + i, kRate, c, noise) + kickSample(pos + i, kRate, tempo));
        }
        for (int c = 0; c < (silent_ ? 0 : keyIns); ++c) {
            const int index = instance_.getChannelIndexInProcessBlockBuffer(true, 1, c);
            for (int i = 0; i < kBlock; ++i) buffer.setSample(index, i, kickSample(pos + i, kRate, tempo));
        }
        midi.clear();
        if (instance_.acceptsMidi() && !silent_)
            for (int i = 0; i < kBlock; ++i) {
                // Note 36 goes on at each beat start and off a quarter beat later, placed by
                // sample position within the block.
                if ((pos + i) % beat == 0) midi.addEvent(juce::MidiMessage::noteOn(1, 36, 1.0f), i);
                if ((pos + i) % beat == beat / 4) midi.addEvent(juce::MidiMessage::noteOff(1, 36), i);
            }
        // Saved first because processBlock overwrites the buffer in place.
        if (mainIndex >= 0) std::copy_n(buffer.getReadPointer(mainIndex), kBlock, input.begin());
        instance_.processBlock(buffer, midi);
        head_.advance(kBlock);
        if (mainIndex >= 0 && instance_.getTotalNumOutputChannels() > 0) {
            // history: the last latency samples of earlier blocks, then this block.
            std::copy(history.begin() + kBlock, history.end(), history.begin());
            std::copy(input.begin(), input.end(), history.end() - kBlock);
            const float* out = buffer.getReadPointer(0);
            bool departed = false;
            // history[i] is the input latency_ samples before out[i]: with latency 100, history
            // holds 612 samples and history[0] is the one at pos - 100. Samples earlier than the
            // latency have no input to match and are skipped.
            for (int i = 0; i < kBlock; ++i) {
                if (!std::isfinite(out[i])) ++nonFinite_;
                else if (pos + i >= latency_ && std::fabs(out[i] - history[static_cast<std::size_t>(i)]) > 0.001f)
                    departed = true;
            }
            if (departed) ++changed_;
        }
        ++blocks_;
        // Paces blocks to the wall clock, one every 512/48000 s (about 10.7 ms); after a slow
        // block sleep_until returns at once until the schedule is caught up.
        std::this_thread::sleep_until(start + std::chrono::duration<double>(static_cast<double>(pos + kBlock) / kRate));
    }
}

}  // namespace vask::pluginchecker
