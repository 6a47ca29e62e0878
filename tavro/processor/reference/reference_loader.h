#pragma once
// The reference loader: decodes a WAV file and converts it to the
// processor's sample rate on a worker thread of its own, then hands the
// finished track to the audio thread through three slots and two atomic
// pointers (published by the UI side, in use by the audio side), so the
// audio thread only swaps a pointer and never frees anything.
//
// Threads: queue, requeueForRate, clear, copyStatus and stop run on the UI
// side and take the loader's mutex; the worker takes it only to pick up a
// request and to install a result; takeSlot is the audio thread's and is
// lock-free. A slot that is published or in use is never freed.
//
// A long load stops between 16 KiB pieces of the file and every few
// thousand converted frames when the loader is stopping or a newer request
// (or an unload) made it useless, so destroying the loader returns promptly.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tavro/processor/reference/display_name.h"
#include "tavro/processor/reference/load_errors.h"
#include "tavro/processor/reference/reference_track.h"

namespace tavro::vst3 {

enum ReferenceState : std::int32_t { kReferenceNone = 0, kReferenceLoading = 1, kReferenceLoaded = 2, kReferenceFailed = 3 };

struct ReferenceStatus {
    std::int32_t state = kReferenceNone;
    std::int32_t error = kLoadOk;        // the code of the last failure, 0 otherwise
    std::uint64_t revision = 0;          // + 1 for every queued load and every unload
    double requestedSampleRate = 0.0;    // 0 when outside 8000..384000 Hz
    double loadedSampleRate = 0.0;       // 0 while no track is published
    std::uint64_t generation = 0;        // of the published track, 0 for none
    double duration = 0.0;               // seconds
    std::array<char16_t, kDisplayNameUnits> name{};
    std::array<float, kWaveformPoints> waveform{};
};

// One hand-over slot: a published track and its generation (identity).
struct ReferenceSlot {
    std::unique_ptr<ReferenceTrack> track;
    std::uint64_t generation = 0;
};

// What the audio thread gets at the start of a block.
struct SlotTake {
    bool usable = false;                  // false: the slot changed while it was taken
    const ReferenceSlot* slot = nullptr;  // may be null (no track) when usable
};

struct LoadResult {
    std::int32_t error = kLoadOk;
    std::unique_ptr<ReferenceTrack> track;
};

// readWaveFile then convertReference.
LoadResult loadReference(const std::u16string& path, double sampleRate, const StopCheck& stop);

class ReferenceLoader {
public:
    using LoadFunction = LoadResult (*)(void* context, const std::u16string& path, double sampleRate,
                                        const StopCheck& stop);

    // The load function runs on the worker (tests give their own); null
    // means loadReference.
    explicit ReferenceLoader(LoadFunction load = nullptr, void* context = nullptr);
    ~ReferenceLoader();  // stop()
    ReferenceLoader(const ReferenceLoader&) = delete;
    ReferenceLoader& operator=(const ReferenceLoader&) = delete;

    // Asks for path at sampleRate; the older queued request is dropped and
    // a load in progress is abandoned. False (the status says why) when the
    // loader is stopping, the rate lies outside 8000..384000 Hz, the path is
    // empty or the worker cannot be started.
    bool queue(const std::u16string& path, double sampleRate);
    // After a sample-rate change: the loaded (else the requested) path is
    // queued again for the new rate; the old track is unpublished at once.
    void requeueForRate(double sampleRate);
    // The unload: no request, no track, no paths, state none (revision + 1).
    void clear();
    ReferenceStatus copyStatus() const;
    // At destruction: stops and joins the worker, frees every slot.
    void stop();

    // Audio thread, once per block.
    SlotTake takeSlot() noexcept;

    bool stopping() const noexcept { return stop_.load(std::memory_order_acquire); }

private:
    struct StopContext;
    void run();
    bool queueLocked(const std::u16string& path, double sampleRate);
    void clearLocked();
    void unpublishLocked();
    std::int32_t install(LoadResult& result, const std::u16string& path, double sampleRate);
    std::uint64_t publish(std::unique_ptr<ReferenceTrack> track);
    void freeUnusedSlots() noexcept;
    LoadResult load(const std::u16string& path, double sampleRate, std::uint64_t revision);
    void fail(std::int32_t error) noexcept;

    LoadFunction load_;
    void* context_;

    std::unique_ptr<ReferenceSlot> slots_[3];
    std::atomic<ReferenceSlot*> published_{nullptr};
    std::atomic<ReferenceSlot*> inUse_{nullptr};
    std::uint64_t generations_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::thread worker_;

    std::u16string queuedPath_;
    double queuedRate_ = 0.0;
    std::uint64_t queuedRevision_ = 0;
    bool queued_ = false;
    std::u16string requestedPath_;
    std::u16string lastGoodPath_;
    ReferenceStatus status_;
    std::atomic<std::uint64_t> currentRevision_{0};  // status_.revision, for the stop check
    std::atomic<bool> stop_{false};
};

}  // namespace tavro::vst3
