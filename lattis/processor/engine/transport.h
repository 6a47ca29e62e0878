#pragma once
// The host transport of one block, as the gain engine reads it. Built once
// per block by the process loop from the host's process context; without a
// context every flag is false, the numbers are 0 and the signature is 4/4.
#include <cstdint>

namespace vask::lattislab {

struct Transport {
    bool playing = false;
    bool tempoValid = false;
    bool musicValid = false;
    bool barValid = false;
    double tempo = 0.0;             // quarter notes per minute, copied whatever its valid bit
    double projectTimeMusic = 0.0;  // quarter notes at the block's first sample
    double barPositionMusic = 0.0;  // quarter notes of the last bar start
    std::int32_t numerator = 4;
    std::int32_t denominator = 4;
};

}  // namespace vask::lattislab
