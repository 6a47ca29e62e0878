// The processor's answer to one history poll (LabScope::copySpanWire) at
// 48 kHz, the editor polling 25 times a second: 40 new points (one a
// millisecond) between polls, the ring full.
//
//   history/span:<ms>/mirror:0  the span's points read from the ring and
//                               merged, all of them every poll (the bins end
//                               at the newest point, so they rarely line up
//                               with the answer before)
//   history/span:<ms>/mirror:1  through a LabScope::SpanMirror, as the
//                               processor answers: only the 40 new points
//                               read, the bins merged from the mirror
//
// The time of a row is one answer's; the pushes between polls are not
// timed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/lab_scope.h"
#include "foundation/scope_wire.h"

namespace {

using vask::foundation::LabScope;
using vask::foundation::ScopeWire;

constexpr double kRate = 48000.0;
constexpr std::uint64_t kPointsPerPoll = 40;
constexpr std::size_t kFront = 72;  // the message header before the wire

// Points whose values change with every point; one frame a point, so that
// the pushes between polls cost little.
void pushPoints(LabScope& scope, std::uint64_t& next, std::uint64_t count) {
    for (std::uint64_t k = 0; k < count; ++k, ++next) {
        const float v = static_cast<float>((next * 7919u) % 1000u) / 1000.0f;
        scope.push(v, -v, v, 0.5f * v, -v, v, -0.7f * v, 1.0f - v);
    }
}

void BM_HistoryPoll(benchmark::State& state) {
    const auto spanMs = static_cast<std::uint32_t>(state.range(0));
    const bool mirrored = state.range(1) != 0;
    auto scope = std::make_unique<LabScope>();
    scope->setDecimationForRate(1000.0);
    auto mirror = std::make_unique<LabScope::SpanMirror>();
    std::vector<std::uint8_t> buffer(kFront + 4 * ScopeWire::kMaxBytes);
    LabScope::WireMark mark;
    std::uint64_t next = 0;
    pushPoints(*scope, next, 5000);
    for (auto _ : state) {
        state.PauseTiming();
        pushPoints(*scope, next, kPointsPerPoll);
        state.ResumeTiming();
        const auto wire = mirrored ? scope->copySpanWire(kRate, spanMs, buffer, kFront, mark, *mirror)
                                   : scope->copySpanWire(kRate, spanMs, buffer, kFront, mark);
        benchmark::DoNotOptimize(wire.data());
        if (wire.empty()) {
            state.SkipWithError("refused");
            break;
        }
    }
}
BENCHMARK(BM_HistoryPoll)
    ->Name("history")
    ->ArgNames({"span", "mirror"})
    ->ArgsProduct({{500, 1000, 2000}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
