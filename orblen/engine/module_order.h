#pragma once
// The module order: orders are permutations of the twelve module indices,
// numbered by their factorial-number-system rank (identity 0, reversed
// 12! - 1). The sounding order (what the chain runs) and a queued order (a
// prepared order waiting for the next DSP reset in latency mode) share one
// 64-bit atomic word changed only by compare-and-swap:
//
//   bits  0-28  sounding rank
//   bits 29-57  queued rank (equal to sounding when nothing is queued)
//   bit  58     armed: the queued order sounds at the next host reset
//   bit  59     queue mode (latency mode): changes go to the queued rank
//   bit  60     busy: a holder (prepare, state load, preset) rewrites the word
//   bits 61-63  always 0
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace vask::orblen {

using ModuleOrderArray = std::array<int, 12>;

namespace order_bits {
constexpr std::uint64_t kRankMask = (std::uint64_t{1} << 29) - 1;
constexpr int kQueuedShift = 29;
constexpr std::uint64_t kArmed = std::uint64_t{1} << 58;
constexpr std::uint64_t kQueueMode = std::uint64_t{1} << 59;
constexpr std::uint64_t kBusy = std::uint64_t{1} << 60;
constexpr std::uint64_t kReserved = std::uint64_t{7} << 61;
constexpr std::uint32_t kOrderCount = 479001600;  // 12!
}  // namespace order_bits

struct OrderWord {
    std::uint64_t bits = 0;

    std::uint32_t sounding() const { return static_cast<std::uint32_t>(bits & order_bits::kRankMask); }
    std::uint32_t queued() const {
        return static_cast<std::uint32_t>((bits >> order_bits::kQueuedShift) & order_bits::kRankMask);
    }
    bool armed() const { return (bits & order_bits::kArmed) != 0; }
    bool queueMode() const { return (bits & order_bits::kQueueMode) != 0; }
    bool busy() const { return (bits & order_bits::kBusy) != 0; }
    bool ranksValid() const { return sounding() < order_bits::kOrderCount && queued() < order_bits::kOrderCount; }

    static OrderWord make(std::uint32_t sounding, std::uint32_t queued, bool armed, bool queueMode) {
        std::uint64_t b = (std::uint64_t{sounding} & order_bits::kRankMask) |
                          ((std::uint64_t{queued} & order_bits::kRankMask) << order_bits::kQueuedShift);
        if (armed) b |= order_bits::kArmed;
        if (queueMode) b |= order_bits::kQueueMode;
        return {b};
    }
};

bool encodeOrder(const ModuleOrderArray& order, std::uint32_t& rank);
bool decodeOrder(std::uint32_t rank, ModuleOrderArray& order);
ModuleOrderArray identityOrder();
// The order's module identifiers joined by ","; the identity's text when the
// rank does not decode.
std::string orderToText(std::uint32_t rank);
// Reads known identifiers in order (first occurrence wins, other pieces are
// ignored) and appends the modules not named in ascending index.
ModuleOrderArray textToOrder(std::string_view text);

class ModuleOrder {
public:
    std::atomic<std::uint64_t>& word() { return word_; }
    OrderWord load() const { return {word_.load(std::memory_order_acquire)}; }
    bool busyFlag() const { return busy_.load(std::memory_order_relaxed); }
    void setBusyFlag(bool b) { busy_.store(b, std::memory_order_relaxed); }

    // Editor operations; they never wait. A failure sets the busy flag.
    ModuleOrderArray queuedOrder() const;
    bool arm();
    bool cancel();
    // Moves a module one place earlier (-1) or later (+1) in the queued
    // order. Returns true when the word changed.
    bool moveModule(int module, int direction);

    // Host reset: applies an armed queued order in queue mode. Retries lost
    // races; leaves the word alone while a holder has it busy (the holder
    // writes a complete word of its own).
    bool applyArmedOnReset();

private:
    std::atomic<std::uint64_t> word_{0};
    std::atomic<bool> busy_{false};
};

// Holds the busy bit of an order word for a multi-step rewrite. The holder
// that set the bit owns it; commit() stores a normalised word (clearing
// busy) and the destructor of an owner that did not commit restores the
// previous word.
class OrderBusyGuard {
public:
    explicit OrderBusyGuard(ModuleOrder& order);
    // Waits for a busy word, up to the given time, before giving up; host
    // calls use this so a short holder never makes them drop their work.
    OrderBusyGuard(ModuleOrder& order, int maxWaitMs);
    ~OrderBusyGuard();
    OrderBusyGuard(const OrderBusyGuard&) = delete;
    OrderBusyGuard& operator=(const OrderBusyGuard&) = delete;

    bool owner() const { return owner_; }
    OrderWord previous() const { return previous_; }
    bool commit(OrderWord newWord);

private:
    bool tryTake();
    ModuleOrder& order_;
    OrderWord previous_{};
    bool owner_ = false;
};

}  // namespace vask::orblen
