#pragma once
// Checks one bundle through JUCE's VST3 hosting (see check_options.h for
// the stages). Needs a running juce::ScopedJuceInitialiser_GUI on the
// calling (message) thread.
#include <string>
#include <vector>

#include "check_options.h"
#include "facts.h"

namespace vask::pluginchecker {

struct CheckResult {
    Facts facts;
    std::vector<std::string> problems;
    std::vector<std::string> notes;
};

CheckResult checkBundle(const std::string& bundle, const CheckOptions& options);

}  // namespace vask::pluginchecker
