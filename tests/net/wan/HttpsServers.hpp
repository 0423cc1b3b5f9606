#pragma once

// A "public" namespace of HTTPS responders for the HTTP client and relay probe tests, and a
// client namespace that reaches them. Each responder is started when a test first asks for it.
//
//   trusted     100.64.61.2   signed by the test CA for 100.64.61.2 and relay.test
//   self_signed 100.64.61.3   self-signed for 100.64.61.3
//   other_name  100.64.61.4   signed by the test CA for other.test only
//   p521        100.64.61.5   self-signed, ECDSA P-521 (a signature scheme relays may not use)
//   kDroppedUrl 100.64.61.2:9 TCP connection attempts dropped: the connect is never answered

#include "tests/net/support/HttpsPingServer.hpp"
#include "tests/net/support/NetTopology.hpp"
#include "tests/net/support/TestCertificates.hpp"
#include "tests/net/support/TestRuntime.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>

namespace quorvi::wan {

class HttpsServersTest : public ::testing::Test {
protected:
    static constexpr const char* kDroppedUrl = "https://100.64.61.2:9";

    void SetUp() override {
        if (!nettest::netns_available()) GTEST_SKIP() << "needs root for network namespaces";
        topology.emplace(R"({"nodes": {
          "relay":  {"links": {"pub": ["100.64.61.2/24", "100.64.61.3/24", "100.64.61.4/24", "100.64.61.5/24"]}},
          "client": {"links": {"pub": ["100.64.61.10/24"]}}
        }})");
        const auto dropped = nettest::run_command(
            topology->ns("relay"), {"nft", "add table inet quorvi_test; add chain inet quorvi_test in "
                                           "{ type filter hook input priority 0; }; "
                                           "add rule inet quorvi_test in tcp dport 9 drop"});
        ASSERT_EQ(dropped.status, 0) << dropped.output;
        certs.emplace();
        setenv("SSL_CERT_FILE", certs->ca_file().c_str(), 1);
        client_rt.emplace(topology->ns("client"));
    }

    // The base URL of a responder, started on first use.
    std::string url(const std::string& name) { return server(name).base_url(); }

    nettest::HttpsPingServer& server(const std::string& name) {
        auto& slot = servers[name];
        if (!slot) {
            nettest::CertificateFiles files;
            std::string ip;
            if (name == "trusted") {
                ip = "100.64.61.2";
                files = certs->server(name, {"relay.test"}, {ip}, false);
            } else if (name == "self_signed") {
                ip = "100.64.61.3";
                files = certs->server(name, {}, {ip}, true);
            } else if (name == "other_name") {
                ip = "100.64.61.4";
                files = certs->server(name, {"other.test"}, {}, false);
            } else {
                ip = "100.64.61.5";
                files = certs->server(name, {}, {ip}, true, "ecdsa", "secp521r1");
            }
            slot = std::make_unique<nettest::HttpsPingServer>(topology->ns("relay"), ip, files);
        }
        return *slot;
    }

    std::optional<nettest::NetTopology> topology;
    std::optional<nettest::TestCertificates> certs;
    std::map<std::string, std::unique_ptr<nettest::HttpsPingServer>> servers;
    std::optional<nettest::TestRuntime> client_rt;
};

}  // namespace quorvi::wan
