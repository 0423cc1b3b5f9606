// Loopback throughput of the peer-to-peer endpoint's direct path next to the plain QUIC engine
// on a UDP socket, both with the endpoint's own TLS and transport settings, so the difference is
// what the packet layer (virtual addresses, path choice, sealed pings, per-path loss accounting)
// costs. Each side runs on its own thread and io_context.
//
//   build/bench/bench_p2p [--mib N] [--rounds N]

// GCC 12 reports a mismatched operator delete for some coroutine frames (a false positive of its
// coroutine lowering with Asio's frame allocator).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "bench/IoThread.hpp"
#include "core/p2p/EndpointCertificate.hpp"
#include "core/p2p/EndpointTls.hpp"
#include "core/p2p/P2pEndpoint.hpp"

using boost::asio::awaitable;
using boost::asio::ip::udp;
using namespace quorvi;
using Clock = std::chrono::steady_clock;
using quorvi::bench::IoThread;

namespace {

const udp::endpoint kLoopback(boost::asio::ip::make_address("127.0.0.1"), 0);

awaitable<bool> send_bytes(quic::Connection conn, std::size_t total) {
    auto opening = conn.open_uni();
    auto s = co_await std::move(opening);
    if (!s) co_return false;
    std::vector<std::uint8_t> chunk(256 * 1024, 0x5A);
    for (std::size_t sent = 0; sent < total; sent += chunk.size()) {
        auto writing = s->write_all(std::span(chunk).first(std::min(chunk.size(), total - sent)));
        auto w = co_await std::move(writing);
        if (!w) co_return false;
    }
    s->finish();
    co_return true;
}

awaitable<std::size_t> receive_bytes(quic::Connection conn) {
    auto accepting = conn.accept_uni();
    auto s = co_await std::move(accepting);
    if (!s) co_return 0;
    std::vector<std::uint8_t> buf(256 * 1024);
    std::size_t got = 0;
    for (;;) {
        auto reading = s->read_chunk(buf);
        auto r = co_await std::move(reading);
        if (!r || !*r) break;
        got += **r;
    }
    co_return got;
}

// Mbit/s of `mib` MiB from `from` to `to`.
double measure(IoThread& sender, IoThread& receiver, quic::Connection from, quic::Connection to, std::size_t mib) {
    const std::size_t total = mib << 20;
    auto got = boost::asio::co_spawn(receiver.io(), receive_bytes(to), boost::asio::use_future);
    const auto start = Clock::now();
    auto sent = boost::asio::co_spawn(sender.io(), send_bytes(from, total), boost::asio::use_future);
    const bool ok = sent.get();
    const std::size_t n = got.get();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!ok || n != total) fmt::print(stderr, "transfer incomplete: {} of {} bytes\n", n, total);
    return static_cast<double>(n) * 8 / seconds / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t mib = 256;
    int rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--mib") == 0) mib = std::stoul(argv[i + 1]);
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::stoi(argv[i + 1]);
    }
    const auto server_key = identity::generate_p2p_secret();
    const auto client_key = identity::generate_p2p_secret();
    IoThread server_io;
    IoThread client_io;

    // The plain engine on UDP sockets, with the endpoint's TLS and transport settings.
    {
        quic::EndpointConfig sc;
        sc.local = kLoopback;
        sc.server = p2p::p2p_server_config(*p2p::endpoint_credentials(server_key));
        auto server = *quic::Endpoint::bind(server_io.executor(), std::move(sc));
        quic::EndpointConfig cc;
        cc.local = kLoopback;
        auto client = *quic::Endpoint::bind(client_io.executor(), std::move(cc));
        auto accepted = boost::asio::co_spawn(server_io.io(), server.accept(), boost::asio::use_future);
        auto conn = client_io.run(client.connect(
            server.local_address(),
            p2p::p2p_client_config(*p2p::endpoint_credentials(client_key), server_key.public_key())));
        auto server_conn = accepted.get();
        if (!conn || !server_conn) {
            fmt::print(stderr, "plain engine: no connection: {} / {}\n", conn ? "" : conn.error().to_string(),
                       server_conn ? "" : server_conn.error().to_string());
            return 1;
        }
        for (int r = 0; r < rounds; ++r) {
            fmt::print("plain engine   {} MiB: {:.0f} Mbit/s\n", mib, measure(client_io, server_io, *conn, *server_conn, mib));
        }
        conn->close(0, "done");
    }

    // The peer-to-peer endpoint on its packet layer, over its direct path (no relay).
    {
        p2p::P2pEndpoint::Options options;
        options.layer.v4_bind = kLoopback;
        options.advertised = std::vector<udp::endpoint>{};
        auto server_strand = boost::asio::make_strand(server_io.executor());
        auto client_strand = boost::asio::make_strand(client_io.executor());
        auto server = *p2p::P2pEndpoint::bind(server_strand, server_key, options, nullptr);
        options.accept_incoming = false;
        auto client = *p2p::P2pEndpoint::bind(client_strand, client_key, options, nullptr);
        wan::EndpointAddr target;
        target.endpoint_id = server_key.public_key();
        target.direct_addrs.emplace_back(boost::asio::ip::make_address("127.0.0.1"), server.local_v4().port());
        auto accepted = boost::asio::co_spawn(server_io.io(), server.accept(), boost::asio::use_future);
        auto conn = client_io.run(client.connect(target));
        auto server_conn = accepted.get();
        if (!conn || !server_conn) {
            fmt::print(stderr, "peer-to-peer endpoint: no connection: {} / {}\n", conn ? "" : conn.error().to_string(),
                       server_conn ? "" : server_conn.error().to_string());
            return 1;
        }
        for (int r = 0; r < rounds; ++r) {
            fmt::print("p2p endpoint   {} MiB: {:.0f} Mbit/s\n", mib,
                       measure(client_io, server_io, conn->connection, server_conn->connection, mib));
        }
        conn->connection.close(0, "done");
    }
    return 0;
}
