// quorvi_connect_smart: argument checks, every kind of target started, the roads that end on
// loopback (host address, stored address of a trusted device, connection string, device code,
// endpoint id), the trust record bound to the host's key, and supersession.

#include "tests/unit/ffi/session/FfiSessionFixture.hpp"
#include "tests/support/WarningCapture.hpp"

#include "core/ffi/ConnectTarget.hpp"
#include "core/ffi/SharedIdentity.hpp"
#include "core/identity/PublicKeyText.hpp"
#include "core/wan/QuorviTicket.hpp"

#include <gmock/gmock.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <boost/asio/ip/udp.hpp>

namespace quorvi::ffi::test {
namespace {

// Every check in the order of its code; every kind of target starts an attempt.
TEST(ConnectSmartTest, ArgumentChecksInOrderAndEveryTargetStarts) {
    HostSide host;
    ClientSide client;
    auto* r = client.runtime();
    const auto own_key = identity::public_key_text(host.runtime()->snapshot_identity().endpoint_public_key());
    ASSERT_TRUE(client.connect_and_wait(host));
    const auto host_id = host.runtime()->snapshot_identity().device_id;
    struct Case {
        const char* name;
        QuorviRuntime* runtime;
        const char* target;
        const char* pin;
        std::int32_t expected;
    };
    const std::vector<Case> cases = {
        {"null runtime", nullptr, "127.0.0.1", "1", -1},
        {"null target", r, nullptr, "1", -1},
        {"null pin", r, "127.0.0.1", nullptr, -1},
        {"null before not UTF-8", r, "\xff", nullptr, -1},
        {"target not UTF-8", r, "\xff", "\xff", -2},
        {"pin not UTF-8", r, "127.0.0.1", "\xc3", -3},
        {"pin not UTF-8 before blank target", r, " ", "\xc3", -3},
        {"blank target", r, " \t ", "1", -4},
        {"connection string", r, "quorvi://abc", "1", 0},
        {"device code", r, "123 456 789", "1", 0},
        {"device code with dashes", r, " 123-456-789 ", "", 0},
        {"endpoint id", r, own_key.c_str(), "1", 0},
        {"trusted device", r, host_id.c_str(), "1", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quorvi_connect_smart(c.runtime, c.target, 0, c.pin, Recorder::on_control, Recorder::on_video,
                                       Recorder::on_status, &client.recorder),
                  c.expected)
            << c.name;
    }
    quorvi_disconnect(r);
}

TEST(ConnectSmartTest, TargetKinds) {
    ClientSide client;
    const auto none = client.runtime()->snapshot_identity();
    EXPECT_EQ(classify_target("quorvi://x", none), TargetKind::ConnectionString);
    EXPECT_EQ(classify_target("123456789", none), TargetKind::DeviceCode);
    // Eight digits name no code: a host address.
    EXPECT_EQ(classify_target("123 456 78", none), TargetKind::HostAddress);
    EXPECT_EQ(classify_target("myhost:5000", none), TargetKind::HostAddress);
    EXPECT_EQ(classify_target("[::1]:5000", none), TargetKind::HostAddress);
}

// The host-address road: its texts in order, the first-use trust record with the address as
// "last ticket", and no text that carries the access password.
TEST(ConnectSmartTest, HostAddressRoad) {
    HostSide host;
    ClientSide client;
    ASSERT_TRUE(client.connect_and_wait(host));
    const auto port = std::to_string(host.port());
    EXPECT_THAT(client.recorder.of("status"),
                ::testing::ElementsAre("正在解析目标地址 127.0.0.1:" + port + "...",
                                     "正在向 127.0.0.1:" + port + " 发起 QUIC 加密握手与身份验证...",
                                     "connected to host: fixture-host"));
    const auto host_identity = host.runtime()->snapshot_identity();
    const auto trusted = client.runtime()->snapshot_identity().find_trusted_by_code_or_id(host_identity.device_id);
    ASSERT_TRUE(trusted);
    EXPECT_EQ(trusted->last_ticket, "127.0.0.1:" + port);
    EXPECT_EQ(trusted->cert_fingerprint, host_identity.cert_fingerprint);
    EXPECT_FALSE(trusted->allow_inbound);
    EXPECT_EQ(trusted->device_code, "");

    // A wrong password: the host's refusal, and nowhere the password typed.
    ClientSide stranger("stranger");
    ASSERT_EQ(stranger.connect(host.address(), "135799"), 0);
    ASSERT_TRUE(stranger.recorder.wait_prefix("status: connect failed: "));
    EXPECT_EQ(stranger.recorder.of("status").back(), "connect failed: 设备代码不存在或访问密码错误");
    for (const auto* side : {&client.recorder, &stranger.recorder, &host.recorder}) {
        for (const auto& line : side->lines()) {
            EXPECT_EQ(line.find(kPin), std::string::npos) << line;
            EXPECT_EQ(line.find("135799"), std::string::npos) << line;
        }
    }
}

// An address without a host fails at resolution (without asking any name server).
TEST(ConnectSmartTest, AddressWithoutHostFails) {
    ClientSide client;
    ASSERT_EQ(client.connect(":5000"), 0);
    ASSERT_TRUE(client.recorder.wait_prefix("status: connect failed: "));
    EXPECT_EQ(client.recorder.of("status").front(), "正在解析目标地址 :5000...");
}

// A disconnect silences the attempt in flight: no further text, no session; the next attempt works.
TEST(ConnectSmartTest, DisconnectSilencesTheAttemptInFlight) {
    HostSide host;
    ClientSide client;
    // A peer that never answers holds the attempt in its handshake until the disconnect.
    boost::asio::io_context unread;
    boost::asio::ip::udp::socket silent(unread, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const auto silent_address = "127.0.0.1:" + std::to_string(silent.local_endpoint().port());
    ASSERT_EQ(client.connect(silent_address), 0);
    ASSERT_TRUE(client.recorder.wait_prefix("status: 正在向 " + silent_address + " 发起 QUIC"))
        << "the attempt's handshake never started: " << ::testing::PrintToString(client.recorder.lines());
    quorvi_disconnect(client.runtime());
    // No text may come once the disconnect has returned.
    const auto silenced = client.recorder.of("status");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(client.recorder.of("status"), silenced);
    for (const auto& text : client.recorder.of("status")) {
        EXPECT_FALSE(text.starts_with("connected to host") || text.starts_with("connect failed")) << text << " in " << ::testing::PrintToString(client.recorder.lines());
    }
    {
        std::lock_guard lock(client.runtime()->session->mutex);
        EXPECT_EQ(client.runtime()->session->current, nullptr);
    }
    ASSERT_TRUE(client.connect_and_wait(host));
}

TEST(ConnectSmartTest, CancelDiagnosisAdvancesItsGeneration) {
    ClientSide client;
    quorvi_cancel_diagnosis(nullptr);
    const auto before = client.runtime()->diag_generation->load();
    quorvi_cancel_diagnosis(client.runtime());
    EXPECT_EQ(client.runtime()->diag_generation->load(), before + 1);
}


// ---- Roads that end on loopback -----------------------------------------------------------

// Changes the client's identity in memory (its WAN settings, its trust list) before a connect.
template <typename Change>
void change_identity(ClientSide& client, Change change) {
    auto& shared = *client.runtime()->identity;
    std::lock_guard lock(shared.mutex);
    change(shared.identity);
}

// Short race limits, so that a dial nobody answers ends soon.
void shorten_dials(ClientSide& client) {
    auto& t = client.runtime()->dial_timings;
    t.p2p_dial_cold = 300ms;
    t.p2p_dial_live = 300ms;
    t.retry = 300ms;
}

TEST(SmartConnectRoadsTest, CorruptConnectionStringGivesTheDecodersText) {
    ClientSide client;
    const std::string corrupt = "quorvi://%%%not-base64";
    ASSERT_EQ(client.connect(corrupt), 0);
    ASSERT_TRUE(client.recorder.wait_prefix("status: connect failed: ")) << "waiting for the failure";
    const auto decoded = wan::QuorviTicket::decode(corrupt);
    ASSERT_FALSE(decoded);
    EXPECT_THAT(client.recorder.of("status"),
                ::testing::ElementsAre("正在解析跨网连接串并提取候选路由...", "connect failed: " + decoded.error().to_string()));
}

// A device code that nothing resolves: the texts by coordination setting and PIN.
TEST(SmartConnectRoadsTest, DeviceCodeWithoutAnswer) {
    const std::string not_configured =
        "connect failed: 未配置 9 位设备码寻址服务地址：请在「网络与日志」点击「使用公共服务域名」，或直接粘贴被控端复制的 "
        "quorvi:// 跨网连接串";
    struct Case {
        const char* name;
        bool coord_configured;  // at a closed port on loopback (the tests' isolation)
        const char* pin;
        std::vector<std::string> texts;
    };
    const std::vector<Case> cases = {
        {"no coordination service", false, kPin, {not_configured}},
        {"the service asked, no answer", true, kPin,
         {"正在连接寻址服务验证设备码 123 456 789...", "connect failed: 设备代码不存在或访问密码错误"}},
        {"an empty PIN never asks by code", true, "", {"connect failed: 设备代码不存在或访问密码错误"}},
    };
    for (const auto& c : cases) {
        ClientSide client;
        if (!c.coord_configured) change_identity(client, [](auto& id) { id.wan_config.coord_url = "  "; });
        ASSERT_EQ(client.connect("123-456-789", c.pin), 0) << c.name;
        ASSERT_TRUE(client.recorder.wait_prefix("status: connect failed: ")) << "waiting for the failure: " << c.name;
        EXPECT_EQ(client.recorder.of("status"), c.texts) << c.name;
    }
}

// An endpoint id that nobody answers, with no relays: the lost race's report with its target
// details, and no retry, since the endpoint was bound for this attempt.
TEST(SmartConnectRoadsTest, UnansweredEndpointIdReportsTheLostRaceWithoutRetry) {
    ClientSide client;
    shorten_dials(client);
    change_identity(client, [](auto& id) { id.wan_config.relay_url.clear(); });
    const auto nobody = identity::public_key_text(identity::DeviceIdentity::generate("nobody")->endpoint_public_key());
    ASSERT_EQ(client.connect(nobody), 0);
    ASSERT_TRUE(client.recorder.wait_prefix("status: connect failed: ", 20s)) << "waiting for the failure";
    const auto texts = client.recorder.of("status");
    EXPECT_EQ(texts.front(), "正在准备对端公钥直连与加密中继路由...");
    EXPECT_EQ(texts.back(), "connect failed: WAN / P2P error: 连接超时：双方中继或直连 UDP 不可达（无中继地址，候选直连IP=0）");
    for (const auto& text : texts) {
        EXPECT_EQ(text.find("重试"), std::string::npos) << text;
        EXPECT_EQ(text.find("重建"), std::string::npos) << text;
    }
}

// A trusted device known only by a stored address: the historical road, its texts, and the
// record left as it was.
TEST(SmartConnectRoadsTest, TrustedDeviceByStoredAddressOnly) {
    HostSide host;
    ClientSide client;
    ASSERT_TRUE(client.connect_and_wait(host));
    quorvi_disconnect(client.runtime());
    const auto host_id = host.runtime()->snapshot_identity().device_id;
    change_identity(client, [&](auto& id) {
        id.wan_config.coord_url.clear();
        id.trusted_peers.at(host_id).endpoint_id.clear();
    });
    const auto before = client.runtime()->snapshot_identity().trusted_peers.at(host_id);
    Recorder second;
    ASSERT_EQ(quorvi_connect_smart(client.runtime(), host_id.c_str(), 0, kPin, Recorder::on_control, Recorder::on_video,
                                   Recorder::on_status, &second),
              0);
    ASSERT_TRUE(second.wait_prefix("status: connected to host: ")) << "waiting for the connection";
    const auto port = std::to_string(host.port());
    EXPECT_THAT(second.of("status"),
                ::testing::ElementsAre("正在查询已信任设备 fixture-host 的最新在线地址...",
                                     "正在解析历史直连地址 127.0.0.1:" + port + "...",
                                     "正在向 127.0.0.1:" + port + " 发起 QUIC 加密握手与身份验证...",
                                     "connected to host: fixture-host"));
    EXPECT_EQ(client.runtime()->snapshot_identity().trusted_peers.at(host_id), before);
    quorvi_disconnect(client.runtime());
}

std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A host that claims the device id of a trusted peer bound to another key is connected to, but
// the trust record (and identity.json) stays as it was.
TEST(SmartConnectTrustTest, HostClaimingATrustedIdWithAnotherKeyLeavesTheRecord) {
    HostSide host;
    ClientSide client;
    const auto host_id = host.runtime()->snapshot_identity().device_id;
    identity::TrustedPeer owner;
    owner.device_id = host_id;
    owner.device_name = "the real one";
    owner.cert_fingerprint = std::string(64, 'c');
    owner.endpoint_id = identity::public_key_text(identity::DeviceIdentity::generate("owner")->endpoint_public_key());
    owner.last_connected_ms = 1;
    change_identity(client, [&](auto& id) { id.trusted_peers[host_id] = owner; });
    client.runtime()->identity->save_soon();
    client.runtime()->identity->flush();
    const auto path = client.runtime()->snapshot_identity().identity_path;
    const auto before = file_bytes(path);
    ASSERT_NE(before.find("the real one"), std::string::npos);

    quorvi::test::WarningCapture log;
    ASSERT_TRUE(client.connect_and_wait(host));
    client.runtime()->identity->flush();
    EXPECT_EQ(client.runtime()->snapshot_identity().trusted_peers.at(host_id), owner);
    EXPECT_EQ(file_bytes(path), before);
    EXPECT_THAT(log.warnings(), ::testing::ElementsAre(::testing::HasSubstr("peer claims device id " + host_id)));
    quorvi_disconnect(client.runtime());
}

// ---- Supersession -----------------------------------------------------------------------------

// A second call made from the first attempt's first status text, round after round: the first
// never connects and says nothing more; the second connects once.
TEST(SmartConnectSupersessionTest, SecondCallFromTheFirstsStatusCallback) {
    HostSide host;
    ClientSide client;
    struct First {
        QuorviRuntime* runtime = nullptr;
        std::string target;
        Recorder* second = nullptr;
        std::atomic<int> calls{0};
        Recorder seen;
        static void on_status(void* self, const char* text) {
            auto* f = static_cast<First*>(self);
            Recorder::on_status(&f->seen, text);
            if (f->calls.fetch_add(1) == 0) {
                quorvi_connect_smart(f->runtime, f->target.c_str(), 0, kPin, Recorder::on_control, Recorder::on_video,
                                     Recorder::on_status, f->second);
            }
        }
    };
    constexpr int kRounds = 50;
    for (int round = 0; round < kRounds; ++round) {
        Recorder second;
        First first;
        first.runtime = client.runtime();
        first.target = host.address();
        first.second = &second;
        ASSERT_EQ(quorvi_connect_smart(client.runtime(), first.target.c_str(), 0, kPin, Recorder::on_control,
                                       Recorder::on_video, &First::on_status, &first),
                  0);
        ASSERT_TRUE(second.wait_prefix("status: connected to host: "))
            << "waiting for round " << round << ": " << ::testing::PrintToString(second.lines()) << " "
            << ::testing::PrintToString(first.seen.lines()) << " host " << ::testing::PrintToString(host.recorder.lines());
        quorvi_disconnect(client.runtime());
        // The host lets the session go before the next round (it refuses an address that holds
        // too many connections at once).
        ASSERT_TRUE(host.recorder.wait_count("status: client disconnected", round + 1))
            << "waiting for the host to see round " << round << " leave";
        // One session per round on the host's side.
        const auto host_texts = host.recorder.of("status");
        EXPECT_EQ(std::count_if(host_texts.begin(), host_texts.end(),
                                [](const auto& t) { return t.starts_with("client connected"); }),
                  round + 1)
            << "round " << round;
        // Once the disconnect has returned, neither attempt says anything more.
        const auto first_lines = first.seen.lines();
        EXPECT_EQ(first_lines.size(), 1u) << "round " << round;
        for (const auto& line : first_lines) EXPECT_EQ(line.find("connected to host"), std::string::npos) << line;
        EXPECT_EQ(second.wait_count("connected to host", 2, 0ms), false) << "round " << round;
    }
}

// After the second call has returned, the first attempt's context receives nothing.
TEST(SmartConnectSupersessionTest, NothingForTheFirstAfterTheSecondReturned) {
    HostSide host;
    ClientSide client;
    shorten_dials(client);
    Recorder first;
    Recorder second;
    const auto nobody = identity::public_key_text(identity::DeviceIdentity::generate("nobody")->endpoint_public_key());
    ASSERT_EQ(quorvi_connect_smart(client.runtime(), nobody.c_str(), 0, kPin, Recorder::on_control, Recorder::on_video,
                                   Recorder::on_status, &first),
              0);
    ASSERT_TRUE(first.wait_prefix("status: ")) << "waiting for the first attempt's first text";
    ASSERT_EQ(quorvi_connect_smart(client.runtime(), host.address().c_str(), 0, kPin, Recorder::on_control,
                                   Recorder::on_video, Recorder::on_status, &second),
              0);
    const auto frozen = first.lines();
    ASSERT_TRUE(second.wait_prefix("status: connected to host: ")) << "waiting for the second attempt";
    // The first's race would have ended by now (its dial limit is 300 ms): give it that long.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(first.lines(), frozen);

    // And nothing after a disconnect in the middle of a race.
    Recorder third;
    ASSERT_EQ(quorvi_connect_smart(client.runtime(), nobody.c_str(), 0, kPin, Recorder::on_control, Recorder::on_video,
                                   Recorder::on_status, &third),
              0);
    ASSERT_TRUE(third.wait_prefix("status: ")) << "waiting for the third attempt's first text";
    quorvi_disconnect(client.runtime());
    const auto silenced = third.lines();
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(third.lines(), silenced);
}

}  // namespace
}  // namespace quorvi::ffi::test
