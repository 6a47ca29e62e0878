#include "platform/picker_process.h"

#include "platform/files.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace vask::platform::pickers {

namespace {

// Bytes of standard output kept; poll reads and drops anything past this, so the child never
// stalls on a full pipe.
constexpr std::size_t kMaxOutput = 65536;
// Longest path accepted from a file picker, checked both before and after a default extension is
// appended.
constexpr std::size_t kMaxPath = 32767;

bool executable(const char* path) { return ::access(path, X_OK) == 0; }

// Space-separated, e.g. {"*.wav", "*.aif"} gives "*.wav *.aif"; an empty list gives "".
std::string joinPatterns(const std::vector<std::string>& patterns) {
    std::string s;
    for (const auto& p : patterns) {
        if (!s.empty()) s += ' ';
        s += p;
    }
    return s;
}

// Removes what the programs' own filter syntax would take as separators.
std::string clean(std::string text) {
    // Characters are replaced, not removed, e.g. "Wave|Aiff" becomes "Wave Aiff".
    for (char& c : text)
        if (c == '|' || c == '\n' || c == '\r') c = ' ';
    return text;
}

std::string hexColour(Argb c) {
    // Eight bytes hold '#', six hex digits and the terminator, e.g. "#ff8000".
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", redOf(c), greenOf(c), blueOf(c));
    return buf;
}

// The folder counts only when isUsableAbsolutePath accepts it, and the name only with withName and
// no '/'. With folder "/home/a" and name "x.wav": withName gives "/home/a/x.wav", otherwise
// "/home/a/"; without a folder, withName gives "x.wav"; a name "a/b" is dropped, giving
// "/home/a/".
std::string startPath(const FilePickOptions& o, bool withName) {
    std::string folder = isUsableAbsolutePath(o.initialFolder) ? o.initialFolder : std::string();
    if (!withName || o.initialName.empty()) return folder.empty() ? std::string() : folder + "/";
    const std::string name = o.initialName.find('/') == std::string::npos ? o.initialName : std::string();
    return folder.empty() ? name : folder + "/" + name;
}

std::optional<Argb> parseColour(const std::string& text) {
    unsigned r = 0, g = 0, b = 0;
    double a = 1;
    // Accepts "#rrggbb" (characters after the seventh are ignored), "rgba(r,g,b,a)" or
    // "rgb(r,g,b)"; alpha is read but discarded, so every result is opaque, e.g. "rgb(255,128,0)"
    // gives alpha 0xFF, red 255, green 128, blue 0.
    if (text.size() >= 7 && text[0] == '#') {
        if (std::sscanf(text.c_str() + 1, "%02x%02x%02x", &r, &g, &b) == 3) return argb(0xFF, static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b));
        return std::nullopt;
    }
    if (std::sscanf(text.c_str(), "rgba(%u,%u,%u,%lf)", &r, &g, &b, &a) == 4 || std::sscanf(text.c_str(), "rgb(%u,%u,%u)", &r, &g, &b) == 3) {
        if (r > 255 || g > 255 || b > 255) return std::nullopt;
        return argb(0xFF, static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b));
    }
    return std::nullopt;
}

// The title a picker has when its caller gives none (the programs would
// show their own name).
const char* defaultTitle(PickKind kind) {
    switch (kind) {
        case PickKind::OpenFile: return "Open";
        case PickKind::SaveFile: return "Save As";
        case PickKind::Folder: return "Select Folder";
        case PickKind::Colour: return "Color";
    }
    // Reached only for a kind outside the enumerators.
    return "Open";
}

struct StandIn {
    Tool tool = Tool::None;
    std::string path;
};
// Created on first use; standIn, programPath and findTool all share it.
StandIn& standInProgram() {
    static StandIn program;
    return program;
}

}  // namespace

void standIn(Tool tool, std::string path) { standInProgram() = {tool, tool == Tool::None ? std::string() : std::move(path)}; }

const char* programPath(Tool tool) {
    if (const StandIn& s = standInProgram(); s.tool != Tool::None) return s.tool == tool ? s.path.c_str() : nullptr;
    // Checked in order; the first executable path wins.
    static const char* const zenity[] = {"/usr/bin/zenity", "/usr/local/bin/zenity"};
    static const char* const kdialog[] = {"/usr/bin/kdialog", "/usr/local/bin/kdialog"};
    if (tool == Tool::Zenity)
        for (const char* p : zenity)
            if (executable(p)) return p;
    if (tool == Tool::KDialog)
        for (const char* p : kdialog)
            if (executable(p)) return p;
    return nullptr;
}

Tool findTool() {
    if (const StandIn& s = standInProgram(); s.tool != Tool::None) return s.tool;
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    // Any XDG_CURRENT_DESKTOP value containing "KDE" counts. The order is then kdialog in such a
    // session, otherwise zenity, then kdialog.
    const bool kde = desktop && std::strstr(desktop, "KDE");
    if (kde && programPath(Tool::KDialog)) return Tool::KDialog;
    if (programPath(Tool::Zenity)) return Tool::Zenity;
    if (programPath(Tool::KDialog)) return Tool::KDialog;
    return Tool::None;
}

std::optional<Command> buildCommand(Tool tool, PickKind kind, const FilePickOptions& o, Argb initial, unsigned long attachTo) {
    const char* program = programPath(tool);
    if (!program) return std::nullopt;
    return Command{program, buildArguments(tool, kind, o, initial, attachTo)};
}

std::vector<std::string> buildArguments(Tool tool, PickKind kind, const FilePickOptions& options, Argb initial, unsigned long attachTo) {
    std::vector<std::string> a;
    if (tool == Tool::None) return a;
    // A copy, so the default title is filled in without changing the caller's options.
    FilePickOptions o = options;
    if (o.title.empty()) o.title = defaultTitle(kind);
    if (tool == Tool::Zenity) {
        switch (kind) {
            case PickKind::OpenFile:
            case PickKind::SaveFile:
            case PickKind::Folder:
                a.push_back("--file-selection");
                if (kind == PickKind::SaveFile) {
                    a.push_back("--save");
                    if (o.confirmOverwrite) a.push_back("--confirm-overwrite");
                }
                if (kind == PickKind::Folder) a.push_back("--directory");
                // A save passes folder and name; open and folder picks pass only the folder, with
                // a trailing '/'.
                if (const std::string start = startPath(o, kind == PickKind::SaveFile); !start.empty()) a.push_back("--filename=" + start);
                if (kind != PickKind::Folder)
                    for (const FileFilter& f : o.filters) a.push_back("--file-filter=" + clean(f.name) + " | " + clean(joinPatterns(f.patterns)));
                break;
            case PickKind::Colour:
                a.push_back("--color-selection");
                a.push_back("--color=" + hexColour(initial));
                break;
        }
        if (!o.title.empty()) a.push_back("--title=" + clean(o.title));
        if (attachTo) a.push_back("--attach=" + std::to_string(attachTo));
    } else {
        if (!o.title.empty()) {
            a.push_back("--title");
            a.push_back(clean(o.title));
        }
        if (attachTo) {
            a.push_back("--attach");
            a.push_back(std::to_string(attachTo));
        }
        std::string filter;
        for (const FileFilter& f : o.filters) {
            if (!filter.empty()) filter += '\n';
            // A name already containing '(' is taken to list its own patterns; otherwise "Audio"
            // becomes "Audio (*.wav *.aif)". Filters are joined by newlines, which is why clean
            // strips them from names.
            filter += f.name.find('(') != std::string::npos ? clean(f.name) : clean(f.name) + " (" + clean(joinPatterns(f.patterns)) + ")";
        }
        switch (kind) {
            case PickKind::OpenFile:
                a.push_back("--getopenfilename");
                // The start path is positional and always given: "." when none is usable.
                a.push_back(startPath(o, false).empty() ? std::string(".") : startPath(o, false));
                if (!filter.empty()) a.push_back(filter);
                break;
            case PickKind::SaveFile:
                a.push_back("--getsavefilename");
                a.push_back(startPath(o, true).empty() ? std::string(".") : startPath(o, true));
                if (!filter.empty()) a.push_back(filter);
                break;
            case PickKind::Folder:
                a.push_back("--getexistingdirectory");
                a.push_back(startPath(o, false).empty() ? std::string(".") : startPath(o, false));
                break;
            case PickKind::Colour:
                a.push_back("--getcolor");
                a.push_back("--default");
                a.push_back(hexColour(initial));
                break;
        }
    }
    return a;
}

PickResult parseOutput(PickKind kind, int exitStatus, const std::string& output, const FilePickOptions& options) {
    // Exit status 1 and an outside signal both count as a cancel, for any kind.
    if (exitStatus == 1 || exitStatus == kEndedBySignal) return {PickStatus::Cancelled, {}, 0};
    // Only the first line is used; output without a newline is taken whole.
    std::string line = output.substr(0, output.find('\n'));
    if (kind == PickKind::Colour) {
        // The picker was there and ran: whatever ended it without a colour
        // (an error of its own, a reply we cannot read) leaves the colour as
        // it was, as a cancel does.
        const auto colour = exitStatus == 0 ? parseColour(line) : std::nullopt;
        if (!colour) return {PickStatus::Cancelled, {}, 0};
        return {PickStatus::Ok, {}, *colour};
    }
    // Any other non-zero status is a file picker's own error.
    if (exitStatus != 0) return {PickStatus::Failed, {}, 0};
    if (line.size() > kMaxPath || !isUsableAbsolutePath(line)) return {PickStatus::Failed, {}, 0};
    if (kind == PickKind::SaveFile && !options.defaultExtension.empty()) {
        // The name part follows the last '/'; the extension is added only when it has no dot, e.g.
        // "/tmp/take" with "wav" gives "/tmp/take.wav", while "/tmp/take.v2" stays as it is.
        const std::string name = line.substr(line.find_last_of('/') + 1);
        if (name.find('.') == std::string::npos) line += "." + options.defaultExtension;
        if (line.size() > kMaxPath) return {PickStatus::Failed, {}, 0};
    }
    return {PickStatus::Ok, line, 0};
}

Process::~Process() { kill(); }

bool Process::start(const Command& command) {
    int pipeFds[2];
    // Close-on-exec on both ends keeps other spawned processes from inheriting them; the child
    // gets the write end through dup2 as its standard output.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Every descriptor from 3 up is closed in the child, so it holds only standard input, output
    // and error.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const std::string& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // No PATH search: command.program must be an absolute path, as programPath returns.
    const int rc = ::posix_spawn(&pid, command.program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        return false;
    }
    pid_ = pid;
    fd_ = pipeFds[0];
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    return true;
}

bool Process::poll() {
    if (finished_) return true;
    if (fd_ >= 0) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n > 0) {
                if (output_.size() < kMaxOutput) output_.append(buffer, static_cast<std::size_t>(std::min<ssize_t>(n, static_cast<ssize_t>(kMaxOutput - output_.size()))));
                continue;
            }
            // Zero is end of file; a negative result (nothing to read yet, or an error) only ends
            // this round and leaves the descriptor open.
            if (n == 0) {
                ::close(fd_);
                fd_ = -1;
            }
            break;
        }
    }
    // pid_ is negative when start never succeeded or the child was already reaped.
    if (pid_ < 0) return finished_ = true;
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == 0) return false;
    // If waitpid fails, status_ keeps its value and pid_ is still cleared, so poll reports the
    // program ended.
    if (done == pid_ && WIFEXITED(status)) status_ = WEXITSTATUS(status);
    if (done == pid_ && WIFSIGNALED(status)) status_ = kEndedBySignal;
    pid_ = -1;
    // The child has exited, so whatever is still in the pipe is drained until read returns 0 or
    // fails.
    if (fd_ >= 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd_, buffer, sizeof buffer)) > 0)
            if (output_.size() < kMaxOutput) output_.append(buffer, static_cast<std::size_t>(std::min<ssize_t>(n, static_cast<ssize_t>(kMaxOutput - output_.size()))));
        ::close(fd_);
        fd_ = -1;
    }
    finished_ = true;
    return true;
}

void Process::kill() {
    // SIGTERM, then up to 20 checks 10 ms apart (about 200 ms) before SIGKILL and a blocking wait,
    // so the child is always reaped. kNoStatus then marks it as ended by this process.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        bool ended = false;
        for (int i = 0; i < 20 && !ended; ++i) {
            ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
            if (!ended) ::usleep(10000);
        }
        if (!ended) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
        status_ = kNoStatus;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // Set even when nothing was running, so a later poll returns true at once.
    finished_ = true;
}

}  // namespace vask::platform::pickers
