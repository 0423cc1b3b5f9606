// Host lookups awaited by coroutines on a multi-threaded pool without a strand.

#include "core/wan/HostResolver.hpp"
#include "tests/support/WaitDeadline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

namespace quorvi::wan {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Cancellable callers (their waits register in a cancellation slot) that go on to a timer after
// each lookup: every lookup finds localhost and each caller's slot stays intact. (The answer and
// the limit raced on the caller's executor let the race register in the caller's slot after it
// had ended, over whatever the caller waited for next; the sanitizer builds report it.)
TEST(HostResolverTest, LookupsAwaitedOnAPoolWithoutAStrand) {
    constexpr int kCallers = 8;
    constexpr int kLookupsEach = 150;
    asio::thread_pool pool(4);
    std::atomic<int> found{0};
    const std::vector<asio::ip::address> numeric{asio::ip::make_address("127.0.0.2")};
    std::vector<asio::cancellation_signal> never_emitted(kCallers);
    std::vector<std::future<void>> callers;
    for (int c = 0; c < kCallers; ++c) {
        callers.push_back(asio::co_spawn(
            pool,
            [&found, &numeric, c]() -> asio::awaitable<void> {
                for (int i = 0; i < kLookupsEach; ++i) {
                    std::vector<std::string> hosts{"localhost", "127.0.0.2"};
                    const auto addresses = co_await resolve_hosts(std::move(hosts), AddressFamily::ipv4, 5s);
                    if (addresses.size() == 2 && !addresses[0].empty() && addresses[1] == numeric) {
                        found.fetch_add(1);
                    }
                    asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::microseconds((c + i) % 3 * 100));
                    co_await pause.async_wait(asio::use_awaitable);
                }
            },
            asio::bind_cancellation_slot(never_emitted[c].slot(), asio::use_future)));
    }
    for (auto& caller : callers) {
        testsupport::wait_within(caller, "a caller to finish its lookups", 60s);
        caller.get();
    }
    EXPECT_EQ(found.load(), kCallers * kLookupsEach);
    pool.join();
}

}  // namespace
}  // namespace quorvi::wan
