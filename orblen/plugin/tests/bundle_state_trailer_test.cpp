// ORBLEN's component state through its VST3 bundle, with the framework's
// private-data trailer crafted: an 8-byte zero, the private data, their
// count (8 bytes, little-endian) and "JUCEPrivateData" end every state the
// framework's wrapper saves, and the wrapper takes the count as it finds it.
// A count that does not fit in the bytes before it is refused before the
// framework reads it, and the state the plug-in holds stays; a trailer
// that fits loads. (Under the sanitizers the framework's own reader stops
// on the counts that do not fit: a pointer formed before its buffer, a
// string copied from past the end of the state.)
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "orblen/plugin/bundle/bundle_session.h"

namespace vask::orblen {
namespace {

using namespace Steinberg;

constexpr char kTrailerText[] = "JUCEPrivateData";
constexpr std::size_t kTextBytes = sizeof kTrailerText - 1;
constexpr std::size_t kWordBytes = 8;

// A saved state taken apart: the processor's framed XML ("VC2!", 32-bit
// length, XML text, zero) and the framework's private data.
struct SavedState {
    std::vector<std::uint8_t> frame;
    std::vector<std::uint8_t> privateData;
};

bool split(const std::vector<std::uint8_t>& state, SavedState& out) {
    if (state.size() < kTextBytes + 2 * kWordBytes) return false;
    if (std::memcmp(state.data() + state.size() - kTextBytes, kTrailerText, kTextBytes) != 0) return false;
    std::uint64_t count = 0;
    std::memcpy(&count, state.data() + state.size() - kTextBytes - kWordBytes, kWordBytes);
    const std::size_t before = state.size() - kTextBytes - kWordBytes;
    if (count + kWordBytes > before) return false;
    const std::size_t frameBytes = before - count - kWordBytes;
    out.frame.assign(state.begin(), state.begin() + static_cast<std::ptrdiff_t>(frameBytes));
    out.privateData.assign(state.begin() + static_cast<std::ptrdiff_t>(before - count), state.begin() + static_cast<std::ptrdiff_t>(before));
    return true;
}

// frame, the zero word, the private data, `count`, the trailer text.
std::vector<std::uint8_t> join(const std::vector<std::uint8_t>& frame, const std::vector<std::uint8_t>& privateData,
                               std::uint64_t count) {
    std::vector<std::uint8_t> out = frame;
    out.insert(out.end(), kWordBytes, 0);
    out.insert(out.end(), privateData.begin(), privateData.end());
    for (std::size_t i = 0; i < kWordBytes; ++i) out.push_back(static_cast<std::uint8_t>(count >> (8 * i)));
    out.insert(out.end(), kTrailerText, kTrailerText + kTextBytes);
    return out;
}

std::unique_ptr<BundleSession> openSession() {
    std::string error;
    auto s = BundleSession::open({}, &error);
    EXPECT_NE(s, nullptr) << error;
    return s;
}

struct CraftedTrailer {
    const char* name;
    // The state from the frame of a valid one (its private data is empty).
    std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>& frame)> state;
    bool loads;
};

// The bytes before the count in a state of `frame` without private data.
std::uint64_t before(const std::vector<std::uint8_t>& frame) { return frame.size() + kWordBytes; }

TEST(OrblenBundleState, ATrailerCountThatDoesNotFitIsRefusedAndTheStateKept) {
    // The states are made from another instance's settings: one that loaded
    // would show in the state the plug-in holds.
    auto source = openSession();
    auto plugin = openSession();
    ASSERT_TRUE(source && plugin);
    ASSERT_TRUE(source->set("mix", 37.0));
    ASSERT_TRUE(source->set("delay_on", 1.0));
    source->flush();
    const auto saved = source->instance().componentState();
    ASSERT_TRUE(saved);
    SavedState parts;
    ASSERT_TRUE(split(*saved, parts)) << "the saved state does not end in the framework's trailer";
    ASSERT_TRUE(parts.privateData.empty());
    ASSERT_GT(parts.frame.size(), 8u);

    constexpr std::uint64_t kTwo32 = std::uint64_t{1} << 32;
    const CraftedTrailer table[] = {
        {"the trailer as saved", [](const auto& f) { return join(f, {}, 0); }, true},
        {"five private bytes that fit", [](const auto& f) { return join(f, {1, 2, 3, 4, 5}, 5); }, true},
        {"the count one more than fits with the zero word",
         [](const auto& f) { return join(f, {}, before(f) - kWordBytes + 1); }, false},
        {"the count of every byte before it", [](const auto& f) { return join(f, {}, before(f)); }, false},
        {"the count one more than the bytes before it", [](const auto& f) { return join(f, {}, before(f) + 1); },
         false},
        // The framework's size wraps around to the frame's own size: it
        // would load the state through a pointer before its buffer.
        {"the count 2^32", [](const auto& f) { return join(f, {}, kTwo32); }, false},
        {"the count 2^63", [](const auto& f) { return join(f, {}, std::uint64_t{1} << 63); }, false},
        {"the count 2^64 - 1",
         [](const auto& f) { return join(f, {}, std::numeric_limits<std::uint64_t>::max()); }, false},
        // The processor would be handed 4 kB more than the state holds,
        // its XML without the terminating zero and its length field raised
        // to match: the framework's string copy reads past the state.
        {"a count that hands on 4 kB past the end",
         [](const auto& f) {
             std::vector<std::uint8_t> frame(f.begin(), f.end() - 1);
             const std::uint32_t length = 0x7fffffff;
             std::memcpy(frame.data() + 4, &length, sizeof length);
             return join(frame, {}, kTwo32 - 4096);
         },
         false},
    };
    const auto kept = plugin->instance().componentState();
    ASSERT_TRUE(kept);
    ASSERT_TRUE(kept != saved);
    for (const CraftedTrailer& row : table) {
        SCOPED_TRACE(row.name);
        const tresult result = plugin->instance().loadComponentState(row.state(parts.frame));
        if (row.loads) {
            EXPECT_EQ(result, kResultOk);
            EXPECT_TRUE(plugin->instance().componentState() == saved) << "the state was not taken";
            // Back to the plug-in's own settings for the next row.
            ASSERT_EQ(plugin->instance().loadComponentState(*kept), kResultOk);
        } else {
            EXPECT_TRUE(result == kResultFalse || result == kInvalidArgument) << "result " << result;
            EXPECT_TRUE(plugin->instance().componentState() == kept) << "the state changed";
        }
    }
}

}  // namespace
}  // namespace vask::orblen
