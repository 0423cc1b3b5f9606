// Loopback figures of the QUIC engine: bulk throughput of one stream and handshake time.
// The server and the client each run on their own thread and io_context (as two processes
// would on two cores), with the LAN transport settings (1200-byte datagrams, no path MTU
// discovery, CUBIC, fixed 16/32 MiB windows).
//
//   build/bench/bench_quic [--mib N] [--rounds N] [--handshakes N] [--count-lost] [--ipv6]
//   build/bench/bench_quic --memory N [--ipv6]
//
// `--memory N` measures instead the resident memory of N idle connections (both ends live in
// this process) and of N handshakes in progress on the server (Initials from the attacker
// program tests/fixtures/quic_initial_flood, which never answers).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "bench/IoThread.hpp"
#include "core/identity/Certificate.hpp"
#include "core/transport/QuicTransportSettings.hpp"
#include "core/transport/quic/QuicEndpoint.hpp"

using boost::asio::awaitable;
using namespace quorvi;
using namespace quorvi::quic;
using Clock = std::chrono::steady_clock;
using quorvi::bench::IoThread;

namespace {

// Parsed command line, with defaults for a plain run. The mib count is shifted left by 20 to give
// bytes, so 512 becomes 536870912.
struct Options {
    std::size_t mib = 512;
    int rounds = 3;
    int handshakes = 50;
    bool count_lost = false;
    bool ipv6 = false;
    // Zero selects the throughput and handshake run; a positive count replaces that run with
    // measure_memory and also raises the server's handshake limits to the same number.
    int memory = 0;
};

// Reads the resident set size of the whole process from procfs. The kernel reports it in kB, hence
// the factor: a line with 2048 kB gives 2097152. Parsing skips the blanks after the colon and
// stops at the unit. Returns 0 when no such line is found.
std::size_t rss_bytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
    }
    return 0;
}

extern "C" char** environ;

// Built with the tests; without them there is no attacker program to start.
#ifndef QUORVI_QUIC_INITIAL_FLOOD
#define QUORVI_QUIC_INITIAL_FLOOD ""
#endif

// The settings of every LAN connection, with loss counting when asked for.
TransportSettings lan_settings(bool count_lost) {
    // Works on a copy, so switching loss counting leaves the settings behind the returned pointer
    // as they were.
    TransportSettings t = *transport::lan_transport_config();
    t.count_lost_packets = count_lost;
    return t;
}

// Server: every bidirectional stream is read to its end; then the byte count goes back.
awaitable<void> sink_connection(Connection conn) {
    // Streams of one connection are served one after another: the next is accepted only once the
    // current one has had its reply. The coroutine ends when no further stream can be accepted.
    for (;;) {
        auto s = co_await conn.accept_bidi();
        if (!s) co_return;
        std::vector<std::uint8_t> buf(256 * 1024);
        std::uint64_t total = 0;
        for (;;) {
            auto n = co_await s->recv.read_chunk(buf);
            // Two ways out: an error, or a successful read with no chunk, which marks the end of
            // the stream.
            if (!n || !*n) break;
            total += **n;
        }
        // The count travels in host byte order, which bulk copies straight back into an integer;
        // this works because both ends run in the same process.
        std::uint8_t out[8];
        std::memcpy(out, &total, 8);
        co_await s->send.write_all(out);
        s->send.finish();
    }
}

// Gives each connection a detached coroutine of its own on the same executor, so a long transfer
// does not hold up the next accept. Ends when accept yields no connection.
awaitable<void> serve(Endpoint endpoint) {
    for (;;) {
        auto c = co_await endpoint.accept();
        if (!c) co_return;
        boost::asio::co_spawn(co_await boost::asio::this_coro::executor, sink_connection(*c), boost::asio::detached);
    }
}

// The seconds stay 0 unless a transfer completes, and main takes that as the sign of failure.
struct BulkResult {
    double seconds = 0;
    std::uint64_t bytes = 0;
    ConnectionStats stats;
};

// One timed transfer on a fresh connection: send the bytes, finish the stream, then wait for the
// sink's count. Each failure is printed and returns the result with seconds still 0.
awaitable<BulkResult> bulk(Endpoint client, boost::asio::ip::udp::endpoint target, ClientConfig config,
                           std::size_t bytes) {
    BulkResult r;
    auto conn = co_await client.connect(target, config);
    if (!conn) {
        std::fprintf(stderr, "connect failed: %s\n", conn.error().to_string().c_str());
        co_return r;
    }
    auto s = co_await conn->open_bidi();
    std::vector<std::uint8_t> chunk(256 * 1024);
    // Fills the buffer with a fixed pattern cut to 8 bits: 7, 138, then 13 (269 - 256). The same
    // buffer is sent again for every chunk.
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(i * 131 + 7);
    // The clock starts after the handshake, the stream opening and the buffer fill, so none of
    // them counts towards throughput.
    const auto start = Clock::now();
    std::size_t sent = 0;
    while (sent < bytes) {
        const std::size_t n = std::min(chunk.size(), bytes - sent);
        if (auto w = co_await s->send.write_all(std::span(chunk.data(), n)); !w) {
            std::fprintf(stderr, "write failed: %s\n", w.error().to_string().c_str());
            co_return r;
        }
        sent += n;
    }
    // The sink replies only at the end of the stream, so without this the read below would wait
    // for a count that is never sent.
    s->send.finish();
    std::uint8_t back[8];
    // The reply shows that the server has read the stream to its end. Stopping the clock after it
    // times delivery, not merely the handing over of data to the sender.
    if (auto rd = co_await s->recv.read_exact(back); !rd) {
        std::fprintf(stderr, "read failed: %s\n", rd.error().to_string().c_str());
        co_return r;
    }
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::memcpy(&r.bytes, back, 8);
    // Taken before the close, while the connection is still in use.
    r.stats = conn->stats();
    conn->close(0, "");
    co_return r;
}

// Connects one at a time, so handshakes do not compete with each other. A failed attempt is
// printed and left out, so the result may hold fewer than count entries.
awaitable<std::vector<double>> handshakes(Endpoint client, boost::asio::ip::udp::endpoint target, ClientConfig config,
                                          int count) {
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        auto conn = co_await client.connect(target, config);
        const auto end = Clock::now();
        if (!conn) {
            std::fprintf(stderr, "connect failed: %s\n", conn.error().to_string().c_str());
            continue;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        conn->close(0, "");
    }
    co_return ms;
}

// Returns the connections themselves so that the caller can hold them during a measurement. Failed
// attempts are dropped, so callers must use the size of the result, not count.
awaitable<std::vector<Connection>> connect_many(Endpoint client, boost::asio::ip::udp::endpoint target,
                                                ClientConfig config, int count) {
    std::vector<Connection> conns;
    for (int i = 0; i < count; ++i) {
        auto conn = co_await client.connect(target, config);
        if (conn) conns.push_back(*std::move(conn));
    }
    co_return conns;
}

// Takes two differences in resident memory: first around the idle connections, then around the
// handshakes started by the spawned program. Runs on the main thread and blocks on futures while
// the two I/O threads do the work.
int measure_memory(const Options& o, Endpoint& server, Endpoint& client, IoThread& client_thread,
                   const ClientConfig& config) {
    const auto target = server.local_address();
    // One connection first, so that one-time allocations are not counted.
    auto warm = boost::asio::co_spawn(client_thread.io(), connect_many(client, target, config, 1),
                                      boost::asio::use_future)
                    .get();
    // The client's connect can return while the server thread is still working on its end, so both
    // sides get time to settle before memory is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::size_t before_idle = rss_bytes();
    auto conns = boost::asio::co_spawn(client_thread.io(), connect_many(client, target, config, o.memory),
                                       boost::asio::use_future)
                     .get();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::size_t idle = rss_bytes() - before_idle;
    // Each connection has two ends here, hence the division by twice the count: 10 MiB over 100
    // connections is 10240 / 200 = 51.2 KiB per end. The lower bound of 1 avoids dividing by zero
    // when none connected.
    std::printf("%zu idle connections (both ends in this process): +%.1f MiB, %.1f KiB per connection end\n",
                conns.size(), static_cast<double>(idle) / 1048576.0,
                static_cast<double>(idle) / 1024.0 / (2.0 * static_cast<double>(std::max<std::size_t>(conns.size(), 1))));

    // The idle connections are still held at this point, so they are part of this baseline and
    // drop out of the handshake figure.
    const std::size_t before_half_open = rss_bytes();
    const std::size_t connections_before = server.connection_count();
    const std::string address = o.ipv6 ? "::1" : "127.0.0.1";
    const std::string port = std::to_string(target.port());
    const std::string count = std::to_string(o.memory);
    if (std::string(QUORVI_QUIC_INITIAL_FLOOD).empty()) {
        std::fprintf(stderr, "handshake memory needs the attacker program of the test build\n");
        return 1;
    }
    // The array must end in a null pointer, and the strings it points to must outlive the spawn
    // call, which is why they are named locals.
    const char* args[] = {QUORVI_QUIC_INITIAL_FLOOD, "--to", address.c_str(), port.c_str(), "--count", count.c_str(),
                          "--rate", "500", "--listen-ms", "1000", nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, const_cast<char**>(args), environ) != 0) return 1;
    // Waits for the program to exit, so memory and connection count are read after its sending is
    // over.
    waitpid(pid, nullptr, 0);
    const std::size_t half_open = rss_bytes() - before_half_open;
    const std::size_t started = server.connection_count() - connections_before;
    std::printf("%zu handshakes in progress on the server: +%.1f MiB, %.1f KiB per handshake\n", started,
                static_cast<double>(half_open) / 1048576.0,
                static_cast<double>(half_open) / 1024.0 / static_cast<double>(std::max<std::size_t>(started, 1)));
    // Held until now so that both memory readings include the same established connections.
    conns.clear();
    warm.clear();
    server.close(0, "");
    client.close(0, "");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    // An option that needs a value matches only if another argument follows; a trailing "--mib"
    // therefore falls through to the usage text and exit status 64.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--mib" && i + 1 < argc) o.mib = std::stoul(argv[++i]);
        else if (a == "--rounds" && i + 1 < argc) o.rounds = std::stoi(argv[++i]);
        else if (a == "--handshakes" && i + 1 < argc) o.handshakes = std::stoi(argv[++i]);
        else if (a == "--count-lost") o.count_lost = true;
        else if (a == "--ipv6") o.ipv6 = true;
        else if (a == "--memory" && i + 1 < argc) o.memory = std::stoi(argv[++i]);
        else {
            std::fprintf(stderr,
                         "usage: %s [--mib N] [--rounds N] [--handshakes N] [--count-lost] [--ipv6] [--memory N]\n",
                         argv[0]);
            return 64;
        }
    }

    auto cert = identity::generate_self_signed("bench-device");
    if (!cert) return 1;
    auto creds = TlsCredentials::load(cert->cert_der, cert->key_der, EncodingFormat::Der);
    if (!creds) return 1;
    const auto address = boost::asio::ip::make_address(o.ipv6 ? "::1" : "127.0.0.1");

    // Declared before the endpoints that use their executors, so they are destroyed after them.
    IoThread server_thread;
    IoThread client_thread;
    EndpointConfig sc;
    // Port 0 lets the system pick a free port; the client learns it from the bound endpoint's
    // local address.
    sc.local = {address, 0};
    ServerConfig server;
    server.credentials = *creds;
    server.alpn = {"quorvi/1"};
    server.transport = lan_settings(o.count_lost);
    if (o.memory > 0) {
        // Every Initial starts a handshake, and every connection is accepted.
        server.handshakes.validate_above = server.handshakes.max_in_progress = server.handshakes.max_per_address =
            static_cast<std::size_t>(o.memory);
        server.accept_backlog = static_cast<std::size_t>(o.memory);
    }
    // The server settings are moved from here, so every change to them has to come before this
    // line.
    sc.server = std::move(server);
    auto server_ep = Endpoint::bind(server_thread.io().get_executor(), std::move(sc));
    if (!server_ep) {
        std::fprintf(stderr, "%s\n", server_ep.error().to_string().c_str());
        return 1;
    }
    boost::asio::co_spawn(server_thread.io(), serve(*server_ep), boost::asio::detached);

    EndpointConfig cc;
    cc.local = {address, 0};
    auto client_ep = Endpoint::bind(client_thread.io().get_executor(), std::move(cc));
    if (!client_ep) return 1;
    ClientConfig config;
    // Must share a protocol with the server's list, or the TLS handshake fails.
    config.alpn = {"quorvi/1"};
    config.server_name = "quorvi-host.local";
    config.transport = lan_settings(o.count_lost);
    const auto target = server_ep->local_address();
    if (o.memory > 0) return measure_memory(o, *server_ep, *client_ep, client_thread, config);

    std::printf("QUIC engine loopback benchmark (%s, 1200-byte datagrams, CUBIC, loss counting %s)\n",
                o.ipv6 ? "::1" : "127.0.0.1", o.count_lost ? "on" : "off");
    std::vector<double> gbits;
    for (int round = 0; round < o.rounds; ++round) {
        // Every round makes its own connection, and waiting on the future before the next round
        // keeps transfers from overlapping.
        auto f = boost::asio::co_spawn(client_thread.io(), bulk(*client_ep, target, config, o.mib << 20),
                                       boost::asio::use_future);
        const auto r = f.get();
        if (r.seconds <= 0) return 1;
        // Uses the byte count the server reported, in decimal gigabits: 536870912 bytes in 2 s
        // give about 2.15 Gbit/s.
        const double g = static_cast<double>(r.bytes) * 8 / r.seconds / 1e9;
        gbits.push_back(g);
        std::printf("bulk %zu MiB on one stream: %.3f s, %.2f Gbit/s, packets sent %llu, lost %s, srtt %lld us\n",
                    o.mib, r.seconds, g, static_cast<unsigned long long>(r.stats.packets_sent),
                    r.stats.packets_lost ? std::to_string(*r.stats.packets_lost).c_str() : "not counted",
                    static_cast<long long>(r.stats.smoothed_rtt.count()));
    }
    // Ascending order puts the best round last. The median is the element at size / 2: index 1 of
    // 3, and the upper of the two middle ones for an even count.
    std::sort(gbits.begin(), gbits.end());
    std::printf("throughput median %.2f Gbit/s (best %.2f)\n", gbits[gbits.size() / 2], gbits.back());

    auto hf = boost::asio::co_spawn(client_thread.io(), handshakes(*client_ep, target, config, o.handshakes),
                                    boost::asio::use_future);
    auto ms = hf.get();
    // Nothing is printed if every handshake failed. With 50 samples the median is index 25 and the
    // p90 index 45; size * 9 / 10 stays below size for any non-empty list.
    if (!ms.empty()) {
        std::sort(ms.begin(), ms.end());
        std::printf("handshake (%zu connections): median %.3f ms, p90 %.3f ms, min %.3f ms\n", ms.size(),
                    ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.front());
    }
    server_ep->close(0, "");
    client_ep->close(0, "");
    return 0;
}
