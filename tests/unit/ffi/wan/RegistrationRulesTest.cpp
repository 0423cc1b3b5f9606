// The registration loop's rules (WAN port, when a registration is due, which assigned code is
// taken) and the WAN side's stop signal.

#include "core/ffi/RegistrationRules.hpp"
#include "core/ffi/WanStopSignal.hpp"
#include "tests/net/support/TestRuntime.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvi::ffi {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(RegistrationRulesTest, WanPortIsTheNextPortOrTheFixedOne) {
    // Each pair is a LAN port and the WAN port expected for it: normally the next one, so 65534
    // still gives 65535. Port 0 and port 65535, whose successor would not fit in 16 bits, get
    // 39482 instead.
    const std::pair<std::uint16_t, std::uint16_t> cases[] = {
        {39481, 39482}, {0, 39482}, {65535, 39482}, {65534, 65535}, {1, 2}, {39482, 39483}};
    for (const auto& [lan, wan] : cases) EXPECT_EQ(wan_udp_port(lan), wan) << lan;
}

TEST(RegistrationRulesTest, DueRule) {
    // A fixed time point, not Clock::now(), keeps the boundary cases exact however slowly the test
    // runs.
    const auto t0 = Clock::time_point{} + 1000s;
    const RegistrationMemory none;
    const RegistrationMemory last{"quorvi://a", "https://c", t0};
    struct Case {
        const char* name;
        const RegistrationMemory& memory;
        std::string ticket;
        std::string url;
        Clock::duration after;
        bool due;
    };
    // Without an earlier registration the answer is "due" at once, even for an empty ticket. After
    // one, a changed ticket or url is due after only 1 s, while unchanged values wait out the
    // interval: 299.9 s is too early and exactly 300 s is enough.
    const Case cases[] = {
        {"never registered", none, "quorvi://a", "https://c", 0s, true},
        {"never registered, empty ticket", none, "", "https://c", 0s, true},
        {"nothing changed", last, "quorvi://a", "https://c", 60s, false},
        {"nothing changed, 299.9 s", last, "quorvi://a", "https://c", 299900ms, false},
        {"nothing changed, 300 s", last, "quorvi://a", "https://c", 300s, true},
        {"ticket changed", last, "quorvi://b", "https://c", 1s, true},
        {"url changed", last, "quorvi://a", "https://d", 1s, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(registration_due(c.memory, c.ticket, c.url, t0 + c.after, 300s), c.due) << c.name;
    }
}

TEST(RegistrationRulesTest, FourQuietPassesSendNothingTheFifthRegisters) {
    const auto t0 = Clock::time_point{} + 5000s;
    const RegistrationMemory last{"quorvi://a", "https://c", t0};
    int sent = 0;
    // `last` stays as it is, so time counts from t0 throughout: the passes at 60.05, 120.05,
    // 180.05 and 240.05 s fall short of 300 s, and the fifth at 300.05 s reaches it.
    for (int pass = 1; pass <= 5; ++pass) {
        // Each pass comes a tick (60 s) after the previous one, plus the registration's own time.
        if (registration_due(last, "quorvi://a", "https://c", t0 + pass * 60s + 50ms, 300s)) {
            ++sent;
            EXPECT_EQ(pass, 5);
        }
    }
    EXPECT_EQ(sent, 1);
}

TEST(RegistrationRulesTest, AssignedCodeTakenOnlyWhenWellFormedAndNew) {
    // Spaces and hyphens count in neither code, so "123 456 789" is the same as "123456789" and is
    // not adopted. An adopted code comes back as nine bare digits; eight or ten digits, letters or
    // an empty text give nullopt.
    const struct {
        const char* assigned;
        const char* sent;
        std::optional<std::string> adopted;
    } cases[] = {
        {"987654321", "123456789", "987654321"},
        {" 987-654 321 ", "123456789", "987654321"},
        {"123 456 789", "123456789", std::nullopt},
        {"123456789", "123-456-789", std::nullopt},
        {"", "123456789", std::nullopt},
        {"12ab", "123456789", std::nullopt},
        {"12345678", "123456789", std::nullopt},
        {"1234567890", "123456789", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(code_to_adopt(c.assigned, c.sent), c.adopted) << c.assigned;
}

TEST(RegistrationRulesTest, FailureTextsWithAndWithoutRelay) {
    EXPECT_EQ(coord_failed_text("E", false), "寻址服务连接失败: E");
    EXPECT_EQ(coord_failed_text("E", true), "中继在线（寻址服务暂不可达，可用连接串直连: E）");
    EXPECT_EQ(coord_refused_text("no"), "寻址注册拒绝: no");
    EXPECT_EQ(coord_start_failed_text("x"), "跨网组件启动失败: x");
}

using namespace boost::asio::experimental::awaitable_operators;

// Races the stop signal against a timer and tells whether the signal won. The receiver is taken by
// value, so it lives in the coroutine's own frame across the suspension.
boost::asio::awaitable<bool> stop_came_before(WanStopReceiver stop, std::chrono::milliseconds limit) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
    // The index names the operand that finished first, 0 for the signal and 1 for the timer. The
    // operator cancels the loser and waits for it to end before resuming here.
    auto first = co_await (stop.wait() || timer.async_wait(boost::asio::use_awaitable));
    co_return first.index() == 0;
}

TEST(WanStopSignalTest, WaitEndsWhenRaisedFromAnotherThread) {
    nettest::TestRuntime rt;
    WanStopSender sender;
    auto stop = sender.receiver();
    EXPECT_FALSE(stop.says_stop());
    std::thread raiser([&] {
        std::this_thread::sleep_for(50ms);
        sender.raise();
    });
    EXPECT_TRUE(rt.run(stop_came_before(stop, 10s)));
    // A std::thread still joinable at its destruction would terminate the program.
    raiser.join();
    EXPECT_TRUE(stop.says_stop());
}

TEST(WanStopSignalTest, RaisedOrDroppedSenderSaysStopAtOnce) {
    nettest::TestRuntime rt;
    std::optional<WanStopSender> raised(std::in_place);
    raised->raise();
    EXPECT_TRUE(rt.run(stop_came_before(raised->receiver(), 10s)));

    // The optional lets reset() destroy the sender while its receiver lives on.
    std::optional<WanStopSender> dropped(std::in_place);
    auto stop = dropped->receiver();
    dropped.reset();
    EXPECT_TRUE(stop.says_stop());
    EXPECT_TRUE(rt.run(stop_came_before(stop, 10s)));

    WanStopSender replaced;
    auto old = replaced.receiver();
    // Assigning over a sender gives up its old signal, so the old receiver says stop, while a
    // receiver of the new sender starts unraised.
    replaced = WanStopSender();
    EXPECT_TRUE(old.says_stop());
    EXPECT_FALSE(replaced.receiver().says_stop());
}

TEST(WanStopSignalTest, AnUnraisedSignalLetsTheOtherWaitWin) {
    nettest::TestRuntime rt;
    WanStopSender sender;
    EXPECT_FALSE(rt.run(stop_came_before(sender.receiver(), 20ms)));
    // The cancelled wait left nothing behind that a later raise would touch.
    sender.raise();
    EXPECT_TRUE(sender.receiver().says_stop());
}

}  // namespace
}  // namespace quorvi::ffi
