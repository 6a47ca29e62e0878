#pragma once
// The complete host parameter list as data: one record per parameter in
// host order (1,385 records). The plug-in builds its parameter tree from it;
// tests, tools and benchmarks build a plain parameter store from it.
#include <string>
#include <vector>

#include "orblen/engine/module_table.h"

namespace vask::orblen {

enum class ParameterKind { Float, Choice, Switch };

struct ParameterSpec {
    std::string id;
    std::string name;
    ParameterKind kind = ParameterKind::Float;
    // Float: the range record. Choice: 0 .. count - 1, default item, step 1.
    // Switch: 0 .. 1, default 0 or 1, step 1.
    RangeRecord range{};
    std::string label;  // unit text without surrounding blanks; empty for none
    const char* const* choices = nullptr;
    int choiceCount = 0;
};

constexpr int kParameterCount = 1385;

// All parameters in host order, built once.
const std::vector<ParameterSpec>& parameterSpecs();

// Unit text with leading and trailing white space removed (" ms" -> "ms").
std::string trimUnit(const char* unit);

// Normalised <-> plain for a spec, with the skew of its range (no snapping).
double toNormalised(const ParameterSpec& spec, double plain);
double fromNormalised(const ParameterSpec& spec, double normalised);

}  // namespace vask::orblen
