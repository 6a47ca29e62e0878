#pragma once
// EQ bands on the process-wide clipboard, format "Vask Audio TAVRO EQ Bands":
// little-endian, packed: int32 version 1, uint32 band count n (1..24), uint32
// values per band v (written 23, read 11..23), then n x v float64 *plain*
// values in band-slot order. Plain values keep the block independent of the
// normalization; band numbers are not stored (a paste goes to free bands).
// A reader refuses a malformed block whole.
#include <cstdint>
#include <span>
#include <vector>

#include "platform/clipboard.h"
#include "tavro/pages/eq_page_model.h"

namespace tavro::ui {

inline constexpr char kEqBandsClipboardFormatName[] = "Vask Audio TAVRO EQ Bands";
inline constexpr std::size_t kEqClipboardHeaderBytes = 12;

// The format number, registered once per process; 0 when that failed.
vask::platform::clipboard::Format eqBandsClipboardFormat();

// The block of bands given as plain values (23 per band).
std::vector<std::uint8_t> encodeEqBandClipboardBlock(std::span<const std::array<double, params::kBandSlotCount>> bands);

// A block's bands as normalized values; not ok (and no bands) unless every
// check passes: header, counts and size, every value finite and exactly
// representable by its slot's parameter, every band enabled.
EqClipboardBands parseEqBandClipboardBlock(std::span<const std::uint8_t> bytes);

// The clipboard offers the format (the "Paste bands" menu item's test); the
// block is checked only when read.
bool eqBandsOnClipboard();

// The clipboard's block of the format, parsed.
EqClipboardBands readEqBandClipboard();

}  // namespace tavro::ui
