#pragma once

// Multicast DNS discovery of Quorvi devices: advertises this device as a "_quorvi._udp.local."
// service and keeps a table of the devices other browses resolve. One per configuration
// directory; destroying it withdraws the advertisement and ends every browse.

#include "core/discovery/DiscoveredPeer.hpp"
#include "core/discovery/MdnsDaemon.hpp"
#include "core/discovery/PeerTable.hpp"
#include "core/error/QuorviError.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::discovery {

inline constexpr std::string_view kServiceType = "_quorvi._udp.local.";

// "quorvi-" and the first eight characters of the device id (all of it when shorter).
std::string instance_name(std::string_view device_id);

class DiscoveryService {
public:
    // Starts a responder and browser on the interfaces the options allow (by default those named
    // in QUORVI_MDNS_INTERFACES, else every eligible one). Fails with "mdns daemon init failed: {}".
    static Result<std::unique_ptr<DiscoveryService>> create(MdnsOptions options = MdnsOptions::from_environment());
    ~DiscoveryService();
    DiscoveryService(const DiscoveryService&) = delete;
    DiscoveryService& operator=(const DiscoveryService&) = delete;

    // Advertises this device: TXT v, id, name, os, then code and pk when not empty.
    Result<void> advertise_ext(std::string_view device_id, std::string_view device_name, std::string_view os,
                               std::uint16_t port, std::string_view device_code, std::string_view pk);
    // Withdraws the advertisement (its goodbye goes out) and keeps every browse running.
    // Nothing happens when nothing is advertised.
    void withdraw_advertisement();
    // Starts one more browse and its thread; peers carrying `own_device_id` are never listed.
    Result<void> start_browsing(std::optional<std::string> own_device_id);
    // Whether a browse was started on this service.
    bool is_browsing() const;

    std::vector<DiscoveredPeer> list_peers() const { return peers_->list(); }
    std::optional<DiscoveredPeer> find_peer_by_code_or_id(std::string_view query) const {
        return peers_->find_by_code_or_id(query);
    }
    // The full service name of the advertisement, once one succeeded.
    std::optional<std::string> registered_name() const;
    // The table itself, for callers that wait for changes.
    const PeerTable& peers() const { return *peers_; }

private:
    explicit DiscoveryService(std::shared_ptr<MdnsDaemon> daemon);

    std::shared_ptr<MdnsDaemon> daemon_;
    std::shared_ptr<PeerTable> peers_;
    mutable std::mutex registered_mutex_;
    std::optional<std::string> registered_name_;
    bool browsing_ = false;  // guarded by registered_mutex_
};

}  // namespace quorvi::discovery
