/*
 * Parses the state XML by recursive descent over a string_view and keeps each element's exact
 * source text in raw, so serialize can write untouched elements back unchanged and rebuild only
 * nodes whose raw was cleared. Xml::parse resets the position and element count, skips an optional
 * declaration, reads one root element with node, and then allows only whitespace. node reads the
 * name and attributes, then alternates between child elements and character data until the
 * matching end tag. Every check goes through require, so the first failure throws Invalid and
 * abandons the whole parse.
 */
#include "bronek/state/xml.h"

namespace vask::bronek060::legacy::detail {
namespace {

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == ':';
}

bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One reference, without '&' and ';'.
char decodeReference(std::string_view ref) {
    // Accepts only the five named entities and numeric references to printable ASCII; for example
    // "#x41" and "#65" both give 'A'.
    if (ref == "lt") return '<';
    if (ref == "gt") return '>';
    if (ref == "amp") return '&';
    if (ref == "quot") return '"';
    if (ref == "apos") return '\'';
    require(ref.size() >= 2 && ref[0] == '#');
    std::uint64_t value = 0;
    if (ref[1] == 'x') {
        const std::string_view digits = ref.substr(2);
        require(!digits.empty());
        bool nonZero = false;
        for (char c : digits) {
            const int h = hexValue(c);
            require(h >= 0);
            nonZero = nonZero || h != 0;
            value = value * 16 + static_cast<std::uint64_t>(h);
            // Checking the running value after each digit keeps value*16 or value*10 inside 64
            // bits, however many digits follow.
            require(value <= 0xFFFFFFFFu);
        }
        require(nonZero);
    } else {
        const std::string_view digits = ref.substr(1);
        require(!digits.empty());
        for (char c : digits) {
            require(isDecimalDigit(c));
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
            require(value <= 0xFFFFFFFFu);
        }
    }
    // Limits the result to 32..126, so a reference never yields a control character or a byte
    // above 126.
    require(value >= 32 && value <= 126);
    return static_cast<char>(value);
}

}  // namespace

bool isXmlSpace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

const Attribute* Node::attribute(std::string_view attributeName) const {
    for (const Attribute& a : attributes)
        if (a.name == attributeName) return &a;
    return nullptr;
}

Attribute* Node::attribute(std::string_view attributeName) {
    for (Attribute& a : attributes)
        if (a.name == attributeName) return &a;
    return nullptr;
}

void Xml::skipWhitespace() {
    while (position_ < text_.size() && isXmlSpace(text_[position_])) ++position_;
}

Node Xml::parse() {
    // The same Xml can be parsed again, because position and element count are reset here.
    require(!text_.empty() && text_.size() <= kMaxText);
    position_ = 0;
    elements_ = 0;
    skipWhitespace();
    // The declaration is skipped unread. Its "?>" must end within 256 bytes of its start, and the
    // search begins after the six-byte "<?xml " prefix.
    if (startsWith("<?xml ")) {
        const std::size_t start = position_;
        const std::size_t end = text_.find("?>", start + 6);
        require(end != std::string_view::npos && end - start <= 256);
        position_ = end + 2;
        skipWhitespace();
    }
    Node root = node(0);
    skipWhitespace();
    // A second root element or trailing text after the root is refused.
    require(position_ == text_.size());
    return root;
}

std::string Xml::name() {
    const std::size_t start = position_;
    while (position_ < text_.size() && isNameChar(text_[position_])) ++position_;
    const std::size_t length = position_ - start;
    // Names are 1..64 characters from letters, digits, '-', '_' and ':'.
    require(length >= 1 && length <= kMaxName);
    return std::string(text_.substr(start, length));
}

Node Xml::node(int depth) {
    // The root is depth 0, so kMaxDepth 8 allows nine nested levels. elements_ counts across the
    // whole parse, capping the document at 256 elements.
    require(depth <= kMaxDepth);
    require(elements_ < kMaxElements);
    ++elements_;
    require(position_ < text_.size() && text_[position_] == '<');
    const std::size_t start = position_;
    ++position_;
    Node n;
    n.name = name();

    for (;;) {
        skipWhitespace();
        require(position_ < text_.size());
        // raw for an empty element spans from its '<' to the closing "/>".
        if (startsWith("/>")) {
            position_ += 2;
            n.raw = std::string(text_.substr(start, position_ - start));
            return n;
        }
        if (text_[position_] == '>') {
            ++position_;
            break;
        }
        require(n.attributes.size() < kMaxAttributes);
        Attribute a;
        a.name = name();
        // A second attribute with the same name is refused.
        require(n.attribute(a.name) == nullptr);
        skipWhitespace();
        require(position_ < text_.size() && text_[position_] == '=');
        ++position_;
        skipWhitespace();
        require(position_ < text_.size() && (text_[position_] == '"' || text_[position_] == '\''));
        const char quote = text_[position_++];
        const std::size_t valueStart = position_;
        // The value runs to the next quote of the same kind, so the other kind may appear inside
        // it, as in a='say "hi"'.
        const std::size_t valueEnd = text_.find(quote, valueStart);
        require(valueEnd != std::string_view::npos);
        const std::string_view value = text_.substr(valueStart, valueEnd - valueStart);
        require(value.find('<') == std::string_view::npos);
        require(value.size() <= kMaxAttributeValue);
        a.value = text(value);
        position_ = valueEnd + 1;
        n.attributes.push_back(std::move(a));
    }

    // Child elements recurse at depth+1. Each run of character data is decoded and appended to
    // text, so text from between children is joined in source order and its positions are not
    // kept.
    for (;;) {
        require(position_ < text_.size());
        if (startsWith("</")) {
            position_ += 2;
            // The end tag must repeat the element's name. Whitespace may come before its '>' but
            // not directly after "</".
            require(name() == n.name);
            skipWhitespace();
            require(position_ < text_.size() && text_[position_] == '>');
            ++position_;
            // raw spans the start tag, all content and the end tag.
            n.raw = std::string(text_.substr(start, position_ - start));
            return n;
        }
        if (text_[position_] == '<') {
            n.children.push_back(node(depth + 1));
            continue;
        }
        // If no '<' follows, the text runs to the end of input. The require at the top of the next
        // pass then refuses the unclosed element.
        std::size_t end = text_.find('<', position_);
        if (end == std::string_view::npos) end = text_.size();
        n.text += text(text_.substr(position_, end - position_));
        position_ = end;
    }
}

// Controls other than tab, newline and carriage return are refused, and bytes of 128 and above are
// copied as they are. Each '&' must close with ';' so that the reference, counting both, is at
// most 13 characters.
std::string Xml::text(std::string_view span) {
    require(span.size() <= kMaxText);
    std::string out;
    out.reserve(span.size());
    for (std::size_t i = 0; i < span.size(); ++i) {
        const char c = span[i];
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 32) {
            require(c == '\t' || c == '\n' || c == '\r');
            out += c;
        } else if (c == '&') {
            const std::size_t end = span.find(';', i);
            require(end != std::string_view::npos && end - i + 1 <= 13);
            out += decodeReference(span.substr(i + 1, end - i - 1));
            i = end;
        } else {
            out += c;
        }
    }
    return out;
}

// Escapes all five markup characters, so the output fits both double-quoted attribute values and
// element text.
void escape(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '\'': out += "&apos;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c; break;
        }
    }
}

// A node with raw is written exactly as read, children included, so a changed child only reaches
// the output if every ancestor's raw is cleared too. A rebuilt node gets double-quoted attributes
// and its text before all its children. With neither text nor children it becomes a self-closing
// element.
void serialize(const Node& node, std::string& out) {
    if (!node.raw.empty()) {
        out += node.raw;
        return;
    }
    out += '<';
    out += node.name;
    for (const Attribute& a : node.attributes) {
        out += ' ';
        out += a.name;
        out += "=\"";
        escape(out, a.value);
        out += '"';
    }
    if (!node.children.empty() || !node.text.empty()) {
        out += '>';
        escape(out, node.text);
        for (const Node& child : node.children) serialize(child, out);
        out += "</";
        out += node.name;
        out += '>';
    } else {
        out += "/>";
    }
}

}  // namespace vask::bronek060::legacy::detail
