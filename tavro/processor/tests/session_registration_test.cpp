// The processor component in the process's session registry: registered by
// initialize with keys counting up, out by terminate or the last release,
// registered anew with a new key after re-initialising, several instances
// at once from several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "hosting/host_application.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "tavro/processor/processor.h"
#include "tavro/processor/session/session_registry.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using vask::hosting::IPtr;
using vask::hosting::owned;

namespace {

// The keys of every registered instance, seen through an entry of the test's own.
std::vector<std::uint64_t> registeredKeys() {
    tavro::native::SessionMembership observer;
    observer.join();
    std::vector<std::uint64_t> keys;
    for (const auto& instance : tavro::native::sessionRegistry().listInstances(observer.key()))
        if (instance.key != observer.key()) keys.push_back(instance.key);
    return keys;
}

std::uint64_t newestKey() {
    const auto keys = registeredKeys();
    return keys.empty() ? 0 : *std::max_element(keys.begin(), keys.end());
}

TEST(ProcessorSessionRegistry, InitializeRegistersTerminateAndReleaseLeave) {
    auto host = vask::hosting::HostApplication::create();
    FUnknown* context = static_cast<IHostApplication*>(host.get());
    const std::size_t before = registeredKeys().size();

    IComponent* first = tavro::vst3::createProcessor();
    IComponent* second = tavro::vst3::createProcessor();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(registeredKeys().size(), before);  // created, not yet initialized
    ASSERT_EQ(first->initialize(context), kResultOk);
    const std::uint64_t firstKey = newestKey();
    ASSERT_EQ(second->initialize(context), kResultOk);
    const std::uint64_t secondKey = newestKey();
    EXPECT_GT(secondKey, firstKey);
    EXPECT_EQ(registeredKeys().size(), before + 2);
    ASSERT_EQ(second->initialize(context), kResultOk);  // again: still one entry
    EXPECT_EQ(registeredKeys().size(), before + 2);

    ASSERT_EQ(first->terminate(), kResultOk);
    auto keys = registeredKeys();
    EXPECT_EQ(std::count(keys.begin(), keys.end(), firstKey), 0);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), secondKey), 1);
    ASSERT_EQ(first->initialize(context), kResultOk);
    EXPECT_GT(newestKey(), secondKey);  // a new key, never the old one

    // The last release leaves without terminate.
    second->release();
    keys = registeredKeys();
    EXPECT_EQ(std::count(keys.begin(), keys.end(), secondKey), 0);
    first->terminate();
    first->release();
    EXPECT_EQ(registeredKeys().size(), before);
}

TEST(ProcessorSessionRegistry, InstancesOnSeveralThreads) {
    auto host = vask::hosting::HostApplication::create();
    FUnknown* context = static_cast<IHostApplication*>(host.get());
    const std::size_t before = registeredKeys().size();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([context] {
            for (int round = 0; round < 25; ++round) {
                IComponent* p = tavro::vst3::createProcessor();
                p->initialize(context);
                if (round % 2) p->terminate();
                p->release();
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(registeredKeys().size(), before);
}

}  // namespace
