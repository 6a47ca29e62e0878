#include "platform/clipboard.h"

#include <map>
#include <mutex>
#include <string>

namespace vask::platform::clipboard {

namespace {

struct Store {
    std::mutex mutex;
    std::map<std::string, Format, std::less<>> names;
    Format nextFormat = 0xC000;
    std::map<Format, std::vector<std::uint8_t>> contents;
};

Store& store() {
    static Store instance;
    return instance;
}

bool storeBlock(Format format, std::span<const std::uint8_t> bytes, bool replaceAll) {
    if (format == 0 || bytes.size() > kMaxBytes) return false;
    std::vector<std::uint8_t> copy;
    try {
        copy.assign(bytes.begin(), bytes.end());
    } catch (...) {
        return false;
    }
    Store& s = store();
    std::lock_guard lock(s.mutex);
    if (replaceAll) s.contents.clear();
    s.contents[format] = std::move(copy);
    return true;
}

}  // namespace

Format registerFormat(std::string_view name) {
    if (name.empty()) return 0;
    Store& s = store();
    std::lock_guard lock(s.mutex);
    if (auto it = s.names.find(name); it != s.names.end()) return it->second;
    const Format format = s.nextFormat++;
    s.names.emplace(std::string(name), format);
    return format;
}

bool set(Format format, std::span<const std::uint8_t> bytes) { return storeBlock(format, bytes, true); }

bool add(Format format, std::span<const std::uint8_t> bytes) { return storeBlock(format, bytes, false); }

bool has(Format format) {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    return s.contents.count(format) != 0;
}

std::optional<std::vector<std::uint8_t>> get(Format format) {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    auto it = s.contents.find(format);
    if (it == s.contents.end()) return std::nullopt;
    return it->second;
}

void clear() {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    s.contents.clear();
}

}  // namespace vask::platform::clipboard
