#pragma once

// A small internet in network namespaces for the peer-to-peer endpoint: a "public" node with
// quorvi-relay (a test-CA certificate the peers trust through SSL_CERT_FILE, STUN on UDP 7842)
// and coturn on two more addresses (so that a symmetric NAT shows), and two NAT routers with one
// peer node behind each ("a" behind router "ra", "b" behind router "rb"); optionally a second
// peer node "a2" on a's LAN, and the coordination-service fixture on the public node. Peers are
// quorvi_p2p_peer processes (or other programs) started in their node.
//
//   public 100.64.0.1 (relay :443, STUN :7842), 100.64.0.2 and .3 (coturn :3478), 100.64.0.4
//          (coordination service, when asked for)
//   ra 100.64.0.11 / 10.1.0.1  -- a 10.1.0.2, a2 10.1.0.3
//   rb 100.64.0.12 / 10.2.0.1  -- b 10.2.0.2

#include "tests/e2e/p2p/support/PeerProcess.hpp"
#include "tests/e2e/relay/support/RelayProcess.hpp"
#include "tests/net/support/CoordServer.hpp"
#include "tests/net/support/CoturnServer.hpp"
#include "tests/net/support/NetTopology.hpp"
#include "tests/net/support/TestCertificates.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvi::p2ptest {

enum class Nat { Cone, Symmetric };

struct NatLayout {
    Nat router_a = Nat::Cone;
    Nat router_b = Nat::Cone;
    bool second_peer_on_a = false;
    // Extra arguments of the relay (an access-token file, say).
    std::vector<std::string> relay_args{};
    // The peers' STUN servers are coturn's; off: none, so the relay's STUN on UDP 7842 is the
    // only one to tell the peers their public addresses.
    bool coturn_stun = true;
    // The coordination-service fixture on the public node.
    bool coordination = false;
};

inline constexpr const char* kRelayUrl = "https://100.64.0.1:443";
inline constexpr const char* kRouterAWan = "100.64.0.11";
inline constexpr const char* kRouterBWan = "100.64.0.12";

class NatWorld {
public:
    // Builds the topology and starts the relay and coturn. Throws std::runtime_error when a part
    // does not come up.
    explicit NatWorld(const NatLayout& layout);
    ~NatWorld();
    NatWorld(const NatWorld&) = delete;
    NatWorld& operator=(const NatWorld&) = delete;

    const std::string& ns(const std::string& node) const { return topology_.ns(node); }

    // A peer in `node` ("a", "a2", "b"): `host` or `dial TICKET`, with the relay setting of the
    // world unless `args` give their own, plus `args`.
    std::unique_ptr<PeerProcess> host(const std::string& node, std::vector<std::string> args = {});
    std::unique_ptr<PeerProcess> dial(const std::string& node, const std::string& ticket,
                                      std::vector<std::string> args = {});
    // What every program of the world runs with: trusted certificates, STUN servers.
    const std::map<std::string, std::string>& environment() const { return environment_; }
    // Any program in `node` with the world's environment (trusted certificates, STUN servers).
    std::unique_ptr<PeerProcess> run(const std::string& node, const std::string& program,
                                     std::vector<std::string> args);

    // The coordination fixture (the layout asked for it).
    nettest::CoordServer& coord() { return *coord_; }

    // Drops (or lets through again) every UDP datagram between the two routers' public
    // addresses, in router a's forwarding: the direct path between a and b, not the relay's TCP.
    void block_direct_path();
    void unblock_direct_path();

    // In router b's forwarding: what b's LAN sends to the public node passes only as UDP to
    // `udp_port`; TCP (the relay, the coordination service) and every other datagram (hole
    // punching, STUN) are dropped. A client on b then reaches a host on the public node at that
    // port alone.
    void only_udp_port_from_b_to_public(std::uint16_t udp_port);

    // SIGKILL: the relay vanishes without a word to its clients. start_relay brings it back on the
    // same address and port.
    void kill_relay();
    void start_relay();
    bool relay_running() const { return relay_.has_value(); }

private:
    std::unique_ptr<PeerProcess> peer(const std::string& node, std::vector<std::string> args);

    NatLayout layout_;
    nettest::NetTopology topology_;
    nettest::TestCertificates certs_;
    nettest::CertificateFiles relay_cert_;
    std::optional<relaytest::RelayProcess> relay_;
    std::optional<nettest::CoturnServer> coturn_;
    std::optional<nettest::CoordServer> coord_;
    std::map<std::string, std::string> environment_;
};

}  // namespace quorvi::p2ptest
