/*
 * Checks the code that runs desktop file and colour pickers as separate programs. buildArguments
 * turns a tool, a pick kind, options, a starting colour and a host window id into a fixed argument
 * list. Process starts a program without a shell and collects its output and exit status.
 * parseOutput turns that status and output into a PickResult. The tests compare whole argument
 * lists for both tools, default titles per kind, a table of statuses and outputs, and a process
 * ended by a signal.
 */
#include "platform/picker_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <utility>

namespace vask::platform::pickers {
namespace {

// Options for a save dialog; defaultExtension has no dot, and the save cases in
// OutputBecomesAResult show it appended to a chosen name that lacks it.
FilePickOptions presetSave() {
    FilePickOptions o;
    o.title = "Save TAVRO EQ preset";
    o.filters = {{"TAVRO EQ preset (*.tavro-eq)", {"*.tavro-eq"}}};
    o.initialFolder = "/home/me/presets";
    o.initialName = "TAVRO EQ";
    o.defaultExtension = "tavro-eq";
    return o;
}

TEST(Pickers, ZenityArgumentsAreFixedAndKeepOutsideTextInOneArgument) {
    FilePickOptions o = presetSave();
    // The title is full of shell characters; the expected list keeps it in one argument, changing
    // only the '|' into a space.
    o.title = "x\" ; rm -rf ~ | y";
    // The fourth argument is the starting colour (unused for files); window id 42 becomes
    // --attach=42.
    const auto args = buildArguments(Tool::Zenity, PickKind::SaveFile, o, 0, 42);
    const std::vector<std::string> expected = {
        "--file-selection", "--save", "--confirm-overwrite", "--filename=/home/me/presets/TAVRO EQ",
        "--file-filter=TAVRO EQ preset (*.tavro-eq) | *.tavro-eq", "--title=x\" ; rm -rf ~   y", "--attach=42"};
    EXPECT_EQ(args, expected);
    // 0xFF336699 gives "#336699": the alpha byte is dropped. With window id 0 there is no --attach
    // argument.
    EXPECT_EQ(buildArguments(Tool::Zenity, PickKind::Colour, {}, 0xFF336699, 0),
              (std::vector<std::string>{"--color-selection", "--color=#336699", "--title=Color"}));
    const auto folder = buildArguments(Tool::Zenity, PickKind::Folder, presetSave(), 0, 0);
    // A folder pick puts --directory right after --file-selection.
    EXPECT_EQ(folder[1], "--directory");
}

TEST(Pickers, KDialogArgumentsUseItsFilterForm) {
    FilePickOptions o;
    o.title = "Open WAV reference";
    o.filters = {{"WAV audio", {"*.wav", "*.wave"}}};
    EXPECT_EQ(buildArguments(Tool::KDialog, PickKind::OpenFile, o, 0, 0),
              (std::vector<std::string>{"--title", "Open WAV reference", "--getopenfilename", ".", "WAV audio (*.wav *.wave)"}));
    // For kdialog the window id is a separate argument after --attach, and the colour is written
    // in lowercase hex.
    EXPECT_EQ(buildArguments(Tool::KDialog, PickKind::Colour, {}, 0xFF0A0B0C, 7),
              (std::vector<std::string>{"--title", "Color", "--attach", "7", "--getcolor", "--default", "#0a0b0c"}));
}

// A picker asked for without a title (LATTIS's photo picker) is titled for
// what it does, never with the program's name.
TEST(Pickers, APickerWithoutATitleTakesItsKindsTitle) {
    const std::pair<PickKind, std::string> kinds[] = {
        {PickKind::OpenFile, "Open"}, {PickKind::SaveFile, "Save As"}, {PickKind::Folder, "Select Folder"}, {PickKind::Colour, "Color"}};
    FilePickOptions untitled;
    untitled.filters = {{"PNG / JPEG", {"*.png", "*.jpg", "*.jpeg"}}};
    for (const auto& [kind, title] : kinds) {
        SCOPED_TRACE(title);
        const auto zenity = buildArguments(Tool::Zenity, kind, untitled, 0, 0);
        // Counting rather than searching also rejects a list that carries two titles.
        EXPECT_EQ(std::count(zenity.begin(), zenity.end(), "--title=" + title), 1);
        const auto kdialog = buildArguments(Tool::KDialog, kind, untitled, 0, 0);
        ASSERT_GE(kdialog.size(), 2u);
        EXPECT_EQ(kdialog[0], "--title");
        EXPECT_EQ(kdialog[1], title);
        // A title of the caller's stays as it is.
        FilePickOptions titled = untitled;
        titled.title = "Load TAVRO EQ preset";
        const auto own = buildArguments(Tool::Zenity, kind, titled, 0, 0);
        EXPECT_EQ(std::count(own.begin(), own.end(), "--title=Load TAVRO EQ preset"), 1);
        EXPECT_EQ(std::count(own.begin(), own.end(), "--title=" + title), 0);
    }
}

TEST(Pickers, OutputBecomesAResult) {
    const FilePickOptions save = presetSave();
    struct Case {
        PickKind kind;
        int status;
        std::string output;
        PickStatus expected;
        std::string path;
        Argb colour;
    };
    // File picks: exit 0 with an absolute path is Ok, 1 or a signal is Cancelled, and anything
    // else is Failed. A relative path, an embedded NUL or a 40001-character path fails. Colour
    // picks fall back to Cancelled on every failure, an rgb component over 255 included. rgba's
    // alpha is ignored and the result is opaque.
    const Case cases[] = {
        {PickKind::OpenFile, 0, "/home/me/a.wav\n", PickStatus::Ok, "/home/me/a.wav", 0},
        {PickKind::OpenFile, 1, "", PickStatus::Cancelled, "", 0},
        {PickKind::OpenFile, kNoStatus, "", PickStatus::Failed, "", 0},
        {PickKind::OpenFile, 255, "", PickStatus::Failed, "", 0},
        // Closed by the desktop (SIGTERM, SIGKILL): nothing was chosen.
        {PickKind::OpenFile, kEndedBySignal, "", PickStatus::Cancelled, "", 0},
        {PickKind::SaveFile, kEndedBySignal, "/home/me/half\n", PickStatus::Cancelled, "", 0},
        {PickKind::Colour, kEndedBySignal, "", PickStatus::Cancelled, "", 0},
        // A colour picker that ran and gave no colour leaves the colour as it was.
        {PickKind::Colour, 1, "", PickStatus::Cancelled, "", 0},
        {PickKind::Colour, kNoStatus, "", PickStatus::Cancelled, "", 0},
        {PickKind::Colour, 255, "", PickStatus::Cancelled, "", 0},
        {PickKind::Colour, 5, "#102030\n", PickStatus::Cancelled, "", 0},
        {PickKind::Colour, 0, "", PickStatus::Cancelled, "", 0},
        {PickKind::OpenFile, 0, "relative.wav\n", PickStatus::Failed, "", 0},
        {PickKind::OpenFile, 0, std::string("/a\0b", 4), PickStatus::Failed, "", 0},
        {PickKind::OpenFile, 0, "/" + std::string(40000, 'a'), PickStatus::Failed, "", 0},
        {PickKind::SaveFile, 0, "/home/me/warm\n", PickStatus::Ok, "/home/me/warm.tavro-eq", 0},
        {PickKind::SaveFile, 0, "/home/me/warm.tavro-eq\n", PickStatus::Ok, "/home/me/warm.tavro-eq", 0},
        {PickKind::Colour, 0, "rgb(51,102,153)\n", PickStatus::Ok, "", 0xFF336699},
        {PickKind::Colour, 0, "rgba(1,2,3,0.5)\n", PickStatus::Ok, "", 0xFF010203},
        {PickKind::Colour, 0, "#a0b0c0\n", PickStatus::Ok, "", 0xFFA0B0C0},
        {PickKind::Colour, 0, "rgb(300,0,0)", PickStatus::Cancelled, "", 0},
    };
    for (const Case& c : cases) {
        const PickResult r = parseOutput(c.kind, c.status, c.output, save);
        // The substring keeps the message short for the 40000-character case.
        EXPECT_EQ(r.status, c.expected) << c.output.substr(0, 40);
        EXPECT_EQ(r.path, c.path);
        EXPECT_EQ(r.colour, c.colour);
    }
}

TEST(Pickers, AProcessIsReadWithoutAShell) {
    Process p;
    // The text goes in as one argv entry; an echo that printed it unchanged shows that no shell
    // expanded $HOME or the backquotes.
    ASSERT_TRUE(p.start({"/bin/echo", {"/tmp/$HOME;`id`"}}));
    // poll returns true once the process has ended; this loop spins until then.
    while (!p.poll()) {
    }
    EXPECT_EQ(p.exitStatus(), 0);
    EXPECT_EQ(p.output(), "/tmp/$HOME;`id`\n");  // no expansion: no shell
    Process missing;
    // start reports false when the program cannot be run.
    EXPECT_FALSE(missing.start({"/nonexistent/picker", {}}));
}

// A picker that the desktop ends with a signal reports that, not the
// unknown status of one that could not run.
TEST(Pickers, AProcessEndedByASignalSaysSo) {
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal);
        Process p;
        // The shell sends the signal to itself ($$ is its own pid), so it ends by the signal, not
        // by an exit call.
        ASSERT_TRUE(p.start({"/bin/sh", {"-c", "kill -" + std::to_string(signal) + " $$"}}));
        while (!p.poll()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(p.exitStatus(), kEndedBySignal);
        // A colour pick ended by a signal leaves the colour unchanged, as a cancel does.
        EXPECT_EQ(parseOutput(PickKind::Colour, p.exitStatus(), p.output(), {}).status, PickStatus::Cancelled);
    }
}

}  // namespace
}  // namespace vask::platform::pickers
