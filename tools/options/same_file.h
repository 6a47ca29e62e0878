#pragma once
// Whether two paths name one file, so a tool never writes its output over
// one of its inputs.
#include <string>
#include <utility>
#include <vector>

namespace vask::tools {

// True when `a` and `b` are the same file: the same device and inode when
// both exist (through symbolic and hard links), otherwise the same path once
// links in the existing part of each path are resolved.
bool sameFile(const std::string& a, const std::string& b);

// A path given on the command line, with the option that gave it.
struct NamedPath {
    std::string option;  // "--input"
    std::string path;
};

// The first output that is the same file as an input (or as another
// output), as a message naming both; empty when every output stands alone.
std::string outputClash(const std::vector<NamedPath>& inputs, const std::vector<NamedPath>& outputs);

}  // namespace vask::tools
