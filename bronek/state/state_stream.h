#pragma once
// Reading a state document from a host stream.
#include "bronek/state/state_document.h"

namespace Steinberg {
class IBStream;
}

namespace vask::bronek060::legacy {

// Reads the whole stream (256-byte chunks, at most 16453 bytes) and decodes
// it; false (document unchanged) for a null stream, a failing read, too
// many bytes, a stream that does not end, or an invalid document.
bool readStream(Steinberg::IBStream* stream, Document& document);

}  // namespace vask::bronek060::legacy
