/*
 * Wraps one processor with the objects a host keeps around it: a host application, process buffers
 * with a main and a key input bus and one output bus, a 120 BPM transport, and a builder bound to
 * both the buffers and the transport. The constructor initializes the processor, sets bus
 * arrangements that match the channel counts and sets up processing. enableNotesBus belongs before
 * start, since the processor refuses bus activation changes while it is active. render then loops
 * block by block: it fills the inputs from Signals, queues the automation and notes that fall
 * inside the block, calls process and appends everything to a Rendered.
 */
#pragma once
// A LATTIS processor driven in-process the way a host drives it: created,
// initialized, set up, activated and processing, fed block by block through
// the hosting library with a transport, parameter automation at absolute
// sample positions, a key signal and KICK Notes.
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "hosting/host_application.h"
#include "hosting/process_data.h"
#include "hosting/transport.h"
#include "lattis/processor/parameters.h"
#include "lattis/processor/processor.h"

namespace lattis_test {

using Steinberg::Vst::ParamID;

// One automation point: model index, plain value, absolute sample.
struct Automation {
    // The points must be sorted by sample: render walks them with one forward cursor and stops at
    // the first point that lies beyond the current block.
    std::int64_t sample;
    int index;
    float plain;
};

// A note-on of the KICK Notes bus at an absolute sample.
struct NoteAt {
    // Notes must be sorted by sample for the same reason as automation points, since render
    // consumes them with a single forward cursor.
    std::int64_t sample;
    // Channel of the notes bus the note-on is sent on.
    std::int16_t channel = 0;
    float velocity = 1.0f;
};

// main is called for every sample and every main channel, so it must be set; key may be left
// empty, and the key inputs are then filled with zeros.
struct Signals {
    std::function<float(std::int64_t, int)> main;  // sample, channel
    std::function<float(std::int64_t, int)> key;
};

// Per-sample recordings across all blocks, concatenated in order; with a mono rig the second
// entries of out and in stay empty.
struct Rendered {
    std::vector<float> out[2];
    std::vector<float> in[2];
    // Only channel 0 of the key bus is recorded, and zeros are recorded when the key bus has no
    // channels.
    std::vector<float> key;
    std::vector<double> quarterNotes;  // the host's position at each sample
    // One process() result per block, in block order; render goes on even when a block is refused.
    std::vector<Steinberg::tresult> results;
};

class ProcessorRig {
public:
    // keyChannels 0 gives a key bus with no buffer channels and an empty arrangement. maxBlock is
    // both the buffer capacity and the maximum block announced at set-up.
    explicit ProcessorRig(std::int32_t maxBlock = 4096, double rate = 48000.0, std::int32_t mainChannels = 2,
                          std::int32_t keyChannels = 2)
        : maxBlock_(maxBlock),
          mainChannels_(mainChannels),
          host_(vask::hosting::HostApplication::create()),
          buffers_(keyChannels > 0 ? std::vector<std::int32_t>{mainChannels, keyChannels}
                                   : std::vector<std::int32_t>{mainChannels, 0},
                   {mainChannels}, maxBlock),
          transport_(rate, 120.0),
          builder_(buffers_, &transport_) {
        // The rig owns this reference and gives it back in the destructor through release();
        // copying is deleted so that only one rig releases it.
        processor_ = new lattismodule::Processor();
        processor_->initialize(static_cast<Steinberg::Vst::IHostApplication*>(host_.get()));
        using namespace Steinberg::Vst;
        // A main count of 1 gives mono; any other count is announced as stereo.
        SpeakerArrangement main = mainChannels == 1 ? SpeakerArr::kMono : SpeakerArr::kStereo;
        SpeakerArrangement key = keyChannels == 0 ? SpeakerArr::kEmpty
                                 : keyChannels == 1 ? SpeakerArr::kMono
                                                    : SpeakerArr::kStereo;
        SpeakerArrangement ins[2] = {main, key};
        SpeakerArrangement outs[1] = {main};
        // Two input buses, main then key, and one output bus that matches the main input.
        processor_->setBusArrangements(ins, 2, outs, 1);
        ProcessSetup setup{kRealtime, kSample32, maxBlock, rate};
        processor_->setupProcessing(setup);
    }
    // Steps down in the reverse order of start: the processor refuses setActive(false) while
    // processing and terminate while active, so the order matters.
    ~ProcessorRig() {
        processor_->setProcessing(false);
        processor_->setActive(false);
        processor_->terminate();
        processor_->release();
    }
    ProcessorRig(const ProcessorRig&) = delete;
    ProcessorRig& operator=(const ProcessorRig&) = delete;

    // Must run before start(): bus activation is refused once the processor is active.
    void enableNotesBus() {
        processor_->activateBus(Steinberg::Vst::kEvent, Steinberg::Vst::kInput, 0, true);
    }
    // Activation comes before processing; setProcessing(true) on an inactive processor is refused.
    void start() {
        processor_->setActive(true);
        processor_->setProcessing(true);
    }

    lattismodule::Processor& processor() { return *processor_; }
    vask::hosting::Transport& transport() { return transport_; }
    vask::hosting::ProcessDataBuilder& builder() { return builder_; }
    vask::hosting::ProcessBuffers& buffers() { return buffers_; }

    // Renders `total` samples in blocks of `block` (at most the maximum block
    // the buffers hold), with automation and notes placed at their absolute
    // samples. `beforeBlock` may change the transport (tempo, jumps) before a
    // block is built.
    Rendered render(std::int64_t total, std::int32_t block, const Signals& signals,
                    std::vector<Automation> automation = {}, std::vector<NoteAt> notes = {},
                    const std::function<void(std::int64_t)>& beforeBlock = {}) {
        Rendered r;
        for (auto& v : r.out) v.reserve(static_cast<std::size_t>(total));
        std::int64_t done = 0;
        std::size_t nextPoint = 0, nextNote = 0;
        while (done < total) {
            // Called with the absolute sample at which the next block starts, before any input for
            // that block is written.
            if (beforeBlock) beforeBlock(done);
            // Block length is the smaller of the requested block, the buffer capacity and what is
            // left; for example total 10000 with block 4096 gives blocks of 4096, 4096 and 1808.
            const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(std::min(block, maxBlock_), total - done));
            for (std::int32_t i = 0; i < n; ++i) {
                for (int c = 0; c < mainChannels_; ++c) buffers_.input(0, c)[i] = signals.main(done + i, c);
                // The key loop runs over the buffers' own key channel count, which is 0 when the
                // rig was built without a key bus.
                for (int c = 0; c < buffers_.inputChannels(1); ++c) {
                    buffers_.input(1, c)[i] = signals.key ? signals.key(done + i, c) : 0.0f;
                }
                // Host position at sample i of the block, extrapolated from the block start: at
                // 120 BPM and 48 kHz each sample adds 120 / (60 * 48000) = 1/24000 quarter note,
                // and nothing is added while the transport is stopped.
                r.quarterNotes.push_back(transport_.quarterNotes() +
                                         static_cast<double>(i) * transport_.tempo() / (60.0 * transport_.sampleRate()) *
                                             (transport_.playing() ? 1.0 : 0.0));
            }
            // Every point whose absolute sample falls before the end of this block is queued, with
            // its offset taken relative to the block start and its plain value normalized for the
            // host parameter ID of its model index.
            for (; nextPoint < automation.size() && automation[nextPoint].sample < done + n; ++nextPoint) {
                const Automation& a = automation[nextPoint];
                builder_.inputChanges().addPoint(vask::lattislab::HostParameters::ids[static_cast<std::size_t>(a.index)],
                                                 static_cast<std::int32_t>(a.sample - done),
                                                 vask::lattislab::Parameters::normalized(a.index, a.plain));
            }
            // Note-ons are sent at the fixed pitch 36 with the note's channel and velocity, offset
            // relative to the block start.
            for (; nextNote < notes.size() && notes[nextNote].sample < done + n; ++nextNote) {
                builder_.inputEvents().addNoteOn(static_cast<std::int32_t>(notes[nextNote].sample - done),
                                                 notes[nextNote].channel, 36, notes[nextNote].velocity);
            }
            // The returned data refers to the rig's shared buffers and the queued changes and
            // events.
            auto& data = builder_.build(n);
            r.results.push_back(processor_->process(data));
            // Outputs and inputs are copied out after process returns, so the inputs are recorded
            // as they stand then; the next block reuses the same buffers.
            for (std::int32_t i = 0; i < n; ++i) {
                for (int c = 0; c < mainChannels_; ++c) {
                    r.out[c].push_back(buffers_.output(0, c)[i]);
                    r.in[c].push_back(buffers_.input(0, c)[i]);
                }
                r.key.push_back(buffers_.inputChannels(1) > 0 ? buffers_.input(1, 0)[i] : 0.0f);
            }
            // Moves the builder on only after this block's samples have been copied out.
            builder_.nextBlock();
            done += n;
        }
        return r;
    }

private:
    // Caps every block render builds, so a larger requested block never overruns the buffers.
    std::int32_t maxBlock_;
    // Number of main channels render fills and records.
    std::int32_t mainChannels_;
    // Kept alive for the rig's lifetime because the processor was initialized with it.
    Steinberg::IPtr<vask::hosting::HostApplication> host_;
    vask::hosting::ProcessBuffers buffers_;
    vask::hosting::Transport transport_;
    // Declared after buffers_ and transport_ because it is constructed from them, and members are
    // initialized in declaration order.
    vask::hosting::ProcessDataBuilder builder_;
    // Raw pointer; the reference it holds is released in the destructor.
    lattismodule::Processor* processor_ = nullptr;
};

// Test signals: a kick every beat at 120 BPM (48 kHz) for the key, a
// steady chord or DC for the main input.
inline float kickAt(std::int64_t sample, double rate = 48000.0) {
    // Half a second of samples, which is one beat at 120 BPM: 24000 samples at 48 kHz. The phase t
    // restarts at every beat, so a new kick starts at samples 0, 24000, 48000 and so on.
    const double beat = rate * 0.5;
    const double t = std::fmod(static_cast<double>(sample), beat) / rate;
    // A sine whose frequency term starts at 50 + 80 = 130 Hz and falls toward 50 Hz, under an
    // envelope that starts at 0.9 and decays with exp(-30 t).
    return static_cast<float>(0.9 * std::exp(-t * 30.0) * std::sin(2.0 * 3.141592653589793 * (50.0 + 80.0 * std::exp(-t * 40.0)) * t));
}
// Sum of three sines at 220, 277.18 and 329.63 Hz, each at 0.2, so the peak stays under 0.6; any
// channel other than 0 is shifted by 0.3 radians so the channels differ.
inline float chordAt(std::int64_t sample, int channel, double rate = 48000.0) {
    const double t = static_cast<double>(sample) / rate;
    const double phase = channel == 0 ? 0.0 : 0.3;
    return static_cast<float>(0.2 * (std::sin(2 * 3.141592653589793 * 220.0 * t + phase) +
                                     std::sin(2 * 3.141592653589793 * 277.18 * t + phase) +
                                     std::sin(2 * 3.141592653589793 * 329.63 * t + phase)));
}

}  // namespace lattis_test
