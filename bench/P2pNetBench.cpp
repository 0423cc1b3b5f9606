// Peer-to-peer endpoint figures in network namespaces: a host and its clients each behind a cone
// NAT router, with quorvi-relay and coturn in a public namespace (see P2pNetWorld.hpp). Every
// endpoint is bound as the application binds it (wan::bind_p2p_endpoint_with_port: STUN probe,
// relay login) on a runtime inside its peer's namespace.
//
// - Dials: N fresh client endpoints dial the host in turn. Per dial the time until the connection
//   is up (over the relay) and until a direct path is selected, both from the start of the dial;
//   then p50, p99 and max.
// - Direct throughput through both NATs, next to the plain QUIC engine (the endpoint's TLS and
//   transport settings) on the same veth path through a static port forward on the host's router.
// - Relay throughput, with UDP between the two routers dropped so the connection stays relayed.
//
//   sudo build/bench/bench_p2p_net [--dials N] [--mib N] [--relay-mib N] [--rounds N]

#include "bench/P2pNetWorld.hpp"
#include "bench/QuicTransfer.hpp"
#include "core/p2p/EndpointCertificate.hpp"
#include "core/p2p/EndpointTls.hpp"
#include "core/p2p/P2pBind.hpp"
#include "core/p2p/SharedP2pEndpoint.hpp"
#include "tests/net/support/TestRuntime.hpp"
#include "tests/support/P2pOnlyIdentity.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

using namespace quorvi;
using namespace std::chrono_literals;
namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// The first three fields are the load over 1, 5 and 15 minutes. Printed before and after the run,
// they show whether other work on the machine may have affected the figures. If the file can't be
// read, the fields stay empty.
std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return fmt::format("{} {} {}", a, b, c);
}

// Each call makes a new secret, so each Peer is a new identity. Public fallback is switched off so
// that the endpoint depends on the given relay alone.
identity::DeviceIdentity identity_for(const std::string& relay_url) {
    auto id = testsupport::p2p_only_identity(identity::generate_p2p_secret());
    id.wan_config.relay_url = relay_url;
    id.wan_config.enable_public_fallback = false;
    return id;
}

// An endpoint bound by the application's bind inside a namespace, online at its relay.
class Peer {
public:
    // The bind runs on a runtime inside the namespace, and the constructor returns only after the
    // relay login. If it throws, the destructor does not run and nothing is closed explicitly.
    Peer(const std::string& ns, const std::string& relay_url) : rt_(ns) {
        auto bound = rt_.run(wan::bind_p2p_endpoint_with_port(identity_for(relay_url), 0, false));
        if (!bound) throw std::runtime_error("bind: " + bound.error().to_string());
        endpoint_ = std::move(bound->endpoint);
        stun_ = std::move(bound->stun);
        if (!on_strand(endpoint_->wait_online(10s))) throw std::runtime_error("no relay login within 10 s");
    }
    // The close runs on the endpoint's strand and needs the runtime, which is still there because
    // members are destroyed after this body.
    ~Peer() { on_strand(endpoint_->close()); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    Result<p2p::P2pConnection> dial(wan::EndpointAddr target) {
        return on_strand(endpoint_->endpoint().connect(std::move(target)));
    }
    // Unlike dial(), this returns at once; the future becomes ready when a connection is accepted
    // or the accept fails.
    std::future<Result<p2p::P2pConnection>> accept() {
        return asio::co_spawn(endpoint_->strand(), endpoint_->endpoint().accept(), asio::use_future);
    }
    wan::EndpointAddr address() { return on_strand(endpoint_->endpoint().own_address()); }
    const asio::any_io_executor& strand() const { return endpoint_->strand(); }
    const wan::StunProbeOutcome& stun() const { return stun_; }

private:
    template <typename T>
    T on_strand(awaitable<T> task) {
        // The runtime starts an outer task, which spawns the given one on the endpoint's strand
        // and awaits it there, while the calling thread blocks for the result. This keeps calls
        // from the main thread in order with the endpoint's own work.
        return rt_.run(asio::co_spawn(endpoint_->strand(), std::move(task), asio::use_awaitable));
    }

    // Declared first so that it is destroyed last: the endpoint's strand runs on this runtime.
    nettest::TestRuntime rt_;
    std::shared_ptr<p2p::SharedP2pEndpoint> endpoint_;
    wan::StunProbeOutcome stun_;
};

// The host's accepts: one pending at a time, taken by the next dial that succeeds.
class Acceptor {
public:
    explicit Acceptor(Peer& host) : host_(host) {}
    void arm() {
        // After a failed dial the earlier accept is still waiting and is used again. A second one
        // beside it could lose the next connection to the abandoned first.
        if (!pending_) pending_ = host_.accept();
    }
    std::optional<p2p::P2pConnection> take() {
        // On a timeout the accept stays pending, so a later take() can still collect it. Without a
        // prior arm() this returns nothing at once.
        if (!pending_ || pending_->wait_for(10s) != std::future_status::ready) return std::nullopt;
        auto got = pending_->get();
        // A future gives its result only once, so it is dropped here, also when the accept failed.
        // The next arm() then starts a new one.
        pending_.reset();
        if (!got) return std::nullopt;
        return std::move(*got);
    }

private:
    Peer& host_;
    std::optional<std::future<Result<p2p::P2pConnection>>> pending_;
};

// Returns a copy of the first path marked as selected, a snapshot that may be out of date soon
// after; nothing if no path is selected yet.
std::optional<p2p::PathInfo> selected_path(const p2p::P2pConnection& conn) {
    for (const auto& path : conn.paths()) {
        if (path.selected) return path;
    }
    return std::nullopt;
}

bool direct_selected(const p2p::P2pConnection& conn) {
    const auto path = selected_path(conn);
    return path && path->kind == p2p::PathInfo::Kind::Direct;
}

std::string describe(const p2p::P2pConnection& conn) {
    const auto path = selected_path(conn);
    if (!path) return "no path selected";
    // The round trip comes from the connection as a whole, the packet counts from the selected
    // path alone.
    const auto link = wan::inspect_p2p_connection(conn);
    const auto counts = fmt::format("rtt {} ms, {} packets sent, {} lost", link.rtt_ms, path->packets_sent,
                                    path->packets_lost);
    if (path->kind == p2p::PathInfo::Kind::Direct) {
        return fmt::format("direct {}:{} ({})", path->address.address().to_string(), path->address.port(), counts);
    }
    return fmt::format("relay {} ({})", path->relay_url, counts);
}

// Waits until a direct path is selected; the time it was seen, or nothing after `limit`.
std::optional<Clock::time_point> wait_direct(const p2p::P2pConnection& conn, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    // Polling every millisecond means the returned time can be about 1 ms later than the switch
    // itself, or more if the thread is woken late.
    while (Clock::now() < deadline) {
        if (direct_selected(conn)) return Clock::now();
        std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
}

// When each side of one connection first had a direct path selected (polled together every
// millisecond), nothing for a side that had none within `limit`.
struct DirectTimes {
    std::optional<Clock::time_point> client, host;
};
DirectTimes wait_direct_both(const p2p::P2pConnection& client, const std::optional<p2p::P2pConnection>& host,
                             std::chrono::milliseconds limit) {
    DirectTimes times;
    const auto deadline = Clock::now() + limit;
    // Ends early once the client is direct and the host is too, or there is no host connection to
    // watch. With no host connection, its time stays empty.
    while (Clock::now() < deadline && !(times.client && (times.host || !host))) {
        // One reading serves both sides, so two sides found direct in the same pass get the same
        // time.
        const auto now = Clock::now();
        if (!times.client && direct_selected(client)) times.client = now;
        if (host && !times.host && direct_selected(*host)) times.host = now;
        std::this_thread::sleep_for(1ms);
    }
    return times;
}

double percentile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::ranges::sort(values);
    // Nearest rank: for 20 values, q = 0.5 gives rank 10 (index 9) and q = 0.99 gives ceil(19.8) =
    // 20 (index 19), so with 20 dials p99 equals the maximum. Rank 0, from q = 0, is mapped to the
    // smallest value.
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
    return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

struct Options {
    int dials = 20;
    std::size_t mib = 256;
    std::size_t relay_mib = 128;
    int rounds = 3;
};

void run_dials(const Options& opt, bench::P2pNetWorld& world, Acceptor& acceptor,
               const wan::EndpointAddr& target) {
    fmt::print("\n== {} dials, each by a fresh client endpoint behind cone NAT A ==\n", opt.dials);
    std::vector<double> dial_ms, upgrade_ms;
    int failed = 0, not_upgraded = 0;
    for (int i = 0; i < opt.dials; ++i) {
        // The client is bound and logged in at the relay before the clock starts, so a dial time
        // holds neither. It is destroyed at the end of each pass.
        Peer client(world.ns("peera"), world.relay_url());
        acceptor.arm();
        const auto start = Clock::now();
        auto conn = client.dial(target);
        const auto connected = Clock::now();
        if (!conn) {
            ++failed;
            fmt::print("dial {:2}: failed: {}\n", i + 1, conn.error().to_string());
            continue;
        }
        // Taken right after the dial, before waiting for the upgrade, so that the printed line
        // shows the path the connection came up on.
        const auto first_path = describe(*conn);
        auto server_conn = acceptor.take();
        const auto times = wait_direct_both(*conn, server_conn, 10s);
        const auto& direct = times.client;
        const auto& host_direct = times.host;
        dial_ms.push_back(ms_since(start, connected));
        // A value is added only when this dial went direct, which is why the print below may use
        // upgrade_ms.back() in its direct branch only.
        if (direct) upgrade_ms.push_back(ms_since(start, *direct));
        else ++not_upgraded;
        fmt::print("dial {:2}: up in {:6.1f} ms over {}; {}; host direct {}\n", i + 1, dial_ms.back(), first_path,
                   direct ? fmt::format("direct after {:6.1f} ms: {}", upgrade_ms.back(), describe(*conn))
                          : "NOT upgraded within 10 s: " + describe(*conn),
                   host_direct ? fmt::format("after {:6.1f} ms", ms_since(start, *host_direct)) : std::string("never"));
        conn->connection.close(0, "done");
        if (server_conn) server_conn->connection.close(0, "done");
    }
    fmt::print("dial time:    p50 {:.1f} ms, p99 {:.1f} ms, max {:.1f} ms ({} dials, {} failed)\n",
               percentile(dial_ms, 0.5), percentile(dial_ms, 0.99), percentile(dial_ms, 1.0), dial_ms.size(), failed);
    if (upgrade_ms.empty()) {
        fmt::print("upgrade time: none upgraded ({} dials; goal: all, max <= 2000 ms)\n", opt.dials);
        return;
    }
    // Failed dials count as not upgraded: of 20 dials with 1 failed and 2 left on the relay, this
    // prints 17 upgraded and 3 not.
    fmt::print("upgrade time: p50 {:.1f} ms, p99 {:.1f} ms, max {:.1f} ms ({} upgraded, {} not; goal: all, max <= 2000 ms)\n",
               percentile(upgrade_ms, 0.5), percentile(upgrade_ms, 0.99), percentile(upgrade_ms, 1.0),
               upgrade_ms.size(), not_upgraded + failed);
}

// The sender's QUIC round trip, congestion window and bytes in flight, sampled every 5 ms while a
// transfer runs: what limits a path shows here (a window that stays below the bytes in flight
// the round trip needs, or a round trip that grows with the queue).
class QuicSampler {
public:
    // The thread holds its own connection object and starts sampling at once, so create the
    // sampler right before the transfer.
    explicit QuicSampler(quic::Connection conn)
        : thread_([this, conn = std::move(conn)](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  const auto stats = conn.stats();
                  // Until a round trip has been measured there is nothing to average, so such a
                  // sample is left out of every mean, not only that of the round trip.
                  if (stats.latest_rtt.count() > 0) {
                      rtt_us_ += static_cast<double>(stats.latest_rtt.count());
                      max_rtt_us_ = std::max(max_rtt_us_, static_cast<double>(stats.latest_rtt.count()));
                      cwnd_ += static_cast<double>(stats.congestion_window);
                      in_flight_ += static_cast<double>(stats.bytes_in_flight);
                      ++samples_;
                  }
                  std::this_thread::sleep_for(5ms);
              }
          }) {}

    // The means (and the largest round trip) once the transfer is over.
    std::string finish() {
        // Joining before the sums are read means the sampling thread has made its last write, so
        // the fields need no lock. Call this once, since a joined thread can't be joined again.
        // Without a call, the jthread's destructor stops and joins it.
        thread_.request_stop();
        thread_.join();
        if (samples_ == 0) return "no QUIC sample";
        // Sums are divided by the sample count, then by 1000 for microseconds to milliseconds or
        // by 1024 for bytes to KiB; a mean of 2500 microseconds prints as 2.50 ms.
        return fmt::format("QUIC rtt mean {:.2f} ms (max {:.2f}), cwnd mean {:.0f} KiB, in flight mean {:.0f} KiB",
                           rtt_us_ / samples_ / 1000, max_rtt_us_ / 1000, cwnd_ / samples_ / 1024,
                           in_flight_ / samples_ / 1024);
    }

private:
    double rtt_us_ = 0;
    double max_rtt_us_ = 0;
    double cwnd_ = 0;
    double in_flight_ = 0;
    int samples_ = 0;
    // Must stay the last member: the thread starts during construction and writes to the fields
    // above, which have to be initialized by then.
    std::jthread thread_;
};

// The endpoint's connection from a fresh client behind NAT A to the host; `direct` says which
// path it must travel (waiting for the upgrade, or checking that it stayed relayed).
class EndpointLink {
public:
    EndpointLink(bench::P2pNetWorld& world, Peer& host, Acceptor& acceptor, const wan::EndpointAddr& target,
                 bool direct)
        : host_(host), client_(std::make_unique<Peer>(world.ns("peera"), world.relay_url())) {
        // The host's accept has to be pending before the dial, since take() below only collects
        // what arm() started.
        acceptor.arm();
        auto conn = client_->dial(target);
        if (!conn) throw std::runtime_error("dial failed: " + conn.error().to_string());
        conn_ = std::move(*conn);
        auto server_conn = acceptor.take();
        if (!server_conn) throw std::runtime_error("the host accepted no connection");
        server_conn_ = std::move(*server_conn);
        // Without this wait the first round could run partly over the relay and be counted as
        // direct throughput.
        if (direct && !wait_direct(conn_, 10s)) throw std::runtime_error("no direct path: " + describe(conn_));
        if (!direct) {
            // Give punching its chance to (wrongly) succeed.
            std::this_thread::sleep_for(2s);
            // A direct path here would make the relay figures meaningless, so the run is aborted
            // instead of printing them.
            if (direct_selected(conn_)) throw std::runtime_error("direct path despite the block: " + describe(conn_));
        }
    }
    // Both connections are closed before the client peer is destroyed with the members. The host
    // peer is only referenced and must outlive this link.
    ~EndpointLink() {
        conn_.connection.close(0, "done");
        server_conn_.connection.close(0, "done");
    }

    double round(std::size_t mib) {
        // Sampling covers the transfer, from just before it until finish() in the print. The path
        // is described after the transfer, so a change of path during the round shows there.
        QuicSampler quic_figures(conn_.connection);
        const double mbps = bench::measure_throughput(client_->strand(), host_.strand(), conn_.connection,
                                                      server_conn_.connection, mib);
        fmt::print("p2p endpoint {} MiB: {:5.0f} Mbit/s, {}; path now {}\n", mib, mbps, quic_figures.finish(),
                   describe(conn_));
        return mbps;
    }

private:
    Peer& host_;
    std::unique_ptr<Peer> client_;
    p2p::P2pConnection conn_;
    p2p::P2pConnection server_conn_;
};

// As a coroutine the bind runs on the runtime that executes it and takes that runtime's executor,
// which puts the socket in the peer's namespace and not in the caller's.
awaitable<Result<quic::Endpoint>> bind_here(quic::EndpointConfig config) {
    co_return quic::Endpoint::bind(co_await asio::this_coro::executor, std::move(config));
}

// The plain QUIC engine from peer A to peer B through both routers (B's by a static port
// forward), with the endpoint's TLS and transport settings.
class PlainLink {
public:
    explicit PlainLink(bench::P2pNetWorld& world) : a_(world.ns("peera")), b_(world.ns("peerb")) {
        const auto server_key = identity::generate_p2p_secret();
        const auto client_key = identity::generate_p2p_secret();
        quic::EndpointConfig sc;
        sc.local = udp::endpoint(asio::ip::address_v4::any(), 0);
        sc.server = p2p::p2p_server_config(*p2p::endpoint_credentials(server_key));
        auto server = b_.run(bind_here(std::move(sc)));
        if (!server) throw std::runtime_error("plain engine bind: " + server.error().to_string());
        server_ = std::move(*server);
        // The system picks the server's port, so the server must be bound before the forward can
        // be set up and the client told where to dial.
        const auto port = server_.local_address().port();
        // Must come before the connect: the client dials router B's public address, and only the
        // forward carries those packets on to the server.
        world.forward_udp_to_peer_b(port);
        quic::EndpointConfig cc;
        cc.local = udp::endpoint(asio::ip::address_v4::any(), 0);
        auto client = a_.run(bind_here(std::move(cc)));
        if (!client) throw std::runtime_error("plain engine bind: " + client.error().to_string());
        client_ = std::move(*client);
        // The accept is spawned before the connect, so the server is waiting when the client's
        // first packets arrive.
        auto accepted = asio::co_spawn(b_.executor(), server_.accept(), asio::use_future);
        const udp::endpoint to(asio::ip::make_address(bench::P2pNetWorld::kNatBPublic), port);
        auto conn = a_.run(client_.connect(
            to, p2p::p2p_client_config(*p2p::endpoint_credentials(client_key), server_key.public_key())));
        auto server_conn = accepted.get();
        if (!conn || !server_conn) {
            throw std::runtime_error("plain engine: no connection: " +
                                     (conn ? std::string() : conn.error().to_string()) + " / " +
                                     (server_conn ? std::string() : server_conn.error().to_string()));
        }
        conn_ = std::move(*conn);
        server_conn_ = std::move(*server_conn);
    }
    ~PlainLink() {
        conn_.close(0, "done");
        server_conn_.close(0, "done");
    }

    double round(std::size_t mib) {
        QuicSampler quic_figures(conn_);
        // Data flows from peer A to peer B, the same direction as in EndpointLink::round, which
        // makes the two figures comparable.
        const double mbps = bench::measure_throughput(a_.executor(), b_.executor(), conn_, server_conn_, mib);
        fmt::print("plain engine {} MiB: {:5.0f} Mbit/s, {}\n", mib, mbps, quic_figures.finish());
        return mbps;
    }

private:
    // The runtimes come first so that they outlive the endpoints and connections that run on them.
    nettest::TestRuntime a_;
    nettest::TestRuntime b_;
    quic::Endpoint server_;
    quic::Endpoint client_;
    quic::Connection conn_;
    quic::Connection server_conn_;
};

// An empty list has no largest element to dereference, so it counts as 0, as it does in mean().
double best(const std::vector<double>& v) { return v.empty() ? 0 : *std::ranges::max_element(v); }
double mean(const std::vector<double>& v) {
    double sum = 0;
    for (const double x : v) sum += x;
    return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

std::optional<Options> parse_options(int argc, char** argv) {
    Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Every option takes a value, so a last argument standing alone is an error. The test must
        // come before the increment below, which would otherwise step past the last argument.
        if (i + 1 == argc) return std::nullopt;
        const char* value = argv[++i];
        if (arg == "--dials") opt.dials = std::stoi(value);
        else if (arg == "--mib") opt.mib = std::stoul(value);
        else if (arg == "--relay-mib") opt.relay_mib = std::stoul(value);
        else if (arg == "--rounds") opt.rounds = std::stoi(value);
        else return std::nullopt;
    }
    return opt;
}

}  // namespace

// Exit code 2 means the benchmark could not start, through wrong usage or missing root rights; 1
// means that it failed while running.
int main(int argc, char** argv) {
    const auto parsed = parse_options(argc, argv);
    if (!parsed) {
        fmt::print(stderr, "usage: {} [--dials N] [--mib N] [--relay-mib N] [--rounds N]\n", argv[0]);
        return 2;
    }
    const Options& opt = *parsed;
    if (!nettest::netns_available()) {
        fmt::print(stderr, "needs root for network namespaces\n");
        return 2;
    }
    try {
        fmt::print("load average at start: {}\n", load_average());
        // Built first in the block and so destroyed last, after the peers in its namespaces, also
        // when an exception ends the run.
        bench::P2pNetWorld world;
        Peer host(world.ns("peerb"), world.relay_url());
        Acceptor acceptor(host);
        // Read once, after the host has logged in at its relay, and used for every dial below. All
        // sections share this host and its acceptor.
        const auto target = host.address();
        fmt::print("relay {}; host behind cone NAT B, NAT probe \"{}\", candidates:", world.relay_url(),
                   wan::nat_label(host.stun()));
        for (const auto& a : target.direct_addrs) fmt::print(" {}:{}", a.address().to_string(), a.port());
        fmt::print("\n");

        run_dials(opt, world, acceptor, target);

        fmt::print("\n== direct throughput through both cone NATs, rounds alternating with the plain engine ==\n");
        {
            // Both links stay open for all rounds but transfer in turn, so a slow change in
            // machine load falls on both alike and the ratio suffers less.
            EndpointLink endpoint(world, host, acceptor, target, true);
            PlainLink plain(world);
            std::vector<double> p2p, engine;
            for (int r = 0; r < opt.rounds; ++r) {
                p2p.push_back(endpoint.round(opt.mib));
                engine.push_back(plain.round(opt.mib));
            }
            // The percentages divide endpoint by engine: a best of 1800 against 2000 Mbit/s prints
            // 90 %.
            fmt::print("endpoint: best {:.0f}, mean {:.0f} Mbit/s; plain engine: best {:.0f}, mean {:.0f} Mbit/s; "
                       "endpoint at {:.0f} % of the engine by best, {:.0f} % by mean "
                       "(goal: >= 1000 Mbit/s, >= 80 %)\n",
                       best(p2p), mean(p2p), best(engine), mean(engine), 100 * best(p2p) / best(engine),
                       100 * mean(p2p) / mean(engine));
        }

        fmt::print("\n== relay throughput (UDP between the routers dropped) ==\n");
        // The block must be in place before the link is made, or the new connection could go
        // direct before the rounds start.
        world.block_direct(true);
        {
            EndpointLink relayed(world, host, acceptor, target, false);
            std::vector<double> figures;
            for (int r = 0; r < opt.rounds; ++r) figures.push_back(relayed.round(opt.relay_mib));
            fmt::print("relay: best {:.0f}, mean {:.0f} Mbit/s (goal: >= 400 Mbit/s)\n", best(figures), mean(figures));
        }
        // Lifted only after the inner scope has closed the relayed link, so no round runs with the
        // direct way open.
        world.block_direct(false);
        fmt::print("\nload average at end: {}\n", load_average());
    } catch (const std::exception& e) {
        fmt::print(stderr, "bench_p2p_net: {}\n", e.what());
        return 1;
    }
    return 0;
}
