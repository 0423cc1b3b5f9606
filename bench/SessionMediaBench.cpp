// Loopback figures of a session's media and file streams, between a host and a client session
// that each run on their own thread and io_context (as two processes would on two cores):
//   - video latency: 100 KB frames at 60 fps for three windows, from submit_video_frame_realtime
//     to arrival in the client's IncomingChannels.video (p50, p99, max);
//   - file throughput: one 512 MiB blob, from the sender's start to the final rename (the
//     state-0 event), into an inbox under a scratch directory.
// Run bench_quic in the same go for the engine's raw stream figure beside it.
//
//   build/bench/bench_session_media [--seconds N] [--mib N]

#include "core/identity/DeviceIdentity.hpp"
#include "core/session/PeerSession.hpp"
#include "core/session/files/BlobSender.hpp"
#include "core/transport/LanDial.hpp"
#include "core/transport/LanHostEndpoint.hpp"
#include "bench/IoThread.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

using namespace quorvi;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using bench::IoThread;

namespace {

// Unwraps a result or ends the process with status 1 after printing `what` and the error, so
// callers use the value without a check of their own.
template <typename T>
T must(Result<T> r, const char* what) {
    if (!r) {
        std::fprintf(stderr, "%s: %s\n", what, r.error().to_string().c_str());
        std::exit(1);
    }
    return *std::move(r);
}

// The steady clock's epoch is arbitrary, so these stamps can be compared only within one process.
// That suffices here, as the sender and the receiver of a frame share this one.
std::uint64_t now_us() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count());
}

// Sorts its own copy, so the caller's order stays as it was. The index is p * n, capped at the
// last sample: with 900 samples p99 is index 891, and p 1.0 would be 900 but becomes 899, the
// maximum. No samples give 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

struct Sessions {
    session::SessionLoops host;
    session::SessionLoops client;
};

// Builds both sessions from the calling thread, one blocking step after another, alternating
// between the two IoThreads. The dial finishes before accept is called, so the new connection
// waits at the endpoint until then.
Sessions connect_sessions(IoThread& host_io, IoThread& client_io, const identity::DeviceIdentity& id) {
    // The wrapper coroutine is there to obtain the host thread's executor. Its lambda captures by
    // reference and is a temporary, which works because run() delivers the result within this same
    // full expression.
    auto endpoint = must(host_io.run([&]() -> asio::awaitable<Result<quic::Endpoint>> {
        co_return transport::bind_host_endpoint(co_await asio::this_coro::executor, id,
                                                {asio::ip::address_v4::loopback(), 0});
    }()), "bind");
    auto pending = must(client_io.run(transport::dial_host_pinned(endpoint.local_address(), std::nullopt)), "dial");
    auto host_conn = must(host_io.run(endpoint.accept()), "accept");
    auto client_backend = *pending.take_connection();
    auto host_backend = transport::SessionBackend::lan(std::move(host_conn));

    auto bidi = must(client_io.run(client_backend.connection().open_bidi()), "open_bidi");
    // The host sees the stream only after the client has sent something on it, so without these
    // bytes accept_bidi would keep waiting. The host reads the same four bytes back before the
    // sessions start, and neither session finds them in its stream.
    const std::array<std::uint8_t, 4> empty_frame{0, 0, 0, 0};
    must(client_io.run(bidi.send.write_all(empty_frame)), "first frame");
    auto accepted = must(host_io.run(host_backend.connection().accept_bidi()), "accept_bidi");
    std::array<std::uint8_t, 4> prefix{};
    must(host_io.run(accepted.recv.read_exact(prefix)), "read first frame");

    Sessions s;
    s.host = session::spawn_session_loops(host_io.executor(), host_backend,
                                          transport::BackendSendStream::lan(std::move(accepted.send)),
                                          transport::BackendRecvStream::lan(std::move(accepted.recv)), false, "linux",
                                          "bench host");
    s.client = session::spawn_session_loops(client_io.executor(), client_backend,
                                            transport::BackendSendStream::lan(std::move(bidi.send)),
                                            transport::BackendRecvStream::lan(std::move(bidi.recv)), false, "linux",
                                            "bench client");
    // The endpoint lives on in its connections.
    return s;
}

// Submits frames from the calling thread while a coroutine on the client's IoThread records their
// arrival. Both sides meet in Arrivals under its mutex. The wait at the end is bounded, so a frame
// that was accepted but got lost lowers the count instead of hanging the run.
void video_latency(Sessions& s, IoThread& host_io, IoThread& client_io, int seconds) {
    constexpr std::size_t kFrameBytes = 100 * 1000;
    constexpr int kWindows = 3;
    const int frames = seconds * 60;
    // Arrival latencies, in milliseconds; refused frames never arrive, so the count is compared
    // with the frames that were accepted.
    struct Arrivals {
        std::mutex mutex;
        std::vector<double> ms;
    };
    const auto arrived = std::make_shared<Arrivals>();  // the reader outlives this function
    // The lambda captures nothing and takes its state as arguments, which the coroutine frame
    // keeps; captures would dangle, as the closure is gone when this statement ends. The receiver
    // is a reference into the Sessions held by main.
    asio::co_spawn(client_io.executor(),
                   [](session::VideoFrameReceiver& rx, std::shared_ptr<Arrivals> out) -> asio::awaitable<void> {
                       for (;;) {
                           auto f = co_await rx.receive();
                           if (!f) break;
                           // Both stamps are in microseconds, so dividing by 1000 gives
                           // milliseconds: a difference of 1234 becomes 1.234.
                           const double ms = static_cast<double>(now_us() - f->timestamp_us) / 1000.0;
                           // The lock is released at the end of each pass, so it is never held
                           // across the co_await.
                           std::lock_guard lock(out->mutex);
                           out->ms.push_back(ms);
                       }
                   }(s.client.incoming.video, arrived),
                   asio::detached);

    std::vector<std::uint8_t> payload(kFrameBytes);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 131 + 7);
    // The payload is built once, ahead of the paced loop, so filling 100 KB does not count towards
    // any frame's latency.
    const auto shared = protocol::SharedBytes::from_vector(std::move(payload));
    int congested = 0;
    auto next = Clock::now();
    for (int i = 0; i < frames; ++i) {
        for (std::uint32_t w = 1; w <= kWindows; ++w) {
            // The stamp is taken for each window separately, so the second and third do not
            // include the time spent submitting those before them. The flag is 1 on every 60th
            // frame, once a second for each window, starting with the first.
            protocol::VideoFrame f{protocol::kVideoCodecH264, static_cast<std::uint8_t>(i % 60 == 0 ? 1 : 0), w, now_us(),
                                   1920, 1080, shared};
            // A true return counts as one refusal; such a frame is not sent again.
            congested += session::PeerSession::submit_video_frame_realtime(s.host.session, host_io.executor(), f);
        }
        // The deadline advances from the previous deadline, not from the present time, so delays
        // do not add up: 300 frames span about 5.0 s. After a late frame the sleep returns at once
        // and the loop catches up.
        next += std::chrono::microseconds(16667);
        std::this_thread::sleep_until(next);
    }
    // With the default 5 seconds, 300 frames in 3 windows make 900 submissions; 12 refusals would
    // leave 888 arrivals to wait for.
    const std::size_t accepted = static_cast<std::size_t>(frames * kWindows - congested);
    const auto until = Clock::now() + std::chrono::seconds(10);
    const auto count = [&] {
        std::lock_guard lock(arrived->mutex);
        return arrived->ms.size();
    };
    while (count() < accepted && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<double> ms;
    {
        // The reader is still running and may append, so the samples are copied under the lock and
        // evaluated afterwards.
        std::lock_guard lock(arrived->mutex);
        ms = arrived->ms;
    }
    // percentile returns 0 for an empty set, which would print as a perfect latency, so this case
    // ends the run instead.
    if (ms.empty()) {
        std::fprintf(stderr, "video: no frame arrived (congestion refusals: %d)\n", congested);
        std::exit(1);
    }
    fmt::print("video latency, 100 KB frames, 60 fps, 3 windows, {} of {} frames arrived: p50 {:.3f} ms, p99 {:.3f} ms, "
               "max {:.3f} ms (congestion refusals: {})\n",
               ms.size(), frames * kWindows, percentile(ms, 0.5), percentile(ms, 0.99), percentile(ms, 1.0), congested);
}

// Sends one blob from the client to the host and takes the end of the transfer from the host's
// control queue, not from the sender's completion, so the time covers reception as well.
void file_throughput(Sessions& s, IoThread& client_io, std::uint64_t bytes) {
    std::uint64_t produced = 0;
    // Generates the content in memory, so no disk read on the sending side enters the figure. It
    // fills the whole span each time, and `produced` carries the byte pattern on from one call to
    // the next.
    auto source = [&produced](std::span<std::uint8_t> out) -> Result<std::size_t> {
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>((produced + i) * 131 + 7);
        produced += out.size();
        return out.size();
    };
    const auto start = Clock::now();
    asio::co_spawn(client_io.executor(),
                   session::files::send_file_blob(
                       s.client.session->backend(),
                       session::files::BlobStreamHeader{1, 0, 0, "bench-blob", "bench.bin", bytes}, source),
                   [](std::exception_ptr, Result<void> r) {
                       // This handler only reports a send error; the promise is settled by the
                       // watcher alone.
                       if (!r) std::fprintf(stderr, "send failed: %s\n", r.error().to_string().c_str());
                   });
    std::promise<std::string> complete;
    auto done = complete.get_future();
    // The watcher has an io_context of its own, whose run() returns once the coroutine has ended
    // and no work is left. That lets the thread be joined below.
    std::thread watcher([&] {
        asio::io_context io;
        asio::co_spawn(io,
                       [](session::EnvelopeReceiver& rx, std::promise<std::string>& out) -> asio::awaitable<void> {
                           for (;;) {
                               auto e = co_await rx.receive();
                               if (!e) break;
                               auto* drop = std::get_if<protocol::FileDropAction>(&e->payload);
                               if (drop == nullptr) continue;
                               // State 0 delivers the filename and state 3 an empty string, which
                               // the caller treats as failure. Other states and other control
                               // messages are passed over. Each way out of the loop sets the
                               // promise exactly once.
                               if (drop->state == 0 || drop->state == 3) {
                                   out.set_value(drop->state == 0 ? drop->filename : std::string());
                                   co_return;
                               }
                           }
                           out.set_value({});
                       }(s.host.incoming.control, complete),
                       asio::detached);
        io.run();
    });
    const auto path = done.get();
    // The clock is read before the join, so winding down the watcher is not counted.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    watcher.join();
    if (path.empty()) {
        std::fprintf(stderr, "file: reception failed\n");
        std::exit(1);
    }
    std::filesystem::remove(path);
    // The size is printed in binary units and the rate in decimal ones: 512 MiB are 4,294,967,296
    // bits, so 2 s would give 2.15 Gbit/s.
    fmt::print("file {} MiB: {:.2f} s, {:.2f} Gbit/s (sender start to final rename)\n", bytes >> 20, seconds,
               static_cast<double>(bytes) * 8 / seconds / 1e9);
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 5;
    std::uint64_t mib = 512;
    // An option that comes last without its value falls through to the usage text, as an unknown
    // one does.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc) seconds = std::stoi(argv[++i]);
        else if (a == "--mib" && i + 1 < argc) mib = std::stoull(argv[++i]);
        else {
            std::fprintf(stderr, "usage: %s [--seconds N] [--mib N]\n", argv[0]);
            return 64;
        }
    }
    std::string scratch = (std::filesystem::temp_directory_path() / "quorvi-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `scratch` names the created directory from here on.
    // The variable is set before the IoThreads exist, because changing the environment while other
    // threads read it is a data race.
    if (::mkdtemp(scratch.data()) == nullptr) return 1;
    ::setenv("XDG_RUNTIME_DIR", scratch.c_str(), 1);

    auto id = must(identity::DeviceIdentity::generate("bench host"), "identity");
    {
        // Declaration order matters: `s` is destroyed before the two IoThreads, and the scope ends
        // before the scratch directory is removed.
        IoThread host_io;
        IoThread client_io;
        auto s = connect_sessions(host_io, client_io, id);
        // Latency is measured first and the blob sent afterwards, so the bulk transfer does not
        // compete with the frames.
        video_latency(s, host_io, client_io, seconds);
        file_throughput(s, client_io, mib << 20);
        s.host.session->close();
        s.client.session->close();
    }
    std::filesystem::remove_all(scratch);
    return 0;
}
