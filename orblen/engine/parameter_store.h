#pragma once
// Parameter values for the engine. The engine reads raw (plain) values
// through pointers to atomic floats; in the plug-in those are the parameter
// tree's values, elsewhere (tests, tools, benchmarks) a PlainParameterStore
// built from the parameter list with every value at its default.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>

namespace vask::orblen {

// Returns the atomic raw value of a parameter id, or null when there is none.
using ParameterLookup = std::function<const std::atomic<float>*(const std::string& id)>;

class PlainParameterStore {
public:
    PlainParameterStore();
    const std::atomic<float>* find(const std::string& id) const;
    // Sets a plain value (choices: item index; switches 0/1). False for an
    // unknown id.
    bool set(const std::string& id, float plainValue);
    float get(const std::string& id) const;
    void resetToDefaults();
    ParameterLookup lookup() const;
    // Counts value changes (set, resetToDefaults); the engine skips
    // rebuilding its snapshot while it stands still.
    const std::atomic<std::uint64_t>* changeCount() const { return &changes_; }

private:
    std::atomic<std::uint64_t> changes_{0};
    std::deque<std::atomic<float>> values_;
    std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace vask::orblen
