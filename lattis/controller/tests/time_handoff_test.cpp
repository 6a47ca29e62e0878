// The hand-over of Time work between the host's UI thread and its audio
// thread: while one thread processes blocks without pause, the other reads
// the Time state, submits triggers, claims, submits and reads edited
// previews and restarts the connection challenge, with no lock between
// them. Every replay still lands on a beat, and the audio thread never
// allocates. Run under ThreadSanitizer (see lattis/controller/README.md).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "lattis/controller/tests/time_instance.h"

namespace {

namespace fc = lattis_fixed_control;
namespace ft = lattis_fixed_trigger;
namespace ep = lattis_edited_preview;

TEST(TimeHandOff, TheUiThreadDrivesTimeWhileTheAudioThreadProcesses) {
    lattis_test::TimeInstance t;
    ASSERT_TRUE(t.editor().preparePrivateFixedTime(t.readTime(), lattis_test::rearrangedBeat()));
    t.start();
    t.run(1024);  // the host clock has been observed once

    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> rendered{0};
    t.record = false;
    std::thread audio([&] {
        while (!stop.load(std::memory_order_acquire)) {
            t.run(256, 256);
            rendered.fetch_add(256, std::memory_order_release);
        }
    });

    // The UI thread: the editor's Time work in a loop, as its timers would:
    // triggers until three replays have landed, then edited previews until
    // two have landed (a preview waits for any trigger in flight, so the
    // two phases do not compete); the trigger state is read every round.
    int replays = 0, landedPreviews = 0, admitted = 0;
    std::uint64_t lastTrigger = 0;
    lattis_new_time::Plan edited = lattis_test::rearrangedBeat();
    edited.map.count = 1;
    edited.map.slices[0] = {24000, 23999, 0, -1};
    auto& e = t.editor();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((replays < 3 || landedPreviews < 2) && std::chrono::steady_clock::now() < deadline) {
        const auto trigger = t.readTrigger();
        if (trigger.status == ft::kReplaying && trigger.trigger != lastTrigger) {
            ++replays;
            lastTrigger = trigger.trigger;
            EXPECT_EQ(trigger.landedSample % 24000, 0) << "landed at " << trigger.landedSample;
        }
        const bool finished = trigger.status == ft::kAllowed || trigger.status == ft::kReplaying ||
                              trigger.status == ft::kMissed || trigger.status == ft::kDropped;
        if (replays < 3) {
            if (finished) e.submitPrivateFixedTrigger(trigger);
        } else if (!e.editedTimePreviewReceipt()) {
            e.beginEditedTimePreview(7, 8);
            const auto state = t.readTime();  // a new challenge, then a read with the stamp
            if (e.sendEditedTimePreview(7, 8, state, edited) && e.editedTimePreviewReceipt() &&
                e.editedTimePreviewReceipt()->status == ep::kAdmitted)
                ++admitted;
            else
                e.abandonEditedTimePreview(7, 8, false);
        } else if (e.readEditedTimePreviewCompletion(7, 8)) {
            const auto completion = e.editedTimePreviewCompletion();
            if (completion && completion->status == ep::kLanded) {
                ++landedPreviews;
                EXPECT_EQ(completion->landing % 24000, 0) << "preview landed at " << completion->landing;
                e.abandonEditedTimePreview(7, 8, false);
            } else if (completion && completion->status == ep::kFailed) {
                e.abandonEditedTimePreview(7, 8, false);
            }
        } else {
            e.abandonEditedTimePreview(7, 8, false);  // a refused receipt, or a completion already final
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    stop.store(true, std::memory_order_release);
    audio.join();
    EXPECT_EQ(replays, 3);
    EXPECT_GE(admitted, 2);
    EXPECT_EQ(landedPreviews, 2);
    EXPECT_GT(rendered.load(), 0);
    EXPECT_EQ(t.allocations, 0u);
    EXPECT_EQ(t.lastResult, Steinberg::kResultOk);
    t.stop();
}

}  // namespace
