// The readers of older inner blocks: hand-made fixtures of every earlier
// form (tests/data, written by make_fixtures.py) give the values their
// layouts say, and every rule of the XML subset, the framings and the
// memory-block text refuses what it should without touching the output.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/byte_io.h"
#include "lattis/state/compat_document.h"
#include "lattis/state/legacy_xml.h"
#include "testsupport/test_paths.h"

namespace {

using namespace vask::lattiscompat;
using vask::lattislab::Parameters;
using Bytes = std::vector<std::uint8_t>;

Bytes fixture(const std::string& name) {
    std::ifstream in(vask::testing::sourcePath("lattis/state/tests/data").string() + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string lattisDocument(const std::string& children) {
    return "<LATTIS>" + children + "</LATTIS>";
}

float n(int index, float plain) { return Parameters::normalized(index, plain); }

// The values that the document of make_fixtures.py carries.
void expectFixtureDocument(const Document& d, float bypass) {
    Parameters::Values expected = Parameters::defaults();
    expected[0] = n(0, 1);
    expected[1] = n(1, 2);
    expected[3] = n(3, 18);  // 18.04 snaps to the 0.1 dB grid
    expected[4] = n(4, 250);
    expected[7] = n(7, 12.5f);
    expected[24] = n(24, 33.3f);
    expected[57] = bypass;
    for (int i = 0; i < Parameters::count; ++i) EXPECT_FLOAT_EQ(d.values[i], expected[i]) << "parameter " << i;
    EXPECT_EQ(d.parameterCount, 6);
    EXPECT_EQ(d.editorWidth, 900);
    EXPECT_EQ(d.snap, 8);
    EXPECT_EQ(d.patternSnap, 16);
    EXPECT_EQ(d.scopeMs, 1000);
    EXPECT_EQ(d.showReference, 1);
    EXPECT_EQ(d.waveform, 3);
    EXPECT_EQ(d.kickWaveform, 6);  // 9 clamped
    ASSERT_TRUE(d.hasComparison);
    EXPECT_TRUE(d.comparisonIsB);
    Parameters::Values compared = Parameters::defaults();
    compared[7] = 0.25f;
    compared[8] = 0.5f;
    compared[2] = 1.0f;
    compared[1] = 0.333333f;
    compared[3] = 0.75f;
    compared[4] = 0.4f;
    compared[5] = 0.5f;
    compared[6] = 1.0f;
    compared[0] = 0.0f;
    compared[9] = 0.5f;
    EXPECT_EQ(d.comparison, compared);
}

TEST(CompatReaders, EveryEarlierFramingOfTheDocumentGivesItsValues) {
    struct Case {
        const char* file;
        float bypass;
    } cases[] = {
        {"legacy-plain.xml", 0.0f},
        {"legacy-vc2-zero.bin", 0.0f},
        {"legacy-vc2-bypass-on.bin", 1.0f},   // the trailer's byte 36 = 0x02
        {"legacy-wrapper-plain.xml", 1.0f},   // wraps the VC2! document with its trailer
        {"legacy-wrapper-vc2.bin", 0.0f},     // VC2! wrapper around the plain document
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes bytes = fixture(c.file);
        Document d;
        ASSERT_TRUE(decodeState(bytes, d));
        expectFixtureDocument(d, c.bypass);
        EXPECT_EQ(d.legacyBytes, bytes);  // the outermost bytes, verbatim
    }
}

TEST(CompatReaders, OlderValueBlocksAndTheKeptDocument) {
    Document d;
    ASSERT_TRUE(decodeState(fixture("vll1-58.bin"), d));
    for (int i = 0; i < 58; ++i) EXPECT_FLOAT_EQ(d.values[i], Parameters::clean(i, 0.5f));
    EXPECT_FLOAT_EQ(d.values[58], 1.0f);  // "LIVE Depth" at its default, 100 %
    EXPECT_TRUE(d.legacyBytes.empty());

    // VSB1: the values are the later save's, the document rides along.
    const Bytes vsb1 = fixture("vsb1-document.bin");
    Document kept;
    ASSERT_TRUE(decodeState(vsb1, kept));
    for (int i = 0; i < 59; ++i) EXPECT_FLOAT_EQ(kept.values[i], Parameters::clean(i, 0.25f));
    EXPECT_EQ(kept.legacyBytes, fixture("legacy-plain.xml"));
    EXPECT_EQ(kept.editorWidth, 900);

    // Written back, the block is byte-identical.
    Bytes written;
    ASSERT_TRUE(encodeState(kept.values, kept.legacyBytes, written));
    Document again;
    ASSERT_TRUE(decodeState(written, again));
    EXPECT_EQ(again, kept);
    EXPECT_EQ(written.size(), 252 + kept.legacyBytes.size());
}

TEST(CompatReaders, BlockRefusalsLeaveTheOutputAlone) {
    const Bytes document = fixture("legacy-plain.xml");
    Bytes vsb1 = fixture("vsb1-document.bin");
    Bytes badEmbedded = vsb1;
    badEmbedded.back() = '<';  // the kept document no longer parses
    Bytes wrongLength = vsb1;
    wrongLength.push_back(' ');
    Bytes count57 = vsb1;
    vask::core::storeU32(count57.data() + 12, 57);
    Bytes vll1 = fixture("vll1-58.bin");
    Bytes vll1Nan = vll1;
    vask::core::storeF32(vll1Nan.data() + 8, std::nanf(""));
    Bytes vll1Above = vll1;
    vask::core::storeF32(vll1Above.data() + 8, 1.0001f);
    Bytes vll1Count = vll1;
    vask::core::storeU32(vll1Count.data() + 4, 59);

    const Bytes cases[] = {{}, badEmbedded, wrongLength, count57, vll1Nan, vll1Above, vll1Count, Bytes(32769, ' ')};
    for (const Bytes& c : cases) {
        Document d;
        d.editorWidth = 1234;
        EXPECT_FALSE(decodeState(c, d));
        EXPECT_EQ(d.editorWidth, 1234);
    }

    Bytes out{1, 2, 3};
    Parameters::Values bad = Parameters::defaults();
    bad[3] = 1.5f;
    EXPECT_FALSE(encodeState(bad, document, out));
    EXPECT_FALSE(encodeState(Parameters::defaults(), bytesOf("<NOTLATTIS/>"), out));
    EXPECT_FALSE(encodeState(Parameters::defaults(), Bytes(32769, ' '), out));
    EXPECT_EQ(out, (Bytes{1, 2, 3}));
}

// One document text each, read plainly; true when it is accepted.
struct TextCase {
    const char* name;
    std::string text;
    bool accepted;
};

TEST(CompatReaders, XmlSubsetRules) {
    std::string deep = "<LATTIS>";
    for (int i = 0; i < 9; ++i) deep += "<a>";
    for (int i = 0; i < 9; ++i) deep += "</a>";
    deep += "</LATTIS>";
    std::string eightBelow = "<LATTIS>";
    for (int i = 0; i < 8; ++i) eightBelow += "<a>";
    for (int i = 0; i < 8; ++i) eightBelow += "</a>";
    eightBelow += "</LATTIS>";
    std::string many = "<LATTIS>";
    for (int i = 0; i < 256; ++i) many += "<x/>";
    many += "</LATTIS>";
    std::string attributes128 = "<LATTIS><x";
    for (int i = 0; i < 128; ++i) attributes128 += " a" + std::to_string(i) + "='1'";
    std::string attributes129 = attributes128 + " b='1'/></LATTIS>";
    attributes128 += "/></LATTIS>";

    const TextCase cases[] = {
        {"no PARAM", "<LATTIS/>", true},
        {"declaration", "  <?xml version=\"1.0\"?>\n<LATTIS></LATTIS>\n", true},
        {"long declaration", "<?xml " + std::string(260, 'a') + "?><LATTIS/>", false},
        {"other root", "<OTHER/>", false},
        {"text in root", "<LATTIS>x</LATTIS>", false},
        {"trailing text", "<LATTIS/>x", false},
        {"comment", "<LATTIS><!-- c --></LATTIS>", false},
        {"cdata", "<LATTIS><x><![CDATA[a]]></x></LATTIS>", false},
        {"doctype", "<!DOCTYPE LATTIS><LATTIS/>", false},
        {"processing instruction", "<LATTIS><?pi x?></LATTIS>", false},
        {"end tag mismatch", "<LATTIS><x></y></LATTIS>", false},
        {"unterminated", "<LATTIS><x>", false},
        {"eight levels below the root", eightBelow, true},
        {"nine levels below the root", deep, false},
        {"257 elements", many, false},
        {"128 attributes", attributes128, true},
        {"129 attributes", attributes129, false},
        {"repeated attribute", "<LATTIS><x a='1' a='2'/></LATTIS>", false},
        {"attribute without quotes", "<LATTIS><x a=1/></LATTIS>", false},
        {"less-than in a value", "<LATTIS><x a='<'/></LATTIS>", false},
        {"value of 4097 bytes", "<LATTIS><x a='" + std::string(4097, 'v') + "'/></LATTIS>", false},
        {"name of 65", "<LATTIS><" + std::string(65, 'n') + "/></LATTIS>", false},
        {"control character", "<LATTIS><x a='\x01'/></LATTIS>", false},
        {"unknown entity", "<LATTIS><x a='&nbsp;'/></LATTIS>", false},
        {"reference to line feed", "<LATTIS><x a='&#10;'/></LATTIS>", false},
        {"reference without end", "<LATTIS><x a='&amp'/></LATTIS>", false},
        {"all five entities", "<LATTIS><x a='&amp;&lt;&gt;&quot;&apos;'/></LATTIS>", true},
        {"keyDetector skipped", lattisDocument("<PARAM id='keyDetector' value='7'/>"), true},
        {"unknown id skipped", lattisDocument("<PARAM id='future' value='x'/>"), true},
        {"depth twice", lattisDocument("<PARAM id='depth' value='3'/><PARAM id='depth' value='3'/>"), false},
        {"depth above range", lattisDocument("<PARAM id='depth' value='40'/>"), false},
        {"depth not a number", lattisDocument("<PARAM id='depth' value='12dB'/>"), false},
        {"depth infinite", lattisDocument("<PARAM id='depth' value='inf'/>"), false},
        {"PARAM without id", lattisDocument("<PARAM value='3'/>"), false},
        {"PARAM without value", lattisDocument("<PARAM id='depth'/>"), false},
        {"PARAM with a child", lattisDocument("<PARAM id='depth' value='3'><x/></PARAM>"), false},
        {"two EDITOR", lattisDocument("<EDITOR/><EDITOR/>"), false},
        {"two COMPARISON", lattisDocument("<COMPARISON/><COMPARISON/>"), false},
    };
    for (const TextCase& c : cases) {
        Document d;
        EXPECT_EQ(decodeLegacy(bytesOf(c.text), d), c.accepted) << c.name;
    }
}

TEST(CompatReaders, ParameterValuesSnapAndReferencesResolve) {
    Document d;
    // "1&#x32;.04" is "12.04": less than half a step above 12 snaps to 12.
    ASSERT_TRUE(decodeLegacy(bytesOf(lattisDocument("<PARAM id='depth' value='1&#x32;.04'/>")), d));
    EXPECT_FLOAT_EQ(d.values[3], n(3, 12.0f));
    EXPECT_EQ(d.parameterCount, 1);
    ASSERT_TRUE(decodeLegacy(bytesOf(lattisDocument("<PARAM id='depth' value='&#49;&#x38;'/>")), d));
    EXPECT_FLOAT_EQ(d.values[3], n(3, 18.0f));
    Document none;
    ASSERT_TRUE(decodeLegacy(bytesOf("<LATTIS/>"), none));
    EXPECT_EQ(none.values, Parameters::defaults());
    EXPECT_EQ(none.parameterCount, 0);
}

// Every document parameter's range ends, written as their shortest texts
// ("0.2" for Sync Hold, "1.2" for Sync Return), are read; the next float
// outside either end is refused.
TEST(CompatReaders, RangeEndsAreComparedInTheParametersPrecision) {
    auto text = [](float v) {
        char buffer[32];
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
        return std::string(buffer, end);
    };
    auto document = [](const char* id, const std::string& value) {
        return bytesOf(lattisDocument("<PARAM id='" + std::string(id) + "' value='" + value + "'/>"));
    };
    for (int i = 0; i < 53; ++i) {
        const auto& row = Parameters::list[static_cast<std::size_t>(i)];
        for (float end : {row.min, row.max}) {
            Document d;
            ASSERT_TRUE(decodeLegacy(document(row.id, text(end)), d)) << row.id << " " << text(end);
            EXPECT_EQ(d.values[static_cast<std::size_t>(i)], n(i, end)) << row.id;
        }
        Document untouched;
        EXPECT_FALSE(decodeLegacy(document(row.id, text(std::nextafter(row.min, -1e9f))), untouched)) << row.id;
        EXPECT_FALSE(decodeLegacy(document(row.id, text(std::nextafter(row.max, 1e9f))), untouched)) << row.id;
    }
    Document d;
    EXPECT_FALSE(decodeLegacy(document("syncHold", "0.19"), d));
    EXPECT_FALSE(decodeLegacy(document("syncHold", "1e39"), d));  // beyond any float
    ASSERT_TRUE(decodeLegacy(bytesOf(lattisDocument("<PARAM id='syncHold' value='0.2'/><PARAM id='syncReturn' value='1.2'/>")), d));
    EXPECT_EQ(d.values[7], 0.0f);
    EXPECT_EQ(d.values[8], 0.0f);
}

TEST(CompatReaders, EditorAndComparisonMetadata) {
    struct Case {
        const char* element;
        std::int32_t width, snap, scopeMs, showReference, waveform, kickWaveform;
    } editors[] = {
        {"<EDITOR version='2' width='900' snap='8'/>", 0, 0, 2000, 0, 0, 0},
        {"<EDITOR version='1' width='-5' scopeMs='750'/>", 0, 0, 2000, 0, 0, 0},
        {"<EDITOR version='1' width='x' snap='5' scopeMs='500' showReference='2' waveform='7' kickWaveform='-3'/>",
         0, 0, 500, 0, 0, 0},
        {"<EDITOR version='1' width='1700' snap='16' scopeMs='2000' showReference='1' waveform='6' kickWaveform='4'/>",
         1700, 16, 2000, 1, 6, 4},
    };
    for (const Case& c : editors) {
        Document d;
        ASSERT_TRUE(decodeLegacy(bytesOf(lattisDocument(c.element)), d)) << c.element;
        EXPECT_EQ(d.editorWidth, c.width) << c.element;
        EXPECT_EQ(d.snap, c.snap) << c.element;
        EXPECT_EQ(d.scopeMs, c.scopeMs) << c.element;
        EXPECT_EQ(d.showReference, c.showReference) << c.element;
        EXPECT_EQ(d.waveform, c.waveform) << c.element;
        EXPECT_EQ(d.kickWaveform, c.kickWaveform) << c.element;
    }

    const std::string ten =
        "syncHold='0.1' syncReturn='0.2' shape='0.5' division='0.3' depth='0.4' recovery='0.5' threshold='0.6' "
        "customShape='1' mode='1' syncOffset='0.7'";
    struct Comparison {
        std::string element;
        bool read;
    } comparisons[] = {
        {"<COMPARISON version='2' active='A' " + ten + "/>", true},
        {"<COMPARISON version='2' active='A' " + ten.substr(0, ten.find(" syncOffset")) + "/>", false},
        {"<COMPARISON version='1' active='B' " + ten.substr(0, ten.find(" syncOffset")) + "/>", true},
        {"<COMPARISON version='7' active='A' " + ten + "/>", false},
        {"<COMPARISON version='2' active='C' " + ten + "/>", false},
        {"<COMPARISON version='2' active='A' " + ten.substr(0, ten.find("0.7")) + "1.5'/>", false},
    };
    for (const Comparison& c : comparisons) {
        Document d;
        ASSERT_TRUE(decodeLegacy(bytesOf(lattisDocument(c.element)), d)) << c.element;
        EXPECT_EQ(d.hasComparison, c.read) << c.element;
        if (!c.read) {
            EXPECT_EQ(d.comparison, Parameters::defaults());
        }
    }
    Document v2;
    ASSERT_TRUE(decodeLegacy(bytesOf(lattisDocument(comparisons[0].element)), v2));
    EXPECT_FLOAT_EQ(v2.comparison[9], 0.7f);   // version 2 adds syncOffset
    EXPECT_FLOAT_EQ(v2.comparison[10], Parameters::defaults()[10]);
    EXPECT_FALSE(v2.comparisonIsB);
    EXPECT_EQ(detail::comparisonCount(6), 53);
}

TEST(CompatReaders, FramingsAndTrailer) {
    const Bytes doc = fixture("legacy-plain.xml");
    const auto vc2 = [&](const Bytes& tail) {
        Bytes b{'V', 'C', '2', '!', 0, 0, 0, 0};
        vask::core::storeU32(b.data() + 4, static_cast<std::uint32_t>(doc.size()));
        b.insert(b.end(), doc.begin(), doc.end());
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    Bytes trailer(detail::observedTrailer.begin(), detail::observedTrailer.end());
    Bytes bypass4 = trailer;
    bypass4[36] = 0x04;
    Bytes otherByte = trailer;
    otherByte[10] ^= 1;
    Bytes lengthZero = vc2({0});
    vask::core::storeU32(lengthZero.data() + 4, 0);
    Bytes lengthBeyond = vc2({0});
    vask::core::storeU32(lengthBeyond.data() + 4, static_cast<std::uint32_t>(doc.size() + 2));
    Bytes plainWithTrailer = doc;
    plainWithTrailer.insert(plainWithTrailer.end(), trailer.begin(), trailer.end());
    Bytes plainWithZero = doc;
    plainWithZero.push_back(0);

    struct Case {
        const char* name;
        Bytes bytes;
        bool accepted;
    } cases[] = {
        {"VC2! without trailer", vc2({}), false},
        {"VC2! with one zero byte", vc2({0}), true},
        {"VC2! with two zero bytes", vc2({0, 0}), false},
        {"VC2! with the trailer", vc2(trailer), true},
        {"trailer byte 36 = 0x04", vc2(bypass4), false},
        {"trailer with another byte changed", vc2(otherByte), false},
        {"VC2! length 0", lengthZero, false},
        {"VC2! length beyond the bytes", lengthBeyond, false},
        {"plain document with a trailer", plainWithTrailer, false},
        {"plain document with a zero byte", plainWithZero, false},
    };
    for (const Case& c : cases) {
        Document d;
        EXPECT_EQ(decodeLegacy(c.bytes, d), c.accepted) << c.name;
    }
    Document off;
    ASSERT_TRUE(decodeLegacy(vc2(trailer), off));  // the observed trailer has bypass off
    EXPECT_EQ(off.values[57], 0.0f);
}

TEST(CompatReaders, WrapperNestsOneLevelOnly) {
    const Bytes wrapped = fixture("legacy-wrapper-plain.xml");
    const std::string text(wrapped.begin(), wrapped.end());
    // The same wrapper inside another wrapper's memory block.
    std::string inner;
    {
        const Bytes data = wrapped;
        static const std::string alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
        const std::size_t bits = data.size() * 8;
        inner = std::to_string(data.size()) + ".";
        for (std::size_t k = 0; k < (bits + 5) / 6; ++k) {
            unsigned v = 0;
            for (unsigned b = 0; b < 6; ++b) {
                const std::size_t p = 6 * k + b;
                if (p < bits && ((data[p / 8] >> (p % 8)) & 1)) v |= 1u << b;
            }
            inner += alphabet[v];
        }
    }
    Document d;
    EXPECT_FALSE(decodeLegacy(bytesOf("<VST3PluginState><IComponent>" + inner + "</IComponent></VST3PluginState>"), d));
    EXPECT_TRUE(decodeLegacy(wrapped, d));
    const std::string withSecondChild =
        text.substr(0, text.find("</VST3PluginState>")) + "<IEditController/></VST3PluginState>";
    EXPECT_FALSE(decodeLegacy(bytesOf(withSecondChild), d));
    Bytes withTrailer = wrapped;
    withTrailer.push_back(0);
    EXPECT_FALSE(decodeLegacy(withTrailer, d));
}

TEST(CompatReaders, MemoryBlockText) {
    using detail::memoryText;
    const auto accepted = [](const std::string& t) {
        try {
            memoryText(t);
            return true;
        } catch (const detail::Invalid&) {
            return false;
        }
    };
    EXPECT_TRUE(accepted("4." "......"));   // '.' carries 0
    EXPECT_FALSE(accepted("4." ".....")); 
    EXPECT_FALSE(accepted("4." "......."));
    EXPECT_FALSE(accepted("4." ".....D"));  // 4 sets bit 32
    EXPECT_TRUE(accepted("4." ".....C"));   // 3 sets bits 30 and 31, the last data bits
    EXPECT_FALSE(accepted("4." ".....*"));
    EXPECT_FALSE(accepted("......"));
    EXPECT_FALSE(accepted("0."));
    EXPECT_FALSE(accepted("1234567.A"));
    EXPECT_FALSE(accepted("+4." "......"));
    // Bits go lowest first: 'A' is 1 (bit 0), '+' is 63.
    EXPECT_EQ(memoryText("1.A."), (std::vector<std::uint8_t>{1}));
    EXPECT_EQ(memoryText("1.+C"), (std::vector<std::uint8_t>{255}));
}

}  // namespace
