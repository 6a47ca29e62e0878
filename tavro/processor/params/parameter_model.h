#pragma once
// TAVRO's parameter model: the 657 parameters as constant tables and pure
// functions over them.
//
// Outside the plug-in (host, messages, preset files, MIDI map) a parameter is
// addressed by its sparse 32-bit id; inside, every value set is a
// `ParameterValues` array of 657 normalized doubles in dense order. Nothing
// here allocates, locks, throws or keeps state, so any thread (the audio
// thread included) may call any function. No VST3 or UI header is included:
// the rack DSP links this library alone.
#include <array>
#include <cstddef>
#include <cstdint>

namespace tavro::params {

using ParameterId = std::uint32_t;
using DenseIndex = std::int32_t;      // 0..656, -1 for no parameter
using BandSlot = std::uint32_t;       // 0..22, 23 for no band parameter
using RackParameterKey = std::int32_t;  // -1 for no key

inline constexpr std::size_t kParameterCount = 657;
inline constexpr std::size_t kBandCount = 24;
inline constexpr std::size_t kBandSlotCount = 23;
inline constexpr std::size_t kBandParameterCount = kBandCount * kBandSlotCount;  // 552
inline constexpr std::size_t kStageKindCount = 11;
inline constexpr ParameterId kNoParameterId = 0xFFFFFFFFu;
inline constexpr DenseIndex kNoDenseIndex = -1;
inline constexpr BandSlot kNoBandSlot = 23;

using ParameterValues = std::array<double, kParameterCount>;

// The 28 value formats. A format fixes the unit, the mapping (linear or
// logarithmic) and whether plain values are whole numbers (stepped).
enum class ParameterFormat : std::int32_t {
    Switch = 0,           // Off / On
    BandShape = 1,        // Bell .. All Pass
    BandRoute = 2,        // Stereo, Left, Right, Mid, Side
    Frequency = 3,        // Hz, logarithmic
    GainDb = 4,           // signed dB
    QFactor = 5,          // logarithmic
    ThresholdDbfs = 6,
    Ratio = 7,            // n:1
    TimeMs = 8,
    Percent = 9,
    LevelDb = 10,         // unsigned dB
    EqPhase = 11,         // Minimum / Linear
    KeySource = 12,       // Internal / External
    GateMode = 13,        // Gate / Expand
    DeEsserMode = 14,     // Wide / Split
    MultibandMode = 15,   // Off / Compress / Expand
    ClipShape = 16,       // Hard / Rounded
    ClipQuality = 17,     // Direct / 4x
    CeilingDbtp = 18,
    ExportDither = 19,    // Off / 16-bit / 24-bit
    Balance = 20,         // -100 (left) .. +100 (right) %
    AuditionMode = 21,    // Stereo, Left, Right, Mid, Side
    HumLine = 22,         // 50 Hz / 60 Hz
    WholeCount = 23,
    SlopeDbPerOct = 24,
    LinearResolution = 25,  // Short / Standard / Long
    EqCharacter = 26,     // Clean / Subtle / Warm
    KeyFilter = 27,       // Follow band / Free key
};
inline constexpr std::int32_t kFormatCount = 28;

// Formats whose plain values are whole numbers (0, 1, 2, 11-17, 19, 21, 22,
// 23, 25, 26, 27), one bit per format.
inline constexpr std::uint32_t kSteppedFormatMask = 0x0EEBF807u;

constexpr bool isSteppedFormat(std::int32_t format) {
    return format >= 0 && format < kFormatCount && ((kSteppedFormatMask >> format) & 1u) != 0;
}
constexpr bool isLogarithmicFormat(std::int32_t format) { return format == 3 || format == 5; }

// Plain range and default of one parameter, in the unit of its format. An id
// that is no parameter yields all zeros.
struct ParameterSpec {
    std::int32_t format = 0;
    double minimum = 0.0;
    double maximum = 0.0;
    double defaultValue = 0.0;
};

enum class StageKind : std::uint32_t {
    DeHum = 0,
    NoiseReduction = 1,
    Eq = 2,
    Gate = 3,
    TrackComp = 4,
    DeEsser = 5,
    Multiband = 6,
    Glue = 7,
    Smooth = 8,
    Transient = 9,
    Clip = 10,
};

// Frequently named ids.
namespace ids {
inline constexpr ParameterId kChainBypass = 16;
inline constexpr ParameterId kEqTrim = 17;
inline constexpr ParameterId kEqStage = 20;
inline constexpr ParameterId kFinalTrim = 21;
inline constexpr ParameterId kEqPhase = 22;
inline constexpr ParameterId kEqLinearResolution = 23;
inline constexpr ParameterId kEqGainScale = 24;
inline constexpr ParameterId kEqAutoGain = 25;
inline constexpr ParameterId kEqCharacter = 26;
inline constexpr ParameterId kEqNaturalPhase = 27;
inline constexpr ParameterId kEqLinearDynamics = 28;
inline constexpr ParameterId kMultibandEnable = 864;
inline constexpr ParameterId kClipQuality = 917;
inline constexpr ParameterId kOutputLoudnessEnable = 928;
inline constexpr ParameterId kOutputLimiterEnable = 929;
inline constexpr ParameterId kExportDither = 932;
inline constexpr ParameterId kInputTrim = 944;
inline constexpr ParameterId kNoiseReductionEnable = 976;
}  // namespace ids

// The seven parameters that change the fixed chain's latency; none is
// automatable and each takes effect at the next activation.
inline constexpr std::array<ParameterId, 7> kLatencySettingIds = {22, 23, 28, 864, 917, 929, 976};
bool isLatencySetting(ParameterId id);

// The enable id of each stage kind, indexed by kind; it doubles as a rack
// node's bypass switch.
inline constexpr std::array<ParameterId, kStageKindCount> stageEnableIds = {
    960, 976, 20, 816, 800, 832, 864, 768, 784, 848, 912};

// ---- Dense index and id ----------------------------------------------------
ParameterId idAt(std::uint64_t denseIndex);      // kNoParameterId above 656
DenseIndex indexOf(ParameterId id);              // -1 for any other id
inline bool isParameter(ParameterId id) { return indexOf(id) >= 0; }

// ---- Specs and value mapping -----------------------------------------------
ParameterSpec spec(ParameterId id);
// Step count published to hosts: maximum - minimum for stepped formats, else 0.
std::int32_t stepCount(ParameterId id);
// Plain to normalized. Non-finite input (and ids that are no parameters) give
// 0, or 2/3 for Final Trim, whose 0 dB point sits there.
double toNormalized(ParameterId id, double plain);
// Normalized to plain; a value outside 0..1 or NaN gives 0.
double toPlain(ParameterId id, double normalized);
// Snaps a stepped parameter's normalized value to its grid; others unchanged.
double snapNormalized(ParameterId id, double normalized);
ParameterValues defaultValues();
double defaultNormalized(ParameterId id);

// ---- Values as hosts hand them on ----------------------------------------------
// Hosts keep parameter values as float (JUCE's hosting, Ardour): a value the
// plug-in wrote reaches the processor and comes back to the controller rounded
// through float, while a rack message or the controller's own record may still
// hold the double. Wherever values of two sides are compared, hashed, or
// checked against a default or against what was written, they are taken in
// this one form, never by the bits of a double that only one side holds.
constexpr double hostValue(double normalized) { return static_cast<double>(static_cast<float>(normalized)); }
// Equal as a host delivers them (NaN equals nothing).
constexpr bool sameHostValue(double a, double b) { return hostValue(a) == hostValue(b); }

// ---- Names -----------------------------------------------------------------
// Name of a parameter that is no band parameter ("Glue Ratio"); null for
// band parameters and for ids that are no parameters.
const char* fixedParameterName(ParameterId id);
// Name of a band slot ("Dynamic Key Low Cut"); null for a slot above 22.
const char* bandSlotName(BandSlot slot);

// ---- EQ bands ---------------------------------------------------------------
// Band parameter id, or -1 (as a signed value) when band > 23 or slot > 22.
std::int32_t bandParameterId(std::uint32_t band, BandSlot slot);
BandSlot bandSlotOf(ParameterId id);             // 23 for no band parameter
std::int32_t bandOf(ParameterId id);             // -1 for no band parameter
// Slot in the high 32 bits, band in the low 32 bits; 0x17FFFFFFFF for none.
std::uint64_t bandAddressOf(ParameterId id);
std::int32_t spectralParameterId(std::uint32_t band);  // 736 + band, -1 above 23
std::int32_t spectralBandOf(ParameterId id);
// Multiband band 0..2 (Low, Mid, High) of ids 880..903, -1 otherwise.
std::int32_t multibandBandOf(ParameterId id);

// ---- Stages -----------------------------------------------------------------
bool stageOwns(std::uint32_t kind, ParameterId id);
// Stage kind owning the id, or -1 (Chain Bypass, Final Trim, output and
// utility sections, and ids that are no parameters).
std::int32_t stageKindOf(ParameterId id);
// 1 << kind when id is that kind's enable id, else 0.
std::uint16_t stageEnableBit(ParameterId id);

// Address of a parameter inside one rack node: the plain id for a home node
// (node id = kind + 1), ((node id | 0x100000) << 10) | id for an extra node
// (node id 12..0xFFFFF); -1 when the kind does not own the id or the node id
// does not fit the kind.
RackParameterKey rackParameterKey(std::uint32_t nodeId, std::uint32_t kind, ParameterId id);

// ---- Latency settings --------------------------------------------------------
// Bit 0 EQ Phase, 1 Multiband Enable, 2 Clip Quality, 3 Output Limiter
// Enable, 4 Noise Reduction Enable, 5 EQ Linear Resolution Short, 6 Long,
// 7 EQ Linear Dynamics.
namespace latency {
inline constexpr std::uint8_t kEqPhase = 1;
inline constexpr std::uint8_t kMultiband = 2;
inline constexpr std::uint8_t kClipQuality = 4;
inline constexpr std::uint8_t kFinishLimiter = 8;
inline constexpr std::uint8_t kNoiseReduction = 16;
inline constexpr std::uint8_t kResolutionShort = 32;
inline constexpr std::uint8_t kResolutionLong = 64;
inline constexpr std::uint8_t kLinearDynamics = 128;
}  // namespace latency
std::uint8_t latencySettingsFlags(const ParameterValues& values);
// The inverse: writes the seven latency parameters so that they show `flags`.
void writeLatencySettings(std::uint8_t flags, ParameterValues& values);

// ---- MIDI learn ---------------------------------------------------------------
// Continuous parameters other than the latency settings can be bound to a
// MIDI controller.
bool isMidiLearnable(ParameterId id);

// ---- VST3 text fields without VST3 --------------------------------------------
// Copies at most 127 units of a terminated UTF-16 text and always terminates;
// returns the units copied. A null source gives an empty text.
std::size_t copyName128(char16_t* destination, const char16_t* source);

}  // namespace tavro::params
