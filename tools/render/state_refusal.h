#pragma once
// What render says when a plug-in refuses a component state file. A VST3
// plug-in answers setState with a result code only, so the message names
// that code and compares the file with a state the same plug-in writes: its
// format mark (the first four bytes), where the two first differ (a
// version, size or checksum field of the header), and its length (a file
// cut short).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/options/result_name.h"

namespace vask::tools {

// One or two sentences on why `file` may have been refused, from a state
// the plug-in writes itself (`own`; nothing when it writes none).
std::string stateRefusalReason(const std::vector<std::uint8_t>& file,
                               const std::optional<std::vector<std::uint8_t>>& own);

}  // namespace vask::tools
