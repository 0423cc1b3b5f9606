// quorvi_connect_smart: argument checks, every kind of target started, the roads that end on
// loopback (host address, stored address of a trusted device, connection string, device code,
// endpoint id), the trust record bound to the host's key, and supersession.

#include "tests/unit/ffi/session/FfiSessionFixture.hpp"

#include "core/ffi/ConnectTarget.hpp"
#include "core/identity/PublicKeyText.hpp"

#include <gmock/gmock.h>

#include <thread>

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
                testing::ElementsAre("正在解析目标地址 127.0.0.1:" + port + "...",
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
    ASSERT_EQ(client.connect(host.address()), 0);
    quorvi_disconnect(client.runtime());
    std::this_thread::sleep_for(300ms);
    for (const auto& text : client.recorder.of("status")) {
        EXPECT_FALSE(text.starts_with("connected to host") || text.starts_with("connect failed")) << text;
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

}  // namespace
}  // namespace quorvi::ffi::test
