#pragma once
// Calls into the host that may throw, and the catch-all of an entry point.
//
// A host's own objects (its state streams above all) are C++ code that may
// let an exception out; a plug-in must never pass one on through a VST3
// interface method. The stream calls here take an exception as a failed
// call that moved nothing, so every state reader and writer sees it as the
// stream error it already handles; `noThrowEntry` is the last line around
// an entry point's body (allocation failures and anything else).
#include "pluginterfaces/base/ibstream.h"

namespace vask::foundation {

// IBStream::read and write; kInternalError (with 0 bytes moved) when the
// host's stream throws.
Steinberg::tresult readHostStream(Steinberg::IBStream* stream, void* buffer, Steinberg::int32 numBytes,
                                  Steinberg::int32* numBytesRead) noexcept;
Steinberg::tresult writeHostStream(Steinberg::IBStream* stream, const void* buffer, Steinberg::int32 numBytes,
                                   Steinberg::int32* numBytesWritten) noexcept;

// Runs `body` (returning a tresult); an exception out of it becomes
// `onException`.
template <class Body>
Steinberg::tresult noThrowEntry(Body&& body, Steinberg::tresult onException = Steinberg::kInternalError) noexcept {
    try {
        return body();
    } catch (...) {
        return onException;
    }
}

}  // namespace vask::foundation
