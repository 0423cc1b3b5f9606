#pragma once

// An address watch that looks at the endpoint's own address at once when the machine's
// interfaces or addresses change (a route netlink subscription), and every `period` for what
// the system does not announce (relay logins, candidates peers told us); it reports the address
// when it differs from the last report (the relays in order, the direct addresses as a set).

#include "core/p2p/EndpointLifecycle.hpp"
#include "core/p2p/P2pEndpoint.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/experimental/concurrent_channel.hpp>

namespace quorvi::wan {
class InterfaceWatcher;
}

namespace quorvi::p2p {

inline constexpr std::chrono::milliseconds kAddressPollPeriod{200};

class PolledAddressWatch final : public AddressWatch {
public:
    // `closed` reads true once the endpoint's holder closed it.
    PolledAddressWatch(P2pEndpoint endpoint, std::shared_ptr<const std::atomic<bool>> closed,
                       std::chrono::milliseconds period = kAddressPollPeriod);
    ~PolledAddressWatch() override;

    boost::asio::awaitable<std::optional<wan::EndpointAddr>> next() override;

private:
    using Wakeup = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

    bool closed() const;
    // Subscribes to the system's interface changes on the first call, on a strand of `executor`.
    void watch_interfaces(const boost::asio::any_io_executor& executor);

    P2pEndpoint endpoint_;
    std::shared_ptr<const std::atomic<bool>> closed_;
    std::chrono::milliseconds period_;
    std::optional<wan::EndpointAddr> last_;
    std::shared_ptr<Wakeup> changed_;          // an interface change came since the last look
    std::shared_ptr<wan::InterfaceWatcher> interfaces_;
    boost::asio::any_io_executor interfaces_strand_;
};

// Whether two reports name the same relays (in order) and the same direct addresses (any order).
bool same_address(const wan::EndpointAddr& a, const wan::EndpointAddr& b);

}  // namespace quorvi::p2p
