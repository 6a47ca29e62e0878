#include "lattis/editor/ui_diagnostics.h"

namespace vask::lattisui {

DEF_CLASS_IID(Access)

}  // namespace vask::lattisui

namespace vask::diagnostics {

void UiTimingProbe::Span::record() noexcept {
    if (done_) return;
    done_ = true;
    const std::int64_t end = now_(context_);
    lattisui::TimingRecord& r = ring_.records[ring_.count % lattisui::TimingRing::capacity];
    r.start = start_;
    r.duration = end - start_;
    r.interval = ring_.count == 0 ? 0 : start_ - ring_.lastStart;
    ring_.lastStart = start_;
    ++ring_.count;
}

}  // namespace vask::diagnostics
