#include "core/p2p/PolledAddressWatch.hpp"

#include <algorithm>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvi::p2p {

namespace {

std::vector<boost::asio::ip::udp::endpoint> sorted(std::vector<boost::asio::ip::udp::endpoint> addrs) {
    std::sort(addrs.begin(), addrs.end());
    addrs.erase(std::unique(addrs.begin(), addrs.end()), addrs.end());
    return addrs;
}

}  // namespace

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

bool PolledAddressWatch::closed() const { return closed_->load() || endpoint_.is_closed(); }

boost::asio::awaitable<std::optional<wan::EndpointAddr>> PolledAddressWatch::next() {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    for (;;) {
        if (closed()) co_return std::nullopt;
        auto reading = endpoint_.own_address();
        auto now = co_await std::move(reading);
        if (!last_ || !same_address(*last_, now)) {
            last_ = now;
            co_return now;
        }
        timer.expires_after(period_);
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
}

}  // namespace quorvi::p2p
