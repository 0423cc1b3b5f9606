/*
 * Gives a test fixture that runs one relay process at a time and hands out clients that dial it.
 * start_relay must come first, because address, client and logged_in take the port from the
 * running relay. TearDown then stops that relay and judges its output, so a test inherits these
 * checks without asking.
 */
#pragma once

// A relay on loopback with a certificate from a test CA that the clients trust, and helpers to
// make clients and keys.

#include "tests/e2e/relay/support/RelayProcess.hpp"
#include "tests/e2e/relay/support/RelayTestClient.hpp"
#include "tests/net/support/TestCertificates.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvi::relaytest {

// The 32 secret bytes are all equal to fill, so key_of(2) gives the same key pair wherever it is
// called.
inline identity::Ed25519SecretKey key_of(std::uint8_t fill) {
    std::array<std::uint8_t, 32> secret;
    secret.fill(fill);
    return identity::Ed25519SecretKey::from_secret_bytes(secret);
}

class RelayTestBase : public ::testing::Test {
protected:
    void start_relay(std::vector<std::string> args = {}) {
        if (!certs_) {
            certs_.emplace();
            setenv("SSL_CERT_FILE", certs_->ca_file().c_str(), 1);
            cert_ = certs_->server("relay", {"localhost"}, {"127.0.0.1"}, false);
        }
        args.insert(args.end(), {"--cert", cert_.cert, "--key", cert_.key, "--threads", "2"});
        // Only the exact separate word "--stun-port" counts; without it STUN is switched off.
        if (std::find(args.begin(), args.end(), "--stun-port") == args.end()) args.push_back("--no-stun");
        relay_.emplace("", "127.0.0.1", std::move(args));
    }

    // The relay ends cleanly on SIGTERM, and (in the sanitizer build) its sanitizers found nothing.
    void TearDown() override {
        if (!relay_) return;
        relay_->process().stop();
        const auto out = relay_->process().output();
        EXPECT_NE(out.find("stopped"), std::string::npos) << out;
        EXPECT_EQ(out.find("ERROR: "), std::string::npos) << out;
        EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
    }

    RelayAddress address(bool insecure = false) const { return {"127.0.0.1", relay_->port(), "127.0.0.1", insecure, ""}; }

    std::unique_ptr<RelayTestClient> client() const { return std::make_unique<RelayTestClient>(address()); }

    // A failed login is recorded but the client is still returned, since ASSERT needs a void
    // function.
    std::unique_ptr<RelayTestClient> logged_in(const identity::Ed25519SecretKey& key,
                                               std::optional<std::string> token = std::nullopt) const {
        auto c = client();
        EXPECT_TRUE(c->connect_and_login(key, std::move(token)));
        return c;
    }

    // Destroyed in reverse order: the relay goes before the certificates it was started with.
    std::optional<nettest::TestCertificates> certs_;
    nettest::CertificateFiles cert_;
    std::optional<RelayProcess> relay_;
};

}  // namespace quorvi::relaytest
