#pragma once
// The engines' view of one block of float32 audio: up to two channel
// pointers processed in place. Owns nothing.
#include <cstdint>

namespace vask::core {

struct AudioView {
    float* data[2] = {nullptr, nullptr};
    std::int32_t channels = 0;
    std::int32_t frames = 0;
};

}  // namespace vask::core
