#pragma once
// Renders a signal through an engine the way a host would: blocks of
// changing sizes, a play head, MIDI, a side-chain key, and things that
// happen between blocks (automation, order moves, state writes). The block
// loop cuts a block at every event so each lands exactly where it is asked.
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "orblen/engine/tests/engine_harness.h"

namespace vask::orblen::testing {

struct ScriptEvent {
    int at;  // sample index; runs before the block that starts there
    std::function<void(Harness&)> apply;
};

// A play head at a tempo, starting at a quarter-note position and playing.
struct PlayHead {
    double bpm = 120.0;
    double startPpq = 0.0;
    bool playing = true;
    int numerator = 4, denominator = 4;
};

struct RenderScript {
    std::vector<Stereo> input;
    const std::vector<Stereo>* key = nullptr;
    std::vector<int> blockSizes{128};  // used in turn
    std::vector<ScriptEvent> events;
    std::vector<MidiEvent> midi;  // offsets in samples from the start
    // Per block (start sample, length); empty: no position information.
    std::function<HostTransport(int start, int length)> transport;
};

// Host transport that plays at a fixed tempo from startPpq; a tempo change
// (changes[i] = {sample, bpm}) keeps the quarter-note position continuous.
inline std::function<HostTransport(int, int)> playHead(PlayHead head, double rate,
                                                        std::vector<std::pair<int, double>> changes = {}) {
    return [head, rate, changes](int start, int) {
        double ppq = head.startPpq;
        double bpm = head.bpm;
        int from = 0;
        for (const auto& [at, newBpm] : changes) {
            if (at > start) break;
            ppq += (at - from) * bpm / 60.0 / rate;
            from = at;
            bpm = newBpm;
        }
        ppq += (start - from) * bpm / 60.0 / rate;
        HostTransport t;
        t.hasPosition = true;
        t.bpm = bpm;
        t.timeSignatureNumerator = head.numerator;
        t.timeSignatureDenominator = head.denominator;
        t.ppqPosition = ppq;
        const double quartersPerBar = head.numerator * 4.0 / head.denominator;
        t.ppqLastBarStart = std::floor(ppq / quartersPerBar + 1e-9) * quartersPerBar;
        t.timeInSamples = start;
        t.playing = head.playing;
        return t;
    };
}

inline std::vector<Stereo> render(Harness& h, const RenderScript& s) {
    const int total = static_cast<int>(s.input.size());
    std::vector<Stereo> out(s.input.size());
    const int maxBlock = *std::max_element(s.blockSizes.begin(), s.blockSizes.end());
    std::vector<float> l(static_cast<std::size_t>(maxBlock)), r(l.size()), kl(l.size()), kr(l.size());
    std::vector<ScriptEvent> events = s.events;
    std::stable_sort(events.begin(), events.end(), [](const ScriptEvent& a, const ScriptEvent& b) { return a.at < b.at; });
    std::size_t nextEvent = 0, sizeIndex = 0;
    int start = 0;
    while (start < total) {
        while (nextEvent < events.size() && events[nextEvent].at <= start) events[nextEvent++].apply(h);
        int n = std::min(s.blockSizes[sizeIndex++ % s.blockSizes.size()], total - start);
        if (nextEvent < events.size()) n = std::min(n, events[nextEvent].at - start);
        for (int i = 0; i < n; ++i) {
            const std::size_t k = static_cast<std::size_t>(start + i);
            l[i] = s.input[k].left;
            r[i] = s.input[k].right;
            if (s.key) {
                kl[i] = (*s.key)[k].left;
                kr[i] = (*s.key)[k].right;
            }
        }
        std::vector<MidiEvent> blockMidi;
        for (const MidiEvent& e : s.midi)
            if (e.offset >= start && e.offset < start + n) blockMidi.push_back({e.offset - start, e.bytes});
        VectorMidi midi(blockMidi);
        float* main[2] = {l.data(), r.data()};
        const float* keys[2] = {kl.data(), kr.data()};
        const AudioBlock block{main, 2, s.key ? keys : nullptr, s.key ? 2 : 0, n};
        h.engine->process(block, s.transport ? s.transport(start, n) : HostTransport{}, &midi);
        for (int i = 0; i < n; ++i) out[static_cast<std::size_t>(start + i)] = {l[i], r[i]};
        start += n;
    }
    return out;
}

}  // namespace vask::orblen::testing
