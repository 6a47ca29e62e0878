#pragma once
// What plugin-check found out about one module, and the expectations it
// can be asked to assert about it (see tools/README.md for the syntax).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "raw_vst3.h"

namespace vask::pluginchecker {

struct ParamRow {
    int index = 0;
    std::uint32_t id = 0;
    std::string title;
    std::string units;
    int steps = 0;  // the VST3 step count (0 = continuous)
    double defaultValue = 0.0;
    bool automatable = false;
    bool bypass = false;
};

struct Facts {
    FactoryRow factory;
    std::vector<ClassRow> classes;
    std::vector<BusRow> buses;
    std::vector<ParamRow> params;
    std::optional<bool> hasEditor;  // known after the editor stage
    std::optional<long> latency;    // samples at 48 kHz after activation, as a DAW reads it
};

// One expectation line; returns false with a message when it is malformed.
bool parseExpectation(const std::string& line, std::string& error);
// Checks every expectation line against the facts; one message per
// mismatch (empty when all hold).
std::vector<std::string> checkExpectations(const std::vector<std::string>& lines, const Facts& facts);
// Reads an expectation file: one line each, '#' starts a comment.
bool readExpectationFile(const std::string& path, std::vector<std::string>& lines, std::string& error);

}  // namespace vask::pluginchecker
