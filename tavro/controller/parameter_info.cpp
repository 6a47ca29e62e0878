/*
 * Builds the host's ParameterInfo for each dense index. The title comes from a small EQ table,
 * then from the model's fixed name, then from a "Band N slot" text. Units, step count and default
 * come from the parameter model. parameterFlags picks host flags by id, and the order of its
 * checks decides which flags a parameter gets.
 */
#include "tavro/controller/parameter_info.h"

#include "tavro/processor/params/display_text.h"
#include "tavro/processor/params/parameter_model.h"

#include <cstdio>
#include <cstring>

namespace tavro::vst3 {
namespace {

using Steinberg::Vst::ParameterInfo;

// Widens an ASCII text into a 128-unit field (at most 127 units).
void putAscii(char16_t* field, const char* text) {
    char16_t wide[128];
    std::size_t n = 0;
    // The loop stops at the terminator or after 127 units, so wide[n] always has room for the
    // terminator. Bytes are widened through unsigned char, so 0xE9 becomes U+00E9 rather than a
    // negative value.
    while (n < 127 && text[n] != 0) {
        wide[n] = static_cast<char16_t>(static_cast<unsigned char>(text[n]));
        ++n;
    }
    wide[n] = 0;
    params::copyName128(field, wide);
}

struct EqTitle {
    params::ParameterId id;
    const char* title;
    const char* shortTitle;  // null: the title
};
constexpr EqTitle kEqTitles[] = {
    {22, "EQ Phase", "Phase"},
    {27, "EQ Natural Phase", "Natural"},
    {23, "EQ Linear Resolution", "FIR"},
    {28, "EQ Linear Dynamics", "Linear Dyn"},
    {24, "EQ Gain Scale", nullptr},
    {25, "EQ Auto Gain", nullptr},
    {26, "EQ Character", nullptr},
};

}  // namespace

std::int32_t parameterFlags(std::uint32_t id) {
    // This is checked before the latency test, so EQ Linear Resolution is a list without
    // kCanAutomate even if it is also a latency setting.
    if (id == params::ids::kEqLinearResolution) return ParameterInfo::kIsList;
    if (params::isLatencySetting(id)) return 0;
    if (id == params::ids::kChainBypass) return ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass;
    if (id == params::ids::kEqCharacter || id == params::ids::kExportDither)
        return ParameterInfo::kCanAutomate | ParameterInfo::kIsList;
    return ParameterInfo::kCanAutomate;
}

bool fillParameterInfo(std::int32_t denseIndex, ParameterInfo& info) {
    if (denseIndex < 0 || denseIndex >= static_cast<std::int32_t>(params::kParameterCount)) return false;
    std::memset(&info, 0, sizeof info);
    const params::ParameterId id = params::idAt(static_cast<std::uint64_t>(denseIndex));
    info.id = id;

    const char* title = nullptr;
    const char* shortTitle = nullptr;
    // There is no break: the ids in the table are distinct, so at most one entry matches.
    for (const EqTitle& t : kEqTitles)
        if (t.id == id) {
            title = t.title;
            shortTitle = t.shortTitle;
        }
    char bandTitle[64];
    if (!title) title = params::fixedParameterName(id);
    if (!title) {
        // bandOf is zero-based, so band 0 shows as "Band 1".
        std::snprintf(bandTitle, sizeof bandTitle, "Band %d %s", params::bandOf(id) + 1,
                      params::bandSlotName(params::bandSlotOf(id)));
        title = bandTitle;
    }
    putAscii(info.title, title);
    // A null short title reuses the full title, including a generated band title.
    putAscii(info.shortTitle, shortTitle ? shortTitle : title);

    const params::ParameterSpec spec = params::spec(id);
    params::copyName128(info.units, params::unitText(spec.format));
    info.stepCount = params::stepCount(id);
    // The model's default is given in plain units and mapped into 0..1 for the host.
    info.defaultNormalizedValue = params::toNormalized(id, spec.defaultValue);
    info.unitId = 0;  // the root unit
    info.flags = parameterFlags(id);
    return true;
}

}  // namespace tavro::vst3
