// Multicast DNS discovery between network namespaces joined by a bridge: our own advertisement
// and browse against each other, against python-zeroconf, and under hostile packets. Every
// responder and browser runs inside the test's namespaces, limited to their "lan" interface.

#include "core/discovery/DiscoveryService.hpp"
#include "core/discovery/DnsMessage.hpp"
#include "core/discovery/MdnsBrowser.hpp"
#include "core/wan/InterfaceAddresses.hpp"
#include "tests/net/support/LineProcess.hpp"
#include "tests/net/support/NetTopology.hpp"
#include "tests/net/support/ZeroconfPeer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvi::discovery {
namespace {

namespace ip = boost::asio::ip;
using namespace std::chrono_literals;

constexpr const char* kTopology = R"({"nodes": {
  "a": {"links": {"lan": ["10.92.0.2/24", "fd92::2/64"]}},
  "b": {"links": {"lan": ["10.92.0.3/24", "fd92::3/64"]}}
}})";

constexpr const char* kDeviceId = "1a2b3c4d-5e6f-4a0b-8c0d-0123456789ab";
constexpr const char* kEndpointId = "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";

MdnsOptions lan_only() { return MdnsOptions{{"lan"}}; }

class DiscoveryNetTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!nettest::netns_available()) GTEST_SKIP() << "needs root for network namespaces";
        topology.emplace(kTopology);
    }

    // A discovery service created inside a node's namespace (its threads stay there).
    std::unique_ptr<DiscoveryService> service_in(const char* node, std::optional<std::string> browse_as = std::nullopt,
                                                 bool browse = false) {
        nettest::NetnsScope in(topology->ns(node));
        auto s = DiscoveryService::create(lan_only());
        EXPECT_TRUE(s) << s.error().to_string();
        if (!s) return nullptr;
        if (browse) {
            auto r = (*s)->start_browsing(std::move(browse_as));
            EXPECT_TRUE(r) << r.error().to_string();
        }
        return std::move(*s);
    }

    // Waits up to `timeout` until `ok` holds for the service's peer list.
    static bool wait_for(const DiscoveryService& s, const std::function<bool(const std::vector<DiscoveredPeer>&)>& ok,
                         std::chrono::milliseconds timeout = 5000ms) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::uint64_t seen = s.peers().generation();
        for (;;) {
            if (ok(s.list_peers())) return true;
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) return false;
            seen = s.peers().wait_change(seen, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
        }
    }

    static bool lists(const std::vector<DiscoveredPeer>& peers, const std::string& id,
                      const std::function<bool(const DiscoveredPeer&)>& also = nullptr) {
        return std::any_of(peers.begin(), peers.end(), [&](const auto& p) { return p.device_id == id && (!also || also(p)); });
    }

    std::vector<ip::address> lan_addresses(const char* node) {
        nettest::NetnsScope in(topology->ns(node));
        std::vector<ip::address> out;
        const auto list = wan::list_interface_addresses();
        if (!list) return out;
        for (const auto& a : *list) {
            if (a.name == "lan") out.push_back(a.address);
        }
        return out;
    }

    void ip_in(const char* node, std::vector<std::string> args) {
        args.insert(args.begin(), "ip");
        ASSERT_EQ(nettest::run_command(topology->ns(node), args).status, 0);
    }

    // The forger program run in a node's namespace: its one JSON line.
    nlohmann::json forge(const char* node, std::vector<std::string> args) {
        std::vector<std::string> argv{"ip", "netns", "exec", topology->ns(node), QUORVI_MDNS_FORGER};
        argv.insert(argv.end(), args.begin(), args.end());
        nettest::LineProcess forger(argv);
        const auto line = forger.read_line(30s);
        EXPECT_EQ(forger.wait_exit(30s), 0);
        if (!line) {
            ADD_FAILURE() << "no output from the forger";
            return nlohmann::json::object();
        }
        return nlohmann::json::parse(*line);
    }

    std::optional<nettest::NetTopology> topology;
};

bool has_address(const DiscoveredPeer& p, const char* a) {
    return std::find(p.addresses.begin(), p.addresses.end(), ip::make_address(a)) != p.addresses.end();
}

TEST_F(DiscoveryNetTest, AdvertisedDeviceIsListedFollowsAddressChangesAndGoesOnWithdrawal) {
    auto b = service_in("b", std::string("b-own-id"), true);
    auto a = service_in("a");
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->advertise_ext(kDeviceId, "Büro", "macos", 4433, "123456789", kEndpointId));
    EXPECT_EQ(a->registered_name(), "quorvi-1a2b3c4d._quorvi._udp.local.");
    ASSERT_TRUE(wait_for(*b, [](const auto& peers) { return lists(peers, kDeviceId); }));

    // Exactly the peer's JSON: its lan addresses, own subnet first, link-local last.
    std::string link_local;
    for (const auto& addr : lan_addresses("a")) {
        if (addr.is_v6() && addr.to_v6().is_link_local()) link_local = addr.to_string();
    }
    ASSERT_FALSE(link_local.empty());
    const auto peer = *b->find_peer_by_code_or_id("123 456 789");
    EXPECT_EQ(to_json(peer), std::string(R"({"device_id":")") + kDeviceId +
                                 R"(","device_name":"Büro","os":"macos","addresses":["10.92.0.2","fd92::2",")" +
                                 link_local + R"("],"port":4433,"protocol_version":1,"device_code":"123456789",)" +
                                 R"("endpoint_id":")" + kEndpointId + R"("})");

    // An address added inside A's namespace appears, and goes again when removed.
    ip_in("a", {"addr", "add", "10.92.0.12/24", "dev", "lan"});
    EXPECT_TRUE(wait_for(*b, [](const auto& peers) {
        return lists(peers, kDeviceId, [](const auto& p) { return has_address(p, "10.92.0.12"); });
    }));
    ip_in("a", {"addr", "del", "10.92.0.12/24", "dev", "lan"});
    EXPECT_TRUE(wait_for(*b, [](const auto& peers) {
        return lists(peers, kDeviceId, [](const auto& p) { return !has_address(p, "10.92.0.12"); });
    }));

    // Destroying the service withdraws the advertisement.
    a.reset();
    EXPECT_TRUE(wait_for(*b, [](const auto& peers) { return peers.empty(); }));
    // A new service starts with an empty table.
    b.reset();
    auto again = service_in("b");
    EXPECT_TRUE(again->list_peers().empty());
}

TEST_F(DiscoveryNetTest, DeviceNeverListsItselfAndSharesThePortWithAnotherResponder) {
    auto a = service_in("a", std::string(kDeviceId), true);
    auto b = service_in("b");
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->advertise_ext(kDeviceId, "self", "macos", 1, "", ""));
    ASSERT_TRUE(b->advertise_ext("b0b0b0b0-1", "other", "macos", 2, "", ""));
    ASSERT_TRUE(wait_for(*a, [](const auto& peers) { return lists(peers, "b0b0b0b0-1"); }));
    EXPECT_EQ(a->list_peers().size(), 1u);
    // A second responder in the same namespace shares port 5353 and sees both devices.
    auto neighbour = service_in("a", std::string("neighbour"), true);
    ASSERT_TRUE(neighbour);
    EXPECT_TRUE(wait_for(*neighbour, [](const auto& peers) {
        return lists(peers, kDeviceId) && lists(peers, "b0b0b0b0-1");
    }));
}

// The next JSON event of the script with the given kind and name.
std::optional<nlohmann::json> next_event(nettest::LineProcess& p, const std::string& kind, const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + 8s;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto line = p.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
        if (!line) return std::nullopt;
        auto j = nlohmann::json::parse(*line);
        if (j["event"] == kind && (name.empty() || j.value("name", "") == name)) return j;
    }
    return std::nullopt;
}

TEST_F(DiscoveryNetTest, ZeroconfSeesOurAdvertisementWithTxtInOrderAndItsGoodbye) {
    nettest::LineProcess zc({"ip", "netns", "exec", topology->ns("b"), "/usr/bin/python3", nettest::zeroconf_peer_script(), "browse", "10.92.0.3"});
    auto a = service_in("a");
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->advertise_ext(kDeviceId, "Desk", "macos", 4433, "123456789", kEndpointId));
    const std::string full = "quorvi-1a2b3c4d._quorvi._udp.local.";
    const auto added = next_event(zc, "added", full);
    ASSERT_TRUE(added);
    EXPECT_EQ((*added)["port"], 4433);
    nlohmann::json txt = nlohmann::json::array();
    for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
             {"v", "1"}, {"id", kDeviceId}, {"name", "Desk"}, {"os", "macos"}, {"code", "123456789"}, {"pk", kEndpointId}}) {
        txt.push_back(nlohmann::json::array({k, v}));
    }
    EXPECT_EQ((*added)["txt"], txt);
    a.reset();
    EXPECT_TRUE(next_event(zc, "removed", full));
}

TEST_F(DiscoveryNetTest, WeListZeroconfsServiceAndFollowItsGoodbye) {
    auto a = service_in("a", std::nullopt, true);
    ASSERT_TRUE(a);
    nettest::LineProcess zc({"ip", "netns", "exec", topology->ns("b"), "/usr/bin/python3", nettest::zeroconf_peer_script(), "publish",
                              "10.92.0.3", "zc-peer", "7000", "v=+2", "id=zc-id-1", "name=Zeroconf", "os=linux",
                              "code=987654321"});
    ASSERT_TRUE(next_event(zc, "published", ""));
    ASSERT_TRUE(wait_for(*a, [](const auto& peers) { return lists(peers, "zc-id-1"); }));
    EXPECT_EQ(to_json(a->list_peers()),
              R"([{"device_id":"zc-id-1","device_name":"Zeroconf","os":"linux","addresses":["10.92.0.3"],"port":7000,)"
              R"("protocol_version":2,"device_code":"987654321","endpoint_id":""}])");
    zc.write_line("withdraw");
    ASSERT_TRUE(next_event(zc, "withdrawn", ""));
    EXPECT_TRUE(wait_for(*a, [](const auto& peers) { return peers.empty(); }));
}

// A plain UDP socket in a namespace that sends raw datagrams to the multicast DNS group.
class RawSender {
public:
    explicit RawSender(const std::string& ns) {
        nettest::NetnsScope in(ns);
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        ip_mreqn m{};
        m.imr_ifindex = static_cast<int>(if_nametoindex("lan"));
        ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &m, sizeof m);
    }
    ~RawSender() { ::close(fd_); }
    void send(std::span<const std::uint8_t> bytes) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(5353);
        to.sin_addr.s_addr = htonl(0xE00000FB);
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

private:
    int fd_ = -1;
};

std::vector<std::uint8_t> announcement(int i, bool resolvable) {
    using namespace dns;
    const Name type = *Name::from_string("_quorvi._udp.local.");
    const Name inst = type.prefixed({"flood-" + std::to_string(i)});
    const Name host = *Name::from_string("flood-" + std::to_string(i) + ".local.");
    Message m;
    m.flags = kFlagResponse | kFlagAuthoritative;
    m.answers.push_back({type, type::PTR, kClassIn, false, 4500, PtrData{inst}});
    if (resolvable) {
        m.additionals.push_back({inst, type::SRV, kClassIn, true, 120, SrvData{0, 0, 1, host}});
        m.additionals.push_back({inst, type::TXT, kClassIn, true, 4500, TxtData{{"id=flood-" + std::to_string(i)}}});
        m.additionals.push_back({host, type::A, kClassIn, true, 120,
                                 AData{{10, 92, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)}}});
    }
    return *write_message(m);
}

TEST_F(DiscoveryNetTest, HostilePacketsNeitherCrashNorGrowTheTable) {
    auto b = service_in("b", std::string("b-id"), true);
    ASSERT_TRUE(b);
    ASSERT_TRUE(b->advertise_ext("b-id", "target", "macos", 1, "", ""));  // its responder is a target too
    RawSender attacker(topology->ns("a"));
    const std::filesystem::path corpus = std::string(QUORVI_SOURCE_DIR) + "/fuzz/corpus/dns_message";
    for (const auto& f : std::filesystem::directory_iterator(corpus)) {
        std::ifstream in(f.path(), std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        attacker.send(bytes);
    }
    // Oversized TXT: a record of 8,000 bytes in 32 strings.
    {
        using namespace dns;
        Message m;
        m.flags = kFlagResponse;
        const Name inst = *Name::from_string("big._quorvi._udp.local.");
        m.answers.push_back({*Name::from_string("_quorvi._udp.local."), type::PTR, kClassIn, false, 4500, PtrData{inst}});
        m.answers.push_back({inst, type::TXT, kClassIn, true, 4500, TxtData{std::vector<std::string>(32, std::string(250, 'x'))}});
        attacker.send(*write_message(m));
    }
    // 10,000 distinct names that never resolve, then a real device: it is still found.
    for (int i = 0; i < 10000; ++i) attacker.send(announcement(i, false));
    auto a = service_in("a");
    ASSERT_TRUE(a->advertise_ext(kDeviceId, "real", "macos", 4433, "", ""));
    EXPECT_TRUE(wait_for(*b, [](const auto& peers) { return lists(peers, kDeviceId); }, 8000ms));
    // 10,000 distinct names that resolve: the table stays within its bound.
    for (int i = 0; i < 10000; ++i) attacker.send(announcement(i, true));
    EXPECT_FALSE(wait_for(*b, [](const auto& peers) { return peers.size() > BrowseLimits{}.max_instances; }, 3000ms));
    EXPECT_LE(b->list_peers().size(), BrowseLimits{}.max_instances);
    EXPECT_GT(b->list_peers().size(), 100u);  // the flood did arrive; the bound is what held it
    EXPECT_TRUE(lists(b->list_peers(), kDeviceId));
}

}  // namespace
}  // namespace quorvi::discovery

namespace quorvi::discovery {
namespace {

// A's lan interface also carries an address of another network, which B routes back through A:
// a query from it would get its answer, a service announced from it would be taken. Neither
// happens; from A's address on the link both do.
TEST_F(DiscoveryNetTest, OffLinkQueriesGoUnansweredAndOffLinkAnnouncementsUnlisted) {
    auto b = service_in("b", std::string("b-id"), true);
    ASSERT_TRUE(b);
    ASSERT_TRUE(b->advertise_ext("b-id", "target", "macos", 1, "123456789", kEndpointId));
    ip_in("a", {"addr", "add", "203.0.113.9/32", "dev", "lan"});
    ip_in("b", {"route", "add", "203.0.113.0/24", "via", "10.92.0.2"});

    const auto near = forge("a", {"query", "--from", "10.92.0.2", "--to", "10.92.0.3", "--first-answer", "1"});
    EXPECT_GT(near.value("received", 0), 0) << near.dump();
    const auto far = forge("a", {"query", "--from", "203.0.113.9", "--to", "10.92.0.3"});
    EXPECT_EQ(far.value("received", -1), 0) << far.dump();

    forge("a", {"announce", "--from", "203.0.113.9", "--interface", "lan", "--name", "far", "--id", "far-id",
                "--address", "10.92.0.2"});
    forge("a", {"announce", "--from", "10.92.0.2", "--interface", "lan", "--name", "near", "--id", "near-id"});
    // Both arrived on the same socket in this order: once the second is listed, the first was seen.
    ASSERT_TRUE(wait_for(*b, [](const auto& peers) { return lists(peers, "near-id"); }));
    EXPECT_FALSE(lists(b->list_peers(), "far-id"));
}

// 600 resolvable fake services with the largest lifetime, from a second address of A's, then a
// real device from A's first address: it is listed.
TEST_F(DiscoveryNetTest, ANewDeviceIsListedAfterAFloodOfFakeServices) {
    auto b = service_in("b", std::string("b-id"), true);
    ASSERT_TRUE(b);
    ip_in("a", {"addr", "add", "10.92.0.66/24", "dev", "lan"});
    const auto sent = forge("a", {"announce", "--from", "10.92.0.66", "--interface", "lan", "--name", "fake", "--id",
                                  "fake-id", "--count", "600", "--ttl", "4294967295", "--gap-us", "1000"});
    EXPECT_EQ(sent.value("sent", 0), 600) << sent.dump();
    // The flood arrived (at least one sender's share of it is listed) before the real device speaks.
    ASSERT_TRUE(wait_for(*b, [](const auto& peers) { return peers.size() >= BrowseLimits{}.max_per_source; }, 8000ms))
        << b->list_peers().size() << " listed";
    auto a = service_in("a");
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->advertise_ext(kDeviceId, "real", "macos", 4433, "", ""));
    EXPECT_TRUE(wait_for(*b, [](const auto& peers) { return lists(peers, kDeviceId); }, 8000ms));
    EXPECT_LE(b->list_peers().size(), BrowseLimits{}.max_instances);
}

// A forged announcement of a listed device's id with another key, port and address, from a
// second address of A's: the device's entry keeps its key and addresses and is what its id and
// code find; the forged one is listed beside it, marked, and found only by its own key.
TEST_F(DiscoveryNetTest, AnAnnouncementWithAnotherKeyForAListedIdDoesNotReplaceIt) {
    auto b = service_in("b", std::string("b-id"), true);
    auto a = service_in("a");
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->advertise_ext(kDeviceId, "real", "macos", 4433, "123456789", kEndpointId));
    ASSERT_TRUE(wait_for(*b, [](const auto& peers) { return lists(peers, kDeviceId); }));
    ip_in("a", {"addr", "add", "10.92.0.77/24", "dev", "lan"});
    const std::string forged_key(64, 'e');
    forge("a", {"announce", "--from", "10.92.0.77", "--interface", "lan", "--name", "quorvi-evil", "--id", kDeviceId,
                "--key", forged_key, "--port", "5555", "--address", "10.92.0.99"});
    ASSERT_TRUE(wait_for(*b, [](const auto& peers) { return peers.size() == 2; })) << to_json(b->list_peers());
    for (const char* query : {kDeviceId, "123456789"}) {
        const auto found = b->find_peer_by_code_or_id(query);
        ASSERT_TRUE(found) << query;
        EXPECT_EQ(found->endpoint_id, kEndpointId) << query;
        EXPECT_EQ(found->port, 4433) << query;
        EXPECT_TRUE(has_address(*found, "10.92.0.2")) << to_json(*found);
        EXPECT_FALSE(has_address(*found, "10.92.0.99")) << to_json(*found);
        EXPECT_FALSE(found->key_conflict);
    }
    const auto forged = b->find_peer_by_code_or_id(forged_key);
    ASSERT_TRUE(forged);
    EXPECT_TRUE(forged->key_conflict);
    EXPECT_EQ(forged->port, 5555);
    EXPECT_TRUE(has_address(*forged, "10.92.0.99")) << to_json(*forged);
}

}  // namespace
}  // namespace quorvi::discovery
