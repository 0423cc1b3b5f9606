#pragma once

// Our public address as each relay's STUN responder sees it. Binding Requests to a relay's
// address-discovery port leave from the packet layer's own sockets, so the NAT mapping they show
// is the one peers can punch to; each checked answer becomes one of the layer's observed
// addresses, which the endpoint offers to peers as a direct candidate.
//
// A round resolves the relays' hosts and, per relay and address family (IPv4, and IPv6 when the
// layer has an IPv6 socket), sends one request, resent with doubling gaps until it is answered or
// `attempts` requests went out. A new round starts every `refresh` (keeping the mapping and the
// report fresh) and at once on refresh(). Only an answer to our own transaction id from the very
// address asked counts, once per round; anything else the layer hands over is dropped and costs
// no memory.
//
// The report takes the layer's STUN handler. It lives on the layer's strand: start, refresh and
// stop run there, and the handle start returns deletes it there. It stops when stopped, when
// deleted, or once the layer has closed; a host-name lookup still running then ends by itself
// within `resolve_limit` and touches nothing.

#include "core/p2p/PacketLayer.hpp"
#include "core/wan/RelayConfig.hpp"

#include <chrono>
#include <memory>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

namespace quorvi::p2p {

struct RelayAddressReportConfig {
    std::chrono::milliseconds first_retry{500};
    std::chrono::milliseconds max_retry{8000};
    unsigned attempts = 6;  // requests per relay, family and round
    std::chrono::milliseconds refresh{25000};
    std::chrono::milliseconds resolve_limit{2500};
};

class RelayAddressReport {
public:
    // Strand: starts reporting through `layer` for the relays of `relays` that have an
    // address-discovery port (the first 16 such); null when none has one.
    static std::shared_ptr<RelayAddressReport> start(const boost::asio::any_io_executor& strand,
                                                     std::shared_ptr<PacketLayer> layer,
                                                     const std::vector<wan::RelayConfig>& relays,
                                                     RelayAddressReportConfig config = {});
    ~RelayAddressReport();
    RelayAddressReport(const RelayAddressReport&) = delete;
    RelayAddressReport& operator=(const RelayAddressReport&) = delete;

    // Strand: a new round now (the network changed); nothing once stopped.
    void refresh();
    // Strand: sends nothing more, gives the layer's STUN handler back and lets go of the layer.
    void stop();

private:
    struct Impl;
    explicit RelayAddressReport(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

}  // namespace quorvi::p2p
