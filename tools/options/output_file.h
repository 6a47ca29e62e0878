#pragma once
// Writing a file the user named on the command line so that a failed write
// (a full disk, a file-size limit) leaves the file that was there whole: the
// content goes to a pending file beside it, which is synced and renamed
// over it at the end (platform/files.h, atomicReplaceWith).
#include <functional>
#include <string>

namespace vask::tools {

// Fills the file through its open descriptor. On failure it returns false
// and may put its own reason in `why`; without one, the system's text for
// errno is given.
using OutputWriter = std::function<bool(int fd, std::string& why)>;

// Writes `path` through `write`. A path through symbolic links replaces the
// file the links lead to and keeps the links; an existing file keeps its
// permission bits; a device or FIFO (/dev/null, /dev/stdout) is written
// directly, as there is nothing to keep. A write past the process's
// file-size limit fails with the system's "File too large" instead of
// ending the process. False with "writing PATH failed: REASON (PATH is left
// as it was)" or "cannot write PATH: it is a folder" in `error`.
bool writeOutputFile(const std::string& path, const OutputWriter& write, std::string& error);
bool writeOutputFile(const std::string& path, const std::string& bytes, std::string& error);

}  // namespace vask::tools
