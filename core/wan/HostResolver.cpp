#include "core/wan/HostResolver.hpp"

#include "core/async/OwnStrand.hpp"

#include <netdb.h>

#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvi::wan {
namespace {

namespace asio = boost::asio;
using asio::ip::address;
using namespace asio::experimental::awaitable_operators;

// Answers of one batch: the host's index and its addresses. Shared with the lookups, which may
// outlive the waiting coroutine.
using AnswerChannel =
    asio::experimental::concurrent_channel<void(boost::system::error_code, std::size_t, std::vector<address>)>;

// One lookup, owned by the thread that runs it.
struct Lookup {
    std::string host;
    addrinfo hints{};
    std::size_t index = 0;
    std::shared_ptr<AnswerChannel> answers;
};

std::vector<address> addresses_of(const addrinfo* list) {
    std::vector<address> out;
    for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET) {
            const auto* sin = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
            out.emplace_back(asio::ip::address_v4(ntohl(sin->sin_addr.s_addr)));
        } else if (ai->ai_family == AF_INET6) {
            const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
            asio::ip::address_v6::bytes_type bytes;
            std::copy(std::begin(sin6->sin6_addr.s6_addr), std::end(sin6->sin6_addr.s6_addr), bytes.begin());
            out.emplace_back(asio::ip::address_v6(bytes, sin6->sin6_scope_id));
        }
    }
    return out;
}

// Runs on a thread of its own, whether or not anyone still waits for the answer.
void run_lookup(const Lookup& lookup) {
    std::vector<address> found;
    addrinfo* list = nullptr;
    if (getaddrinfo(lookup.host.c_str(), nullptr, &lookup.hints, &list) == 0) {
        found = addresses_of(list);
        freeaddrinfo(list);
    }
    // The channel has room for every lookup of the batch, so this never waits or fails.
    lookup.answers->try_send(boost::system::error_code(), lookup.index, std::move(found));
}

// Starts one lookup on a detached thread; false when no thread could be started. (Not the C
// library's getaddrinfo_a: its threads are made inside the library, out of the thread sanitizer's
// sight, which then fails on their first allocation.)
bool start_lookup(std::string host, AddressFamily family, std::size_t index,
                  const std::shared_ptr<AnswerChannel>& answers) {
    auto lookup = std::make_unique<Lookup>();
    lookup->host = std::move(host);
    lookup->hints.ai_family = family == AddressFamily::ipv4 ? AF_INET : AF_UNSPEC;
    lookup->hints.ai_socktype = SOCK_DGRAM;  // one entry per address
    lookup->index = index;
    lookup->answers = answers;
    try {
        std::thread([lookup = std::move(lookup)] { run_lookup(*lookup); }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

std::optional<address> numeric_address(const std::string& host) {
    boost::system::error_code ec;
    const auto ip = asio::ip::make_address(host, ec);
    if (ec) return std::nullopt;
    return ip;
}

// Takes the lookups' answers into `results` until `pending` have come or `deadline` passed.
// Meant for a strand of its own (the answer and the deadline race there): it owns what it touches.
asio::awaitable<std::vector<std::vector<address>>> await_answers(std::shared_ptr<AnswerChannel> answers,
                                                                 std::vector<std::vector<address>> results,
                                                                 std::size_t pending,
                                                                 std::chrono::steady_clock::time_point deadline) {
    asio::steady_timer limit_timer(co_await asio::this_coro::executor, deadline);
    while (pending > 0) {
        auto answer = answers->async_receive(asio::as_tuple(asio::use_awaitable));
        auto expiry = limit_timer.async_wait(asio::as_tuple(asio::use_awaitable));
        auto first = co_await (std::move(answer) || std::move(expiry));
        if (first.index() == 1) break;
        auto [ec, index, found] = std::get<0>(std::move(first));
        if (ec) break;
        results[index] = std::move(found);
        --pending;
    }
    co_return results;
}

}  // namespace

asio::awaitable<std::vector<std::vector<address>>> resolve_hosts(std::vector<std::string> hosts, AddressFamily family,
                                                                 std::chrono::milliseconds limit) {
    const auto executor = co_await asio::this_coro::executor;
    std::vector<std::vector<address>> results(hosts.size());
    auto answers = std::make_shared<AnswerChannel>(executor, hosts.size());
    std::size_t pending = 0;
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        if (const auto ip = numeric_address(hosts[i])) {
            if (family == AddressFamily::any || ip->is_v4()) results[i].push_back(*ip);
        } else if (start_lookup(std::move(hosts[i]), family, i, answers)) {
            ++pending;
        }
    }

    if (pending == 0) co_return results;
    // The callers may run on a multi-threaded pool (see run_on_own_strand).
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto answered = co_await async::run_on_own_strand(await_answers(answers, results, pending, deadline));
    if (answered) results = *std::move(answered);
    co_return results;
}

}  // namespace quorvi::wan
