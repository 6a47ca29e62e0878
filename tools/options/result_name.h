#pragma once
// The name of a VST3 result code as the tools print it ("kResultFalse").
// The codes are those of the Linux SDK (kResultOk 0, kNoInterface -1, ...);
// a code outside them prints as "result N".
#include <cstdint>
#include <string>

namespace vask::tools {

std::string resultName(std::int32_t result);

}  // namespace vask::tools
