// The bridge's costs, each beside its goal (a plain program: build/bench/app/bench_bridge):
// - the video entry point with a 100 KB frame (copy and closure call), stand-in core;
// - control-event decoding: a mouse event and an event with every field;
// - encoding a window topology of 50 items;
// - 60 frames a second of 100 KB from a host bridge to a client bridge's closure over the real
//   core on loopback (this machine only).
#include "app/bridge/QuorviBridge.hpp"
#include "app/bridge/core_api/RealCoreApi.hpp"
#include "tests/app/fixtures/stub_core/StubCore.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

namespace {

using namespace quorvi::app;
using Clock = std::chrono::steady_clock;

// Works on its own sorted copy, so the caller's order is kept, and returns a measured value
// without interpolating. The index is cut down: with 20000 values, p 0.5 gives 0.5 * 19999 =
// 9999.5, so index 9999, and p 0.99 gives 19799. The list must hold at least one value, as size()
// - 1 wraps around on an empty one.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// `goal` is only printed and `met` is decided by the caller, so a changed limit has to be changed
// in both. Rows without a limit pass "-" and true, and therefore print "met" too.
void report(const char* what, double value, const char* unit, const char* goal, bool met) {
    std::printf("%-52s %12.2f %-8s goal %-14s %s\n", what, value, unit, goal, met ? "met" : "MISSED");
}

void videoEntryPoint() {
    auto& stub = testing::StubCore::instance();
    stub.reset();
    auto bridge = QuorviBridge::create(testing::StubCore::api(), "bench");
    (void)bridge->connectSmart("127.0.0.1:1", 0, "");
    std::size_t bytes = 0;
    bridge->setOnVideoFrame([&](EncodedVideoPacket packet) { bytes += packet.data.size(); });
    const std::vector<std::uint8_t> frame(100 * 1024, 0x42);
    std::vector<double> micros;
    for (int i = 0; i < 20000; ++i) {
        // The second clock reading is taken before push_back runs, so growth of the vector is not
        // counted in the sample.
        const auto start = Clock::now();
        stub.fireVideo(bridge->runtime(), 1, 0, 7, static_cast<std::uint64_t>(i), 1280, 800, frame.data(), frame.size());
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    const double p50 = percentile(micros, 0.5);
    report("video entry point, 100 KB frame, p50", p50, "us", "<= 15 us", p50 <= 15);
    report("video entry point, 100 KB frame, p99", percentile(micros, 0.99), "us", "-", true);
    // The closure refers to `bytes`, which is declared after the bridge and would be destroyed
    // before it. Resetting here ends the bridge while the counter still exists, and before the
    // shared stub it was built on is reset.
    bridge.reset();
    stub.reset();
    if (bytes == 0) {
        std::puts("no frame reached the closure");
    }
}

// Gives the mean rate over the whole loop, reading the clock only twice so that its cost does not
// weigh on very short calls. 400000 rounds in 0.5 s give 800000 per second.
template <typename Fn>
double perSecond(Fn fn, int rounds) {
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        fn();
    }
    return rounds / std::chrono::duration<double>(Clock::now() - start).count();
}

void decoding() {
    const std::string mouse =
        R"({"type":"mouse","window_id":42,"x":512.5,"y":300.25,"event_type":1,"button":0,"click_count":1,"modifiers":0})";
    // Each successful decode adds 1. Both loops share the counter, so it stays 0 only when neither
    // of them decoded anything.
    std::size_t decoded = 0;
    const double mouseRate = perSecond([&] { decoded += decodeControlEvent(mouse).has_value(); }, 400000);
    report("mouse event decode", mouseRate, "/s", ">= 400000/s", mouseRate >= 400000);

    // Fields are filled in by hand, so a field added to the message has to be added here as well
    // for this figure to cover it.
    ControlEventMessage all;
    all.type = "everything";
    all.window_id = 1; all.bundle_id = "com.example.app"; all.x = 1.5f; all.y = 2.5f; all.width = 800;
    all.height = 600; all.event_type = 1; all.button = 0; all.click_count = 2; all.modifiers = 8;
    all.delta_x = 0.5f; all.delta_y = -3; all.is_continuous = true; all.scroll_phase = 2; all.momentum_phase = 0;
    // Mixes multi-byte UTF-8 with ASCII, so decoding is not measured on plain ASCII text alone.
    all.key_code = 13; all.is_down = true; all.is_repeat = false; all.text = "你好 hello";
    all.app_bundle_id = "com.example.mail"; all.title = "title"; all.subtitle = "subtitle"; all.body = "body";
    all.badge_text = "3"; all.kind = "ibeam"; all.hotspot_x = 0; all.hotspot_y = 0; all.content_hash = "h";
    all.clip_kind = 0; all.mime_type = ""; all.image_b64 = ""; all.blob_id = "B"; all.local_path = "/tmp/x";
    all.filename = "x"; all.received_bytes = 10; all.total_bytes = 20; all.transfer_state = 2; all.link_mode = "lan";
    all.rtt_ms = 3; all.remote_addr = "192.168.1.2:39481"; all.peer_os = "linux"; all.physical_lan = true;
    all.screen_off = false; all.supported = true; all.allowed_by_host = true; all.screen_off_active = false;
    all.status_hint = "hint"; all.include_installed = true; all.enabled = true; all.canvas_width_pt = 390;
    all.canvas_height_pt = 844; all.device_pixel_ratio = 3; all.preferred_base_width = 390; all.device_kind = "phone";
    all.target_window_id = 9; all.font_zoom_delta = 1; all.has_default_zoom_override = false;
    all.default_zoom_steps = 0; all.height_overflow_policy = 1; all.defer_restore_until_disconnect = true;
    all.has_disconnect_grace_override = true; all.disconnect_grace_secs = 30; all.force_restore_all = false;
    all.action = 1; all.pid = 4242; all.audio_enabled = true; all.mute_host = false; all.quality_mode = 2;
    all.max_long_edge = 1920; all.max_fps = 60; all.max_bitrate_kbps = 8000; all.prefer_hevc = true;
    all.hevc_unsupported = false;
    all.windows = std::vector<WindowTopologyItem>{{1, 0, 0, 0, 0, 100, 100, "w", std::nullopt}};
    all.apps = std::vector<RemoteAppSummary>{RemoteAppSummary{}};
    // Encoded once, outside the timed loop, so the rate covers decoding alone. The result is
    // dereferenced directly, so the message above must be one the encoder accepts.
    const std::string allJson = *encodeControlEvent(all);
    const double allRate = perSecond([&] { decoded += decodeControlEvent(allJson).has_value(); }, 50000);
    report("all-fields event decode", allRate, "/s", ">= 50000/s", allRate >= 50000);
    if (decoded == 0) {
        std::puts("nothing decoded");
    }
}

void topologyEncoding() {
    std::vector<WindowTopologyItem> windows;
    // Item 0 gets id 1000 and the other 49 carry 1000 in their second field. Every fifth item, ten
    // in all, has a 2000-character string, which adds about 20 KB to each encoding.
    for (std::uint32_t i = 0; i < 50; ++i) {
        windows.push_back({1000 + i, i == 0 ? 0u : 1000u, i == 0 ? 0 : 1, 12.5f * static_cast<float>(i), 40.25f,
                           1280.5f, 800, "Window title " + std::to_string(i) + " 窗口",
                           i % 5 == 0 ? std::optional<std::string>(std::string(2000, 'A')) : std::nullopt});
    }
    std::vector<double> micros;
    std::size_t bytes = 0;
    for (int i = 0; i < 20000; ++i) {
        const auto start = Clock::now();
        bytes += encodeWindowTopology(windows)->size();
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    const double p50 = percentile(micros, 0.5);
    // The byte count is part of the verdict: a run that produced only empty output is reported as
    // missed, however fast it was.
    report("50-item topology encode, p50", p50, "us", "<= 50 us", p50 <= 50 && bytes > 0);
}

void realCoreFrames() {
    const auto folder = std::filesystem::temp_directory_path() / ("quorvi-bench-bridge-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "run");
    setenv("XDG_RUNTIME_DIR", (folder / "run").c_str(), 1);
    setenv("QUORVI_STUN_SERVERS", "", 1);
    setenv("QUORVI_PUBLIC_RELAYS", "", 1);
    setenv("QUORVI_COORD_URL", "https://127.0.0.1:1", 1);
    // The host advertises itself on no interface (the program may run outside a private network).
    setenv("QUORVI_MDNS_INTERFACES", "quorvi-test-none", 1);
    setenv("QUORVI_CONFIG_DIR", (folder / "host").c_str(), 1);
    auto host = QuorviBridge::create(realCoreApi(), "bench host");
    // The environment belongs to the whole process, so the folder is switched between the two
    // create calls. Setting both values first would leave host and client with the same folder.
    setenv("QUORVI_CONFIG_DIR", (folder / "client").c_str(), 1);
    auto client = QuorviBridge::create(realCoreApi(), "bench client");
    if (!host || !client) {
        std::puts("no runtime: real-core figures skipped");
        return;
    }
    // Guards `connected` and `millis`, which the client's closures write and this function waits
    // on.
    std::mutex mutex;
    std::condition_variable changed;
    bool connected = false;
    std::vector<double> millis;
    client->setOnStatus([&](std::string text) {
        // The wait below depends on this exact prefix. If the status wording changes, the run ends
        // at the 20 s limit without figures.
        if (text.starts_with("connected to host: ")) {
            std::lock_guard lock(mutex);
            connected = true;
            changed.notify_all();
        }
    });
    client->setOnVideoFrame([&](EncodedVideoPacket packet) {
        // Read before the lock, so waiting for the mutex does not count as latency. Both ends run
        // in one process on the same steady clock, which makes the difference meaningful; dividing
        // by 1e6 takes its ticks as nanoseconds, so 2500000 becomes 2.5 ms.
        const auto now = Clock::now().time_since_epoch().count();
        std::int64_t sent = 0;
        std::memcpy(&sent, packet.data.data() + 8, sizeof sent);
        std::lock_guard lock(mutex);
        millis.push_back(static_cast<double>(now - sent) / 1e6);
        changed.notify_all();
    });
    const auto started = host->startHost(0, std::string("246810"));
    // The client dials the port the host reports as bound, since 0 was requested. If the host did
    // not start, the short circuit skips the connection attempt.
    if (!started || !client->connectSmart("127.0.0.1:" + std::to_string(started->boundPort), 0, "246810").started()) {
        std::puts("the host did not start: real-core figures skipped");
        return;
    }
    {
        std::unique_lock lock(mutex);
        // The predicate is checked before sleeping, so a connection reported before this point is
        // not missed.
        if (!changed.wait_for(lock, std::chrono::seconds(20), [&] { return connected; })) {
            std::puts("the client did not connect within 20 s: real-core figures skipped");
            return;
        }
    }
    std::vector<std::uint8_t> frame(100 * 1024, 0x33);
    // The frame begins 0, 0, 0, 1, the form of an Annex B start code. The send time goes into
    // bytes 8 to 15, where the client's closure reads it, and leaves these four untouched.
    frame[0] = frame[1] = frame[2] = 0;
    frame[3] = 1;
    constexpr int kFrames = 600;
    auto next = Clock::now();
    for (int i = 0; i < kFrames; ++i) {
        const std::int64_t now = Clock::now().time_since_epoch().count();
        std::memcpy(frame.data() + 8, &now, sizeof now);
        host->core().send_video_frame(host->runtime(), 1, i % 60 == 0 ? 1 : 0, 42,
                                      static_cast<std::uint64_t>(i) * 16667, 1280, 800, frame.data(), frame.size());
        // The deadline advances from the previous deadline, not from the current time, so sending
        // time does not add up as drift. After a late frame the next sleeps return at once until
        // the pace is regained; 600 frames take about 10 s.
        next += std::chrono::microseconds(16667);
        std::this_thread::sleep_until(next);
    }
    {
        std::unique_lock lock(mutex);
        // Lets the last frames arrive and stops early once all 600 have. A timeout is not an
        // error: the percentiles then cover the frames that came, and the printed count shows how
        // many are absent.
        changed.wait_for(lock, std::chrono::seconds(5), [&] { return millis.size() >= kFrames; });
    }
    // Both bridges end while the mutex and vector used by the closures still exist, and before the
    // folder they were configured with is removed.
    client.reset();
    host.reset();
    std::filesystem::remove_all(folder);
    std::vector<double> latencies;
    {
        std::lock_guard lock(mutex);
        latencies = millis;
    }
    if (latencies.empty()) {
        std::puts("no frame arrived");
        return;
    }
    std::printf("real core: %zu of %d frames arrived\n", latencies.size(), kFrames);
    const double p99 = percentile(latencies, 0.99);
    report("60 fps x 100 KB host to client closure, p50", percentile(latencies, 0.5), "ms", "-", true);
    report("60 fps x 100 KB host to client closure, p99", p99, "ms", "<= 5 ms", p99 <= 5);
}

}  // namespace

// The real-core part comes last because it changes the process environment. The exit code is 0
// even when a goal is missed or a part is skipped, so results have to be read from the output.
int main() {
    videoEntryPoint();
    decoding();
    topologyEncoding();
    realCoreFrames();
    return 0;
}
