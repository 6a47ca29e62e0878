// The editor's telemetry poll through a connected processor and controller
// while the host processes silence with its transport stopped (an idle
// editor, 30 polls a second): the processor's answer and the controller's
// decoding put no telemetry frame or snapshot on the heap, and every poll
// still takes the new block over.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "hosting/process_data.h"
#include "platform/clock.h"
#include "tavro/controller/tests/connected_instance.h"
#include "tavro/processor/telemetry/telemetry_buffer.h"
#include "testsupport/allocation_counter.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

TEST(TelemetryPoll, ASilentPollPutsNoFrameOrSnapshotOnTheHeap) {
    constexpr std::int32_t kBlock = 512;
    vask::platform::ManualClock clock;
    tavro::vst3::testing::ConnectedInstance connected;
    connected.controller().useClock(clock);
    auto& instance = *connected.instance;
    ASSERT_EQ(instance.setBusArrangements({SpeakerArr::kStereo}, {SpeakerArr::kStereo}), kResultOk);
    ASSERT_EQ(instance.activateAllBuses(true), kResultOk);
    ASSERT_EQ(instance.setupProcessing(48000.0, kBlock), kResultOk);
    ASSERT_EQ(instance.setActive(true), kResultOk);
    ASSERT_EQ(instance.setProcessing(true), kResultOk);
    vask::hosting::ProcessBuffers buffers(instance.audioChannels(kInput), instance.audioChannels(kOutput), kBlock);
    vask::hosting::ProcessDataBuilder builder(buffers, nullptr);
    // 43 ms of silence (one telemetry block and a bit), then the next poll is due.
    const auto silence = [&] {
        for (int b = 0; b < 4; ++b) {
            ASSERT_EQ(instance.processor()->process(builder.build(kBlock)), kResultOk);
            builder.nextBlock();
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

}  // namespace
