#pragma once
// The editor's timing diagnostics and the small interface through which a
// caller outside the plug-in copies and resets them
// (vask::lattisui::Access, {DC6D6BA3-EC52-4F8F-A468-A71A020CF65E}).
//
// Six rings of 4096 timing records (start, duration, interval in steady
// nanoseconds): ring 0 times each paint, ring 1 each refresh, ring 5 the
// frame composition inside a paint; rings 2..4 stay zero. Then three
// counters: reserved (zero), paints, fonts created by the text operation.
#include <cstdint>

#include "foundation/com_class.h"
#include "pluginterfaces/base/funknown.h"

namespace vask::lattisui {

struct TimingRecord {
    std::int64_t start;
    std::int64_t duration;
    std::int64_t interval;
};

struct TimingRing {
    static constexpr std::uint32_t capacity = 4096;
    TimingRecord records[capacity];
    std::uint64_t count;        // records written
    std::int64_t lastStart;     // start of the last record
};

struct Diagnostics {
    static constexpr int paintRing = 0;
    static constexpr int refreshRing = 1;
    static constexpr int compositionRing = 5;
    TimingRing rings[6];
    std::uint64_t reserved;
    std::uint64_t paints;
    std::uint64_t fontsCreated;
};
static_assert(sizeof(TimingRing) == 98320, "a timing ring is 4096 records and two words");
static_assert(sizeof(Diagnostics) == 589944, "the diagnostics block is copied out whole");

VASK_COM_CLASS_BEGIN
class Access : public Steinberg::FUnknown {
public:
    // Zeroes the rings (records, counts, last starts) and the counters.
    virtual Steinberg::tresult PLUGIN_API resetUiDiagnostics() = 0;
    // Copies the whole block; kInvalidArgument for null.
    virtual Steinberg::tresult PLUGIN_API copyUiDiagnostics(Diagnostics* out) = 0;

    static const Steinberg::FUID iid;
};
VASK_COM_CLASS_END

DECLARE_CLASS_IID(Access, 0xDC6D6BA3, 0xEC524F8F, 0xA468A71A, 0x020CF65E)

inline const Steinberg::FUID& accessId() noexcept { return Access::iid; }

}  // namespace vask::lattisui

namespace vask::diagnostics {

// The scoped timer of one ring record: made with the ring and its start;
// when it ends it writes {start, end - start, start - last start (0 for the
// first record)} at count modulo 4096, then stores its start and counts.
class UiTimingProbe {
public:
    class Span {
    public:
        using Now = std::int64_t (*)(const void* context) noexcept;
        Span(lattisui::TimingRing& ring, Now now, const void* context) noexcept
            : ring_(ring), now_(now), context_(context), start_(now(context)) {}
        ~Span() { record(); }
        Span(const Span&) = delete;
        Span& operator=(const Span&) = delete;
        // Writes the record now (once).
        void record() noexcept;

    private:
        lattisui::TimingRing& ring_;
        Now now_;
        const void* context_;
        std::int64_t start_;
        bool done_ = false;
    };
};

}  // namespace vask::diagnostics
