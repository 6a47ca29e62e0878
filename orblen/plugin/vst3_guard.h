#pragma once
// The guards of the layer over the framework's VST3 objects (vst3_layer.h).
//
// JUCE 7.0.5's wrapper lets a host's C++ exception pass out of its entry
// points (its state calls read and write the host's stream directly), and
// dereferences null pointers a host may hand it (a view asked for a null
// interface ID, a null name or size). Every method of the layer therefore
// runs the framework's call inside `guarded` (an exception becomes a
// refusal), refuses null arguments with kInvalidArgument before the
// framework sees them, and moves state bytes between the host's stream and
// the framework with our own code: the whole host stream is read first
// (short reads continued, a throwing or failing stream refuses the state
// before anything changes), and a save is written out whole (partial
// writes continued) from a stream of ours the framework wrote into.
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivstcomponent.h"

namespace orblen::vst3 {

// Runs `body`; an exception out of it becomes `onException` (of the type
// `body` returns).
template <class Body>
std::invoke_result_t<Body&> guarded(std::invoke_result_t<Body&> onException, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return onException;
    }
}

// The whole of a host's stream from its current position, at most `limit`
// bytes; false when a read fails or throws, or the stream is longer.
bool readWholeStream(Steinberg::IBStream* stream, std::vector<std::uint8_t>& out, std::size_t limit) noexcept;
// Writes all of `bytes` to the host's stream; false when a write fails,
// throws or moves nothing.
bool writeWholeStream(Steinberg::IBStream* stream, const std::vector<std::uint8_t>& bytes) noexcept;

// A state handed to the framework through the host's IBStream: reads the
// host's stream whole into a stream of ours (a sizeable one, as the
// framework asks for) and calls `load` with it. kResultFalse when the host's
// stream fails; `load`'s result otherwise.
template <class Load>
Steinberg::tresult loadThroughOwnStream(Steinberg::IBStream* host, Load&& load);
// The same, with the bytes refused (kResultFalse, `load` not called) when
// `accept(bytes)` says no.
template <class Accept, class Load>
Steinberg::tresult loadCheckedThroughOwnStream(Steinberg::IBStream* host, Accept&& accept, Load&& load);
// The framework's save through a stream of ours, then written whole to the
// host's stream.
template <class Save>
Steinberg::tresult saveThroughOwnStream(Steinberg::IBStream* host, Save&& save);

// Our IBStream (with ISizeableStream) over a byte vector.
Steinberg::IBStream* newByteStream(std::vector<std::uint8_t> bytes);
std::vector<std::uint8_t> byteStreamContents(Steinberg::IBStream* ours);

// The framework's component behind the layer; takes the caller's reference
// on `framework` and returns the layer's with one reference.
Steinberg::Vst::IComponent* layeredComponent(Steinberg::Vst::IComponent* framework);

// The largest state the layer reads from a host (ORBLEN's states are a few
// hundred kilobytes).
inline constexpr std::size_t kMaxStateBytes = 64u << 20;

template <class Load>
Steinberg::tresult loadThroughOwnStream(Steinberg::IBStream* host, Load&& load) {
    return loadCheckedThroughOwnStream(host, [](const std::vector<std::uint8_t>&) { return true; },
                                       std::forward<Load>(load));
}

template <class Accept, class Load>
Steinberg::tresult loadCheckedThroughOwnStream(Steinberg::IBStream* host, Accept&& accept, Load&& load) {
    std::vector<std::uint8_t> bytes;
    if (!readWholeStream(host, bytes, kMaxStateBytes)) return Steinberg::kResultFalse;
    if (!accept(bytes)) return Steinberg::kResultFalse;
    Steinberg::IBStream* ours = newByteStream(std::move(bytes));
    const Steinberg::tresult result = guarded(Steinberg::kInternalError, [&] { return load(ours); });
    ours->release();
    return result;
}

template <class Save>
Steinberg::tresult saveThroughOwnStream(Steinberg::IBStream* host, Save&& save) {
    Steinberg::IBStream* ours = newByteStream({});
    Steinberg::tresult result = guarded(Steinberg::kInternalError, [&] { return save(ours); });
    if (result == Steinberg::kResultOk && !writeWholeStream(host, byteStreamContents(ours))) result = Steinberg::kResultFalse;
    ours->release();
    return result;
}

}  // namespace orblen::vst3
