// quorvi-cli connect, every kind of target, against quorvi-cli host behind router a with its WAN
// side on (the coordination fixture and the relay on the public node). Clients run behind router
// b (across the internet) or on a's LAN (node a2); the status texts each prints are compared with
// the expected lists.

#include "tests/e2e/p2p/support/NatWorld.hpp"

#include "core/identity/DeviceCode.hpp"
#include "core/wan/QuorviTicket.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace quorvi::p2ptest {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr const char* kSmartHostPin = "135790";
constexpr const char* kSmartExitAuthRejected = "3";

Json read_identity_json(const std::filesystem::path& path) {
    std::ifstream file(path);
    return Json::parse(file);
}

// The texts after "] status: " of a quorvi-cli transcript, in order.
std::vector<std::string> status_texts(const PeerProcess& process) {
    std::vector<std::string> out;
    const std::string marker = "] status: ";
    for (const auto& line : process.lines()) {
        if (const auto at = line.find(marker); at != std::string::npos) out.push_back(line.substr(at + marker.size()));
    }
    return out;
}

bool any_text_has(const std::vector<std::string>& texts, const std::string& part) {
    for (const auto& t : texts) {
        if (t.find(part) != std::string::npos) return true;
    }
    return false;
}

// The connection string a quorvi-cli host printed, waiting for it when it has not come out yet.
std::string connection_string_of(PeerProcess& host) {
    const std::string marker = "] connection string: quorvi://";
    for (const auto& line : host.lines()) {
        if (line.find(marker) != std::string::npos) return line.substr(line.find("quorvi://"));
    }
    const auto line = host.wait_containing(marker, 20s);
    return line ? line->substr(line->find("quorvi://")) : std::string();
}

class SmartConnectE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!nettest::netns_available()) GTEST_SKIP() << "needs root for network namespaces";
        world_.emplace(NatLayout{.router_a = nat(), .router_b = nat(), .second_peer_on_a = true,
                                 .coordination = true});
        world_->coord().control({{"pins", {{"*", kSmartHostPin}}}});
        dir_ = std::filesystem::temp_directory_path() / ("quorvi-smart-connect-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        host_ = world_->run(host_node(), QUORVI_CLI,
                            {"host", "--port", "39481", "--pin", kSmartHostPin, "--config-dir", (dir_ / "host").string(),
                             "--wan", "--coord-url", world_->coord().base_url(), "--relay", kRelayUrl});
        ASSERT_TRUE(host_->wait_containing("] coord status: 跨网就绪（寻址服务 + 中继在线）", 30s)) << host_->transcript();
        // The string may come out after the ready status.
        ticket_ = connection_string_of(*host_);
        ASSERT_FALSE(ticket_.empty()) << host_->transcript();
        for (const auto& line : host_->lines()) {
            if (const auto at = line.find("] key fingerprint "); at != std::string::npos) {
                host_key_ = line.substr(at + std::strlen("] key fingerprint "));
            }
        }
        ASSERT_EQ(host_key_.size(), 64u) << host_->transcript();
        const auto identity = read_identity_json(dir_ / "host" / "identity.json");
        device_id_ = identity["device_id"];
        device_code_ = identity["device_code"];
        device_name_ = identity["device_name"];
    }
    // Where the host runs: behind router a unless a test says otherwise.
    virtual std::string host_node() const { return "a"; }
    // The routers' kind.
    virtual Nat nat() const { return Nat::Cone; }

    void TearDown() override {
        // quorvi-cli host stops on SIGTERM and ends cleanly.
        if (host_) {
            EXPECT_EQ(host_->stop(), 0) << host_->transcript();
        }
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // quorvi-cli connect in `node` with a configuration directory of its own (`client`), the
    // fixture as coordination service and the relay as its public one; it leaves after the
    // host's first video frame.
    std::unique_ptr<PeerProcess> connect(const std::string& node, const std::string& client,
                                         std::vector<std::string> args) {
        std::vector<std::string> argv = {"QUORVI_COORD_URL=" + world_->coord().base_url(),
                                         std::string("QUORVI_PUBLIC_RELAYS=") + kRelayUrl, QUORVI_CLI, "connect"};
        argv.insert(argv.end(), args.begin(), args.end());
        for (const char* extra : {"--config-dir"}) argv.push_back(extra);
        argv.push_back((dir_ / client).string());
        argv.push_back("--frames");
        argv.push_back("1");
        return world_->run(node, "env", argv);
    }

    // Waits for the client's end: its "connected" or "connect failed" text.
    static std::string outcome(PeerProcess& client) {
        const auto end = client.wait_containing("] status: connect", 45s);
        return end ? end->substr(end->find("] status: ") + 10) : std::string();
    }

    std::optional<NatWorld> world_;
    std::filesystem::path dir_;
    std::unique_ptr<PeerProcess> host_;
    std::string ticket_;
    std::string host_key_;  // the key fingerprint the host printed
    std::string device_id_;
    std::string device_code_;
    std::string device_name_;
};

TEST_F(SmartConnectE2eTest, EveryTargetKind) {
    const std::string formatted = identity::format_device_code(device_code_);
    const std::string connected = "connected to host: " + device_name_ + " (";

    const std::string first_contact = "] core info: first contact with host ";
    // Device code through the fixture, across the two NATs: the service chose the host, so its
    // key is shown, the one the host printed.
    {
        auto client = connect("b", "far", {device_code_, "--pin", kSmartHostPin});
        const auto end = outcome(*client);
        EXPECT_TRUE(end.starts_with(connected)) << client->transcript();
        const auto texts = status_texts(*client);
        ASSERT_FALSE(texts.empty()) << client->transcript();
        EXPECT_EQ(texts.front(), "正在连接寻址服务验证设备码 " + formatted + "...") << client->transcript();
        EXPECT_EQ(client->quit(), 0) << client->transcript();
        // Logged as the host is recorded, before the connected text.
        EXPECT_TRUE(any_text_has(client->lines(), first_contact + device_name_ + " (" + device_id_ +
                                                      ") by device code " + formatted +
                                                      ", as the coordination service named it: key fingerprint " +
                                                      host_key_))
            << client->transcript();
    }
    // The same host again by its device id, and by its code: a trusted device now, its key known.
    for (const auto& target : {device_id_, device_code_}) {
        auto client = connect("b", "far", {target, "--pin", kSmartHostPin});
        EXPECT_TRUE(outcome(*client).starts_with(connected)) << client->transcript();
        if (target == device_id_) {
            EXPECT_EQ(status_texts(*client).front(), "正在查询已信任设备 " + device_name_ + " 的最新在线地址...")
                << client->transcript();
        }
        client->quit();
        for (const auto& line : client->lines()) EXPECT_EQ(line.find(first_contact), std::string::npos) << line;
    }
    // By endpoint id: the relay and hole punching alone.
    {
        const auto ticket = wan::QuorviTicket::decode(ticket_);
        ASSERT_TRUE(ticket);
        auto client = connect("b", "by-key", {ticket->endpoint_id, "--pin", kSmartHostPin});
        EXPECT_TRUE(outcome(*client).starts_with(connected)) << client->transcript();
        EXPECT_EQ(status_texts(*client).front(), "正在准备对端公钥直连与加密中继路由...") << client->transcript();
        client->quit();
        EXPECT_TRUE(any_text_has(client->lines(), first_contact + device_name_ + " (" + device_id_ +
                                                      "): key fingerprint " + host_key_))
            << client->transcript();
    }
    // The connection string on the host's own LAN: the LAN candidate wins.
    {
        auto client = connect("a2", "near", {ticket_, "--pin", kSmartHostPin});
        EXPECT_EQ(outcome(*client), "connected to host: " + device_name_ + " (局域网直连)") << client->transcript();
        const auto texts = status_texts(*client);
        EXPECT_TRUE(any_text_has(texts, "检测到同网段内网地址 10.1.0.2，正在并发竞速内网直连与跨网穿透..."))
            << client->transcript();
        client->quit();
    }
    // The multicast DNS shortcut by device id, for a client that holds the host's fingerprint.
    {
        auto client = connect("a2", "near", {device_id_, "--pin", kSmartHostPin, "--discover"});
        EXPECT_EQ(outcome(*client), "connected to host: " + device_name_ + " (局域网直连)") << client->transcript();
        const auto texts = status_texts(*client);
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.front(), "发现同局域网设备 " + device_name_ + " (10.1.0.2)，正在建立局域网高速直连...")
            << client->transcript();
        client->quit();
    }
    // A wrong PIN: the host's refusal alone, without a retry.
    {
        auto client = connect("b", "wrong", {ticket_, "--pin", "000000"});
        EXPECT_EQ(outcome(*client), "connect failed: 设备代码不存在或访问密码错误") << client->transcript();
        EXPECT_EQ(client->quit(), std::stoi(kSmartExitAuthRejected)) << client->transcript();
        for (const auto& text : status_texts(*client)) {
            EXPECT_EQ(text.find("重试"), std::string::npos) << text;
            EXPECT_EQ(text.find("重建"), std::string::npos) << text;
        }
    }
    // The service's rate limit: its text, and no cached address tried.
    {
        world_->coord().control({{"pins", {{"*", kSmartHostPin}}}, {"resolve", {{"status", 429}}}});
        auto client = connect("b", "far", {device_code_, "--pin", kSmartHostPin});
        EXPECT_EQ(outcome(*client), "connect failed: 尝试次数过多，请稍后再试") << client->transcript();
        EXPECT_FALSE(any_text_has(status_texts(*client), "本地缓存")) << client->transcript();
        client->quit();
        world_->coord().control({{"pins", {{"*", kSmartHostPin}}}});
    }
    // The service answers the trusted host's code, and its key, with another host's registration
    // (one that takes the same access code): the client keeps to the key of the first contact,
    // by code and by device id, and reaches the host through its stored string.
    {
        auto other = world_->run("a2", QUORVI_CLI,
                                 {"host", "--port", "39481", "--pin", kSmartHostPin, "--config-dir",
                                  (dir_ / "other").string(), "--wan", "--coord-url", world_->coord().base_url(),
                                  "--relay", kRelayUrl});
        ASSERT_TRUE(other->wait_containing("] coord status: 跨网就绪（寻址服务 + 中继在线）", 30s))
            << other->transcript();
        const auto other_ticket = wan::QuorviTicket::decode(connection_string_of(*other));
        ASSERT_TRUE(other_ticket) << other->transcript();
        world_->coord().control({{"pins", {{"*", kSmartHostPin}}},
                                 {"resolve", {{"record_of", other_ticket->endpoint_id}}},
                                 {"resolve-endpoint", {{"record_of", other_ticket->endpoint_id}}}});
        const std::string pinned = "] core warning: The coordination service answered device code " + formatted +
                                   " with endpoint " + other_ticket->endpoint_id + ", not the trusted endpoint " +
                                   host_key_;
        for (const auto& target : {device_code_, device_id_}) {
            auto client = connect("b", "far", {target, "--pin", kSmartHostPin});
            EXPECT_TRUE(outcome(*client).starts_with(connected)) << client->transcript();
            EXPECT_TRUE(any_text_has(client->lines(), pinned)) << client->transcript();
            if (target == device_code_) {
                EXPECT_TRUE(any_text_has(status_texts(*client), "寻址服务未命中，正在使用本地缓存地址尝试重连..."))
                    << client->transcript();
            }
            client->quit();
            for (const auto& line : client->lines()) EXPECT_EQ(line.find(first_contact), std::string::npos) << line;
        }
        world_->coord().control({{"pins", {{"*", kSmartHostPin}}}});
        EXPECT_EQ(other->stop(), 0) << other->transcript();
        for (const auto& line : other->lines()) {
            EXPECT_EQ(line.find("client connected"), std::string::npos) << line;
            EXPECT_EQ(line.find("] status: 设备代码不存在"), std::string::npos) << line;
        }
        const auto other_identity = read_identity_json(dir_ / "other" / "identity.json");
        const auto peers = read_identity_json(dir_ / "far" / "identity.json").value("trusted_peers", Json::object());
        EXPECT_FALSE(peers.contains(other_identity["device_id"].get<std::string>())) << peers.dump();
    }
}

// The host behind router b; on a's LAN another quorvi-cli host whose advertisement (forged with
// python-zeroconf) claims the real host's device id and code with a key of its own.
class SmartConnectImpostorE2eTest : public SmartConnectE2eTest {
protected:
    std::string host_node() const override { return "b"; }
};

TEST_F(SmartConnectImpostorE2eTest, AnAdvertisedImpostorGetsNoHello) {
    const auto ticket = wan::QuorviTicket::decode(ticket_);
    ASSERT_TRUE(ticket);
    auto impostor = world_->run("a", QUORVI_CLI,
                                {"host", "--port", "39481", "--pin", kSmartHostPin, "--config-dir",
                                 (dir_ / "impostor").string()});
    ASSERT_TRUE(impostor->wait_containing("access PIN", 20s)) << impostor->transcript();
    const std::string foreign_key(64, 'e');
    auto forger = world_->run("a", "/usr/bin/python3",
                              {QUORVI_ZEROCONF_PEER, "publish", "10.1.0.2", "quorvi-forged", "39481", "v=1",
                               "id=" + device_id_, "name=" + device_name_, "os=macos", "code=" + device_code_,
                               "pk=" + foreign_key});
    ASSERT_TRUE(forger->wait_containing("published", 20s)) << forger->transcript();

    // Without a known certificate the shortcut is not taken: the code goes to the service.
    {
        auto client = connect("a2", "fresh", {device_code_, "--pin", kSmartHostPin, "--discover"});
        EXPECT_TRUE(outcome(*client).starts_with("connected to host: " + device_name_ + " (")) << client->transcript();
        EXPECT_FALSE(any_text_has(status_texts(*client), "发现同局域网设备")) << client->transcript();
        client->quit();
    }
    // With the real host's certificate known, the shortcut is tried and fails on the pin.
    {
        auto client = connect("a2", "fresh", {device_id_, "--pin", kSmartHostPin, "--discover"});
        EXPECT_TRUE(outcome(*client).starts_with("connected to host: " + device_name_ + " (")) << client->transcript();
        const auto texts = status_texts(*client);
        EXPECT_TRUE(any_text_has(texts, "局域网直连未响应，正在自动切换跨网穿透通道...")) << client->transcript();
        client->quit();
    }
    EXPECT_EQ(impostor->stop(), 0) << impostor->transcript();
    for (const auto& line : impostor->lines()) {
        EXPECT_EQ(line.find("client connected"), std::string::npos) << line;
        EXPECT_EQ(line.find("] status: 设备代码不存在"), std::string::npos) << line;
    }
    // The record holds the key the host proved, never the advertised one.
    const auto client_identity = read_identity_json(dir_ / "fresh" / "identity.json");
    const auto peers = client_identity.value("trusted_peers", Json::object());
    ASSERT_TRUE(peers.contains(device_id_)) << client_identity.dump();
    EXPECT_EQ(peers.at(device_id_).value("endpoint_id", ""), ticket->endpoint_id) << client_identity.dump();
}

// The host on the public node, its LAN listener at public addresses; the client behind router b's
// cone NAT reaches the public node only at the listener's port, so the relay and hole punching
// cannot carry the session and the race's public direct candidate wins by design.
class SmartConnectPublicDirectE2eTest : public SmartConnectE2eTest {
protected:
    std::string host_node() const override { return "public"; }
};

TEST_F(SmartConnectPublicDirectE2eTest, PublicDirectCandidateWinsAdmittedByTheLanListener) {
    world_->only_udp_port_from_b_to_public(39481);
    auto client = connect("b", "far", {ticket_, "--pin", kSmartHostPin});
    const auto end = outcome(*client);
    const std::string connected = "connected to host: " + device_name_ + " ";
    ASSERT_TRUE(end.starts_with(connected)) << client->transcript();
    EXPECT_TRUE(std::regex_match(end.substr(connected.size()), std::regex("\\(P2P 直连 \\d+ms\\)")))
        << client->transcript();
    const auto texts = status_texts(*client);
    ASSERT_FALSE(texts.empty()) << client->transcript();
    EXPECT_EQ(texts.front(), "正在解析跨网连接串并提取候选路由...") << client->transcript();
    EXPECT_FALSE(any_text_has(texts, "网络隧道已打通")) << client->transcript();
    // The host's LAN listener admitted it, not its peer-to-peer endpoint.
    const auto admitted = host_->wait_containing("] status: client connected: ", 10s);
    ASSERT_TRUE(admitted) << host_->transcript();
    EXPECT_TRUE(admitted->ends_with(" (LAN/IP)")) << *admitted;
    client->quit();
}

// Both sides behind symmetric NATs: only the relay carries the session.
class SmartConnectRelayE2eTest : public SmartConnectE2eTest {
protected:
    Nat nat() const override { return Nat::Symmetric; }
};

TEST_F(SmartConnectRelayE2eTest, RelayWinsThenAHostGoneIsReportedWithTheTarget) {
    {
        auto client = connect("b", "far", {ticket_, "--pin", kSmartHostPin});
        const auto end = outcome(*client);
        EXPECT_TRUE(std::regex_match(end, std::regex("connected to host: .* \\(中继保底 \\d+ms\\)"))) << client->transcript();
        client->quit();
    }
    // The host gone: the lost race's report names the relays and the number of direct
    // addresses; the endpoint was bound for this attempt and the service gives no newer string
    // (the host may have published one since the string above), so no retry follows.
    EXPECT_EQ(host_->stop(), 0) << host_->transcript();
    host_.reset();
    world_->coord().control({{"pins", {{"*", kSmartHostPin}}}, {"resolve-endpoint", {{"status", 404}}}});
    const auto ticket = wan::QuorviTicket::decode(ticket_);
    ASSERT_TRUE(ticket);
    auto client = connect("b", "far", {ticket_, "--pin", kSmartHostPin});
    const auto end = outcome(*client);
    const std::string details = "（目标中继=" + std::string(kRelayUrl) + "，候选直连IP=" +
                                std::to_string(ticket->direct_addrs.size()) + "）";
    EXPECT_TRUE(end.starts_with("connect failed: WAN / P2P error: ")) << client->transcript();
    EXPECT_TRUE(end.ends_with(details)) << end << "\n" << client->transcript();
    EXPECT_FALSE(any_text_has(status_texts(*client), "自动重试")) << client->transcript();
    EXPECT_FALSE(any_text_has(status_texts(*client), "第 2 次穿透重连")) << client->transcript();
    client->quit();

    // The service answers the string's endpoint id with another host's registration (one that
    // takes the same access code): that is no newer form of the string, so the code never goes
    // to that host and the attempt ends as above.
    auto other = world_->run("a2", QUORVI_CLI,
                             {"host", "--port", "39481", "--pin", kSmartHostPin, "--config-dir",
                              (dir_ / "other").string(), "--wan", "--coord-url", world_->coord().base_url(), "--relay",
                              kRelayUrl});
    ASSERT_TRUE(other->wait_containing("] coord status: 跨网就绪（寻址服务 + 中继在线）", 30s)) << other->transcript();
    const auto other_ticket = wan::QuorviTicket::decode(connection_string_of(*other));
    ASSERT_TRUE(other_ticket) << other->transcript();
    world_->coord().control(
        {{"pins", {{"*", kSmartHostPin}}}, {"resolve-endpoint", {{"record_of", other_ticket->endpoint_id}}}});
    auto redirected = connect("b", "far", {ticket_, "--pin", kSmartHostPin});
    const auto refused = outcome(*redirected);
    EXPECT_TRUE(refused.starts_with("connect failed: WAN / P2P error: ")) << redirected->transcript();
    EXPECT_TRUE(refused.ends_with(details)) << refused << "\n" << redirected->transcript();
    EXPECT_TRUE(any_text_has(status_texts(*redirected), "原连接串可能已变更，正在向寻址服务查询最新地址..."))
        << redirected->transcript();
    EXPECT_FALSE(any_text_has(status_texts(*redirected), "第 2 次穿透重连")) << redirected->transcript();
    EXPECT_TRUE(any_text_has(redirected->lines(), "] core warning: The coordination service answered the lookup of "
                                                  "endpoint " + ticket->endpoint_id + " with endpoint " +
                                                      other_ticket->endpoint_id))
        << redirected->transcript();
    redirected->quit();
    EXPECT_EQ(other->stop(), 0) << other->transcript();
    for (const auto& line : other->lines()) {
        EXPECT_EQ(line.find("client connected"), std::string::npos) << line;
        EXPECT_EQ(line.find("] status: 设备代码不存在"), std::string::npos) << line;
    }
}


// quorvi-cli diagnose of the connection string across the two symmetric NATs, with the host's id,
// key and code advertised on the client's LAN (from its router) at a port where nobody answers:
// the LAN attempt fails without a word, the relay carries the diagnostic session, and the report
// says the host was advertised nearby yet not reached there.
class TargetDiagnosisRelayE2eTest : public SmartConnectRelayE2eTest {};

TEST_F(TargetDiagnosisRelayE2eTest, ConnectionStringIsMeasuredOverTheRelayAfterASilentLanAttempt) {
    const auto ticket = wan::QuorviTicket::decode(ticket_);
    ASSERT_TRUE(ticket);
    auto forger = world_->run("rb", "/usr/bin/python3",
                              {QUORVI_ZEROCONF_PEER, "publish", "10.2.0.1", "quorvi-far-host", "39999", "v=1",
                               "id=" + device_id_, "name=" + device_name_, "os=macos", "code=" + device_code_,
                               "pk=" + ticket->endpoint_id});
    ASSERT_TRUE(forger->wait_containing("published", 20s)) << forger->transcript();
    auto client = world_->run("b", "env",
                              {"QUORVI_COORD_URL=" + world_->coord().base_url(),
                               std::string("QUORVI_PUBLIC_RELAYS=") + kRelayUrl, QUORVI_CLI, "diagnose", ticket_,
                               "--pin", kSmartHostPin, "--discover", "--config-dir", (dir_ / "diag").string()});
    const auto line = client->wait_containing("\"host_active_streams\"", 60s);
    ASSERT_TRUE(line) << client->transcript();
    const auto report = Json::parse(line->substr(line->find('{')));
    EXPECT_EQ(report["ok"], true) << client->transcript();
    EXPECT_EQ(report["link_mode"], "wan_relay") << client->transcript();
    EXPECT_EQ(report["same_lan_subnet_missed"], true) << client->transcript();
    EXPECT_EQ(report["local_nat_type"], "symmetric") << "the label of the endpoint's own STUN probe";
    // The string's candidates add to what the host's answers say; they never take anything away.
    const auto candidates = ticket->analyze_candidates();
    if (candidates.has_public_ipv4) {
        EXPECT_EQ(report["remote_has_public_ipv4"], true);
    }
    if (candidates.has_global_ipv6) {
        EXPECT_EQ(report["remote_has_ipv6"], true);
    }
    EXPECT_NE(report["remote_nat_type"], "unknown");
    EXPECT_NE(report["remote_nat_type"], "");
    EXPECT_GT(report["handshake_ms"].get<unsigned>(), 0U);
    std::vector<std::string> stages;
    for (const auto& l : client->lines()) {
        if (const auto at = l.find("] stage:"); at != std::string::npos) stages.push_back(l.substr(at + 2));
    }
    ASSERT_FALSE(stages.empty()) << client->transcript();
    EXPECT_EQ(stages.front(), "stage:handshake");
    EXPECT_EQ(stages.back(), "stage:summary");
    EXPECT_EQ(client->quit(), 0) << client->transcript();
    for (const auto& l : host_->lines()) EXPECT_EQ(l.find("client connected"), std::string::npos) << l;
}

}  // namespace
}  // namespace quorvi::p2ptest
