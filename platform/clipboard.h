#pragma once
// The process-wide clipboard, the stand-in for the Win32 clipboard with
// formats registered by name: editors of one host process (several
// instances of a plug-in) copy and paste between each other. Contents stay
// in this process; nothing reaches the desktop's clipboard.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vask::platform::clipboard {

using Format = std::uint32_t;

// Plain UTF-8 text.
inline constexpr Format kTextFormat = 1;
// Largest block the clipboard holds.
inline constexpr std::size_t kMaxBytes = 16u << 20;

// The format for a name: the same name gives the same number (from 0xC000,
// as registered formats are numbered on Windows); 0 for an empty name.
Format registerFormat(std::string_view name);

// Empties the clipboard and stores one block; false for format 0 or a block
// larger than kMaxBytes (the clipboard is then left as it was).
bool set(Format format, std::span<const std::uint8_t> bytes);
// Adds another format to the current contents (SetClipboardData after the first).
bool add(Format format, std::span<const std::uint8_t> bytes);
bool has(Format format);
std::optional<std::vector<std::uint8_t>> get(Format format);
void clear();

}  // namespace vask::platform::clipboard
