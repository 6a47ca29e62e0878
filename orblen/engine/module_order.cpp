#include "orblen/engine/module_order.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "orblen/engine/module_table.h"

namespace vask::orblen {

namespace {
constexpr int kEditorAttempts = 8;

// A word with an invalid rank falls back to the identity order; the queue
// mode bit describes the processor's latency mode and is kept.
OrderWord sanitised(OrderWord w) {
    if (w.ranksValid()) return w;
    return OrderWord::make(0, 0, false, w.queueMode());
}
}  // namespace

bool encodeOrder(const ModuleOrderArray& order, std::uint32_t& rank) {
    bool seen[12] = {};
    for (int v : order) {
        if (v < 0 || v > 11 || seen[v]) return false;
        seen[v] = true;
    }
    std::uint32_t r = 0;
    for (int k = 0; k < 12; ++k) {
        std::uint32_t c = 0;
        for (int j = k + 1; j < 12; ++j)
            if (order[static_cast<std::size_t>(j)] < order[static_cast<std::size_t>(k)]) ++c;
        r = r * static_cast<std::uint32_t>(12 - k) + c;
    }
    rank = r;
    return true;
}

bool decodeOrder(std::uint32_t rank, ModuleOrderArray& order) {
    if (rank >= order_bits::kOrderCount) return false;
    std::uint32_t factorial[12];
    factorial[0] = 1;
    for (int i = 1; i < 12; ++i) factorial[i] = factorial[i - 1] * static_cast<std::uint32_t>(i);
    int remaining[12];
    int count = 12;
    for (int i = 0; i < 12; ++i) remaining[i] = i;
    for (int k = 0; k < 12; ++k) {
        const std::uint32_t f = factorial[11 - k];
        const auto index = static_cast<int>(rank / f);
        rank %= f;
        order[static_cast<std::size_t>(k)] = remaining[index];
        for (int j = index; j < count - 1; ++j) remaining[j] = remaining[j + 1];
        --count;
    }
    return true;
}

ModuleOrderArray identityOrder() {
    ModuleOrderArray o{};
    for (int i = 0; i < 12; ++i) o[static_cast<std::size_t>(i)] = i;
    return o;
}

std::string orderToText(std::uint32_t rank) {
    ModuleOrderArray order{};
    if (!decodeOrder(rank, order)) order = identityOrder();
    std::string text;
    for (int k = 0; k < 12; ++k) {
        if (k > 0) text += ',';
        text += moduleTable[static_cast<std::size_t>(order[static_cast<std::size_t>(k)])].id;
    }
    return text;
}

ModuleOrderArray textToOrder(std::string_view text) {
    ModuleOrderArray order{};
    bool taken[12] = {};
    int count = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view piece = text.substr(start, end - start);
        for (int m = 0; m < 12; ++m) {
            if (!taken[m] && piece == moduleTable[static_cast<std::size_t>(m)].id) {
                taken[m] = true;
                order[static_cast<std::size_t>(count++)] = m;
                break;
            }
        }
        start = end + 1;
    }
    for (int m = 0; m < 12; ++m)
        if (!taken[m]) order[static_cast<std::size_t>(count++)] = m;
    return order;
}

ModuleOrderArray ModuleOrder::queuedOrder() const {
    ModuleOrderArray order{};
    if (!decodeOrder(load().queued(), order)) order = identityOrder();
    return order;
}

bool ModuleOrder::arm() {
    for (int attempt = 0; attempt < kEditorAttempts; ++attempt) {
        std::uint64_t expected = word_.load(std::memory_order_acquire);
        const OrderWord w{expected};
        if (w.busy()) break;
        const std::uint32_t queued = w.queueMode() ? w.queued() : w.sounding();
        const bool armed = w.queueMode() && queued != w.sounding();
        const OrderWord next = sanitised(OrderWord::make(w.sounding(), queued, armed, w.queueMode()));
        if (word_.compare_exchange_strong(expected, next.bits, std::memory_order_acq_rel)) {
            busy_.store(false, std::memory_order_relaxed);
            return true;
        }
    }
    busy_.store(true, std::memory_order_relaxed);
    return false;
}

bool ModuleOrder::cancel() {
    for (int attempt = 0; attempt < kEditorAttempts; ++attempt) {
        std::uint64_t expected = word_.load(std::memory_order_acquire);
        const OrderWord w{expected};
        if (w.busy()) break;
        const OrderWord next = sanitised(OrderWord::make(w.sounding(), w.sounding(), false, w.queueMode()));
        if (word_.compare_exchange_strong(expected, next.bits, std::memory_order_acq_rel)) {
            busy_.store(false, std::memory_order_relaxed);
            return true;
        }
    }
    busy_.store(true, std::memory_order_relaxed);
    return false;
}

bool ModuleOrder::moveModule(int module, int direction) {
    std::uint64_t expected = word_.load(std::memory_order_acquire);
    const OrderWord w{expected};
    ModuleOrderArray order{};
    if (!decodeOrder(w.queued(), order)) order = identityOrder();
    const auto it = std::find(order.begin(), order.end(), module);
    if (it == order.end() || direction == 0) return false;
    const int position = static_cast<int>(it - order.begin());
    const int target = std::clamp(position + direction, 0, 11);
    if (target == position) return false;
    const int moved = order[static_cast<std::size_t>(position)];
    if (target < position) {
        for (int i = position; i > target; --i) order[static_cast<std::size_t>(i)] = order[static_cast<std::size_t>(i - 1)];
    } else {
        for (int i = position; i < target; ++i) order[static_cast<std::size_t>(i)] = order[static_cast<std::size_t>(i + 1)];
    }
    order[static_cast<std::size_t>(target)] = moved;
    std::uint32_t rank = 0;
    if (w.busy() || !encodeOrder(order, rank)) {
        busy_.store(true, std::memory_order_relaxed);
        return false;
    }
    const OrderWord next = sanitised(w.queueMode() ? OrderWord::make(w.sounding(), rank, false, true)
                                                   : OrderWord::make(rank, rank, false, false));
    const bool ok = word_.compare_exchange_strong(expected, next.bits, std::memory_order_acq_rel);
    busy_.store(!ok, std::memory_order_relaxed);
    return ok;
}

bool ModuleOrder::applyArmedOnReset() {
    for (int attempt = 0; attempt < kEditorAttempts; ++attempt) {
        std::uint64_t expected = word_.load(std::memory_order_acquire);
        const OrderWord w{expected};
        if (w.busy() || !w.queueMode() || !w.armed() || w.queued() == w.sounding()) return false;
        const OrderWord next = sanitised(OrderWord::make(w.queued(), w.queued(), false, true));
        if (word_.compare_exchange_strong(expected, next.bits, std::memory_order_acq_rel)) return true;
    }
    return false;
}

OrderBusyGuard::OrderBusyGuard(ModuleOrder& order) : order_(order) { tryTake(); }

OrderBusyGuard::OrderBusyGuard(ModuleOrder& order, int maxWaitMs) : order_(order) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxWaitMs);
    int spins = 0;
    while (!tryTake()) {
        if (std::chrono::steady_clock::now() >= deadline) return;
        if (++spins < 64)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

bool OrderBusyGuard::tryTake() {
    const std::uint64_t before = order_.word().fetch_or(order_bits::kBusy, std::memory_order_acq_rel);
    if ((before & order_bits::kBusy) != 0) return false;
    previous_ = OrderWord{before};
    owner_ = true;
    return true;
}

OrderBusyGuard::~OrderBusyGuard() {
    if (owner_) order_.word().store(previous_.bits & ~order_bits::kBusy, std::memory_order_release);
}

bool OrderBusyGuard::commit(OrderWord w) {
    if (!owner_ || !w.ranksValid() || (w.bits & (order_bits::kBusy | order_bits::kReserved)) != 0) return false;
    const std::uint32_t queued = w.queueMode() ? w.queued() : w.sounding();
    const bool armed = w.queueMode() && queued != w.sounding() && w.armed();
    order_.word().store(OrderWord::make(w.sounding(), queued, armed, w.queueMode()).bits, std::memory_order_release);
    owner_ = false;
    return true;
}

}  // namespace vask::orblen
