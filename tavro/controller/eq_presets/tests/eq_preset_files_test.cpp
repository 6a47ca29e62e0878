// Preset files on disk in a private temporary folder: the name rule, the
// bounded read, the atomic write under the writers' lock and its failures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/named_lock.h"
#include "tavro/controller/eq_presets/eq_preset_files.h"
#include "tavro/controller/eq_presets/eq_preset_list.h"
#include "tavro/controller/eq_presets/eq_preset_text.h"
#include "tavro/controller/eq_presets/tests/eq_preset_fixtures.h"

namespace tavro::vst3 {
namespace {

namespace fs = std::filesystem;

class EqPresetFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tavro-eq-presets-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        options.lockFolder = folder;
    }
    void TearDown() override { fs::remove_all(folder); }

    std::string path(const std::string& name) const { return folder + "/" + name; }
    static void put(const std::string& file, const std::string& bytes) {
        std::ofstream(file, std::ios::binary) << bytes;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder))
            if (!entry.path().filename().string().starts_with("vask-")) out.push_back(entry.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }

    std::string folder;
    EqPresetWriteOptions options;
};

TEST(EqPresetPath, FollowsTheNameRule) {
    struct Case {
        std::string path;
        bool accepted;
    };
    const Case cases[] = {
        {"/home/me/warm.tavro-eq", true},
        {"/home/me/WARM.TAVRO-EQ", true},
        {"/home/me/warm.Tavro-Eq", true},
        {"/.tavro-eq", true},
        {".tavro-eq", false},
        {"warm.tavro-eq", false},  // relative: depends on the host's working folder
        {"/home/me/warm.tavro-eqx", false},
        {"/home/me/warm.tavro", false},
        {std::string("/home/me/a\0b.tavro-eq", 21), false},
        {"/" + std::string(5000, 'a') + ".tavro-eq", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isEqPresetPath(c.path), c.accepted) << c.path;
}

TEST_F(EqPresetFiles, WritesAtomicallyReplacesAndReadsBack) {
    const std::string target = path("warm.tavro-eq");
    const std::string first = testing::defaultPresetText();
    const std::string second = testing::shapedPresetText();
    ASSERT_EQ(writeEqPresetFileWithStatus(target, first, options), EqPresetFileStatus::Ok);
    EXPECT_EQ(readEqPresetFile(target), first);
    ASSERT_EQ(writeEqPresetFileWithStatus(target, second, options), EqPresetFileStatus::Ok);
    const EqPresetFileRead read = readEqPresetFileWithStatus(target);
    EXPECT_EQ(read.status, EqPresetFileStatus::Ok);
    EXPECT_EQ(read.bytes, second);
    EXPECT_EQ(names(), std::vector<std::string>{"warm.tavro-eq"});
}

TEST_F(EqPresetFiles, FailedWriteKeepsTheOldFileAndLeavesNoTemporaryFile) {
    const std::string target = path("warm.tavro-eq");
    const std::string old = testing::defaultPresetText();
    ASSERT_EQ(writeEqPresetFileWithStatus(target, old, options), EqPresetFileStatus::Ok);

    vask::platform::WriteFaults halfWritten;
    halfWritten.failAfterBytes = 100;
    vask::platform::WriteFaults notSynced;
    notSynced.failSync = true;
    vask::platform::WriteFaults notMoved;
    notMoved.failRename = true;
    vask::platform::WriteFaults notCreated;
    notCreated.failCreate = true;
    for (const vask::platform::WriteFaults* faults : {&halfWritten, &notSynced, &notMoved, &notCreated}) {
        EqPresetWriteOptions failing = options;
        failing.faults = faults;
        EXPECT_EQ(writeEqPresetFileWithStatus(target, testing::shapedPresetText(), failing),
                  EqPresetFileStatus::WriteFailed);
        EXPECT_EQ(readEqPresetFile(target), old);
        EXPECT_EQ(names(), std::vector<std::string>{"warm.tavro-eq"});
    }
}

TEST_F(EqPresetFiles, APendingFileLeftByACrashNeitherBlocksAWriteNorIsListed) {
    const std::string target = path("warm.tavro-eq");
    put(target + ".pending", "left over");
    put(vask::platform::pendingPathFor(target), "left over");
    ASSERT_EQ(writeEqPresetFileWithStatus(target, testing::defaultPresetText(), options), EqPresetFileStatus::Ok);
    EXPECT_EQ(readEqPresetFile(target), testing::defaultPresetText());
    for (const std::string& name : names())
        EXPECT_EQ(isEqPresetPath(path(name)), name == "warm.tavro-eq") << name << " would be listed";
}

TEST_F(EqPresetFiles, WriteRefusesBadNamesBadSizesAndAHeldLock) {
    const std::string text = testing::defaultPresetText();
    EXPECT_EQ(writeEqPresetFileWithStatus(path("warm.txt"), text, options), EqPresetFileStatus::InvalidPath);
    EXPECT_EQ(writeEqPresetFileWithStatus("warm.tavro-eq", text, options), EqPresetFileStatus::InvalidPath);
    EXPECT_EQ(writeEqPresetFileWithStatus(path("a.tavro-eq"), "", options), EqPresetFileStatus::InvalidContent);
    EXPECT_EQ(writeEqPresetFileWithStatus(path("a.tavro-eq"), std::string(kMaxEqPresetBytes + 1, 'x'), options),
              EqPresetFileStatus::InvalidContent);
    EXPECT_EQ(writeEqPresetFileWithStatus(path("missing-folder/a.tavro-eq"), text, options),
              EqPresetFileStatus::WriteFailed);
    {
        const auto other = vask::platform::NamedLock::acquire(kEqPresetLockName, std::chrono::milliseconds(100), folder);
        ASSERT_TRUE(other.held());
        EqPresetWriteOptions impatient = options;
        impatient.lockTimeout = std::chrono::milliseconds(30);
        EXPECT_EQ(writeEqPresetFileWithStatus(path("a.tavro-eq"), text, impatient), EqPresetFileStatus::LockTimedOut);
    }
    EXPECT_TRUE(names().empty());
    EXPECT_EQ(writeEqPresetFileWithStatus(path("a.tavro-eq"), std::string(kMaxEqPresetBytes, 'x'), options),
              EqPresetFileStatus::Ok);
}

TEST_F(EqPresetFiles, ReadRefusesMissingEmptyOversizedAndOddFiles) {
    put(path("empty.tavro-eq"), "");
    put(path("full.tavro-eq"), std::string(kMaxEqPresetBytes, 'x'));
    put(path("over.tavro-eq"), std::string(kMaxEqPresetBytes + 1, 'x'));
    put(path("preset.txt"), testing::defaultPresetText());
    fs::create_directory(path("folder.tavro-eq"));
    struct Case {
        std::string path;
        EqPresetFileStatus status;
    };
    const Case cases[] = {
        {path("none.tavro-eq"), EqPresetFileStatus::NotFound},
        {path("empty.tavro-eq"), EqPresetFileStatus::Empty},
        {path("full.tavro-eq"), EqPresetFileStatus::Ok},
        {path("over.tavro-eq"), EqPresetFileStatus::TooLarge},
        {path("preset.txt"), EqPresetFileStatus::InvalidPath},
        {path("folder.tavro-eq"), EqPresetFileStatus::Unreadable},
    };
    for (const Case& c : cases) {
        const EqPresetFileRead read = readEqPresetFileWithStatus(c.path);
        EXPECT_EQ(read.status, c.status) << c.path << ": " << describe(read.status);
        EXPECT_EQ(read.bytes.size(), c.status == EqPresetFileStatus::Ok ? kMaxEqPresetBytes : 0u) << c.path;
    }
}

TEST_F(EqPresetFiles, ListsTheReadablePresetsOfAFolderByNameWithTheirTags) {
    const auto tagged = retagEqPreset(testing::defaultPresetText(), u"warm, vocal");
    ASSERT_TRUE(tagged.ok);
    put(path("b.tavro-eq"), tagged.text);
    put(path("A.TAVRO-EQ"), testing::shapedPresetText());
    put(path("bad header.tavro-eq"), "VASK-TAVRO-EQ 2\n");
    put(path("empty.tavro-eq"), "");
    put(path("notes.txt"), testing::defaultPresetText());
    fs::create_directory(path("sub.tavro-eq"));
    const std::vector<EqPresetListing> listed = listEqPresets(folder);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].name, "A");
    EXPECT_EQ(listed[0].path, path("A.TAVRO-EQ"));
    EXPECT_TRUE(listed[0].tags.empty());
    EXPECT_EQ(listed[1].name, "b");
    EXPECT_EQ(listed[1].tags, u"warm, vocal");
    EXPECT_TRUE(listEqPresets(path("missing")).empty());
}

TEST(EqPresetFolder, LivesUnderTheUserDataFolder) {
    EXPECT_EQ(eqPresetFolderIn("/home/me/.local/share"), "/home/me/.local/share/Vaskaudio/TAVRO/EQ Presets");
    EXPECT_EQ(eqPresetFolderIn(""), "");
}

}  // namespace
}  // namespace tavro::vst3
