/*
 * Runs one peer-to-peer endpoint and its relay set on a strand and passes calls through to the
 * endpoint. Two atomic flags, held by shared_ptr, carry the online and closed state, so the relay
 * handler and the address watch can hold them apart from the object. close() keeps a fixed order
 * on the strand: the address report stops, the endpoint closes and drains, and then the relays are
 * released.
 */
#include "core/p2p/SharedP2pEndpoint.hpp"

#include "core/p2p/PolledAddressWatch.hpp"
#include "core/p2p/RelayAddressReport.hpp"
#include "core/p2p/RelayClientSet.hpp"
#include "core/p2p/StrandBound.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvi::p2p {

using boost::asio::awaitable;
using boost::asio::use_awaitable;

namespace {

// How often wait_online looks at the online flag the relay set keeps up to date.
constexpr std::chrono::milliseconds kOnlinePoll{20};

}  // namespace

std::shared_ptr<SharedP2pEndpoint> SharedP2pEndpoint::adopt(boost::asio::any_io_executor strand, P2pEndpoint endpoint,
                                                            std::shared_ptr<RelayClientSet> relays,
                                                            std::vector<std::string> relay_urls) {
    // strand is copied here, not moved, because strand_bound needs it again for the deleter. The
    // unique_ptr owns the object until then.
    std::unique_ptr<SharedP2pEndpoint> made(
        new SharedP2pEndpoint(strand, std::move(endpoint), std::move(relays), std::move(relay_urls)));
    return strand_bound(strand, std::move(made));
}

SharedP2pEndpoint::SharedP2pEndpoint(boost::asio::any_io_executor strand, P2pEndpoint endpoint,
                                     std::shared_ptr<RelayClientSet> relays, std::vector<std::string> relay_urls)
    : strand_(std::move(strand)),
      endpoint_(std::move(endpoint)),
      relays_(std::move(relays)),
      relay_urls_(std::move(relay_urls)) {
    if (!relays_) {
        online_->store(true);
        return;
    }
    // The handler captures the flag and not this, so a late call can't reach a destroyed object.
    // Reading online() after installing it picks up a login that came earlier.
    relays_->set_online_handler([online = online_](bool now) { online->store(now); });
    online_->store(relays_->online());
}

SharedP2pEndpoint::~SharedP2pEndpoint() {
    // On the strand (see adopt). Released without a close: its connections are closed now and the
    // sockets close once they have; the relays go with the layer.
    if (!closed_->load()) endpoint_.close(0, "endpoint released");
}

bool SharedP2pEndpoint::is_closed() const noexcept { return closed_->load() || endpoint_.is_closed(); }

awaitable<void> SharedP2pEndpoint::close() {
    // The exchange lets one caller do the shutdown; a later or concurrent call returns at once,
    // without waiting for the first to finish.
    if (closed_->exchange(true)) co_return;
    online_->store(false);
    // The lambda uses this, so the object has to stay alive until the co_await completes.
    co_await boost::asio::co_spawn(
        strand_,
        [this]() -> awaitable<void> {
            if (address_report_) address_report_->stop();
            endpoint_.close(0, "endpoint closed");
            co_await endpoint_.wait_idle();
            // The layer has let go of the relays as it closed; this was their last holder.
            relays_.reset();
        },
        use_awaitable);
}

awaitable<void> SharedP2pEndpoint::network_change() {
    if (is_closed()) co_return;
    co_await boost::asio::co_spawn(
        strand_,
        [this]() -> awaitable<void> {
            if (relays_) relays_->reconnect_all();
            if (address_report_) address_report_->refresh();
            co_return;
        },
        use_awaitable);
}

awaitable<bool> SharedP2pEndpoint::wait_online(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The timer runs on the caller's executor, not on strand_.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    while (!is_closed()) {
        // Looked at before the deadline, so a timeout of 0 still returns true when already online.
        if (online_->load()) co_return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        // The last sleep is cut to the time left: a 50 ms timeout sleeps about 20, 20 and 10 ms.
        timer.expires_after(std::min<std::chrono::steady_clock::duration>(kOnlinePoll, deadline - now));
        co_await timer.async_wait(use_awaitable);
    }
    co_return false;
}

awaitable<Result<P2pConnection>> SharedP2pEndpoint::connect(wan::EndpointAddr target) {
    // Tests closed_ alone; for an endpoint that shut down by itself the answer comes from
    // endpoint_.connect.
    if (closed_->load()) co_return fail(QuorviError::quic_connect("the endpoint is closed"));
    co_return co_await endpoint_.connect(std::move(target));
}

awaitable<Result<P2pAttempt>> SharedP2pEndpoint::next_attempt() {
    if (closed_->load()) co_return fail(QuorviError::wan("the endpoint is closed"));
    co_return co_await endpoint_.next_attempt();
}

awaitable<Result<P2pConnection>> SharedP2pEndpoint::accept(P2pAttempt attempt) {
    co_return co_await endpoint_.accept(std::move(attempt));
}

awaitable<wan::EndpointAddr> SharedP2pEndpoint::own_address() { co_return co_await endpoint_.own_address(); }

void SharedP2pEndpoint::set_external_addresses(std::vector<boost::asio::ip::udp::endpoint> external) {
    if (is_closed()) return;
    endpoint_.set_external_addresses(std::move(external));
}

std::shared_ptr<AddressWatch> SharedP2pEndpoint::watch_addresses() {
    return std::make_shared<PolledAddressWatch>(endpoint_, closed_);
}

}  // namespace quorvi::p2p
