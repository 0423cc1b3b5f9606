// Cost of encoding and decoding control envelopes: the per-event path (pointer movements) and
// large messages (application lists, link-diagnosis answers).
#include "core/protocol/ControlEnvelope.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace quorvi::protocol;

// The small case: plain numbers and no text or list, so the measured time is mostly the fixed cost
// of one envelope.
ControlEnvelope mouse_move() {
    MouseEvent m;
    m.window_id = 0x7fffff00;
    m.x = 812.5f;
    m.y = 431.25f;
    m.modifiers = 1;
    return {123456, m};
}

// The size grows with `apps`, and the icon text makes up most of it: 50 apps carry 50 * 2048 =
// 102400 characters of icons beside 150 short window entries.
ControlEnvelope app_list(int apps) {
    ListAppsResponse list;
    for (int i = 0; i < apps; ++i) {
        AppInfo app;
        app.bundle_id = "com.example.app" + std::to_string(i);
        app.name = "Example Application";
        app.pid = 1000 + i;
        app.window_count = 3;
        app.icon_png_b64 = std::string(2048, 'A');
        app.mru_rank = i;
        // Ids stay distinct across apps as long as an app has at most ten windows: app 4 gets 40,
        // 41 and 42, app 5 starts at 50.
        for (int w = 0; w < 3; ++w) app.windows.push_back({static_cast<std::uint32_t>(i * 10 + w), "Window title", false, false, "main"});
        list.apps.push_back(std::move(app));
    }
    return {7, std::move(list)};
}

ControlEnvelope probe_answer() {
    DiagProbeResponse r;
    r.probe_id = 9;
    r.host_os = "macos";
    r.downlink_payload.assign(524288, 0x5a);
    return {9, std::move(r)};
}

void encode(benchmark::State& state, const ControlEnvelope& env) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto frame = encode_control(env);
        benchmark::DoNotOptimize(frame);
        // Sums the real frame sizes, so the reported throughput covers whole frames, including the
        // four leading bytes that `decode` leaves out.
        bytes += frame->size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void decode(benchmark::State& state, const ControlEnvelope& env) {
    // Encoded once, outside the timed loop. `body` is only a view into this frame, so the frame
    // has to stay alive until the loop ends.
    const auto frame = *encode_control(env);
    const auto body = frame.span().subspan(4);
    for (auto _ : state) {
        auto decoded = decode_control_payload(body);
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

// The envelope is built as an argument, before the timed loop starts, so filling it in costs
// nothing in the result.
void BM_EncodeMouseMove(benchmark::State& s) { encode(s, mouse_move()); }
void BM_DecodeMouseMove(benchmark::State& s) { decode(s, mouse_move()); }
void BM_EncodeAppList50(benchmark::State& s) { encode(s, app_list(50)); }
void BM_DecodeAppList50(benchmark::State& s) { decode(s, app_list(50)); }
void BM_EncodeProbeAnswer512K(benchmark::State& s) { encode(s, probe_answer()); }
void BM_DecodeProbeAnswer512K(benchmark::State& s) { decode(s, probe_answer()); }

BENCHMARK(BM_EncodeMouseMove);
BENCHMARK(BM_DecodeMouseMove);
BENCHMARK(BM_EncodeAppList50);
BENCHMARK(BM_DecodeAppList50);
BENCHMARK(BM_EncodeProbeAnswer512K);
BENCHMARK(BM_DecodeProbeAnswer512K);

}  // namespace

BENCHMARK_MAIN();
