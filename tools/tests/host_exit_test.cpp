// Every bundle in a host process that ends with live instances
// (live_instances_exit.cpp): two instances made and playing (with and
// without an editor view each, never attached), nothing released; then the
// process exits with the library loaded, or its module list unloads the
// library at exit with or without ModuleExit, or the host unloads it before
// it ends. The process must end with exit status 0: no signal, and no
// thread of the plug-in left running once the library's static objects are
// destroyed or the library is unloaded.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/tests/bundle_fixture.h"

extern char** environ;

namespace {

using vask::bundletests::BundleCase;
using vask::bundletests::bundleCaseName;
using vask::bundletests::bundlePath;
using vask::bundletests::kBundles;

// The ways the library goes (live_instances_exit.cpp).
const char* const kExitModes[] = {"leave-loaded", "unload-at-exit", "exit-and-unload-at-exit", "unload-before-exit"};

struct ChildEnd {
    int status = 0;
    std::string errors;  // what it wrote to standard error
};

// Runs the host program on `bundle` in `mode`; its standard error goes to
// a file that is read back.
ChildEnd runHost(const std::string& program, const std::string& bundle, const std::string& mode, bool views,
                 const std::filesystem::path& errors) {
    // The host keeps its instances alive on purpose: a sanitizer tree's
    // leak checker would count what an unloaded library still held.
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("ASAN_OPTIONS=", 0) != 0) environment.emplace_back(*e);
    const char* asan = std::getenv("ASAN_OPTIONS");
    environment.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "detect_leaks=0");
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> args = {program, bundle, mode};
    if (views) args.emplace_back("with-views");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ChildEnd end;
    if (rc != 0) {
        end.status = -1;
        end.errors = "cannot start " + program;
        return end;
    }
    // The host itself waits up to 30 s at each of its two checks; one that
    // has not ended after 120 s hangs, and is ended.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        const pid_t ended = ::waitpid(pid, &end.status, WNOHANG);
        if (ended == pid || (ended < 0 && errno != EINTR)) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            end.status = -2;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::ifstream in(errors);
    std::stringstream text;
    text << in.rdbuf();
    end.errors = text.str();
    return end;
}

std::string describeEnd(int status) {
    if (status == -1) return "did not start";
    if (status == -2) return "did not end within 120 s (killed)";
    if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

class HostExit : public ::testing::TestWithParam<BundleCase> {};

TEST_P(HostExit, AHostThatEndsWithLiveInstancesExitsCleanly) {
    const BundleCase& c = GetParam();
    if (!std::filesystem::exists(bundlePath(c))) {
        if (c.needsJuce && !std::getenv("VASK_EXPECT_JUCE_BUNDLES")) GTEST_SKIP() << "built without JUCE";
        FAIL() << "missing bundle " << bundlePath(c);
    }
    const char* build = std::getenv("VASK_BUILD_DIR");
    const std::filesystem::path tree = build ? build : ".";
    const std::string program = (tree / "tools/tests/live-instances-exit").string();
    ASSERT_TRUE(std::filesystem::exists(program)) << program;
    const std::filesystem::path errors = tree / "tools/tests" / (std::string("host-exit-") + c.name + ".err");
    ::setenv("DISPLAY", ":vask-no-display", 1);  // no X server is needed, and none is opened
    for (const bool views : {false, true})
        for (const char* mode : kExitModes) {
            const ChildEnd end = runHost(program, bundlePath(c), mode, views, errors);
            EXPECT_TRUE(end.status >= 0 && WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0)
                << c.name << ", " << mode << (views ? ", with unattached views" : "") << ": "
                << describeEnd(end.status) << "\n"
                << end.errors;
        }
}

INSTANTIATE_TEST_SUITE_P(EveryBundle, HostExit, ::testing::ValuesIn(kBundles), bundleCaseName);

}  // namespace
