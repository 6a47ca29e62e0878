#pragma once
// Applying one of the factory presets from the editor: the controller
// recalls the preset's values as host edits.
namespace vask::lattiscompat {

class FactoryPresetAccess {
public:
    // Preset index 0..25; false when the preset is unknown or its values
    // could not be recalled.
    virtual bool applyFactoryPreset(int index) = 0;
    virtual ~FactoryPresetAccess() = default;
};

}  // namespace vask::lattiscompat
