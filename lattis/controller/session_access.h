#pragma once
// The editor session record (the A/B comparison store and the editor's own
// settings) and the interface through which the editor reads and changes
// it on the controller. Plain value types plus one COM-style interface.
#include <array>
#include <cstdint>

#include "foundation/com_class.h"
#include "pluginterfaces/base/funknown.h"

namespace vask::lattissession {

inline constexpr std::int32_t minimumEditorWidth = 560;
inline constexpr std::int32_t maximumEditorWidth = 1680;

// The editor's settings; `valid` accepts only the listed values.
struct Settings {
    std::int32_t width = 1120;         // 560..1680
    std::int32_t snap = 0;             // 0, 4, 8, 16
    std::int32_t patternSnap = 0;      // 0, 8, 16, 32
    std::int32_t scopeMs = 2000;       // 500, 1000, 2000
    std::int32_t showReference = 0;    // 0, 1
    std::int32_t waveform = 0;         // 0..6
    std::int32_t kickWaveform = 0;     // 0..6
    std::int32_t selectedPoint = 1;    // 0..11

    bool operator==(const Settings&) const = default;
};

bool valid(const Settings& settings) noexcept;

// The session record: comparison values of model parameters 0..56 and 58
// (never the bypass, 57), the editor settings and the selected slot.
struct Data {
    std::array<float, 57> comparison{};
    Settings settings{};
    bool comparisonSlot = false;
    float comparisonLiveDepth = 1.0f;

    bool operator==(const Data&) const = default;
};

struct Snapshot {
    Data data{};
    std::uint64_t stateEpoch = 0;
};

// {A8039D12-A447-4D2B-B33A-521A1758F6CB}
VASK_COM_CLASS_BEGIN
class Access : public Steinberg::FUnknown {
public:
    // kResultOk with the record and the state epoch it belongs to.
    virtual Steinberg::tresult PLUGIN_API editorSession(Snapshot* out) = 0;
    // Switches the comparison slot (0 first, else second): recalls the
    // other slot's values as host edits and stores the current ones.
    virtual Steinberg::tresult PLUGIN_API selectComparison(Steinberg::uint8 slot) = 0;
    // Stores the current values in the comparison store.
    virtual Steinberg::tresult PLUGIN_API copyComparison() = 0;
    // Replaces the editor settings when the state epoch is still the one
    // the editor based them on.
    virtual Steinberg::tresult PLUGIN_API editorSettings(const Settings* settings, std::uint64_t expectedEpoch) = 0;

    static const Steinberg::FUID iid;
};
VASK_COM_CLASS_END

DECLARE_CLASS_IID(Access, 0xA8039D12, 0xA4474D2B, 0xB33A521A, 0x1758F6CB)

inline const Steinberg::FUID& accessId() noexcept { return Access::iid; }

}  // namespace vask::lattissession
