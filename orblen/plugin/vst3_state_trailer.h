#pragma once
// The framework's private-data trailer at the end of a state, checked
// before the framework reads it (vst3_guard.h, the component's setState).
//
// JUCE 7.0.5's VST3 wrapper ends each state it saves with an 8-byte zero,
// its private data, their byte count (8 bytes, little-endian) and the text
// "JUCEPrivateData". Loading, it takes the count from the state unchecked:
// it subtracts the count, the count's 8 bytes, the text and the zero from
// the state's size and hands the processor the bytes that are left. A
// count larger than the bytes before it wraps that size around: the wrapper
// forms a pointer before its buffer (undefined behaviour), and a chosen
// count hands the processor a size past the end of the state, which the
// framework's XML reader then reads beyond the heap block (a state whose
// XML has no terminating zero). The layer refuses such a state before the
// framework sees it.
#include <cstddef>
#include <cstdint>

namespace orblen::vst3 {

// False when `bytes` end in the framework's trailer text and the byte count
// before it does not fit, with the 8-byte zero, in the bytes before the
// count; true for every other state (with a trailer that fits, or none).
bool frameworkTrailerFits(const std::uint8_t* bytes, std::size_t size) noexcept;

}  // namespace orblen::vst3
