#pragma once

// One relay client connection: a WebSocket over TLS to the relay's "/relay" path, with the
// access token in the upgrade request when one is configured, then the login (the relay's
// challenge signed with the endpoint key), then send frames out from a bounded queue and recv
// frames in. A connection that fails or ends tries again after a jittered, growing wait; one
// that a newer login of the same key replaced logs in again only after a longer wait of its own
// (RelayClientOptions::replaced_backoff), and a key replaced twice within a minute is logged as a
// conflict: another process uses it too.
//
// Everything runs on the executor given at start (the endpoint's strand): every call must be
// made there, and the events are called there.

#include "core/identity/Ed25519Key.hpp"
#include "core/p2p/RelayClientOptions.hpp"
#include "core/p2p/RelayFrame.hpp"
#include "core/wan/RelayConfig.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

namespace quorvi::wan {
class ClientTlsContext;
}

namespace quorvi::p2p {

enum class RelayConnectionState {
    connecting,  // an attempt is under way (packets queue meanwhile)
    online,      // the relay accepted our login
    waiting,     // the last attempt failed or the connection ended; the next one is due
    replaced,    // a newer login with our key took over; the next attempt is due after a longer wait
    closed,      // stopped for good
};

// "connecting", "online", "waiting", "replaced", "closed".
std::string_view relay_connection_state_text(RelayConnectionState state);

struct RelayConnectionStatus {
    std::string url;
    RelayConnectionState state = RelayConnectionState::connecting;
    // Why the last attempt failed or the last connection ended; empty when none did.
    std::string last_error;
    // Round-trip time of the WebSocket (ping to pong), once measured on the current connection.
    std::optional<std::chrono::microseconds> rtt;
    std::uint64_t attempts = 0;          // connection attempts started
    std::uint64_t packets_sent = 0;      // queued for sending
    std::uint64_t packets_dropped = 0;   // refused: not connected, or the queue full
    std::uint64_t packets_received = 0;
    // Times the key was taken over again within a minute of the last time (logged as a conflict).
    std::uint64_t conflicts = 0;
    // The largest message sent to this relay: the limit it named in its upgrade response, at most
    // kMaxRelaySendMessageLen (that one until it named one).
    std::size_t max_message = kMaxRelaySendMessageLen;
};

class RelayConnection {
public:
    struct Events {
        // One packet from `source` (a logged-in endpoint of this relay).
        std::function<void(const RelayKey& source, std::span<const std::uint8_t> packet)> on_packet;
        // The state changed.
        std::function<void(RelayConnectionState state)> on_state;
    };

    // Starts connecting at once. `tls` decides how the relay's certificate is checked.
    RelayConnection(const boost::asio::any_io_executor& executor, std::shared_ptr<wan::ClientTlsContext> tls,
                    wan::RelayConfig relay, const identity::Ed25519SecretKey& key, RelayClientOptions options,
                    Events events);
    // Stops the connection (see stop()).
    ~RelayConnection();
    RelayConnection(const RelayConnection&) = delete;
    RelayConnection& operator=(const RelayConnection&) = delete;

    const wan::RelayUrl& url() const noexcept;
    RelayConnectionState state() const noexcept;
    RelayConnectionStatus status() const;

    // Queues one packet; false (dropped) unless connecting or online and the packet fits the
    // queue and the frame limit.
    bool send(const RelayKey& destination, std::span<const std::uint8_t> packet);

    // Tries again now: a waiting or replaced connection skips the rest of its wait; the waits
    // grow from their first steps again. Nothing happens to a live attempt.
    void restart();
    // Ends the connection and every attempt; no event is called afterwards.
    void stop();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace quorvi::p2p
