/*
 * Decides whether two paths name one file, and uses that to find an output that would overwrite an
 * input or another output. outputClash checks each output first against every input, then against
 * the outputs before it, and returns the first clash as a message.
 */
#include "tools/options/same_file.h"

#include <sys/stat.h>

#include <filesystem>

namespace vask::tools {

bool sameFile(const std::string& a, const std::string& b) {
    // An empty path names no file, so it never matches, not even another empty one.
    if (a.empty() || b.empty()) return false;
    struct stat sa {}, sb {};
    const bool aExists = ::stat(a.c_str(), &sa) == 0, bExists = ::stat(b.c_str(), &sb) == 0;
    if (aExists && bExists) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    // An existing file and a missing one cannot be the same.
    if (aExists != bExists) return false;
    // Neither exists yet (two outputs): compare the paths with the links of
    // their existing folders resolved.
    std::error_code ea, eb;
    const auto ra = std::filesystem::weakly_canonical(std::filesystem::absolute(a), ea);
    const auto rb = std::filesystem::weakly_canonical(std::filesystem::absolute(b), eb);
    // An error resolving either path makes the two count as different.
    return !ea && !eb && ra == rb;
}

std::string outputClash(const std::vector<NamedPath>& inputs, const std::vector<NamedPath>& outputs) {
    for (std::size_t o = 0; o < outputs.size(); ++o) {
        const NamedPath& out = outputs[o];
        if (out.path.empty()) continue;
        for (const NamedPath& in : inputs)
            if (sameFile(out.path, in.path))
                return out.option + " " + out.path + " is the same file as " + in.option + " " + in.path +
                       "; writing it would destroy the " + in.option.substr(2) + ": choose another output name";
        // Only earlier outputs are compared, so each pair is checked once and the later output is
        // named first.
        for (std::size_t p = 0; p < o; ++p)
            if (sameFile(out.path, outputs[p].path))
                return out.option + " " + out.path + " is the same file as " + outputs[p].option + " " +
                       outputs[p].path + "; one would overwrite the other: choose another output name";
    }
    return {};
}

}  // namespace vask::tools
