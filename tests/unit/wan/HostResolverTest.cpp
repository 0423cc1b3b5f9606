// Host lookups awaited by coroutines on a multi-threaded pool without a strand.

#include "core/wan/HostResolver.hpp"
#include "tests/support/CancellableCallers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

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
    const std::vector<asio::ip::address> numeric{asio::ip::make_address("127.0.0.2")};
    const auto lookup = [&numeric]() -> asio::awaitable<bool> {
        std::vector<std::string> hosts{"localhost", "127.0.0.2"};
        const auto addresses = co_await resolve_hosts(std::move(hosts), AddressFamily::ipv4, 5s);
        co_return addresses.size() == 2 && !addresses[0].empty() && addresses[1] == numeric;
    };
    EXPECT_EQ(testsupport::count_true_calls_on_a_pool(kCallers, kLookupsEach, lookup, "a caller to finish its lookups"),
              kCallers * kLookupsEach);
}

}  // namespace
}  // namespace quorvi::wan
