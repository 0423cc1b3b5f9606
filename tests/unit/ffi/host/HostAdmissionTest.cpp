// The host's admission of LAN clients: 32 handshakes at once, the access-password limiter, trust
// records, diagnostic-only clients, one session at a time, and a stop racing admissions.

#include "tests/net/support/LineProcess.hpp"
#include "tests/unit/ffi/host/HostFixture.hpp"

#include <chrono>
#include <thread>

namespace quorvi::ffi::test {
namespace {

using transport::testing::make_identity;
using HostAdmissionTest = HostTest;

constexpr std::string_view kWrongPinText = "设备代码不存在或访问密码错误";
constexpr std::string_view kRateLimitedText = "尝试次数过多，请稍后再试";

std::size_t count_prefix(const std::vector<std::string>& lines, std::string_view prefix) {
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return l.starts_with(prefix); }));
}

TEST_F(HostAdmissionTest, ThirtyTwoHeldHandshakesRefuseTheNextAtOnceUntilTheyExpire) {
    LanHost host;
    // Held here until the whole handshake's limit: all 32 are surely held when the next comes.
    host.runtime()->host_hello_timeout = handshake::kHostHandshakeTimeout;
    ASSERT_NE(host.start(), 0);
    // Each held from an address of its own: one address gets only its share of the permits.
    std::vector<std::string> sources;
    for (int i = 1; i <= 33; ++i) sources.push_back(fmt::format("127.0.1.{}", i));
    std::vector<transport::PendingClientTransport> held;
    for (int i = 0; i < 31; ++i) {
        held.push_back(transport::testing::expect_ok(hold(host.endpoint(), sources[i].c_str()), "hold"));
    }

    // An admitted client gives its permit back once it is attached: just after the host says
    // it connected, so the 32nd place may take a moment (2 s at most) to come free.
    ClientSide client("attached-client");
    ASSERT_EQ(client.connect(host.address()), 0);
    ASSERT_TRUE(host.recorder.wait_line("status: client connected: attached-client (LAN/IP)"));
    auto thirty_second = hold(host.endpoint(), sources[31].c_str());
    for (const auto give_up = std::chrono::steady_clock::now() + 2s;
         !thirty_second && std::chrono::steady_clock::now() < give_up;) {
        std::this_thread::sleep_for(50ms);  // paced retries, bounded by give_up
        thirty_second = hold(host.endpoint(), sources[31].c_str());
    }
    held.push_back(transport::testing::expect_ok(std::move(thirty_second), "hold the 32nd"));

    const auto start = std::chrono::steady_clock::now();
    auto refused = hold(host.endpoint(), sources[32].c_str());
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(refused);
    // CONNECTION_REFUSED.
    EXPECT_EQ(refused.error().to_string(), "QUIC connection error: closed by peer with transport error 0x2");
    EXPECT_LT(took, 3s);  // a refusal, not a time-out

    // 12 s after they were taken up, the held ones are dropped without a word.
    const auto before = host.statuses();
    for (auto& pending : held) {
        auto backend = *pending.take_connection();
        (void)rt.run(backend.connection().closed(), 30s, "the host to drop a held connection");
        EXPECT_EQ(backend.connection().close_info()->reason, "handshake aborted");
    }
    EXPECT_EQ(host.statuses(), before);
    ClientSide next("next-client");
    ASSERT_EQ(next.connect(host.address()), 0);
    EXPECT_TRUE(host.recorder.wait_line("status: client connected: next-client (LAN/IP)"));
}

// Half-open clients (the QUIC handshake done, three bytes of a Hello's four-byte length prefix,
// then silence), 32 from one address: that address gets its share of the permits and no more, a
// client from another address is admitted on every try meanwhile, and the held ones are let go
// at the Hello deadline, well within the whole handshake's limit.
TEST_F(HostAdmissionTest, HalfOpenClientsOfOneAddressHoldOnlyItsShareAndGoAtTheHelloDeadline) {
    LanHost host;
    ASSERT_NE(host.start(), 0);
    nettest::LineProcess attacker({QUORVI_HALF_OPEN_CLIENT, "--to", "127.0.0.1", std::to_string(host.port()),
                                   "--source", "127.0.0.2", "--per-source", "32", "--prefix-bytes", "3",
                                   "--watch-ms", "20000"});
    const auto ready = attacker.expect(R"({"event":"ready")", 60s);
    ASSERT_TRUE(ready) << "the attacker's 32 dials";
    const auto dialled = nlohmann::json::parse(*ready);
    const int share = static_cast<int>(handshake::kHostPermitsPerSource);
    // Never more than the share at once; every dial beyond it refused. (A slow machine may see
    // a place dropped at the Hello deadline and taken again before the last dial.)
    EXPECT_EQ(dialled["most_held"], share) << *ready;
    const int taken = dialled["taken"].get<int>();
    EXPECT_GE(taken, share) << *ready;
    EXPECT_EQ(taken + dialled["refused"].get<int>(), 32) << *ready;

    for (int attempt = 0; attempt < 5; ++attempt) {
        auto admitted = connect_as(host.endpoint(), make_identity(), kPin, false, "127.0.0.3");
        EXPECT_TRUE(admitted) << "try " << attempt << ": " << admitted.error().to_string();
    }

    const auto hello_ms = std::chrono::duration_cast<std::chrono::milliseconds>(handshake::kHostHelloTimeout).count();
    const auto whole_ms = std::chrono::duration_cast<std::chrono::milliseconds>(handshake::kHostHandshakeTimeout).count();
    for (int i = 0; i < taken; ++i) {
        const auto line = attacker.expect(R"({"event":"closed")", 30s);
        ASSERT_TRUE(line) << "the host to drop held connection " << i;
        const auto closed = nlohmann::json::parse(*line);
        EXPECT_EQ(closed["reason"], "handshake aborted") << *line;
        EXPECT_EQ(closed["code"], 0) << *line;
        EXPECT_GE(closed["after_ms"].get<long>(), hello_ms - 50) << *line;
        EXPECT_LT(closed["after_ms"].get<long>(), whole_ms) << *line;
    }
    EXPECT_EQ(attacker.wait_exit(30s), 0);
}

TEST_F(HostAdmissionTest, WrongPinsLockTheAddressThenEveryStrangerButNotATrustedClient) {
    LanHost host;
    ASSERT_NE(host.start(), 0);
    const auto to = host.endpoint();
    for (int i = 0; i < 4; ++i) {
        const auto answer = hello_by_hand(to, make_identity(), "000000", "127.0.0.1");
        EXPECT_EQ(answer.close.code, 1u);
        EXPECT_EQ(answer.close.reason, "auth rejected");
    }
    const auto fifth = hello_by_hand(to, make_identity(), "000000", "127.0.0.1");
    if (fifth.frame) {
        EXPECT_EQ(*fifth.frame, handshake::make_refusing_hello_ack(handshake::kRateLimitedRefusal));
    } else {
        EXPECT_EQ(fifth.frame.error().to_string(), kRateLimitedText);
    }
    EXPECT_EQ(fifth.close.code, 2u);
    EXPECT_EQ(fifth.close.reason, "rate limited");

    // A's right PIN is refused; B, another address, is admitted.
    auto locked = connect_as(to, make_identity(), kPin, false, "127.0.0.1");
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error(), QuorviError::user_message(std::string(kRateLimitedText)));
    const auto b_identity = make_identity();
    EXPECT_TRUE(connect_as(to, b_identity, kPin, false, "127.0.0.2"));

    // 15 failures over all addresses: a fresh address is refused even with the right PIN.
    for (const char* ip : {"127.0.0.3", "127.0.0.3", "127.0.0.3", "127.0.0.3", "127.0.0.4", "127.0.0.4", "127.0.0.4",
                           "127.0.0.4", "127.0.0.5", "127.0.0.5"}) {
        (void)hello_by_hand(to, make_identity(), "000000", ip);
    }
    auto fresh = connect_as(to, make_identity(), kPin, false, "127.0.0.6");
    ASSERT_FALSE(fresh);
    EXPECT_EQ(fresh.error(), QuorviError::user_message(std::string(kRateLimitedText)));
    // B proved its identity when admitted: it is trusted, and comes back without a PIN.
    EXPECT_TRUE(connect_as(to, b_identity, "", false, "127.0.0.7"));
    // The host reported the refusals as accept errors, never with the PIN.
    const auto statuses = host.statuses();
    EXPECT_GE(count_prefix(statuses, fmt::format("accept error: {}", kWrongPinText)), 4u);
    EXPECT_GE(count_prefix(statuses, fmt::format("accept error: {}", kRateLimitedText)), 1u);
    for (const auto& text : statuses) EXPECT_EQ(text.find(kPin), std::string::npos) << text;
}

TEST_F(HostAdmissionTest, AProvedClientIsTrustedAndAnImpostorOfItsIdLeavesTheRecord) {
    LanHost host;
    ASSERT_NE(host.start(), 0);
    const auto me = make_identity();
    const auto my_key = identity::public_key_text(me.endpoint_public_key());
    ASSERT_TRUE(connect_as(host.endpoint(), me, kPin));
    auto record_of_me = [&]() -> nlohmann::json {
        const auto identity = host.identity_json();
        for (const auto& peer : identity["trusted_peers"]) {
            if (peer["device_id"] == me.device_id) return peer;
        }
        return nullptr;
    };
    // The host writes the record right after its side of the handshake.
    auto record = record_of_me();
    for (int i = 0; i < 500 && record.is_null(); ++i) {
        std::this_thread::sleep_for(10ms);
        record = record_of_me();
    }
    ASSERT_FALSE(record.is_null()) << host.identity_json().dump();
    EXPECT_EQ(record["endpoint_id"], my_key);
    EXPECT_EQ(record["allow_inbound"], true);
    EXPECT_EQ(record["device_name"], me.device_name);
    EXPECT_NE(record["last_connected_ms"], 0);

    // Back without a PIN.
    EXPECT_TRUE(connect_as(host.endpoint(), me, ""));

    // Another device claiming my id, with the access password: admitted for its session, but
    // my record stays mine.
    auto impostor = make_identity();
    impostor.device_id = me.device_id;
    impostor.device_name = "impostor";
    EXPECT_TRUE(connect_as(host.endpoint(), impostor, kPin));
    ASSERT_TRUE(host.recorder.wait_line("status: client connected: impostor (LAN/IP)"));
    record = record_of_me();
    EXPECT_EQ(record["endpoint_id"], my_key);
    EXPECT_EQ(record["device_name"], me.device_name);
    // Without the PIN, the impostor is a stranger.
    EXPECT_FALSE(connect_as(host.endpoint(), impostor, ""));
    EXPECT_TRUE(connect_as(host.endpoint(), me, ""));
}

TEST_F(HostAdmissionTest, DiagnosticOnlyClientIsServedUnattachedAndClosedWithin16Seconds) {
    LanHost host("diag-host");
    ASSERT_NE(host.start(), 0);
    ASSERT_EQ(quorvi_update_host_diag_state(host.runtime(), 2, 24, false, true, false), QUORVI_OK);
    const auto statuses_before = host.statuses();
    EXPECT_FALSE(connect_as(host.endpoint(), make_identity(), "000000", true));

    const auto admitted_at = std::chrono::steady_clock::now();
    auto diag = connect_as(host.endpoint(), make_identity(), kPin, true);
    ASSERT_TRUE(diag) << diag.error().to_string();
    const auto probed = rt.run(diag->session->send_single_diag_probe(0, 5s));
    ASSERT_TRUE(probed);
    const auto* answer = &probed->response;
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->host_name, "diag-host");
    EXPECT_EQ(answer->host_os, "macos");
    EXPECT_EQ(answer->target_fps, 24u);
    EXPECT_EQ(answer->active_streams, 2u);
    EXPECT_FALSE(host.current());

    // The host closes it by itself, 16 s after admission at the latest.
    for (;;) {
        auto message = rt.run(diag->incoming.control.receive());
        if (!message) break;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - admitted_at, 20s);
    EXPECT_FALSE(host.current());
    // One accept error for the wrong PIN, nothing for the diagnostic session.
    auto after = host.statuses();
    ASSERT_EQ(after.size(), statuses_before.size() + 1);
    EXPECT_EQ(after.back(), fmt::format("accept error: {}", kWrongPinText));
}

TEST_F(HostAdmissionTest, TheSecondClientBecomesCurrentAndTheFirstIsClosed) {
    LanHost host;
    ASSERT_NE(host.start(), 0);
    ClientSide first("first-client");
    ClientSide second("second-client");
    ASSERT_EQ(first.connect(host.address()), 0);
    ASSERT_TRUE(host.recorder.wait_line("status: client connected: first-client (LAN/IP)"));
    const auto first_session = host.current();
    ASSERT_EQ(second.connect(host.address()), 0);
    ASSERT_TRUE(host.recorder.wait_line("status: client connected: second-client (LAN/IP)"));
    EXPECT_NE(host.current(), first_session);
    EXPECT_TRUE(first.recorder.wait_line("status: disconnected from host"));
    // The replaced session leaves without "client disconnected".
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(count_prefix(host.statuses(), "client disconnected"), 0u);
    ASSERT_TRUE(host.current());
}

TEST_F(HostAdmissionTest, StopDuringFiftyHandshakesLeavesNothingAttached) {
    LanHost host;
    ASSERT_NE(host.start(), 0);
    std::vector<std::unique_ptr<ClientSide>> clients;
    for (int i = 0; i < 50; ++i) {
        clients.push_back(std::make_unique<ClientSide>("racing-client"));
        ASSERT_EQ(clients.back()->connect(host.address()), 0);
    }
    // Stopped while those handshakes are in flight.
    ASSERT_TRUE(host.recorder.wait_prefix("status: client connected: ", 20s));
    host.stop();
    const auto after_stop = host.recorder.lines().size();
    for (auto& c : clients) {
        c->recorder.wait([](const auto& lines) {
            return std::any_of(lines.begin(), lines.end(), [](const auto& l) {
                return l.starts_with("status: connect failed: ") || l == "status: disconnected from host";
            });
        }, 20s);
    }
    EXPECT_FALSE(host.current());
    EXPECT_EQ(host.recorder.lines().size(), after_stop);
}

}  // namespace
}  // namespace quorvi::ffi::test
