// The generic factory and the module use counter, over two small stand-in
// classes that count their live instances.
#include "foundation/com_class.h"
#include "foundation/factory.h"
#include "foundation/module_entry.h"

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using namespace Steinberg;

namespace {

// Counts fake objects alive across every test; the constructor raises it and the destructor lowers
// it, so a zero after a test means each instance made in that test was destroyed.
std::atomic<int> liveObjects{0};

// A stand-in object that answers exactly one interface besides FUnknown.
VASK_COM_CLASS_BEGIN
template <class Interface>
class Counted : public Interface {
public:
    // refs starts at 1, so whoever calls new owns one reference and a single release destroys the
    // object.
    Counted() { ++liveObjects; }
    // A null out-pointer is refused before anything is written; otherwise the output is cleared
    // first, so a refused interface leaves null behind, and a match adds the reference the caller
    // must release.
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (!obj) return kInvalidArgument;
        *obj = nullptr;
        // For Counted<FUnknown> both checks name the same id, so that class answers FUnknown
        // alone.
        if (FUnknownPrivate::iidEqual(iid, Interface::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
            addRef();
            *obj = static_cast<Interface*>(this);
            return kResultOk;
        }
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++refs; }
    // The decremented count is kept in n because at zero the object deletes itself, and refs can
    // no longer be read.
    uint32 PLUGIN_API release() override {
        const uint32 n = --refs;
        if (n == 0) delete this;
        return n;
    }
    std::atomic<uint32> refs{1};

protected:
    // Protected, so these objects end only through release reaching zero.
    virtual ~Counted() { --liveObjects; }
};

// Minimal concrete classes: only their FUnknown part is ever used here.
struct FakeProcessor : Counted<FUnknown> {};
// Overrides the two IPluginBase methods so the class is concrete; both just succeed.
struct FakeController : Counted<IPluginBase> {
    tresult PLUGIN_API initialize(FUnknown*) override { return kResultOk; }
    tresult PLUGIN_API terminate() override { return kResultOk; }
};
VASK_COM_CLASS_END

struct TestDescriptor {
    static constexpr const char* vendor = "Pellory";
    static constexpr const char* url = "";
    static constexpr const char* email = "";
    static constexpr int32 flags = PFactoryInfo::kUnicode;
    // Class 0 of the factory; its cid, category, name and other fields are what the createInstance
    // and getClassInfo2 tests read back.
    static constexpr vask::foundation::ClassDescription processorClass{
        INLINE_UID(0xABCDEF01, 0x9182FAEB, 0x506C7279, 0x566C6174), "Audio Module Class", "Test Module",
        PClassInfo::kManyInstances, 0, "Fx|Dynamics", "Pellory", "0.5.0", "VST 3.8"};
    // Class 1; only its cid and category are checked.
    static constexpr vask::foundation::ClassDescription controllerClass{
        INLINE_UID(0xABCDEF01, 0x1234ABCD, 0x506C7279, 0x566C6174), "Component Controller Class", "Test Module",
        PClassInfo::kManyInstances, 0, "Fx|Dynamics", "Pellory", "0.5.0", "VST 3.8"};
};

using TestFactory = vask::foundation::Factory<TestDescriptor, FakeProcessor, FakeController>;

// Gives each test a new factory and an IPluginFactory2 view of it, and checks at the end that the
// test body returned every reference it took.
struct FactoryFixture : ::testing::Test {
    void SetUp() override {
        factory = vask::foundation::newPluginFactory<TestFactory>();
        ASSERT_NE(factory, nullptr);
        // This query adds a second reference to the factory, held in factory2 and dropped first in
        // TearDown.
        ASSERT_EQ(factory->queryInterface(IPluginFactory2::iid, reinterpret_cast<void**>(&factory2)), kResultOk);
        // liveObjects is global, so it is zeroed here to count only the fakes made during this
        // test.
        liveObjects = 0;
    }
    void TearDown() override {
        factory2->release();
        // The factory's own reference must be the last one, so 0 here means every extra reference
        // a test took was released.
        EXPECT_EQ(factory->release(), 0u);
        EXPECT_EQ(liveObjects.load(), 0);
    }
    IPluginFactory* factory = nullptr;
    IPluginFactory2* factory2 = nullptr;
};

}  // namespace

TEST(ModuleEntry, CountsUsersAndNeverGoesBelowZero) {
    using vask::foundation::enterModule;
    using vask::foundation::leaveModule;
    using vask::foundation::moduleUsers;
    // moduleUsers is shared by every test, so it is zeroed first.
    moduleUsers = 0;
    // Leaving with no users is refused and does not drive the count below zero.
    EXPECT_FALSE(leaveModule());
    EXPECT_EQ(moduleUsers.load(), 0);
    EXPECT_TRUE(enterModule());
    EXPECT_TRUE(enterModule());
    EXPECT_TRUE(leaveModule());
    EXPECT_TRUE(leaveModule());
    EXPECT_FALSE(leaveModule());
    EXPECT_EQ(moduleUsers.load(), 0);
}

TEST(ModuleEntry, CountsExactlyUnderContention) {
    using vask::foundation::moduleUsers;
    moduleUsers = 0;
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Each pass enters once and leaves twice. However the threads interleave, each
            // accepted leave matches one enter, so of 160000 leaves against 80000 enters exactly
            // 80000 are refused and the count ends at 0.
            for (int i = 0; i < 20000; ++i) {
                vask::foundation::enterModule();
                if (!vask::foundation::leaveModule()) ++refused;
                if (!vask::foundation::leaveModule()) ++refused;  // one too many
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(moduleUsers.load(), 0);
    EXPECT_EQ(refused.load(), 4 * 20000);
}

// Each call returns a separate object with one reference: addRef gives 2, and two releases bring
// it to 0.
TEST(Factory, EveryCallMakesADistinctFactoryWithOneReference) {
    IPluginFactory* a = vask::foundation::newPluginFactory<TestFactory>();
    IPluginFactory* b = vask::foundation::newPluginFactory<TestFactory>();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->addRef(), 2u);
    EXPECT_EQ(a->release(), 1u);
    EXPECT_EQ(a->release(), 0u);
    EXPECT_EQ(b->release(), 0u);
}

TEST_F(FactoryFixture, QueryInterfaceAnswersTheFactoryInterfacesOnly) {
    // A non-null start value, so the test can see that a refused query clears the out-pointer.
    void* obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->queryInterface(FUnknown::iid, nullptr), kInvalidArgument);
    EXPECT_EQ(factory->queryInterface(Vst::IComponent::iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    // IPluginFactory2 is answered in SetUp, but IPluginFactory3 is refused.
    EXPECT_EQ(factory->queryInterface(IPluginFactory3::iid, &obj), kNoInterface);
    EXPECT_EQ(factory->queryInterface(FUnknown::iid, &obj), kResultOk);
    EXPECT_EQ(obj, factory);
    // The successful FUnknown query added a reference; releasing it lets TearDown's count reach 0.
    factory->release();
}

TEST_F(FactoryFixture, DescribesTwoClassesAndRefusesBadIndices) {
    PFactoryInfo fi;
    // Filling with 0x55 exposes any byte the factory leaves unwritten; zeros in the last byte of
    // url and of the PClassInfo2 fields show that whole fields are cleared, not only the
    // terminator.
    std::memset(static_cast<void*>(&fi), 0x55, sizeof(fi));
    EXPECT_EQ(factory->getFactoryInfo(nullptr), kInvalidArgument);
    ASSERT_EQ(factory->getFactoryInfo(&fi), kResultOk);
    EXPECT_STREQ(fi.vendor, "Pellory");
    EXPECT_STREQ(fi.url, "");
    EXPECT_EQ(fi.url[PFactoryInfo::kURLSize - 1], 0);
    EXPECT_EQ(fi.flags, 16);

    // With two classes the valid indices are 0 and 1, so 2 and -1 are refused, and so is a null
    // out-pointer.
    EXPECT_EQ(factory->countClasses(), 2);
    PClassInfo ci;
    EXPECT_EQ(factory->getClassInfo(2, &ci), kInvalidArgument);
    EXPECT_EQ(factory->getClassInfo(-1, &ci), kInvalidArgument);
    EXPECT_EQ(factory->getClassInfo(0, nullptr), kInvalidArgument);
    ASSERT_EQ(factory->getClassInfo(1, &ci), kResultOk);
    EXPECT_STREQ(ci.category, "Component Controller Class");
    // All 16 bytes of the returned cid must equal this table.
    const unsigned char controllerBytes[16] = {0xAB, 0xCD, 0xEF, 0x01, 0x12, 0x34, 0xAB, 0xCD,
                                               'P',  'l',  'r',  'y',  'V',  'l',  'a',  't'};
    EXPECT_EQ(std::memcmp(ci.cid, controllerBytes, 16), 0);

    PClassInfo2 c2;
    std::memset(static_cast<void*>(&c2), 0x55, sizeof(c2));
    EXPECT_EQ(factory2->getClassInfo2(-1, &c2), kInvalidArgument);
    EXPECT_EQ(factory2->getClassInfo2(0, nullptr), kInvalidArgument);
    // Index 0 is the processor class; each of its descriptor fields is checked as copied.
    ASSERT_EQ(factory2->getClassInfo2(0, &c2), kResultOk);
    EXPECT_STREQ(c2.category, "Audio Module Class");
    EXPECT_STREQ(c2.name, "Test Module");
    EXPECT_EQ(c2.cardinality, PClassInfo::kManyInstances);
    EXPECT_EQ(c2.classFlags, 0u);
    EXPECT_STREQ(c2.subCategories, "Fx|Dynamics");
    EXPECT_STREQ(c2.vendor, "Pellory");
    EXPECT_STREQ(c2.version, "0.5.0");
    EXPECT_STREQ(c2.sdkVersion, "VST 3.8");
    EXPECT_EQ(c2.name[PClassInfo::kNameSize - 1], 0);  // rest of the field zeroed
    EXPECT_EQ(c2.sdkVersion[PClassInfo2::kVersionSize - 1], 0);
}

TEST_F(FactoryFixture, CreateInstanceRefusalsLeaveNothingAlive) {
    const TUID& pid = TestDescriptor::processorClass.cid;
    const TUID& cid = TestDescriptor::controllerClass.cid;
    // A cid that neither class has.
    const TUID unknown = INLINE_UID(1, 2, 3, 4);

    void* obj = reinterpret_cast<void*>(0x1234);
    // A null iid is refused before the out-pointer is written, so it keeps 0x1234.
    EXPECT_EQ(factory->createInstance(pid, nullptr, &obj), kInvalidArgument);
    EXPECT_EQ(obj, reinterpret_cast<void*>(0x1234));  // untouched
    EXPECT_EQ(factory->createInstance(pid, FUnknown::iid, nullptr), kInvalidArgument);
    EXPECT_EQ(factory->createInstance(nullptr, FUnknown::iid, &obj), kInvalidArgument);

    // An unknown cid still clears the out-pointer.
    EXPECT_EQ(factory->createInstance(unknown, FUnknown::iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);

    obj = reinterpret_cast<void*>(0x1234);
    // Right class, wrong interface: the fake processor answers only FUnknown and the controller
    // only FUnknown and IPluginBase, so both requests are refused, and liveObjects at 0 shows
    // nothing made for them survives.
    EXPECT_EQ(factory->createInstance(pid, Vst::IEditController::iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(factory->createInstance(cid, Vst::IAudioProcessor::iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(liveObjects.load(), 0);
}

TEST_F(FactoryFixture, CreateInstanceHandsOverExactlyOneReference) {
    FUnknown* p = nullptr;
    // Each successful createInstance leaves one live fake, and a first release returning 0 shows
    // the caller got the only reference.
    ASSERT_EQ(factory->createInstance(TestDescriptor::processorClass.cid, FUnknown::iid, reinterpret_cast<void**>(&p)),
              kResultOk);
    IPluginBase* c = nullptr;
    ASSERT_EQ(factory->createInstance(TestDescriptor::controllerClass.cid, IPluginBase::iid,
                                      reinterpret_cast<void**>(&c)),
              kResultOk);
    EXPECT_EQ(liveObjects.load(), 2);
    EXPECT_EQ(p->release(), 0u);
    EXPECT_EQ(c->release(), 0u);
    EXPECT_EQ(liveObjects.load(), 0);
}
