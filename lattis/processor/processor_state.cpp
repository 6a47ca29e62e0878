// The processor's state: the 59 parameter values as the compact "VLL1"
// block. Saving takes the values the audio thread runs with, or restored
// values it has not taken over yet; restoring hands values to the audio
// thread through the input mailbox. The outer state layers (private
// settings, Time plan, MIDI source) wrap this block once they exist; a
// state holding the block alone stays valid then.
#include "lattis/processor/processor.h"

#include "foundation/byte_io.h"
#include "foundation/lab_state.h"

#include "pluginterfaces/base/ibstream.h"

#include <array>
#include <limits>
#include <vector>

using namespace Steinberg;

namespace lattismodule {

namespace {

using Block = vask::core::LabState<vask::lattislab::Parameters::count, vask::lattislab::HostParameters::stateMagic>;
constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();

// Reads the whole stream, at most `limit` bytes; false on a stream error or
// a longer stream.
bool readWholeStream(IBStream* stream, std::size_t limit, std::vector<std::uint8_t>& out) {
    out.clear();
    out.reserve(4096);
    std::array<std::uint8_t, 4096> chunk{};
    for (;;) {
        int32 got = 0;
        if (stream->read(chunk.data(), static_cast<int32>(chunk.size()), &got) != kResultOk) return false;
        if (got < 0 || got > static_cast<int32>(chunk.size())) return false;
        if (got == 0) return true;
        if (out.size() + static_cast<std::size_t>(got) > limit) return false;
        out.insert(out.end(), chunk.begin(), chunk.begin() + got);
    }
}

}  // namespace

tresult Processor::writePrivateState(IBStream* stream) {
    SelfLease lease(*this);
    ControlGuard guard(*this, ControlGuard::Admission::Claim);
    if (!guard.admitted()) return kResultFalse;
    if (!initialized_ || terminated()) return kResultFalse;
    try {
        vask::core::StateSnapshot<vask::lattislab::Parameters::count> restored, running;
        if (!inputMailbox_.read(restored) || !outputMailbox_.read(running)) return kResultFalse;
        // Until the audio thread has taken over the last restore, save that.
        const Values& values = running.generation < restored.revision ? restored.values : running.values;
        Block::Bytes bytes{};
        if (!Block::encode(values, bytes)) return kResultFalse;
        if (!stream) return kResultFalse;
        std::size_t written = 0;
        while (written < bytes.size()) {
            const auto remaining = static_cast<int32>(bytes.size() - written);
            int32 count = 0;
            if (stream->write(bytes.data() + written, remaining, &count) != kResultOk) return kResultFalse;
            if (count <= 0 || count > remaining) return kResultFalse;
            written += static_cast<std::size_t>(count);
        }
    } catch (...) {
        return kResultFalse;
    }
    return terminated() ? kResultFalse : kResultOk;
}

tresult Processor::readPrivateState(IBStream* stream) {
    SelfLease lease(*this);
    ControlGuard guard(*this, ControlGuard::Admission::Claim);
    if (!guard.admitted()) return kResultFalse;
    if (!initialized_ || active_.load() || processing_.load() || terminated()) return kResultFalse;
    if (!stream || restoreCount_ == kLast) return kResultFalse;
    Values values{};
    try {
        std::vector<std::uint8_t> bytes;
        if (!readWholeStream(stream, kMaxStateBytes, bytes)) return kResultFalse;
        if (!Block::decode(bytes, values)) return kResultFalse;
    } catch (...) {
        return kResultFalse;
    }
    // The stream may have called back into the host; check again before
    // the first member changes.
    if (!initialized_ || active_.load() || processing_.load() || terminated()) return kResultFalse;
    ++restoreCount_;
    inputMailbox_.publish({values, restoreCount_, 0});
    return kResultOk;
}

}  // namespace lattismodule
