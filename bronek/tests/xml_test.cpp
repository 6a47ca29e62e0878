// The strict XML subset: what it accepts, what it refuses, and a writer that
// reproduces unchanged elements byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "bronek/state/xml.h"

namespace {

using namespace vask::bronek060::legacy::detail;

bool accepts(const std::string& text) {
    try {
        Xml(text).parse();
        return true;
    } catch (const Invalid&) {
        return false;
    }
}

std::string nested(int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += "<a>";
    for (int i = 0; i < levels; ++i) s += "</a>";
    return s;
}

std::string siblings(int count) {
    std::string s = "<r>";
    for (int i = 1; i < count; ++i) s += "<b/>";
    return s + "</r>";
}

std::string withAttributes(int count) {
    std::string s = "<a";
    for (int i = 0; i < count; ++i) s += " n" + std::to_string(i) + "='1'";
    return s + "/>";
}

TEST(BronekXml, SelfClosingElement) {
    const Node n = Xml("<a/>").parse();
    EXPECT_EQ(n.name, "a");
    EXPECT_TRUE(n.text.empty() && n.attributes.empty() && n.children.empty());
    EXPECT_EQ(n.raw, "<a/>");
    std::string out;
    serialize(n, out);
    EXPECT_EQ(out, "<a/>");
}

TEST(BronekXml, AttributesTextAndRewriting) {
    Node n = Xml("<a x='1' y='2'>t</a>").parse();
    ASSERT_EQ(n.attributes.size(), 2u);
    EXPECT_EQ(n.attributes[0].name, "x");
    EXPECT_EQ(n.attributes[0].value, "1");
    EXPECT_EQ(n.attributes[1].name, "y");
    EXPECT_EQ(n.text, "t");
    std::string asRead;
    serialize(n, asRead);
    EXPECT_EQ(asRead, "<a x='1' y='2'>t</a>");
    n.raw.clear();
    n.attributes[0].value = "<&\"'>";
    std::string rebuilt;
    serialize(n, rebuilt);
    EXPECT_EQ(rebuilt, "<a x=\"&lt;&amp;&quot;&apos;&gt;\" y=\"2\">t</a>");
    EXPECT_EQ(Xml(rebuilt).parse().attributes[0].value, "<&\"'>");
}

TEST(BronekXml, ChildrenKeepTheirSourceWhenTheParentIsRewritten) {
    Node n = Xml("<r>\n <c  k = \"v\" />x<d>&lt;</d ></r>").parse();
    ASSERT_EQ(n.children.size(), 2u);
    EXPECT_EQ(n.text, "\n x");
    EXPECT_EQ(n.children[1].text, "<");
    n.raw.clear();
    std::string out;
    serialize(n, out);
    EXPECT_EQ(out, "<r>\n x<c  k = \"v\" /><d>&lt;</d ></r>");
}

TEST(BronekXml, References) {
    EXPECT_EQ(Xml("<a>&#65;&#x42;&lt;&#x4a;&apos;</a>").parse().text, "AB<J'");
    EXPECT_EQ(Xml("<a v='&#0000000065;'/>").parse().attributes[0].value, "A");
}

TEST(BronekXml, AcceptsAndRefuses) {
    struct Case { std::string text; bool ok; };
    const Case cases[] = {
        {"<a>&#10;</a>", false},       {"<a>&#x7F;</a>", false},      {"<a>&#X41;</a>", false},
        {"<a>&nbsp;</a>", false},      {"<a>&</a>", false},           {"<a>&#;</a>", false},
        {"<a>&#x;</a>", false},        {"<a>&#x00;</a>", false},      {"<a>&#99999999999;</a>", false},
        {"<a>&#00000000065;</a>", false},  // reference longer than 13 bytes
        {"<a><!-- c --></a>", false},  {"<a><![CDATA[x]]></a>", false}, {"\xEF\xBB\xBF<a/>", false},
        {"<!DOCTYPE a><a/>", false},   {"<a><?pi?></a>", false},
        {"<a></b>", false},            {"<a></a >", true},            {"< a/>", false},
        {"<a.b/>", false},             {"<a-b_c:d9/>", true},         {"<9/>", true},
        {nested(9), true},             {nested(10), false},
        {siblings(256), true},         {siblings(257), false},
        {withAttributes(128), true},   {withAttributes(129), false},
        {"<a x='1' x='2'/>", false},   {"<a x='1'y='2'/>", true},     {"<a x=1/>", false},
        {"<a x='a\"b'/>", true},       {"<a x='<'/>", false},         {"<a x='>'/>", true},
        {"<a x='\x01'/>", false},      {"<a>\x1f</a>", false},        {"<a>\t\r\n\x80\xff</a>", true},
        {"<a x", false},               {"<a x='1", false},            {"<a>text", false},
        {"<?xml version='1.0'?>\n<a/>\n", true},
        {"  <?xml ?>  <a/>  ", true},
        {"<?xml version='1.0'?>", false},
        {"<?xml version='1.0'>", false},
        {"<?xml" + std::string(300, ' ') + "?><a/>", false},
        {"<?xml" + std::string(250, ' ') + "?><a/>", true},
        {"<?xmlx?><a/>", false},
        {"<a/><b/>", false},           {"<a/>x", false},              {"", false},
        {"<a/>" + std::string(16380, ' '), true},
        {"<a/>" + std::string(16381, ' '), false},
    };
    for (const auto& c : cases) EXPECT_EQ(accepts(c.text), c.ok) << c.text.substr(0, 60);
}

TEST(BronekXml, AttributeValueLengthLimit) {
    EXPECT_TRUE(accepts("<a v='" + std::string(4096, 'x') + "'/>"));
    EXPECT_FALSE(accepts("<a v='" + std::string(4097, 'x') + "'/>"));
}

TEST(BronekXml, EscapeLeavesControlBytesAlone) {
    std::string out;
    escape(out, std::string("a\x01<b", 4));
    EXPECT_EQ(out, std::string("a\x01&lt;b", 7));
}

}  // namespace
