#pragma once

// One bound peer-to-peer endpoint as the directory's shared endpoint holds it: the endpoint on a
// strand of its own, with the relay client set that carries its relay path. It is online once a
// relay accepted its login, or at once when it has no relays. It is closed once close() ran or
// the endpoint shut down by itself.
//
// Everything in it lives on the strand, and it is deleted there, whichever thread lets go of the
// last handle: an endpoint released without a close closes its connections then, and its sockets
// and relays go once they have.

#include "core/p2p/EndpointLifecycle.hpp"
#include "core/p2p/P2pEndpoint.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

namespace quorvi::p2p {

class RelayAddressReport;
class RelayClientSet;

class SharedP2pEndpoint final : public EndpointLifecycle {
public:
    // Takes a bound endpoint and its relay set (null: no relays) for the relays at `relay_urls`,
    // both living on `strand`. Must be called on `strand`.
    static std::shared_ptr<SharedP2pEndpoint> adopt(boost::asio::any_io_executor strand, P2pEndpoint endpoint,
                                                    std::shared_ptr<RelayClientSet> relays,
                                                    std::vector<std::string> relay_urls);
    ~SharedP2pEndpoint() override;

    // The endpoint and the strand its calls run on.
    P2pEndpoint& endpoint() { return endpoint_; }
    const boost::asio::any_io_executor& strand() const { return strand_; }
    bool online() const noexcept { return online_->load(); }
    // The URLs of the relays it was bound with, in order; any thread.
    const std::vector<std::string>& relay_urls() const noexcept { return relay_urls_; }
    // Strand: the report of our address as the relays see it (null: none); stopped on close and
    // refreshed on a network change.
    void set_address_report(std::shared_ptr<RelayAddressReport> report) { address_report_ = std::move(report); }

    bool is_closed() const noexcept override;
    boost::asio::awaitable<void> close() override;
    boost::asio::awaitable<void> network_change() override;
    boost::asio::awaitable<Result<P2pConnection>> connect(wan::EndpointAddr target) override;
    boost::asio::awaitable<bool> wait_online(std::chrono::milliseconds timeout) override;
    boost::asio::awaitable<Result<P2pAttempt>> next_attempt() override;
    boost::asio::awaitable<Result<P2pConnection>> accept(P2pAttempt attempt) override;
    boost::asio::awaitable<wan::EndpointAddr> own_address() override;
    void set_external_addresses(std::vector<boost::asio::ip::udp::endpoint> external) override;
    std::shared_ptr<AddressWatch> watch_addresses() override;

private:
    SharedP2pEndpoint(boost::asio::any_io_executor strand, P2pEndpoint endpoint,
                      std::shared_ptr<RelayClientSet> relays, std::vector<std::string> relay_urls);

    boost::asio::any_io_executor strand_;
    P2pEndpoint endpoint_;
    std::shared_ptr<RelayClientSet> relays_;  // touched on the strand only
    std::shared_ptr<RelayAddressReport> address_report_;  // touched on the strand only
    std::vector<std::string> relay_urls_;
    std::shared_ptr<std::atomic<bool>> online_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> closed_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace quorvi::p2p
