#pragma once

// The network-namespace world of the peer-to-peer benchmarks: a "public" namespace with
// quorvi-relay (a certificate of a test CA, trusted through SSL_CERT_FILE) and coturn as the STUN
// servers, and two peers each behind a cone NAT router (plain masquerade), all joined by veth
// pairs and bridges. Nothing leaves the namespaces: the built-in public relays, STUN servers and
// coordination service are overridden before anything reads them. Needs root.

#include "tests/e2e/relay/support/RelayProcess.hpp"
#include "tests/net/support/CoturnServer.hpp"
#include "tests/net/support/NetTopology.hpp"
#include "tests/net/support/TestCertificates.hpp"

#include <cstdlib>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvi::bench {

class P2pNetWorld {
public:
    static constexpr const char* kRelayIp = "100.64.70.2";
    static constexpr const char* kStunIp2 = "100.64.70.3";
    static constexpr const char* kNatBPublic = "100.64.70.12";
    static constexpr const char* kPeerBLan = "10.70.2.2";

    P2pNetWorld() {
        // Only servers inside the topology: no public relay, a closed coordination port on loopback.
        setenv("QUORVI_PUBLIC_RELAYS", "", 1);
        setenv("QUORVI_COORD_URL", "https://127.0.0.1:1", 1);
        setenv("QUORVI_STUN_SERVERS", "", 1);
        topology_.emplace(kTopology);
        setenv("SSL_CERT_FILE", certs_.ca_file().c_str(), 1);
        const auto cert = certs_.server("relay", {"relay.quorvi.test"}, {kRelayIp}, false);
        coturn_.emplace(topology_->ns("public"), std::vector<std::string>{kRelayIp, kStunIp2});
        setenv("QUORVI_STUN_SERVERS", coturn_->server_list().c_str(), 1);
        relay_.emplace(topology_->ns("public"), kRelayIp,
                       std::vector<std::string>{"--cert", cert.cert, "--key", cert.key});
    }

    const std::string& ns(const char* node) const { return topology_->ns(node); }
    std::string relay_url() const { return "https://" + std::string(kRelayIp) + ":" + std::to_string(relay_->port()); }
    relaytest::RelayProcess& relay() { return *relay_; }

    // Drops UDP between the two NAT routers' public addresses (both directions, on router A), so
    // no direct path can form; the relay (TCP) and STUN stay reachable. `false` lifts it.
    void block_direct(bool on) {
        if (!on) {
            nft("nata", "delete table ip benchblock");
            return;
        }
        nft("nata", "add table ip benchblock");
        nft("nata", "add chain ip benchblock through { type filter hook forward priority 0 ; }");
        nft("nata", std::string("add rule ip benchblock through ip daddr ") + kNatBPublic + " meta l4proto udp drop");
        nft("nata", std::string("add rule ip benchblock through ip saddr ") + kNatBPublic + " meta l4proto udp drop");
    }

    // Forwards UDP `port` of router B's public address to the same port of peer B (a static port
    // forward for the plain QUIC engine, which does no hole punching).
    void forward_udp_to_peer_b(std::uint16_t port) {
        nft("natb", "add table ip benchforward");
        nft("natb", "add chain ip benchforward pre { type nat hook prerouting priority dstnat ; }");
        nft("natb", "add rule ip benchforward pre iifname \"pub\" udp dport " + std::to_string(port) + " dnat to " +
                        kPeerBLan);
    }

private:
    void nft(const char* node, const std::string& command) {
        const auto result = nettest::run_command(ns(node), {"nft", command});
        if (result.status != 0) throw std::runtime_error("nft " + command + " failed in " + node);
    }

    static constexpr const char* kTopology = R"({"nodes": {
  "public": {"links": {"pub": ["100.64.70.2/24", "100.64.70.3/24"]}},
  "nata":   {"links": {"lana": ["10.70.1.1/24"], "pub": ["100.64.70.11/24"]},
             "forward": true, "masquerade": {"out": "pub", "mode": ""}},
  "natb":   {"links": {"lanb": ["10.70.2.1/24"], "pub": ["100.64.70.12/24"]},
             "forward": true, "masquerade": {"out": "pub", "mode": ""}},
  "peera":  {"links": {"lana": ["10.70.1.2/24"]}, "routes": ["default via 10.70.1.1"]},
  "peerb":  {"links": {"lanb": ["10.70.2.2/24"]}, "routes": ["default via 10.70.2.1"]}
}})";

    std::optional<nettest::NetTopology> topology_;
    nettest::TestCertificates certs_;
    std::optional<nettest::CoturnServer> coturn_;
    std::optional<relaytest::RelayProcess> relay_;
};

}  // namespace quorvi::bench
