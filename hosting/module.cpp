/*
 * Loads a VST3 module on Linux: a bundle folder is resolved to its library, which is opened with
 * dlopen, entered, and asked for its factory, whose class descriptions are read into classes_ for
 * the find methods. The destructor drops the factory, runs the matching exit function when entry
 * succeeded, and closes the library unless keepLoaded was set.
 */
#include "hosting/module.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <vector>
#include <filesystem>

#include "foundation/vst_strings.h"

namespace vask::hosting {

using namespace Steinberg;

namespace {

// Reads a fixed-size char field up to its first zero or its full capacity, so a field with no
// terminator is still bounded.
std::string fieldText(const char8* field, std::size_t capacity) {
    std::size_t n = 0;
    while (n < capacity && field[n] != 0) ++n;
    return std::string(field, n);
}

// UTF-16 fields are measured with boundedLength over the field's capacity and converted to UTF-8.
std::string fieldText(const char16* field, std::size_t capacity) {
    auto text = reinterpret_cast<const char16_t*>(field);
    return vask::core::toUtf8(std::u16string_view(text, vask::core::boundedLength(text, capacity)));
}

using EntryFunction = bool (*)(void*);
using InitFunction = bool (*)();
using ExitFunction = bool (*)();
using FactoryFunction = IPluginFactory* (*)();

}  // namespace

std::string Module::libraryPath(const std::string& bundleOrLibrary) {
    namespace fs = std::filesystem;
    fs::path path(bundleOrLibrary);
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        // A trailing slash gives an empty filename, so the parent's name is used: for
        // "Synth.vst3/", name is "Synth" and the result
        // "Synth.vst3/Contents/x86_64-linux/Synth.so".
        fs::path stem = path.filename().empty() ? path.parent_path().filename() : path.filename();
        std::string name = stem.stem().string();
        return (path / "Contents" / "x86_64-linux" / (name + ".so")).string();
    }
    return bundleOrLibrary;
}

std::unique_ptr<Module> Module::load(const std::string& path, std::string* error) {
    return load(path, Options{}, error);
}

std::unique_ptr<Module> Module::load(const std::string& path, const Options& options, std::string* error) {
    auto fail = [&](const std::string& why) -> std::unique_ptr<Module> {
        if (error) *error = why;
        return nullptr;
    };
    std::string library = libraryPath(path);
    {
        // A folder that is no bundle: name what it holds instead of the
        // library a bundle of its name would have.
        namespace fs = std::filesystem;
        std::error_code ec;
        // Only a folder without the expected library reaches this; a real bundle goes on to
        // dlopen.
        if (fs::is_directory(path, ec) && !fs::exists(library, ec)) {
            std::vector<std::string> bundles;
            for (const auto& entry : fs::directory_iterator(path, ec))
                if (entry.path().extension() == ".vst3") bundles.push_back(entry.path().filename().string());
            std::sort(bundles.begin(), bundles.end());
            if (!bundles.empty()) {
                std::string list;
                for (const auto& b : bundles) list += (list.empty() ? "" : ", ") + b;
                return fail(path + " is a folder of " + std::to_string(bundles.size()) + " bundle" +
                            (bundles.size() == 1 ? "" : "s") + ", not a bundle; give one of them: " + list);
            }
            // The missing library is named relative to the folder, such as
            // Contents/x86_64-linux/Foo.so for a folder Foo.
            return fail(path + " is a folder but no VST3 bundle: it has no " +
                        fs::relative(library, path, ec).string());
        }
    }
    // From here each failure returns through fail, which destroys the half-built module, so its
    // destructor closes the handle and runs the exit function if entry already succeeded.
    std::unique_ptr<Module> module(new Module());
    module->path_ = library;
    module->keepLoaded_ = options.keepLoaded;
    // RTLD_LOCAL keeps the plug-in's symbols out of the global namespace; RTLD_LAZY resolves
    // functions on first call.
    module->handle_ = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!module->handle_) {
        const char* why = ::dlerror();
        return fail(std::string("cannot load ") + library + ": " + (why ? why : "unknown error"));
    }
    auto entry = reinterpret_cast<EntryFunction>(::dlsym(module->handle_, "ModuleEntry"));
    auto init = reinterpret_cast<InitFunction>(::dlsym(module->handle_, "InitDll"));
    // ModuleEntry takes precedence; InitDll is tried only when it is absent, and a module with
    // neither still loads, with entered_ left false.
    if (entry) {
        if (!entry(module->handle_)) return fail("ModuleEntry returned false");
        module->entered_ = true;
    } else if (init) {
        if (!init()) return fail("InitDll returned false");
        module->entered_ = true;
    }
    auto getFactory = reinterpret_cast<FactoryFunction>(::dlsym(module->handle_, "GetPluginFactory"));
    if (!getFactory) return fail("no GetPluginFactory in " + library);
    IPluginFactory* factory = getFactory();
    if (!factory) return fail("GetPluginFactory returned null");
    // The factory's returned reference is adopted, so factory_ releases it when cleared in the
    // destructor.
    module->factory_ = owned(factory);
    if (options.hostContext) {
        IPluginFactory3* factory3 = nullptr;
        // The IPluginFactory3 reference from queryInterface is released right after
        // setHostContext; a factory without that interface gets no host context.
        if (factory->queryInterface(IPluginFactory3::iid, reinterpret_cast<void**>(&factory3)) == kResultOk &&
            factory3) {
            factory3->setHostContext(options.hostContext);
            factory3->release();
        }
    }
    module->readClasses();
    return module;
}

void Module::readClasses() {
    PFactoryInfo info{};
    if (factory_->getFactoryInfo(&info) == kResultOk) {
        factoryInfo_.vendor = fieldText(info.vendor, PFactoryInfo::kNameSize);
        factoryInfo_.url = fieldText(info.url, PFactoryInfo::kURLSize);
        factoryInfo_.email = fieldText(info.email, PFactoryInfo::kEmailSize);
        factoryInfo_.flags = info.flags;
    }
    IPluginFactory2* factory2 = nullptr;
    IPluginFactory3* factory3 = nullptr;
    if (factory_->queryInterface(IPluginFactory2::iid, reinterpret_cast<void**>(&factory2)) != kResultOk)
        factory2 = nullptr;
    if (factory_->queryInterface(IPluginFactory3::iid, reinterpret_cast<void**>(&factory3)) != kResultOk)
        factory3 = nullptr;
    int32 count = factory_->countClasses();
    // At most 4,096 classes are read, whatever countClasses returns; a negative count reads none.
    for (int32 i = 0; i < count && i < 4096; ++i) {
        ClassInfo out;
        PClassInfo basic{};
        // A class whose basic info fails is skipped, so indices in classes_ need not match factory
        // indices.
        if (factory_->getClassInfo(i, &basic) != kResultOk) continue;
        std::memcpy(out.cid, basic.cid, sizeof(TUID));
        out.cidText = uidText(basic.cid);
        out.category = fieldText(basic.category, PClassInfo::kCategorySize);
        out.name = fieldText(basic.name, PClassInfo::kNameSize);
        out.cardinality = basic.cardinality;
        PClassInfo2 info2{};
        if (factory2 && factory2->getClassInfo2(i, &info2) == kResultOk) {
            out.hasInfo2 = true;
            out.classFlags = info2.classFlags;
            out.subCategories = fieldText(info2.subCategories, PClassInfo2::kSubCategoriesSize);
            out.vendor = fieldText(info2.vendor, PClassInfo2::kVendorSize);
            out.version = fieldText(info2.version, PClassInfo2::kVersionSize);
            out.sdkVersion = fieldText(info2.sdkVersion, PClassInfo2::kVersionSize);
        }
        PClassInfoW infoW{};
        if (factory3 && factory3->getClassInfoUnicode(i, &infoW) == kResultOk) {
            out.hasUnicodeInfo = true;
            // The Unicode info, read last, overrides the name, vendor, versions, flags and
            // subcategories taken from the narrower structures.
            out.name = fieldText(infoW.name, PClassInfo::kNameSize);
            out.vendor = fieldText(infoW.vendor, PClassInfo2::kVendorSize);
            out.version = fieldText(infoW.version, PClassInfo2::kVersionSize);
            out.sdkVersion = fieldText(infoW.sdkVersion, PClassInfo2::kVersionSize);
            out.classFlags = infoW.classFlags;
            out.subCategories = fieldText(infoW.subCategories, PClassInfo2::kSubCategoriesSize);
        }
        classes_.push_back(std::move(out));
    }
    if (factory2) factory2->release();
    if (factory3) factory3->release();
}

const ClassInfo* Module::findCategory(const std::string& category) const {
    for (const auto& c : classes_)
        if (c.category == category) return &c;
    return nullptr;
}

const ClassInfo* Module::findClassId(const TUID cid) const {
    for (const auto& c : classes_)
        if (std::memcmp(c.cid, cid, sizeof(TUID)) == 0) return &c;
    return nullptr;
}

void* Module::symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

Module::~Module() {
    // The factory is released first, while the library holding its code is still mapped.
    factory_ = nullptr;
    if (!handle_) return;
    if (entered_) {
        auto exitModule = reinterpret_cast<ExitFunction>(::dlsym(handle_, "ModuleExit"));
        auto exitDll = reinterpret_cast<ExitFunction>(::dlsym(handle_, "ExitDll"));
        auto entry = ::dlsym(handle_, "ModuleEntry");
        // ModuleExit runs only when ModuleEntry is exported; otherwise ExitDll runs if present, so
        // an InitDll module gets ExitDll even if it also exports ModuleExit.
        if (entry && exitModule)
            exitModule();
        else if (exitDll)
            exitDll();
    }
    // With keepLoaded the library stays mapped after its exit function has run.
    if (!keepLoaded_) ::dlclose(handle_);
}

}  // namespace vask::hosting
