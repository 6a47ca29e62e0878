#pragma once
// The clipboard, the stand-in for the Win32 clipboard with formats
// registered by name. Process-wide: editors of one host process (several
// instances of a plug-in) copy and paste between each other. When a desktop
// clipboard is installed (the X11 library installs the X11 CLIPBOARD
// selection once a window system opens), what is set is offered to every
// program of the desktop, and what another program offers is read from it:
// EQ bands copied in one host paste in another.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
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

// The name a format goes by on the desktop: "UTF8_STRING" for text,
// "application/x-vaskaudio-<name>" (spaces as '-') for a registered one;
// empty for an unknown number.
std::string desktopName(Format format);

// The desktop's clipboard behind this one. Thread-safe; every call returns
// within a bounded time (a program that does not answer counts as offering
// nothing).
class Desktop {
public:
    virtual ~Desktop() = default;
    // This process becomes the owner and offers these blocks (by desktop name).
    virtual void publish(std::vector<std::pair<std::string, std::vector<std::uint8_t>>> blocks) = 0;
    // This process owns the desktop's clipboard: its own contents are current.
    virtual bool ownedHere() = 0;
    // The names another program offers; empty when none or no answer.
    virtual std::vector<std::string> offered() = 0;
    // Another program's block under `name`, at most `maxBytes`; nothing when
    // it offers none, does not answer or sends more.
    virtual std::optional<std::vector<std::uint8_t>> fetch(const std::string& name, std::size_t maxBytes) = 0;
};
// Puts a desktop clipboard behind this one (null: in-process only). The
// caller keeps it alive until it installs another or null.
void installDesktop(Desktop* desktop);

}  // namespace vask::platform::clipboard
