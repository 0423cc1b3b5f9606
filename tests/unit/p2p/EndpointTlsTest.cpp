// Identity of peer-to-peer connections: both sides present a certificate over their endpoint key;
// a dialler accepts only the key it dialled, a server only clients that present one, and each side
// reads the other's endpoint id from the connection.

#include "core/identity/Certificate.hpp"
#include "core/p2p/EndpointCertificate.hpp"
#include "core/p2p/EndpointTls.hpp"
#include "tests/unit/transport/quic/QuicTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorvi::p2p {
namespace {

using boost::asio::awaitable;
using quic::test::IoThread;

struct Peer {
    identity::Ed25519SecretKey key = identity::generate_p2p_secret();
    std::shared_ptr<const quic::TlsCredentials> creds = *endpoint_credentials(key);
};

class EndpointTlsTest : public ::testing::Test {
protected:
    IoThread io;
    Peer server_peer;
    Peer client_peer;
    quic::Endpoint server = quic::test::bind_endpoint(io, p2p_server_config(server_peer.creds));
    quic::Endpoint client = quic::test::bind_endpoint(io, std::nullopt);

    // Dials the server with `config` while the server accepts one attempt; both outcomes.
    std::pair<Result<quic::Connection>, Result<quic::Connection>> dial(quic::ClientConfig config) {
        auto accepted = boost::asio::co_spawn(io.executor(), server.accept(), boost::asio::use_future);
        auto dialled = io.run(client.connect(server.local_address(), std::move(config)));
        auto server_side = testsupport::get_within(accepted, "the server's accept to end");
        return {std::move(dialled), std::move(server_side)};
    }
};

TEST_F(EndpointTlsTest, DialByIdConnectsAndEachSideLearnsTheOthersId) {
    auto [c, s] = dial(p2p_client_config(client_peer.creds, server_peer.key.public_key()));
    ASSERT_TRUE(c) << c.error().to_string();
    ASSERT_TRUE(s) << s.error().to_string();
    EXPECT_EQ(remote_endpoint_id(*c), server_peer.key.public_key());
    EXPECT_EQ(remote_endpoint_id(*s), client_peer.key.public_key());
    EXPECT_EQ(c->alpn(), "quorvi/1");
    EXPECT_EQ(s->alpn(), "quorvi/1");
}

TEST_F(EndpointTlsTest, ClientCertificateHeldOnlyByTheDialStillGoesOut) {
    // The configuration is the only owner of the client's credentials: the connection keeps them.
    auto config = p2p_client_config(*endpoint_credentials(client_peer.key), server_peer.key.public_key());
    client_peer.creds.reset();
    auto [c, s] = dial(std::move(config));
    ASSERT_TRUE(c) << c.error().to_string();
    ASSERT_TRUE(s) << s.error().to_string();
    EXPECT_EQ(remote_endpoint_id(*s), client_peer.key.public_key());
}

TEST_F(EndpointTlsTest, ServerWithAnotherKeyThanDialledIsRefused) {
    const Peer someone_else;
    auto [c, s] = dial(p2p_client_config(client_peer.creds, someone_else.key.public_key()));
    ASSERT_FALSE(c);
    EXPECT_NE(c.error().to_string().find("peer key mismatch"), std::string::npos) << c.error().to_string();
    EXPECT_FALSE(s);
}

TEST_F(EndpointTlsTest, ClientWithoutCertificateIsRefused) {
    auto config = p2p_client_config(nullptr, server_peer.key.public_key());
    auto [c, s] = dial(std::move(config));
    EXPECT_FALSE(s);
    // In TLS 1.3 the client has finished its side before the server checks its certificate: its
    // dial may complete, and the connection then ends at once with the server's alert.
    if (c) {
        auto conn = *c;
        const auto why = io.run([conn]() mutable -> awaitable<std::string> {
            auto closing = conn.closed();
            auto e = co_await std::move(closing);
            co_return e.to_string();
        }());
        EXPECT_FALSE(why.empty());
    }
}

TEST_F(EndpointTlsTest, VerifiersRefuseCertificatesWithoutEndpointKey) {
    auto config = p2p_client_config(client_peer.creds, server_peer.key.public_key());
    auto server_config = p2p_server_config(server_peer.creds);
    EXPECT_TRUE(server_config.verify_client(client_peer.creds->leaf_der()));
    const std::vector<std::uint8_t> garbage{0x30, 0x03, 0x02, 0x01, 0x01};
    EXPECT_FALSE(server_config.verify_client(garbage));
    EXPECT_FALSE(config.verify_server(garbage));
}

TEST(EndpointCertificateTest, CarriesTheEndpointKey) {
    const auto key = identity::generate_p2p_secret();
    auto creds = endpoint_credentials(key);
    ASSERT_TRUE(creds) << creds.error().to_string();
    EXPECT_EQ(endpoint_id_of_certificate((*creds)->leaf_der()), key.public_key());
    // The same key gives the same id in a fresh certificate.
    EXPECT_EQ(endpoint_id_of_certificate((*endpoint_credentials(key))->leaf_der()), key.public_key());
}

TEST(EndpointCertificateTest, UnreadableCertificatesHaveNoId) {
    EXPECT_FALSE(endpoint_id_of_certificate({}));
    const std::vector<std::uint8_t> junk(200, 0x41);
    EXPECT_FALSE(endpoint_id_of_certificate(junk));
    auto der = (*endpoint_credentials(identity::generate_p2p_secret()))->leaf_der();
    der.resize(der.size() / 2);
    EXPECT_FALSE(endpoint_id_of_certificate(der));
}

TEST(EndpointTransportTest, SettingsFollowTheEndpointTable) {
    using namespace std::chrono_literals;
    const auto t = p2p_transport_settings();
    EXPECT_EQ(t.idle_timeout, 12s);
    EXPECT_EQ(t.keep_alive_interval, 3s);
    EXPECT_EQ(t.initial_rtt, 40ms);
    EXPECT_EQ(t.stream_receive_window, 393216u);
    EXPECT_EQ(t.connection_receive_window, 1048576u);
    EXPECT_EQ(t.send_window, 196608u);
    EXPECT_EQ(t.max_udp_payload_size, 1200u);
    EXPECT_FALSE(t.path_mtu_discovery);
    const auto server = p2p_server_config(nullptr);
    EXPECT_EQ(server.alpn, std::vector<std::string>{"quorvi/1"});
    EXPECT_EQ(server.client_auth, quic::ClientAuth::Require);
}

}  // namespace
}  // namespace quorvi::p2p
