// The EQ preset library: which files of a folder are listed (and which are
// refused), their order, the token search over names and tags, tags written
// back into a file, and the dialog driven headless.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "foundation/vst_strings.h"
#include "platform/dialog.h"
#include "platform/font_map.h"
#include "platform/headless_window_system.h"
#include "tavro/controller/eq_presets/eq_preset_files.h"
#include "tavro/editor/eq_preset_library.h"

namespace tavro::ui {
namespace {

namespace vp = vask::platform;
namespace fs = std::filesystem;
namespace ids = preset_library;

// Parameter lines that follow the header in every generated preset. Tests that compare rewritten
// files append this same text.
constexpr const char* kPresetBody = "17 0 0.5\n24 1 0.5\n";

// Owns a unique temporary folder for one test and deletes the whole tree on destruction, ignoring
// removal errors. path stays empty if creation failed, which the scan test asserts against.
struct PresetFolder {
    PresetFolder() {
        std::string pattern = (fs::temp_directory_path() / "tavro-presets-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the buffer in place, so on success pattern already holds
        // the created folder's name.
        if (::mkdtemp(pattern.data())) path = pattern;
    }
    ~PresetFolder() {
        std::error_code e;
        if (!path.empty()) fs::remove_all(path, e);
    }
    std::string file(const std::string& name) const { return (fs::path(path) / name).string(); }
    // Binary mode keeps the bytes exact, so later reads can be compared byte for byte.
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(file(name), std::ios::binary) << text;
        return file(name);
    }
    // The tags line is written only for non-empty tags, giving the header, optional tags, then
    // body.
    std::string preset(const std::string& name, const std::string& tags = {}) const {
        return write(name, std::string("VASK-TAVRO-EQ 1\n") + (tags.empty() ? "" : "tags " + tags + "\n") + kPresetBody);
    }
    std::string read(const std::string& name) const {
        std::ifstream in(file(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string path;
};

std::vector<std::string> names(const std::vector<PresetLibraryEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(vask::core::toUtf8(e.name));
    return out;
}

// Five of the files are listed, ordered ignoring case: the extension-only name comes first, and
// "A" sorts before "b". The oversized, headerless, empty, bad-tag, wrong-extension, directory and
// symlink entries are all left out. The extension is matched ignoring case, since "A.TAVRO-EQ" is
// listed.
TEST(EqPresetLibraryScan, ListsValidPresetsByNameIgnoringCaseAndRefusesTheRest) {
    PresetFolder f;
    ASSERT_FALSE(f.path.empty());
    f.preset("b.tavro-eq", "warm");
    f.preset("A.TAVRO-EQ");
    f.preset("c.tavro-eq", "Bass,Warm");
    f.preset("\xC3\xA9t\xC3\xA9.tavro-eq");
    // 70,000 bytes plus the header is over the size limit the listing expects to refuse.
    f.write("big.tavro-eq", "VASK-TAVRO-EQ 1\n" + std::string(70000, '#'));  // above 65,536 bytes
    f.write("headless.tavro-eq", "17 0 0.5\n");                              // first line not the header
    f.write("empty.tavro-eq", "");
    f.write("badtags.tavro-eq", "VASK-TAVRO-EQ 1\ntags a\x01" "b\n");
    f.preset("notes.txt");
    fs::create_directory(f.file("dir.tavro-eq"));
    fs::create_symlink(f.file("b.tavro-eq"), f.file("link.tavro-eq"));
    f.preset(".tavro-eq");  // no name left, still a preset file

    const auto entries = scanPresetFolder(f.path);
    EXPECT_EQ(names(entries), (std::vector<std::string>{"", "A", "b", "c", "\xC3\xA9t\xC3\xA9"}));
    // The asserted size guards the indexed checks that follow. Entries 1, 2 and 3 are "A", "b" and
    // "c".
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[2].tags, u"warm");
    EXPECT_EQ(entries[3].tags, u"Bass,Warm");
    EXPECT_EQ(entries[1].tags, u"");
    EXPECT_EQ(entries[1].path, f.file("A.TAVRO-EQ"));

    // An empty path, a path with an embedded NUL, a missing folder and an over-long path all yield
    // an empty list rather than an error.
    EXPECT_TRUE(scanPresetFolder("").empty());
    EXPECT_TRUE(scanPresetFolder(f.path + std::string("\0x", 2)).empty());
    EXPECT_TRUE(scanPresetFolder(f.file("missing")).empty());
    EXPECT_TRUE(scanPresetFolder("/" + std::string(32001, 'a')).empty());
}

// 530 valid presets are written, yet the result is capped at kMaxPresetCandidates.
TEST(EqPresetLibraryScan, LooksAtNoMoreThan512Candidates) {
    PresetFolder f;
    for (int i = 0; i < 530; ++i) f.preset("p" + std::to_string(i) + ".tavro-eq");
    EXPECT_EQ(scanPresetFolder(f.path).size(), kMaxPresetCandidates);
}

TEST(EqPresetLibrarySearch, EveryTokenInNameOrTagsIgnoringCase) {
    const PresetLibraryEntry warmBass{"/p/x.tavro-eq", u"Warm vocal", u"bass,air"};
    const PresetLibraryEntry bright{"/p/y.tavro-eq", u"Bright", u"WARM"};
    // Tokens split on spaces and tabs, and each must appear in the name or the tags. "m v" matches
    // through "Warm" and "vocal". "rm," fails because the comma stays part of the token.
    const struct { const char16_t* search; bool warm, bright; } cases[] = {
        {u"bass warm", true, false},   // one token in the tags, one in the name
        {u"WARM", true, true},
        {u"   ", true, true},          // no tokens: everything
        {u"", true, true},
        {u"\tair\t vocal ", true, false},
        {u"bright air", false, false},  // every token must match
        {u"m v", true, false},          // "m v" are two tokens, each found
        {u"rm,", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(presetMatches(warmBass, c.search), c.warm) << vask::core::toUtf8(c.search);
        EXPECT_EQ(presetMatches(bright, c.search), c.bright) << vask::core::toUtf8(c.search);
    }
}

// A save replaces the tags line, and empty tags drop it. A control character or 161 characters are
// refused with the file unchanged. A symlink, wrong extension, missing file, directory, headerless
// file and relative path are each refused.
TEST(EqPresetLibraryTags, SavingRewritesTheTagsLineAndRefusalsLeaveTheFile) {
    PresetFolder f;
    const std::string path = f.preset("x.tavro-eq", "old");
    EXPECT_TRUE(savePresetTags(path, u"bass, warm"));
    EXPECT_EQ(f.read("x.tavro-eq"), std::string("VASK-TAVRO-EQ 1\ntags bass, warm\n") + kPresetBody);
    EXPECT_TRUE(savePresetTags(path, u""));  // empty tags remove the line
    EXPECT_EQ(f.read("x.tavro-eq"), std::string("VASK-TAVRO-EQ 1\n") + kPresetBody);

    const std::string before = f.read("x.tavro-eq");
    EXPECT_FALSE(savePresetTags(path, u"bad\u0001tag"));
    EXPECT_FALSE(savePresetTags(path, std::u16string(161, u'a')));
    EXPECT_EQ(f.read("x.tavro-eq"), before);

    fs::create_symlink(path, f.file("link.tavro-eq"));
    EXPECT_FALSE(savePresetTags(f.file("link.tavro-eq"), u"via link"));
    EXPECT_EQ(f.read("x.tavro-eq"), before);
    f.write("plain.txt", "VASK-TAVRO-EQ 1\n");
    EXPECT_FALSE(savePresetTags(f.file("plain.txt"), u"a"));
    EXPECT_FALSE(savePresetTags(f.file("missing.tavro-eq"), u"a"));
    fs::create_directory(f.file("dir.tavro-eq"));
    EXPECT_FALSE(savePresetTags(f.file("dir.tavro-eq"), u"a"));
    f.write("headless.tavro-eq", "nothing\n");
    EXPECT_FALSE(savePresetTags(f.file("headless.tavro-eq"), u"a"));
    EXPECT_EQ(f.read("headless.tavro-eq"), "nothing\n");
    EXPECT_FALSE(savePresetTags("relative/x.tavro-eq", u"a"));
}

// Runs the library dialog headless against a 1120×680 child window and a fresh preset folder per
// test.
struct LibraryDialogFixture : ::testing::Test {
    vp::HeadlessWindowSystem system;
    vp::WindowListener listener;
    std::unique_ptr<vp::Window> owner =
        system.createChild(vp::HeadlessWindowSystem::kHostWindow, {1120, 680}, &listener);
    PresetFolder folder;

    // The script runs from modalScript on whichever dialog is active when the modal loop starts,
    // then the folder is passed as UTF-16. In these tests an empty returned string means
    // cancelled, and no value means no dialog was shown.
    std::optional<std::u16string> show(std::function<void(vp::Dialog&)> script) {
        // script is captured by value because the stored lambda runs later, inside
        // showPresetLibrary.
        system.modalScript = [script](vp::HeadlessWindowSystem& s) {
            vp::Dialog* d = s.activeDialog();
            ASSERT_NE(d, nullptr);
            script(*d);
        };
        std::u16string wide;
        vask::core::fromUtf8(folder.path, wide);
        return showPresetLibrary(owner.get(), wide);
    }
    static std::vector<std::string> items(vp::Dialog& d) {
        std::vector<std::string> out;
        for (int i = 0; i < d.itemCount(ids::kPresetList); ++i) out.push_back(d.itemText(ids::kPresetList, i));
        return out;
    }
};

TEST_F(LibraryDialogFixture, AnEmptyFolderShowsNoMatchAndDisabledButtons) {
    // The only file lacks the header, so the list is empty even though the folder is not.
    folder.write("junk.tavro-eq", "not a preset\n");
    const auto chosen = show([&](vp::Dialog& d) {
        EXPECT_EQ(d.window().title(), ids::kTitle);
        EXPECT_EQ(d.itemCount(ids::kPresetList), 0);
        EXPECT_EQ(d.text(ids::kStatusText), ids::kNoMatchText);
        EXPECT_FALSE(d.enabled(ids::kLoadButton));
        EXPECT_FALSE(d.enabled(ids::kSaveTagsButton));
        EXPECT_FALSE(d.enabled(ids::kTagsEdit));
        EXPECT_EQ(d.focusedControl(), ids::kSearchEdit);
        // Clicking the disabled Load button must not end the dialog; only Cancel closes it.
        system.clickControl(d, ids::kLoadButton);  // disabled: nothing happens
        EXPECT_FALSE(d.ended());
        system.clickControl(d, ids::kCancelButton);
    });
    ASSERT_TRUE(chosen.has_value());
    EXPECT_TRUE(chosen->empty());  // cancelled
}

// Items sort ignoring case, and the first is selected with its tags shown. A selection set by code
// survives a search that keeps the item. Saved tags are written to the file and then found by
// search.
TEST_F(LibraryDialogFixture, SearchKeepsTheSelectionTagsAreSavedAndTheChosenPathReturned) {
    folder.preset("Warm vocal.tavro-eq", "bass,air");
    folder.preset("bright.tavro-eq", "warm");
    folder.preset("Club.tavro-eq");
    const auto chosen = show([&](vp::Dialog& d) {
        EXPECT_EQ(items(d), (std::vector<std::string>{"bright", "Club", "Warm vocal"}));
        EXPECT_EQ(d.selection(ids::kPresetList), 0);
        EXPECT_EQ(d.text(ids::kTagsEdit), "warm");
        EXPECT_TRUE(d.enabled(ids::kLoadButton));

        d.setSelection(ids::kPresetList, 2);  // "Warm vocal" (no notification from code)
        d.setText(ids::kSearchEdit, "WARM");
        EXPECT_EQ(items(d), (std::vector<std::string>{"bright", "Warm vocal"}));
        EXPECT_EQ(d.itemText(ids::kPresetList, d.selection(ids::kPresetList)), "Warm vocal");  // kept
        EXPECT_EQ(d.text(ids::kTagsEdit), "bass,air");
        d.setText(ids::kSearchEdit, "nothing here");
        EXPECT_EQ(d.text(ids::kStatusText), ids::kNoMatchText);
        EXPECT_FALSE(d.enabled(ids::kLoadButton));
        d.setText(ids::kSearchEdit, "club");
        EXPECT_EQ(d.text(ids::kStatusText), "");

        // Tags saved into the file; the entry then matches by its tags.
        d.setText(ids::kTagsEdit, "loud, club");
        // At this point the search "club" leaves only Club, so the tags are saved into Club's
        // file.
        system.clickControl(d, ids::kSaveTagsButton);
        EXPECT_EQ(d.text(ids::kStatusText), ids::kTagsSavedText);
        d.setText(ids::kSearchEdit, "loud");
        EXPECT_EQ(items(d), (std::vector<std::string>{"Club"}));
        // Tags the file format refuses are not written.
        d.setText(ids::kTagsEdit, "tab\there");  // a control character
        system.clickControl(d, ids::kSaveTagsButton);
        EXPECT_EQ(d.text(ids::kStatusText), ids::kTagsFailedText);
        system.clickControl(d, ids::kLoadButton);
    });
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(vask::core::toUtf8(*chosen), folder.file("Club.tavro-eq"));
    EXPECT_EQ(folder.read("Club.tavro-eq"), std::string("VASK-TAVRO-EQ 1\ntags loud, club\n") + kPresetBody);
}

TEST_F(LibraryDialogFixture, EveryLabelShowsWholeOnOneLineAtEveryScale) {
    // Each content scale gets its own dialog, so label layout is checked at every scale.
    for (double scale : {1.0, 1.25, 1.5, 2.0}) {
        system.setContentScale(scale);
        show([&](vp::Dialog& d) {
            const vp::Font font = vp::dialogFont(scale);
            for (int id : {ids::kSearchLabel, ids::kTagsLabel}) {
                const vp::IRect r = d.controlBounds(id);
                const std::string text = d.text(id);
                EXPECT_GE(r.width, vp::text::measure(text, font).width) << text << " at scale " << scale;
                EXPECT_GE(r.height, vp::text::metrics(font).lineSpacing) << text << " at scale " << scale;
                // The label ends before the field it names begins.
                const vp::IRect field = d.controlBounds(id == ids::kSearchLabel ? ids::kSearchEdit : ids::kTagsEdit);
                EXPECT_LE(r.x + r.width, field.x) << text << " at scale " << scale;
            }
            EXPECT_EQ(d.text(ids::kSearchLabel), ids::kSearchLabelText);
            EXPECT_EQ(d.text(ids::kTagsLabel), ids::kTagsLabelText);
            system.clickControl(d, ids::kCancelButton);
        });
    }
}

TEST_F(LibraryDialogFixture, DoubleClickChoosesAndClosingCancels) {
    folder.preset("one.tavro-eq");
    auto chosen = show([&](vp::Dialog& d) {
        const vp::IRect r = d.controlBounds(ids::kPresetList);
        // Two clicks at the same point inside the list's first row count as a double-click and
        // choose "one".
        system.click(d.window(), static_cast<float>(r.x + 10), static_cast<float>(r.y + 12));
        system.click(d.window(), static_cast<float>(r.x + 10), static_cast<float>(r.y + 12));
    });
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(vask::core::toUtf8(*chosen), folder.file("one.tavro-eq"));

    // Closing from outside returns an empty string, the same as Cancel.
    chosen = show([&](vp::Dialog& d) { system.closeFromOutside(d.window()); });
    ASSERT_TRUE(chosen.has_value());
    EXPECT_TRUE(chosen->empty());

    // No owner window: no dialog.
    owner->destroy();
    // Once the owner is destroyed the call returns no value at all, distinct from the empty cancel
    // result.
    EXPECT_FALSE(show([](vp::Dialog&) {}).has_value());
}

}  // namespace
}  // namespace tavro::ui
