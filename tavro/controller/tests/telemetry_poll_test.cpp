// The editor's telemetry poll through a connected processor and controller
// while the host processes silence with its transport stopped (an idle
// editor, 30 polls a second): the processor's answer and the controller's
// decoding put no telemetry frame or snapshot on the heap, and every poll
// still takes the new block over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "hosting/process_data.h"
#include "platform/clock.h"
#include "tavro/controller/tests/connected_instance.h"
#include "tavro/processor/telemetry/telemetry_buffer.h"
#include "testsupport/allocation_counter.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// A stereo instance processing 512-sample blocks at 48 kHz, its controller
// on a clock the test moves.
class TelemetryPoll : public ::testing::Test {
protected:
    static constexpr std::int32_t kBlock = 512;

    void SetUp() override {
        connected.controller().useClock(clock);
        ASSERT_EQ(instance.setBusArrangements({SpeakerArr::kStereo}, {SpeakerArr::kStereo}), kResultOk);
        ASSERT_EQ(instance.activateAllBuses(true), kResultOk);
        ASSERT_EQ(instance.setupProcessing(48000.0, kBlock), kResultOk);
        ASSERT_EQ(instance.setActive(true), kResultOk);
        ASSERT_EQ(instance.setProcessing(true), kResultOk);
        buffers = std::make_unique<vask::hosting::ProcessBuffers>(instance.audioChannels(kInput), instance.audioChannels(kOutput), kBlock);
        builder = std::make_unique<vask::hosting::ProcessDataBuilder>(*buffers, nullptr);
    }

    vask::platform::ManualClock clock;
    tavro::vst3::testing::ConnectedInstance connected;
    vask::hosting::PluginInstance& instance = *connected.instance;
    std::unique_ptr<vask::hosting::ProcessBuffers> buffers;
    std::unique_ptr<vask::hosting::ProcessDataBuilder> builder;
};

TEST_F(TelemetryPoll, ASilentPollPutsNoFrameOrSnapshotOnTheHeap) {
    // 43 ms of silence (one telemetry block and a bit), then the next poll is due.
    const auto silence = [&] {
        for (int b = 0; b < 4; ++b) {
            ASSERT_EQ(instance.processor()->process(builder->build(kBlock)), kResultOk);
            builder->nextBlock();
        }
        clock.advanceMs(43);
    };
    auto snapshot = std::make_unique<tavro::ui::TelemetrySnapshot>();
    for (int i = 0; i < 3; ++i) {
        silence();
        connected.host().readTelemetry(*snapshot);
    }
    ASSERT_TRUE(snapshot->valid);
    const std::size_t frameSize = std::min(sizeof(tavro::vst3::TelemetryFrame), sizeof(tavro::vst3::TelemetrySnapshot));
    for (int poll = 0; poll < 5; ++poll) {
        silence();
        const std::uint64_t sequence = snapshot->sequence;
        vask::testing::ScopedAllocationCounter counter;
        connected.host().readTelemetry(*snapshot);
        EXPECT_LT(counter.largest(), frameSize) << "poll " << poll;
        EXPECT_TRUE(snapshot->valid) << "poll " << poll;
        EXPECT_GT(snapshot->sequence, sequence) << "poll " << poll << " took no new block";
        EXPECT_EQ(snapshot->pre[100], -160.0f) << "poll " << poll;
    }
}

// The frame floors levels at -160 dB; the sample peaks of digital silence
// reach the editor's record as minus infinity (shown as such on the Output
// page), those of a signal as their level.
TEST_F(TelemetryPoll, SilentSamplePeaksReadAsMinusInfinity) {
    // 43 ms of audio at `amplitude` on the left channel (a square wave), silence on the right.
    const auto play = [&](float amplitude) {
        for (int b = 0; b < 4; ++b) {
            buffers->clearInputs();
            for (int i = 0; i < kBlock; ++i) buffers->input(0, 0)[i] = (i & 1) ? amplitude : -amplitude;
            ASSERT_EQ(instance.processor()->process(builder->build(kBlock)), kResultOk);
            builder->nextBlock();
        }
        clock.advanceMs(43);
    };
    auto snapshot = std::make_unique<tavro::ui::TelemetrySnapshot>();
    for (int i = 0; i < 3; ++i) {
        play(0.0f);
        connected.host().readTelemetry(*snapshot);
    }
    ASSERT_TRUE(snapshot->valid);
    ASSERT_EQ(snapshot->channels, 2u);
    constexpr float kMinusInfinity = -std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(snapshot->scalars[i], kMinusInfinity) << "peak " << i;

    for (int i = 0; i < 3; ++i) {
        play(0.5f);
        connected.host().readTelemetry(*snapshot);
    }
    EXPECT_NEAR(snapshot->scalars[0], -6.02f, 0.01f);  // chain input, left
    EXPECT_EQ(snapshot->scalars[1], kMinusInfinity);   // chain input, right: still silent
    EXPECT_NEAR(snapshot->scalars[2], -6.02f, 0.01f);  // delivered, left
}

// The controller writes into the editor's record only what differs from
// the snapshot: the record afterwards equals the snapshot byte for byte,
// whatever it held and wherever it differed (first byte, piece edges, a
// spectrum, the last byte), and a record already equal stays so.
TEST(TelemetryRecord, CopyingASnapshotLeavesNoByteOfTheOldRecord) {
    auto from = std::make_unique<tavro::ui::TelemetrySnapshot>();
    from->rate = 48000;
    from->channels = 2;
    for (std::size_t k = 0; k < from->pre.size(); ++k) from->pre[k] = -100.0f + static_cast<float>(k % 37);
    from->spectralGain.back() = 2.5f;
    auto out = std::make_unique<tavro::ui::TelemetrySnapshot>();
    const std::size_t size = sizeof(tavro::ui::TelemetrySnapshot);
    const auto preAt = static_cast<std::size_t>(reinterpret_cast<const unsigned char*>(from->pre.data()) -
                                                reinterpret_cast<const unsigned char*>(from.get()));
    for (const std::size_t at : {std::size_t{0}, std::size_t{1023}, std::size_t{1024}, std::size_t{1025},
                                 preAt + 400,
                                 size - 1025, size - 1}) {
        tavro::vst3::copySnapshot(*out, *from);
        ASSERT_EQ(std::memcmp(out.get(), from.get(), size), 0);
        reinterpret_cast<unsigned char*>(out.get())[at] ^= 0x5A;
        ASSERT_NE(std::memcmp(out.get(), from.get(), size), 0);
        tavro::vst3::copySnapshot(*out, *from);
        EXPECT_EQ(std::memcmp(out.get(), from.get(), size), 0) << "byte " << at;
    }
    // A blank record takes every value.
    *out = tavro::ui::TelemetrySnapshot{};
    tavro::vst3::copySnapshot(*out, *from);
    EXPECT_EQ(out->rate, 48000);
    EXPECT_EQ(out->pre[36], -64.0f);
    EXPECT_EQ(out->spectralGain.back(), 2.5f);
}

}  // namespace
