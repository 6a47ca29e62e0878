/*
 * Forwards reads and writes to a host's IBStream, turning a null stream into kInvalidArgument and
 * any exception into kInternalError, with the byte count left at zero in both cases.
 */
#include "foundation/host_calls.h"

namespace vask::foundation {

using Steinberg::int32;
using Steinberg::tresult;

tresult readHostStream(Steinberg::IBStream* stream, void* buffer, int32 numBytes, int32* numBytesRead) noexcept {
    if (numBytesRead) *numBytesRead = 0;
    if (!stream) return Steinberg::kInvalidArgument;
    try {
        return stream->read(buffer, numBytes, numBytesRead);
    } catch (...) {
        // The stream may have set a partial count before throwing, so it is zeroed again and
        // callers treat the call as having moved nothing.
        if (numBytesRead) *numBytesRead = 0;
        return Steinberg::kInternalError;
    }
}

tresult writeHostStream(Steinberg::IBStream* stream, const void* buffer, int32 numBytes,
                        int32* numBytesWritten) noexcept {
    if (numBytesWritten) *numBytesWritten = 0;
    if (!stream) return Steinberg::kInvalidArgument;
    try {
        // IBStream::write takes a non-const buffer but only reads it.
        return stream->write(const_cast<void*>(buffer), numBytes, numBytesWritten);
    } catch (...) {
        if (numBytesWritten) *numBytesWritten = 0;
        return Steinberg::kInternalError;
    }
}

}  // namespace vask::foundation
