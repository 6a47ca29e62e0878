#include "lattis/render/photo_draft.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "platform/image.h"
#include "platform/one_job_worker.h"
#include "platform/window_system.h"

namespace vask::photo_draft {

namespace {

// The module's one worker. A static object: its destructor waits for a
// running job and joins the thread when the module unloads.
platform::OneJobWorker& moduleWorker() {
    static platform::OneJobWorker worker;
    return worker;
}

}  // namespace

bool usable(const Pixels* pixels) noexcept {
    return pixels && pixels->width >= 1 && pixels->width <= maxPreviewSide && pixels->height >= 1 &&
           pixels->height <= maxPreviewSide &&
           pixels->bytes.size() == static_cast<std::size_t>(pixels->width) * pixels->height * 4u;
}

std::string choosePath(platform::WindowSystem& system, platform::Window* owner) {
    platform::FilePickOptions options;
    options.filters.push_back({"PNG / JPEG", {"*.png", "*.jpg", "*.jpeg"}});
    const platform::PickResult picked = system.pickOpenFile(owner, options);
    if (picked.status != platform::PickStatus::Ok || !platform::isUsableAbsolutePath(picked.path)) return {};
    return picked.path;
}

platform::ReadResult readSelected(const std::string& path, platform::FileSystemTypeProbe probe) {
    return platform::readUntrustedLocalFile(path, 1, maxFileBytes, probe);
}

SharedPixels decode(std::span<const std::uint8_t> bytes, platform::DecodeError* why) {
    platform::DecodeError ignored{};
    platform::DecodeError& error = why ? *why : ignored;
    try {
        platform::DecodeRules rules = platform::DecodeRules::untrustedPhoto();
        rules.maxBytes = maxFileBytes;
        platform::DecodeResult decoded = platform::decodeImage(bytes, rules);
        error = decoded.error;
        if (!decoded.ok()) return nullptr;
        const int width = decoded.image.width(), height = decoded.image.height();
        const double s = std::min(1.0, static_cast<double>(maxPreviewSide) / std::max(width, height));
        const int outWidth = std::max(1, static_cast<int>(width * s));
        const int outHeight = std::max(1, static_cast<int>(height * s));
        platform::Image scaled = (outWidth == width && outHeight == height)
                                     ? std::move(decoded.image)
                                     : platform::resizeImage(decoded.image.view(), outWidth, outHeight);
        if (!scaled.valid()) {
            error = platform::DecodeError::OutOfMemory;
            return nullptr;
        }
        auto pixels = std::make_shared<Pixels>();
        pixels->width = static_cast<std::uint32_t>(outWidth);
        pixels->height = static_cast<std::uint32_t>(outHeight);
        pixels->bytes.resize(static_cast<std::size_t>(outWidth) * outHeight * 4u);
        // Premultiplied ARGB words in memory order are B, G, R, A bytes.
        std::memcpy(pixels->bytes.data(), scaled.pixels(), pixels->bytes.size());
        return pixels;
    } catch (...) {
        error = platform::DecodeError::OutOfMemory;
        return nullptr;
    }
}

// ---------------------------------------------------------------- bridge

WorkerBridge::WorkerBridge(Decoder decoder)
    : mailbox_(std::make_shared<Mailbox>()),
      decoder_(decoder ? std::move(decoder) : Decoder([](std::span<const std::uint8_t> b) { return decode(b); })) {}

WorkerBridge::~WorkerBridge() { close(); }

void WorkerBridge::close() noexcept { mailbox_->open.store(false, std::memory_order_release); }

bool WorkerBridge::live(const std::weak_ptr<Owner>& owner, std::uint64_t generation) noexcept {
    const std::shared_ptr<Owner> o = owner.lock();
    return o && o->open.load(std::memory_order_acquire) &&
           o->generation.load(std::memory_order_acquire) == generation;
}

bool WorkerBridge::moduleBusy() { return moduleWorker().busy(); }

void WorkerBridge::waitModuleIdle() { moduleWorker().waitIdle(); }

bool WorkerBridge::submitSource(const std::shared_ptr<Owner>& owner, Source source) {
    if (!owner || !owner->open.load(std::memory_order_acquire) || !source) return false;
    if (moduleWorker().busy()) return false;
    std::shared_ptr<Job> job;
    try {
        job = std::make_shared<Job>();
        job->mailbox = mailbox_;
        job->owner = owner;
        job->generation = owner->generation.load(std::memory_order_acquire);
        job->source = std::move(source);
        job->decoder = decoder_;
    } catch (...) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mailbox_->mutex);
        mailbox_->completion.reset();
    }
    mailbox_->busy.store(true, std::memory_order_release);
    bool queued = false;
    try {
        queued = moduleWorker().trySubmit([job] { callback(*job); });
    } catch (...) {
        queued = false;
    }
    if (!queued) mailbox_->busy.store(false, std::memory_order_release);
    return queued;
}

void WorkerBridge::callback(Job& job) noexcept {
    Mailbox& mailbox = *job.mailbox;
    const auto stillWanted = [&] {
        return mailbox.open.load(std::memory_order_acquire) && live(job.owner, job.generation);
    };
    try {
        if (stillWanted()) {
            const std::vector<std::uint8_t> bytes = job.source();
            SharedPixels pixels;
            if (stillWanted() && !bytes.empty() && bytes.size() <= maxFileBytes) pixels = job.decoder(bytes);
            if (stillWanted()) {
                std::lock_guard<std::mutex> lock(mailbox.mutex);
                if (mailbox.open.load(std::memory_order_acquire))
                    mailbox.completion = Completion{job.owner, job.generation, std::move(pixels)};
            }
        }
    } catch (...) {
    }
    // After the completion is posted: a reader that sees the flag clear
    // finds the result (if any) in the mailbox.
    mailbox.busy.store(false, std::memory_order_release);
    job.source = nullptr;
    job.decoder = nullptr;
}

// ---------------------------------------------------------------- preview

ModalPreview::ModalPreview(WorkerBridge& bridge) : bridge_(bridge), owner_(std::make_shared<WorkerBridge::Owner>()) {}

ModalPreview::~ModalPreview() { close(); }

void ModalPreview::close() noexcept {
    closed_ = true;
    owner_->open.store(false, std::memory_order_release);
    owner_->advance();
}

bool ModalPreview::poll(const std::function<bool(const SharedPixels&)>& accept) {
    if (closed_) return false;
    WorkerBridge::Mailbox& mailbox = bridge_.mailbox();
    std::optional<WorkerBridge::Completion> taken;
    {
        std::unique_lock<std::mutex> lock(mailbox.mutex, std::try_to_lock);
        if (!lock.owns_lock() || !mailbox.completion) return false;
        WorkerBridge::Completion& c = *mailbox.completion;
        const std::shared_ptr<WorkerBridge::Owner> owner = c.owner.lock();
        if (!owner || !WorkerBridge::live(c.owner, c.generation)) {
            mailbox.completion.reset();  // stale
            return false;
        }
        if (owner != owner_) return false;  // another preview's result
        taken = std::move(mailbox.completion);
        mailbox.completion.reset();
    }
    if (!usable(taken->pixels.get())) return false;
    if (!accept || !accept(taken->pixels)) {
        close();
        return false;
    }
    if (closed_ || !WorkerBridge::live(owner_, taken->generation)) return false;
    accepted_ = taken->pixels;
    return true;
}

PollResult pollInOrder(const std::function<bool()>& busy, const std::function<bool()>& poll) {
    const bool busyBefore = busy();
    if (poll()) return PollResult::Delivered;
    return busyBefore ? PollResult::Waiting : PollResult::Idle;
}

void ensurePair(std::unique_ptr<WorkerBridge>& bridge, std::unique_ptr<ModalPreview>& preview,
                WorkerBridge::Decoder decoder) {
    if (bridge && preview) return;
    if (preview) preview->close();
    if (bridge) bridge->close();
    preview.reset();
    bridge.reset();
    bridge = std::make_unique<WorkerBridge>(std::move(decoder));
    preview = std::make_unique<ModalPreview>(*bridge);
}

bool chooseIntoDraft(platform::WindowSystem& system, platform::Window* owner, ModalPreview& preview,
                     const std::function<bool()>& beforeSubmit) {
    const std::string path = choosePath(system, owner);
    if (path.empty()) {
        preview.cancel();
        return false;
    }
    if (beforeSubmit && !beforeSubmit()) {
        preview.close();
        return false;
    }
    WorkerBridge::Source source = [path] {
        platform::ReadResult read = readSelected(path);
        return read.ok() ? std::move(read.bytes) : std::vector<std::uint8_t>{};
    };
    if (preview.closed()) return false;
    preview.cancel();
    return preview.bridge().submitSource(preview.owner(), std::move(source));
}

}  // namespace vask::photo_draft
