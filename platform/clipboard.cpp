/*
 * Keeps one process-wide clipboard behind a mutex: names registered here get format numbers, and
 * each format holds one block of bytes. When a desktop is installed, every set or add republishes
 * all blocks that have a desktop name. has and get read local contents while this process owns the
 * desktop clipboard. Otherwise they ask the desktop for its offered names or bytes, with the lock
 * released during that call.
 */
#include "platform/clipboard.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

namespace vask::platform::clipboard {

namespace {

constexpr char kDesktopText[] = "UTF8_STRING";

struct Store {
    std::mutex mutex;
    std::map<std::string, Format, std::less<>> names;
    // Numbers count up from here in order of first registration; registering the same name again
    // returns its first number.
    Format nextFormat = 0xC000;
    std::map<Format, std::vector<std::uint8_t>> contents;
    Desktop* desktop = nullptr;
};

Store& store() {
    static Store instance;
    return instance;
}

// The desktop name of a format; empty when unknown.
std::string nameOfLocked(const Store& s, Format format) {
    if (format == kTextFormat) return kDesktopText;
    // The names map is keyed by name, so finding a number takes a scan; spaces become hyphens, so
    // "Wave Data" gives "application/x-vaskaudio-Wave-Data".
    for (const auto& [registered, number] : s.names) {
        if (number != format) continue;
        std::string name = "application/x-vaskaudio-";
        for (char c : registered) name += c == ' ' ? '-' : c;
        return name;
    }
    return {};
}

bool storeBlock(Format format, std::span<const std::uint8_t> bytes, bool replaceAll) {
    // Format 0 is what registerFormat returns for an empty name, so it is refused along with
    // blocks over kMaxBytes.
    if (format == 0 || bytes.size() > kMaxBytes) return false;
    std::vector<std::uint8_t> copy;
    // The copy is made before locking, so an allocation failure returns false and leaves the
    // stored contents unchanged.
    try {
        copy.assign(bytes.begin(), bytes.end());
    } catch (...) {
        return false;
    }
    Store& s = store();
    std::lock_guard lock(s.mutex);
    // set drops every other format; add keeps them and replaces only this format's block.
    if (replaceAll) s.contents.clear();
    s.contents[format] = std::move(copy);
    if (s.desktop) {
        try {
            std::vector<std::pair<std::string, std::vector<std::uint8_t>>> blocks;
            // Formats that have no desktop name stay local and are left out of what is published.
            for (const auto& [f, block] : s.contents) {
                std::string name = nameOfLocked(s, f);
                if (!name.empty()) blocks.emplace_back(std::move(name), block);
            }
            s.desktop->publish(std::move(blocks));
        } catch (...) {
            // Not offered to the desktop; this process still has it.
        }
    }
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

// With a desktop clipboard, this process's contents count only while it
// owns the desktop's clipboard; otherwise the owner (another program) is
// asked. The store's lock is not held while another program is asked.
bool has(Format format) {
    Store& s = store();
    std::unique_lock lock(s.mutex);
    Desktop* desktop = s.desktop;
    if (!desktop) return s.contents.count(format) != 0;
    const std::string name = nameOfLocked(s, format);
    lock.unlock();
    if (desktop->ownedHere()) {
        lock.lock();
        return s.contents.count(format) != 0;
    }
    // A format without a desktop name cannot be among the names another program offers.
    if (name.empty()) return false;
    const std::vector<std::string> names = desktop->offered();
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::optional<std::vector<std::uint8_t>> get(Format format) {
    Store& s = store();
    std::unique_lock lock(s.mutex);
    if (Desktop* desktop = s.desktop) {
        const std::string name = nameOfLocked(s, format);
        lock.unlock();
        if (!desktop->ownedHere()) {
            if (name.empty()) return std::nullopt;
            // Bytes come from the owning program, limited to kMaxBytes; the local contents are not
            // consulted.
            return desktop->fetch(name, kMaxBytes);
        }
        lock.lock();
    }
    auto it = s.contents.find(format);
    if (it == s.contents.end()) return std::nullopt;
    // Returns a copy, so the caller's bytes stay valid after a later set or clear.
    return it->second;
}

void clear() {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    // Only local contents are emptied; the desktop is not republished to here.
    s.contents.clear();
}

std::string desktopName(Format format) {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    return nameOfLocked(s, format);
}

void installDesktop(Desktop* desktop) {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    // Existing contents reach the desktop only at the next set or add; a null desktop makes has
    // and get purely local.
    s.desktop = desktop;
}

}  // namespace vask::platform::clipboard
