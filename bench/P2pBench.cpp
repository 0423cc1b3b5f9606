// Loopback throughput of the peer-to-peer endpoint's direct path next to the plain QUIC engine
// on a UDP socket, both with the endpoint's own TLS and transport settings, so the difference is
// what the packet layer (virtual addresses, path choice, sealed pings, per-path loss accounting)
// costs. Each side runs on its own thread and io_context.
//
//   build/bench/bench_p2p [--mib N] [--rounds N]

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
#include "bench/QuicTransfer.hpp"
#include "core/p2p/EndpointCertificate.hpp"
#include "core/p2p/EndpointTls.hpp"
#include "core/p2p/P2pEndpoint.hpp"

using boost::asio::ip::udp;
using namespace quorvi;
using quorvi::bench::IoThread;

namespace {

const udp::endpoint kLoopback(boost::asio::ip::make_address("127.0.0.1"), 0);

double measure(IoThread& sender, IoThread& receiver, quic::Connection from, quic::Connection to, std::size_t mib) {
    return quorvi::bench::measure_throughput(sender.executor(), receiver.executor(), std::move(from), std::move(to),
                                             mib);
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
