// The packet layer's sealed messages as an outsider sees them on its socket: a ping gets a pong
// naming the address it came from, never larger than the ping, once per ping (replays get
// nothing) and at a bounded rate; a pong confirms a path only when it answers our ping from the
// very address pinged and is sealed by the peer; junk is dropped and changes nothing.

#include "core/p2p/P2pEndpoint.hpp"
#include "core/p2p/SealedMessage.hpp"
#include "core/wan/StunMessage.hpp"
#include "tests/unit/p2p/support/RawUdpSocket.hpp"
#include "tests/unit/transport/quic/QuicTestSupport.hpp"

#include <boost/asio/strand.hpp>

#include <gtest/gtest.h>


#include <chrono>
#include <future>
#include <random>
#include <thread>

namespace quorvi::p2p {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::udp;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

using RawSocket = test::RawUdpSocket;

class SealedExchangeTest : public ::testing::Test {
protected:
    quic::test::IoThread io;
    identity::Ed25519SecretKey outsider = identity::generate_p2p_secret();
    identity::Ed25519SecretKey host_key = identity::generate_p2p_secret();
    boost::asio::any_io_executor strand = boost::asio::make_strand(io.executor());
    P2pEndpoint host = bind_host();
    SealedBox box = *SealedBox::between(outsider, host_key.public_key());
    RawSocket raw;

    P2pEndpoint bind_host() {
        P2pEndpoint::Options options;
        options.layer.v4_bind = udp::endpoint(make_address("127.0.0.1"), 0);
        options.layer.tick = 50ms;
        options.layer.punch_first = 100ms;
        options.layer.ping_interval = 300ms;
        options.advertised = std::vector<udp::endpoint>{};
        auto ep = P2pEndpoint::bind(strand, host_key, options, nullptr);
        EXPECT_TRUE(ep) << ep.error().to_string();
        return std::move(*ep);
    }

    udp::endpoint host_address() const { return {make_address("127.0.0.1"), host.local_v4().port()}; }

    static TxId txid(std::uint8_t n) {
        TxId t{};
        t.fill(n);
        return t;
    }

    Bytes ping(std::uint8_t n, std::size_t body_length = kPingBodyLen) {
        return box.seal(encode_sealed_body(SealedPing{txid(n), body_length}));
    }

    // The pongs among `datagrams` (opened with the outsider's box).
    std::vector<std::pair<SealedPong, std::size_t>> pongs(const std::vector<Bytes>& datagrams) {
        std::vector<std::pair<SealedPong, std::size_t>> out;
        for (const auto& d : datagrams) {
            const auto body = box.open(d);
            if (!body) continue;
            const auto m = decode_sealed_body(*body);
            if (m && std::holds_alternative<SealedPong>(*m)) out.emplace_back(std::get<SealedPong>(*m), d.size());
        }
        return out;
    }

    std::vector<TxId> pings_from_host(const std::vector<Bytes>& datagrams) {
        std::vector<TxId> out;
        for (const auto& d : datagrams) {
            const auto body = box.open(d);
            if (!body) continue;
            const auto m = decode_sealed_body(*body);
            if (m && std::holds_alternative<SealedPing>(*m)) out.push_back(std::get<SealedPing>(*m).txid);
        }
        return out;
    }

    template <typename F>
    auto on_strand(F f) {
        return io.run(boost::asio::co_spawn(
            strand, [f]() -> boost::asio::awaitable<decltype(f())> { co_return f(); }, boost::asio::use_awaitable));
    }
};

TEST_F(SealedExchangeTest, PingGetsOnePongNamingItsSourceAndNoLarger) {
    const auto p = ping(1);
    raw.send(host_address(), p);
    const auto got = pongs(raw.receive_for(500ms));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first.txid, txid(1));
    EXPECT_EQ(got[0].first.seen, raw.local());
    EXPECT_LE(got[0].second, p.size());
}

TEST_F(SealedExchangeTest, PingTooShortForItsPongGetsNone) {
    raw.send(host_address(), ping(2, 13));
    EXPECT_TRUE(pongs(raw.receive_for(400ms)).empty());
}

TEST_F(SealedExchangeTest, ReplayedPingIsAnsweredOnce) {
    const auto p = ping(3);
    for (int i = 0; i < 3; ++i) raw.send(host_address(), p);
    EXPECT_EQ(pongs(raw.receive_for(500ms)).size(), 1u);
}

TEST_F(SealedExchangeTest, PongsAreRateLimited) {
    for (int i = 0; i < 100; ++i) raw.send(host_address(), ping(static_cast<std::uint8_t>(i)));
    const auto got = pongs(raw.receive_for(500ms));
    EXPECT_GE(got.size(), 10u);
    EXPECT_LE(got.size(), 30u);
}

TEST_F(SealedExchangeTest, OnlyThePeersPongFromThePingedAddressConfirmsAPath) {
    // The host learns of the outsider as a peer at the raw socket's address and pings it.
    on_strand([this] {
        host.layer()->add_peer(outsider.public_key(), {raw.local()}, "");
        return 0;
    });
    auto pinged = pings_from_host(raw.receive_for(300ms));
    ASSERT_FALSE(pinged.empty());
    const auto tx = pinged.back();
    const auto pong = encode_sealed_body(SealedPong{tx, host_address()});

    // The right pong from another address: no path.
    RawSocket elsewhere;
    elsewhere.send(host_address(), box.seal(pong));
    // A pong for the right txid from the right address, sealed by someone else: no path.
    const auto stranger = identity::generate_p2p_secret();
    raw.send(host_address(), SealedBox::between(stranger, host_key.public_key())->seal(pong));
    // The right pong with a txid the host never sent: no path.
    raw.send(host_address(), box.seal(encode_sealed_body(SealedPong{txid(0x77), host_address()})));
    std::this_thread::sleep_for(200ms);
    for (const auto& p : host.layer()->paths(outsider.public_key())) EXPECT_NE(p.kind, PathInfo::Kind::Direct);

    // The right pong from the pinged address confirms it.
    raw.send(host_address(), box.seal(pong));
    const auto end = std::chrono::steady_clock::now() + 5s;
    bool confirmed = false;
    while (!confirmed && std::chrono::steady_clock::now() < end) {
        for (const auto& p : host.layer()->paths(outsider.public_key())) {
            if (p.kind == PathInfo::Kind::Direct && p.selected && p.address == raw.local()) confirmed = true;
        }
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(confirmed);
}

TEST_F(SealedExchangeTest, StunLeavesFromTheEndpointsOwnSocketAndItsAnswersComeBack) {
    std::promise<std::pair<Bytes, udp::endpoint>> answered;
    auto answer = answered.get_future();
    wan::StunTransactionId tx{};
    tx.fill(0x42);
    on_strand([&] {
        host.layer()->set_stun_handler([&answered](std::span<const std::uint8_t> d, const udp::endpoint& from) {
            answered.set_value({Bytes(d.begin(), d.end()), from});
        });
        const auto request = wan::build_stun_binding_request(tx);
        host.layer()->send_raw(raw.local(), request);
        return 0;
    });
    // The request arrives from the endpoint's port: the mapping it reports is the endpoint's own.
    const auto requests = raw.receive_for(300ms);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(wan::parse_stun_binding_request(requests[0]), tx);
    raw.send(host_address(), wan::build_stun_binding_response(tx, udp::endpoint(make_address("100.64.0.7"), 5555)));
    ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
    const auto [bytes, from] = answer.get();
    EXPECT_EQ(from, raw.local());
    EXPECT_EQ(wan::parse_stun_binding_response(bytes, tx), udp::endpoint(make_address("100.64.0.7"), 5555));
    on_strand([this] {
        host.layer()->set_stun_handler(nullptr);
        return 0;
    });
}

TEST_F(SealedExchangeTest, JunkChangesNothing) {
    std::mt19937 random(11);
    for (int i = 0; i < 500; ++i) {
        Bytes junk(1 + random() % 1400);
        for (auto& b : junk) b = static_cast<std::uint8_t>(random());
        if (i % 2 == 0 && junk.size() >= kSealedMagic.size()) std::copy(kSealedMagic.begin(), kSealedMagic.end(), junk.begin());
        raw.send(host_address(), junk);
    }
    // Sealed messages from many unknown keys: answered at a bounded rate at most.
    for (int i = 0; i < 200; ++i) {
        const auto k = identity::generate_p2p_secret();
        raw.send(host_address(), SealedBox::between(k, host_key.public_key())->seal(encode_sealed_body(SealedPing{})));
    }
    std::this_thread::sleep_for(1500ms);  // the new-sender budget refills
    raw.receive_for(100ms);
    raw.send(host_address(), ping(9));
    const auto got = pongs(raw.receive_for(500ms));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first.txid, txid(9));
}

}  // namespace
}  // namespace quorvi::p2p
