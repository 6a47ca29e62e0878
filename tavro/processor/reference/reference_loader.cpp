#include "tavro/processor/reference/reference_loader.h"

#include <new>
#include <system_error>
#include <utility>

#include "tavro/processor/reference/reference_conversion.h"
#include "tavro/processor/reference/wave_file.h"

namespace tavro::vst3 {

namespace {


LoadResult defaultLoad(void*, const std::u16string& path, double sampleRate, const StopCheck& stop) {
    return loadReference(path, sampleRate, stop);
}

}  // namespace

LoadResult loadReference(const std::u16string& path, double sampleRate, const StopCheck& stop) {
    LoadResult result;
    WaveData data = readWaveFile(path, stop);
    if (data.error != kLoadOk) {
        result.error = data.error;
        return result;
    }
    ConversionResult converted = convertReference(data, sampleRate, stop);
    result.error = converted.error;
    result.track = std::move(converted.track);
    return result;
}

// A load is useless once the loader stops or a newer request or an unload
// advanced the revision.
struct ReferenceLoader::StopContext {
    const ReferenceLoader* loader;
    std::uint64_t revision;
    static bool stopped(const void* context) noexcept {
        const auto* c = static_cast<const StopContext*>(context);
        return c->loader->stop_.load(std::memory_order_acquire) ||
               c->loader->currentRevision_.load(std::memory_order_acquire) != c->revision;
    }
};

ReferenceLoader::ReferenceLoader(LoadFunction load, void* context)
    : load_(load ? load : &defaultLoad), context_(load ? context : nullptr) {}

ReferenceLoader::~ReferenceLoader() { stop(); }

LoadResult ReferenceLoader::load(const std::u16string& path, double sampleRate, std::uint64_t revision) {
    const StopContext context{this, revision};
    try {
        return load_(context_, path, sampleRate, StopCheck{&StopContext::stopped, &context});
    } catch (...) {
        LoadResult failedLoad;
        failedLoad.error = kLoadTooLarge;  // out of memory on the way
        return failedLoad;
    }
}

void ReferenceLoader::fail(std::int32_t error) noexcept {
    status_.state = kReferenceFailed;
    status_.error = error;
}

bool ReferenceLoader::queue(const std::u16string& path, double sampleRate) {
    std::lock_guard lock(mutex_);
    return queueLocked(path, sampleRate);
}

bool ReferenceLoader::queueLocked(const std::u16string& path, double sampleRate) {
    if (stop_.load(std::memory_order_acquire)) return false;
    requestedPath_ = path;
    ++status_.revision;
    currentRevision_.store(status_.revision, std::memory_order_release);
    queued_ = false;
    if (sampleRate != status_.loadedSampleRate) unpublishLocked();
    status_.requestedSampleRate = referenceRateSupported(sampleRate) ? sampleRate : 0.0;
    if (status_.requestedSampleRate == 0.0) {
        fail(kLoadBadRate);
        return false;
    }
    if (path.empty()) {
        fail(kLoadCannotOpen);
        return false;
    }
    if (!worker_.joinable()) {
        try {
            worker_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            fail(kLoadCannotOpen);
            return false;
        }
    }
    status_.state = kReferenceLoading;
    status_.error = kLoadOk;
    queuedPath_ = path;
    queuedRate_ = sampleRate;
    queuedRevision_ = status_.revision;
    queued_ = true;
    wake_.notify_one();
    return true;
}

void ReferenceLoader::requeueForRate(double sampleRate) {
    std::lock_guard lock(mutex_);
    if (stop_.load(std::memory_order_acquire) || !referenceRateSupported(sampleRate)) return;
    const std::u16string path = status_.loadedSampleRate != 0.0 ? lastGoodPath_ : requestedPath_;
    if (path.empty() || sampleRate == status_.requestedSampleRate) return;
    try {
        queueLocked(path, sampleRate);
    } catch (const std::bad_alloc&) {
    }
}

void ReferenceLoader::unpublishLocked() {
    published_.store(nullptr);
    freeUnusedSlots();
    status_.loadedSampleRate = 0.0;
    status_.generation = 0;
    status_.duration = 0.0;
    status_.name = {};
    status_.waveform = {};
}

void ReferenceLoader::clear() {
    std::lock_guard lock(mutex_);
    if (!stop_.load(std::memory_order_acquire)) clearLocked();
}

void ReferenceLoader::clearLocked() {
    queued_ = false;
    published_.store(nullptr);
    freeUnusedSlots();
    requestedPath_.clear();
    lastGoodPath_.clear();
    const std::uint64_t revision = status_.revision + 1;
    status_ = ReferenceStatus{};
    status_.revision = revision;
    currentRevision_.store(revision, std::memory_order_release);
}

ReferenceStatus ReferenceLoader::copyStatus() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void ReferenceLoader::stop() {
    {
        std::lock_guard lock(mutex_);
        if (!stop_.load(std::memory_order_acquire)) {
            stop_.store(true, std::memory_order_release);
            clearLocked();
        }
    }
    wake_.notify_all();
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
    published_.store(nullptr);
    inUse_.store(nullptr);
    for (auto& slot : slots_) slot.reset();
}

void ReferenceLoader::run() {
    std::unique_lock lock(mutex_);
    while (!stop_.load(std::memory_order_acquire)) {
        if (!queued_) {
            wake_.wait(lock);
            continue;
        }
        std::u16string path;
        try {
            path = queuedPath_;
        } catch (const std::bad_alloc&) {
            queued_ = false;
            fail(kLoadTooLarge);
            continue;
        }
        const double rate = queuedRate_;
        const std::uint64_t revision = queuedRevision_;
        queued_ = false;
        lock.unlock();
        LoadResult result = load(path, rate, revision);
        lock.lock();
        auto current = [&] { return !stop_.load(std::memory_order_acquire) && revision == status_.revision; };
        if (!current()) continue;  // a newer request, an unload or the end came meanwhile
        const std::int32_t error = install(result, path, rate);
        if (error == kLoadOk) {
            lastGoodPath_.swap(path);
            status_.state = kReferenceLoaded;
            status_.error = kLoadOk;
            continue;
        }
        if (status_.loadedSampleRate == 0.0 && !lastGoodPath_.empty() && lastGoodPath_ != path) {
            // Nothing left to play: the last good track comes back at this rate.
            std::u16string good;
            try {
                good = lastGoodPath_;
            } catch (const std::bad_alloc&) {
                fail(error);
                continue;
            }
            lock.unlock();
            LoadResult again = load(good, rate, revision);
            lock.lock();
            if (!current()) continue;
            install(again, good, rate);
        }
        fail(error);
    }
}

std::int32_t ReferenceLoader::install(LoadResult& result, const std::u16string& path, double sampleRate) {
    if (!result.track) return result.error != kLoadOk ? result.error : kLoadCannotOpen;
    if (result.track->sampleRate != sampleRate) {
        result.track.reset();
        return kLoadBadRate;
    }
    const std::uint64_t frames = result.track->frameCount();
    const std::array<float, kWaveformPoints> waveform = result.track->waveform;
    const std::uint64_t generation = publish(std::move(result.track));
    if (generation == 0) return kLoadTooLarge;
    status_.generation = generation;
    status_.duration = static_cast<double>(frames) / sampleRate;
    status_.name = displayName(path);
    status_.waveform = waveform;
    status_.loadedSampleRate = sampleRate;
    return kLoadOk;
}

std::uint64_t ReferenceLoader::publish(std::unique_ptr<ReferenceTrack> track) {
    freeUnusedSlots();
    for (auto& slot : slots_) {
        if (slot) continue;
        slot.reset(new (std::nothrow) ReferenceSlot);
        if (!slot) return 0;
        slot->track = std::move(track);
        slot->generation = ++generations_;
        published_.store(slot.get());
        freeUnusedSlots();
        return generations_;
    }
    return 0;
}

void ReferenceLoader::freeUnusedSlots() noexcept {
    const ReferenceSlot* published = published_.load();
    const ReferenceSlot* inUse = inUse_.load();
    for (auto& slot : slots_)
        if (slot && slot.get() != published && slot.get() != inUse) slot.reset();
}

SlotTake ReferenceLoader::takeSlot() noexcept {
    ReferenceSlot* published = published_.load();
    inUse_.exchange(published);
    if (published_.load() != published) return {};
    return {true, published};
}

}  // namespace tavro::vst3
