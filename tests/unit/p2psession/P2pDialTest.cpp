// The peer-to-peer dial's texts: the opening text by the target's addresses, the tunnel-ready
// text by the link, and the progress timeline on a clock the test moves by hand, with a connect
// of the test's that finishes when the test says.

#include "core/handshake/P2pDial.hpp"
#include "core/handshake/P2pHostHandshake.hpp"
#include "core/identity/PublicKeyText.hpp"
#include "tests/unit/p2psession/P2pPeers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvi::p2psession::test {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using handshake::kP2pDialTimeline;
using namespace asio::experimental::awaitable_operators;

// A clock that stands still until the test moves it. Used on one thread only (the io_context of
// the test runs a single thread).
class ManualDialClock final : public handshake::DialClock {
public:
    time_point now() const override { return now_; }

    // Returns at once for a deadline already reached. Otherwise it parks on a timer that would
    // never expire by itself and leaves a pointer to it in waiters_, through which advance_to ends
    // the wait. The error is ignored because being woken shows up as an aborted wait; a cancelled
    // coroutine therefore also returns from here normally, before its deadline.
    awaitable<void> wait_until(time_point deadline) override {
        if (deadline <= now_) co_return;
        asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
        waiters_.push_back({deadline, &timer});
        boost::system::error_code ignored;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        // The timer lives in this coroutine's frame, so its entry must go before the frame does,
        // or the next advance_to would touch a dead timer. The entry is found by the timer's
        // address because two waits may share a deadline.
        std::erase_if(waiters_, [&](const Waiter& w) { return w.timer == &timer; });
    }

    // Moves the clock to `since_start` after its start, waking every wait that is due, in the
    // order the waits began.
    void advance_to(std::chrono::milliseconds since_start) {
        // The time counts from the clock's start and is not added to the present time, so
        // advance_to(0ms) sets the clock back for a new round.
        now_ = time_point{} + since_start;
        for (const auto& w : waiters_) {
            // Setting a new expiry cancels the pending wait, and that is what wakes it. The
            // waiting coroutine is only queued, not resumed inside this call, so waiters_ does not
            // change while the loop walks it.
            if (w.deadline <= now_) w.timer->expires_at(asio::steady_timer::time_point::min());
        }
    }

private:
    struct Waiter {
        time_point deadline;
        asio::steady_timer* timer;
    };
    time_point now_{};
    std::vector<Waiter> waiters_;
};

// Builds a target with a fresh endpoint id. Addresses of one family differ only in their port, so
// target_of(2, 1, 1) has three direct addresses, on ports 40000, 40001 and 40000, and one relay.
wan::EndpointAddr target_of(int v4, int v6, int relays) {
    wan::EndpointAddr t;
    t.endpoint_id = identity::generate_p2p_secret().public_key();
    for (int i = 0; i < v4; ++i) t.direct_addrs.emplace_back(make_address("203.0.113.1"), 40000 + i);
    for (int i = 0; i < v6; ++i) t.direct_addrs.emplace_back(make_address("2001:db8::1"), 40000 + i);
    for (int i = 0; i < relays; ++i) t.relay_urls.push_back(*wan::RelayUrl::parse("https://relay" + std::to_string(i) + ".test"));
    return t;
}

TEST(P2pDialTextTest, OpeningTextFollowsTheTargetsAddresses) {
    struct Case {
        int v4, v6, relays;
        std::string text;
    };
    // The relay and the direct addresses choose the sentence, and the number in it is both
    // families together: 2 v4 and 1 v6 give 3. With a relay, a single v6 address changes the
    // wording; without one, the family makes no difference. With no address at all the text is the
    // same as for a relay alone.
    const Case cases[] = {
        {0, 0, 1, "正在通过加密中继节点寻呼远端主机..."},
        {0, 0, 0, "正在通过加密中继节点寻呼远端主机..."},
        {2, 0, 1, "正在并发发起 P2P 打洞（2 个候选地址）与加密中继握手..."},
        {2, 1, 1, "正在并发发起 IPv6 / UDP 打洞（3 个候选地址）与中继保底握手..."},
        {0, 1, 2, "正在并发发起 IPv6 / UDP 打洞（1 个候选地址）与中继保底握手..."},
        {3, 0, 0, "正在向 3 个候选直连地址发起 UDP / IPv6 穿透..."},
        {1, 2, 0, "正在向 3 个候选直连地址发起 UDP / IPv6 穿透..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.v4 << " v4, " << c.v6 << " v6, " << c.relays << " relays");
        EXPECT_EQ(handshake::p2p_dial_opening_text(target_of(c.v4, c.v6, c.relays)), c.text);
    }
}

TEST(P2pDialTextTest, TunnelReadyTextNamesThePathAndAKnownRoundTrip) {
    struct Case {
        transport::LinkMode mode;
        std::uint32_t rtt_ms;
        std::string text;
    };
    // A round trip of 0 means it is not known, so the text leaves it out together with the dot
    // before it.
    const Case cases[] = {
        {transport::LinkMode::WanRelay, 85, "网络隧道已打通（加密中继 · 85ms），正在校验访问密码与设备身份..."},
        {transport::LinkMode::Lan, 0, "网络隧道已打通（局域网直连），正在校验访问密码与设备身份..."},
        {transport::LinkMode::Lan, 3, "网络隧道已打通（局域网直连 · 3ms），正在校验访问密码与设备身份..."},
        {transport::LinkMode::WanDirect, 9999, "网络隧道已打通（P2P 直连 · 9999ms），正在校验访问密码与设备身份..."},
        {transport::LinkMode::WanDirect, 0, "网络隧道已打通（P2P 直连），正在校验访问密码与设备身份..."},
        {transport::LinkMode::WanRelay, 0, "网络隧道已打通（加密中继），正在校验访问密码与设备身份..."},
    };
    for (const auto& c : cases) {
        transport::LinkTelemetry t;
        t.mode = c.mode;
        t.rtt_ms = c.rtt_ms;
        // The remote must not find its way into the text; no expected text contains this word.
        t.remote = "anything";
        EXPECT_EQ(handshake::format_p2p_tunnel_ready_step(t), c.text);
    }
}

// The timeline against a connect that finishes when the manual clock reaches `finish_at`.
class P2pDialTimelineTest : public P2pPeersTest<0> {
protected:
    ManualDialClock clock;
    // Guards texts, which the sink fills on the io thread while the test reads it on its own.
    std::mutex mutex;
    std::vector<std::string> texts;
    wan::EndpointAddr target = target_of(1, 0, 1);
    // Differs from the target's endpoint id, so a test can tell that the dialled id is taken from
    // the connection and not from the target.
    identity::Ed25519PublicKey host_id = identity::generate_p2p_secret().public_key();

    std::size_t shown() {
        std::lock_guard lock(mutex);
        return texts.size();
    }

    // Starts a dial whose connect ends at `finish_at` with `outcome` (an error, or success).
    std::future<Result<handshake::P2pDialed>> dial(std::chrono::milliseconds finish_at,
                                                   std::optional<QuorviError> outcome = std::nullopt) {
        handshake::P2pConnector connect = [this, finish_at, outcome](wan::EndpointAddr) -> awaitable<Result<p2p::P2pConnection>> {
            // `finish_at` counts from the clock's start, as the rows do, and not from the moment
            // the dial begins.
            co_await clock.wait_until(handshake::DialClock::time_point{} + finish_at);
            if (outcome) co_return fail(*outcome);
            co_return p2p::P2pConnection{{}, host_id, nullptr};
        };
        auto sink = [this](std::string_view text) {
            std::lock_guard lock(mutex);
            texts.emplace_back(text);
        };
        return asio::co_spawn(io.executor(), handshake::dial_with_progress_timeline(connect, target, sink, clock),
                              asio::use_future);
    }

    // Moves the clock on the io thread.
    void advance_to(std::chrono::milliseconds t) {
        // The clock and the time are passed as parameters, which the coroutine keeps in its own
        // frame, so it does not depend on the closure. When this returns the clock has moved, but
        // the waits it woke may not have run yet; tests therefore poll shown() before the next
        // step.
        io.run([](ManualDialClock& c, std::chrono::milliseconds t) -> awaitable<void> {
            c.advance_to(t);
            co_return;
        }(clock, t));
    }

    // The texts of a dial that got as far as `rows` rows: the opening text comes first, so
    // expected(2) holds three.
    std::vector<std::string> expected(std::size_t rows) {
        std::vector<std::string> out{handshake::p2p_dial_opening_text(target)};
        for (std::size_t i = 0; i < rows; ++i) out.emplace_back(kP2pDialTimeline[i].text);
        return out;
    }
};

TEST_F(P2pDialTimelineTest, ConnectOfSevenSecondsShowsTheFirstTwoRows) {
    auto dialling = dial(7000ms);
    ASSERT_TRUE(eventually([&] { return shown() == 1; }));
    advance_to(1000ms);
    // The counts include the opening text: one row is out by 2500 ms, making two texts, and a
    // second by 6000 ms, making three.
    advance_to(2500ms);
    ASSERT_TRUE(eventually([&] { return shown() == 2; }));
    advance_to(6000ms);
    ASSERT_TRUE(eventually([&] { return shown() == 3; }));
    advance_to(7000ms);
    ASSERT_EQ(dialling.wait_for(20s), std::future_status::ready);
    auto dialled = dialling.get();
    ASSERT_TRUE(dialled) << dialled.error().to_string();
    EXPECT_EQ(dialled->remote_id_text, identity::public_key_text(host_id));
    // The dial is over, so moving the clock past later rows must add no text.
    advance_to(20000ms);
    std::lock_guard lock(mutex);
    EXPECT_EQ(texts, expected(2));
}

TEST_F(P2pDialTimelineTest, ConnectFinishingAtARowsTimeWinsOverTheRow) {
    for (const auto& row : kP2pDialTimeline) {
        SCOPED_TRACE(row.after.count());
        texts.clear();
        // Row times and finish times both count from zero, so the clock goes back there for each
        // round.
        clock.advance_to(0ms);
        auto dialling = dial(row.after);
        ASSERT_TRUE(eventually([&] { return shown() == 1; }));
        std::size_t rows = 0;
        for (const auto& earlier : kP2pDialTimeline) {
            // Only rows strictly before the finish are stepped through. For the first row there
            // are none and the opening text must stand alone; for the fourth there are three.
            if (earlier.after >= row.after) break;
            advance_to(earlier.after);
            ++rows;
            // Waiting for the row's text keeps the steps apart, so the last advance finds only the
            // final row and the connect still due.
            ASSERT_TRUE(eventually([&] { return shown() == rows + 1; }));
        }
        // The connect and the row fall due in the same step of the clock.
        advance_to(row.after);
        ASSERT_EQ(dialling.wait_for(20s), std::future_status::ready);
        EXPECT_TRUE(dialling.get());
        std::lock_guard lock(mutex);
        EXPECT_EQ(texts, expected(rows));
    }
}

TEST_F(P2pDialTimelineTest, AfterTheLastRowTheDialWaitsForTheConnectAlone) {
    auto dialling = dial(40000ms);
    // The clock is moved without waiting for the texts in between, as rows found already past are
    // still shown, in order. The five texts awaited next are the opening and four rows.
    for (const auto& row : kP2pDialTimeline) advance_to(row.after);
    ASSERT_TRUE(eventually([&] { return shown() == 5; }));
    advance_to(30000ms);
    // These 200 ms are real time, while the manual clock stands at 30000 ms: the dial must neither
    // finish nor fail once its rows have run out.
    EXPECT_EQ(dialling.wait_for(200ms), std::future_status::timeout);
    advance_to(40000ms);
    ASSERT_EQ(dialling.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(dialling.get());
    std::lock_guard lock(mutex);
    EXPECT_EQ(texts, expected(4));
}

TEST_F(P2pDialTimelineTest, RowsAlreadyPastAreShownAtOnceInOrder) {
    // The clock jumps past three rows while the connect still runs.
    auto dialling = dial(12000ms);
    ASSERT_TRUE(eventually([&] { return shown() == 1; }));
    // Three rows are past at 11500 ms, which makes four texts with the opening, and the connect
    // still has 500 ms to go.
    advance_to(11500ms);
    ASSERT_TRUE(eventually([&] { return shown() == 4; }));
    advance_to(12000ms);
    ASSERT_EQ(dialling.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(dialling.get());
    std::lock_guard lock(mutex);
    EXPECT_EQ(texts, expected(3));
}

TEST_F(P2pDialTimelineTest, FailedConnectIsAWanErrorWithTheConnectsText) {
    auto dialling = dial(1000ms, QuorviError::quic_connection("peer key mismatch"));
    advance_to(1000ms);
    ASSERT_EQ(dialling.wait_for(20s), std::future_status::ready);
    auto dialled = dialling.get();
    ASSERT_FALSE(dialled);
    // The connect's own error kind is dropped and only its detail is kept, behind the dial's
    // prefix.
    EXPECT_EQ(dialled.error(), QuorviError::wan("p2p/relay connect failed: peer key mismatch"));
    std::lock_guard lock(mutex);
    EXPECT_EQ(texts, expected(0));
}

// The caller's time-out drops the dial: the connect is abandoned and no text follows.
TEST_F(P2pDialTimelineTest, DroppedDialAbandonsItsConnect) {
    // Atomic because the connect sets it on the io thread and the test polls it from its own.
    std::atomic<bool> connect_cancelled{false};
    handshake::P2pConnector connect = [this, &connect_cancelled](wan::EndpointAddr) -> awaitable<Result<p2p::P2pConnection>> {
        co_await clock.wait_until(handshake::DialClock::time_point{} + 1h);
        // Cancelling ends wait_until early without an exception. A clock still short of the hour
        // therefore tells an abandoned wait from one that came due.
        connect_cancelled = clock.now() < handshake::DialClock::time_point{} + 1h;
        co_return fail(QuorviError::quic_connect("gave up"));
    };
    auto sink = [this](std::string_view text) {
        std::lock_guard lock(mutex);
        texts.emplace_back(text);
    };
    const auto timed_out = io.run([&]() -> awaitable<bool> {
        // The time-out runs on a real timer, since nothing moves the manual clock during the race.
        asio::steady_timer timeout(co_await asio::this_coro::executor, 100ms);
        // The operator cancels the side that loses and waits for it to end. Index 1 is the timer,
        // so it means the dial was the one dropped.
        auto raced = co_await (handshake::dial_with_progress_timeline(connect, target, sink, clock) ||
                               timeout.async_wait(asio::use_awaitable));
        co_return raced.index() == 1;
    }());
    EXPECT_TRUE(timed_out);
    EXPECT_TRUE(eventually([&] { return connect_cancelled.load(); }));
    // Rows would be due by now if some part of the dial were still waiting on the clock.
    advance_to(20000ms);
    std::lock_guard lock(mutex);
    EXPECT_EQ(texts, expected(0));
}

// A real dial over the relay that the clock never lets reach a row: the opening text, then the
// tunnel-ready text of the relayed link; the handshake then admits the client.
TEST_F(P2pDialTimelineTest, ConnectOverTheRelayShowsOpeningThenTunnelReady) {
    Peer a{"client"};
    Peer b{"host"};
    bind(a);
    bind(b);
    // The host serves a single attempt. The lambda itself is handed to co_spawn, which keeps it
    // and its captured endpoint and identity for as long as the coroutine runs.
    auto host = asio::co_spawn(
        io.executor(),
        [ep = b.endpoint, id = b.identity]() mutable -> awaitable<std::shared_ptr<session::PeerSession>> {
            auto attempt = co_await ep.next_attempt();
            if (!attempt) co_return nullptr;
            // The password must equal the one the client passes below, or the admission fails and
            // the future holds null.
            handshake::HostAdmission admission{std::make_shared<const identity::DeviceIdentity>(id), {}, "1111", {}};
            auto admitted = co_await handshake::accept_p2p_incoming_handshake(p2p::attempts_of(ep), *std::move(attempt), admission);
            if (!admitted) ADD_FAILURE() << admitted.error().to_string();
            co_return admitted ? admitted->session : nullptr;
        },
        asio::use_future);
    auto sink = [this](std::string_view text) {
        std::lock_guard lock(mutex);
        texts.emplace_back(text);
    };
    const auto to = address_of(b, false);
    auto client = run_on_strand(handshake::connect_via_p2p_with_progress(a.endpoint, to, sink, a.identity, "1111", clock));
    ASSERT_TRUE(client) << client.error().to_string();
    EXPECT_EQ(client->host_key, identity::public_key_text(b.identity.endpoint_public_key()));
    client->session->close();
    ASSERT_EQ(host.wait_for(30s), std::future_status::ready);
    // The host's session is held by the future until the client is done, so it is not closed under
    // a handshake still going on.
    const auto served = host.get();
    ASSERT_TRUE(served);
    served->close();
    std::lock_guard lock(mutex);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "正在通过加密中继节点寻呼远端主机...");
    // Beginning and end are checked apart because a round trip may stand between them, depending
    // on whether one was known when the text was made.
    EXPECT_TRUE(texts[1].starts_with("网络隧道已打通（加密中继")) << texts[1];
    EXPECT_TRUE(texts[1].ends_with("），正在校验访问密码与设备身份...")) << texts[1];
}

}  // namespace
}  // namespace quorvi::p2psession::test
