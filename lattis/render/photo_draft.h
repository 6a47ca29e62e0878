#pragma once
// The backdrop photo preview's pipeline: the user chooses a PNG or JPEG
// file, a worker reads it with the hardened local-file read and decodes it
// with the photo checks (platform image_codec), scales it to at most 2048
// pixels a side and hands the premultiplied BGRA pixels back through a
// mutex-guarded mailbox that the UI thread polls without ever waiting.
//
// One job at a time in the whole module: a second submission while a job
// is queued or running is refused, not queued. Every new choice, cancel or
// close advances the owner's generation, so the result of an older job is
// stale and never shown; tearing a bridge down closes its mailbox, so a job
// still running stores nothing.
//
// Threads: choosing, submitting and polling on the UI thread; reading and
// decoding on the module's one worker (a static OneJobWorker, whose
// destructor waits for a running job, so the module's code stays loaded
// while a job runs).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/image_codec.h"

namespace vask::platform {
class Window;
class WindowSystem;
}  // namespace vask::platform

namespace vask::photo_draft {

// The largest photo file and the largest side of the decoded preview.
inline constexpr std::size_t maxFileBytes = 16777216;
inline constexpr std::uint32_t maxPreviewSide = 2048;

// Decoded pixels: width x height x 4 bytes of premultiplied BGRA (one
// little-endian ARGB word per pixel), rows top to bottom, stride width x 4.
struct Pixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> bytes;
};
using SharedPixels = std::shared_ptr<const Pixels>;

// Pixels a preview may show: 1..2048 a side, exactly width x height x 4 bytes.
bool usable(const Pixels* pixels) noexcept;

// The open-file picker ("PNG / JPEG": *.png, *.jpg, *.jpeg) owned by the
// window; the chosen absolute path, empty when cancelled or unavailable.
std::string choosePath(platform::WindowSystem& system, platform::Window* owner);

// The hardened read of the chosen file: an absolute path, the file itself
// no symbolic link, a regular file on a local file system (network and
// user-space mounts refused), 1..16,777,216 bytes, read whole. `probe`
// replaces the file-system type lookup (tests).
platform::ReadResult readSelected(const std::string& path, platform::FileSystemTypeProbe probe = nullptr);

// The photo decode: 1..16,777,216 bytes, PNG or JPEG by content, one
// frame, sides up to 8192 and at most 16,000,000 pixels, no embedded colour
// profile, an EXIF orientation that is upright when present (never
// rotated); scaled by s = min(1, 2048 / longest side) to sides of
// max(1, side x s truncated). Null on any failure (`why` tells which).
SharedPixels decode(std::span<const std::uint8_t> bytes, platform::DecodeError* why = nullptr);

class WorkerBridge {
public:
    // Whose result a job computes. Jobs hold only a weak reference.
    struct Owner {
        std::atomic<std::uint64_t> generation{1};
        std::atomic<bool> open{true};
        void advance() noexcept { generation.fetch_add(1, std::memory_order_acq_rel); }
    };
    struct Completion {
        std::weak_ptr<Owner> owner;
        std::uint64_t generation = 0;
        SharedPixels pixels;  // null: the read or the decode failed
    };
    struct Mailbox {
        std::mutex mutex;
        std::optional<Completion> completion;  // the newest result
        std::atomic<bool> open{true};          // cleared when the bridge goes
        std::atomic<bool> busy{false};         // a job is queued or running
    };
    using Source = std::function<std::vector<std::uint8_t>()>;
    using Decoder = std::function<SharedPixels(std::span<const std::uint8_t>)>;

    // `decoder` replaces `decode` (tests).
    explicit WorkerBridge(Decoder decoder = {});
    // Closes the mailbox: a job still running stores nothing.
    ~WorkerBridge();
    WorkerBridge(const WorkerBridge&) = delete;
    WorkerBridge& operator=(const WorkerBridge&) = delete;

    // Queues one job that runs `source` and decodes its bytes for the
    // owner's current generation. False without an owner or source, with a
    // closed owner, or while any job of the module is queued or running.
    bool submitSource(const std::shared_ptr<Owner>& owner, Source source);
    // The owner exists, is open and still has this generation.
    static bool live(const std::weak_ptr<Owner>& owner, std::uint64_t generation) noexcept;
    // A job of this bridge is queued or running. Read it BEFORE polling: a
    // job posts its completion before it clears the flag, so a poll that
    // finds nothing after the flag was seen clear means no result is coming.
    bool busy() const noexcept { return mailbox_->busy.load(std::memory_order_acquire); }
    Mailbox& mailbox() noexcept { return *mailbox_; }
    void close() noexcept;

    // A job of any bridge in the module is queued or running; waiting for
    // it to end (tests, teardown).
    static bool moduleBusy();
    static void waitModuleIdle();

private:
    struct Job {
        std::shared_ptr<Mailbox> mailbox;
        std::weak_ptr<Owner> owner;
        std::uint64_t generation = 0;
        Source source;
        Decoder decoder;
    };
    static void callback(Job& job) noexcept;

    std::shared_ptr<Mailbox> mailbox_;
    Decoder decoder_;
};

// The preview a modal dialog shows: its bridge, the shared owner, the
// pixels accepted last and whether the preview is closed.
class ModalPreview {
public:
    explicit ModalPreview(WorkerBridge& bridge);
    ~ModalPreview();
    ModalPreview(const ModalPreview&) = delete;
    ModalPreview& operator=(const ModalPreview&) = delete;

    // Hands newly arrived pixels to `accept` (UI thread, never waits for
    // the mailbox). True when pixels were handed over and accepted; false
    // when nothing arrived, the result was stale or unusable, or `accept`
    // refused (which closes the preview).
    bool poll(const std::function<bool(const SharedPixels&)>& accept);
    // Makes a pending job's result stale.
    void cancel() noexcept { owner_->advance(); }
    // No further result is taken: closed, owner closed, generation advanced.
    void close() noexcept;
    bool closed() const noexcept { return closed_; }
    const SharedPixels& accepted() const noexcept { return accepted_; }
    const std::shared_ptr<WorkerBridge::Owner>& owner() const noexcept { return owner_; }
    WorkerBridge& bridge() noexcept { return bridge_; }

private:
    WorkerBridge& bridge_;
    std::shared_ptr<WorkerBridge::Owner> owner_;
    SharedPixels accepted_;
    bool closed_ = false;
};

// What one poll of a loading preview found.
enum class PollResult {
    Delivered,  // pixels arrived and were accepted
    Waiting,    // nothing yet, and the job was still queued or running when the poll began
    Idle,       // nothing came, and no job was running: the photo failed or was refused
};
// One poll of a loading preview: reads `busy` BEFORE calling `poll`, so a
// job that posts its result and goes idle during the poll is Waiting (its
// result is taken by the next poll), never Idle.
PollResult pollInOrder(const std::function<bool()>& busy, const std::function<bool()>& poll);

// Keeps an existing pair; when either is missing, tears both down (the old
// mailbox closed and the old owner's generation advanced first) and makes a
// new one.
void ensurePair(std::unique_ptr<WorkerBridge>& bridge, std::unique_ptr<ModalPreview>& preview,
                WorkerBridge::Decoder decoder = {});

// Asks for a file and queues its read and decode. A cancelled choice makes
// an earlier job's result stale; `beforeSubmit` returning false closes the
// preview. True when a job was queued.
bool chooseIntoDraft(platform::WindowSystem& system, platform::Window* owner, ModalPreview& preview,
                     const std::function<bool()>& beforeSubmit);

}  // namespace vask::photo_draft
