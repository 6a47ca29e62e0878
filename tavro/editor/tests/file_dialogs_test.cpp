// The editor's file dialogs against scripted pickers: what each kind asks
// for, how every answer maps to ok / cancelled / failed, paths that must be
// refused, and the owner window going away before the answer (destroyed,
// or its object deleted) or before the call.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/headless_window_system.h"
#include "platform/picker_process.h"
#include "tavro/editor/file_dialogs.h"

namespace tavro::ui {
namespace {

namespace vp = vask::platform;

struct FileDialogFixture : ::testing::Test {
    vp::HeadlessWindowSystem system;
    vp::WindowListener listener;
    std::unique_ptr<vp::Window> owner = system.createChild(vp::HeadlessWindowSystem::kHostWindow, {400, 300}, &listener);

    void answer(vp::PickStatus status, std::string path = {}) {
        system.pickerResponder = [status, path](const vp::PickRequest&) { return vp::PickResult{status, path, 0}; };
    }
};

TEST_F(FileDialogFixture, EachKindAsksForItsPickerTitleFilterAndSaveProposal) {
    const struct {
        FileDialogKind kind;
        vp::PickKind pick;
        const char* title;
        const char* filter;
        const char* pattern;
        const char* initialName;
        const char* extension;
    } cases[] = {
        {FileDialogKind::wavOpen, vp::PickKind::OpenFile, "Open WAV reference", "WAV audio (*.wav)", "*.wav", "", ""},
        {FileDialogKind::presetOpen, vp::PickKind::OpenFile, "Load TAVRO EQ preset", "TAVRO EQ preset (*.tavro-eq)",
         "*.tavro-eq", "", ""},
        {FileDialogKind::presetSave, vp::PickKind::SaveFile, "Save TAVRO EQ preset", "TAVRO EQ preset (*.tavro-eq)",
         "*.tavro-eq", "TAVRO EQ", "tavro-eq"},
        {FileDialogKind::presetFolder, vp::PickKind::Folder, "Choose TAVRO EQ preset folder", nullptr, nullptr, "", ""},
    };
    answer(vp::PickStatus::Ok, "/home/user/x");
    for (const auto& c : cases) {
        system.picks.clear();
        const FileDialogResult r = runFileDialogInApartment(owner.get(), c.kind);
        EXPECT_EQ(r.status, FileDialogStatus::ok) << c.title;
        EXPECT_EQ(r.path, u"/home/user/x");
        ASSERT_EQ(system.picks.size(), 1u) << c.title;
        const vp::PickRequest& p = system.picks[0];
        EXPECT_EQ(p.kind, c.pick) << c.title;
        EXPECT_EQ(p.options.title, c.title);
        if (c.filter) {
            ASSERT_EQ(p.options.filters.size(), 1u) << c.title;  // exactly one file type
            EXPECT_EQ(p.options.filters[0].name, c.filter);
            ASSERT_EQ(p.options.filters[0].patterns.size(), 1u);
            EXPECT_EQ(p.options.filters[0].patterns[0], c.pattern);
        } else {
            EXPECT_TRUE(p.options.filters.empty()) << c.title;
        }
        EXPECT_EQ(p.options.initialName, c.initialName) << c.title;
        EXPECT_EQ(p.options.defaultExtension, c.extension) << c.title;
        if (c.kind == FileDialogKind::presetSave) {
            EXPECT_TRUE(p.options.confirmOverwrite);
        }
    }
    // pickPresetFolder is the folder kind.
    system.picks.clear();
    EXPECT_EQ(pickPresetFolder(owner.get()).status, FileDialogStatus::ok);
    ASSERT_EQ(system.picks.size(), 1u);
    EXPECT_EQ(system.picks[0].kind, vp::PickKind::Folder);
}

// What the desktop's picker program is asked for the save dialog, and the
// extension added to a name typed without one.
TEST(FileDialogPickerProgram, SaveProposesTheNameFilterAndOverwritePromptAndAddsTheExtension) {
    namespace pk = vask::platform::pickers;
    const vp::FilePickOptions save = fileDialogOptions(FileDialogKind::presetSave);
    const auto zenity = pk::buildArguments(pk::Tool::Zenity, vp::PickKind::SaveFile, save, 0, 0);
    for (const char* expected : {"--save", "--confirm-overwrite", "--filename=TAVRO EQ",
                                 "--file-filter=TAVRO EQ preset (*.tavro-eq) | *.tavro-eq", "--title=Save TAVRO EQ preset"})
        EXPECT_NE(std::find(zenity.begin(), zenity.end(), expected), zenity.end()) << expected;
    const auto folder = pk::buildArguments(pk::Tool::Zenity, vp::PickKind::Folder,
                                           fileDialogOptions(FileDialogKind::presetFolder), 0, 0);
    EXPECT_NE(std::find(folder.begin(), folder.end(), "--directory"), folder.end());

    const struct { const char* typed; const char* path; } names[] = {
        {"/home/u/My curve\n", "/home/u/My curve.tavro-eq"},
        {"/home/u/x.tavro-eq\n", "/home/u/x.tavro-eq"},
    };
    for (const auto& n : names) {
        const FileDialogResult r = fileDialogResultOf(pk::parseOutput(vp::PickKind::SaveFile, 0, n.typed, save));
        EXPECT_EQ(r.status, FileDialogStatus::ok) << n.typed;
        std::u16string expected;
        for (const char* c = n.path; *c; ++c) expected += static_cast<char16_t>(*c);
        EXPECT_EQ(r.path, expected);
    }
    // The program's cancel (exit status 1) and its failure.
    EXPECT_EQ(fileDialogResultOf(pk::parseOutput(vp::PickKind::OpenFile, 1, "", save)).status, FileDialogStatus::cancelled);
    EXPECT_EQ(fileDialogResultOf(pk::parseOutput(vp::PickKind::OpenFile, -1, "", save)).status, FileDialogStatus::failed);
}

TEST_F(FileDialogFixture, AnswersMapToOkCancelledOrFailedAndBadPathsAreRefused) {
    const std::string longest = "/" + std::string(kMaxFileDialogPathUnits - 1, 'a');
    // "é" is two UTF-8 bytes but one UTF-16 unit: the limit counts UTF-16 units.
    std::string longestAccented = "/";
    for (std::size_t i = 1; i < kMaxFileDialogPathUnits; ++i) longestAccented += "\xC3\xA9";
    const struct {
        vp::PickStatus status;
        std::string path;
        FileDialogStatus expected;
        std::u16string expectedPath;
    } cases[] = {
        {vp::PickStatus::Ok, "/music/ref.wav", FileDialogStatus::ok, u"/music/ref.wav"},
        {vp::PickStatus::Ok, "/m\xC3\xBCsik/\xE2\x98\x85.wav", FileDialogStatus::ok, u"/m\u00FCsik/\u2605.wav"},
        {vp::PickStatus::Cancelled, "", FileDialogStatus::cancelled, u""},
        {vp::PickStatus::Cancelled, "/ignored", FileDialogStatus::cancelled, u""},
        // No picker program installed: the caller shows its failure text.
        {vp::PickStatus::Unavailable, "", FileDialogStatus::failed, u""},
        {vp::PickStatus::Failed, "/x", FileDialogStatus::failed, u""},
        {vp::PickStatus::Ok, "", FileDialogStatus::failed, u""},
        {vp::PickStatus::Ok, "relative/ref.wav", FileDialogStatus::failed, u""},
        {vp::PickStatus::Ok, std::string("/a\0b", 4), FileDialogStatus::failed, u""},
        {vp::PickStatus::Ok, "/bad\xFF\xFE.wav", FileDialogStatus::failed, u""},
        {vp::PickStatus::Ok, longest + "a", FileDialogStatus::failed, u""},
        {vp::PickStatus::Ok, longestAccented + "\xC3\xA9", FileDialogStatus::failed, u""},
    };
    for (const auto& c : cases) {
        answer(c.status, c.path);
        const FileDialogResult r = runFileDialogInApartment(owner.get(), FileDialogKind::wavOpen);
        EXPECT_EQ(r.status, c.expected) << c.path.substr(0, 40);
        EXPECT_EQ(r.path, c.expectedPath) << c.path.substr(0, 40);
    }
    answer(vp::PickStatus::Ok, longest);
    const FileDialogResult atLimit = runFileDialogInApartment(owner.get(), FileDialogKind::presetOpen);
    EXPECT_EQ(atLimit.status, FileDialogStatus::ok);
    EXPECT_EQ(atLimit.path.size(), kMaxFileDialogPathUnits);
    answer(vp::PickStatus::Ok, longestAccented);
    EXPECT_EQ(runFileDialogInApartment(owner.get(), FileDialogKind::presetOpen).path.size(), kMaxFileDialogPathUnits);
}

TEST_F(FileDialogFixture, TheOwnerGoingAwayBeforeTheAnswerGivesCancelledAndNoPath) {
    // Destroyed by the host while the picker is open; the user then chose a file.
    system.pickerResponder = [this](const vp::PickRequest&) {
        system.destroyFromOutside(*owner);
        return vp::PickResult{vp::PickStatus::Ok, "/music/ref.wav", 0};
    };
    FileDialogResult r = runFileDialogInApartment(owner.get(), FileDialogKind::wavOpen);
    EXPECT_EQ(r.status, FileDialogStatus::cancelled);
    EXPECT_TRUE(r.path.empty());

    // Already gone: nothing is shown.
    system.picks.clear();
    r = runFileDialogInApartment(owner.get(), FileDialogKind::presetOpen);
    EXPECT_EQ(r.status, FileDialogStatus::cancelled);
    EXPECT_TRUE(system.picks.empty());

    // The window object itself deleted while the picker is open (the view
    // let go of it): the answer is dropped without touching it.
    owner = system.createChild(vp::HeadlessWindowSystem::kHostWindow, {400, 300}, &listener);
    system.pickerResponder = [this](const vp::PickRequest&) {
        owner.reset();
        return vp::PickResult{vp::PickStatus::Ok, "/music/ref.wav", 0};
    };
    vp::Window* raw = owner.get();
    r = runFileDialogInApartment(raw, FileDialogKind::presetSave);
    EXPECT_EQ(r.status, FileDialogStatus::cancelled);
    EXPECT_TRUE(r.path.empty());
    EXPECT_EQ(owner, nullptr);

    // No owner at all: there is no window system to ask.
    EXPECT_EQ(runFileDialogInApartment(nullptr, FileDialogKind::wavOpen).status, FileDialogStatus::failed);
    // An unknown kind is refused without a picker.
    owner = system.createChild(vp::HeadlessWindowSystem::kHostWindow, {400, 300}, &listener);
    system.picks.clear();
    EXPECT_EQ(runFileDialogInApartment(owner.get(), static_cast<FileDialogKind>(7)).status, FileDialogStatus::failed);
    EXPECT_TRUE(system.picks.empty());
}

}  // namespace
}  // namespace tavro::ui
