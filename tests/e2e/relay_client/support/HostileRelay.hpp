#pragma once

// A relay server of the tests that breaks the relay protocol in one chosen way, on loopback with
// a certificate of the test CA; it counts the connections it accepted, so that a test sees the
// client come back after each failure.

#include "tests/net/support/TestCertificates.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace quorvi::relaytest {

enum class HostileBehavior {
    no_tls,                   // plain bytes in place of the TLS handshake
    stalled_tls,              // accepts the connection and never answers
    upgrade_refused,          // answers the upgrade with 500
    no_challenge,             // upgrades, then stays silent
    garbage_challenge,        // upgrades, then a binary message that is no frame
    text_challenge,           // upgrades, then a text message
    packets_before_login_ok,  // a recv frame in place of the login's answer
    garbage_after_login,      // logs the client in, then a malformed frame
    oversized_after_login,    // logs the client in, then a 2 MiB message
    text_after_login,         // logs the client in, then a text message
};

class HostileRelay {
public:
    HostileRelay(HostileBehavior behavior, const nettest::CertificateFiles& cert);
    ~HostileRelay();
    HostileRelay(const HostileRelay&) = delete;
    HostileRelay& operator=(const HostileRelay&) = delete;

    std::string url() const;
    // TCP connections accepted so far.
    std::size_t connections() const { return connections_.load(); }

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    std::atomic<std::size_t> connections_{0};
    std::thread thread_;
};

}  // namespace quorvi::relaytest
