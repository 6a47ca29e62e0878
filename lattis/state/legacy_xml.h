#pragma once
// The small XML subset the older LATTIS state documents use, and JUCE's
// memory-block text. Fixed limits everywhere: 32768 bytes of text, 256
// elements, elements at most 8 levels below the root, 128 attributes of at
// most 4096 bytes per element, names of 1..64 characters. Comments, CDATA,
// processing instructions (other than a leading declaration, which the
// document reader skips) and document type declarations are not part of
// the subset. Every rejection throws `Invalid`; the public readers catch it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vask::lattiscompat::detail {

struct Invalid {};

inline void require(bool condition) {
    if (!condition) throw Invalid{};
}

inline constexpr std::size_t kMaxText = 32768;
inline constexpr int kMaxElements = 256;
inline constexpr int kMaxDepth = 8;
inline constexpr std::size_t kMaxAttributes = 128;
inline constexpr std::size_t kMaxAttributeValue = 4096;
inline constexpr std::size_t kMaxName = 64;

struct Attribute {
    std::string name;
    std::string value;
};

struct Node {
    std::string name;
    std::string text;  // all character data of the element, concatenated
    std::vector<Attribute> attributes;
    std::vector<Node> children;

    // The value of the attribute with exactly this name; empty when absent.
    std::string_view value(std::string_view attribute) const noexcept;
    bool has(std::string_view attribute) const noexcept;
};

// Space, tab, line feed or carriage return.
bool whitespace(char c) noexcept;
bool onlyWhitespace(std::string_view text) noexcept;

// The parse cursor over one document's text.
struct Xml {
    std::string_view source;
    std::size_t position = 0;
    int nodes = 0;

    // One element and everything inside it, starting at `position`.
    Node node(int depth);
    // An element or attribute name.
    std::string name();
    // Character data or an attribute value with its references resolved.
    static std::string text(std::string_view raw);

    void skipWhitespace() noexcept;
    bool startsWith(std::string_view s) const noexcept;
};

// JUCE memory-block text: "<byte count>.<6 bits per character>".
std::vector<std::uint8_t> memoryText(std::string_view text);

}  // namespace vask::lattiscompat::detail
