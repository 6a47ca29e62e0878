#include "tavro/controller/eq_compare_slots.h"

namespace tavro::vst3 {

EqCompareRecord* EqCompareRecords::find(std::int32_t node) noexcept {
    for (EqCompareRecord& r : records_)
        if (r.node == node) return &r;
    return nullptr;
}

EqCompareRecord& EqCompareRecords::create(std::int32_t node) {
    EqCompareRecord& r = records_.emplace_back();
    r.node = node;
    return r;
}

void EqCompareRecords::remove(std::int32_t node) {
    std::erase_if(records_, [node](const EqCompareRecord& r) { return r.node == node; });
}

}  // namespace tavro::vst3
