// Fuzz target over the processor state chunk reader: any bytes are refused
// or give values within 0..1, valid profiles and a graph whose chunk,
// written back, reads as the same state and writes the same bytes again.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "tavro/processor/state/processor_state.h"

using namespace tavro::vst3;

namespace {
void require(bool condition) {
    if (!condition) std::abort();
}

std::vector<std::uint8_t> write(const ProcessorState& s) {
    ByteVectorOutput out;
    require(writeProcessorState(out, s.values, s.fixedProfile, s.graph ? &*s.graph : nullptr,
                                s.rackProfiles ? &*s.rackProfiles : nullptr));
    return out.bytes;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    ByteSpanInput in(std::span<const std::uint8_t>(bytes, size));
    ProcessorState state;
    if (!readProcessorState(in, state)) return 0;
    for (double v : state.values) require(v >= 0.0 && v <= 1.0);
    if (state.fixedProfile.binCount != 0)
        require(state.fixedProfile.isConsistent() && state.fixedProfile.levelsValid());
    if (state.rackProfiles) require(state.graph.has_value());

    // A chunk whose graph lost its profile list keeps none when written back.
    const std::vector<std::uint8_t> first = write(state);
    ByteSpanInput again(first);
    ProcessorState reread;
    require(readProcessorState(again, reread));
    require(reread.values == state.values);
    require(reread.graph.has_value() == state.graph.has_value());
    require(write(reread) == first);
    return 0;
}
