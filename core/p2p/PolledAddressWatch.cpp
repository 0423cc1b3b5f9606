/*
 * Produces the endpoint's address each time it differs from the last one reported. A caller awaits
 * next() repeatedly; it reads the address, returns it if changed, and otherwise sleeps until the
 * period ends or an interface change arrives through a channel. The interface subscription is set
 * up by the first next() and handed to its strand for stopping when the watch is destroyed.
 */
#include "core/p2p/PolledAddressWatch.hpp"

#include "core/wan/InterfaceWatcher.hpp"

#include <algorithm>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvi::p2p {

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

std::vector<asio::ip::udp::endpoint> sorted(std::vector<asio::ip::udp::endpoint> addrs) {
    // std::unique drops only neighbouring duplicates, so the sort must come first. The list is a
    // copy, which leaves the caller's order alone.
    std::sort(addrs.begin(), addrs.end());
    addrs.erase(std::unique(addrs.begin(), addrs.end()), addrs.end());
    return addrs;
}

}  // namespace

// Repeated direct addresses do not count as a difference: A, B, A equals B, A. Relay order does
// count.
bool same_address(const wan::EndpointAddr& a, const wan::EndpointAddr& b) {
    if (a.endpoint_id != b.endpoint_id || a.relay_urls.size() != b.relay_urls.size()) return false;
    for (std::size_t i = 0; i < a.relay_urls.size(); ++i) {
        if (a.relay_urls[i].text() != b.relay_urls[i].text()) return false;
    }
    return sorted(a.direct_addrs) == sorted(b.direct_addrs);
}

PolledAddressWatch::PolledAddressWatch(P2pEndpoint endpoint, std::shared_ptr<const std::atomic<bool>> closed,
                                       std::chrono::milliseconds period)
    : endpoint_(std::move(endpoint)), closed_(std::move(closed)), period_(period) {}

PolledAddressWatch::~PolledAddressWatch() {
    // Empty when next() never ran or the subscription failed; there is then nothing to stop, and
    // the strand may not even be set.
    if (!interfaces_) return;
    // Stopped on its strand, which holds it until then.
    asio::post(interfaces_strand_, [interfaces = std::move(interfaces_)] { interfaces->stop(); });
}

bool PolledAddressWatch::closed() const { return closed_->load() || endpoint_.is_closed(); }

void PolledAddressWatch::watch_interfaces(const asio::any_io_executor& executor) {
    // The channel doubles as the mark of the first call. It stays set when the subscription fails,
    // so that is not tried again.
    if (changed_) return;
    // One slot is enough: a burst of changes collapses into one wakeup, and a failed send means
    // one is already waiting. A change that arrives while the address is being read stays in the
    // slot and ends the next wait at once.
    changed_ = std::make_shared<Wakeup>(executor, 1);
    interfaces_strand_ = asio::make_strand(executor);
    interfaces_ = std::make_shared<wan::InterfaceWatcher>(interfaces_strand_);
    // Nothing else touches the watcher yet: it may start here. Without a subscription the
    // period alone finds changes.
    if (!interfaces_->start([changed = changed_] { (void)changed->try_send(boost::system::error_code{}); })) {
        interfaces_.reset();
    }
}

asio::awaitable<std::optional<wan::EndpointAddr>> PolledAddressWatch::next() {
    const auto executor = co_await asio::this_coro::executor;
    watch_interfaces(executor);
    asio::steady_timer timer(executor);
    for (;;) {
        if (closed()) co_return std::nullopt;
        auto reading = endpoint_.own_address();
        auto now = co_await std::move(reading);
        // Nothing has been reported before the first call, so that call returns without waiting.
        if (!last_ || !same_address(*last_, now)) {
            last_ = now;
            co_return now;
        }
        // Whichever finishes first, timer or channel, cancels the other. Closing wakes neither, so
        // it is noticed on the next pass, after the rest of the period at the latest if no change
        // comes sooner.
        timer.expires_after(period_);
        boost::system::error_code ignored;
        (void)co_await (timer.async_wait(asio::use_awaitable) ||
                        changed_->async_receive(asio::redirect_error(asio::use_awaitable, ignored)));
    }
}

}  // namespace quorvi::p2p
