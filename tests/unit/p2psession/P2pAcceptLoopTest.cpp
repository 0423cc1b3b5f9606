// The host's accept loop on the peer-to-peer endpoint: clients are admitted in tasks of their
// own and handed on with their endpoint ids; a host busy with as many handshakes as it allows
// refuses further attempts at once; a client that never opens its control stream is dropped at
// the handshake deadline with "handshake aborted"; the loop ends with the endpoint.

#include "core/handshake/P2pDial.hpp"
#include "core/handshake/P2pHostHandshake.hpp"
#include "core/identity/PublicKeyText.hpp"
#include "tests/unit/p2psession/P2pPeers.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

namespace quorvi::p2psession::test {
namespace {

using boost::asio::awaitable;
using handshake::HostAdmission;
using handshake::HostHandshakeResult;

struct Outcome {
    identity::Ed25519PublicKey client{};
    std::optional<QuorviError> error;
};

class P2pAcceptLoopTest : public P2pPeersTest<1> {
protected:
    Peer a{"client"};
    Peer b{"host"};
    Peer c{"second client"};
    handshake::PinRateLimiter limiter;
    // Shared with the loop's tasks, which may outlive the test by a moment.
    struct Record {
        std::mutex mutex;
        std::vector<Outcome> outcomes;
        // Admitted sessions stay until the test ends: closing one at once could overtake its
        // HelloAck on the way to the client.
        std::vector<std::shared_ptr<session::PeerSession>> sessions;
    };
    std::shared_ptr<Record> record = std::make_shared<Record>();
    std::future<void> loop;

    void SetUp() override {
        bind(a);
        bind(b);
        bind(c);
    }

    void TearDown() override {
        {
            std::lock_guard lock(record->mutex);
            for (auto& s : record->sessions) s->close();
            record->sessions.clear();
        }
        b.endpoint.close(0, "test over");
        if (loop.valid()) {
            EXPECT_EQ(loop.wait_for(30s), std::future_status::ready);
        }
    }

    std::size_t outcome_count() {
        std::lock_guard lock(record->mutex);
        return record->outcomes.size();
    }

    Outcome outcome(std::size_t i) {
        std::lock_guard lock(record->mutex);
        return record->outcomes.at(i);
    }

    void start_loop(handshake::HostAcceptSettings settings) {
        handshake::AdmissionSource source = [host = std::make_shared<const identity::DeviceIdentity>(b.identity),
                                             limiter = limiter] {
            return HostAdmission{host, limiter, "123456", {}};
        };
        handshake::P2pAdmissionTask task = [record = record](identity::Ed25519PublicKey client,
                                                             Result<HostHandshakeResult> outcome) -> awaitable<void> {
            std::lock_guard lock(record->mutex);
            if (outcome) record->sessions.push_back(outcome->session);
            record->outcomes.push_back({client, outcome ? std::nullopt : std::optional(outcome.error())});
            co_return;
        };
        loop = boost::asio::co_spawn(io.executor(),
                                     handshake::run_p2p_accept_tasks(p2p::attempts_of(b.endpoint), source, settings, task),
                                     boost::asio::use_future);
    }

    Result<transport::ClientHandshakeResult> client_connects(Peer& client, std::string pin) {
        return run_on_strand(handshake::connect_via_p2p_with_progress(client.endpoint, address_of(b, false),
                                                                      [](std::string_view) {}, client.identity,
                                                                      std::move(pin)));
    }
};

TEST_F(P2pAcceptLoopTest, AdmitsClientsAndHandsThemOnWithTheirEndpointIds) {
    start_loop({});
    auto first = client_connects(a, "123456");
    ASSERT_TRUE(first) << first.error().to_string();
    auto refused = client_connects(c, "000000");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), QuorviError::user_message("设备代码不存在或访问密码错误"));
    ASSERT_TRUE(eventually([&] { return outcome_count() == 2; }));
    first->session->close();
    EXPECT_EQ(outcome(0).client, a.identity.endpoint_public_key());
    EXPECT_EQ(outcome(0).error, std::nullopt);
    EXPECT_EQ(outcome(1).client, c.identity.endpoint_public_key());
    EXPECT_EQ(outcome(1).error, QuorviError::user_message("设备代码不存在或访问密码错误"));
}

TEST_F(P2pAcceptLoopTest, BusyHostRefusesAtOnceAndAStalledClientIsDroppedAtTheDeadline) {
    handshake::HostAcceptSettings settings;
    settings.max_concurrent = 1;
    settings.handshake_timeout = 4s;
    start_loop(settings);
    // a connects and never opens its control stream: it holds the only permit.
    auto stalled = io.run(a.endpoint.connect(address_of(b, false)));
    ASSERT_TRUE(stalled) << stalled.error().to_string();
    auto closed = boost::asio::co_spawn(
        io.executor(),
        [conn = stalled->connection]() mutable -> awaitable<std::optional<QuorviError>> { co_return co_await conn.closed(); },
        boost::asio::use_future);

    // c is refused before any handshake, long before the deadline frees the permit.
    const auto started = std::chrono::steady_clock::now();
    auto busy = client_connects(c, "123456");
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().kind(), QuorviError::Kind::Wan) << busy.error().to_string();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

    // The deadline closes a's connection with "handshake aborted" and gives the permit back.
    ASSERT_EQ(closed.wait_for(30s), std::future_status::ready);
    const auto why = *closed.get();
    ASSERT_TRUE(why.application_close()) << why.to_string();
    EXPECT_EQ(why.application_close()->code, 0u);
    EXPECT_EQ(why.application_close()->reason, "handshake aborted");
    ASSERT_TRUE(eventually([&] { return outcome_count() == 1; }));
    EXPECT_EQ(outcome(0).client, a.identity.endpoint_public_key());
    EXPECT_EQ(outcome(0).error, QuorviError::peer_closed("host handshake timed out"));
    auto admitted = client_connects(c, "123456");
    ASSERT_TRUE(admitted) << admitted.error().to_string();
    admitted->session->close();
    ASSERT_TRUE(eventually([&] { return outcome_count() == 2; }));
    EXPECT_EQ(outcome(1).client, c.identity.endpoint_public_key());
    EXPECT_EQ(outcome(1).error, std::nullopt);
}

TEST_F(P2pAcceptLoopTest, LoopEndsWhenTheEndpointCloses) {
    start_loop({});
    b.endpoint.close(0, "host stopped");
    ASSERT_EQ(loop.wait_for(30s), std::future_status::ready);
    loop.get();
}

}  // namespace
}  // namespace quorvi::p2psession::test
