// The frame record: a host list that held the previous frame and was given
// only the values its record found changed holds exactly what a fresh list
// given the whole frame holds, over a sequence of frames that change
// values, drop, add, retype, resize and reorder keys; unchanged values are
// not set again; a full record refuses more keys.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "hosting/attribute_list.h"
#include "tavro/processor/telemetry/frame_record.h"

namespace tavro::vst3 {
namespace {

using namespace Steinberg;
using HostedList = vask::hosting::AttributeList;
using vask::hosting::IPtr;

// What a list holds, comparable: key, type and the value's bytes.
struct Held {
    std::string key;
    HostedList::Type type;
    std::vector<std::uint8_t> bytes;
    bool operator==(const Held&) const = default;
};

std::vector<Held> contentOf(HostedList& list) {
    std::vector<Held> out;
    for (const std::string& key : list.keys()) {
        Held h{key, *list.typeOf(key), {}};
        if (h.type == HostedList::Type::Int) {
            int64 v = 0;
            list.getInt(key.c_str(), v);
            h.bytes.resize(sizeof v);
            std::memcpy(h.bytes.data(), &v, sizeof v);
        } else if (h.type == HostedList::Type::Float) {
            double v = 0;
            list.getFloat(key.c_str(), v);
            h.bytes.resize(sizeof v);
            std::memcpy(h.bytes.data(), &v, sizeof v);
        } else if (h.type == HostedList::Type::Binary) {
            h.bytes = *list.binary(key);
        } else {
            const std::u16string s = *list.string(key);
            h.bytes.resize(s.size() * 2);
            std::memcpy(h.bytes.data(), s.data(), h.bytes.size());
        }
        out.push_back(std::move(h));
    }
    return out;
}

// Counts the setter calls that reach a list.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class CountingList final : public Vst::IAttributeList {
public:
    explicit CountingList(Vst::IAttributeList& inner) : inner_(inner) {}
    tresult PLUGIN_API setInt(AttrID id, int64 v) override { return ++sets, inner_.setInt(id, v); }
    tresult PLUGIN_API getInt(AttrID id, int64& v) override { return inner_.getInt(id, v); }
    tresult PLUGIN_API setFloat(AttrID id, double v) override { return ++sets, inner_.setFloat(id, v); }
    tresult PLUGIN_API getFloat(AttrID id, double& v) override { return inner_.getFloat(id, v); }
    tresult PLUGIN_API setString(AttrID id, const Vst::TChar* s) override { return ++sets, inner_.setString(id, s); }
    tresult PLUGIN_API getString(AttrID id, Vst::TChar* s, uint32 n) override { return inner_.getString(id, s, n); }
    tresult PLUGIN_API setBinary(AttrID id, const void* d, uint32 n) override { return ++sets, inner_.setBinary(id, d, n); }
    tresult PLUGIN_API getBinary(AttrID id, const void*& d, uint32& n) override { return inner_.getBinary(id, d, n); }
    tresult PLUGIN_API queryInterface(const TUID, void**) override { return kNoInterface; }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    int sets = 0;

private:
    Vst::IAttributeList& inner_;
};
#pragma GCC diagnostic pop

// A frame like the telemetry frame's: a few ints, a float, a spectrum-sized
// block and a string, with knobs that change values and the layout.
struct Frame {
    std::int64_t ticket = 1;
    double rate = 48000.0;
    float first = -160.0f;     // the block's first value
    bool withOptional = true;  // an optional key between others
    bool extraKey = false;     // one key more at the end
    bool rateAsInt = false;    // the same key with another type
    std::size_t blockValues = 1025;
    bool swapped = false;  // two keys in the other order
    std::u16string name = u"ref";

    void write(Vst::IAttributeList& l) const {
        std::vector<float> block(blockValues, -160.0f);
        block[0] = first;
        l.setInt("ticket", ticket);
        if (swapped) {
            l.setInt("running", 1);
            l.setInt("channels", 2);
        } else {
            l.setInt("channels", 2);
            l.setInt("running", 1);
        }
        // (A NaN rate has no integer form: -1 stands for it.)
        if (rateAsInt) l.setInt("rate", std::isnan(rate) ? int64{-1} : static_cast<int64>(rate));
        else l.setFloat("rate", rate);
        if (withOptional) l.setFloat("gate-reduction-db", 3.5);
        l.setBinary("pre", block.data(), static_cast<uint32>(block.size() * sizeof(float)));
        l.setString("reference-name", name.c_str());
        l.setInt("sequence", ticket + 100);
        if (extraKey) l.setInt("eq-spectral-gain-count", 1025);
    }
};

TEST(FrameRecord, TheKeptListBecomesEachFrameAsAFreshListWould) {
    const double nan1 = std::numeric_limits<double>::quiet_NaN();
    double nan2 = nan1;
    std::uint64_t bits = 0;
    std::memcpy(&bits, &nan2, sizeof bits);
    bits ^= 1;  // another NaN payload
    std::memcpy(&nan2, &bits, sizeof bits);

    struct Step {
        const char* what;
        std::function<void(Frame&)> change;
        bool sameLayout;
        std::size_t changed;  // keys set again when the layout stays
    };
    const std::vector<Step> steps = {
        {"the first frame", [](Frame&) {}, false, 0},
        {"the same frame again", [](Frame&) {}, true, 0},
        {"a new ticket (two ints)", [](Frame& f) { f.ticket = 2; }, true, 2},
        {"0.0", [](Frame& f) { f.rate = 0.0; }, true, 1},
        {"-0.0 after 0.0", [](Frame& f) { f.rate = -0.0; }, true, 1},
        {"a NaN", [&](Frame& f) { f.rate = nan1; }, true, 1},
        {"the same NaN", [](Frame&) {}, true, 0},
        {"another NaN payload", [&](Frame& f) { f.rate = nan2; }, true, 1},
        {"one value of the block", [](Frame& f) { f.first = -12.0f; }, true, 1},
        {"another string", [](Frame& f) { f.name = u"rex"; }, true, 1},
        {"an optional key dropped", [](Frame& f) { f.withOptional = false; }, false, 0},
        {"the same without it", [](Frame&) {}, true, 0},
        {"the optional key back", [](Frame& f) { f.withOptional = true; }, false, 0},
        {"a key more at the end", [](Frame& f) { f.extraKey = true; }, false, 0},
        {"the key at the end dropped", [](Frame& f) { f.extraKey = false; }, false, 0},
        {"a key of another type", [](Frame& f) { f.rateAsInt = true; }, false, 0},
        {"a block of another size", [](Frame& f) { f.blockValues = 513; }, false, 0},
        {"two keys swapped", [](Frame& f) { f.swapped = true; }, false, 0},
        {"a value after the swap", [](Frame& f) { f.ticket = 9; }, true, 2},
    };

    auto written = std::make_unique<FrameRecord>();
    auto held = std::make_unique<FrameRecord>();  // what `kept` holds
    IPtr<HostedList> kept;
    Frame frame;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change(frame);
        written->clear();
        frame.write(*written);
        EXPECT_EQ(held->sameLayout(*written), step.sameLayout);
        const bool same = held->take(*written);
        EXPECT_EQ(same, step.sameLayout);
        if (!same) {
            kept = HostedList::create();
            EXPECT_EQ(held->changedCount(), held->keyCount());
        } else {
            EXPECT_EQ(held->changedCount(), step.changed);
        }
        ASSERT_TRUE(held->writeTo(*kept, !same));

        IPtr<HostedList> fresh = HostedList::create();
        frame.write(*fresh);
        EXPECT_EQ(contentOf(*kept), contentOf(*fresh));
        EXPECT_EQ(held->keyCount(), fresh->size());
    }
}

TEST(FrameRecord, OnlyChangedValuesReachTheList) {
    auto written = std::make_unique<FrameRecord>();
    auto held = std::make_unique<FrameRecord>();
    IPtr<HostedList> list = HostedList::create();
    Frame frame;
    frame.write(*written);
    ASSERT_FALSE(held->take(*written));
    CountingList whole(*list);
    ASSERT_TRUE(held->writeTo(whole, true));
    EXPECT_EQ(whole.sets, 8);

    frame.ticket = 5;
    written->clear();
    frame.write(*written);
    ASSERT_TRUE(held->take(*written));
    CountingList delta(*list);
    ASSERT_TRUE(held->writeTo(delta, false));
    EXPECT_EQ(delta.sets, 2);  // "ticket" and "sequence"

    // The record reads back as the frame.
    int64 v = 0;
    ASSERT_EQ(held->getInt("sequence", v), kResultOk);
    EXPECT_EQ(v, 105);
    const void* data = nullptr;
    uint32 size = 0;
    ASSERT_EQ(held->getBinary("pre", data, size), kResultOk);
    EXPECT_EQ(size, 1025u * sizeof(float));
    double d = 0;
    EXPECT_NE(held->getFloat("ticket", d), kResultOk);  // an int, not a float
    EXPECT_NE(held->getInt("missing", v), kResultOk);
}

TEST(FrameRecord, AClearedRecordHasNoLayoutAndAFullRecordRefuses) {
    auto written = std::make_unique<FrameRecord>();
    auto held = std::make_unique<FrameRecord>();
    Frame frame;
    frame.write(*written);
    held->take(*written);
    EXPECT_TRUE(held->sameLayout(*written));
    held->clear();
    EXPECT_FALSE(held->sameLayout(*written));
    EXPECT_FALSE(held->take(*written));

    written->clear();
    std::vector<std::string> keys;
    for (std::size_t i = 0; i <= FrameRecord::kMaxKeys; ++i) keys.push_back("k" + std::to_string(i));
    for (std::size_t i = 0; i < FrameRecord::kMaxKeys; ++i) EXPECT_EQ(written->setInt(keys[i].c_str(), 1), kResultOk);
    EXPECT_EQ(written->setInt(keys.back().c_str(), 1), kOutOfMemory);

    written->clear();
    std::vector<std::uint8_t> big(FrameRecord::kMaxBytes / 2, 7);
    EXPECT_EQ(written->setBinary("a", big.data(), static_cast<uint32>(big.size())), kResultOk);
    EXPECT_EQ(written->setBinary("b", big.data(), static_cast<uint32>(big.size())), kResultOk);
    EXPECT_EQ(written->setBinary("c", big.data(), 1), kOutOfMemory);
    EXPECT_EQ(written->setBinary(nullptr, big.data(), 1), kInvalidArgument);
}

}  // namespace
}  // namespace tavro::vst3
