// The peer process of the QUIC engine's multi-process tests: a server endpoint that plays one
// scenario against the test process (the client). It prints "PORT <n>" once bound, then lines
// describing what it observed ("closed <code> <reason>", ...), and exits when the scenario ends.
//
//   quorvi_quic_peer <scenario> <v4|v6> [idle_ms] [keep_alive_ms]
//
// Scenarios:
//   sink   for every incoming unidirectional stream: a 4-byte big-endian index, then data; once
//          `count` streams (announced as 4 bytes on the client's bidirectional stream) are read,
//          writes each stream's SHA-256 in index order on that bidirectional stream.
//   echo   echoes every bidirectional stream back until the client finishes it.
//   codes  reports the code of the client's reset of its unidirectional stream and the code of
//          the client's stop-sending on the peer's unidirectional stream, as lines on the
//          client's bidirectional stream ("reset <code>", "stopped <code>").
//   close  closes the connection with code 42 and reason "bye now" once the client's
//          bidirectional stream has delivered a byte.
//   wait   prints how the connection ended ("closed <cause> <code> <reason>").
//   hoard  accepts every connection ("CONNECTED" for each) and keeps it, but never accepts a
//          stream: what the peer opens waits for ever.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gnutls/crypto.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/identity/Certificate.hpp"
#include "core/transport/quic/QuicEndpoint.hpp"

using boost::asio::awaitable;
using namespace quorvi;
using namespace quorvi::quic;

namespace {

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

[[noreturn]] void die(const std::string& what) {
    say("ERROR " + what);
    std::exit(2);
}

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

awaitable<void> hash_stream(RecvStream stream, std::map<std::uint32_t, std::vector<std::uint8_t>>& digests) {
    std::uint8_t head[4];
    if (auto r = co_await stream.read_exact(head); !r) die("index read: " + r.error().to_string());
    gnutls_hash_hd_t hash;
    gnutls_hash_init(&hash, GNUTLS_DIG_SHA256);
    std::vector<std::uint8_t> buf(256 * 1024);
    for (;;) {
        auto n = co_await stream.read_chunk(buf);
        if (!n) die("data read: " + n.error().to_string());
        if (!*n) break;
        gnutls_hash(hash, buf.data(), **n);
    }
    std::vector<std::uint8_t> digest(32);
    gnutls_hash_deinit(hash, digest.data());
    digests[be32(head)] = std::move(digest);
}

awaitable<void> sink(Connection conn) {
    auto control = co_await conn.accept_bidi();
    if (!control) die("control: " + control.error().to_string());
    std::uint8_t head[4];
    if (auto r = co_await control->recv.read_exact(head); !r) die("count: " + r.error().to_string());
    const std::uint32_t count = be32(head);
    std::map<std::uint32_t, std::vector<std::uint8_t>> digests;
    auto executor = co_await boost::asio::this_coro::executor;
    std::size_t started = 0;
    while (started < count) {
        auto s = co_await conn.accept_uni();
        if (!s) die("accept_uni: " + s.error().to_string());
        boost::asio::co_spawn(executor, hash_stream(std::move(*s), digests), boost::asio::detached);
        ++started;
    }
    // Wait for every reader: poll the map (the readers run on the same thread).
    boost::asio::steady_timer timer(executor);
    while (digests.size() < count) {
        timer.expires_after(std::chrono::milliseconds(5));
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
    std::vector<std::uint8_t> all;
    for (auto& [index, d] : digests) all.insert(all.end(), d.begin(), d.end());
    if (auto r = co_await control->send.write_all(all); !r) die("digests: " + r.error().to_string());
    control->send.finish();
    auto end = co_await conn.closed();
    (void)end;
}

awaitable<void> echo(Connection conn) {
    for (;;) {
        auto s = co_await conn.accept_bidi();
        if (!s) co_return;
        std::vector<std::uint8_t> buf(64 * 1024);
        for (;;) {
            auto n = co_await s->recv.read_chunk(buf);
            if (!n || !*n) break;
            if (auto w = co_await s->send.write_all(std::span(buf.data(), **n)); !w) break;
        }
        s->send.finish();
    }
}

awaitable<void> codes(Connection conn) {
    auto control = co_await conn.accept_bidi();
    if (!control) die("control: " + control.error().to_string());
    // The client's stream, which it resets.
    auto incoming = co_await conn.accept_uni();
    if (!incoming) die("accept_uni: " + incoming.error().to_string());
    std::vector<std::uint8_t> buf(4096);
    std::string report;
    for (;;) {
        auto n = co_await incoming->read_chunk(buf);
        if (!n) {
            report += "reset " + std::to_string(incoming->reset_code().value_or(~0ull)) + "\n";
            break;
        }
        if (!*n) {
            report += "finished\n";
            break;
        }
    }
    // Our stream, which the client stops.
    auto outgoing = co_await conn.open_uni();
    if (!outgoing) die("open_uni: " + outgoing.error().to_string());
    std::vector<std::uint8_t> chunk(16 * 1024, 0x5a);
    for (int i = 0; i < 100000; ++i) {
        if (auto w = co_await outgoing->write_all(chunk); !w) {
            report += "stopped " + std::to_string(outgoing->stop_code().value_or(~0ull)) + "\n";
            break;
        }
    }
    const std::vector<std::uint8_t> bytes(report.begin(), report.end());
    if (auto w = co_await control->send.write_all(bytes); !w) die("report: " + w.error().to_string());
    control->send.finish();
    co_await conn.closed();
}

awaitable<void> close_scenario(Connection conn) {
    auto s = co_await conn.accept_bidi();
    if (!s) die("accept_bidi: " + s.error().to_string());
    std::uint8_t b;
    if (auto r = co_await s->recv.read_exact(std::span(&b, 1)); !r) die("read: " + r.error().to_string());
    conn.close(42, "bye now");
    co_await conn.closed();
}

awaitable<void> wait_scenario(Connection conn) {
    auto s = co_await conn.accept_bidi();
    (void)s;
    co_await conn.closed();
}

const char* cause_name(CloseCause c) {
    switch (c) {
    case CloseCause::LocalApplication: return "local-application";
    case CloseCause::PeerApplication: return "peer-application";
    case CloseCause::LocalTransport: return "local-transport";
    case CloseCause::PeerTransport: return "peer-transport";
    case CloseCause::IdleTimeout: return "idle-timeout";
    case CloseCause::HandshakeTimeout: return "handshake-timeout";
    case CloseCause::StatelessReset: return "stateless-reset";
    }
    return "?";
}

awaitable<void> hoard(Endpoint endpoint) {
    std::vector<Connection> kept;
    for (;;) {
        auto conn = co_await endpoint.accept();
        if (!conn) die("accept: " + conn.error().to_string());
        kept.push_back(*conn);
        say("CONNECTED");
    }
}

awaitable<void> serve(Endpoint endpoint, std::string scenario) {
    if (scenario == "hoard") co_await hoard(endpoint);
    auto conn = co_await endpoint.accept();
    if (!conn) die("accept: " + conn.error().to_string());
    say("CONNECTED");
    if (scenario == "sink") {
        co_await sink(*conn);
    } else if (scenario == "echo") {
        co_await echo(*conn);
    } else if (scenario == "codes") {
        co_await codes(*conn);
    } else if (scenario == "close") {
        co_await close_scenario(*conn);
    } else {
        co_await wait_scenario(*conn);
    }
    co_await conn->closed();
    const auto info = conn->close_info();
    if (info) say(fmt::format("closed {} {} {}", cause_name(info->cause), info->code, info->reason));
    endpoint.close(0, "");
    co_await endpoint.wait_idle();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: quorvi_quic_peer <scenario> <v4|v6> [idle_ms] [keep_alive_ms]\n", stderr);
        return 64;
    }
    const std::string scenario = argv[1];
    const bool v6 = std::string(argv[2]) == "v6";
    auto cert = identity::generate_self_signed("peer-device");
    if (!cert) die(cert.error().to_string());
    auto creds = TlsCredentials::load(cert->cert_der, cert->key_der, EncodingFormat::Der);
    if (!creds) die(creds.error().to_string());

    ServerConfig server;
    server.credentials = *creds;
    server.alpn = {"quorvi/1"};
    server.transport.idle_timeout = std::chrono::milliseconds(argc > 3 ? std::atoi(argv[3]) : 8000);
    server.transport.keep_alive_interval = std::chrono::milliseconds(argc > 4 ? std::atoi(argv[4]) : 0);
    server.transport.initial_rtt = std::chrono::microseconds(4000);
    server.transport.stream_receive_window = 16 * 1024 * 1024;
    server.transport.connection_receive_window = 32 * 1024 * 1024;
    server.transport.send_window = 32 * 1024 * 1024;

    boost::asio::io_context io;
    EndpointConfig config;
    config.local = {boost::asio::ip::make_address(v6 ? "::1" : "127.0.0.1"), 0};
    config.server = std::move(server);
    auto endpoint = Endpoint::bind(io.get_executor(), std::move(config));
    if (!endpoint) die(endpoint.error().to_string());
    say("PORT " + std::to_string(endpoint->local_address().port()));
    boost::asio::co_spawn(io, serve(*endpoint, scenario), boost::asio::detached);
    endpoint = Endpoint();
    io.run();
    return 0;
}
