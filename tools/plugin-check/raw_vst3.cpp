#include "raw_vst3.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>

namespace vask::pluginchecker {

using namespace Steinberg;

namespace {

std::string text8(const char8* field, std::size_t capacity) {
    std::size_t n = 0;
    while (n < capacity && field[n] != 0) ++n;
    return std::string(field, n);
}

std::string text16(const char16* field, std::size_t capacity) {
    std::string out;
    for (std::size_t i = 0; i < capacity && field[i] != 0; ++i) {
        char16_t c = static_cast<char16_t>(field[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            // Surrogate pairs are not expected in bus names; shown as is.
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::string hex(const TUID id) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (int i = 0; i < 16; ++i) {
        auto b = static_cast<unsigned char>(id[i]);
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// A plain memory stream for direct state calls (lives on the stack of one
// call; reference counting is not needed).
class BytesStream : public IBStream {
public:
    explicit BytesStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override {
        if (numBytesRead) *numBytesRead = 0;
        if (numBytes < 0 || (!buffer && numBytes > 0)) return kInvalidArgument;
        std::int64_t available = static_cast<std::int64_t>(bytes_.size()) - cursor_;
        std::int64_t n = std::max<std::int64_t>(0, std::min<std::int64_t>(numBytes, available));
        if (n) std::memcpy(buffer, bytes_.data() + cursor_, static_cast<std::size_t>(n));
        cursor_ += n;
        if (numBytesRead) *numBytesRead = static_cast<int32>(n);
        return kResultOk;
    }
    tresult PLUGIN_API write(void* buffer, int32 numBytes, int32* numBytesWritten) override {
        if (numBytesWritten) *numBytesWritten = 0;
        if (numBytes < 0 || (!buffer && numBytes > 0)) return kInvalidArgument;
        if (cursor_ + numBytes > static_cast<std::int64_t>(bytes_.size()))
            bytes_.resize(static_cast<std::size_t>(cursor_ + numBytes));
        if (numBytes) std::memcpy(bytes_.data() + cursor_, buffer, static_cast<std::size_t>(numBytes));
        cursor_ += numBytes;
        if (numBytesWritten) *numBytesWritten = numBytes;
        return kResultOk;
    }
    tresult PLUGIN_API seek(int64 pos, int32 mode, int64* result) override {
        std::int64_t base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? cursor_ : static_cast<std::int64_t>(bytes_.size());
        if (mode < kIBSeekSet || mode > kIBSeekEnd || base + pos < 0 || base + pos > (std::int64_t(1) << 31))
            return kInvalidArgument;
        cursor_ = base + pos;
        if (result) *result = cursor_;
        return kResultOk;
    }
    tresult PLUGIN_API tell(int64* pos) override {
        if (!pos) return kInvalidArgument;
        *pos = cursor_;
        return kResultOk;
    }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (!obj) return kInvalidArgument;
        *obj = nullptr;
        if (FUnknownPrivate::iidEqual(iid, IBStream::iid.toTUID()) || FUnknownPrivate::iidEqual(iid, FUnknown::iid.toTUID())) {
            *obj = this;
            return kResultOk;
        }
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++refs_; }
    uint32 PLUGIN_API release() override { return --refs_; }
    std::vector<std::uint8_t>& bytes() { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::int64_t cursor_ = 0;
    std::atomic<uint32> refs_{1};
};

// The host context of a controller made here: a name, and no objects to
// create (a controller that only loads a state needs no messages).
class PlainHost : public Vst::IHostApplication {
public:
    tresult PLUGIN_API getName(Vst::String128 name) override {
        if (!name) return kInvalidArgument;
        const char* text = "plugin-check";
        int i = 0;
        for (; text[i] != 0; ++i) name[i] = static_cast<char16>(text[i]);
        name[i] = 0;
        return kResultOk;
    }
    tresult PLUGIN_API createInstance(TUID, TUID, void** obj) override {
        if (obj) *obj = nullptr;
        return kResultFalse;
    }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (!obj) return kInvalidArgument;
        *obj = nullptr;
        if (FUnknownPrivate::iidEqual(iid, Vst::IHostApplication::iid.toTUID()) ||
            FUnknownPrivate::iidEqual(iid, FUnknown::iid.toTUID())) {
            *obj = this;
            return kResultOk;
        }
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++refs_; }
    uint32 PLUGIN_API release() override { return --refs_; }

private:
    std::atomic<uint32> refs_{1};
};
#pragma GCC diagnostic pop

}  // namespace

bool listClasses(const std::string& library, FactoryRow& factoryRow, std::vector<ClassRow>& classes,
                 std::string& error) {
    void* handle = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        error = std::string("cannot open ") + library + ": " + (why ? why : "");
        return false;
    }
    using GetFactory = IPluginFactory* (*)();
    auto get = reinterpret_cast<GetFactory>(::dlsym(handle, "GetPluginFactory"));
    IPluginFactory* factory = get ? get() : nullptr;
    if (!factory) {
        error = "GetPluginFactory missing or returned null";
        ::dlclose(handle);
        return false;
    }
    PFactoryInfo info{};
    if (factory->getFactoryInfo(&info) == kResultOk) {
        factoryRow.vendor = text8(info.vendor, PFactoryInfo::kNameSize);
        factoryRow.url = text8(info.url, PFactoryInfo::kURLSize);
        factoryRow.email = text8(info.email, PFactoryInfo::kEmailSize);
        factoryRow.flags = info.flags;
    }
    IPluginFactory2* factory2 = nullptr;
    if (factory->queryInterface(IPluginFactory2::iid, reinterpret_cast<void**>(&factory2)) != kResultOk)
        factory2 = nullptr;
    int32 count = factory->countClasses();
    for (int32 i = 0; i < count && i < 1024; ++i) {
        PClassInfo basic{};
        if (factory->getClassInfo(i, &basic) != kResultOk) continue;
        ClassRow row;
        row.cid = hex(basic.cid);
        row.category = text8(basic.category, PClassInfo::kCategorySize);
        row.name = text8(basic.name, PClassInfo::kNameSize);
        row.cardinality = basic.cardinality;
        PClassInfo2 info2{};
        if (factory2 && factory2->getClassInfo2(i, &info2) == kResultOk) {
            row.hasInfo2 = true;
            row.classFlags = info2.classFlags;
            row.subCategories = text8(info2.subCategories, PClassInfo2::kSubCategoriesSize);
            row.vendor = text8(info2.vendor, PClassInfo2::kVendorSize);
            row.version = text8(info2.version, PClassInfo2::kVersionSize);
            row.sdkVersion = text8(info2.sdkVersion, PClassInfo2::kVersionSize);
        }
        classes.push_back(row);
    }
    if (factory2) factory2->release();
    factory->release();
    ::dlclose(handle);
    return true;
}

std::vector<BusRow> listBuses(void* componentPointer) {
    std::vector<BusRow> rows;
    auto* component = static_cast<Vst::IComponent*>(componentPointer);
    if (!component) return rows;
    for (Vst::MediaType type : {Vst::kAudio, Vst::kEvent}) {
        for (Vst::BusDirection direction : {Vst::kInput, Vst::kOutput}) {
            int32 count = component->getBusCount(type, direction);
            for (int32 i = 0; i < count && i < 256; ++i) {
                Vst::BusInfo info{};
                if (component->getBusInfo(type, direction, i, info) != kResultOk) continue;
                BusRow row;
                row.input = direction == Vst::kInput;
                row.audio = type == Vst::kAudio;
                row.index = i;
                row.name = text16(info.name, 128);
                row.channels = info.channelCount;
                row.main = info.busType == Vst::kMain;
                row.defaultActive = (info.flags & Vst::BusInfo::kDefaultActive) != 0;
                rows.push_back(row);
            }
        }
    }
    return rows;
}

std::optional<std::vector<std::uint8_t>> componentState(void* componentPointer) {
    auto* component = static_cast<Vst::IComponent*>(componentPointer);
    if (!component) return std::nullopt;
    BytesStream stream({});
    if (component->getState(&stream) != kResultOk) return std::nullopt;
    return stream.bytes();
}

std::optional<std::uint32_t> processorLatency(void* componentPointer) {
    auto* component = static_cast<Vst::IComponent*>(componentPointer);
    if (!component) return std::nullopt;
    Vst::IAudioProcessor* processor = nullptr;
    if (component->queryInterface(Vst::IAudioProcessor::iid, reinterpret_cast<void**>(&processor)) != kResultOk || !processor)
        return std::nullopt;
    const std::uint32_t latency = processor->getLatencySamples();
    processor->release();
    return latency;
}

int setComponentState(void* componentPointer, const std::vector<std::uint8_t>& bytes) {
    auto* component = static_cast<Vst::IComponent*>(componentPointer);
    if (!component) return kInvalidArgument;
    BytesStream stream(bytes);
    return component->setState(&stream);
}

int setControllerState(const std::string& library, void* componentPointer,
                       const std::vector<std::uint8_t>& componentBytes, const std::vector<std::uint8_t>& controllerBytes) {
    auto* component = static_cast<Vst::IComponent*>(componentPointer);
    if (!component) return kInvalidArgument;
    // A single-component plug-in is its own controller.
    Vst::IEditController* controller = nullptr;
    if (component->queryInterface(Vst::IEditController::iid, reinterpret_cast<void**>(&controller)) == kResultOk &&
        controller) {
        BytesStream stream(controllerBytes);
        const tresult result = controller->setState(&stream);
        controller->release();
        return result;
    }
    TUID controllerClass{};
    if (component->getControllerClassId(controllerClass) != kResultOk) return kNotImplemented;
    // The module is loaded already (JUCE holds it): this shares its handle.
    void* handle = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle) return kInternalError;
    using GetFactory = IPluginFactory* (*)();
    auto get = reinterpret_cast<GetFactory>(::dlsym(handle, "GetPluginFactory"));
    IPluginFactory* factory = get ? get() : nullptr;
    tresult result = kInternalError;
    if (factory) {
        void* made = nullptr;
        result = factory->createInstance(controllerClass, Vst::IEditController::iid, &made);
        controller = result == kResultOk ? static_cast<Vst::IEditController*>(made) : nullptr;
        if (controller) {
            PlainHost host;
            result = controller->initialize(&host);
            if (result == kResultOk) {
                BytesStream componentStream(componentBytes);
                result = controller->setComponentState(&componentStream);
                if (result == kResultOk) {
                    BytesStream controllerStream(controllerBytes);
                    result = controller->setState(&controllerStream);
                }
                controller->terminate();
            }
            controller->release();
        } else if (result == kResultOk) {
            result = kNoInterface;
        }
        factory->release();
    }
    ::dlclose(handle);
    return result;
}

}  // namespace vask::pluginchecker
