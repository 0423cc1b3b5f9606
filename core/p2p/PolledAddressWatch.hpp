#pragma once

// An address watch that looks at the endpoint's own address every `period` and reports it when
// it differs from the last report (the relays in order, the direct addresses as a set).

#include "core/p2p/EndpointLifecycle.hpp"
#include "core/p2p/P2pEndpoint.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace quorvi::p2p {

inline constexpr std::chrono::milliseconds kAddressPollPeriod{200};

class PolledAddressWatch final : public AddressWatch {
public:
    // `closed` reads true once the endpoint's holder closed it.
    PolledAddressWatch(P2pEndpoint endpoint, std::shared_ptr<const std::atomic<bool>> closed,
                       std::chrono::milliseconds period = kAddressPollPeriod);

    boost::asio::awaitable<std::optional<wan::EndpointAddr>> next() override;

private:
    bool closed() const;

    P2pEndpoint endpoint_;
    std::shared_ptr<const std::atomic<bool>> closed_;
    std::chrono::milliseconds period_;
    std::optional<wan::EndpointAddr> last_;
};

// Whether two reports name the same relays (in order) and the same direct addresses (any order).
bool same_address(const wan::EndpointAddr& a, const wan::EndpointAddr& b);

}  // namespace quorvi::p2p
