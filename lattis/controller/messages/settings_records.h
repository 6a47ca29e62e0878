#pragma once
// In-memory headers of the private settings records: the "submission"
// record (a proposed settings change and its result) and the "snapshot"
// record (a read request and the processor's current settings with the
// changes it would admit). Their byte forms and codecs belong to the
// settings exchange; the controller's editor interface already passes the
// snapshot header around.
#include <cstdint>

namespace lattis_snapshot {

struct Header {
    std::uint64_t tokenA = 0;
    std::uint64_t tokenB = 0;
    std::uint64_t request = 0;
    std::uint64_t session = 0;
    std::uint64_t revision = 0;
    bool canReplace = false;
    bool canStage = false;
    bool canUnstage = false;
    bool canReturnFullBand = false;
    bool canCancelFullBand = false;
    bool active = false;
    std::uint64_t runtimeMode = 0;
    std::uint64_t pendingBands = 0;
    std::uint64_t epoch = 0;

    bool operator==(const Header& other) const = default;
};

}  // namespace lattis_snapshot

namespace lattis_submit {

struct Header {
    std::uint64_t tokenA = 0;
    std::uint64_t tokenB = 0;
    std::uint64_t request = 0;
    std::uint64_t session = 0;
    std::uint64_t revision = 0;
    std::uint64_t status = 0;  // reply: 2 applied, 3 refused
    std::uint64_t stamp = 0;

    bool operator==(const Header& other) const = default;
};

}  // namespace lattis_submit
