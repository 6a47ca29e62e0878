#pragma once
// Short helper programs (xdotool and the like) started from a test or from
// plugin-check, with their standard output and error on /dev/null. Started
// with posix_spawn: fork() would first copy the page tables of the calling
// process, which for a test with an editor, an audio thread and (in the
// sanitizer tree) the shadow memory costs more than the helper's own run.
// Plain POSIX, so JUCE programs can use it as well as the test programs.
#include <string>
#include <sys/types.h>
#include <vector>

namespace vask::testing {

// Starts argv[0], looked up on PATH, with argv[1..]; -1 when it cannot start.
pid_t spawnQuiet(const std::vector<std::string>& argv);

enum class ChildState { running, succeeded, failed };
// Whether the child has ended (reaping it then): succeeded for exit status 0.
ChildState pollChild(pid_t pid);
// Waits for the child to end; true for exit status 0.
bool waitChild(pid_t pid);
// Kills a child that is still running and reaps it.
void killChild(pid_t pid);

}  // namespace vask::testing
