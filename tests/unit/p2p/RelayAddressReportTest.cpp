// The report of our address as a relay's STUN responder sees it, against a raw UDP socket playing
// the responder: requests leave from the endpoint's own socket and are resent with growing gaps
// until answered; only an answer to our transaction id from the address asked becomes one of
// the endpoint's own addresses; rounds start anew with fresh ids; a stopped report sends nothing.

#include "core/p2p/P2pEndpoint.hpp"
#include "core/p2p/RelayAddressReport.hpp"
#include "core/wan/StunMessage.hpp"
#include "tests/unit/p2p/support/RawUdpSocket.hpp"
#include "tests/unit/transport/quic/QuicTestSupport.hpp"

#include <boost/asio/strand.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

namespace quorvi::p2p {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::udp;
using namespace std::chrono_literals;
using test::Bytes;
using test::RawUdpSocket;
using Clock = std::chrono::steady_clock;

udp::endpoint public_address(const char* ip, std::uint16_t port) { return {make_address(ip), port}; }

class RelayAddressReportTest : public ::testing::Test {
protected:
    quic::test::IoThread io;
    boost::asio::any_io_executor strand = boost::asio::make_strand(io.executor());
    identity::Ed25519SecretKey key = identity::generate_p2p_secret();
    P2pEndpoint host = bind_host();
    RawUdpSocket responder;  // the relay's STUN responder
    // Released first; the io thread then runs out of work only if the report left none behind.
    std::shared_ptr<RelayAddressReport> report;

    P2pEndpoint bind_host() {
        P2pEndpoint::Options options;
        options.layer.v4_bind = udp::endpoint(make_address("127.0.0.1"), 0);
        options.advertised = std::vector<udp::endpoint>{};
        auto ep = P2pEndpoint::bind(strand, key, options, nullptr);
        EXPECT_TRUE(ep) << ep.error().to_string();
        return std::move(*ep);
    }

    udp::endpoint host_address() const { return {make_address("127.0.0.1"), host.local_v4().port()}; }

    template <typename F>
    auto on_strand(F f) {
        return io.run(boost::asio::co_spawn(
            strand, [f]() -> boost::asio::awaitable<decltype(f())> { co_return f(); }, boost::asio::use_awaitable));
    }

    static RelayAddressReportConfig quick() {
        RelayAddressReportConfig config;
        config.first_retry = 50ms;
        config.max_retry = 200ms;
        config.attempts = 4;
        config.refresh = 60s;
        return config;
    }

    // Relays: one at the responder's port (with or without discovery), one behind the CDN.
    void start(RelayAddressReportConfig config) {
        wan::RelayConfig relay{*wan::RelayUrl::parse("https://127.0.0.1/"), responder.local().port(), std::nullopt};
        wan::RelayConfig fronted{*wan::RelayUrl::parse("https://127.0.0.2/"), std::nullopt, std::nullopt};
        report = on_strand([&] { return RelayAddressReport::start(strand, host.layer(), {fronted, relay}, config); });
        ASSERT_NE(report, nullptr);
    }

    // The transaction id of the next request the responder gets.
    std::optional<wan::StunTransactionId> next_request(std::chrono::milliseconds limit = 10s) {
        const auto got = responder.receive_within(limit);
        if (!got) return std::nullopt;
        const auto tx = wan::parse_stun_binding_request(*got);
        EXPECT_TRUE(tx) << "not a Binding Request";
        return tx;
    }

    std::vector<udp::endpoint> observed() {
        return on_strand([this] { return host.layer()->observed_addresses(); });
    }

    bool wait_observed(const udp::endpoint& address) {
        const auto deadline = Clock::now() + 10s;
        while (Clock::now() < deadline) {
            const auto now = observed();
            if (std::find(now.begin(), now.end(), address) != now.end()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    void answer(RawUdpSocket& from, const wan::StunTransactionId& tx, const udp::endpoint& mapped) {
        from.send(host_address(), wan::build_stun_binding_response(tx, mapped));
    }
};

TEST_F(RelayAddressReportTest, OnlyTheAnswerToOurIdFromTheRelayBecomesOurAddress) {
    start(quick());
    const auto tx = next_request();
    ASSERT_TRUE(tx);
    auto wrong_id = *tx;
    wrong_id[0] ^= 1;
    RawUdpSocket elsewhere;
    answer(responder, wrong_id, public_address("100.64.0.7", 1111));
    answer(elsewhere, *tx, public_address("100.64.0.8", 2222));
    const auto request = wan::build_stun_binding_request(*tx);
    responder.send(host_address(), Bytes(request.begin(), request.end()));  // a request, not an answer
    answer(responder, *tx, public_address("100.64.0.9", 3333));
    ASSERT_TRUE(wait_observed(public_address("100.64.0.9", 3333)));
    // A loaded machine may have let the first retry leave before the answer was taken: such a
    // resend is already queued here now (loopback delivers on send), and it must be the same
    // request.
    for (const auto& early : responder.receive_for(5ms)) {
        EXPECT_EQ(wan::parse_stun_binding_request(early), tx) << "only a resend of the request answered";
    }
    // Answered: a second answer in the round changes nothing, and no request is resent.
    answer(responder, *tx, public_address("100.64.0.10", 4444));
    EXPECT_TRUE(responder.receive_for(600ms).empty());
    EXPECT_EQ(observed(), std::vector<udp::endpoint>{public_address("100.64.0.9", 3333)});
}

TEST_F(RelayAddressReportTest, UnansweredRequestIsResentWithDoublingGapsThenGivenUp) {
    // The moments the requests were sent, not when this thread got to read them.
    ASSERT_TRUE(responder.stamp_arrivals(10s)) << "the kernel never stamped datagrams on arrival";
    start(quick());
    std::vector<std::chrono::nanoseconds> sent_at;
    std::optional<wan::StunTransactionId> first;
    for (int i = 0; i < 4; ++i) {
        const auto got = responder.receive_stamped_within(10s);
        ASSERT_TRUE(got) << "request " << i;
        ASSERT_TRUE(got->arrived) << "request " << i << " carries no arrival stamp";
        sent_at.push_back(*got->arrived);
        const auto tx = wan::parse_stun_binding_request(got->data);
        ASSERT_TRUE(tx) << "request " << i << " is not a Binding Request";
        if (!first) first = tx;
        EXPECT_EQ(*tx, *first) << "a resend keeps its transaction id";
    }
    // Gaps of 50, 100 and 200 ms at least, each from the moment the request before it left (a
    // loaded machine only makes them longer).
    EXPECT_GE(sent_at[1] - sent_at[0], 50ms);
    EXPECT_GE(sent_at[2] - sent_at[1], 100ms);
    EXPECT_GE(sent_at[3] - sent_at[2], 200ms);
    EXPECT_TRUE(responder.receive_for(1000ms).empty()) << "no more than the configured attempts";
    // A late answer still counts.
    answer(responder, *first, public_address("100.64.0.9", 3333));
    EXPECT_TRUE(wait_observed(public_address("100.64.0.9", 3333)));
}

TEST_F(RelayAddressReportTest, EachRoundAsksAnewWithAFreshId) {
    auto config = quick();
    config.refresh = 300ms;
    start(config);
    const auto first = next_request();
    ASSERT_TRUE(first);
    answer(responder, *first, public_address("100.64.0.9", 3333));
    const auto second = next_request();
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    // The old id no longer counts; the new one does.
    answer(responder, *first, public_address("100.64.0.7", 1111));
    answer(responder, *second, public_address("100.64.0.8", 2222));
    ASSERT_TRUE(wait_observed(public_address("100.64.0.8", 2222)));
    const auto now = observed();
    EXPECT_EQ(std::count(now.begin(), now.end(), public_address("100.64.0.7", 1111)), 0);
}

TEST_F(RelayAddressReportTest, RefreshAsksAtOnceAndStopEndsIt) {
    start(quick());
    const auto first = next_request();
    ASSERT_TRUE(first);
    answer(responder, *first, public_address("100.64.0.9", 3333));
    ASSERT_TRUE(wait_observed(public_address("100.64.0.9", 3333)));
    on_strand([this] {
        report->refresh();
        return 0;
    });
    const auto second = next_request(2s);
    ASSERT_TRUE(second) << "a refresh starts a round at once, not after the 60 s period";
    EXPECT_NE(*second, *first);
    on_strand([this] {
        report->stop();
        report->refresh();  // stopped for good
        return 0;
    });
    responder.receive_for(100ms);  // a resend that was already on its way
    answer(responder, *second, public_address("100.64.0.8", 2222));
    EXPECT_TRUE(responder.receive_for(800ms).empty());
    const auto now = observed();
    EXPECT_EQ(std::count(now.begin(), now.end(), public_address("100.64.0.8", 2222)), 0);
}

TEST_F(RelayAddressReportTest, JunkAndAnswersToUnknownIdsChangeNothing) {
    start(quick());
    const auto tx = next_request();
    ASSERT_TRUE(tx);
    std::mt19937 random(7);
    for (int i = 0; i < 3000; ++i) {
        if (i % 2 == 0) {
            wan::StunTransactionId other;
            for (auto& b : other) b = static_cast<std::uint8_t>(random());
            answer(responder, other, public_address("100.64.1.1", static_cast<std::uint16_t>(1024 + i)));
        } else {
            Bytes junk(1 + random() % 600);
            for (auto& b : junk) b = static_cast<std::uint8_t>(random());
            if (junk.size() >= 8) std::copy(wan::kStunMagicCookie.begin(), wan::kStunMagicCookie.end(), junk.begin() + 4);
            responder.send(host_address(), junk);
        }
    }
    answer(responder, *tx, public_address("100.64.0.9", 3333));
    ASSERT_TRUE(wait_observed(public_address("100.64.0.9", 3333)));
    EXPECT_EQ(observed(), std::vector<udp::endpoint>{public_address("100.64.0.9", 3333)});
}

TEST_F(RelayAddressReportTest, AnIpv6RelayIsAskedFromTheIpv6SocketOnly) {
    RawUdpSocket responder6(true);
    if (!responder6.valid()) GTEST_SKIP() << "no IPv6 loopback";
    P2pEndpoint::Options options;
    options.layer.v4_bind = udp::endpoint(make_address("127.0.0.1"), 0);
    options.layer.v6_port = 0;
    options.advertised = std::vector<udp::endpoint>{};
    auto dual = P2pEndpoint::bind(strand, identity::generate_p2p_secret(), options, nullptr);
    ASSERT_TRUE(dual) << dual.error().to_string();
    if (!dual->local_v6()) GTEST_SKIP() << "no IPv6 socket";
    const wan::RelayConfig relay6{*wan::RelayUrl::parse("https://[::1]/"), responder6.local().port(), std::nullopt};
    // The IPv4-only endpoint has no socket to ask from; the other asks from its IPv6 one.
    report = on_strand([&] { return RelayAddressReport::start(strand, host.layer(), {relay6}, quick()); });
    auto report6 = on_strand([&] { return RelayAddressReport::start(strand, dual->layer(), {relay6}, quick()); });
    const auto got = responder6.receive_within(10s);
    ASSERT_TRUE(got);
    const auto tx = wan::parse_stun_binding_request(*got);
    ASSERT_TRUE(tx);
    const auto mapped = public_address("2606:4700::1234", 5555);
    responder6.send(udp::endpoint(make_address("::1"), dual->local_v6()->port()), wan::build_stun_binding_response(*tx, mapped));
    const auto deadline = Clock::now() + 10s;
    std::vector<udp::endpoint> seen;
    while (Clock::now() < deadline && seen.empty()) {
        seen = on_strand([&] { return dual->layer()->observed_addresses(); });
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(seen, std::vector<udp::endpoint>{mapped});
    // Resends of the first request before the answer came are all the responder got.
    for (const auto& more : responder6.receive_for(300ms)) EXPECT_EQ(wan::parse_stun_binding_request(more), tx);
    EXPECT_TRUE(observed().empty());
}

TEST_F(RelayAddressReportTest, NothingToReportWithoutADiscoveryPort) {
    wan::RelayConfig fronted{*wan::RelayUrl::parse("https://127.0.0.2/"), std::nullopt, std::nullopt};
    const auto none = on_strand([&] { return RelayAddressReport::start(strand, host.layer(), {fronted}, quick()); });
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(responder.receive_for(200ms).empty());
}

TEST_F(RelayAddressReportTest, StopsOnceTheEndpointHasClosed) {
    start(quick());
    ASSERT_TRUE(next_request());
    host.close(0, "closing");
    const auto deadline = Clock::now() + 10s;
    while (!host.is_closed() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(host.is_closed());
    // The socket is gone and the report lets go of the layer at its next wake-up.
    responder.receive_for(300ms);
    on_strand([this] {
        report->refresh();
        return 0;
    });
    EXPECT_TRUE(responder.receive_for(500ms).empty());
}

}  // namespace
}  // namespace quorvi::p2p
