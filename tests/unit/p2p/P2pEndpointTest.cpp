// The peer-to-peer endpoint over its packet layer, two endpoints on loopback with an in-process
// relay: a dial goes over the relay at once and moves to a direct path once pings get pongs;
// call-me lets the dialled side punch back; a direct path whose pongs stop falls back to the relay
// without losing data; QUIC from an address no sealed message proved is dropped unanswered; the
// client's certificate key must be the key its packets came from.

#include "core/identity/DeviceIdentity.hpp"
#include "core/identity/Encoding.hpp"
#include "core/p2p/EndpointCertificate.hpp"
#include "core/p2p/EndpointTls.hpp"
#include "core/p2p/P2pEndpoint.hpp"
#include "core/wan/QuorviTicket.hpp"
#include "tests/net/support/UdpRelay.hpp"
#include "tests/unit/p2p/support/FastLayer.hpp"
#include "tests/unit/p2p/support/RelayHub.hpp"
#include "tests/unit/transport/quic/QuicTestSupport.hpp"

#include <boost/asio/strand.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <numeric>
#include <thread>

namespace quorvi::p2p {
namespace {

using boost::asio::awaitable;
using boost::asio::ip::make_address;
using boost::asio::ip::udp;
using namespace std::chrono_literals;
using quic::test::IoThread;

const udp::endpoint kLoopbackAny(make_address("127.0.0.1"), 0);

// Waits until `condition` holds, up to a generous deadline.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

std::optional<PathInfo> selected(const PathList& paths) {
    for (const auto& p : paths) {
        if (p.selected) return p;
    }
    return std::nullopt;
}

bool selected_is(const PathList& paths, PathInfo::Kind kind) {
    const auto s = selected(paths);
    return s && s->kind == kind;
}

PathInfo relay_path(const P2pConnection& c) {
    for (const auto& p : c.paths()) {
        if (p.kind == PathInfo::Kind::Relay) return p;
    }
    return {};
}

// Packets declared lost on either side of a connection, over all its paths.
std::uint64_t lost_on_either_side(const P2pConnection& one, const P2pConnection& other) {
    std::uint64_t lost = 0;
    for (const auto* c : {&one, &other}) {
        for (const auto& p : c->paths()) lost += p.packets_lost;
    }
    return lost;
}

struct Side {
    identity::Ed25519SecretKey key = identity::generate_p2p_secret();
    boost::asio::any_io_executor strand;
    P2pEndpoint endpoint;
};

class P2pEndpointTest : public ::testing::Test {
protected:
    IoThread io{1};
    std::shared_ptr<test::RelayHub> hub = std::make_shared<test::RelayHub>();
    Side a;
    Side b;

    // Binds a side; `advertised` empty: no call-me candidates.
    void bind(Side& s, bool with_relay = true, std::vector<udp::endpoint> advertised = {},
              PacketLayerConfig layer = test::fast_layer()) {
        s.strand = boost::asio::make_strand(io.executor());
        P2pEndpoint::Options options;
        options.layer = layer;
        options.advertised = std::move(advertised);
        std::shared_ptr<RelayLink> link;
        if (with_relay) link = hub->attach(s.key.public_key(), s.strand);
        auto ep = P2pEndpoint::bind(s.strand, s.key, options, link);
        ASSERT_TRUE(ep) << ep.error().to_string();
        s.endpoint = std::move(*ep);
    }

    wan::EndpointAddr address_of(const Side& s, bool relay, std::vector<udp::endpoint> direct) {
        wan::EndpointAddr addr;
        addr.endpoint_id = s.key.public_key();
        if (relay) addr.relay_urls.push_back(*wan::RelayUrl::parse(hub->url));
        addr.direct_addrs = std::move(direct);
        return addr;
    }

    udp::endpoint direct_of(const Side& s) { return {make_address("127.0.0.1"), s.endpoint.local_v4().port()}; }

    // a dials b: [a's connection, b's connection].
    std::pair<P2pConnection, P2pConnection> dial(const wan::EndpointAddr& target) {
        auto accepted = boost::asio::co_spawn(io.executor(), b.endpoint.accept(), boost::asio::use_future);
        auto dialled = io.run(a.endpoint.connect(target));
        EXPECT_TRUE(dialled) << dialled.error().to_string();
        if (accepted.wait_for(20s) != std::future_status::ready) {
            ADD_FAILURE() << "b accepted no connection";
            // Closing b ends its accept.
            b.endpoint.close(0, "no connection");
            if (accepted.wait_for(10s) != std::future_status::ready) {
                ADD_FAILURE() << "b's accept did not end when b closed";
                std::abort();
            }
        }
        auto server = accepted.get();
        EXPECT_TRUE(server) << server.error().to_string();
        if (!dialled || !server) return {};
        EXPECT_EQ(dialled->remote_id, b.key.public_key());
        EXPECT_EQ(server->remote_id, a.key.public_key());
        return {*dialled, *server};
    }

    // Sends `size` bytes from one side on a new stream and reads them back on the other, while
    // `during` runs on the test thread; whether they arrived intact.
    bool transfer(P2pConnection& from, P2pConnection& to, std::size_t size, const std::function<void()>& during = {}) {
        std::vector<std::uint8_t> data(size);
        std::iota(data.begin(), data.end(), std::uint8_t{7});
        auto reader = boost::asio::co_spawn(
            io.executor(),
            [conn = to.connection, size]() mutable -> awaitable<std::vector<std::uint8_t>> {
                auto accepting = conn.accept_uni();
                auto s = co_await std::move(accepting);
                if (!s) co_return std::vector<std::uint8_t>{};
                std::vector<std::uint8_t> got(size);
                auto reading = s->read_exact(got);
                auto r = co_await std::move(reading);
                if (!r) co_return std::vector<std::uint8_t>{};
                co_return got;
            },
            boost::asio::use_future);
        auto writer = boost::asio::co_spawn(
            io.executor(),
            [conn = from.connection, &data]() mutable -> awaitable<bool> {
                auto opening = conn.open_uni();
                auto s = co_await std::move(opening);
                if (!s) co_return false;
                auto writing = s->write_all(data);
                auto w = co_await std::move(writing);
                s->finish();
                co_return w.has_value();
            },
            boost::asio::use_future);
        if (during) during();
        if (writer.wait_for(60s) != std::future_status::ready || reader.wait_for(60s) != std::future_status::ready) {
            ADD_FAILURE() << "transfer did not finish";
            std::abort();
        }
        return writer.get() && reader.get() == data;
    }
};

TEST_F(P2pEndpointTest, RelayOnlyDialCarriesTheConnection) {
    bind(a);
    bind(b);
    auto [ca, cb] = dial(address_of(b, true, {}));
    ASSERT_TRUE(ca.connection);
    EXPECT_TRUE(transfer(ca, cb, 1 << 20));
    const auto paths = ca.paths();
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0].kind, PathInfo::Kind::Relay);
    EXPECT_EQ(paths[0].relay_url, "https://relay.test");
    EXPECT_TRUE(paths[0].selected);
    EXPECT_TRUE(eventually([&] { return ca.paths()[0].packets_sent > 0; }));
    EXPECT_GT(hub->carried.load(), 100u);
    EXPECT_EQ(ca.connection.alpn(), "quorvi/1");
}

TEST_F(P2pEndpointTest, DirectAddressTakesOverFromTheRelay) {
    bind(a);
    bind(b);
    auto [ca, cb] = dial(address_of(b, true, {direct_of(b)}));
    ASSERT_TRUE(ca.connection);
    ASSERT_TRUE(eventually([&] { return selected_is(ca.paths(), PathInfo::Kind::Direct); }));
    const auto direct = *selected(ca.paths());
    EXPECT_EQ(direct.address, direct_of(b));
    EXPECT_GT(direct.rtt.count(), 0);
    // The dialled side pinged back the address the dialler's pings came from.
    EXPECT_TRUE(eventually([&] { return selected_is(cb.paths(), PathInfo::Kind::Direct); }));
    const auto carried = hub->carried.load();
    EXPECT_TRUE(transfer(ca, cb, 4 << 20));
    // The data went direct: the relay carried no more than the odd relay ping.
    EXPECT_LT(hub->carried.load() - carried, 20u);
    EXPECT_TRUE(eventually([&] { return selected(ca.paths())->packets_sent > 1000; }));
    // b's pongs told a how b sees it: an address a offers in later call-me messages.
    const auto seen = io.run(boost::asio::co_spawn(
        a.strand, [this]() -> awaitable<std::vector<udp::endpoint>> { co_return a.endpoint.layer()->observed_addresses(); },
        boost::asio::use_awaitable));
    EXPECT_EQ(seen, std::vector<udp::endpoint>{direct_of(a)});
}

TEST_F(P2pEndpointTest, DirectOverIpv6) {
    auto bind_v6 = [this](Side& s) {
        s.strand = boost::asio::make_strand(io.executor());
        P2pEndpoint::Options options;
        options.layer = test::fast_layer();
        options.layer.v6_port = 0;
        options.advertised = std::vector<udp::endpoint>{};
        auto ep = P2pEndpoint::bind(s.strand, s.key, options, nullptr);
        ASSERT_TRUE(ep) << ep.error().to_string();
        s.endpoint = std::move(*ep);
    };
    bind_v6(a);
    bind_v6(b);
    if (!b.endpoint.local_v6()) GTEST_SKIP() << "no IPv6 here";
    const udp::endpoint v6(make_address("::1"), b.endpoint.local_v6()->port());
    auto [ca, cb] = dial(address_of(b, false, {v6}));
    ASSERT_TRUE(ca.connection);
    ASSERT_TRUE(selected_is(ca.paths(), PathInfo::Kind::Direct));
    EXPECT_EQ(selected(ca.paths())->address, v6);
    EXPECT_TRUE(transfer(ca, cb, 1 << 20));
}

TEST_F(P2pEndpointTest, CallMeLetsTheDialledSidePunchBack) {
    bind(a, true, {udp::endpoint(make_address("127.0.0.1"), 0)});
    bind(b);
    // The dialler knows no direct address of b, but tells b its own.
    auto [ca, cb] = dial(address_of(b, true, {}));
    ASSERT_TRUE(ca.connection);
    EXPECT_TRUE(eventually([&] { return selected_is(cb.paths(), PathInfo::Kind::Direct); }));
    EXPECT_EQ(selected(cb.paths())->address, direct_of(a));
    EXPECT_TRUE(eventually([&] { return selected_is(ca.paths(), PathInfo::Kind::Direct); }));
    EXPECT_TRUE(transfer(cb, ca, 1 << 20));
}

TEST_F(P2pEndpointTest, DirectOnlyWithoutAnyRelay) {
    bind(a, false);
    bind(b, false);
    auto [ca, cb] = dial(address_of(b, false, {direct_of(b)}));
    ASSERT_TRUE(ca.connection);
    EXPECT_TRUE(selected_is(ca.paths(), PathInfo::Kind::Direct));
    EXPECT_TRUE(transfer(ca, cb, 1 << 20));
}

TEST_F(P2pEndpointTest, PathWhosePongsStopFallsBackToTheRelayWithoutLossAndReturns) {
    bind(a);
    bind(b);
    // The direct path runs through a forwarder the test can cut and restore.
    nettest::UdpRelay forwarder(kLoopbackAny, direct_of(b));
    auto [ca, cb] = dial(address_of(b, true, {forwarder.local()}));
    ASSERT_TRUE(ca.connection);
    ASSERT_TRUE(eventually([&] { return selected_is(ca.paths(), PathInfo::Kind::Direct); }));
    EXPECT_EQ(selected(ca.paths())->address, forwarder.local());

    // The direct path goes dark mid-transfer: after a fixed number of the dialler's datagrams,
    // at most 2.4 MB of the 16, however fast the transfer runs.
    constexpr std::uint64_t kBeforeCut = 2000;
    const auto relayed_before = relay_path(ca).packets_sent;
    const auto lost_before = lost_on_either_side(ca, cb);
    forwarder.cut_after(kBeforeCut);
    const bool intact = transfer(ca, cb, 16 << 20, [&] {
        const bool fell_back = eventually([&] { return selected_is(ca.paths(), PathInfo::Kind::Relay); }, 10s);
        EXPECT_TRUE(fell_back) << "the dialler stayed on the dark direct path";
        if (!fell_back) forwarder.restore();  // so that the transfer can end
    });
    EXPECT_TRUE(intact);
    EXPECT_FALSE(ca.connection.close_info().has_value());
    EXPECT_TRUE(forwarder.is_cut());
    // The relay carried the bulk of it: more than the direct path carried before the cut (the
    // counters are published at the layer's next tick).
    EXPECT_TRUE(eventually([&] { return relay_path(ca).packets_sent - relayed_before > kBeforeCut; }));
    // What went into the dark was declared lost by the side that sent it, and charged to the path
    // selected when the loss was declared. Which side had packets in flight at the cut depends on
    // the moment (the dialler's data, or the dialled side's flow-control credit): one of them had.
    EXPECT_TRUE(eventually([&] { return lost_on_either_side(ca, cb) > lost_before; }, 10s))
        << "no loss declared for the packets sent into the dark";

    // The path comes back: the relayed side keeps pinging it (with backoff) and returns to it.
    forwarder.restore();
    ASSERT_TRUE(eventually([&] { return selected_is(ca.paths(), PathInfo::Kind::Direct); }));
    EXPECT_EQ(selected(ca.paths())->address, forwarder.local());
    // And carries the next transfer: a megabyte, far more datagrams than the acknowledgements
    // sent in the meantime (the counters are published at the layer's next tick).
    const auto direct_before = selected(ca.paths())->packets_sent;
    EXPECT_TRUE(transfer(ca, cb, 1 << 20));
    EXPECT_TRUE(eventually([&] {
        const auto s = selected(ca.paths());
        return s && s->kind == PathInfo::Kind::Direct && s->packets_sent - direct_before > 500;
    }));
}

// One side ends and comes back with the same key on a new socket (a restarted program), and a
// second connection is dialled at once. The side that stayed still holds the old address as its
// selected direct path, usable until its pongs have been missing for `path_timeout` (here longer
// than the dial's idle time-out): the new connection must not hang on it, and the side that
// stayed moves to the new socket.
TEST_F(P2pEndpointTest, PeerBackOnANewSocketIsReachedAtOnce) {
    auto patient = test::fast_layer();
    patient.path_timeout = 120s;
    const std::vector<udp::endpoint> offer_loopback = {udp::endpoint(make_address("127.0.0.1"), 0)};
    struct Case {
        const char* name;
        bool dialler_restarts;
    };
    for (const auto& c : {Case{"the dialler comes back", true}, Case{"the dialled side comes back", false}}) {
        SCOPED_TRACE(c.name);
        a = Side{};
        b = Side{};
        bind(a, true, offer_loopback, patient);
        bind(b, true, offer_loopback, patient);
        {
            auto [ca, cb] = dial(address_of(b, true, {direct_of(b)}));
            ASSERT_TRUE(ca.connection);
            ASSERT_TRUE(eventually([&] {
                return selected_is(ca.paths(), PathInfo::Kind::Direct) && selected_is(cb.paths(), PathInfo::Kind::Direct);
            })) << "the first connection never went direct";
        }
        Side& back = c.dialler_restarts ? a : b;
        const auto old_socket = direct_of(back);
        back.endpoint.close(0, "restarting");
        io.run(back.endpoint.wait_idle());
        bind(back, true, offer_loopback, patient);
        ASSERT_NE(direct_of(back), old_socket);

        auto [ca, cb] = dial(address_of(b, true, {direct_of(b)}));
        ASSERT_TRUE(ca.connection) << "the second connection did not come up";
        EXPECT_TRUE(transfer(ca, cb, 64 << 10));
        const auto& stayed = c.dialler_restarts ? cb : ca;
        EXPECT_TRUE(eventually([&] {
            const auto s = selected(stayed.paths());
            return s && s->kind == PathInfo::Kind::Direct && s->address == direct_of(back);
        })) << "the side that stayed did not move to the new socket";
        a.endpoint.close(0, "case done");
        b.endpoint.close(0, "case done");
        io.run(a.endpoint.wait_idle());
        io.run(b.endpoint.wait_idle());
    }
}

TEST_F(P2pEndpointTest, LossesWhileADirectPathIsSelectedAreChargedToIt) {
    bind(a);
    bind(b);
    nettest::LinkImpairment lossy;
    lossy.loss = 0.03;
    nettest::UdpRelay forwarder(kLoopbackAny, direct_of(b), lossy, lossy, 7);
    auto [ca, cb] = dial(address_of(b, true, {forwarder.local()}));
    ASSERT_TRUE(ca.connection);
    ASSERT_TRUE(eventually([&] { return selected_is(ca.paths(), PathInfo::Kind::Direct); }));
    EXPECT_TRUE(transfer(ca, cb, 8 << 20));
    ASSERT_TRUE(eventually([&] {
        const auto s = selected(ca.paths());
        return s && s->kind == PathInfo::Kind::Direct && s->packets_lost > 0;
    }));
    for (const auto& p : ca.paths()) {
        if (p.kind == PathInfo::Kind::Relay) {
            EXPECT_EQ(p.packets_lost, 0u);
        }
    }
}

TEST_F(P2pEndpointTest, FloodOfPeersThroughTheRelayLeavesRoomForARealOne) {
    bind(a);
    auto small = test::fast_layer();
    small.max_peers = 64;
    bind(b, true, {}, small);
    // 300 keys turn up through the relay with junk QUIC, more than b's table holds.
    auto flood_strand = boost::asio::make_strand(io.executor());
    std::vector<std::shared_ptr<test::RelayHub::Link>> flood;
    std::vector<std::uint8_t> junk(60, 0x5A);
    junk[0] = 0xC0;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 100; ++i) {
            flood.push_back(hub->attach(identity::generate_p2p_secret().public_key(), flood_strand));
            flood.back()->send(b.key.public_key(), junk, "");
        }
        std::this_thread::sleep_for(100ms);
    }
    auto [ca, cb] = dial(address_of(b, true, {}));
    ASSERT_TRUE(ca.connection);
    EXPECT_TRUE(transfer(ca, cb, 64 << 10));
}

TEST_F(P2pEndpointTest, QuicFromAnUnprovenAddressIsDroppedUnanswered) {
    bind(b);
    // A client that skips the sealed messages and sends QUIC straight at the socket.
    auto plain = quic::test::bind_endpoint(io, std::nullopt);
    auto creds = *endpoint_credentials(a.key);
    auto config = p2p_client_config(creds, b.key.public_key());
    config.transport.handshake_timeout = 1500ms;
    auto attempts = boost::asio::co_spawn(io.executor(), b.endpoint.next_attempt(), boost::asio::use_future);
    const auto started = std::chrono::steady_clock::now();
    auto dialled = io.run(plain.connect(direct_of(b), config));
    ASSERT_FALSE(dialled);
    // Not refused (that would come at once): nothing answered until the client gave up.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1400ms);
    EXPECT_NE(attempts.wait_for(0s), std::future_status::ready);
    b.endpoint.close(0, "done");
    EXPECT_EQ(attempts.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(attempts.get());
}

TEST_F(P2pEndpointTest, RefusedAttemptFailsTheDialAtOnceOverThePeersPath) {
    bind(a);
    bind(b);
    auto dialled = boost::asio::co_spawn(io.executor(), a.endpoint.connect(address_of(b, true, {})),
                                         boost::asio::use_future);
    auto attempt = io.run(b.endpoint.next_attempt());
    ASSERT_TRUE(attempt) << attempt.error().to_string();
    const auto refused_at = std::chrono::steady_clock::now();
    attempt->attempt.refuse();
    ASSERT_EQ(dialled.wait_for(20s), std::future_status::ready);
    auto conn = dialled.get();
    ASSERT_FALSE(conn);
    // The refusal came back through the relay, long before any time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - refused_at, 3s);
    EXPECT_NE(conn.error().to_string().find("0x2"), std::string::npos) << conn.error().to_string();
}

TEST_F(P2pEndpointTest, ClientWhoseCertificateIsNotItsPacketsKeyIsRefused) {
    bind(a);
    bind(b);
    auto dialled = boost::asio::co_spawn(io.executor(), a.endpoint.connect(address_of(b, true, {})),
                                         boost::asio::use_future);
    auto attempt = io.run(b.endpoint.next_attempt());
    ASSERT_TRUE(attempt) << attempt.error().to_string();
    EXPECT_EQ(attempt->remote_id, a.key.public_key());
    attempt->remote_id = identity::generate_p2p_secret().public_key();
    auto accepted = io.run(b.endpoint.accept(std::move(*attempt)));
    ASSERT_FALSE(accepted);
    EXPECT_EQ(accepted.error().detail(), "peer key mismatch");
    ASSERT_EQ(dialled.wait_for(30s), std::future_status::ready);
    auto conn = dialled.get();
    if (conn) {
        // The handshake may have completed on the client's side before the close arrived.
        auto c = conn->connection;
        const auto why = io.run([c]() mutable -> awaitable<std::string> {
            auto closing = c.closed();
            auto e = co_await std::move(closing);
            co_return e.to_string();
        }());
        EXPECT_NE(why.find("peer key mismatch"), std::string::npos) << why;
    }
}

// The host's ticket from its bound endpoint: its key, the relay that took its login (else the
// identity's relay setting), its direct candidates with the wildcard socket's port and without
// loopback; the connection string made of it dials the endpoint.
TEST_F(P2pEndpointTest, TicketFromABoundEndpointDialsIt) {
    bind(a);
    bind(b, true, {udp::endpoint(make_address("127.0.0.1"), 0), udp::endpoint(make_address("192.168.77.5"), 0)});
    b.endpoint.set_external_addresses({udp::endpoint(make_address("100.64.9.9"), 5555)});
    auto host = identity::DeviceIdentity::generate("Studio");
    ASSERT_TRUE(host);
    host->wan_config.relay_url = "https://fallback.test/";

    const auto ticket = io.run(wan::QuorviTicket::from_endpoint(b.endpoint, *host, 39481));
    EXPECT_EQ(ticket.endpoint_id, identity::to_hex(b.key.public_key()));
    EXPECT_EQ(ticket.relay_urls, std::vector<std::string>{hub->url});
    const auto port = b.endpoint.local_v4().port();
    EXPECT_EQ(ticket.direct_addrs, (std::vector<udp::endpoint>{{make_address("192.168.77.5"), port},
                                                               {make_address("100.64.9.9"), 5555}}));
    EXPECT_EQ(ticket.lan_quic_port, 39481);
    EXPECT_EQ(ticket.device_name, "Studio");

    auto text = ticket.encode();
    ASSERT_TRUE(text);
    auto decoded = wan::QuorviTicket::decode(*text);
    ASSERT_TRUE(decoded);
    auto target = decoded->to_endpoint_addr({});
    ASSERT_TRUE(target) << target.error().to_string();
    auto [client, server] = dial(*target);
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(transfer(client, server, 64 * 1024));

    hub->down = true;
    const auto offline = io.run(wan::QuorviTicket::from_endpoint(b.endpoint, *host, 39481));
    EXPECT_EQ(offline.relay_urls, std::vector<std::string>{"https://fallback.test/"});
}

}  // namespace
}  // namespace quorvi::p2p
