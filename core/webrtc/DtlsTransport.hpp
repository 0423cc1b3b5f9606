#pragma once

// DTLS 1.2 (OpenSSL) over datagram queues: the handshake as client or server with a self-signed
// ECDSA certificate on both sides (the server requires the client's), any chain accepted and the
// peer's leaf checked against the fingerprint the SDP announced; then application data both ways.
// MTU 1200 without path MTU queries; retransmissions run from the caller's timeouts.

#include "core/webrtc/DatagramBio.hpp"
#include "core/webrtc/DtlsCertificate.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <openssl/ssl.h>

namespace quorvi::webrtc {

enum class DtlsRole { Client, Server };

class DtlsTransport {
public:
    static std::expected<std::unique_ptr<DtlsTransport>, std::string> create(const DtlsCertificate& certificate,
                                                                           DtlsRole role,
                                                                           const CertificateFingerprint& peer_fingerprint);
    ~DtlsTransport();
    DtlsTransport(const DtlsTransport&) = delete;
    DtlsTransport& operator=(const DtlsTransport&) = delete;

    // Starts the handshake (the client's first flight; nothing for a server).
    std::expected<void, std::string> start();
    // Feeds one received datagram. An error is fatal: the handshake failed or the peer's
    // certificate is not the announced one.
    std::expected<void, std::string> handle_datagram(std::span<const std::uint8_t> datagram);
    // Retransmits a flight when its timer ran out.
    std::expected<void, std::string> handle_timeout();
    // Time left until the retransmission timer runs out; none when no timer runs.
    std::optional<std::chrono::microseconds> timeout_remaining() const;
    // Sends one record of application data; only once connected.
    std::expected<void, std::string> send(std::span<const std::uint8_t> data);

    std::optional<std::vector<std::uint8_t>> poll_datagram();
    std::optional<std::vector<std::uint8_t>> poll_received();

    bool connected() const { return connected_; }
    bool closed() const { return closed_; }

private:
    DtlsTransport() = default;
    std::expected<void, std::string> advance();

    DatagramQueues queues_;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    CertificateFingerprint peer_fingerprint_{};
    bool started_ = false;
    bool connected_ = false;
    bool closed_ = false;
    std::deque<std::vector<std::uint8_t>> received_;
    std::array<std::uint8_t, 16384 + 256> read_buffer_{};  // one record's plaintext
};

}  // namespace quorvi::webrtc
