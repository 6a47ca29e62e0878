#pragma once
// Loads a VST3 module the way a Linux host does: resolves the bundle
// (<name>.vst3/Contents/x86_64-linux/<name>.so), dlopens it, calls
// ModuleEntry (or InitDll when only that is exported), takes the factory
// from GetPluginFactory and lists its classes with everything the factory
// reports (IPluginFactory, 2 and 3). Unloading releases the factory, calls
// ModuleExit (or ExitDll) and closes the library.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hosting/com.h"
#include "pluginterfaces/base/ipluginbase.h"

namespace vask::hosting {

// The SDK interfaces have no virtual destructor; objects are deleted by
// their own release(), never through an interface pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

struct ClassInfo {
    Steinberg::TUID cid{};
    std::string cidText;  // 32 hex digits, memory order
    std::string category;
    std::string name;
    Steinberg::int32 cardinality = 0;
    // From IPluginFactory2/3 (empty when the factory offers only version 1).
    bool hasInfo2 = false;
    bool hasUnicodeInfo = false;
    Steinberg::uint32 classFlags = 0;
    std::string subCategories;
    std::string vendor;
    std::string version;
    std::string sdkVersion;
};

struct FactoryInfo {
    std::string vendor;
    std::string url;
    std::string email;
    Steinberg::int32 flags = 0;
};

class Module {
public:
    struct Options {
        // Leave the library mapped after unloading (keeps symbols for leak
        // reports of sanitizer builds).
        bool keepLoaded = false;
        // Host context given to IPluginFactory3::setHostContext (may be null).
        Steinberg::FUnknown* hostContext = nullptr;
    };

    // The shared library inside a bundle folder; a path to a .so is kept.
    static std::string libraryPath(const std::string& bundleOrLibrary);
    // Null on failure with a reason in `error`.
    static std::unique_ptr<Module> load(const std::string& path, std::string* error = nullptr);
    static std::unique_ptr<Module> load(const std::string& path, const Options& options,
                                        std::string* error = nullptr);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    const std::string& path() const { return path_; }
    Steinberg::IPluginFactory* factory() const { return factory_.get(); }
    const FactoryInfo& factoryInfo() const { return factoryInfo_; }
    const std::vector<ClassInfo>& classes() const { return classes_; }
    // First class of a category ("Audio Module Class", ...), or by class ID.
    const ClassInfo* findCategory(const std::string& category) const;
    const ClassInfo* findClassId(const Steinberg::TUID cid) const;
    // Looks up an exported symbol (for entry-point tests).
    void* symbol(const char* name) const;

    // createInstance through the factory; null with `result` on failure.
    template <typename I>
    IPtr<I> create(const Steinberg::TUID cid, tresult* result = nullptr) const {
        void* obj = nullptr;
        tresult r = factory_ ? factory_->createInstance(cid, I::iid, &obj) : Steinberg::kNotInitialized;
        if (result) *result = r;
        if (r != Steinberg::kResultOk || !obj) return nullptr;
        return owned(static_cast<I*>(obj));
    }

private:
    Module() = default;
    void readClasses();

    std::string path_;
    void* handle_ = nullptr;
    bool entered_ = false;
    bool keepLoaded_ = false;
    IPtr<Steinberg::IPluginFactory> factory_;
    FactoryInfo factoryInfo_;
    std::vector<ClassInfo> classes_;
};

#pragma GCC diagnostic pop

}  // namespace vask::hosting
