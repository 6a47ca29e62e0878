#include "orblen/engine/parameter_store.h"

#include "orblen/engine/parameter_specs.h"

namespace vask::orblen {

PlainParameterStore::PlainParameterStore() {
    const auto& specs = parameterSpecs();
    for (std::size_t i = 0; i < specs.size(); ++i) {
        values_.emplace_back(specs[i].range.defaultValue);
        index_.emplace(specs[i].id, i);
    }
}

const std::atomic<float>* PlainParameterStore::find(const std::string& id) const {
    const auto it = index_.find(id);
    return it == index_.end() ? nullptr : &values_[it->second];
}

bool PlainParameterStore::set(const std::string& id, float plainValue) {
    const auto it = index_.find(id);
    if (it == index_.end()) return false;
    values_[it->second].store(plainValue, std::memory_order_relaxed);
    changes_.fetch_add(1, std::memory_order_release);
    return true;
}

float PlainParameterStore::get(const std::string& id) const {
    const auto* p = find(id);
    return p ? p->load(std::memory_order_relaxed) : 0.0f;
}

void PlainParameterStore::resetToDefaults() {
    const auto& specs = parameterSpecs();
    for (std::size_t i = 0; i < specs.size(); ++i) values_[i].store(specs[i].range.defaultValue);
    changes_.fetch_add(1, std::memory_order_release);
}

ParameterLookup PlainParameterStore::lookup() const {
    return [this](const std::string& id) { return find(id); };
}

}  // namespace vask::orblen
