// The state document: exact layout, hand-made documents in the wrapper's
// layout, foreign elements kept across saves, and every refusal leaving the
// caller's document as it was.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bronek/parameters/host_parameters.h"
#include "bronek/state/state_document.h"
#include "bronek/state/state_stream.h"
#include "foundation/com_class.h"
#include "pluginterfaces/base/ibstream.h"
#include "testsupport/decimal_comma_locale.h"
#include "testsupport/test_paths.h"

namespace {

using namespace vask::bronek060;
using namespace vask::bronek060::legacy;
using Bytes = std::vector<std::uint8_t>;

// Builds a document frame around the given XML: the four marker bytes, the XML length as four
// little-endian bytes, the XML, then a copy of trailerTemplate with its bypass byte overwritten.
// The tests treat 3 as not bypassed and 2 as bypassed.
Bytes frame(const std::string& xml, std::uint8_t bypass = 3) {
    Bytes b = {'V', 'C', '2', '!'};
    const auto n = static_cast<std::uint32_t>(xml.size());
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    b.insert(b.end(), xml.begin(), xml.end());
    b.insert(b.end(), trailerTemplate.begin(), trailerTemplate.end());
    b[8 + xml.size() + kBypassByte] = bypass;
    return b;
}

// Reads the length field at offset 4 and returns that many bytes starting after the 8-byte header.
// It does no check against the buffer size, so it is only used on frames already known to be well
// formed.
std::string xmlOf(const Bytes& doc) {
    std::uint32_t n = 0;
    std::memcpy(&n, doc.data() + 4, 4);
    return std::string(doc.begin() + 8, doc.begin() + 8 + n);
}

// Returns an empty vector when the file cannot be opened, which is why callers assert the result
// is not empty.
Bytes readFile(const std::string& name) {
    std::ifstream in(vask::testing::sourcePath("bronek/tests/data") / name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Fills a document with non-default contents so that any partial write by a failed decode shows up
// as a difference.
Document sentinel() {
    Document d;
    d.values.fill(0.25f);
    d.bytes = {1, 2, 3};
    return d;
}

// Returns true when decode fails, and in every case also expects the caller's document to be left
// equal to the sentinel.
bool refused(const Bytes& bytes) {
    Document d = sentinel();
    const bool ok = decode(bytes, d);
    const Document s = sentinel();
    EXPECT_EQ(d.values, s.values);
    EXPECT_EQ(d.bytes, s.bytes);
    return !ok;
}

// Has only mass and lift, the two parameters the tests show decode requires.
const std::string kMinimal = "<BRONEK><PARAM id=\"mass\" value=\"0\"/><PARAM id=\"lift\" value=\"0\"/></BRONEK>";

TEST(BronekState, FreshDocumentLayoutByteForByte) {
    Bytes out;
    // With no previous document, encode writes the full layout from scratch, including the
    // optional switches.
    ASSERT_TRUE(encode(Parameters::defaults(), {}, out));
    const std::string expectedXml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <BRONEK>"
        "<PARAM id=\"mass\" value=\"0\"/><PARAM id=\"lift\" value=\"0\"/><PARAM id=\"massTone\" value=\"0\"/>"
        "<PARAM id=\"massDrive\" value=\"0\"/><PARAM id=\"liftProfile\" value=\"0\"/>"
        "<PARAM id=\"liftAscend\" value=\"0\"/><PARAM id=\"massVoicing\" value=\"0\"/>"
        "<PARAM id=\"liftBloom\" value=\"1\"/><PARAM id=\"bronekEnhanced\" value=\"0\"/>"
        "<PARAM id=\"liftContrast\" value=\"0\"/></BRONEK>";
    // Compares the whole frame at once: header, XML and trailer, with the bypass byte at 3 because
    // defaults are not bypassed.
    EXPECT_EQ(out, frame(expectedXml));
    // The trailer, spelt out.
    const std::uint8_t trailer[61] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 'J', 'U', 'C', 'E', 'P', 'r', 'i', 'v', 'a', 't', 'e',
                                      'D', 'a', 't', 'a', 0, 1, 1, 'B', 'y', 'p', 'a', 's', 's', 0, 1, 1, 3, 0, 29,
                                      0, 0, 0, 0, 0, 0, 0, 'J', 'U', 'C', 'E', 'P', 'r', 'i', 'v', 'a', 't', 'e',
                                      'D', 'a', 't', 'a'};
    // Size check: 8 header bytes, plus the XML, plus the 61-byte trailer.
    ASSERT_EQ(out.size(), 8 + expectedXml.size() + 61);
    EXPECT_EQ(std::memcmp(out.data() + out.size() - 61, trailer, 61), 0);
    // The length field is read back as little-endian so the check does not depend on host byte
    // order.
    EXPECT_EQ(out[4] | out[5] << 8 | out[6] << 16 | out[7] << 24, static_cast<int>(expectedXml.size()));

    Values v = Parameters::defaults();
    v[kMass] = HostParameters::clean(kMass, 0.123f);
    v[kMassDrive] = HostParameters::clean(kMassDrive, 0.25f);
    v[kBypass] = 1.0f;
    ASSERT_TRUE(encode(v, {}, out));
    // 0.123f is widened and printed to 17 significant digits, so the text is the float's exact
    // value rather than 0.123.
    EXPECT_NE(xmlOf(out).find("<PARAM id=\"mass\" value=\"0.12300000339746475\"/>"), std::string::npos);
    // massDrive is stored in dB, mapped linearly from normalized 0..1 onto -18..18. So 0.25 gives
    // -18 + 0.25 * 36 = -9.
    EXPECT_NE(xmlOf(out).find("<PARAM id=\"massDrive\" value=\"-9\"/>"), std::string::npos);
    // Bypass on is written only to the trailer, as byte value 2.
    EXPECT_EQ(out[out.size() - 61 + kBypassByte], 2);
}

// A host that sets a locale with a decimal comma must still get documents
// with decimal points, which every reader (this one included) can read.
TEST(BronekState, WritingIgnoresTheHostsLocale) {
    vask::testing::ScopedDecimalCommaLocale locale;
    if (!locale.active()) GTEST_SKIP() << "no locale with a decimal comma installed";
    Values v = Parameters::defaults();
    v[kMassDrive] = 0.75f;
    Bytes out;
    // Only encode runs under the decimal-comma locale. The locale is restored before any check.
    const bool written = encode(v, {}, out);
    locale.restore();
    ASSERT_TRUE(written);
    EXPECT_NE(xmlOf(out).find("<PARAM id=\"massDrive\" value=\"9\"/>"), std::string::npos);
    // (0.5 + 0.1/36) * 36 - 18 = 0.1 dB. The test matches only the prefix "0.1000" because float
    // rounding changes the later digits.
    v[kMassDrive] = 0.5f + 0.1f / 36.0f;
    std::setlocale(LC_NUMERIC, locale.name().c_str());
    // The same vector is passed as both the previous document and the output, so encode must work
    // when the two alias.
    const bool rewritten = encode(v, out, out);
    locale.restore();
    ASSERT_TRUE(rewritten);
    EXPECT_NE(xmlOf(out).find("<PARAM id=\"massDrive\" value=\"0.1000"), std::string::npos) << xmlOf(out);
    EXPECT_EQ(xmlOf(out).find(','), std::string::npos) << xmlOf(out);
}

TEST(BronekState, HandMadeWrapperDocumentsLoad) {
    struct Case { const char* file; Values values; };
    const Case cases[] = {
        {"juce_defaults.vstate", Parameters::defaults()},
        {"juce_focus_bypassed.vstate",
         {0.35f, 0.72f, 0.3f, HostParameters::clean(kMassDrive, 13.5f / 36.0f), 2.0f / 3.0f, 0, 1, 0, 1, 1, 1}},
        {"juce_mass_lift_only.vstate", {1.0f, 0.25f, 0.5f, 0.5f, 0, 0, 0, 0, 0, 0, 0}},
        {"juce_foreign_elements.vstate", {0.5f, 0.5f, 0.5f, 0.5f, 1.0f, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const Bytes bytes = readFile(c.file);
        ASSERT_FALSE(bytes.empty()) << c.file;
        Document d;
        ASSERT_TRUE(decode(bytes, d)) << c.file;
        // All 11 rows are compared, so every parameter, bypass included, is checked against the
        // hand-made file.
        for (int i = 0; i < 11; ++i) EXPECT_FLOAT_EQ(d.values[i], c.values[i]) << c.file << " row " << i;
        // The decoded document keeps the raw input bytes so a later save can rewrite them.
        EXPECT_EQ(d.bytes, bytes);
        // Saving unchanged values gives the same bytes back.
        Bytes again;
        ASSERT_TRUE(encode(d.values, bytes, again));
        EXPECT_EQ(again, bytes) << c.file;
    }
}

TEST(BronekState, ForeignElementsSurviveASaveWithChanges) {
    const Bytes previous = readFile("juce_foreign_elements.vstate");
    Document d;
    ASSERT_TRUE(decode(previous, d));
    Values v = d.values;
    // Only lift changes. The expected XML below keeps the foreign Editor element, the attribute
    // order and quoting of the other PARAMs, and the ignored labBypass element, and rewrites just
    // lift's value in place.
    v[kLift] = HostParameters::clean(kLift, 0.75f);
    Bytes out;
    ASSERT_TRUE(encode(v, previous, out));
    const std::string xml = xmlOf(out);
    // Parameters absent from the file are added before the closing root tag. The optional switches
    // liftBloom, bronekEnhanced and liftContrast are not added, because their values match what an
    // absent element reads as.
    EXPECT_EQ(xml,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <BRONEK>\n  \n  \n  \n  \n  \n"
              "<Editor x=\"1\" note='a &amp; b'/>"
              "<PARAM value=\"0.5\" id=\"mass\"/>"
              "<PARAM id=\"lift\" value=\"0.75000005960464478\"/>"
              "<PARAM id=\"labBypass\" value=\"1\"/>"
              "<PARAM id=\"liftProfile\" value=\"3\"/>"
              "<PARAM id=\"massTone\" value=\"0\"/><PARAM id=\"massDrive\" value=\"0\"/>"
              "<PARAM id=\"liftAscend\" value=\"0\"/><PARAM id=\"massVoicing\" value=\"0\"/></BRONEK>");
    Document back;
    ASSERT_TRUE(decode(out, back));
    // The result must decode back to exactly the values written.
    EXPECT_EQ(back.values, v);
}

TEST(BronekState, OptionalSwitchesAreOnlyAddedWhenNeeded) {
    const Bytes previous = frame(kMinimal);
    Values v{};
    v[kMass] = 0.5f;
    Bytes out;
    // An absent liftBloom reads as 0, so a value of 0 needs no new element when a previous
    // document exists.
    ASSERT_TRUE(encode(v, previous, out));
    EXPECT_EQ(xmlOf(out).find("liftBloom"), std::string::npos);
    // Written from scratch, the same 0 is spelled out, because the full layout lists every
    // parameter.
    ASSERT_TRUE(encode(v, {}, out));
    EXPECT_NE(xmlOf(out).find("<PARAM id=\"liftBloom\" value=\"0\"/>"), std::string::npos);
    v[kLiftContrast] = 1.0f;
    // A switch whose value differs from the absent reading (liftContrast = 1) forces the element
    // to be added.
    ASSERT_TRUE(encode(v, previous, out));
    EXPECT_NE(xmlOf(out).find("<PARAM id=\"liftContrast\" value=\"1\"/>"), std::string::npos);
}

TEST(BronekState, UnchangedValuesReturnThePreviousBytesWhateverTheirDeclaration) {
    // A version 1.1 declaration, CRLF line ends and bypass byte 2 are all accepted. Unchanged
    // values must then reproduce these bytes exactly.
    const Bytes previous = frame("<?xml version='1.1' standalone='yes'?>\r\n" + kMinimal + "\r\n", 2);
    Document d;
    ASSERT_TRUE(decode(previous, d));
    EXPECT_EQ(d.values[kBypass], 1.0f);
    // The output starts non-empty to show encode replaces it entirely rather than appending.
    Bytes out = {9};
    ASSERT_TRUE(encode(d.values, previous, out));
    EXPECT_EQ(out, previous);
}

TEST(BronekState, ValueRules) {
    struct Case { const char* mass; bool ok; float normalized; };
    // Accepted values are plain decimals in 0..1, with an optional plus sign or exponent. NaN,
    // infinity, hex, padding, percent and out-of-range values are refused. Results snap to a 0.001
    // grid: 0.00049 reads as 0 and 0.0005 as 0.001.
    const Case cases[] = {
        {"1e-3", true, 0.001f}, {"0.5%", false, 0}, {"nan", false, 0}, {"inf", false, 0}, {"-0.1", false, 0},
        {"1.0001", false, 0},   {"", false, 0},     {" 0.5", false, 0}, {"+0.5", true, 0.5f}, {"0x1p-1", false, 0},
        {"1", true, 1.0f},      {"0.00049", true, 0.0f}, {"0.0005", true, 0.001f},
    };
    for (const auto& c : cases) {
        const Bytes doc = frame(std::string("<BRONEK><PARAM id=\"mass\" value=\"") + c.mass +
                                "\"/><PARAM id=\"lift\" value=\"0\"/></BRONEK>");
        Document d;
        EXPECT_EQ(decode(doc, d), c.ok) << c.mass;
        if (c.ok) { EXPECT_FLOAT_EQ(d.values[kMass], c.normalized) << c.mass; }
    }
    auto drive = [](const char* text, float& out) {
        Document d;
        // Inserts a massDrive element at offset 8, just after the 8-character opening tag
        // "<BRONEK>". out is assigned even when decode fails.
        const bool ok = decode(frame(std::string(kMinimal).insert(8, std::string("<PARAM id=\"massDrive\" value=\"") +
                                                                         text + "\"/>")),
                               d);
        out = d.values[kMassDrive];
        return ok;
    };
    float v = 0;
    // 18.05 dB lies above the +18 dB top of the range and is refused, while 17.96 is accepted.
    EXPECT_FALSE(drive("18.05", v));
    ASSERT_TRUE(drive("17.96", v));
    EXPECT_EQ(v, 1.0f);  // 18.0 dB
    ASSERT_TRUE(drive("-18", v));
    EXPECT_EQ(v, 0.0f);
}

TEST(BronekState, MissingAndDefaultedParameters) {
    Document d;
    EXPECT_FALSE(decode(frame("<BRONEK><PARAM id=\"mass\" value=\"0\"/></BRONEK>"), d));
    EXPECT_FALSE(decode(frame("<BRONEK><PARAM id=\"lift\" value=\"0\"/></BRONEK>"), d));
    ASSERT_TRUE(decode(frame(kMinimal), d));
    // Absent switches read as 0, but absent continuous parameters read as their defaults.
    EXPECT_EQ(d.values[kLiftBloom], 0.0f);  // not its default 1
    EXPECT_EQ(d.values[kMassTone], 0.5f);   // its default
    EXPECT_EQ(d.values[kMassDrive], 0.5f);
}

TEST(BronekState, RefusedDocumentsChangeNothing) {
    // substr(8) drops the opening root tag, so a prefix adds an element at the start of the root.
    // This case gives two mass elements.
    const std::string twoMass = "<BRONEK><PARAM id=\"mass\" value=\"0\"/>" + kMinimal.substr(8);
    const std::vector<std::string> xmls = {
        twoMass,
        "<BRONEk>" + kMinimal.substr(8, kMinimal.size() - 17) + "</BRONEk>",
        "<BRONEK>x" + kMinimal.substr(8),
        "<BRONEK><PARAM id=\"mass\" value=\"0\"><x/></PARAM><PARAM id=\"lift\" value=\"0\"/></BRONEK>",
        "<BRONEK><PARAM id=\"mass\" value=\"0\">1</PARAM><PARAM id=\"lift\" value=\"0\"/></BRONEK>",
        "<BRONEK><PARAM value=\"0\"/>" + kMinimal.substr(8),
        "<BRONEK><PARAM id=\"\" value=\"0\"/>" + kMinimal.substr(8),
        "<BRONEK><PARAM id=\"mass\"/><PARAM id=\"lift\" value=\"0\"/></BRONEK>",
        "<BRONEK><PARAM id=\"liftProfile\" value=\"4\"/>" + kMinimal.substr(8),
        "<BRONEK><PARAM id=\"unknown\"><child/></PARAM>" + kMinimal.substr(8),
        "<?xml version=\"1.0\"?><!-- saved --> " + kMinimal,
    };
    for (const auto& x : xmls) EXPECT_TRUE(refused(frame(x))) << x;

    // Ignored: a PARAM naming no row, labBypass included, and other elements.
    Document d;
    // Unknown ids are skipped, including the case-differing "Mass" and labBypass. Elements other
    // than PARAM are skipped along with their children.
    EXPECT_TRUE(decode(frame("<BRONEK><PARAM id=\"labBypass\" value=\"7\"/><PARAM id=\"Mass\" value=\"9\"/>"
                             "<Other><deep a='1'/></Other>" + kMinimal.substr(8)),
                       d));
    // labBypass does not set bypass. Bypass comes only from the trailer byte, which frame sets to
    // 3 here.
    EXPECT_EQ(d.values[kBypass], 0.0f);
}

TEST(BronekState, EveryCorruptedFrameByteIsRefused) {
    const Bytes good = frame(kMinimal);
    Document d;
    ASSERT_TRUE(decode(good, d));
    // Every byte of the marker, the length and the trailer (except the bypass byte's 2/3).
    const std::size_t trailerStart = 8 + kMinimal.size();
    for (std::size_t i = 0; i < good.size(); ++i) {
        if (i >= 8 && i < trailerStart) continue;
        // Each byte is flipped in its low bit and in its top bit.
        for (int delta : {1, 0x80}) {
            Bytes bad = good;
            bad[i] = static_cast<std::uint8_t>(bad[i] ^ delta);
            // 3 ^ 1 = 2 is the valid bypassed value, so that single flip is skipped. 3 ^ 0x80 is
            // still expected to be refused.
            if (i == trailerStart + kBypassByte && bad[i] == 2) continue;
            EXPECT_TRUE(refused(bad)) << "byte " << i;
        }
    }
    Bytes bypass = good;
    bypass[trailerStart + kBypassByte] = 2;
    ASSERT_TRUE(decode(bypass, d));
    EXPECT_EQ(d.values[kBypass], 1.0f);
    bypass[trailerStart + kBypassByte] = 4;
    EXPECT_TRUE(refused(bypass));
    // Every XML byte replaced by a control byte.
    for (std::size_t i = 8; i < trailerStart; ++i) {
        Bytes bad = good;
        bad[i] = 0x01;
        EXPECT_TRUE(refused(bad)) << "xml byte " << i;
    }
}

TEST(BronekState, SizeLimits) {
    // L = 16384 exactly: padded with whitespace after the root.
    std::string big = kMinimal + std::string(kMaxXml - kMinimal.size(), ' ');
    Bytes doc = frame(big);
    // 8 + 16384 + 61 = 16453 bytes, the largest frame decode accepts.
    EXPECT_EQ(doc.size(), 16453u);
    Document d;
    EXPECT_TRUE(decode(doc, d));
    // One more byte of XML, 16385 in all, is refused.
    EXPECT_TRUE(refused(frame(big + " ")));
    Bytes longer = frame(kMinimal);
    longer.push_back(0);
    EXPECT_TRUE(refused(longer));
    Bytes shorter = frame(kMinimal);
    shorter.pop_back();
    EXPECT_TRUE(refused(shorter));
    EXPECT_TRUE(refused({}));
    // A header declaring zero-length XML, with one stray byte, is refused just as a frame with
    // empty XML is.
    EXPECT_TRUE(refused({'V', 'C', '2', '!', 0, 0, 0, 0, 0}));
    Bytes zeroLength = frame("");
    EXPECT_TRUE(refused(zeroLength));
}

TEST(BronekState, EncodeRefusesBadValuesAndInvalidPrevious) {
    Bytes out = {7};
    Values v = Parameters::defaults();
    v[3] = 1.5f;
    // Out-of-range and NaN values make encode fail, and so does an undecodable previous document.
    // In each case out keeps its prior contents.
    EXPECT_FALSE(encode(v, {}, out));
    v[3] = std::nanf("");
    EXPECT_FALSE(encode(v, {}, out));
    v[3] = 0.5f;
    EXPECT_FALSE(encode(v, Bytes{1, 2, 3}, out));
    EXPECT_EQ(out, Bytes{7});
    // A rewritten document that grows beyond 16384 bytes of XML fails.
    std::string filler = "<BRONEK>" + std::string(kMaxXml - kMinimal.size() - 40, ' ') + kMinimal.substr(8);
    const Bytes previous = frame(filler);
    Document d;
    ASSERT_TRUE(decode(previous, d));
    v = d.values;
    v[kMassTone] = 0.75f;
    EXPECT_FALSE(encode(v, previous, out));
    EXPECT_EQ(out, Bytes{7});
}

// A stream that hands out its bytes in pieces, for readStream.
VASK_COM_CLASS_BEGIN
class PieceStream : public Steinberg::IBStream {
public:
    // The stream serves at most piece bytes per read and returns result on every call, so read
    // status handling can be tested apart from data delivery.
    PieceStream(Bytes data, int piece, Steinberg::tresult result = Steinberg::kResultOk)
        : data_(std::move(data)), piece_(piece), result_(result) {}
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    // Counting is faked: instances live on the test's stack and are never freed through release.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
    // Each read is counted so the test can bound how long readStream keeps pulling.
    Steinberg::tresult PLUGIN_API read(void* buffer, Steinberg::int32 n, Steinberg::int32* got) override {
        ++reads;
        // Endless mode delivers one space per call forever, to test that reading stops at a size
        // limit.
        if (endless) {
            *got = 1;
            static_cast<std::uint8_t*>(buffer)[0] = ' ';
            return result_;
        }
        // Each read takes the smallest of the request, the piece size and the bytes remaining, so
        // past the end it reports 0 bytes.
        const std::size_t k = std::min<std::size_t>({static_cast<std::size_t>(n), static_cast<std::size_t>(piece_),
                                                     data_.size() - pos_});
        if (k > 0) std::memcpy(buffer, data_.data() + pos_, k);
        pos_ += k;
        *got = overReport ? 300 : static_cast<Steinberg::int32>(k);
        return result_;
    }
    Steinberg::tresult PLUGIN_API write(void*, Steinberg::int32, Steinberg::int32*) override { return Steinberg::kResultFalse; }
    Steinberg::tresult PLUGIN_API seek(Steinberg::int64, Steinberg::int32, Steinberg::int64*) override { return Steinberg::kResultFalse; }
    Steinberg::tresult PLUGIN_API tell(Steinberg::int64*) override { return Steinberg::kResultFalse; }
    bool endless = false;
    bool overReport = false;
    int reads = 0;

private:
    Bytes data_;
    std::size_t pos_ = 0;
    int piece_;
    Steinberg::tresult result_;
};
VASK_COM_CLASS_END

TEST(BronekState, ReadStream) {
    const Bytes doc = readFile("juce_focus_bypassed.vstate");
    // Piece sizes of 1, 7 and 256 bytes must all assemble the same document.
    for (int piece : {1, 7, 256}) {
        PieceStream s(doc, piece);
        Document d;
        ASSERT_TRUE(readStream(&s, d)) << piece;
        EXPECT_EQ(d.bytes, doc);
    }
    PieceStream falseResult(doc, 256, Steinberg::kResultFalse);
    Document d;
    // kResultFalse on each read still counts as success when the data arrives. An error code such
    // as kInternalError does not.
    EXPECT_TRUE(readStream(&falseResult, d));
    PieceStream failing(doc, 256, Steinberg::kInternalError);
    EXPECT_FALSE(readStream(&failing, d));
    PieceStream over(doc, 256);
    over.overReport = true;
    EXPECT_FALSE(readStream(&over, d));
    PieceStream endless(doc, 256);
    endless.endless = true;
    EXPECT_FALSE(readStream(&endless, d));
    // A maximum frame is 16453 bytes, so with one byte per read, readStream must give up within
    // one read past that.
    EXPECT_LE(endless.reads, 16454);
    std::string big = kMinimal + std::string(kMaxXml - kMinimal.size(), ' ');
    Bytes tooBig = frame(big);
    // A frame with one extra trailing byte, 16454 in all, must be refused when read from a stream.
    tooBig.push_back(0);
    PieceStream large(tooBig, 256);
    EXPECT_FALSE(readStream(&large, d));
    EXPECT_FALSE(readStream(nullptr, d));
    PieceStream empty(Bytes{}, 256);
    EXPECT_FALSE(readStream(&empty, d));
}

}  // namespace
