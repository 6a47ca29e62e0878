#pragma once
// Writing one parameter value into a rack node addressed by its
// RackParameterKey. The rack graph (the processor's and the controller's
// ordered list of node settings) writes node values through this, so that a
// key from outside (controller message, state blob, MIDI map) reaches exactly
// the node it names and a stage's enable value always agrees with the node's
// bypass flag.
#include <span>

#include "tavro/dsp/rack_kernel.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::vst3 {

struct NodeParameterWrite {
    bool written = false;
    params::DenseIndex dense = params::kNoDenseIndex;  // where the value went
};

// Writes `normalized` (snapped to the parameter's grid) into the first entry
// whose own key for the key's parameter equals `key`. The enable parameter of
// the entry's kind stores 1 and clears the bypass flag when the snapped value
// is not 0, else stores 0 and sets the flag. Fails, changing nothing, for the
// key -1, a value outside 0..1 (NaN included), a key without bit 30 that is
// not a plain id, or a key that names no entry.
NodeParameterWrite setNodeParameter(std::span<dsp::RackStageSettings> entries, params::RackParameterKey key,
                                    double normalized) noexcept;

}  // namespace tavro::vst3
