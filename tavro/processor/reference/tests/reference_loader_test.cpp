// The reference loader: real files loaded and converted on its worker,
// the status through every state, newer requests and unloads winning over
// loads in progress, a broken file never taking the playing track away, and
// destruction during a long load returning within 100 ms.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "tavro/processor/reference/reference_loader.h"
#include "tavro/processor/reference/tests/wave_fixtures.h"

namespace tavro::vst3 {
namespace {

using namespace testing;
using Clock = std::chrono::steady_clock;

// Waits (with a deadline) until the loader leaves the loading state.
ReferenceStatus settled(const ReferenceLoader& loader, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    const auto end = Clock::now() + deadline;
    ReferenceStatus s = loader.copyStatus();
    while (s.state == kReferenceLoading && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        s = loader.copyStatus();
    }
    return s;
}

std::u16string nameOf(const ReferenceStatus& s) { return std::u16string(s.name.data()); }

class LoaderFiles : public ::testing::Test {
protected:
    void SetUp() override {
        writeWithSndfile(folder.file("tone.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, sineAudio(44100, 1, 44100, 440.0, 0.5));
        writeWithSndfile(folder.file("other.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, sineAudio(48000, 2, 24000, 220.0, 0.25));
        writeBytes(folder.file("broken.wav"), {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'});
    }
    std::u16string path(const char* name) const { return widePath(folder.file(name)); }
    ScratchFolder folder;
};

TEST_F(LoaderFiles, LoadsConvertsAndPublishes) {
    ReferenceLoader loader;
    EXPECT_FALSE(loader.takeSlot().slot);
    ASSERT_TRUE(loader.queue(path("tone.wav"), 48000.0));
    EXPECT_EQ(loader.copyStatus().state, kReferenceLoading);
    const ReferenceStatus s = settled(loader);
    EXPECT_EQ(s.state, kReferenceLoaded);
    EXPECT_EQ(s.error, kLoadOk);
    EXPECT_EQ(s.revision, 1u);
    EXPECT_EQ(s.requestedSampleRate, 48000.0);
    EXPECT_EQ(s.loadedSampleRate, 48000.0);
    EXPECT_EQ(s.generation, 1u);
    EXPECT_DOUBLE_EQ(s.duration, 48000.0 / 48000.0);
    EXPECT_EQ(nameOf(s), u"tone.wav");
    EXPECT_NEAR(s.waveform[64], 0.5f, 0.01f);

    const SlotTake take = loader.takeSlot();
    ASSERT_TRUE(take.usable);
    ASSERT_TRUE(take.slot);
    EXPECT_EQ(take.slot->generation, 1u);
    EXPECT_EQ(take.slot->track->frameCount(), 48000u);
    EXPECT_EQ(take.slot->track->conversion, Conversion::Polyphase);
}

TEST_F(LoaderFiles, RefusedRequestsSayWhy) {
    ReferenceLoader loader;
    EXPECT_FALSE(loader.queue(path("tone.wav"), 7999.0));
    ReferenceStatus s = loader.copyStatus();
    EXPECT_EQ(s.state, kReferenceFailed);
    EXPECT_EQ(s.error, kLoadBadRate);
    EXPECT_EQ(s.requestedSampleRate, 0.0);
    EXPECT_EQ(s.revision, 1u);

    EXPECT_FALSE(loader.queue(u"", 48000.0));
    s = loader.copyStatus();
    EXPECT_EQ(s.error, kLoadCannotOpen);
    EXPECT_EQ(s.revision, 2u);

    ASSERT_TRUE(loader.queue(path("missing.wav"), 48000.0));
    s = settled(loader);
    EXPECT_EQ(s.state, kReferenceFailed);
    EXPECT_EQ(s.error, kLoadCannotOpen);
    ASSERT_TRUE(loader.queue(path("broken.wav"), 48000.0));
    EXPECT_EQ(settled(loader).error, kLoadMalformed);
}

TEST_F(LoaderFiles, ABrokenFileKeepsThePlayingTrack) {
    ReferenceLoader loader;
    ASSERT_TRUE(loader.queue(path("tone.wav"), 48000.0));
    ASSERT_EQ(settled(loader).state, kReferenceLoaded);
    const ReferenceSlot* playing = loader.takeSlot().slot;

    ASSERT_TRUE(loader.queue(path("broken.wav"), 48000.0));
    const ReferenceStatus s = settled(loader);
    EXPECT_EQ(s.state, kReferenceFailed);
    EXPECT_EQ(s.error, kLoadMalformed);
    EXPECT_EQ(s.generation, 1u);
    EXPECT_EQ(s.loadedSampleRate, 48000.0);
    EXPECT_EQ(nameOf(s), u"tone.wav");
    const SlotTake take = loader.takeSlot();
    EXPECT_TRUE(take.usable);
    EXPECT_EQ(take.slot, playing);
}

TEST_F(LoaderFiles, TheLastGoodTrackComesBackWhenNothingIsLeftToPlay) {
    ReferenceLoader loader;
    ASSERT_TRUE(loader.queue(path("tone.wav"), 48000.0));
    ASSERT_EQ(settled(loader).state, kReferenceLoaded);
    // Another rate unpublishes at once; the broken file fails; the good one returns at the new rate.
    ASSERT_TRUE(loader.queue(path("broken.wav"), 96000.0));
    const ReferenceStatus s = settled(loader);
    EXPECT_EQ(s.state, kReferenceFailed);
    EXPECT_EQ(s.error, kLoadMalformed);
    EXPECT_EQ(s.loadedSampleRate, 96000.0);
    EXPECT_EQ(s.generation, 2u);
    EXPECT_EQ(nameOf(s), u"tone.wav");
    EXPECT_EQ(loader.takeSlot().slot->track->frameCount(), 96000u);
}

TEST_F(LoaderFiles, OnlyTheNewestOfTwoQuickRequestsIsReported) {
    ReferenceLoader loader;
    ASSERT_TRUE(loader.queue(path("tone.wav"), 48000.0));
    ASSERT_TRUE(loader.queue(path("other.wav"), 48000.0));
    const ReferenceStatus s = settled(loader);
    EXPECT_EQ(s.state, kReferenceLoaded);
    EXPECT_EQ(nameOf(s), u"other.wav");
    EXPECT_EQ(s.generation, 1u);  // the first result was never published
    EXPECT_EQ(s.revision, 2u);
}

TEST_F(LoaderFiles, UnloadClearsEverything) {
    ReferenceLoader loader;
    ASSERT_TRUE(loader.queue(path("tone.wav"), 48000.0));
    ASSERT_EQ(settled(loader).state, kReferenceLoaded);
    loader.clear();
    const ReferenceStatus s = loader.copyStatus();
    EXPECT_EQ(s.state, kReferenceNone);
    EXPECT_EQ(s.revision, 2u);
    EXPECT_EQ(s.generation, 0u);
    EXPECT_EQ(s.loadedSampleRate, 0.0);
    EXPECT_EQ(nameOf(s), u"");
    const SlotTake take = loader.takeSlot();
    EXPECT_TRUE(take.usable);
    EXPECT_FALSE(take.slot);
    // Nothing to bring back for a new rate.
    loader.requeueForRate(96000.0);
    EXPECT_EQ(loader.copyStatus().state, kReferenceNone);
}

TEST_F(LoaderFiles, ARateChangeLoadsTheTrackAgain) {
    ReferenceLoader loader;
    ASSERT_TRUE(loader.queue(path("other.wav"), 48000.0));
    ASSERT_EQ(settled(loader).state, kReferenceLoaded);
    EXPECT_EQ(loader.takeSlot().slot->track->conversion, Conversion::Copy);
    loader.requeueForRate(48000.0);  // the same rate: nothing to do
    EXPECT_EQ(loader.copyStatus().revision, 1u);
    loader.requeueForRate(44100.0);
    // The old track is unpublished at once (the worker may already have
    // published the new one: a short file loads fast).
    EXPECT_NE(loader.copyStatus().loadedSampleRate, 48000.0);
    const ReferenceStatus s = settled(loader);
    EXPECT_EQ(s.state, kReferenceLoaded);
    EXPECT_EQ(s.loadedSampleRate, 44100.0);
    EXPECT_EQ(s.generation, 2u);
    EXPECT_EQ(loader.takeSlot().slot->track->frameCount(), 22050u);
}

TEST_F(LoaderFiles, FileNamesAreCutTo127Units) {
    const std::string longName(196, 'n');
    writeWithSndfile(folder.file(longName + ".wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, sineAudio(48000, 1, 480, 440.0, 0.5));
    ReferenceLoader loader;
    ASSERT_TRUE(loader.queue(widePath(folder.file(longName + ".wav")), 48000.0));
    const ReferenceStatus s = settled(loader);
    ASSERT_EQ(s.state, kReferenceLoaded);
    EXPECT_EQ(nameOf(s), std::u16string(127, u'n'));
    EXPECT_EQ(s.name[127], 0);
}

// ---- the hand-over under load ------------------------------------------------

// Tracks made on the spot: the first sample of each carries its number.
LoadResult numberedTrack(void* context, const std::u16string&, double rate, const StopCheck&) {
    auto* counter = static_cast<std::atomic<int>*>(context);
    LoadResult r;
    r.track = std::make_unique<ReferenceTrack>();
    r.track->sampleRate = rate;
    r.track->sourceChannels = 1;
    r.track->frames.assign(2048, static_cast<double>(counter->fetch_add(1) + 1));
    return r;
}

// The audio side reads whatever slot it holds while the UI side publishes
// new tracks as fast as it can: a slot in use is never freed (AddressSanitizer
// would see it) and every block sees one whole track.
TEST(ReferenceLoaderHandOver, ASlotInUseIsNeverFreed) {
    std::atomic<int> made{0};
    ReferenceLoader loader(&numberedTrack, &made);
    std::atomic<bool> done{false};
    std::atomic<long> blocks{0};
    std::atomic<long> torn{0};
    std::thread audio([&] {
        while (!done.load()) {
            const SlotTake take = loader.takeSlot();
            if (take.usable && take.slot) {
                const auto& f = take.slot->track->frames;
                double sum = 0.0;
                for (double x : f) sum += x;
                if (sum != f.front() * static_cast<double>(f.size())) ++torn;
            }
            ++blocks;
        }
    });
    const auto end = Clock::now() + std::chrono::milliseconds(300);
    while (Clock::now() < end) {
        loader.queue(u"/any", 48000.0);
        settled(loader);
    }
    done = true;
    audio.join();
    EXPECT_GT(made.load(), 20);
    EXPECT_GT(blocks.load(), 100);
    EXPECT_EQ(torn.load(), 0);
}

// ---- stopping ------------------------------------------------------------------

// 100 ms; the address sanitizer's thread join and large frees alone take
// several hundred milliseconds on a loaded machine, so its tree allows more.
#ifdef VASK_SANITIZED
constexpr long kPromptMs = 3000;  // far below the whole load there
#else
constexpr long kPromptMs = 100;
#endif

TEST(ReferenceLoaderStop, DestroyingDuringALongLoadReturnsPromptly) {
    ScratchFolder folder;
    // Two minutes of 44.1 kHz stereo: about 10 MB to read and several seconds to convert.
    const std::string path = folder.file("long.wav");
    writeWithSndfile(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, sineAudio(44100, 2, 44100 * 120, 100.0, 0.5));
    for (int waitMs : {0, 5, 40, 250}) {
        auto loader = std::make_unique<ReferenceLoader>();
        ASSERT_TRUE(loader->queue(widePath(path), 48000.0));
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        ASSERT_EQ(loader->copyStatus().state, kReferenceLoading) << "the load should still run after " << waitMs << " ms";
        const auto start = Clock::now();
        loader.reset();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        EXPECT_LT(took.count(), kPromptMs) << "after " << waitMs << " ms of loading";
    }
}

TEST(ReferenceLoaderStop, AStoppedLoaderRefusesNewRequests) {
    ReferenceLoader loader;
    loader.stop();
    EXPECT_TRUE(loader.stopping());
    EXPECT_FALSE(loader.queue(u"/x.wav", 48000.0));
    EXPECT_EQ(loader.copyStatus().revision, 1u);  // the stop's own unload, nothing after it
}

}  // namespace
}  // namespace tavro::vst3
