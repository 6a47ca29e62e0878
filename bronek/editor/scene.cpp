#include "bronek/editor/scene.h"

#include <algorithm>
#include <cmath>

#include "bronek/parameters/host_parameters.h"

namespace vask::bronek060::editor {

PaintState PaintState::initial() {
    PaintState s;
    s.values = Parameters::defaults();
    return s;
}

namespace scene {

namespace {

constexpr std::uint32_t kMassAccent = 0xFFFFA18B;
constexpr std::uint32_t kLiftAccent = 0xFFC9B8F7;

std::u16string hostText(int row, float value) {
    char text[64] = {};
    if (!HostParameters::formatHost(row, value, text, sizeof text)) return {};
    return wide(text);
}

}  // namespace

std::u16string wide(std::string_view narrow) {
    std::u16string out;
    out.reserve(narrow.size());
    for (char c : narrow) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return out;
}

int liftMode(float liftProfile, float liftAscend, float liftBloom) noexcept {
    if (liftAscend >= 0.5f) return 4;
    const float p = std::clamp(liftProfile, 0.0f, 1.0f);
    const int profile = std::clamp(static_cast<int>(std::floor(3.0f * p + 0.5f)), 0, 3);
    if (liftBloom >= 0.5f && profile == 0) return 5;
    return profile;
}

Snapshot model(const PaintState& state, std::int32_t clientWidth, std::int32_t clientHeight) {
    Values v{};
    const Values defaults = Parameters::defaults();
    for (int i = 0; i < kParameterCount; ++i) {
        const auto k = static_cast<std::size_t>(i);
        v[k] = std::isfinite(state.values[k]) ? HostParameters::clean(i, state.values[k]) : defaults[k];
    }

    Snapshot s;
    s.telemetry = radial::model(state.meters, state.metersValid, state.meterStatus);

    if (state.alwaysShowMeterStatus || s.telemetry.status != radial::kLive) {
        s.statusLine = s.telemetry.status == radial::kLive   ? wide("Meters: Live")
                       : s.telemetry.status == radial::kHeld ? wide("Meters: Held")
                                                             : wide("Meters: Unavailable");
        s.statusColour = s.telemetry.status == radial::kHeld ? 0xFFFFBD87 : 0xFFC8B9CE;
    }

    s.ascend = v[kLiftAscend] >= 0.5f;
    s.sections[0] = {{88, 125, 184, 29}, {32, 156, 296, 20}, u"MASS", u"Compress and add grit", kMassAccent};
    s.sections[1] = {{448, 125, 184, 29}, {392, 156, 296, 20}, u"LIFT",
                     s.ascend ? u"Reverb bloom & rising layer" : u"Sweep and add space", kLiftAccent};

    const int mode = liftMode(v[kLiftProfile], v[kLiftAscend], v[kLiftBloom]);
    const family::Frame frame{clientWidth, clientHeight};
    for (std::size_t i = 0; i < faceControls.size(); ++i) {
        const Control c = faceControls[i];
        Widget& w = s.widgets[i];
        w.control = c;
        w.rect = frame.device(designRect(c));
        w.field = frame.field(c);
        const int row = parameterOf(c);
        w.value = row >= 0 ? v[static_cast<std::size_t>(row)] : 0.0f;
        w.focused = c == state.focused;
        w.colour = kMassAccent;
        switch (c) {
            case Control::powerRocker:
                w.label = u"POWER";
                w.active = v[kPowerMode] >= 0.5f;
                break;
            case Control::contrastRocker:
                w.label = u"CONTRAST";
                w.active = v[kLiftContrast] >= 0.5f;
                break;
            case Control::massDial:
            case Control::liftDial:
            case Control::toneDial:
            case Control::driveDial:
                w.label = hostText(row, w.value);
                if (c == Control::liftDial) w.colour = kLiftAccent;
                break;
            case Control::tiltVoicing:
                w.label = u"Tilt";
                w.active = v[kMassVoicing] < 0.5f;
                break;
            case Control::focusVoicing:
                w.label = u"Focus";
                w.active = v[kMassVoicing] >= 0.5f;
                break;
            default: {
                const int k = profileIndexOf(c);
                w.label = wide(profileNames[static_cast<std::size_t>(k)]);
                w.active = k == mode;
                w.colour = profileFaces[static_cast<std::size_t>(k)];
                break;
            }
        }
    }
    return s;
}

}  // namespace scene
}  // namespace vask::bronek060::editor
