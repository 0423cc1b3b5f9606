// Cost of the C interface's per-event work: turning an incoming control envelope into the JSON
// text the application's control callback receives. Pointer movements are the most frequent.
#include "core/ffi/ControlEventJson.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using namespace quorvi::protocol;

// Moves along a diagonal, so that the coordinates take many different float forms.
std::vector<ControlEnvelope> mouse_moves(std::size_t count) {
    std::vector<ControlEnvelope> envelopes;
    envelopes.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        MouseEvent m;
        m.window_id = 7;
        m.x = 0.25f * static_cast<float>(i % 4096);
        m.y = 1080.0f - 0.125f * static_cast<float>(i % 8192);
        m.type = MouseEventType::Move;
        m.modifiers = static_cast<std::uint32_t>(i % 3);
        envelopes.push_back({10 + i, m});
    }
    return envelopes;
}

void BM_EnvelopeToJson_Mouse(benchmark::State& state) {
    const auto envelopes = mouse_moves(4096);
    std::size_t i = 0;
    for (auto _ : state) {
        auto json = quorvi::ffi::envelope_to_json(envelopes[i++ & 4095]);
        benchmark::DoNotOptimize(json);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EnvelopeToJson_Mouse);

void BM_EnvelopeToJson_Scroll(benchmark::State& state) {
    ScrollEvent s;
    s.window_id = 7;
    s.x = 512.5f;
    s.y = 300.75f;
    s.delta_y = -3.1415927f;
    s.is_continuous = true;
    const ControlEnvelope envelope{11, s};
    for (auto _ : state) {
        auto json = quorvi::ffi::envelope_to_json(envelope);
        benchmark::DoNotOptimize(json);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EnvelopeToJson_Scroll);

}  // namespace

BENCHMARK_MAIN();
