/*
 * Maps the VST3 result codes listed in the header to their names; any other value prints as
 * "result " and its number, so 7 gives "result 7".
 */
#include "tools/options/result_name.h"

namespace vask::tools {

std::string resultName(std::int32_t result) {
    switch (result) {
        case -1: return "kNoInterface";
        case 0: return "kResultOk";
        case 1: return "kResultFalse";
        case 2: return "kInvalidArgument";
        case 3: return "kNotImplemented";
        case 4: return "kInternalError";
        case 5: return "kNotInitialized";
        case 6: return "kOutOfMemory";
        default: return "result " + std::to_string(result);
    }
}

}  // namespace vask::tools
