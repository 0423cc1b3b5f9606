#pragma once

// A relay client for tests and benchmarks, written directly on Beast: every call is synchronous
// with a time limit, so that a test reads as the exchange it checks. Each client has its own
// io_context and is used from one thread. Also usable as an attacker: raw bytes before or instead
// of TLS, raw HTTP requests, any WebSocket frame.

#include "core/identity/Ed25519Key.hpp"
#include "core/p2p/RelayFrame.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvi::relaytest {

struct RelayAddress {
    std::string ip;
    std::uint16_t port = 0;
    // The name the client dials: the Host header, the TLS name checked, and the host the login signs.
    std::string host;
    // Accept any certificate (for --self-signed relays); otherwise the trust store decides
    // (SSL_CERT_FILE) and the certificate must name `host`.
    bool insecure = false;
    // The local address the client connects from (empty: the system's choice), so that tests can
    // stand for clients of different source addresses on loopback (127.0.0.2, 127.0.0.3, ...).
    std::string source_ip;
};

struct UpgradeResult {
    unsigned status = 0;  // 101 when upgraded; 0 when no HTTP answer came
    std::string error;    // why, when not upgraded
};

// What a WebSocket read gave.
struct WsMessage {
    bool binary = true;
    std::vector<std::uint8_t> bytes;
};

class RelayTestClient {
public:
    explicit RelayTestClient(RelayAddress address, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    ~RelayTestClient();
    RelayTestClient(const RelayTestClient&) = delete;
    RelayTestClient& operator=(const RelayTestClient&) = delete;

    // Makes the connections made from now on take in little: the relay soon has to keep what it
    // sends, instead of the kernels' buffers taking megabytes of it (a reader that falls behind).
    void use_small_receive_buffer() { small_receive_buffer_ = true; }
    // TCP only; false when the connection fails.
    bool connect_tcp();
    // TCP and TLS.
    bool connect_tls();
    // Bytes on the TCP connection (no TLS) or inside TLS, whichever is up.
    bool write_raw(const std::string& bytes);
    // Whether the relay ended the connection (EOF, reset or TLS error) within the time limit.
    bool wait_closed_by_relay();
    // One HTTP request over TLS ("GET /path"), sent `pause` after the TLS handshake; the status
    // of the answer (0 for none).
    unsigned http_get(const std::string& path, std::chrono::milliseconds pause = {});

    // TLS, then the upgrade of `path` with the bearer token (none: no Authorization header).
    UpgradeResult upgrade(const std::string& path = "/relay", std::optional<std::string> token = std::nullopt);
    // upgrade() and the login with `key`; true once the relay confirmed it.
    bool connect_and_login(const identity::Ed25519SecretKey& key, std::optional<std::string> token = std::nullopt);

    // WebSocket messages, after upgrade(). read() gives none on time-out or close.
    bool write_message(const std::vector<std::uint8_t>& bytes, bool binary = true);
    std::optional<WsMessage> read();
    // The close code the relay sent, once a read saw the close (0: none).
    unsigned close_code() const;

    // A send frame with the packets to `peer`.
    bool send_packets(const p2p::RelayKey& peer, const std::vector<std::vector<std::uint8_t>>& packets);
    // The next recv frame's source and packets; none when anything else came.
    struct Received {
        p2p::RelayKey source{};
        std::vector<std::vector<std::uint8_t>> packets;
    };
    std::optional<Received> receive_packets();

    void set_timeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    RelayAddress address_;
    std::chrono::milliseconds timeout_;
    bool small_receive_buffer_ = false;
};

}  // namespace quorvi::relaytest
