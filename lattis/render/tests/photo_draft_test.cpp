// The backdrop photo pipeline with real PNG and JPEG files written by the
// test: what the hardened read and the decode accept and refuse, the scaled
// BGRA output, and the one-job worker with its generations and mailbox.
#include "lattis/render/photo_draft.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/headless_window_system.h"
#include "platform/tests/image_fixtures.h"

namespace vask::photo_draft {
namespace {

namespace fs = std::filesystem;
namespace fx = platform::fixtures;
using platform::DecodeError;
using platform::FileError;

// Gives each test its own folder from mkdtemp under /tmp, where the XXXXXX suffix is replaced to
// make the name unique, and deletes that folder afterwards.
class PhotoFolder : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vask-photo-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        // Waits for any worker job first, so no job is still reading a file while the folder is
        // removed.
        WorkerBridge::waitModuleIdle();
        std::error_code ec;
        // The error_code form keeps a failed removal from throwing out of TearDown.
        fs::remove_all(root_, ec);
    }
    std::string write(const std::string& name, const fx::Bytes& bytes) const {
        // Writes the bytes in binary mode and returns an absolute path, which readSelected needs
        // because it refuses relative paths.
        const std::string path = root_ + "/" + name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    std::string root_;
};

TEST(PhotoDecode, AcceptsAndRefusesPhotosByContentSizeOrientationAndProfile) {
    const fx::Bytes png = fx::png(8, 4);
    const fx::Bytes jpg = fx::jpeg(16, 8);
    const fx::Bytes iend = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    struct Case {
        const char* name;
        fx::Bytes bytes;
        std::uint32_t width, height;  // 0: refused with `error`
        DecodeError error;
    };
    // Output keeps at most 2048 on a side and rounds down. 2049 x 2 scales by 2048 / 2049, so its
    // height of 1.998 becomes 1. 4000 x 3200 gives 3200 x 2048 / 4000 = 1638.4, so 1638. 8192 x 1
    // keeps a height of 1 rather than 0. Before any scaling, inputs are refused above 16,000,000
    // pixels (5000 x 4000 is 20,000,000) or above 8192 on a side.
    const Case cases[] = {
        {"png", png, 8, 4, DecodeError::None},
        {"jpeg", jpg, 16, 8, DecodeError::None},
        {"png 8192 wide is scaled to 2048 x 1", fx::png(8192, 1), 2048, 1, DecodeError::None},
        {"png 2049 x 2 truncates to 2048 x 1", fx::png(2049, 2), 2048, 1, DecodeError::None},
        {"jpeg 4000 x 3200 becomes 2048 x 1638", fx::jpeg(4000, 3200), 2048, 1638, DecodeError::None},
        {"jpeg 5000 x 4000 has more than 16,000,000 pixels", fx::jpeg(5000, 4000), 0, 0, DecodeError::TooManyPixels},
        {"png 1 x 10000 has a side over 8192", fx::png(1, 10000), 0, 0, DecodeError::SideTooLarge},
        {"jpeg upright tag", fx::jpeg(16, 8, {{0xE1, fx::exifSegment(1)}}), 16, 8, DecodeError::None},
        {"jpeg upright tag, big-endian", fx::jpeg(16, 8, {{0xE1, fx::exifSegment(1, false)}}), 16, 8, DecodeError::None},
        {"jpeg orientation 6", fx::jpeg(16, 8, {{0xE1, fx::exifSegment(6)}}), 0, 0, DecodeError::Rotated},
        {"jpeg orientation 3", fx::jpeg(16, 8, {{0xE1, fx::exifSegment(3)}}), 0, 0, DecodeError::Rotated},
        {"jpeg orientation 8", fx::jpeg(16, 8, {{0xE1, fx::exifSegment(8)}}), 0, 0, DecodeError::Rotated},
        {"png upright eXIf", fx::withPngChunk(png, "eXIf", fx::exifTiff(1)), 8, 4, DecodeError::None},
        {"png eXIf orientation 6", fx::withPngChunk(png, "eXIf", fx::exifTiff(6)), 0, 0, DecodeError::Rotated},
        {"png with an ICC profile", fx::withPngChunk(png, "iCCP", fx::text(std::string("sRGB\0\0x", 7))), 0, 0,
         DecodeError::ColourProfile},
        {"jpeg with an ICC profile", fx::jpeg(16, 8, {{0xE2, fx::text(std::string("ICC_PROFILE\0\1\1abcd", 18))}}), 0,
         0, DecodeError::ColourProfile},
        {"animated png", fx::withPngChunk(png, "acTL", {0, 0, 0, 2, 0, 0, 0, 0}), 0, 0, DecodeError::Animated},
        {"multi-picture jpeg", fx::jpeg(16, 8, {{0xE2, fx::text(std::string("MPF\0II*\0", 8))}}), 0, 0,
         DecodeError::MultipleFrames},
        {"png cut inside its data", fx::Bytes(png.begin(), png.end() - 20), 0, 0, DecodeError::Truncated},
        {"png without IEND", fx::Bytes(png.begin(), png.end() - 12), 0, 0, DecodeError::Truncated},
        {"jpeg cut at two thirds", fx::Bytes(jpg.begin(), jpg.begin() + static_cast<long>(jpg.size() * 2 / 3)), 0, 0,
         DecodeError::Truncated},
        {"one byte", {0xFF}, 0, 0, DecodeError::UnknownFormat},
        {"GIF", fx::text("GIF89a\x01\0\x01\0\0\0\0;"), 0, 0, DecodeError::UnknownFormat},
        {"IEND alone", iend, 0, 0, DecodeError::UnknownFormat},
    };
    for (const Case& c : cases) {
        DecodeError why{};
        const SharedPixels pixels = decode(c.bytes, &why);
        // A zero width marks a case that must be refused: null pixels and exactly the expected
        // reason, with describe giving readable output on failure.
        if (c.width == 0) {
            EXPECT_EQ(pixels, nullptr) << c.name;
            EXPECT_EQ(why, c.error) << c.name << ": " << platform::describe(why);
            continue;
        }
        ASSERT_NE(pixels, nullptr) << c.name << ": " << platform::describe(why);
        EXPECT_EQ(pixels->width, c.width) << c.name;
        EXPECT_EQ(pixels->height, c.height) << c.name;
        // Accepted pixels must also pass usable, the same check the fuzz target applies to every
        // accepted decode.
        EXPECT_TRUE(usable(pixels.get())) << c.name;
    }
}

TEST(PhotoDecode, PixelsArePremultipliedBgraRowsTopToBottom) {
    const SharedPixels p = decode(fx::png(8, 4));  // left half opaque red, right half blue at alpha 0x80
    ASSERT_NE(p, nullptr);
    const auto at = [&](int x, int y) {
        // Index (y x width + x) x 4 with rows counted from the top, so at(7, 3) is the last pixel
        // of the 8 x 4 image.
        const std::size_t i = (static_cast<std::size_t>(y) * p->width + x) * 4;
        return std::vector<int>(p->bytes.begin() + static_cast<long>(i), p->bytes.begin() + static_cast<long>(i) + 4);
    };
    // Bytes run B, G, R, A. Opaque red keeps 0xFF in the third byte. The half-transparent blue,
    // 0xFF premultiplied by 0x80 / 0xFF, becomes 0x80, matching its alpha.
    EXPECT_EQ(at(0, 0), (std::vector<int>{0x00, 0x00, 0xFF, 0xFF}));
    EXPECT_EQ(at(7, 3), (std::vector<int>{0x80, 0x00, 0x00, 0x80}));
}

TEST_F(PhotoFolder, TheHardenedReadTakesOnlyLocalRegularFilesWithinTheByteLimit) {
    const std::string photo = write("photo.png", fx::png(8, 4));
    const std::string oneByte = write("one.png", {0x89});
    const std::string empty = write("empty.png", {});
    const std::string exact = root_ + "/exact.jpg", over = root_ + "/over.jpg";
    // truncate pads the one-byte file with zeros to exactly maxFileBytes and to one byte more, so
    // the size limit is tested without writing the data by hand.
    ASSERT_EQ(::truncate(write("exact.jpg", {0xFF}).c_str(), static_cast<off_t>(maxFileBytes)), 0);
    ASSERT_EQ(::truncate(write("over.jpg", {0xFF}).c_str(), static_cast<off_t>(maxFileBytes + 1)), 0);
    fs::create_symlink(photo, root_ + "/link.png");
    fs::create_directory(root_ + "/folder.png");
    ASSERT_EQ(::mkfifo((root_ + "/fifo.png").c_str(), 0600), 0);
    // Each probe writes a fixed type and returns true. The table expects every one of them to make
    // readSelected refuse the otherwise readable photo as NetworkFileSystem, while a null probe
    // lets it through.
    const platform::FileSystemTypeProbe nfs = [](int, std::uint64_t& type) { type = 0x6969; return true; };
    const platform::FileSystemTypeProbe cifs = [](int, std::uint64_t& type) { type = 0xFF534D42; return true; };
    const platform::FileSystemTypeProbe fuse = [](int, std::uint64_t& type) { type = 0x65735546; return true; };
    struct Case {
        const char* name;
        std::string path;
        platform::FileSystemTypeProbe probe;
        FileError error;
        std::size_t size;
    };
    // A refused read carries no bytes, hence size 0 on every error row; the row at exactly
    // maxFileBytes shows the limit is inclusive.
    const Case cases[] = {
        {"a photo", photo, nullptr, FileError::None, fx::png(8, 4).size()},
        {"one byte", oneByte, nullptr, FileError::None, 1},
        {"exactly 16,777,216 bytes", exact, nullptr, FileError::None, maxFileBytes},
        {"one byte more", over, nullptr, FileError::TooLarge, 0},
        {"empty", empty, nullptr, FileError::TooSmall, 0},
        {"symbolic link", root_ + "/link.png", nullptr, FileError::SymbolicLink, 0},
        {"folder", root_ + "/folder.png", nullptr, FileError::NotRegularFile, 0},
        {"fifo", root_ + "/fifo.png", nullptr, FileError::NotRegularFile, 0},
        {"relative path", "photo.png", nullptr, FileError::InvalidPath, 0},
        {"missing", root_ + "/missing.png", nullptr, FileError::NotFound, 0},
        {"on NFS", photo, nfs, FileError::NetworkFileSystem, 0},
        {"on SMB/CIFS", photo, cifs, FileError::NetworkFileSystem, 0},
        {"on FUSE", photo, fuse, FileError::NetworkFileSystem, 0},
    };
    for (const Case& c : cases) {
        const platform::ReadResult r = readSelected(c.path, c.probe);
        EXPECT_EQ(r.error, c.error) << c.name << ": " << platform::describe(r.error);
        EXPECT_EQ(r.bytes.size(), c.size) << c.name;
    }
    // Read, and then refused by the decoder.
    EXPECT_EQ(decode(readSelected(oneByte).bytes), nullptr);
    EXPECT_EQ(decode(readSelected(exact).bytes), nullptr);
}

// ------------------------------------------------------------------ worker

// A source that waits until the test lets it go.
struct Gate {
    std::promise<void> open;
    // The future is shared so each source can hold its own copy; set_value on open releases every
    // copy waiting on it at once.
    std::shared_future<void> opened = open.get_future().share();
    WorkerBridge::Source source(fx::Bytes bytes) {
        // The source captures the future and the bytes by value, so it does not depend on the
        // Gate's lifetime. When the worker calls it, it blocks until the test opens the gate and
        // then returns the bytes.
        return [f = opened, bytes] {
            f.wait();
            return bytes;
        };
    }
};

using Clock = std::chrono::steady_clock;

// Polls like the dialog's timer until something arrives or nothing is coming.
PollResult pollUntilSettled(WorkerBridge& bridge, ModalPreview& preview, bool acceptResult = true) {
    // After 20 seconds the loop returns whatever the last poll said, usually Waiting, so a hung
    // worker fails the test instead of hanging it.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    for (;;) {
        // acceptResult is what the preview's hand-over callback answers; false lets a test reach
        // the refused hand-over path.
        const PollResult r = pollInOrder([&] { return bridge.busy(); },
                                         [&] { return preview.poll([&](const SharedPixels&) { return acceptResult; }); });
        // Sleeping 2 ms between polls gives the worker thread time to run.
        if (r != PollResult::Waiting || Clock::now() > deadline) return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

class PhotoWorker : public PhotoFolder {
protected:
    // ensurePair fills bridge and preview. The picker answers with whatever choose last stored in
    // answer. The owner is a 300 x 200 child of the headless host window.
    void SetUp() override {
        PhotoFolder::SetUp();
        ensurePair(bridge, preview);
        system.pickerResponder = [this](const platform::PickRequest&) { return answer; };
        owner = system.createChild(platform::HeadlessWindowSystem::kHostWindow, {300, 200}, &listener);
    }
    bool choose(const std::string& path) {
        // Stores a successful pick of path and runs the whole choice; the last argument always
        // lets it proceed.
        answer = {platform::PickStatus::Ok, path, 0};
        return chooseIntoDraft(system, owner.get(), *preview, [] { return true; });
    }
    platform::HeadlessWindowSystem system;
    platform::WindowListener listener;
    std::unique_ptr<platform::Window> owner;
    platform::PickResult answer;
    std::unique_ptr<WorkerBridge> bridge;
    std::unique_ptr<ModalPreview> preview;
};

TEST_F(PhotoWorker, AChosenPhotoIsReadAndDecodedOnTheWorkerAndTakenOnce) {
    ASSERT_TRUE(choose(write("a.jpg", fx::jpeg(40, 30))));
    ASSERT_EQ(system.picks.size(), 1u);
    // The picker was asked exactly once, with a single filter naming the PNG and JPEG patterns.
    const platform::FilePickOptions& asked = system.picks[0].options;
    ASSERT_EQ(asked.filters.size(), 1u);
    EXPECT_EQ(asked.filters[0].name, "PNG / JPEG");
    EXPECT_EQ(asked.filters[0].patterns, (std::vector<std::string>{"*.png", "*.jpg", "*.jpeg"}));
    EXPECT_EQ(pollUntilSettled(*bridge, *preview), PollResult::Delivered);
    ASSERT_NE(preview->accepted(), nullptr);
    EXPECT_EQ(preview->accepted()->width, 40u);
    EXPECT_FALSE(preview->poll([](const SharedPixels&) { return true; }));  // taken once
    EXPECT_FALSE(bridge->busy());
}

// One file fails the decode (EXIF orientation 6) and the link fails the read (symbolic link);
// either way the job must end Idle with nothing accepted.
TEST_F(PhotoWorker, AFileThatFailsTheReadOrTheDecodeEndsIdleWithNothingShown) {
    const std::string rotated = write("r.jpg", fx::jpeg(16, 8, {{0xE1, fx::exifSegment(6)}}));
    fs::create_symlink(write("ok.png", fx::png(8, 4)), root_ + "/link.png");
    for (const std::string& path : {rotated, root_ + "/link.png"}) {
        ASSERT_TRUE(choose(path)) << path;
        EXPECT_EQ(pollUntilSettled(*bridge, *preview), PollResult::Idle) << path;
        EXPECT_EQ(preview->accepted(), nullptr);
        // Waits for the module to go idle before the next choice, because a choice made while a
        // job runs is refused.
        WorkerBridge::waitModuleIdle();
    }
}

TEST_F(PhotoWorker, AnotherChoiceWhileAJobRunsIsRefusedAndTheRunningResultIsNeverShown) {
    // The gated job keeps the module busy. The later choice still asks the picker, the one entry
    // in picks, but its file is not submitted. Once the gate opens, the gated job finishes without
    // posting a completion, and polling ends Idle.
    Gate gate;
    ASSERT_TRUE(bridge->submitSource(preview->owner(), gate.source(fx::png(8, 4))));
    EXPECT_TRUE(WorkerBridge::moduleBusy());
    EXPECT_FALSE(choose(write("b.png", fx::png(4, 4))));  // one job per module: refused, not queued
    EXPECT_EQ(system.picks.size(), 1u);
    gate.open.set_value();
    WorkerBridge::waitModuleIdle();
    EXPECT_FALSE(bridge->busy());
    EXPECT_FALSE(bridge->mailbox().completion.has_value());  // stale: nothing posted
    EXPECT_EQ(pollUntilSettled(*bridge, *preview), PollResult::Idle);
    EXPECT_EQ(preview->accepted(), nullptr);
}

TEST_F(PhotoWorker, ACancelledChoiceMakesTheRunningJobStaleAndKeepsThePhotoAcceptedBefore) {
    // A first photo is accepted. Then a gated job starts and the next pick is cancelled. After the
    // job runs, nothing new is delivered, and accepted is still the same pointer as the first
    // photo.
    ASSERT_TRUE(choose(write("first.png", fx::png(6, 6))));
    ASSERT_EQ(pollUntilSettled(*bridge, *preview), PollResult::Delivered);
    const SharedPixels first = preview->accepted();
    Gate gate;
    ASSERT_TRUE(bridge->submitSource(preview->owner(), gate.source(fx::png(9, 9))));
    answer = {platform::PickStatus::Cancelled, "", 0};
    EXPECT_FALSE(chooseIntoDraft(system, owner.get(), *preview, [] { return true; }));
    gate.open.set_value();
    WorkerBridge::waitModuleIdle();
    EXPECT_EQ(pollUntilSettled(*bridge, *preview), PollResult::Idle);
    EXPECT_EQ(preview->accepted(), first);
}

TEST_F(PhotoWorker, ABridgeTornDownWhileItsJobRunsStoresNothing) {
    Gate gate;
    // The mailbox address and an owner reference are taken before close so both can be checked
    // after the bridge is torn down; keep holds the owner alive.
    WorkerBridge::Mailbox* mailbox = &bridge->mailbox();
    std::shared_ptr<WorkerBridge::Owner> keep = preview->owner();
    ASSERT_TRUE(bridge->submitSource(keep, gate.source(fx::png(8, 4))));
    bridge->close();
    gate.open.set_value();
    WorkerBridge::waitModuleIdle();
    EXPECT_FALSE(mailbox->completion.has_value());
    EXPECT_FALSE(mailbox->busy.load());
}

TEST_F(PhotoWorker, ARefusedHandOverClosesThePreview) {
    ASSERT_TRUE(choose(write("c.png", fx::png(8, 4))));
    // The hand-over callback answers false, which must close the preview and clear the owner's
    // open flag.
    EXPECT_EQ(pollUntilSettled(*bridge, *preview, false), PollResult::Idle);
    EXPECT_TRUE(preview->closed());
    EXPECT_FALSE(preview->owner()->open.load());
    EXPECT_FALSE(choose(write("d.png", fx::png(8, 4))));  // a closed preview takes no further choice
}

TEST(PhotoPoll, ReadsTheBusyFlagBeforePollingSoAPhotoArrivingMeanwhileIsNotAFailure) {
    // The job posts its pixels and goes idle while the poll runs (after the
    // poll found the mailbox empty): the tick must wait, not give up.
    bool busy = true, posted = false;
    // pollInOrder reads busy before polling. In the first call busy reads true and the poll finds
    // nothing, so the result is Waiting even though the job has meanwhile finished. A later tick
    // that finds the posted pixels says Delivered. Only a tick with busy false and an empty poll
    // says Idle.
    const auto busyFlag = [&] { return busy; };
    const auto pollArrivingMeanwhile = [&] {
        busy = false;  // the worker finishes during this poll...
        posted = true;  // ...after the poll looked
        return false;
    };
    EXPECT_EQ(pollInOrder(busyFlag, pollArrivingMeanwhile), PollResult::Waiting);
    EXPECT_EQ(pollInOrder(busyFlag, [&] { return posted; }), PollResult::Delivered);
    EXPECT_EQ(pollInOrder(busyFlag, [] { return false; }), PollResult::Idle);
}

}  // namespace
}  // namespace vask::photo_draft
