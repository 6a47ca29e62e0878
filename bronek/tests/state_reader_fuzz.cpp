// Fuzz target over the state reader: any bytes either decode into eleven
// values within 0..1 that re-encode and decode to the same values, or are
// refused leaving the document untouched.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "bronek/state/state_document.h"

using namespace vask::bronek060;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    legacy::Document document;
    document.values.fill(0.5f);
    if (!legacy::decode(bytes, document)) {
        for (float v : document.values)
            if (v != 0.5f) std::abort();
        if (!document.bytes.empty()) std::abort();
        return 0;
    }
    for (float v : document.values)
        if (!std::isfinite(v) || v < 0.0f || v > 1.0f) std::abort();
    // Unchanged values give the same bytes back.
    std::vector<std::uint8_t> same;
    if (!legacy::encode(document.values, bytes, same) || same != document.bytes) std::abort();
    // A change is written and reads back; foreign content may make the
    // rewritten document too long, which is a clean refusal.
    Values changed = document.values;
    changed[kMass] = changed[kMass] == 1.0f ? 0.0f : 1.0f;
    std::vector<std::uint8_t> rewritten;
    if (legacy::encode(changed, bytes, rewritten)) {
        legacy::Document back;
        if (!legacy::decode(rewritten, back) || back.values != changed) std::abort();
    }
    return 0;
}
