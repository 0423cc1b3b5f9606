// Loopback figures of the peer session: control envelopes one way (small mouse moves from an
// application thread through try_send_control to the peer's incoming control queue), and the
// round trip of link-diagnosis probes on an idle session. Host and client each run on their own
// two-thread pool (as two processes would), with the LAN transport settings.
//
//   build/bench/bench_session [--envelopes N] [--rounds N] [--probes N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "core/identity/DeviceIdentity.hpp"
#include "core/session/PeerSession.hpp"
#include "core/transport/ControlFrameReader.hpp"
#include "core/transport/LanDial.hpp"
#include "core/transport/LanHostEndpoint.hpp"

namespace asio = boost::asio;
using namespace quorvi;
using Clock = std::chrono::steady_clock;
using protocol::ControlEnvelope;

namespace {

struct Pair {
    quic::Endpoint endpoint;
    session::SessionLoops client;
    session::SessionLoops host;
};

// Starts the coroutine on the pool and blocks the calling thread until it ends, handing back its
// result or rethrowing its exception. Call it from a thread outside the pool, since a pool thread
// waiting here would be lost to the work it waits for.
template <typename T>
T run_on(asio::thread_pool& pool, asio::awaitable<T> task) {
    return asio::co_spawn(pool, std::move(task), asio::use_future).get();
}

// The host side: bound endpoint, accepted connection and control stream, session spawned.
asio::awaitable<session::SessionLoops> accept_session(quic::Endpoint endpoint) {
    // A QUIC stream shows up at the peer only once something has been sent on it, so accept_bidi
    // completes because dial_session writes its Hello right after opening the stream.
    auto conn = co_await endpoint.accept();
    auto bidi = co_await conn->accept_bidi();
    // The Hello is read off the stream before the session takes it over, so the session's receive
    // side starts at the frame that follows.
    auto recv = transport::BackendRecvStream::lan(std::move(bidi->recv));
    (void)co_await transport::read_control_frame(recv);
    // The session gets the executor this coroutine runs on, which keeps its loops on the host's
    // own pool.
    co_return session::spawn_session_loops(co_await asio::this_coro::executor,
                                           transport::SessionBackend::lan(*std::move(conn)),
                                           transport::BackendSendStream::lan(std::move(bidi->send)), std::move(recv),
                                           false, "linux", "bench client");
}

asio::awaitable<session::SessionLoops> dial_session(asio::ip::udp::endpoint target) {
    auto pending = co_await transport::dial_host_pinned(target, std::nullopt);
    auto backend = *pending->take_connection();
    auto bidi = co_await backend.connection().open_bidi();
    auto send = transport::BackendSendStream::lan(std::move(bidi->send));
    // The Hello has to go out before the session is spawned: it makes the stream visible to the
    // host and is the one frame accept_session consumes.
    auto hello = protocol::encode_control(ControlEnvelope{1, protocol::Hello{}});
    (void)co_await send.write_all(hello->span());
    co_return session::spawn_session_loops(co_await asio::this_coro::executor, backend, std::move(send),
                                           transport::BackendRecvStream::lan(std::move(bidi->recv)), false, "linux",
                                           "bench host");
}

// Counts envelopes until `count` have come or receive yields an empty result, so a return below
// `count` means the queue ended early. A count of 0 returns without waiting. The receiver is held
// by reference and must outlive the coroutine; main ensures this by waiting on the future in each
// round.
asio::awaitable<std::size_t> drain(session::EnvelopeReceiver& rx, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        auto next = rx.receive();
        if (!co_await std::move(next)) break;
        ++got;
    }
    co_return got;
}

// The coordinates wrap at different sizes, so neighbouring envelopes differ: seq 1920 gives x 0
// and y 840.
ControlEnvelope mouse_move(std::uint64_t seq) {
    protocol::MouseEvent m;
    m.window_id = 3;
    m.x = static_cast<float>(seq % 1920);
    m.y = static_cast<float>(seq % 1080);
    return {seq, m};
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t envelopes = 1'000'000;
    int rounds = 3;
    int probes = 2000;
    // Options are read as name and value pairs. A last name without a value is ignored, and an
    // unknown name is skipped together with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--envelopes") == 0) envelopes = std::stoul(argv[i + 1]);
        else if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::stoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--probes") == 0) probes = std::stoi(argv[i + 1]);
    }

    asio::thread_pool host_pool(2);
    asio::thread_pool client_pool(2);
    auto id = identity::DeviceIdentity::generate("bench host");
    // Port 0 lets the system pick a free port; the dial below learns it from local_address().
    auto endpoint = transport::bind_host_endpoint(host_pool.get_executor(), *id,
                                                  asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
    if (!endpoint) {
        std::fprintf(stderr, "%s\n", endpoint.error().to_string().c_str());
        return 1;
    }
    // The accept has to be running before the dial, because run_on blocks this thread until the
    // client's side is done.
    auto host_future = asio::co_spawn(host_pool, accept_session(*endpoint), asio::use_future);
    auto client = run_on(client_pool, dial_session(endpoint->local_address()));
    auto host = host_future.get();

    std::printf("Peer session loopback benchmark (LAN settings, two threads per side)\n");
    std::vector<double> rates;
    for (int r = 0; r < rounds; ++r) {
        // The receiver starts before the clock does, so its launch is not part of the measured
        // time.
        auto counting = asio::co_spawn(host_pool, drain(host.incoming.control, envelopes), asio::use_future);
        const auto start = Clock::now();
        std::size_t refused = 0;
        // The index moves on only when an envelope is accepted, so a refused one is built again
        // with the same sequence number and none is skipped.
        for (std::size_t i = 0; i < envelopes;) {
            if (client.session->try_send_control(mouse_move(i))) {
                ++i;
            } else {
                ++refused;  // queue full: the application's thread tries again
                std::this_thread::yield();
            }
        }
        // Waiting for the drain before reading the clock makes the time run to the last arrival,
        // not to the last accepted send.
        const auto got = counting.get();
        const double secs = std::chrono::duration<double>(Clock::now() - start).count();
        rates.push_back(static_cast<double>(got) / secs);
        std::printf("control envelopes one way: %zu in %.3f s, %.0f per second (full-queue refusals %zu)\n", got,
                    secs, rates.back(), refused);
    }
    std::sort(rates.begin(), rates.end());
    std::printf("control envelopes per second: median %.0f (best %.0f)\n", rates[rates.size() / 2], rates.back());

    std::vector<double> rtts;
    for (int i = 0; i < probes; ++i) {
        // Probes go one at a time, each awaited before the next, so they never queue behind one
        // another. Those without a result are left out of the percentiles and show only in the
        // answered count.
        auto probe = run_on(client_pool, client.session->send_single_diag_probe(0, std::chrono::milliseconds(1000)));
        if (probe) rtts.push_back(std::chrono::duration<double, std::micro>((*probe).rtt).count());
    }
    std::sort(rtts.begin(), rtts.end());
    if (!rtts.empty()) {
        // Takes the sorted sample at index q * n, capped at the last one: with 2000 answers p50 is
        // index 1000 and p99 index 1980.
        auto at = [&](double q) { return rtts[std::min(rtts.size() - 1, static_cast<std::size_t>(q * rtts.size()))]; };
        std::printf("probe round trip on an idle session (%zu answered of %d): p50 %.0f us, p99 %.0f us, max %.0f us\n",
                    rtts.size(), probes, at(0.5), at(0.99), rtts.back());
    }

    // Sessions and endpoint are shut down before the joins, because join() waits until a pool has
    // no work left and loops still running would hold it up.
    client.session->close();
    client = {};
    host = {};
    endpoint->close(0, "bench done");
    host_pool.join();
    client_pool.join();
    return 0;
}
