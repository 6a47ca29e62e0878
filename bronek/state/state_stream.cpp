/*
 * Gathers a host stream into memory in 256-byte reads and passes the whole buffer to decode, so a
 * document is applied only after every byte has arrived and the whole document has passed its
 * checks.
 */
#include "bronek/state/state_stream.h"

#include <new>
#include <vector>

#include "foundation/host_calls.h"
#include "pluginterfaces/base/ibstream.h"

namespace vask::bronek060::legacy {

bool readStream(Steinberg::IBStream* stream, Document& document) {
    if (!stream) return false;
    try {
        std::vector<std::uint8_t> bytes;
        std::uint8_t chunk[256];
        for (std::size_t reads = 0;; ++reads) {
            // Bounds the loop at 16454 reads, so even a stream that keeps answering ends the loop.
            if (reads >= kMaxDocument + 1) return false;
            Steinberg::int32 got = 0;
            // A host stream that throws is a failed read.
            const Steinberg::tresult result = vask::foundation::readHostStream(stream, chunk, 256, &got);
            if (result != Steinberg::kResultOk && result != Steinberg::kResultFalse) return false;
            if (got < 0 || got > 256) return false;
            // A read of zero bytes marks the end, whether it returned kResultOk or kResultFalse.
            if (got == 0) break;
            if (bytes.size() + static_cast<std::size_t>(got) > kMaxDocument) return false;
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
        return decode(bytes, document);
    } catch (...) {
        return false;
    }
}

}  // namespace vask::bronek060::legacy
