#pragma once
// File and colour pickers through a helper program, the stand-in for the
// Windows common dialogs: zenity or kdialog when installed at a fixed path,
// started with a fixed argument list (never through a shell), its answer
// read from its standard output. Without either program the pickers report
// Unavailable.
#include "platform/window_system.h"

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vask::platform::pickers {

enum class Tool { None, Zenity, KDialog };

struct Command {
    std::string program;  // absolute path
    std::vector<std::string> args;
};

// The installed picker program; kdialog first in a KDE session.
Tool findTool();
const char* programPath(Tool tool);
// Starts `path` in place of the installed programs, taking it for `tool`
// (its arguments and answers are that tool's); Tool::None returns to the
// installed ones. Process-wide: for tests, with a program that stands in for
// zenity or kdialog and answers as they would.
void standIn(Tool tool, std::string path);

// The arguments of a picker (attachTo: the X11 window to sit above, 0 for
// none). A picker asked for without a title takes its kind's usual one
// ("Open", "Save As", "Select Folder", "Color"), never the program's name.
std::vector<std::string> buildArguments(Tool tool, PickKind kind, const FilePickOptions& options, Argb initial,
                                        unsigned long attachTo);
// The program and its arguments; empty when the tool is not installed.
std::optional<Command> buildCommand(Tool tool, PickKind kind, const FilePickOptions& options, Argb initial,
                                    unsigned long attachTo);
// Exit statuses beside a program's own (0..255).
inline constexpr int kNoStatus = -1;       // not known, or the program was ended by us
inline constexpr int kEndedBySignal = -2;  // ended by a signal from outside (the desktop closed it)

// The result from the exit status and the standard output. A picker that
// the user cancelled or the desktop ended (a signal) is a cancelled pick; a
// colour picker that ran gives a colour or nothing (cancelled). Failed is
// kept for a file picker that reports an error of its own or whose answer
// is not a usable path.
PickResult parseOutput(PickKind kind, int exitStatus, const std::string& output, const FilePickOptions& options);

// A running picker program.
class Process {
public:
    Process() = default;
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool start(const Command& command);
    // Reads what is there without blocking; true once the program has ended.
    bool poll();
    // Ends the program (the editor went away).
    void kill();
    int exitStatus() const noexcept { return status_; }
    const std::string& output() const noexcept { return output_; }
    int outputFd() const noexcept { return fd_; }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    int status_ = kNoStatus;
    bool finished_ = false;
    std::string output_;
};

}  // namespace vask::platform::pickers
