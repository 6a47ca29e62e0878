#pragma once
// Reading a whole small file named on the command line (a plug-in state, an
// editor script), refused with the file's name and the cause when it cannot
// be used.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vask::tools {

// The largest plug-in state render and plugin-check read.
constexpr std::size_t kMaxStateBytes = std::size_t{16} << 20;

// A regular file of 1 byte to maxBytes, read whole. `what` names the file's
// role in the message: "cannot read the state X: it is a folder" (missing,
// a folder or device, empty, too large, unreadable: the system's text).
bool readInputFile(const std::string& path, const std::string& what, std::size_t maxBytes,
                   std::vector<std::uint8_t>& out, std::string& error);

// A plug-in state: readInputFile with kMaxStateBytes.
bool readStateFile(const std::string& path, const std::string& what, std::vector<std::uint8_t>& out,
                   std::string& error);

}  // namespace vask::tools
