// The C interface with a live session over loopback (Google Benchmark, in bench_ffi): the cost of
// quorvi_send_mouse_event, the latency from a sender to the peer's ControlCallback, and video
// frames of 100 KB at 60 fps to the peer's VideoCallback. Latencies are reported as p50/p99
// counters in microseconds.

#include "core/ffi/AsyncRuntime.hpp"
#include "core/ffi/QuorviRuntime.hpp"
#include "core/ffi/SessionAttachment.hpp"
#include "core/handshake/HostAcceptLoop.hpp"
#include "core/transport/LanHostEndpoint.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace {

using namespace quorvi;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Stamps and arrival times can be subtracted from one another only because both runtimes live in
// this process and read the same steady clock.
std::uint64_t now_us() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count());
}

// What the receiving side's callbacks saw: arrival latencies of stamped events and frames.
struct Arrivals {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<double> latencies_us;
    std::size_t connected = 0;

    // Runs on whichever thread delivers the callback, while the benchmark thread may be waiting in
    // wait_for_count; the mutex covers both the vector and the wake-up.
    void add(double us) {
        std::lock_guard lock(mutex);
        latencies_us.push_back(us);
        changed.notify_all();
    }
    // Here n is a total since construction, not a number of further arrivals, so callers pass a
    // running count. Returns false if the limit passes with fewer than n recorded.
    bool wait_for_count(std::size_t n, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return latencies_us.size() >= n; });
    }

    // Only the start of the text is compared, so whatever follows it may vary. The LoopbackPair
    // constructor waits on this count.
    static void on_status(void* self, const char* text) {
        auto* a = static_cast<Arrivals*>(self);
        if (std::string_view(text).starts_with("connected to host")) {
            std::lock_guard lock(a->mutex);
            ++a->connected;
            a->changed.notify_all();
        }
    }
    // Key events carry the send time (µs, modulo 2^32) in their key code.
    static void on_control(void* self, const char* json) {
        const std::string_view text(json);
        const auto at = text.find("\"key_code\":");
        if (at == std::string_view::npos) return;
        // The offset 11 is the length of "key_code": with its quotes and colon. The parse starts
        // at the first digit, stops at the first character that is not one, and relies on the
        // terminating zero of json.
        const auto sent = std::strtoull(text.data() + at + 11, nullptr, 10);
        const auto now = static_cast<std::uint32_t>(now_us());
        // Narrowing the difference to 32 bits undoes a wrap between sending and arrival: sent
        // 4294967290 and now 10 give 16 µs. This holds for latencies below 2^32 µs, about 71
        // minutes.
        static_cast<Arrivals*>(self)->add(static_cast<double>(static_cast<std::uint32_t>(now - sent)));
    }
    // The timestamp comes back as the full 64-bit value that the sender took from now_us, so no
    // modulo step is needed here.
    static void on_video(void* self, std::uint8_t, std::uint8_t, std::uint32_t, std::uint64_t ts, std::uint16_t,
                         std::uint16_t, const std::uint8_t*, std::size_t) {
        static_cast<Arrivals*>(self)->add(static_cast<double>(now_us() - ts));
    }
};

// The variable belongs to the whole process and each call overwrites it, so runtimes must be
// created one after another for host and client to keep separate directories.
QuorviRuntime* runtime_in(const std::filesystem::path& dir, const char* name) {
    std::filesystem::create_directories(dir);
    ::setenv("QUORVI_CONFIG_DIR", dir.c_str(), 1);
    return quorvi_runtime_create(name);
}

// A host runtime (LAN endpoint, host handshake, attachment with the host's callbacks) and a client
// runtime connected to it with quorvi_connect_smart.
class LoopbackPair {
public:
    LoopbackPair() {
        char pattern[] = "/tmp/quorvi-bench-ffi-XXXXXX";
        root_ = ::mkdtemp(pattern);
        host_ = runtime_in(root_ / "host", "bench-host");
        client_ = runtime_in(root_ / "client", "bench-client");
        auto* io = ffi::shared_async_runtime();
        auto identity = host_->snapshot_identity();
        // Port 0 lets the system pick a free port; the target text below reads the real one back
        // from the endpoint.
        auto endpoint = transport::bind_host_endpoint(io->get_executor(), identity,
                                                      {boost::asio::ip::make_address("127.0.0.1"), 0},
                                                      transport::HostAcceptMode::Attempts);
        if (!endpoint) std::abort();
        endpoint_.emplace(*std::move(endpoint));
        // The identity may be moved from only now, because binding the endpoint above still reads
        // it.
        auto shared = std::make_shared<const identity::DeviceIdentity>(std::move(identity));
        handshake::PinRateLimiter limiter;
        // Captures by value, since the detached accept loop goes on after this constructor's
        // locals are gone.
        auto admission = [shared, limiter] { return handshake::HostAdmission{shared, limiter, std::string("246810"), std::nullopt}; };
        auto point = ffi::AttachPoint::of(*host_);
        // Captures this to hand out the address of host_side, so the pair must stay where it was
        // built. A failed handshake attaches nothing.
        auto handler = [point, this](const boost::asio::ip::udp::endpoint&, Result<handshake::HostHandshakeResult> r) {
            if (!r) return;
            ffi::attach_session_callbacks(point, r->session, std::move(r->incoming),
                                          {Arrivals::on_control, nullptr, nullptr, &host_side}, "client connected",
                                          "client disconnected");
        };
        // The loop is started before the client dials, so that the handshake finds someone to
        // answer it.
        boost::asio::co_spawn(io->get_executor(), handshake::run_lan_accept_loop(*endpoint_, admission, {}, handler),
                              boost::asio::detached);
        const auto target = "127.0.0.1:" + std::to_string(endpoint_->local_address().port());
        quorvi_connect_smart(client_, target.c_str(), 0, "246810", nullptr, Arrivals::on_video, Arrivals::on_status,
                             &client_side);
        std::unique_lock lock(client_side.mutex);
        client_side.changed.wait_for(lock, 10s, [&] { return client_side.connected == 1; });
        // Released before the pause, so that client callbacks needing the mutex are not held up by
        // it.
        lock.unlock();
        std::this_thread::sleep_for(100ms);  // the host's attachment
    }
    // The callbacks hold raw pointers to host_side and client_side. As members these outlive this
    // body, and so both runtimes, which are disconnected and destroyed first.
    ~LoopbackPair() {
        quorvi_disconnect(client_);
        quorvi_disconnect(host_);
        quorvi_runtime_destroy(client_);
        quorvi_runtime_destroy(host_);
        endpoint_->close(0, "bench over");
        std::filesystem::remove_all(root_);
    }

    QuorviRuntime* host() const { return host_; }
    QuorviRuntime* client() const { return client_; }
    Arrivals host_side;
    Arrivals client_side;

private:
    std::filesystem::path root_;
    QuorviRuntime* host_ = nullptr;
    QuorviRuntime* client_ = nullptr;
    std::optional<quic::Endpoint> endpoint_;
};

// Takes a copy because it sorts. For 2000 samples p50 is index 1000 and p99 is index 1980; an
// empty set marks the run as skipped, as there is no element to index.
void report_percentiles(benchmark::State& state, std::vector<double> us) {
    if (us.empty()) {
        state.SkipWithError("nothing arrived");
        return;
    }
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    state.counters["samples"] = static_cast<double>(us.size());
}

// The caller's cost of one pointer move with a session, the peer draining everything.
void BM_SendMouseEventWithSession(benchmark::State& state) {
    LoopbackPair pair;
    std::vector<double> costs;
    // Room for 1,048,576 entries, more than the 200,000 iterations, so the vector does not
    // reallocate during the loop.
    costs.reserve(1 << 20);
    float x = 0;
    for (auto _ : state) {
        // Each call is clocked separately, because the library's own timing gives a mean and no
        // percentiles.
        const auto start = Clock::now();
        benchmark::DoNotOptimize(quorvi_send_mouse_event(pair.client(), 1, x, 2, 0, 0, 0, 0));
        costs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        x += 0.5f;
    }
    report_percentiles(state, std::move(costs));
}
// A fixed count spares the library's search for one, which would rerun the function and build a
// new pair each time.
BENCHMARK(BM_SendMouseEventWithSession)->Iterations(200'000)->Unit(benchmark::kMicrosecond);

// One key event at a time from the client's sender to the host's ControlCallback.
void BM_SenderToPeerControlCallback(benchmark::State& state) {
    LoopbackPair pair;
    std::size_t sent = 0;
    for (auto _ : state) {
        quorvi_send_key_event(pair.client(), 1, static_cast<std::uint32_t>(now_us()), true, false, 0);
        // The next event leaves only after this one has arrived, so no latency includes queueing
        // behind an earlier event. The running total matches the cumulative count in Arrivals.
        if (!pair.host_side.wait_for_count(++sent, 2s)) {
            state.SkipWithError("event lost");
            return;
        }
    }
    // Callbacks are still attached and could append, so the vector is copied under the lock.
    std::lock_guard lock(pair.host_side.mutex);
    report_percentiles(state, pair.host_side.latencies_us);
}
BENCHMARK(BM_SenderToPeerControlCallback)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// 100 KB frames at 60 fps from the host's quorvi_send_video_frame to the client's VideoCallback.
void BM_VideoFramesToPeerCallback(benchmark::State& state) {
    LoopbackPair pair;
    const std::vector<std::uint8_t> payload(100'000, 0x5a);
    auto next = Clock::now();
    std::size_t frames = 0;
    for (auto _ : state) {
        // The schedule advances from the previous due time, not from the present, so time spent
        // sending does not slow the rate. After a late frame, sleep_until returns at once until
        // the pace is regained.
        next += std::chrono::microseconds(16'667);
        std::this_thread::sleep_until(next);
        // The flag is 1 for frames 0, 60, 120, 180 and 240 of the 300. The now_us() argument is
        // the stamp that on_video subtracts from.
        quorvi_send_video_frame(pair.host(), 1, frames % 60 == 0 ? 1 : 0, 1, now_us(), 1920, 1080, payload.data(),
                                payload.size());
        ++frames;
    }
    // The result is not needed: if frames are missing after two seconds, the delivered counter
    // shows fewer than were sent.
    pair.client_side.wait_for_count(frames, 2s);
    std::lock_guard lock(pair.client_side.mutex);
    state.counters["delivered"] = static_cast<double>(pair.client_side.latencies_us.size());
    report_percentiles(state, pair.client_side.latencies_us);
}
BENCHMARK(BM_VideoFramesToPeerCallback)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
