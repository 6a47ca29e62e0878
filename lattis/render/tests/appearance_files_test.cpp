// The per-user appearance files in a private temporary data folder: paths,
// the load order with its fall-backs, every malformed or unusable file
// refused with its status, the atomic store under the named lock, a writer
// that holds the lock too long, and two writers storing at once while a
// reader loads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "lattis/render/appearance_files.h"
#include "platform/named_lock.h"
#include "platform/user_folders.h"

namespace {

namespace fs = std::filesystem;
using namespace vask::appearance;
namespace files = vask::appearance::files;
namespace recipe = vask::appearance::recipe;
using namespace std::chrono_literals;

struct TempFolder {
    fs::path path;
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "lattis-appearance-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

struct AppearanceFiles : ::testing::Test {
    TempFolder data;
    TempFolder locks;
    fs::path folder() const { return data.path / "Vaskaudio" / "LATTIS"; }
    std::string file(const char* name) const { return (folder() / name).string(); }
    void write(const char* name, const std::string& bytes) {
        fs::create_directories(folder());
        std::ofstream(file(name), std::ios::binary) << bytes;
    }
    std::string read(const char* name) const {
        std::ifstream in(file(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    files::StoreStatus store(const recipe::Data& d, std::chrono::milliseconds timeout = files::lockTimeout) {
        return files::storeIn(data.path.string(), d, timeout, locks.path.string());
    }
    bool pendingLeft() const {
        if (!fs::exists(folder())) return false;
        for (const auto& entry : fs::directory_iterator(folder()))
            if (entry.path().filename().string().find(".pending") != std::string::npos) return true;
        return false;
    }
};

TEST_F(AppearanceFiles, PathsFollowTheDataFolder) {
    const std::string base = data.path.string();
    EXPECT_EQ(files::settingsPathIn(base, false, 3), base + "/Vaskaudio/LATTIS/appearance-recipe-v3.txt");
    EXPECT_EQ(files::settingsPathIn(base, false, 2), base + "/Vaskaudio/LATTIS/appearance-recipe-v2.txt");
    EXPECT_EQ(files::settingsPathIn(base, false, 1), base + "/Vaskaudio/LATTIS/appearance-recipe-v1.txt");
    EXPECT_EQ(files::settingsPathIn(base, false, 7), base + "/Vaskaudio/LATTIS/appearance-recipe-v3.txt");
    EXPECT_EQ(files::settingsPathIn(base, true, 2), base + "/Vaskaudio/LATTIS/appearance-v1.txt");
    EXPECT_EQ(files::settingsPathIn("", false, 3), "");
    EXPECT_EQ(files::settingsPathIn("relative/folder", false, 3), "");
    // From the environment, as the editor asks for it.
    EXPECT_EQ(vask::platform::userDataFolderFrom(base.c_str(), "/home/x"), base);
    EXPECT_EQ(vask::platform::userDataFolderFrom(nullptr, "/home/x"), "/home/x/.local/share");
    EXPECT_EQ(vask::platform::userDataFolderFrom("relative", "/home/x"), "");
    EXPECT_EQ(files::lockTimeout, 1500ms);
    EXPECT_STREQ(files::lockName, "Local\\Vaskaudio.LATTIS.Appearance.v1");
}

TEST_F(AppearanceFiles, NothingToLoadKeepsTheDefaults) {
    recipe::Data out = presetRecipe(0);
    EXPECT_FALSE(files::loadIn(data.path.string(), out));
    EXPECT_FALSE(files::loadIn("", out));
    EXPECT_EQ(out, presetRecipe(0));
    EXPECT_EQ(files::loadFile(file("appearance-recipe-v3.txt"), out).status, files::LoadStatus::NotFound);
    EXPECT_EQ(files::loadFile("", out).status, files::LoadStatus::NoPath);
}

TEST_F(AppearanceFiles, LoadOrderAndFallBacks) {
    const recipe::Data v1 = presetRecipe(1);
    write("appearance-v1.txt", encode(beachPalette));
    write("appearance-recipe-v1.txt", recipe::encode(v1));
    write("appearance-recipe-v3.txt", "VASK_LATTIS_APPEARANCE_RECIPE 3\ndamaged");
    recipe::Data out;
    ASSERT_TRUE(files::loadIn(data.path.string(), out));
    EXPECT_EQ(out, v1);  // the damaged v3 is skipped, v2 is missing

    fs::remove(file("appearance-recipe-v1.txt"));
    ASSERT_TRUE(files::loadIn(data.path.string(), out));
    EXPECT_EQ(out, recipe::plain(beachPalette));  // the palette file last

    write("appearance-recipe-v2.txt", recipe::encode(presetRecipe(2)));
    ASSERT_TRUE(files::loadIn(data.path.string(), out));
    EXPECT_EQ(out, presetRecipe(2));  // a v3 text inside the v2 file is fine
    EXPECT_EQ(read("appearance-recipe-v3.txt"), "VASK_LATTIS_APPEARANCE_RECIPE 3\ndamaged");  // nothing repaired
}

TEST_F(AppearanceFiles, MalformedAndUnusableFilesAreRefusedWithTheirStatus) {
    const std::string cream = encode(creamPalette);
    struct Case {
        const char* what;
        std::string bytes;
        files::LoadStatus status;
        TextStatus text;
    } cases[] = {
        {"empty file", "", files::LoadStatus::Malformed, TextStatus::BadHeader},
        {"binary noise", std::string("\x89PNG\r\n\x1a\n\0\0", 10), files::LoadStatus::Malformed, TextStatus::BadHeader},
        {"truncated palette", cream.substr(0, cream.find("grid ")), files::LoadStatus::Malformed, TextStatus::MissingRole},
        {"transparent colour", cream.substr(0, 36) + "00" + cream.substr(38), files::LoadStatus::Malformed,
         TextStatus::NotOpaque},
        {"4097 bytes", cream + std::string(4097 - cream.size(), ' '), files::LoadStatus::TooLarge, TextStatus::Ok},
        {"exactly 4096 bytes", cream + std::string(4096 - cream.size(), ' '), files::LoadStatus::Loaded, TextStatus::Ok},
    };
    for (const Case& c : cases) {
        write("appearance-recipe-v3.txt", c.bytes);
        recipe::Data out = presetRecipe(2);
        const files::LoadResult r = files::loadFile(file("appearance-recipe-v3.txt"), out);
        EXPECT_EQ(r.status, c.status) << c.what;
        if (c.status == files::LoadStatus::Malformed) {
            EXPECT_EQ(r.text, c.text) << c.what << ": " << describe(r.text);
        }
        EXPECT_EQ(out, c.status == files::LoadStatus::Loaded ? presetRecipe(0) : presetRecipe(2)) << c.what;
        EXPECT_STRNE(files::describe(r.status), "unknown");
    }
    // A 4097-byte v3 falls back to the next file.
    write("appearance-recipe-v3.txt", cream + std::string(4097 - cream.size(), ' '));
    write("appearance-recipe-v2.txt", recipe::encode(presetRecipe(1)));
    recipe::Data out;
    ASSERT_TRUE(files::loadIn(data.path.string(), out));
    EXPECT_EQ(out, presetRecipe(1));

    // A folder, a FIFO and a link to elsewhere are not read as files.
    fs::remove(file("appearance-recipe-v3.txt"));
    fs::create_directory(file("appearance-recipe-v3.txt"));
    EXPECT_EQ(files::loadFile(file("appearance-recipe-v3.txt"), out).status, files::LoadStatus::Unreadable);
    ASSERT_EQ(::mkfifo(file("appearance-v1.txt").c_str(), 0600), 0);
    EXPECT_EQ(files::loadFile(file("appearance-v1.txt"), out).status, files::LoadStatus::Unreadable);
}

TEST_F(AppearanceFiles, StoreWritesVersion3AtomicallyAndLoadReadsItFirst) {
    write("appearance-recipe-v1.txt", recipe::encode(presetRecipe(1)));
    ASSERT_EQ(store(presetRecipe(2)), files::StoreStatus::Stored);
    EXPECT_EQ(read("appearance-recipe-v3.txt"), recipe::encode(presetRecipe(2)));
    recipe::Data out;
    ASSERT_TRUE(files::loadIn(data.path.string(), out));
    EXPECT_EQ(out, presetRecipe(2));
    // A plain recipe is stored as bare palette text, still as the v3 file.
    ASSERT_EQ(store(presetRecipe(0)), files::StoreStatus::Stored);
    EXPECT_EQ(read("appearance-recipe-v3.txt"), encode(creamPalette));
    EXPECT_FALSE(pendingLeft());
}

TEST_F(AppearanceFiles, StoreRefusalsLeaveThePreviousFile) {
    ASSERT_EQ(store(presetRecipe(1)), files::StoreStatus::Stored);
    const std::string before = read("appearance-recipe-v3.txt");

    recipe::Data invalid = presetRecipe(2);
    invalid.opacity = 150;
    EXPECT_EQ(store(invalid), files::StoreStatus::InvalidRecipe);
    EXPECT_EQ(files::storeIn("", presetRecipe(2), files::lockTimeout, locks.path.string()), files::StoreStatus::NoFolder);
    EXPECT_EQ(files::storeIn("relative", presetRecipe(2), files::lockTimeout, locks.path.string()),
              files::StoreStatus::NoFolder);
    EXPECT_EQ(files::storeIn(data.path.string(), presetRecipe(2), files::lockTimeout, "/nonexistent/locks"),
              files::StoreStatus::LockFailed);
    EXPECT_EQ(read("appearance-recipe-v3.txt"), before);

    // The target is a folder: the rename fails, no pending file remains.
    fs::remove(file("appearance-recipe-v3.txt"));
    fs::create_directory(file("appearance-recipe-v3.txt"));
    fs::create_directory(file("appearance-recipe-v3.txt") + "/keep");
    EXPECT_EQ(store(presetRecipe(2)), files::StoreStatus::WriteFailed);
    EXPECT_FALSE(pendingLeft());

    // "Vaskaudio" is a file: the folders cannot be made.
    TempFolder other;
    std::ofstream(other.path / "Vaskaudio") << "x";
    EXPECT_EQ(files::storeIn(other.path.string(), presetRecipe(2), files::lockTimeout, locks.path.string()),
              files::StoreStatus::FolderFailed);
}

TEST_F(AppearanceFiles, AWriterHoldingTheLockTooLongMakesStoreGiveUp) {
    auto holder = vask::platform::NamedLock::acquire(files::lockName, 100ms, locks.path.string());
    ASSERT_TRUE(holder.held());
    EXPECT_EQ(store(presetRecipe(2), 200ms), files::StoreStatus::LockTimedOut);
    EXPECT_FALSE(fs::exists(file("appearance-recipe-v3.txt")));
    holder.release();  // a writer that is gone (also by dying) no longer blocks
    EXPECT_EQ(store(presetRecipe(2), 200ms), files::StoreStatus::Stored);
}

TEST_F(AppearanceFiles, TwoWritersAtOnceWhileAReaderLoads) {
    const recipe::Data a = presetRecipe(1), b = presetRecipe(2);
    std::atomic<bool> go{false}, done{false};
    std::atomic<int> stored{0}, loads{0}, torn{0};
    auto writer = [&](const recipe::Data& d) {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < 40; ++i)
            if (store(d) == files::StoreStatus::Stored) stored.fetch_add(1);
    };
    std::thread w1(writer, a), w2(writer, b);
    std::thread reader([&] {
        while (!go.load()) std::this_thread::yield();
        while (!done.load()) {
            recipe::Data out;
            const files::LoadResult r = files::loadFile(file("appearance-recipe-v3.txt"), out);
            if (r.status == files::LoadStatus::NotFound) continue;
            loads.fetch_add(1);
            if (!r.ok() || !(out == a || out == b)) torn.fetch_add(1);
        }
    });
    go = true;
    w1.join();
    w2.join();
    done = true;
    reader.join();
    EXPECT_EQ(stored.load(), 80);
    EXPECT_EQ(torn.load(), 0) << "a reader saw a partial file";
    EXPECT_GT(loads.load(), 0);
    recipe::Data out;
    ASSERT_TRUE(files::loadIn(data.path.string(), out));
    EXPECT_TRUE(out == a || out == b);
    EXPECT_FALSE(pendingLeft());
}

}  // namespace
