#include "platform/files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vask::platform {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vask-files-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    std::string path(const std::string& name) const { return root_ + "/" + name; }
    void write(const std::string& name, const std::string& content) const {
        std::ofstream(path(name), std::ios::binary) << content;
    }
    static std::string text(const ReadResult& r) { return std::string(r.bytes.begin(), r.bytes.end()); }
    // Whether a pending file of `target` is left in its folder.
    static bool pendingLeft(const std::string& target) {
        const std::string prefix = fs::path(pendingPrefixFor(target)).filename().string();
        for (const auto& entry : fs::directory_iterator(fs::path(target).parent_path()))
            if (entry.path().filename().string().starts_with(prefix)) return true;
        return false;
    }

    std::string root_;
};

TEST_F(FilesTest, BoundedReadTakesFilesUpToTheLimitOnly) {
    write("exact", std::string(4096, 'a'));
    write("over", std::string(4097, 'a'));
    EXPECT_EQ(readBounded(path("exact"), 4096).bytes.size(), 4096u);
    EXPECT_EQ(readBounded(path("over"), 4096).error, FileError::TooLarge);
    EXPECT_EQ(readBounded(path("missing"), 10).error, FileError::NotFound);
    EXPECT_EQ(readBounded(root_, 10).error, FileError::NotRegularFile);
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    EXPECT_EQ(readBounded(path("fifo"), 10).error, FileError::NotRegularFile);  // and does not block
}

TEST_F(FilesTest, UntrustedReadRefusesLinksFoldersRelativePathsAndSizesOutOfBounds) {
    write("photo", "12345");
    fs::create_symlink(path("photo"), path("link"));
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::size_t min, max;
        FileError expected;
    };
    const Case cases[] = {
        {path("photo"), 1, 5, FileError::None},
        {path("photo"), 1, 4, FileError::TooLarge},
        {path("photo"), 6, 100, FileError::TooSmall},
        {path("link"), 1, 100, FileError::SymbolicLink},
        {root_, 1, 100, FileError::NotRegularFile},
        {path("fifo"), 1, 100, FileError::NotRegularFile},
        {"relative/photo", 1, 100, FileError::InvalidPath},
        {"", 1, 100, FileError::InvalidPath},
        {std::string("/tmp/a\0b", 8), 1, 100, FileError::InvalidPath},
        {path("missing"), 1, 100, FileError::NotFound},
    };
    for (const Case& c : cases) {
        const ReadResult r = readUntrustedLocalFile(c.path, c.min, c.max);
        EXPECT_EQ(r.error, c.expected) << c.path << " " << describe(r.error);
        if (c.expected != FileError::None) {
            EXPECT_TRUE(r.bytes.empty());
        }
    }
    EXPECT_EQ(text(readUntrustedLocalFile(path("photo"), 1, 5)), "12345");
}

TEST_F(FilesTest, UntrustedFileOpensWithTheSameChecksAndReadsPieces) {
    write("track", "0123456789");
    fs::create_symlink(path("track"), path("link"));
    UntrustedLocalFile file;
    EXPECT_EQ(file.open(path("link")), FileError::SymbolicLink);
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(file.open(root_), FileError::NotRegularFile);
    EXPECT_EQ(file.open("relative/track"), FileError::InvalidPath);
    EXPECT_EQ(file.open(path("missing")), FileError::NotFound);

    ASSERT_EQ(file.open(path("track")), FileError::None);
    EXPECT_EQ(file.size(), 10u);
    std::uint8_t piece[4] = {};
    ASSERT_TRUE(file.readAt(6, piece, 4));
    EXPECT_EQ(std::string(piece, piece + 4), "6789");
    EXPECT_FALSE(file.readAt(7, piece, 4));  // the file ends first
    file.close();
    EXPECT_FALSE(file.readAt(0, piece, 1));
}

TEST_F(FilesTest, LocalTemporaryFolderIsNotANetworkFileSystem) {
    const int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(isOnNetworkFileSystem(fd));
    ::close(fd);
}

TEST(FileSystemTypes, RemoteAndUserSpaceFileSystemsAreKnownByTheirMagic) {
    const std::pair<std::uint64_t, bool> cases[] = {
        {0x6969, true},       {0xFF534D42, true}, {0xFE534D42, true}, {0x517B, true},
        {0x65735546, true},   {0x01021997, true}, {0x00C36400, true}, {0xEF53, false},  // ext4
        {0x01021994, false},  // tmpfs
        {0x9123683E, false},  // btrfs
        {0x58465342, false},  // xfs
    };
    for (const auto& [type, remote] : cases) EXPECT_EQ(isNetworkFileSystemType(type), remote) << std::hex << type;
}

TEST_F(FilesTest, UntrustedReadRefusesAFileTheProbePlacesOnARemoteFileSystem) {
    write("photo", "12345");
    const FileSystemTypeProbe nfs = [](int, std::uint64_t& type) { type = 0x6969; return true; };
    const FileSystemTypeProbe ext4 = [](int, std::uint64_t& type) { type = 0xEF53; return true; };
    const FileSystemTypeProbe unknown = [](int, std::uint64_t&) { return false; };
    EXPECT_EQ(readUntrustedLocalFile(path("photo"), 1, 10, nfs).error, FileError::NetworkFileSystem);
    EXPECT_EQ(readUntrustedLocalFile(path("photo"), 1, 10, unknown).error, FileError::NetworkFileSystem);
    EXPECT_EQ(readUntrustedLocalFile(path("photo"), 1, 10, ext4).error, FileError::None);
}

TEST_F(FilesTest, CreateFoldersMakesTheWholeChainAndRefusesAFileInTheWay) {
    EXPECT_EQ(createFolders(path("a/b/c")), FileError::None);
    EXPECT_TRUE(fs::is_directory(path("a/b/c")));
    EXPECT_EQ(createFolders(path("a/b/c")), FileError::None);  // existing is fine
    struct stat st {};
    ASSERT_EQ(::stat(path("a/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    write("file", "x");
    EXPECT_EQ(createFolders(path("file/sub")), FileError::NotAFolder);
    EXPECT_EQ(createFolders("relative/x"), FileError::InvalidPath);
}

TEST_F(FilesTest, AtomicReplaceWritesTheNewContentAndLeavesNoPendingFile) {
    const std::string target = path("settings.txt");
    EXPECT_EQ(atomicReplace(target, std::string_view("first")), FileError::None);
    EXPECT_EQ(atomicReplace(target, std::string_view("second version")), FileError::None);
    EXPECT_EQ(text(readBounded(target, 100)), "second version");
    EXPECT_FALSE(pendingLeft(target));
}

TEST_F(FilesTest, AFailedReplaceKeepsTheOldFileWholeAndRemovesThePendingFile) {
    const std::string target = path("settings.txt");
    const std::string old = "old content that must survive";
    ASSERT_EQ(atomicReplace(target, std::string_view(old)), FileError::None);
    const std::string replacement(100000, 'n');
    struct Case {
        const char* name;
        WriteFaults faults;
        FileError expected;
    };
    WriteFaults midway;
    midway.failAfterBytes = 50000;
    WriteFaults atStart;
    atStart.failAfterBytes = 0;
    WriteFaults create;
    create.failCreate = true;
    WriteFaults sync;
    sync.failSync = true;
    WriteFaults rename;
    rename.failRename = true;
    const Case cases[] = {
        {"write fails midway", midway, FileError::WriteFailed},
        {"write fails at once", atStart, FileError::WriteFailed},
        {"create fails", create, FileError::CreateFailed},
        {"sync fails", sync, FileError::SyncFailed},
        {"rename fails", rename, FileError::RenameFailed},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(atomicReplace(target, std::string_view(replacement), &c.faults), c.expected) << c.name;
        EXPECT_EQ(text(readBounded(target, 1 << 20)), old) << c.name;
        EXPECT_FALSE(pendingLeft(target)) << c.name;
    }
}

TEST_F(FilesTest, AReplacementWrittenInPiecesLandsWholeOrNotAtAllWithTheSystemsReason) {
    const std::string target = path("stream.bin");
    ASSERT_EQ(atomicReplace(target, std::string_view("old")), FileError::None);
    const ReplaceResult written = atomicReplaceWith(target, [](int fd) {
        for (const char* piece : {"one ", "two ", "three"})
            if (::write(fd, piece, std::strlen(piece)) < 0) return false;
        return true;
    });
    EXPECT_TRUE(written.ok());
    EXPECT_EQ(text(readBounded(target, 100)), "one two three");

    // A writer that fails half-way (as on a full disk) keeps the old file
    // and hands back the system's error number.
    const ReplaceResult failed = atomicReplaceWith(target, [](int fd) {
        if (::write(fd, "half", 4) != 4) return false;
        errno = ENOSPC;
        return false;
    });
    EXPECT_EQ(failed.error, FileError::WriteFailed);
    EXPECT_EQ(failed.systemError, ENOSPC);
    EXPECT_EQ(text(readBounded(target, 100)), "one two three");
    EXPECT_FALSE(pendingLeft(target));
    EXPECT_EQ(atomicReplaceWith("relative/stream.bin", [](int) { return true; }).error, FileError::InvalidPath);
}

// A link planted under a pending file's name is passed over, never followed.
TEST_F(FilesTest, AtomicReplaceNeverFollowsALinkPlantedAsAPendingFile) {
    const std::string target = path("settings.txt");
    write("victim", "do not touch");
    for (const std::string& planted : {target + ".pending", pendingPathFor(target)})
        fs::create_symlink(path("victim"), planted);
    EXPECT_EQ(atomicReplace(target, std::string_view("new")), FileError::None);
    EXPECT_EQ(text(readBounded(path("victim"), 100)), "do not touch");
    EXPECT_EQ(text(readBounded(target, 100)), "new");
}

// Two writers of one path at once (two tools given one output, two
// threads): each fills a file of its own and the later rename holds, whole.
// With one pending name for all, the second writer removed the first one's
// file and the first then failed (or renamed the second's half-written file
// over the path and reported success).
TEST_F(FilesTest, TwoWritersOfOnePathAtOnceEachLandWhole) {
    const std::string target = path("out.wav");
    ReplaceResult inner;
    const ReplaceResult outer = atomicReplaceWith(target, [&](int fd) {
        if (::write(fd, "first ", 6) != 6) return false;
        // The second writer comes and goes while the first is half-way.
        inner = atomicReplaceWith(target, [](int other) { return ::write(other, "second whole", 12) == 12; });
        if (text(readBounded(target, 100)) != "second whole") return false;
        return ::write(fd, "whole", 5) == 5;
    });
    EXPECT_TRUE(inner.ok());
    EXPECT_TRUE(outer.ok()) << "the first writer failed: " << std::strerror(outer.systemError);
    EXPECT_EQ(text(readBounded(target, 100)), "first whole");
    EXPECT_FALSE(pendingLeft(target));
}

}  // namespace
}  // namespace vask::platform
