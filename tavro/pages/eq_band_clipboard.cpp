// Copying and pasting EQ bands through the process-wide clipboard.
#include "tavro/pages/eq_band_clipboard.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {

namespace clip = vask::platform::clipboard;

namespace {

// Version word the parser expects in the first four bytes; a block carrying any other value is
// refused whole.
constexpr std::uint32_t kClipboardVersion = 1;
// Fewest values per band a block may carry; the parser fills each slot at or past the block's
// count with that slot's default, so a shorter block still yields complete bands.
constexpr std::uint32_t kClipboardMinimumValues = 11;
constexpr std::size_t kClipSlots = params::kBandSlotCount;

// Writes the least significant byte first, so the block is little-endian whatever the machine's
// byte order; for example, 1 is stored as 01 00 00 00.
void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// bit_cast keeps the double's exact bit pattern, which is then stored little-endian like putU32,
// so every value, including NaN and infinities, comes back bit for bit through readF64.
void putF64(std::vector<std::uint8_t>& out, double v) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}
// Precondition: at + 4 must not exceed b.size(). The parser checks the block's length before every
// read.
std::uint32_t readU32(std::span<const std::uint8_t> b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(b[at + static_cast<std::size_t>(i)]) << (8 * i);
    return v;
}
double readF64(std::span<const std::uint8_t> b, std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(b[at + static_cast<std::size_t>(i)]) << (8 * i);
    return std::bit_cast<double>(v);
}

}  // namespace

// The function-local static registers the format on the first call only. Every later call returns
// that same number, including 0 if registration failed.
clip::Format eqBandsClipboardFormat() {
    static const clip::Format format = clip::registerFormat(kEqBandsClipboardFormatName);
    return format;
}

// Layout: a 12-byte header (version, band count, slots per band), then each band's slots in order
// as 8-byte doubles. For example, n bands of S slots take 12 + 8 * n * S bytes.
std::vector<std::uint8_t> encodeEqBandClipboardBlock(std::span<const std::array<double, kClipSlots>> bands) {
    std::vector<std::uint8_t> out;
    out.reserve(kEqClipboardHeaderBytes + bands.size() * kClipSlots * 8);
    putU32(out, kClipboardVersion);
    putU32(out, static_cast<std::uint32_t>(bands.size()));
    putU32(out, static_cast<std::uint32_t>(kClipSlots));
    for (const auto& band : bands)
        for (double v : band) putF64(out, v);
    return out;
}

EqClipboardBands parseEqBandClipboardBlock(std::span<const std::uint8_t> bytes) {
    EqClipboardBands refused;
    // Refusals return the default-constructed result, and callers test its ok flag.
    if (bytes.size() < kEqClipboardHeaderBytes) return refused;
    const std::uint32_t version = readU32(bytes, 0);
    const std::uint32_t n = readU32(bytes, 4);
    const std::uint32_t v = readU32(bytes, 8);
    // Both counts are range-checked before the size test below multiplies them.
    if (version != kClipboardVersion || n < 1 || n > params::kBandCount || v < kClipboardMinimumValues ||
        v > kClipSlots)
        return refused;
    // Bytes past the last value are ignored; only a shortfall is refused. For example, n = 2 and v
    // = 11 need at least 12 + 8 * 22 = 188 bytes.
    if (bytes.size() < kEqClipboardHeaderBytes + 8u * n * v) return refused;

    // Every band has the same ranges: band 0's ids convert them all.
    EqClipboardBands out;
    for (std::uint32_t b = 0; b < n; ++b) {
        auto& values = out.values[b];
        for (std::uint32_t s = 0; s < kClipSlots; ++s) {
            const auto id = static_cast<std::uint32_t>(params::bandParameterId(0, s));
            // Slots the block does not carry (s >= v) take the slot's default, converted to
            // normalized form.
            if (s >= v) {
                values[s] = params::toNormalized(id, params::spec(id).defaultValue);
                continue;
            }
            // Band b's slot s sits at 12 + 8 * (b * v + s). For example, with v = 11, band 1 slot
            // 2 starts at byte 12 + 8 * 13 = 116.
            const double plain = readF64(bytes, kEqClipboardHeaderBytes + 8u * (b * v + s));
            if (!std::isfinite(plain)) return refused;
            const double p = params::toNormalized(id, plain);
            // Round-trip test: converting to normalized and back must land within 1e-9 of the
            // value, scaled by |plain| when that exceeds 1. A value that normalization clamps
            // therefore fails. The negated <= also refuses a NaN result.
            if (!(std::fabs(params::toPlain(id, p) - plain) <= std::max(std::fabs(plain), 1.0) * 1e-9)) return refused;
            values[s] = p;
        }
        // Slot 0 must normalize to exactly 1.0, so every pasted band arrives enabled.
        if (values[0] != 1.0) return refused;
    }
    // count and ok are set only after every band has passed, so a partly read block is never
    // reported as ok.
    out.count = n;
    out.ok = true;
    return out;
}

bool eqBandsOnClipboard() {
    const clip::Format format = eqBandsClipboardFormat();
    // Only asks whether the clipboard offers the format; the block itself is validated later, by
    // readEqBandClipboard.
    return format != 0 && clip::has(format);
}

EqClipboardBands readEqBandClipboard() {
    const clip::Format format = eqBandsClipboardFormat();
    if (format == 0) return {};
    const auto block = clip::get(format);
    if (!block) return {};
    return parseEqBandClipboardBlock(*block);
}

bool EqPageModel::copyEqBands() {
    // One bit per band. The selected bands are gathered in ascending band order, and that order is
    // the order they are pasted in.
    const std::uint32_t mask = activeBandSelection();
    if (mask == 0) return false;
    std::vector<std::array<double, kClipSlots>> bands;
    for (std::int32_t b = 0; b < static_cast<std::int32_t>(params::kBandCount); ++b) {
        if (!((mask >> b) & 1u)) continue;
        std::array<double, kClipSlots> plain{};
        // Stored as plain values, so the parser converts them back through each slot's parameter.
        for (std::uint32_t s = 0; s < kClipSlots; ++s) plain[s] = plainValue(b, s);
        bands.push_back(plain);
    }
    const clip::Format format = eqBandsClipboardFormat();
    if (format == 0 || bands.empty() || bands.size() > params::kBandCount) return false;
    return clip::set(format, encodeEqBandClipboardBlock(bands));
}

bool EqPageModel::pasteEqBands() {
    // Without a component handler, nothing is read from the clipboard.
    if (!host_.hasComponentHandler()) return false;
    const EqClipboardBands pasted = readEqBandClipboard();
    if (!pasted.ok) return false;
    std::vector<EqBandRecord> records;
    // Pasted bands fill free bands in ascending order. For example, with count 2 and bands 0 and 3
    // the first usable ones, values[0] goes to band 0 and values[1] to band 3.
    for (std::int32_t band = 0; band < static_cast<std::int32_t>(params::kBandCount); ++band) {
        if (records.size() == pasted.count) break;
        if (!hasBand(band) || !host_.isEqBandFree(band)) continue;
        EqBandRecord r;
        r.band = band;
        r.values = pasted.values[records.size()];
        records.push_back(r);
    }
    // Too few usable bands: nothing is applied. The bands-full notice is raised instead of doing a
    // partial paste.
    if (records.size() < pasted.count) {
        state_.bandsFullNotice = true;
        repaint();
        return false;
    }
    return applyEqBands(records);
}

}  // namespace tavro::ui
