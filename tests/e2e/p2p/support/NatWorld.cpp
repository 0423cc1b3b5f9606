/*
 * Turns a NatLayout into a JSON topology of network namespaces, starts the servers in the "public"
 * node and launches programs in the others. Construction runs in a fixed order: the relay needs
 * its certificate, and the environment handed to each later process needs the CA file and coturn's
 * server list. After that, tests change the running world by killing or restarting the relay and
 * by adding nftables rules in a router's namespace.
 */
#include "tests/e2e/p2p/support/NatWorld.hpp"

#include <csignal>
#include <stdexcept>

namespace quorvi::p2ptest {

namespace {

// Yields a JSON object that topology_of splices in as a router's "masquerade" value. With
// "fully-random", netfilter picks random source ports, so one inner socket can show different
// ports to different destinations.
std::string masquerade(Nat nat) {
    return nat == Nat::Symmetric ? R"({"out": "wan", "mode": "fully-random"})" : R"({"out": "wan", "mode": ""})";
}

std::string topology_of(const NatLayout& layout) {
    std::string spec = R"({"nodes": {
  "public": {"links": {"wan": ["100.64.0.1/24", "100.64.0.2/24", "100.64.0.3/24", "100.64.0.4/24"]}},
  "ra": {"links": {"lana": ["10.1.0.1/24"], "wan": ["100.64.0.11/24"]}, "forward": true,
         "masquerade": )" + masquerade(layout.router_a) + R"(},
  "rb": {"links": {"lanb": ["10.2.0.1/24"], "wan": ["100.64.0.12/24"]}, "forward": true,
         "masquerade": )" + masquerade(layout.router_b) + R"(},
  "a": {"links": {"lana": ["10.1.0.2/24"]}, "routes": ["default via 10.1.0.1"]},)";
    // Spliced in between "a" and "b", so its trailing comma stays valid JSON; "b" has to remain
    // the last node.
    if (layout.second_peer_on_a) {
        spec += R"(
  "a2": {"links": {"lana": ["10.1.0.3/24"]}, "routes": ["default via 10.1.0.1"]},)";
    }
    spec += R"(
  "b": {"links": {"lanb": ["10.2.0.2/24"]}, "routes": ["default via 10.2.0.1"]}
}})";
    return spec;
}

void run_or_throw(const std::string& ns, const std::vector<std::string>& argv) {
    const auto result = nettest::run_command(ns, argv);
    if (result.status != 0) throw std::runtime_error(argv.front() + " failed: " + result.output);
}

}  // namespace

NatWorld::NatWorld(const NatLayout& layout) : layout_(layout), topology_(topology_of(layout)) {
    // The certificate names the IP address because kRelayUrl connects by address. It is kept in a
    // member so that a restarted relay presents the same one.
    relay_cert_ = certs_.server("relay", {}, {"100.64.0.1"}, false);
    start_relay();
    coturn_.emplace(ns("public"), std::vector<std::string>{"100.64.0.2", "100.64.0.3"});
    environment_ = {{"SSL_CERT_FILE", certs_.ca_file()},
                    {"QUORVI_STUN_SERVERS", layout.coturn_stun ? coturn_->server_list() : std::string()}};
    if (layout.coordination) coord_.emplace(ns("public"), "100.64.0.4", certs_.server("coord", {}, {"100.64.0.4"}, false));
}

// Members are destroyed in reverse order of declaration, so the servers go before the certificates
// and the topology they were started with.
NatWorld::~NatWorld() = default;

// Runs in the constructor and again after kill_relay, so it rebuilds the arguments from members
// each time. Calling it while a relay exists destroys that one first, as emplace does.
void NatWorld::start_relay() {
    std::vector<std::string> args = {"--cert", relay_cert_.cert, "--key", relay_cert_.key, "--threads", "2"};
    args.insert(args.end(), layout_.relay_args.begin(), layout_.relay_args.end());
    relay_.emplace(ns("public"), "100.64.0.1", std::move(args), 443);
}

void NatWorld::kill_relay() {
    if (!relay_) return;
    ::kill(relay_->process().pid(), SIGKILL);
    relay_->process().stop();
    relay_.reset();
}

std::unique_ptr<PeerProcess> NatWorld::peer(const std::string& node, std::vector<std::string> args) {
    bool has_relay = false;
    // Only an argument equal to "--relay" counts; "--relay=URL" would not, and the default pair
    // would be appended as well.
    for (const auto& a : args) has_relay = has_relay || a == "--relay";
    if (!has_relay) args.insert(args.end(), {"--relay", kRelayUrl});
    return std::make_unique<PeerProcess>(ns(node), args, environment_);
}

// Unlike peer, adds no relay setting: the arguments go through as given.
std::unique_ptr<PeerProcess> NatWorld::run(const std::string& node, const std::string& program,
                                           std::vector<std::string> args) {
    return std::make_unique<PeerProcess>(program, ns(node), args, environment_);
}

std::unique_ptr<PeerProcess> NatWorld::host(const std::string& node, std::vector<std::string> args) {
    args.insert(args.begin(), "host");
    return peer(node, std::move(args));
}

std::unique_ptr<PeerProcess> NatWorld::dial(const std::string& node, const std::string& ticket,
                                            std::vector<std::string> args) {
    args.insert(args.begin(), {"dial", ticket});
    return peer(node, std::move(args));
}

void NatWorld::block_direct_path() {
    const auto& router = ns("ra");
    run_or_throw(router, {"nft", "add", "table", "inet", "quorvi_block"});
    run_or_throw(router, {"nft", "add", "chain", "inet", "quorvi_block", "forward",
                          "{ type filter hook forward priority 0 ; policy accept ; }"});
    run_or_throw(router, {"nft", "add", "rule", "inet", "quorvi_block", "forward", "ip", "saddr", kRouterBWan,
                          "meta", "l4proto", "udp", "drop"});
    run_or_throw(router, {"nft", "add", "rule", "inet", "quorvi_block", "forward", "ip", "daddr", kRouterBWan,
                          "meta", "l4proto", "udp", "drop"});
}

void NatWorld::only_udp_port_from_b_to_public(std::uint16_t udp_port) {
    const auto& router = ns("rb");
    run_or_throw(router, {"nft", "add", "table", "inet", "quorvi_only"});
    run_or_throw(router, {"nft", "add", "chain", "inet", "quorvi_only", "forward",
                          "{ type filter hook forward priority 0 ; policy accept ; }"});
    run_or_throw(router, {"nft", "add", "rule", "inet", "quorvi_only", "forward", "iifname", "lanb", "ip", "daddr",
                          "100.64.0.0/24", "meta", "l4proto", "tcp", "drop"});
    run_or_throw(router, {"nft", "add", "rule", "inet", "quorvi_only", "forward", "iifname", "lanb", "ip", "daddr",
                          "100.64.0.0/24", "udp", "dport", "!=", std::to_string(udp_port), "drop"});
}

// Throws when block_direct_path has not run, since nft fails to delete a table that does not
// exist.
void NatWorld::unblock_direct_path() { run_or_throw(ns("ra"), {"nft", "delete", "table", "inet", "quorvi_block"}); }

}  // namespace quorvi::p2ptest
