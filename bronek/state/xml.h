#pragma once
// A strict reader for the narrow XML subset of BRONEK's state document and
// a writer that reproduces unchanged elements byte for byte. Anything outside
// the subset (comments, CDATA, processing instructions, doctype, a byte-order
// mark, unknown entities) is refused. Bounded: 16384 bytes, 256 elements,
// 128 attributes per element, nine levels.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vask::bronek060::legacy::detail {

// Thrown by every reader check; never leaves the state codec.
struct Invalid {};

inline void require(bool condition) {
    if (!condition) throw Invalid{};
}

struct Attribute {
    std::string name;
    std::string value;  // decoded
};

struct Node {
    std::string name;
    std::string text;  // all character data of the element, decoded, in source order
    std::vector<Attribute> attributes;
    std::vector<Node> children;
    std::string raw;  // exact source text as read; empty for a built or changed node

    // First attribute of that name, or null.
    const Attribute* attribute(std::string_view attributeName) const;
    Attribute* attribute(std::string_view attributeName);
};

class Xml {
public:
    static constexpr std::size_t kMaxText = 16384;
    static constexpr int kMaxDepth = 8;
    static constexpr int kMaxElements = 256;
    static constexpr std::size_t kMaxAttributes = 128;
    static constexpr std::size_t kMaxAttributeValue = 4096;
    static constexpr std::size_t kMaxName = 64;

    explicit Xml(std::string_view text) : text_(text) {}

    Node parse();
    Node node(int depth);
    std::string name();
    static std::string text(std::string_view span);

private:
    void skipWhitespace();
    bool startsWith(std::string_view s) const { return text_.substr(position_).starts_with(s); }

    std::string_view text_;
    std::size_t position_ = 0;
    int elements_ = 0;
};

bool isXmlSpace(char c);
void escape(std::string& out, std::string_view text);
void serialize(const Node& node, std::string& out);

}  // namespace vask::bronek060::legacy::detail
