/*
 * Reads a whole file named on the command line into bytes, after stat checks that refuse what
 * cannot be used: a missing path, a folder, anything that is not a regular file, an empty file, or
 * one larger than the cap. Every refusal starts with the same "cannot read <what> <path>: " head,
 * and the system's errno text follows where a call failed. readStateFile is readInputFile with the
 * state cap.
 */
#include "tools/options/input_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace vask::tools {

namespace {

// Whole megabytes or kilobytes are used only when exact: 16 << 20 gives "16 MB", 2048 gives "2
// KB", and 1536 gives "1536 bytes".
std::string sizeText(std::size_t bytes) {
    if (bytes >= (std::size_t{1} << 20) && bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

bool readInputFile(const std::string& path, const std::string& what, std::size_t maxBytes,
                   std::vector<std::uint8_t>& out, std::string& error) {
    const std::string head = "cannot read " + what + " " + path + ": ";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = head + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = head + "it is a folder, not a file";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = head + "it is not a regular file";
        return false;
    }
    if (st.st_size == 0) {
        error = head + "it is empty";
        return false;
    }
    // Checking the size before reading lets an oversized file be refused with its actual byte
    // count.
    if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
        error = head + "it holds " + std::to_string(st.st_size) + " bytes, more than the " + sizeText(maxBytes) +
                " it may hold";
        return false;
    }
    // Cleared so that a failed read which sets no errno is described by platform::describe of its
    // own error, not by a stale errno.
    errno = 0;
    auto read = platform::readBounded(path, maxBytes);
    if (!read.ok()) {
        error = head + (errno != 0 ? std::strerror(errno) : platform::describe(read.error));
        return false;
    }
    // Checked again because the file may have shrunk between stat and the read.
    if (read.bytes.empty()) {
        error = head + "it is empty";
        return false;
    }
    out = std::move(read.bytes);
    return true;
}

bool readStateFile(const std::string& path, const std::string& what, std::vector<std::uint8_t>& out,
                   std::string& error) {
    return readInputFile(path, what, kMaxStateBytes, out, error);
}

}  // namespace vask::tools
