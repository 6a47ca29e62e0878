/*
 * Tests the host's attribute list, message and host application objects through their SDK
 * interfaces. Each test makes its objects with create() and checks the tresult codes for good
 * input, wrong types, missing keys, null arguments and injected allocation failures. The host
 * application test also follows createInstance for known and unknown class ids, checks that a
 * refused or failed request leaves the out-pointer null, and reaches the plug-in interface support
 * object through queryInterface.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "hosting/attribute_list.h"
#include "hosting/host_application.h"
#include "hosting/message.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace vask::hosting;

// Stores one value of each of the four types, reads each back, and then checks which calls are
// refused.
TEST(AttributeList, StoresEachTypeAndRefusesTheWrongType) {
    auto list = AttributeList::create();
    EXPECT_EQ(list->setInt("i", -5), kResultOk);
    EXPECT_EQ(list->setFloat("f", 0.25), kResultOk);
    // The text has a non-ASCII character, so the u16string comparison after getString shows that
    // it survives the round trip.
    EXPECT_EQ(list->setString("s", reinterpret_cast<const TChar*>(u"h\u00e9llo")), kResultOk);
    // The bytes include a zero, so a copy that stopped at the first zero byte would fail the
    // four-byte memcmp below.
    const std::uint8_t bytes[] = {1, 2, 0, 255};
    EXPECT_EQ(list->setBinary("b", bytes, sizeof bytes), kResultOk);

    int64 i = 0;
    double f = 0;
    TChar s[16] = {};
    const void* data = nullptr;
    uint32 size = 0;
    EXPECT_EQ(list->getInt("i", i), kResultOk);
    EXPECT_EQ(i, -5);
    EXPECT_EQ(list->getFloat("f", f), kResultOk);
    EXPECT_EQ(f, 0.25);
    // The size passed is in bytes: sizeof s is 32, which is room for 16 TChars.
    EXPECT_EQ(list->getString("s", s, sizeof s), kResultOk);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(s)), u"h\u00e9llo");
    ASSERT_EQ(list->getBinary("b", data, size), kResultOk);
    ASSERT_EQ(size, 4u);
    EXPECT_EQ(std::memcmp(data, bytes, 4), 0);

    // Wrong type, missing key and null arguments.
    EXPECT_EQ(list->getInt("f", i), kResultFalse);
    EXPECT_EQ(list->getFloat("i", f), kResultFalse);
    // The type check covers binary reads too, so the string key is refused.
    EXPECT_EQ(list->getBinary("s", data, size), kResultFalse);
    EXPECT_EQ(list->getInt("missing", i), kResultFalse);
    EXPECT_EQ(list->setInt(nullptr, 1), kInvalidArgument);
    EXPECT_EQ(list->setString("s", nullptr), kInvalidArgument);
    EXPECT_EQ(list->setBinary("b", nullptr, 3), kInvalidArgument);
    // A null data pointer is refused only when the size is nonzero; an empty binary value with
    // null data is accepted.
    EXPECT_EQ(list->setBinary("empty", nullptr, 0), kResultOk);
    EXPECT_EQ(list->getString("s", nullptr, 8), kInvalidArgument);

    // Overwriting changes the type.
    EXPECT_EQ(list->setFloat("i", 1.5), kResultOk);
    // typeOf reports the type of the last set, so a key is not bound to the type it was first
    // given.
    EXPECT_EQ(list->typeOf("i"), AttributeList::Type::Float);
}

TEST(AttributeList, GetStringCutsToTheBufferAndTerminates) {
    auto list = AttributeList::create();
    list->setString("s", reinterpret_cast<const TChar*>(u"abcdef"));
    TChar small[4];
    // Filling the buffer with 0x7f shows that getString writes the terminator itself rather than
    // relying on zeroed memory.
    std::memset(small, 0x7f, sizeof small);
    // sizeof small is 8 bytes, which is 4 TChars: three characters plus the terminator, so
    // "abcdef" comes back as "abc".
    ASSERT_EQ(list->getString("s", small, sizeof small), kResultOk);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(small)), u"abc");
    TChar none[1];
    // One byte is less than a single TChar, so not even the terminator fits and the call is
    // refused.
    EXPECT_EQ(list->getString("s", none, 1), kInvalidArgument);  // not even room for the terminator
}

TEST(AttributeList, InjectedFailureLeavesTheListUnchanged) {
    auto list = AttributeList::create();
    list->setInt("a", 1);
    // Only the next set fails with kOutOfMemory; the old value 1 survives it, and the set after it
    // succeeds again.
    list->failNextSets(1);
    EXPECT_EQ(list->setInt("a", 2), kOutOfMemory);
    int64 v = 0;
    list->getInt("a", v);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(list->setInt("a", 3), kResultOk);
}

TEST(HostApplication, CreatesMessagesAndListsOnlyForKnownClasses) {
    auto host = HostApplication::create();
    String128 name{};
    ASSERT_EQ(host->getName(name), kResultOk);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(name)), u"Vaskaudio host");

    TUID messageCid, listCid, componentCid;
    std::memcpy(messageCid, IMessage::iid.toTUID(), 16);
    std::memcpy(listCid, IAttributeList::iid.toTUID(), 16);
    std::memcpy(componentCid, IHostApplication::iid.toTUID(), 16);

    // The pointer is seeded with a non-null value, so a call that failed without writing obj would
    // be visible.
    void* obj = reinterpret_cast<void*>(1);
    ASSERT_EQ(host->createInstance(messageCid, messageCid, &obj), kResultOk);
    auto message = owned(static_cast<IMessage*>(obj));
    message->setMessageID("x.y");
    EXPECT_STREQ(message->getMessageID(), "x.y");
    ASSERT_NE(message->getAttributes(), nullptr);
    EXPECT_EQ(message->getAttributes()->setInt("k", 1), kResultOk);

    ASSERT_EQ(host->createInstance(listCid, listCid, &obj), kResultOk);
    // owned adopts the reference that createInstance returned, and the temporary releases it at
    // the end of the statement.
    owned(static_cast<IAttributeList*>(obj));

    obj = reinterpret_cast<void*>(1);
    // The host application's own iid is not a class the host creates.
    EXPECT_EQ(host->createInstance(componentCid, componentCid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    // A message asked for as an attribute list is refused and not leaked.
    EXPECT_EQ(host->createInstance(messageCid, listCid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(host->createInstance(messageCid, messageCid, nullptr), kInvalidArgument);

    host->failNextCreates(1);
    EXPECT_EQ(host->createInstance(messageCid, messageCid, &obj), kOutOfMemory);
    EXPECT_EQ(obj, nullptr);
    // The counters show only successful creations: the first message and the one list. The refused
    // message request and the injected failure add nothing.
    EXPECT_EQ(host->messagesCreated(), 1);
    EXPECT_EQ(host->attributeListsCreated(), 1);

    // IPlugInterfaceSupport is found through the host context.
    IPlugInterfaceSupport* support = nullptr;
    // The reference that queryInterface returns is dropped by the release call at the end of the
    // test.
    ASSERT_EQ(host->queryInterface(IPlugInterfaceSupport::iid, reinterpret_cast<void**>(&support)), kResultOk);
    EXPECT_EQ(support->isPlugInterfaceSupported(IEditController::iid.toTUID()), kResultTrue);
    EXPECT_EQ(support->isPlugInterfaceSupported(IHostApplication::iid.toTUID()), kResultFalse);
    support->release();
}

TEST(Message, IdIsNullUntilSet) {
    auto message = Message::create();
    EXPECT_EQ(message->getMessageID(), nullptr);
    message->setMessageID("a");
    // Setting a null id clears the id that was set before.
    message->setMessageID(nullptr);
    EXPECT_EQ(message->getMessageID(), nullptr);
}
