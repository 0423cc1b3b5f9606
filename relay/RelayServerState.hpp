#pragma once

// What every connection of a relay shares: its options, TLS context, access token and clients.

#include "relay/AccessToken.hpp"
#include "relay/ClientRegistry.hpp"
#include "relay/RelayOptions.hpp"
#include "relay/PublicNames.hpp"
#include "relay/QueueBudget.hpp"
#include "relay/SourceCounter.hpp"
#include "relay/SourceRateLimiter.hpp"

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>

namespace boost::asio::ssl {
class context;
}

namespace quorvi::relay {

// Connections still in their TLS or HTTP phase beyond this many are closed at accept.
inline constexpr std::size_t kMaxPendingConnections = 1024;
// Sources whose login rate is tracked one by one; beyond them, the rest share one rate.
inline constexpr std::size_t kMaxLoginRateSources = 65536;

struct RelayServerState {
    RelayServerState(RelayOptions opts, std::shared_ptr<boost::asio::ssl::context> tls_context,
                     std::optional<AccessToken> access_token, PublicNames public_names)
        : options(std::move(opts)), tls(std::move(tls_context)), token(std::move(access_token)),
          names(std::move(public_names)),
          registry(options.max_clients), pending_by_source(options.max_pending_per_source),
          clients_by_source(options.max_clients_per_source),
          logins_by_source(options.logins_per_source_minute / 60.0, options.logins_per_source_minute,
                           kMaxLoginRateSources),
          queue_budget(options.total_queue_bytes) {}

    const RelayOptions options;
    const std::shared_ptr<boost::asio::ssl::context> tls;
    const std::optional<AccessToken> token;
    // What logins must be signed for.
    const PublicNames names;
    ClientRegistry registry;
    std::atomic<std::size_t> pending{0};
    // The pending connections of each source: one address cannot take every pending place.
    SourceCounter pending_by_source;
    // The WebSocket clients and the upgrades of each source.
    SourceCounter clients_by_source;
    SourceRateLimiter logins_by_source;
    // What every client's send queue holds, together.
    QueueBudget queue_budget;
};

}  // namespace quorvi::relay
