// The packet layer against an outsider on its network, in a namespace of the test's own where
// the outsider sends with any source address (tests/fixtures/sealed_spoofer):
// - answers to a ping from an address that never answered a pong: at most one datagram per ping,
//   never larger than the ping (reflection at most 1x);
// - a call-me's candidates are pinged only for a peer we dialled or have an authenticated
//   connection with; never loopback, and no private ones for a public peer; pings to a
//   destination that has not answered are budgeted, and bytes to such destinations stay within
//   what the peer sent us;
// - datagrams that do not open spend no budget and make no peer; the new-peer budget is per
//   source address;
// - an address proven by one key moves to another only after a ping-pong round trip with that
//   key from that address: spoofed pings from a connected peer's address during a transfer
//   change nothing.

#include "core/p2p/P2pEndpoint.hpp"
#include "core/p2p/SealedMessage.hpp"
#include "tests/fixtures/sealed_spoofer/SpoofingSender.hpp"
#include "tests/net/support/NetTopology.hpp"
#include "tests/unit/p2p/support/FastLayer.hpp"
#include "tests/unit/transport/quic/QuicTestSupport.hpp"

#include <boost/asio/strand.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <thread>

namespace quorvi::p2p {
namespace {

using attack::Bytes;
using attack::CountingTarget;
using attack::SpoofingSender;
using boost::asio::awaitable;
using boost::asio::ip::make_address;
using boost::asio::ip::udp;
using namespace std::chrono_literals;

// One namespace; its link carries the host's, the peers' and the targets' addresses, public
// (100.64/10) and private.
constexpr const char* kWorld = R"({"nodes": {
  "net": {"links": {"lan": ["100.64.77.1/24", "100.64.77.2/24", "100.64.77.3/24", "100.64.77.4/24",
                            "10.77.0.3/24"]}}
}})";
const auto kHostIp = make_address("100.64.77.1");
const auto kPeerIp = make_address("100.64.77.2");
const auto kTargetIp = make_address("100.64.77.3");
const auto kOtherIp = make_address("100.64.77.4");
const auto kPrivateTargetIp = make_address("10.77.0.3");

bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

TxId txid(std::uint32_t n) {
    TxId t{};
    std::memcpy(t.data(), &n, sizeof(n));
    return t;
}

class PacketLayerAttackTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (nettest::netns_available()) world_ = std::make_unique<nettest::NetTopology>(kWorld);
    }
    static void TearDownTestSuite() { world_.reset(); }

    void SetUp() override {
        if (!world_) GTEST_SKIP() << "needs root for namespaces and raw sockets";
    }

    // Sockets made here belong to the test's namespace.
    template <typename F>
    auto in_world(F f) {
        nettest::NetnsScope scope(world_->ns("net"));
        return f();
    }

    quic::test::IoThread io{1};
    identity::Ed25519SecretKey host_key = identity::generate_p2p_secret();
    boost::asio::any_io_executor host_strand = boost::asio::make_strand(io.executor());
    P2pEndpoint host;

    // The host on all addresses of the namespace, at a port of its own.
    void bind_host(PacketLayerConfig layer = test::fast_layer()) {
        layer.v4_bind = udp::endpoint(boost::asio::ip::address_v4::any(), 0);
        P2pEndpoint::Options options;
        options.layer = layer;
        options.advertised = std::vector<udp::endpoint>{};
        auto ep = in_world([&] { return P2pEndpoint::bind(host_strand, host_key, options, nullptr); });
        ASSERT_TRUE(ep) << ep.error().to_string();
        host = std::move(*ep);
    }
    udp::endpoint host_address() const { return {kHostIp, host.local_v4().port()}; }

    template <typename F>
    auto on_host_strand(F f) {
        return io.run(boost::asio::co_spawn(
            host_strand, [f]() -> awaitable<decltype(f())> { co_return f(); }, boost::asio::use_awaitable));
    }

    Bytes sealed_from(const identity::Ed25519SecretKey& k, const SealedBody& body) {
        return SealedBox::between(k, host_key.public_key())->seal(encode_sealed_body(body));
    }

    static std::unique_ptr<nettest::NetTopology> world_;
};

std::unique_ptr<nettest::NetTopology> PacketLayerAttackTest::world_;

// ---- answers to pings ---------------------------------------------------------------------------

// Spoofed pings from fresh keys name a target as their source; whatever the host sends there,
// over pings of both lengths (one too short for any pong), is at most one datagram per ping and
// never more bytes than the pings carried.
TEST_F(PacketLayerAttackTest, PingFromAnAddressThatNeverAnsweredReflectsAtMostItsOwnSize) {
    bind_host();
    auto target = in_world([] { return std::make_unique<CountingTarget>(udp::endpoint(kTargetIp, 0)); });
    auto spoofer = in_world([] { return std::make_unique<SpoofingSender>(); });
    struct Case {
        const char* name;
        std::size_t body_length;
    };
    for (const Case c : {Case{"padded ping", kPingBodyLen}, Case{"shortest ping", 13}}) {
        SCOPED_TRACE(c.name);
        std::size_t sent = 0;
        constexpr int kPings = 10;
        for (int i = 0; i < kPings; ++i) {
            const auto k = identity::generate_p2p_secret();
            sent += spoofer->send(target->local(), host_address(),
                                  sealed_from(k, SealedPing{txid(static_cast<std::uint32_t>(i)), c.body_length}));
        }
        // Long enough for every scheduled ping of the packet layer's backoff to come due twice.
        const auto got = target->collect_for(2500ms);
        const double factor = static_cast<double>(std::accumulate(
                                  got.begin(), got.end(), std::size_t{0},
                                  [](std::size_t n, const Bytes& d) { return n + d.size(); })) /
                              static_cast<double>(sent);
        RecordProperty(std::string("reflection_") + (c.body_length == 13 ? "short" : "padded"), std::to_string(factor));
        std::printf("%s: %zu datagrams, reflection factor %.2f\n", c.name, got.size(), factor);
        EXPECT_LE(got.size(), static_cast<std::size_t>(kPings));
        EXPECT_LE(factor, 1.0);
        const std::size_t ping_size = kSealedOverhead + std::max<std::size_t>(c.body_length, 13);
        for (const auto& d : got) EXPECT_LE(d.size(), ping_size);
    }
}

// ---- call-me ------------------------------------------------------------------------------------

// A call-me from a key the host never dialled nor authenticated pings none of its candidates,
// whether it comes from the sender's own address or a spoofed one.
TEST_F(PacketLayerAttackTest, CallMeFromAStrangerPingsNothing) {
    bind_host();
    auto target = in_world([] { return std::make_unique<CountingTarget>(udp::endpoint(kTargetIp, 0)); });
    auto spoofer = in_world([] { return std::make_unique<SpoofingSender>(); });
    SealedCallMe call;
    call.candidates = {target->local(), udp::endpoint(kPrivateTargetIp, target->local().port())};
    std::size_t sent = 0;
    for (int i = 0; i < 5; ++i) {
        sent += spoofer->send(udp::endpoint(kPeerIp, 40000), host_address(),
                              sealed_from(identity::generate_p2p_secret(), call));
        sent += spoofer->send(udp::endpoint(kOtherIp, 40001), host_address(),
                              sealed_from(identity::generate_p2p_secret(), call));
    }
    target->collect_for(2000ms);
    std::printf("call-me from strangers: %zu bytes sent, %zu at the target\n", sent, target->bytes());
    EXPECT_EQ(target->datagrams(), 0u);
}

// The call-me of a peer the host dialled: which candidates it pings, by class, for a call-me that
// came from the peer's public address. Every candidate gets its own port on one target socket
// per address, so a ping shows up at the socket of the address it went to.
TEST_F(PacketLayerAttackTest, CallMeOfADialledPeerPingsOnlyCandidatesItMayUse) {
    bind_host();
    struct Case {
        const char* name;
        boost::asio::ip::address ip;
        bool pinged;
    };
    const std::vector<Case> cases = {
        {"public", kTargetIp, true},
        {"private, from a public peer", kPrivateTargetIp, false},
        {"loopback", make_address("127.0.0.1"), false},
    };
    std::vector<std::unique_ptr<CountingTarget>> targets;
    SealedCallMe call;
    for (const auto& c : cases) {
        targets.push_back(in_world([&] { return std::make_unique<CountingTarget>(udp::endpoint(c.ip, 0)); }));
        call.candidates.push_back(targets.back()->local());
    }
    call.candidates.emplace_back(make_address("0.0.0.0"), 4000);
    call.candidates.emplace_back(make_address("224.0.0.251"), 5353);
    const auto peer = identity::generate_p2p_secret();
    on_host_strand([&] {
        host.layer()->add_peer(peer.public_key(), {}, "");
        return 0;
    });
    auto spoofer = in_world([] { return std::make_unique<SpoofingSender>(); });
    // Sent three times: pings to addresses that never answered are paid from what the peer sent,
    // and one call-me this short pays for the ping to the peer's own address only.
    for (int i = 0; i < 3; ++i) spoofer->send(udp::endpoint(kPeerIp, 40000), host_address(), sealed_from(peer, call));
    for (std::size_t i = 0; i < cases.size(); ++i) targets[i]->collect_for(i == 0 ? 800ms : 100ms);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        if (cases[i].pinged) {
            EXPECT_GT(targets[i]->datagrams(), 0u);
        } else {
            EXPECT_EQ(targets[i]->datagrams(), 0u);
        }
    }
}

// A dialled peer's call-me with every candidate at one address that never answers: the pings
// there stay within the per-destination budget, however many candidates and however long.
TEST_F(PacketLayerAttackTest, PingsToADestinationThatNeverAnswersStayWithinItsBudget) {
    bind_host();
    std::vector<std::unique_ptr<CountingTarget>> targets;
    SealedCallMe call;
    for (std::size_t i = 0; i < kMaxCallMeCandidates; ++i) {
        targets.push_back(in_world([] { return std::make_unique<CountingTarget>(udp::endpoint(kTargetIp, 0)); }));
        call.candidates.push_back(targets.back()->local());
    }
    const auto peer = identity::generate_p2p_secret();
    on_host_strand([&] {
        host.layer()->add_peer(peer.public_key(), {}, "");
        return 0;
    });
    auto spoofer = in_world([] { return std::make_unique<SpoofingSender>(); });
    const auto message = sealed_from(peer, call);
    spoofer->send(udp::endpoint(kPeerIp, 40000), host_address(), message);
    // 3 s in all, the later part of it spent taking in what has arrived.
    std::this_thread::sleep_for(2s);
    std::size_t datagrams = 0, bytes = 0;
    for (auto& t : targets) {
        t->collect_for(30ms);
        datagrams += t->datagrams();
        bytes += t->bytes();
    }
    std::printf("dialled peer's call-me: %zu bytes in, %zu datagrams and %zu bytes at one address in 3 s\n",
                message.size(), datagrams, bytes);
    // The budget of one destination: a burst of 16 and 4 a second.
    EXPECT_LE(datagrams, 16u + 4u * 3u + 2u);
    EXPECT_GT(datagrams, 0u);
}

// A peer the host dialled or has an authenticated connection with names 32 ports of one address
// that never answers: what the host sends there stays within what the peer sent it (its call-me,
// and a ping from its own address whose pong shows the call-me was taken in), yet the candidates
// are still pinged.
TEST_F(PacketLayerAttackTest, CallMeOfATrustedPeerReflectsAtMostWhatItSent) {
    bind_host();
    struct Case {
        const char* name;
        boost::asio::ip::address target_ip;  // one per case: the per-destination budget is per address
        bool dialled;                        // else authenticated once its call-me is in
    };
    std::uint32_t n = 0;
    for (const Case& c : {Case{"dialled", kTargetIp, true}, Case{"authenticated", kOtherIp, false}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<CountingTarget>> targets;
        SealedCallMe call;
        for (std::size_t i = 0; i < kMaxCallMeCandidates; ++i) {
            targets.push_back(in_world([&] { return std::make_unique<CountingTarget>(udp::endpoint(c.target_ip, 0)); }));
            call.candidates.push_back(targets.back()->local());
        }
        auto own = in_world([] { return std::make_unique<CountingTarget>(udp::endpoint(kPeerIp, 0)); });
        const auto peer = identity::generate_p2p_secret();
        if (c.dialled) {
            on_host_strand([&] {
                host.layer()->add_peer(peer.public_key(), {}, "");
                return 0;
            });
        }
        auto spoofer = in_world([] { return std::make_unique<SpoofingSender>(); });
        std::size_t sent = spoofer->send(own->local(), host_address(), sealed_from(peer, call));
        sent += spoofer->send(own->local(), host_address(), sealed_from(peer, SealedPing{txid(++n)}));
        const auto box = SealedBox::between(peer, host_key.public_key());
        bool ponged = false;
        for (const auto& d : own->collect_for(500ms)) {
            const auto body = box->open(d);
            if (!body) continue;
            const auto m = decode_sealed_body(*body);
            ponged = ponged || (m && std::holds_alternative<SealedPong>(*m) && std::get<SealedPong>(*m).txid == txid(n));
        }
        ASSERT_TRUE(ponged) << "no pong to the peer's ping within 500 ms";
        if (!c.dialled) {
            on_host_strand([&] {
                host.layer()->authenticated(peer.public_key());
                return 0;
            });
        }
        // Long enough for the per-destination budget's burst and more.
        std::this_thread::sleep_for(1s);
        std::size_t datagrams = 0, bytes = 0;
        for (auto& t : targets) {
            t->collect_for(20ms);
            datagrams += t->datagrams();
            bytes += t->bytes();
        }
        std::printf("%s peer's call-me of 32 ports: %zu bytes sent, %zu datagrams and %zu bytes at the target\n",
                    c.name, sent, datagrams, bytes);
        EXPECT_GT(datagrams, 0u);
        EXPECT_LE(bytes, sent);
    }
}

// ---- state before authentication ----------------------------------------------------------------

// Datagrams with the sealed magic, fresh keys and bytes that do not open spend nothing: a real
// new peer right after them is answered. And properly sealed pings from many fresh keys spend the
// new-peer budget of their own source address only.
TEST_F(PacketLayerAttackTest, OnlyMessagesThatOpenSpendTheNewPeerBudgetOfTheirSource) {
    bind_host();
    auto spoofer = in_world([] { return std::make_unique<SpoofingSender>(); });
    auto legit = in_world([] { return std::make_unique<CountingTarget>(udp::endpoint(kOtherIp, 0)); });
    auto answered = [&](const identity::Ed25519SecretKey& k, std::uint32_t n) {
        spoofer->send(legit->local(), host_address(), sealed_from(k, SealedPing{txid(n)}));
        const auto box = SealedBox::between(k, host_key.public_key());
        for (const auto& d : legit->collect_for(300ms)) {
            const auto body = box->open(d);
            if (!body) continue;
            const auto m = decode_sealed_body(*body);
            if (m && std::holds_alternative<SealedPong>(*m) && std::get<SealedPong>(*m).txid == txid(n)) return true;
        }
        return false;
    };
    std::mt19937 random(5);
    struct Flood {
        const char* name;
        bool sealed_properly;
    };
    std::uint32_t n = 0;
    for (const Flood f : {Flood{"junk that does not open", false}, Flood{"sealed pings from one source", true}}) {
        SCOPED_TRACE(f.name);
        for (int i = 0; i < 300; ++i) {
            const auto k = identity::generate_p2p_secret();
            Bytes d = sealed_from(k, SealedPing{txid(1000 + static_cast<std::uint32_t>(i))});
            if (!f.sealed_properly) {
                for (std::size_t j = kSealedHeaderLen; j < d.size(); ++j) d[j] = static_cast<std::uint8_t>(random());
            }
            spoofer->send(udp::endpoint(kPeerIp, 40000), host_address(), d);
        }
        // Three new peers from another address, each answered.
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(answered(identity::generate_p2p_secret(), ++n)) << "new peer " << i;
    }
}

// ---- an address moves between keys --------------------------------------------------------------

// A live transfer between two endpoints on a direct path, while an outsider sends 200 sealed
// pings from its own key with the client's address as their source: the host neither crashes
// nor hands the client's packets to the outsider's key, and the transfer finishes intact.
TEST_F(PacketLayerAttackTest, SpoofedPingsFromAConnectedPeersAddressChangeNothing) {
    bind_host();
    const auto client_key = identity::generate_p2p_secret();
    auto client_strand = boost::asio::make_strand(io.executor());
    P2pEndpoint::Options options;
    options.layer = test::fast_layer();
    options.layer.v4_bind = udp::endpoint(kPeerIp, 0);
    options.advertised = std::vector<udp::endpoint>{};
    auto client = in_world([&] { return P2pEndpoint::bind(client_strand, client_key, options, nullptr); });
    ASSERT_TRUE(client) << client.error().to_string();

    wan::EndpointAddr target;
    target.endpoint_id = host_key.public_key();
    target.direct_addrs = {host_address()};
    auto accepted = boost::asio::co_spawn(io.executor(), host.accept(), boost::asio::use_future);
    auto dialled = io.run(client->connect(target));
    ASSERT_TRUE(dialled) << dialled.error().to_string();
    ASSERT_EQ(accepted.wait_for(20s), std::future_status::ready);
    auto server = accepted.get();
    ASSERT_TRUE(server) << server.error().to_string();

    constexpr std::size_t kSize = 24 << 20;
    std::vector<std::uint8_t> data(kSize);
    std::iota(data.begin(), data.end(), std::uint8_t{3});
    auto reader = boost::asio::co_spawn(
        io.executor(),
        [conn = server->connection]() mutable -> awaitable<std::vector<std::uint8_t>> {
            auto accepting = conn.accept_uni();
            auto s = co_await std::move(accepting);
            if (!s) co_return std::vector<std::uint8_t>{};
            std::vector<std::uint8_t> got(kSize);
            auto reading = s->read_exact(got);
            if (!co_await std::move(reading)) co_return std::vector<std::uint8_t>{};
            co_return got;
        },
        boost::asio::use_future);
    auto writer = boost::asio::co_spawn(
        io.executor(),
        [conn = dialled->connection, &data]() mutable -> awaitable<bool> {
            auto opening = conn.open_uni();
            auto s = co_await std::move(opening);
            if (!s) co_return false;
            auto writing = s->write_all(data);
            const bool ok = (co_await std::move(writing)).has_value();
            s->finish();
            co_return ok;
        },
        boost::asio::use_future);

    const udp::endpoint client_address(kPeerIp, client->local_v4().port());
    auto spoofer = in_world([] { return std::make_unique<SpoofingSender>(); });
    const auto outsider = identity::generate_p2p_secret();
    // Each spoofed ping is followed by one of the client's own (as its pings come every ping
    // interval), so that an unsound layer would hand the address back and forth.
    for (std::uint32_t i = 0; i < 200; ++i) {
        spoofer->send(client_address, host_address(), sealed_from(outsider, SealedPing{txid(i)}));
        std::this_thread::sleep_for(1ms);
        spoofer->send(client_address, host_address(), sealed_from(client_key, SealedPing{txid(i)}));
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(writer.wait_for(60s), std::future_status::ready) << "the transfer's writer did not finish";
    ASSERT_EQ(reader.wait_for(60s), std::future_status::ready) << "the transfer's reader did not finish";
    EXPECT_TRUE(writer.get());
    EXPECT_TRUE(reader.get() == data);
    EXPECT_FALSE(server->connection.close_info().has_value());
    // The outsider's key never got a path at the client's address.
    for (const auto& p : host.layer()->paths(outsider.public_key())) {
        EXPECT_FALSE(p.kind == PathInfo::Kind::Direct && p.address == client_address && p.selected);
    }
}

// The sound move: a second key that really is at a proven address answers the host's ping from
// there, and the address is its own from then on.
TEST_F(PacketLayerAttackTest, AddressMovesToAnotherKeyAfterARoundTripFromThere) {
    bind_host();
    auto socket = in_world([] { return std::make_unique<CountingTarget>(udp::endpoint(kPeerIp, 0)); });
    auto spoofer = in_world([] { return std::make_unique<SpoofingSender>(); });
    const auto first = identity::generate_p2p_secret();
    const auto second = identity::generate_p2p_secret();
    // Answers every ping of the host sealed to `k` with its pong, from the socket's address.
    auto answer_pings = [&](const identity::Ed25519SecretKey& k) {
        const auto box = *SealedBox::between(k, host_key.public_key());
        for (const auto& d : socket->collect_for(400ms)) {
            const auto body = box.open(d);
            if (!body) continue;
            const auto m = decode_sealed_body(*body);
            if (!m || !std::holds_alternative<SealedPing>(*m)) continue;
            spoofer->send(socket->local(), host_address(),
                          box.seal(encode_sealed_body(SealedPong{std::get<SealedPing>(*m).txid, host_address()})));
        }
    };
    auto usable_at = [&](const identity::Ed25519SecretKey& k) {
        for (const auto& p : host.layer()->paths(k.public_key())) {
            if (p.kind == PathInfo::Kind::Direct && p.address == socket->local() && p.selected) return true;
        }
        return false;
    };
    on_host_strand([&] {
        host.layer()->add_peer(first.public_key(), {socket->local()}, "");
        return 0;
    });
    ASSERT_TRUE(eventually([&] {
        answer_pings(first);
        return usable_at(first);
    }, 5s));
    // The second key pings from the same address and answers the host's pings there.
    std::uint32_t n = 1;
    EXPECT_TRUE(eventually([&] {
        spoofer->send(socket->local(), host_address(), sealed_from(second, SealedPing{txid(++n)}));
        answer_pings(second);
        return usable_at(second);
    }, 5s));
}

}  // namespace
}  // namespace quorvi::p2p
