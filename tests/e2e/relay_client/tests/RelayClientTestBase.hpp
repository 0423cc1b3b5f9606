#pragma once

// quorvi-relay processes on loopback with certificates of a test CA that the clients trust
// (SSL_CERT_FILE), and the keys and relay entries the relay client tests use.

#include "tests/e2e/relay/support/RelayProcess.hpp"
#include "tests/e2e/relay_client/support/RelayClientHarness.hpp"
#include "tests/net/support/TestCertificates.hpp"

#include "core/wan/RelayConfig.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvi::relaytest {

inline identity::Ed25519SecretKey client_key(std::uint8_t fill) {
    std::array<std::uint8_t, 32> secret;
    secret.fill(fill);
    return identity::Ed25519SecretKey::from_secret_bytes(secret);
}

inline wan::RelayConfig relay_config(const std::string& url, const std::string& token = "") {
    return wan::build_relay_config(*wan::RelayUrl::parse(url), std::nullopt, token);
}

inline bool all_online(const std::vector<p2p::RelayConnectionStatus>& statuses) {
    return !statuses.empty() && std::ranges::all_of(statuses, [](const auto& s) {
        return s.state == p2p::RelayConnectionState::online;
    });
}

class RelayClientTestBase : public ::testing::Test {
protected:
    nettest::TestCertificates& certs() {
        if (!certs_) {
            certs_.emplace();
            setenv("SSL_CERT_FILE", certs_->ca_file().c_str(), 1);
            cert_ = certs_->server("relay", {"localhost"}, {"127.0.0.1"}, false);
        }
        return *certs_;
    }

    const nettest::CertificateFiles& relay_cert() {
        certs();
        return cert_;
    }

    // A relay with the test CA's certificate (or --self-signed when `args` ask for it).
    RelayProcess& start_relay(std::vector<std::string> args = {}) {
        certs();
        if (std::ranges::find(args, "--self-signed") == args.end()) {
            args.insert(args.end(), {"--cert", cert_.cert, "--key", cert_.key});
        }
        args.insert(args.end(), {"--threads", "2", "--no-stun"});
        relays_.push_back(std::make_unique<RelayProcess>("", "127.0.0.1", std::move(args)));
        return *relays_.back();
    }

    static std::string url_of(const RelayProcess& relay) { return "https://127.0.0.1:" + std::to_string(relay.port()); }

    // SIGKILL: the relay vanishes without closing anything itself.
    void kill_relay(RelayProcess& relay) {
        ::kill(relay.process().pid(), SIGKILL);
        relay.process().stop();
        std::erase_if(relays_, [&](const auto& r) { return r.get() == &relay; });
    }

    // Every relay still running ends cleanly on SIGTERM.
    void TearDown() override {
        for (auto& relay : relays_) {
            relay->process().stop();
            const auto out = relay->process().output();
            EXPECT_NE(out.find("stopped"), std::string::npos) << out;
            EXPECT_EQ(out.find("ERROR: "), std::string::npos) << out;
        }
    }

    std::optional<nettest::TestCertificates> certs_;
    nettest::CertificateFiles cert_;
    std::vector<std::unique_ptr<RelayProcess>> relays_;
};

}  // namespace quorvi::relaytest
