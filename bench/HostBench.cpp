// The host service through the C interface, with the host and its clients in two network
// namespaces on one LAN bridge. A plain program, run as root:
//
//   build/bench/bench_host [rounds, default 200] [seconds per rate, default 2] [cycles, default 1000]
//
// Figures: connect to admitted (client side, QUIC and host handshake), by PIN and as a trusted
// client, p50/p99; sequential admissions per second; refused attempts per second while 32
// handshakes are held; quorvi_start_host to the listening text and quorvi_stop_host to the port
// binding again; after the connect/disconnect cycles, the change of open file descriptors and
// of resident memory (both of this process, which holds host and clients), the latter also once
// the allocator has returned its free pages (what is then left is memory still in use).

#include "bench/TimedConnect.hpp"
#include "core/discovery/DiscoveryService.hpp"
#include "core/ffi/QuorviRuntime.hpp"
#include "core/handshake/LanConnect.hpp"
#include "core/protocol/ProtocolConstants.hpp"
#include "core/transport/LanDial.hpp"
#include "core/transport/QuicTransportSettings.hpp"
#include "core/transport/quic/QuicEndpoint.hpp"
#include "tests/net/support/NetTopology.hpp"
#include "tests/net/support/TestRuntime.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <malloc.h>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>

namespace asio = boost::asio;
using namespace quorvi;
using Clock = std::chrono::steady_clock;
using udp = asio::ip::udp;

namespace {

// The link name and the host's address recur in main, in the mDNS interface setting and in the
// dial target, and must be changed together with them.
constexpr const char* kTopology = R"({"nodes": {
  "host":   {"links": {"lan": ["10.97.0.2/24"]}},
  "client": {"links": {"lan": ["10.97.0.3/24"]}}
}})";
// main copies exactly six characters of this into its PIN buffer, so a PIN of another length needs
// that count changed too.
constexpr const char* kPin = "135790";

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Counts the entries "." and ".." and the descriptor opened for the listing itself as well. The
// excess is the same at each call and cancels out when two results are subtracted.
std::size_t open_fds() {
    std::size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr) ++count;
        ::closedir(dir);
    }
    return count;
}

std::size_t rss_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // The label has six characters; stoul skips the blanks after it and stops before the unit.
        // For a line with 20480 kB the result is 20480.
        if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
    }
    return 0;
}

identity::DeviceIdentity new_identity(const char* name) {
    auto id = identity::DeviceIdentity::generate(name);
    if (!id) throw std::runtime_error(id.error().to_string());
    return *std::move(id);
}

// Counts the host's status texts.
struct HostTexts {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t connected = 0;
    std::size_t disconnected = 0;
    Clock::time_point listening_at;

    // Called from the host's threads, hence the lock around the counters. The connected text is
    // matched by its start because more follows the colon, the disconnected one as a whole.
    static void on_status(void* self, const char* text) {
        auto* t = static_cast<HostTexts*>(self);
        const std::string_view s(text);
        std::lock_guard lock(t->mutex);
        if (s.starts_with("client connected:")) ++t->connected;
        if (s == "client disconnected") ++t->disconnected;
        if (s.starts_with("host listening on port")) t->listening_at = Clock::now();
        t->changed.notify_all();
    }
    // The count is a total since the start of the program, not a number of further disconnects.
    // Returns false after ten seconds without reaching it.
    bool wait_disconnected(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return disconnected >= count; });
    }
};

struct Percentiles {
    double p50 = 0, p99 = 0;
    std::size_t n = 0;
};

// Sorts its own copy, so the caller's order is kept. With 200 times the indices are 100 and 198;
// with the 20 start times they are 10 and 19. An empty input gives zeros, with n telling them from
// real figures.
Percentiles percentiles(std::vector<Clock::duration> times) {
    if (times.empty()) return {};
    std::sort(times.begin(), times.end());
    const auto at = [&](double q) { return ms(times[std::min(times.size() - 1, static_cast<std::size_t>(q * times.size()))]); };
    return {at(0.50), at(0.99), times.size()};
}

// Dials from one client endpoint, `parallel` at a time, until `until`; counts the refusals.
asio::awaitable<void> refusal_loop(quic::Endpoint endpoint, udp::endpoint host, Clock::time_point until,
                                   std::shared_ptr<std::atomic<std::uint64_t>> refused,
                                   std::shared_ptr<std::atomic<std::uint64_t>> other) {
    quic::ClientConfig config;
    config.alpn = {std::string(protocol::kAlpn)};
    config.server_name = std::string(protocol::kLanServerName);
    config.transport = *transport::lan_transport_config();
    while (Clock::now() < until) {
        auto dialled = co_await endpoint.connect(host, config);
        // Code 0x2 is CONNECTION_REFUSED in the QUIC standard. Matching the end of the text keeps
        // longer codes that begin with the same digits out of the count; every other outcome, a
        // successful connect included, goes to other.
        if (!dialled && dialled.error().to_string().ends_with("transport error 0x2")) {
            ++*refused;
        } else {
            ++*other;
            if (dialled) dialled->close(0, "");
        }
    }
}

// Tries a dual-stack socket, which binds only if the port is free for IPv4 as well as IPv6. The
// socket closes on return, so the probe does not itself occupy the port for the next start.
bool port_binds(std::uint16_t port) {
    asio::io_context io;
    udp::socket socket(io);
    socket.open(udp::v6());
    socket.set_option(asio::ip::v6_only(false));
    boost::system::error_code ec;
    socket.bind(udp::endpoint(asio::ip::address_v6::any(), port), ec);
    return !ec;
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number becomes 0, which skips the loops that depend on it; the percentile
    // lines then print zeros.
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 2;
    const int cycles = argc > 3 ? std::atoi(argv[3]) : 1000;
    if (!nettest::netns_available()) {
        fmt::print(stderr, "bench_host needs root for its network namespaces\n");
        return 1;
    }
    nettest::NetTopology topology(kTopology);
    // A writable array, because mkdtemp replaces the X characters in place. The variable set below
    // and the removal at the end use the resulting name.
    char dir[] = "/tmp/quorvi-bench-host-XXXXXX";
    if (::mkdtemp(dir) == nullptr) return 1;
    ::setenv("QUORVI_CONFIG_DIR", dir, 1);
    ::setenv("QUORVI_MDNS_INTERFACES", "lan", 1);

    HostTexts texts;
    QuorviRuntime* host = nullptr;
    std::uint16_t port = 0;
    std::vector<Clock::duration> start_times;
    std::vector<Clock::duration> stop_times;
    {
        // The first runtime builds the core's workers, here inside the host's namespace.
        nettest::NetnsScope in(topology.ns("host"));
        host = quorvi_runtime_create("bench host");
        if (host == nullptr) return 1;
        for (int i = 0; i < 20; ++i) {
            std::uint8_t pin[32] = {};
            std::copy_n(kPin, 6, pin);
            const auto start = Clock::now();
            port = quorvi_start_host(host, 0, pin, sizeof pin, nullptr, nullptr, HostTexts::on_status, &texts);
            start_times.push_back(Clock::now() - start);
            if (port == 0) return 1;
            // The last start is left running for all later figures, so there are 20 start times
            // but 19 stop times.
            if (i == 19) break;
            const auto stop = Clock::now();
            quorvi_stop_host(host);
            while (!port_binds(port)) std::this_thread::sleep_for(std::chrono::microseconds(200));
            // The port is probed with pauses of 200 µs, so a figure can include up to about one
            // pause after the port became free.
            stop_times.push_back(Clock::now() - stop);
        }
    }
    const auto start_p = percentiles(start_times);
    const auto stop_p = percentiles(stop_times);
    fmt::print("start to listening: p50 {:.2f} ms, max {:.2f} ms; stop to port free: p50 {:.2f} ms, max {:.2f} ms\n",
               start_p.p50, ms(*std::max_element(start_times.begin(), start_times.end())), stop_p.p50,
               ms(*std::max_element(stop_times.begin(), stop_times.end())));

    // The port is the one returned by the twentieth start, whose host is still listening.
    const udp::endpoint target(asio::ip::make_address("10.97.0.2"), port);
    nettest::TestRuntime rt(topology.ns("client"));

    // By PIN: a new client each time. Trusted: one client admitted before, without a PIN.
    std::vector<identity::DeviceIdentity> strangers;
    // All identities are made before the first dial, so that generating them does not run between
    // the timed connects.
    for (int i = 0; i < rounds; ++i) strangers.push_back(new_identity("bench client"));
    std::vector<Clock::duration> by_pin;
    for (const auto& stranger : strangers) {
        // Failed connects are left out of the percentiles; the printed "n of rounds" shows how
        // many there were.
        if (auto took = rt.run(bench::timed_connect(target, stranger, kPin))) by_pin.push_back(*took);
    }
    const auto trusted_client = new_identity("trusted client");
    (void)rt.run(bench::timed_connect(target, trusted_client, kPin));
    // The dials that follow carry an empty PIN and depend on the host already knowing this client,
    // so the admission by PIN gets a moment to settle.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<Clock::duration> trusted;
    for (int i = 0; i < rounds; ++i) {
        if (auto took = rt.run(bench::timed_connect(target, trusted_client, ""))) trusted.push_back(*took);
    }
    const auto pin_p = percentiles(by_pin);
    const auto trusted_p = percentiles(trusted);
    fmt::print("connect to admitted by PIN ({} of {}): p50 {:.2f} ms, p99 {:.2f} ms\n", pin_p.n, rounds, pin_p.p50,
               pin_p.p99);
    fmt::print("connect to admitted as trusted ({} of {}): p50 {:.2f} ms, p99 {:.2f} ms\n", trusted_p.n, rounds,
               trusted_p.p50, trusted_p.p99);

    // Sequential admissions.
    {
        const auto until = Clock::now() + std::chrono::seconds(seconds);
        const auto start = Clock::now();
        std::uint64_t admitted = 0;
        while (Clock::now() < until) {
            // Failed attempts use up time without being counted. The rate is divided by the time
            // really elapsed, since the last connect may run past the deadline.
            if (rt.run(bench::timed_connect(target, trusted_client, ""))) ++admitted;
        }
        fmt::print("sequential admissions: {:.0f}/s\n", admitted / std::chrono::duration<double>(Clock::now() - start).count());
    }

    // Refusals while 32 handshakes are held.
    {
        std::vector<transport::PendingClientTransport> held;
        for (int i = 0; i < 32; ++i) {
            auto pending = rt.run(transport::dial_host_pinned(target, std::nullopt));
            // Keeping the transports in the vector is what holds the handshakes open. Only
            // successful dials are kept, so the printed size is the number really held.
            if (pending) held.push_back(*std::move(pending));
        }
        // The bind runs as a coroutine under the client's runtime, like the dials, because a
        // socket belongs to the network namespace of the thread that opens it.
        auto endpoint = rt.run([]() -> asio::awaitable<Result<quic::Endpoint>> {
            quic::EndpointConfig config;
            config.local = udp::endpoint(asio::ip::address_v4::any(), 0);
            co_return quic::Endpoint::bind(co_await asio::this_coro::executor, std::move(config));
        }());
        if (!endpoint) return 1;
        auto refused = std::make_shared<std::atomic<std::uint64_t>>(0);
        auto other = std::make_shared<std::atomic<std::uint64_t>>(0);
        const auto start = Clock::now();
        const auto until = start + std::chrono::seconds(seconds);
        std::vector<std::future<void>> loops;
        // The 64 loops share one endpoint and the two counters, which are atomic because the loops
        // may run on different threads.
        for (int i = 0; i < 64; ++i) {
            loops.push_back(asio::co_spawn(rt.executor(), refusal_loop(*endpoint, target, until, refused, other),
                                           asio::use_future));
        }
        // All loops must have ended before the counters are read and the endpoint is closed. A
        // loop started just before the deadline finishes its last dial, so the elapsed time is
        // measured again.
        for (auto& l : loops) l.get();
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        fmt::print("refusals while {} handshakes are held: {:.0f}/s ({} other outcomes)\n", held.size(),
                   *refused / took, other->load());
        endpoint->close(0, "");
        for (auto& h : held) {
            if (auto backend = h.take_connection()) backend->connection().close(0, "");
        }
        // The held ones expire on the host after their 12 s.
        std::this_thread::sleep_for(std::chrono::seconds(13));
    }

    // Connect/disconnect cycles: descriptors and resident memory before and after.
    {
        std::size_t disconnected = 0;
        {
            std::lock_guard lock(texts.mutex);
            // Earlier phases have already produced disconnects, so counting goes on from their
            // total. If that is 600, the first cycle waits for 601.
            disconnected = texts.disconnected;
        }
        // Relies on timed_connect ending its session, since nothing here closes it. A failed
        // connect returns before the expected total is raised, as no disconnect text would follow
        // to match it.
        auto cycle = [&] {
            if (!rt.run(bench::timed_connect(target, trusted_client, ""))) return false;
            return texts.wait_disconnected(++disconnected);
        };
        // These cycles come before the baseline, so that what the process allocates once on first
        // use is not taken for growth.
        for (int i = 0; i < 20; ++i) cycle();
        const auto fds_before = open_fds();
        const auto rss_before = rss_kib();
        int failed = 0;
        for (int i = 0; i < cycles; ++i) failed += cycle() ? 0 : 1;
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // Has to be read before malloc_trim, which can lower the resident size; the second figure
        // is read anew after it.
        const auto rss_after = rss_kib();
        // What is left once the allocator has given its free pages back: memory still in use.
        ::malloc_trim(0);
        // The counts are unsigned, so they are converted before subtracting: 40 descriptors before
        // and 38 after print as -2 instead of wrapping round.
        fmt::print("after {} connect/disconnect cycles ({} failed): fd delta {}, RSS growth {} KiB, {} KiB after "
                   "malloc_trim\n",
                   cycles, failed, static_cast<long>(open_fds()) - static_cast<long>(fds_before),
                   static_cast<long>(rss_after) - static_cast<long>(rss_before),
                   static_cast<long>(rss_kib()) - static_cast<long>(rss_before));
    }

    quorvi_stop_host(host);
    // Copied while the runtime still exists, because host must not be touched after
    // quorvi_runtime_destroy and the slot is needed once more below.
    const auto slot = host->discovery_slot;
    quorvi_runtime_destroy(host);
    {
        std::lock_guard lock(slot->mutex);
        // The service is dropped under the slot's mutex, and only once the runtime that used the
        // slot has been destroyed.
        slot->service.reset();
    }
    std::error_code ec;
    // With the error_code overload a failed removal does not throw, so it cannot turn a finished
    // run into an error.
    std::filesystem::remove_all(dir, ec);
    return 0;
}
