#pragma once

// The endpoint's relay path: one connection to every relay of its relay map, kept up with
// jittered reconnects, and connections made on demand to the relay a dialled peer uses when it
// is not in our map (at most RelayClientOptions::max_on_demand_relays of them, the least recently
// used one closed for a new one). A packet to a peer leaves by the relay that peer's packets last
// came through, else by the relay named by the caller's hint, else by the first relay of the map
// that is logged in (or, while none is, the first one still connecting).
//
// Relays outside the map get no access token: the token belongs to the relays it was configured
// for and is never sent elsewhere. Relay certificates are checked against the system's trust
// store, or not at all while the user allows insecure TLS (never as a retry).
//
// All calls are made on the executor given at creation (the endpoint's strand), and the set is
// destroyed there; the handlers are called there.

#include "core/error/QuorviError.hpp"
#include "core/identity/Ed25519Key.hpp"
#include "core/p2p/RelayClientOptions.hpp"
#include "core/p2p/RelayConnection.hpp"
#include "core/p2p/RelayLink.hpp"
#include "core/wan/RelayConfig.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

namespace quorvi::p2p {

class RelayClientSet final : public RelayLink {
public:
    // Starts connecting to every relay of `relays` (a URL listed twice gets one connection).
    // Fails (Wan error) only when the TLS client cannot be set up.
    static Result<std::unique_ptr<RelayClientSet>> create(const boost::asio::any_io_executor& executor,
                                                          const identity::Ed25519SecretKey& key,
                                                          std::vector<wan::RelayConfig> relays,
                                                          bool allow_insecure_tls, RelayClientOptions options = {});
    // Closes every connection.
    ~RelayClientSet() override;
    RelayClientSet(const RelayClientSet&) = delete;
    RelayClientSet& operator=(const RelayClientSet&) = delete;

    // RelayLink. send() refuses packets larger than kMaxRelayClientPacketLen.
    bool send(const RelayKey& destination, std::span<const std::uint8_t> packet,
              const std::string& relay_url_hint) override;
    void set_receive_handler(ReceiveHandler handler) override;
    bool online() const override;
    std::optional<std::string> route_for(const RelayKey& destination, const std::string& relay_url_hint) const override;
    std::vector<std::string> home_relays() const override;

    // Called with online() whenever it changes.
    void set_online_handler(std::function<void(bool online)> handler);
    // Every connection: the map's in map order, then the on-demand ones.
    std::vector<RelayConnectionStatus> statuses() const;
    // The WebSocket round-trip time to the relay at `url`, once measured.
    std::optional<std::chrono::microseconds> rtt(const std::string& url) const;
    // Tries every waiting or replaced connection again now (after a network change).
    void reconnect_all();

    struct Core;

private:
    explicit RelayClientSet(std::shared_ptr<Core> core);

    std::shared_ptr<Core> core_;
};

}  // namespace quorvi::p2p
