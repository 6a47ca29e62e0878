#pragma once
// The A/B compare of one EQ node: two slots of the node's 556 EQ values
// (preset order) and which one is in force. A node has a record from its
// first switch to B until it is removed from the rack or a state is loaded.
#include <cstdint>
#include <vector>

#include "tavro/controller/eq_presets/eq_preset_ids.h"

namespace tavro::vst3 {

struct EqCompareRecord {
    struct Slot {
        EqPresetValues values{};
        bool filled = false;
    };
    std::int32_t node = 0;
    std::int32_t active = 0;  // 0 = A, 1 = B
    Slot slots[2];
};

class EqCompareRecords {
public:
    EqCompareRecord* find(std::int32_t node) noexcept;
    // A new record for the node: A active, both slots empty.
    EqCompareRecord& create(std::int32_t node);
    void remove(std::int32_t node);
    void clear() noexcept { records_.clear(); }

private:
    std::vector<EqCompareRecord> records_;
};

}  // namespace tavro::vst3
