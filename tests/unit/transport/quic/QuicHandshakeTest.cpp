// TLS behaviour of the QUIC engine: exporter, certificate verification, client certificates,
// ALPN, and the errors of binding and dialling.

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/protocol/ProtocolConstants.hpp"
#include "core/transport/quic/TlsKeyLog.hpp"
#include "tests/unit/transport/quic/QuicTestSupport.hpp"

namespace quorvi::quic::test {
namespace {

using boost::asio::awaitable;
using boost::asio::ip::udp;

// Takes the connection by value, so the coroutine keeps its own handle for as long as it is
// suspended. The client certificate tests use it when a client has finished its handshake before
// the server's refusal arrives: the error then comes from the end of the connection and not from
// connect().
awaitable<std::optional<QuorviError>> closed_of(Connection conn) { co_return co_await conn.closed(); }

// Port 0 lets the system pick a free port, so tests running side by side do not collide. The real
// port has to be read back with local_address().
const udp::endpoint kLoopback{boost::asio::ip::make_address("127.0.0.1"), 0};

class QuicHandshakeTest : public ::testing::Test {
protected:
    IoThread io;
    std::shared_ptr<const TlsCredentials> server_creds = make_credentials("server-device");

    // Without a server config the endpoint only dials, or stays silent when it is itself dialled,
    // which the idle timeout test relies on.
    Endpoint bind(std::optional<ServerConfig> server, udp::endpoint local = kLoopback) {
        return bind_endpoint(io, std::move(server), local);
    }

    // Dials `server` with `config` while the server side accepts; gives both ends (the server
    // end only when its accept succeeded).
    struct Pair {
        // Starts as an error, so a dial that never got as far as connecting cannot pass for a
        // success.
        Result<Connection> client = fail(QuorviError::quic_connection("not run"));
        std::optional<Connection> server;
    };
    // Runs one accept and one connect together on the I/O thread and returns when both ends are
    // known. A refused handshake is not a failure here: it shows as an error in `client`, an empty
    // `server`, or both, and the test judges it. The client endpoint is local to this call, while
    // the connection it made is used after the return.
    Pair dial(Endpoint& server, ClientConfig config) {
        auto client = bind(std::nullopt);
        return io.run([&]() -> awaitable<Pair> {
            Pair p;
            auto executor = co_await boost::asio::this_coro::executor;
            // Shared with the detached acceptor, which may still be waiting in accept() when a
            // failed dial returns. A plain local would leave it writing to a dead coroutine frame.
            auto accepted = std::make_shared<std::optional<Connection>>();
            auto acceptor = [&server, accepted]() -> awaitable<void> {
                auto c = co_await server.accept();
                if (c) *accepted = *c;
            };
            // The lambda itself is passed, not the awaitable it returns, so co_spawn keeps the
            // closure and its captures alive while the coroutine runs.
            boost::asio::co_spawn(executor, acceptor, boost::asio::detached);
            p.client = co_await client.connect(server.local_address(), std::move(config));
            if (p.client) {
                // The server completes its side one flight after the client.
                auto s = co_await p.client->open_bidi();
                // One byte gives the client something to send after its handshake. A failed open
                // or write is ignored on purpose: the server may already have refused this client,
                // and the empty `server` reports that.
                const std::uint8_t b = 1;
                if (s) co_await s->send.write_all(std::span(&b, 1));
                boost::asio::steady_timer t(executor);
                // Polls up to 200 times at 5 ms, so about one second at most, and stops as soon as
                // the accept has stored its connection. When the server refuses a client that had
                // already finished, the whole second passes and `server` stays empty.
                for (int i = 0; i < 200 && !*accepted; ++i) {
                    t.expires_after(std::chrono::milliseconds(5));
                    co_await t.async_wait(boost::asio::use_awaitable);
                }
            }
            p.server = *accepted;
            co_return p;
        }());
    }
};

TEST_F(QuicHandshakeTest, ExporterGivesBothEndsTheSameBytesAndEachConnectionItsOwn) {
    auto server = bind(server_config(server_creds));
    const auto label = protocol::kChannelProofExporterLabel;
    // Two dials to the same server with equal settings, so a difference in the exported bytes can
    // only come from the connections themselves.
    auto first = dial(server, client_config());
    auto second = dial(server, client_config());
    ASSERT_TRUE(first.client && first.server && second.client && second.server);

    // Label, context (empty here) and length must be the same on both ends, since each of them
    // enters the derivation.
    const auto a = first.client->export_keying_material(label, {}, 32);
    const auto b = first.server->export_keying_material(label, {}, 32);
    const auto c = second.client->export_keying_material(label, {}, 32);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->size(), 32u);
    EXPECT_EQ(*a, *b);
    EXPECT_NE(*a, *c);
    // Another label gives other bytes on the same connection.
    const auto d = first.client->export_keying_material("other-label", {}, 32);
    ASSERT_TRUE(d);
    EXPECT_NE(*a, *d);
}

TEST_F(QuicHandshakeTest, VerifierSeesTheServersLeafCertificate) {
    auto server = bind(server_config(server_creds));
    std::vector<std::uint8_t> seen;
    auto config = client_config();
    // The leaf arrives as a span, which owns nothing, so the bytes are copied out for the
    // comparison after the handshake. Returning ok() lets the handshake go on.
    config.verify_server = [&seen](std::span<const std::uint8_t> leaf) -> Result<void> {
        seen.assign(leaf.begin(), leaf.end());
        return ok();
    };
    auto p = dial(server, config);
    ASSERT_TRUE(p.client) << p.client.error().to_string();
    EXPECT_EQ(seen, server_creds->leaf_der());
}

TEST_F(QuicHandshakeTest, RejectingVerifierEndsTheHandshakeWithItsText) {
    auto server = bind(server_config(server_creds));
    auto config = client_config();
    config.verify_server = [](std::span<const std::uint8_t>) -> Result<void> {
        return fail(QuorviError::tls("TLS certificate fingerprint mismatch: expected aa, got bb"));
    };
    auto p = dial(server, config);
    ASSERT_FALSE(p.client);
    // The verifier returned a Tls error, but the caller sees QuicConnection: the kind changes on
    // the way out and only the text survives, inside the detail.
    EXPECT_EQ(p.client.error().kind(), QuorviError::Kind::QuicConnection);
    EXPECT_NE(p.client.error().detail().find("TLS certificate fingerprint mismatch: expected aa, got bb"),
              std::string::npos)
        << p.client.error().detail();
    EXPECT_FALSE(p.server.has_value());
}

TEST_F(QuicHandshakeTest, NoCommonAlpnFailsTheHandshake) {
    auto server = bind(server_config(server_creds));
    auto config = client_config();
    config.alpn = {"something/else"};
    auto p = dial(server, config);
    ASSERT_FALSE(p.client);
    EXPECT_EQ(p.client.error().kind(), QuorviError::Kind::QuicConnection);
    // Only the number is looked for, so the rest of the message may be reworded as long as it
    // stays in the detail.
    EXPECT_NE(p.client.error().detail().find("120"), std::string::npos) << p.client.error().detail();
    EXPECT_FALSE(p.server.has_value());
}

TEST_F(QuicHandshakeTest, ClientCertificateIsReadableOnTheServer) {
    auto sc = server_config(server_creds);
    sc.client_auth = ClientAuth::Require;
    std::vector<std::uint8_t> verified;
    // Set together with Require: the callback sees the same leaf that peer_certificate() later
    // reports on the accepted connection, and both are compared below.
    sc.verify_client = [&verified](std::span<const std::uint8_t> leaf) -> Result<void> {
        verified.assign(leaf.begin(), leaf.end());
        return ok();
    };
    auto server = bind(sc);
    auto client_creds = make_credentials("client-device");
    auto config = client_config();
    config.client_credentials = client_creds;
    auto p = dial(server, config);
    ASSERT_TRUE(p.client) << p.client.error().to_string();
    ASSERT_TRUE(p.server.has_value());
    EXPECT_EQ(p.server->peer_certificate(), client_creds->leaf_der());
    EXPECT_EQ(verified, client_creds->leaf_der());
    EXPECT_EQ(p.client->peer_certificate(), server_creds->leaf_der());
}

TEST_F(QuicHandshakeTest, RequiredClientCertificateMissingFailsTheHandshake) {
    auto sc = server_config(server_creds);
    sc.client_auth = ClientAuth::Require;
    auto server = bind(sc);
    auto p = dial(server, client_config());
    // TLS 1.3 lets the client finish before the server refuses: the refusal reaches it as a
    // failed connection either way.
    if (p.client) {
        const auto err = io.run(closed_of(*p.client));
        ASSERT_TRUE(err.has_value());
        EXPECT_EQ(err->kind(), QuorviError::Kind::QuicConnection);
    }
    EXPECT_FALSE(p.server.has_value());
}

TEST_F(QuicHandshakeTest, ServerRejectingTheClientCertificateRefusesTheConnection) {
    auto sc = server_config(server_creds);
    // Request, unlike Require above, does not insist on a certificate. This client does send one,
    // so the verifier runs, and its refusal must still end the connection.
    sc.client_auth = ClientAuth::Request;
    sc.verify_client = [](std::span<const std::uint8_t>) -> Result<void> {
        return fail(QuorviError::tls("unknown client"));
    };
    auto server = bind(sc);
    auto config = client_config();
    config.client_credentials = make_credentials("client-device");
    auto p = dial(server, config);
    if (p.client) {
        const auto err = io.run(closed_of(*p.client));
        ASSERT_TRUE(err.has_value());
        EXPECT_EQ(err->kind(), QuorviError::Kind::QuicConnection);
    }
    EXPECT_FALSE(p.server.has_value());
}

TEST_F(QuicHandshakeTest, PemCredentialsWork) {
    auto cert = identity::generate_self_signed("pem-device");
    ASSERT_TRUE(cert);
    auto creds = TlsCredentials::load(std::span(reinterpret_cast<const std::uint8_t*>(cert->cert_pem.data()),
                                                cert->cert_pem.size()),
                                      std::span(reinterpret_cast<const std::uint8_t*>(cert->key_pem.data()),
                                                cert->key_pem.size()),
                                      EncodingFormat::Pem);
    ASSERT_TRUE(creds) << creds.error().to_string();
    // The PEM input must end up as the same DER bytes the generator produced, because verifiers
    // and peer_certificate() work on DER.
    EXPECT_EQ((*creds)->leaf_der(), cert->cert_der);
    auto server = bind(server_config(*creds));
    auto p = dial(server, client_config());
    ASSERT_TRUE(p.client) << p.client.error().to_string();
    EXPECT_EQ(p.client->peer_certificate(), cert->cert_der);
}

TEST_F(QuicHandshakeTest, KeyLogHoldsTheHandshakeSecretsInAnOwnerOnlyFile) {
    const auto path = std::filesystem::temp_directory_path() / ("quorvi-keylog-test-" + std::to_string(getpid()));
    // A file left by an earlier process with the same id would add its own lines to the counts and
    // bring its own permissions.
    std::filesystem::remove(path);
    set_tls_key_log_file(path.string());
    auto server = bind(server_config(server_creds));
    auto p = dial(server, client_config());
    // Logging goes off before the first assertion that can leave the test, because the setting is
    // not tied to an endpoint and would carry over into later tests.
    set_tls_key_log_file("");
    ASSERT_TRUE(p.client) << p.client.error().to_string();
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Read before the file is removed. The check is for equality, so any extra group or other bit
    // fails it.
    const auto mode = std::filesystem::status(path).permissions();
    std::filesystem::remove(path);
    EXPECT_EQ(mode, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Both ends of the connection log each of the four TLS 1.3 traffic secrets.
    for (const char* label : {"CLIENT_HANDSHAKE_TRAFFIC_SECRET ", "SERVER_HANDSHAKE_TRAFFIC_SECRET ",
                              "CLIENT_TRAFFIC_SECRET_0 ", "SERVER_TRAFFIC_SECRET_0 "}) {
        std::size_t count = 0;
        // The search resumes one character after each hit, and the trailing space in the labels
        // makes them match whole names only.
        for (auto at = text.find(label); at != std::string::npos; at = text.find(label, at + 1)) ++count;
        EXPECT_EQ(count, 2u) << label;
    }
    // Off again: a later handshake adds nothing.
    auto again = dial(server, client_config());
    ASSERT_TRUE(again.client);
    // The file was deleted above, so its mere existence would show that the second handshake was
    // still logged.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(QuicHandshakeTest, GarbageCredentialsAreATlsError) {
    const std::vector<std::uint8_t> junk{1, 2, 3, 4};
    auto creds = TlsCredentials::load(junk, junk, EncodingFormat::Der);
    ASSERT_FALSE(creds);
    EXPECT_EQ(creds.error().kind(), QuorviError::Kind::Tls);
}

TEST_F(QuicHandshakeTest, BindingAPortInUseKeepsTheSystemError) {
    auto first = bind(std::nullopt);
    EndpointConfig ec;
    // Takes the port the system gave to `first`, which must stay alive so that the port is still
    // held during the second bind.
    ec.local = first.local_address();
    auto second = Endpoint::bind(io.executor(), std::move(ec));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind(), QuorviError::Kind::Io);
    EXPECT_EQ(second.error().error_code(), std::errc::address_in_use);
}

TEST_F(QuicHandshakeTest, DualStackEndpointAcceptsIPv4AndIPv6Clients) {
    EndpointConfig ec;
    ec.local = {boost::asio::ip::address_v6::any(), 0};
    // With the IPv6 wildcard address this lets one socket take IPv4 clients too.
    ec.ipv6_only = false;
    ec.server = server_config(server_creds);
    auto dual = Endpoint::bind(io.executor(), std::move(ec));
    ASSERT_TRUE(dual) << dual.error().to_string();
    const auto port = dual->local_address().port();
    for (const char* address : {"127.0.0.1", "::1"}) {
        auto client = bind(std::nullopt, {boost::asio::ip::make_address(address), 0});
        // Nothing accepts on the server here: connect() completes with the handshake and does not
        // wait for the application.
        auto conn = io.run(client.connect({boost::asio::ip::make_address(address), port}, client_config()));
        EXPECT_TRUE(conn) << address << ": " << conn.error().to_string();
    }
}

TEST_F(QuicHandshakeTest, DialToSilentAddressFailsWithinTheIdleTimeout) {
    // A bound socket that never answers.
    auto silent = bind(std::nullopt);
    auto client = bind(std::nullopt);
    auto config = client_config();
    // The limit under test is 500 ms; the 5 s bound below leaves room for a slow machine.
    config.transport.idle_timeout = std::chrono::milliseconds(500);
    const auto start = std::chrono::steady_clock::now();
    auto conn = io.run(client.connect(silent.local_address(), config));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().kind(), QuorviError::Kind::QuicConnection);
    EXPECT_LT(elapsed, std::chrono::seconds(5));
}

TEST_F(QuicHandshakeTest, UnusableTargetIsAConnectError) {
    auto client = bind(std::nullopt);
    // Port 0 cannot be dialled, so the attempt fails before any handshake and gives QuicConnect,
    // where a handshake that starts and then fails gives QuicConnection.
    auto conn = io.run(client.connect({boost::asio::ip::make_address("127.0.0.1"), 0}, client_config()));
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().kind(), QuorviError::Kind::QuicConnect);
}

}  // namespace
}  // namespace quorvi::quic::test
