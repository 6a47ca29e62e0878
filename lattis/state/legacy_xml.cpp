#include "lattis/state/legacy_xml.h"

#include <algorithm>
#include <charconv>

namespace vask::lattiscompat::detail {

namespace {

bool nameCharacter(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == ':' ||
           c == '_';
}

bool control(unsigned char c) noexcept { return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F; }

// The character of one reference between '&' and ';' (exclusive).
char reference(std::string_view body) {
    if (body == "amp") return '&';
    if (body == "lt") return '<';
    if (body == "gt") return '>';
    if (body == "quot") return '"';
    if (body == "apos") return '\'';
    require(body.size() >= 2 && body[0] == '#');
    std::string_view digits = body.substr(1);
    int base = 10;
    if (digits[0] == 'x') {
        base = 16;
        digits = digits.substr(1);
    }
    require(!digits.empty());
    std::uint64_t code = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code, base);
    require(error == std::errc() && end == digits.data() + digits.size());
    // from_chars takes no sign, but a hexadecimal run could start with a
    // second 'x' or the like: every character was consumed, so it is digits.
    require(code >= 32 && code <= 126);
    return static_cast<char>(code);
}

}  // namespace

bool whitespace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool onlyWhitespace(std::string_view text) noexcept { return std::all_of(text.begin(), text.end(), whitespace); }

std::string_view Node::value(std::string_view attribute) const noexcept {
    for (const Attribute& a : attributes)
        if (a.name == attribute) return a.value;
    return {};
}

bool Node::has(std::string_view attribute) const noexcept {
    return std::any_of(attributes.begin(), attributes.end(), [&](const Attribute& a) { return a.name == attribute; });
}

void Xml::skipWhitespace() noexcept {
    while (position < source.size() && whitespace(source[position])) ++position;
}

bool Xml::startsWith(std::string_view s) const noexcept { return source.substr(position).starts_with(s); }

std::string Xml::name() {
    const std::size_t begin = position;
    while (position < source.size() && nameCharacter(source[position])) ++position;
    const std::size_t length = position - begin;
    require(length >= 1 && length <= kMaxName);
    return std::string(source.substr(begin, length));
}

std::string Xml::text(std::string_view raw) {
    require(raw.size() <= kMaxText);
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        require(!control(static_cast<unsigned char>(c)));
        if (c != '&') {
            out.push_back(c);
            continue;
        }
        // The ';' closes the reference within the next 12 characters.
        const std::size_t close = raw.substr(i + 1, 12).find(';');
        require(close != std::string_view::npos);
        out.push_back(reference(raw.substr(i + 1, close)));
        i += close + 1;
    }
    return out;
}

Node Xml::node(int depth) {
    require(depth <= kMaxDepth && nodes < kMaxElements);
    ++nodes;
    require(position < source.size() && source[position] == '<');
    ++position;
    Node element;
    element.name = name();

    // Attributes up to "/>" or ">".
    for (;;) {
        skipWhitespace();
        require(position < source.size());
        if (startsWith("/>")) {
            position += 2;
            return element;
        }
        if (source[position] == '>') {
            ++position;
            break;
        }
        std::string attribute = name();
        skipWhitespace();
        require(position < source.size() && source[position] == '=');
        ++position;
        skipWhitespace();
        require(position < source.size() && (source[position] == '"' || source[position] == '\''));
        const char quote = source[position++];
        const std::size_t close = source.find(quote, position);
        require(close != std::string_view::npos);
        const std::string_view raw = source.substr(position, close - position);
        require(raw.size() <= kMaxAttributeValue && raw.find('<') == std::string_view::npos);
        require(!element.has(attribute) && element.attributes.size() < kMaxAttributes);
        element.attributes.push_back({std::move(attribute), text(raw)});
        position = close + 1;
    }

    // Content up to the matching end tag.
    for (;;) {
        require(position < source.size());
        if (startsWith("</")) {
            position += 2;
            require(name() == element.name);
            skipWhitespace();
            require(position < source.size() && source[position] == '>');
            ++position;
            return element;
        }
        if (source[position] == '<') {
            element.children.push_back(node(depth + 1));
            continue;
        }
        const std::size_t next = std::min(source.find('<', position), source.size());
        element.text += text(source.substr(position, next - position));
        require(element.text.size() <= kMaxText);
        position = next;
    }
}

std::vector<std::uint8_t> memoryText(std::string_view text) {
    static constexpr std::string_view alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    const std::size_t dot = text.find('.');
    require(dot != std::string_view::npos && dot >= 1 && dot <= 6);
    std::uint32_t size = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + dot, size, 10);
    require(error == std::errc() && end == text.data() + dot && size >= 1 && size <= kMaxText);
    const std::string_view digits = text.substr(dot + 1);
    require(digits.size() == (8 * static_cast<std::size_t>(size) + 5) / 6);

    std::vector<std::uint8_t> out(size, 0);
    const std::size_t bits = 8 * static_cast<std::size_t>(size);
    for (std::size_t k = 0; k < digits.size(); ++k) {
        const std::size_t v = alphabet.find(digits[k]);
        require(v != std::string_view::npos);
        for (std::size_t b = 0; b < 6; ++b) {
            if (((v >> b) & 1u) == 0) continue;
            const std::size_t p = 6 * k + b;
            require(p < bits);
            out[p / 8] = static_cast<std::uint8_t>(out[p / 8] | (1u << (p % 8)));
        }
    }
    return out;
}

}  // namespace vask::lattiscompat::detail
