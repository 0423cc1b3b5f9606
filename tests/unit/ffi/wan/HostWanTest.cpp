// The host's WAN side on the C interface: its start and stop with the host, the registration
// with the coordination fixture (a real service on loopback that checks every registration on
// its own) and every `coord_status` text. The shared endpoint is the counting binder's.

#include "core/ffi/QuorviRuntime.hpp"
#include "core/ffi/SharedIdentity.hpp"
#include "core/ffi/SharedP2pState.hpp"
#include "core/identity/DeviceCode.hpp"
#include "core/identity/PublicKeyText.hpp"
#include "core/wan/QuorviTicket.hpp"
#include "tests/net/support/CoordServer.hpp"
#include "tests/net/support/TestCertificates.hpp"
#include "tests/unit/ffi/wan/FreeWanPorts.hpp"
#include "tests/unit/ffi/RuntimeFixture.hpp"
#include "tests/unit/ffi/session/FfiSessionFixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvi::ffi::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// The same digits go to the host in `start()` and to the fixture under the device code in
// `coord()`. The two must agree, because the fixture checks the PIN proof of a registration
// against its own copy.
constexpr const char* kWanPin = "246810";
constexpr std::string_view kWanRelay = "https://relay.test:8443";

// The registration loop's clock running `kSpeed` times as fast as the steady clock, its waits as
// short: the loop's windows of seconds pass in a fraction of that. Its own timings stay those of
// the product, network round trips look `kSpeed` times as long to it.
struct FastClock {
    // Multiplies elapsed time in `now()` and divides waits in `sleep`; the two must use one
    // factor, or the loop would wake too early or too late by its own clock.
    static constexpr int kSpeed = 5;
    // The point where both clocks agree. Each test's fixture makes its own, so the lead over the
    // steady clock starts at zero: 2 s after `origin` this clock has moved on by 10 s.
    const std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();

    std::chrono::steady_clock::time_point now() const {
        return origin + (std::chrono::steady_clock::now() - origin) * kSpeed;
    }
    // Asks `condition` until it holds or the clock reads `until`; what it said last.
    bool wait_until(std::chrono::steady_clock::time_point until, const std::function<bool()>& condition) const {
        // The condition is asked before the clock, so it runs at least once even when `until` has
        // already passed. The pause is 20 ms of real time, which is 100 ms on this clock, so a
        // window can be overrun by about that much.
        for (;;) {
            if (condition()) return true;
            if (now() >= until) return false;
            std::this_thread::sleep_for(20ms);
        }
    }
    // The product's timings on this clock.
    void use_in(RegistrationTimings& timings) const {
        // A default-constructed set supplies the product's values. This also undoes the 50 ms
        // `address_settle` from `SetUp()`; `online_wait` is not touched and keeps its 500 ms.
        const RegistrationTimings product;
        timings.tick = product.tick;
        timings.stun_refresh = product.stun_refresh;
        timings.reregister = product.reregister;
        timings.address_settle = product.address_settle;
        // Captures `this`, so the clock has to outlive the runtime that holds these timings. The
        // fixture sees to that by declaring `fast_` before `runtime_`.
        timings.now = [this] { return now(); };
        // The lambda captures nothing: a coroutine does not keep its closure alive across a
        // suspension, whereas the by-value parameter lives in the coroutine's frame. `kSpeed` is a
        // static constant and needs no capture.
        timings.sleep = [](std::chrono::milliseconds duration) -> boost::asio::awaitable<void> {
            // The division is on whole milliseconds: 1000 ms becomes 200 ms, and anything below 5
            // ms becomes zero.
            boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration / kSpeed);
            co_await timer.async_wait(boost::asio::use_awaitable);
        };
    }
};

// One runtime per test with its WAN side set up for loopback. A test normally steers the binder
// and the coordination fixture first, then calls `set_wan()` and `start_wan()`, and reads the
// outcome from `coord_status`, the ticket and the logged registrations.
class HostWanTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        ::setenv("QUORVI_MDNS_INTERFACES", "quorvi-test-none", 1);
        ::setenv("QUORVI_STUN_SERVERS", "", 1);
        ::setenv("SSL_CERT_FILE", certs_.ca_file().c_str(), 1);
        // Created after the environment is set, so code that reads those variables while the
        // runtime comes up sees the test's values.
        runtime_.emplace("wan-host");
        ASSERT_NE(runtime_->get(), nullptr);
        // Shortened before any host starts. Tests that need the product's timings replace most of
        // them with `FastClock::use_in()`.
        auto& timings = (*runtime_)->registration_timings;
        timings.online_wait = 500ms;
        timings.address_settle = 50ms;
    }
    void TearDown() override {
        // Ends the runtime while `recorder_` still exists. Left to the destructors, `recorder_`
        // would go first, being declared later, although its address was handed to the host as the
        // callbacks' context.
        runtime_.reset();
        RuntimeTest::TearDown();
    }

    nettest::CoordServer& coord() {
        // The service is started on first use, so a test that never asks for it runs without one.
        // The call needs `runtime_`, whose device code is the key under which the PIN is filed.
        if (!coord_) {
            coord_.emplace("", "127.0.0.1", certs_.server("coord", {}, {"127.0.0.1"}, false));
            coord_->control({{"pins", {{device_code(), kWanPin}}}});
        }
        return *coord_;
    }

    void set_wan(const std::string& coord_url, bool insecure = false) {
        // Relay address and public fallback stay off here; tests that want a relay online set it
        // on the binder with `set_relays()`.
        const Json wan = {{"coord_url", coord_url}, {"relay_url", ""}, {"relay_auth_token", ""},
                          {"enable_public_fallback", false}, {"allow_insecure_tls", insecure}};
        // An ASSERT in a helper leaves just the helper: the test is marked as failed but goes on
        // to its next line.
        ASSERT_EQ(quorvi_set_wan_config_json(runtime(), wan.dump().c_str()), 0);
    }

    std::uint16_t start(std::uint16_t port) {
        // The PIN buffer has a fixed 32 bytes: six digits followed by 26 zero bytes, and its full
        // size is passed, not the length of the digits.
        std::array<std::uint8_t, 32> pin{};
        std::memcpy(pin.data(), kWanPin, std::strlen(kWanPin));
        return quorvi_start_host(runtime(), port, pin.data(), pin.size(), test::Recorder::on_control, test::Recorder::on_video,
                                 test::Recorder::on_status, &recorder_);
    }
    // Starts on a free pair of ports. Another test may take a probed port before the host binds it;
    // a bind refused for a port in use then tries another pair (never for a host already running).
    std::uint16_t start_wan() {
        // Attempts run from 0 to 4, so there are at most five starts; after the fifth the result
        // is returned even when it is 0. Callers therefore have to check for 0.
        for (int attempt = 0;; ++attempt) {
            if (const auto port = start(free_wan_port_pair()); port != 0 || attempt == 4) return port;
            // The reason for a failed start is taken from the last status the callbacks recorded.
            // With no status, or with any text other than a bind error, a new pair of ports would
            // not help and 0 is returned at once.
            const auto statuses = recorder_.of("status");
            const bool taken = !statuses.empty() && statuses.back().starts_with("host bind error: ") &&
                               statuses.back().find("already runs") == std::string::npos;
            if (!taken) return 0;
        }
    }

    QuorviRuntime* runtime() const { return runtime_->get(); }
    std::string status() const { return runtime()->coord_status->get(); }
    std::string ticket() const { return runtime()->host_ticket->get(); }
    std::string device_code() const { return runtime()->snapshot_identity().device_code; }

    // Waits until `coord_status` reads `text`.
    bool wait_status(std::string_view text, std::chrono::milliseconds limit = 10s) const {
        // Compares the whole text, so it suits statuses without a variable ending; the failure
        // tests poll for a prefix instead. The text is looked at every 5 ms, so one that shows for
        // less time can be missed.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (status() != text) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // The registrations the fixture logged since the last look, at least `expected` of them.
    std::vector<Json> registrations(std::size_t expected = 0) {
        // Requests to other paths are taken from the log as well and dropped. Calling this starts
        // the fixture if the test has not done so yet.
        std::vector<Json> out;
        for (auto& request : coord().take_requests(expected)) {
            if (request["path"] == "/v1/register") out.push_back(std::move(request));
        }
        return out;
    }

    // Order matters from here on: `coord_` is built from `certs_`, and the timings inside
    // `runtime_` may refer to `fast_`, so both are declared before their users and destroyed after
    // them.
    nettest::TestCertificates certs_;
    FastClock fast_;
    std::optional<nettest::CoordServer> coord_;
    std::optional<RuntimeHandle> runtime_;
    test::Recorder recorder_;
};

// Port 0 still yields a running host on some non-zero port, but no endpoint is bound and the
// ticket stays empty. Stopping moves the status on even though there was no WAN side to end.
TEST_F(HostWanTest, PortZeroStartsNoWanSide) {
    ASSERT_NE(start(0), 0);
    flush_shared_runtime();
    EXPECT_EQ(binder_->binds(), 0u);
    EXPECT_EQ(status(), "未启动");
    EXPECT_EQ(ticket(), "");
    quorvi_stop_host(runtime());
    EXPECT_EQ(status(), "已停止");
}

// Uses `start()` rather than `start_wan()` because the test has to know the port: a host on 40000
// must ask for its endpoint on 40001.
TEST_F(HostWanTest, EndpointAskedForTheNextPort) {
    const auto port = free_wan_port_pair();
    set_wan("");
    ASSERT_EQ(start(port), port);
    ASSERT_TRUE(binder_->wait_for_endpoint(1));
    ASSERT_EQ(binder_->calls().size(), 1u);
    EXPECT_EQ(binder_->calls()[0].port, port + 1);
    EXPECT_TRUE(binder_->calls()[0].probe_relays);
}

// The error is armed before the start, since the bind follows from it. The start itself must still
// succeed and the host keep running: the failure appears just in `coord_status`.
TEST_F(HostWanTest, BindFailureShowsInStatusAndLanRunsOn) {
    binder_->fail_next(QuorviError::wan("no socket"));
    ASSERT_NE(start_wan(), 0);
    EXPECT_TRUE(wait_status("跨网组件启动失败: WAN / P2P error: no socket")) << status();
    EXPECT_TRUE(runtime()->host_running->load());
}

TEST_F(HostWanTest, NatLabelOfTheBindGoesToTheDiagnosisFacts) {
    binder_->set_stun(cone_outcome());
    set_wan("");
    ASSERT_NE(start_wan(), 0);
    ASSERT_TRUE(wait_status("局域网 / IPv6 直连就绪")) << status();
    // The ready status is awaited first, so the label must be in the snapshot by the time that
    // text shows. The lock is shared because the test merely reads.
    std::shared_lock lock(runtime()->host_diag->mutex);
    EXPECT_EQ(runtime()->host_diag->snapshot.nat_type, "cone");
}

struct WanLocalCase {
    std::vector<std::string> relays;
    std::string expected;
};

TEST_F(HostWanTest, WithoutCoordinationUrlNothingIsSent) {
    const WanLocalCase cases[] = {{{}, "局域网 / IPv6 直连就绪"},
                               {{std::string(kWanRelay)}, "跨网中继已就绪（未配寻址服，可复制连接串跨网直连）"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        binder_->set_relays(c.relays);
        // Starts the service although its URL is not configured, so that there is a log to look
        // into at the end.
        coord();
        // Blanks alone count as no URL, unlike the slashes in the failure cases, which end in an
        // error.
        set_wan("  ");
        ASSERT_NE(start_wan(), 0);
        EXPECT_TRUE(wait_status(c.expected)) << status();
        const auto decoded = wan::QuorviTicket::decode(ticket());
        ASSERT_TRUE(decoded) << ticket();
        EXPECT_EQ(decoded->relay_urls.size(), c.relays.size());
        // The next pass sets other relays on the binder, so this pass gives up its host first and
        // then the idle shared endpoint.
        quorvi_stop_host(runtime());
        close_if_idle(runtime());
    }
    EXPECT_TRUE(registrations().empty());
}

TEST_F(HostWanTest, RegistersWithEveryCheckOfTheService) {
    const WanLocalCase cases[] = {{{}, "寻址服务已注册（直连 IPv6/UDP 就绪）"},
                               {{std::string(kWanRelay)}, "跨网就绪（寻址服务 + 中继在线）"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        binder_->set_relays(c.relays);
        // The extra slashes must not spoil the request path: the registration still has to arrive
        // at `/v1/register`.
        set_wan(coord().base_url() + "//");
        ASSERT_NE(start_wan(), 0);
        ASSERT_TRUE(wait_status(c.expected)) << status();
        auto sent = registrations(1);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]["verdict"], "registered") << sent[0].dump();
        const auto body = Json::parse(sent[0]["body"].get<std::string>());
        // The ticket in the request has to be the very one the application can read from the
        // runtime, and likewise the device code and the public key below.
        EXPECT_EQ(body["ticket"], ticket());
        EXPECT_EQ(body["device_code"], device_code());
        EXPECT_EQ(body["endpoint_id"],
                  identity::public_key_text(runtime()->snapshot_identity().endpoint_public_key()));
        // The proof must be there, yet the PIN's digits may not occur anywhere in the body, in
        // whatever field.
        EXPECT_NE(body["pin_proof_hex"], "");
        EXPECT_EQ(body.dump().find(kWanPin), std::string::npos);
        quorvi_stop_host(runtime());
        close_if_idle(runtime());
    }
}

// With unverified TLS allowed the host still registers and reports success, but the proof field is
// empty, so nothing derived from the PIN goes to a peer whose certificate was not checked.
TEST_F(HostWanTest, InsecureTlsSendsNoPinProof) {
    set_wan(coord().base_url(), true);
    ASSERT_NE(start_wan(), 0);
    ASSERT_TRUE(wait_status("寻址服务已注册（直连 IPv6/UDP 就绪）")) << status();
    auto sent = registrations(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["verdict"], "registered");
    EXPECT_EQ(Json::parse(sent[0]["body"].get<std::string>())["pin_proof_hex"], "");
}

// One way for the registration to fail. `name` is more than a label: the test picks the expected
// text for "refused" by it, which is why that case leaves `error` empty.
struct WanFailureCase {
    const char* name;
    Json override;
    std::string url_suffix;  // "" : the fixture's URL; otherwise the whole URL
    std::string error;       // the error's display form
};

TEST_F(HostWanTest, FailuresShowTheirTextsWithAndWithoutRelay) {
    const WanFailureCase cases[] = {
        {"status 500", {{"status", 500}, {"body", "down"}}, "", "WAN / P2P error: coord register HTTP 500 Internal Server Error: down"},
        {"refused", {{"status", 200}, {"body", R"({"ok":false,"message":"nope","assigned_code":""})"}}, "", ""},
        {"unreadable", {{"status", 200}, {"body", "not json"}}, "", "WAN / P2P error: coord register decode failed: "},
        {"slashes", Json::object(), "///", "WAN / P2P error: coord_url is empty"},
    };
    for (const bool relay : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (relay ? " with relay" : ""));
            binder_->set_relays(relay ? std::vector<std::string>{std::string(kWanRelay)} : std::vector<std::string>{});
            coord().control({{"pins", {{device_code(), kWanPin}}}, {"register", c.override}});
            // In the "slashes" case the URL is non-empty as configured but has nothing left once
            // its slashes are cut, hence the expected error about an empty URL.
            set_wan(c.url_suffix.empty() ? coord().base_url() : c.url_suffix);
            ASSERT_NE(start_wan(), 0);
            std::string expected;
            // A refusal reads the same with and without a relay; the other failures have one text
            // for each.
            if (std::string(c.name) == "refused") {
                expected = "寻址注册拒绝: nope";
            } else if (relay) {
                expected = "中继在线（寻址服务暂不可达，可用连接串直连: " + c.error;
            } else {
                expected = "寻址服务连接失败: " + c.error;
            }
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            // `rfind(expected, 0)` can match at position 0 alone, so this is a "begins with" test.
            // The rest stays open because a decode error goes on with the parser's own words and
            // the relay text has a closing part.
            while (status().rfind(expected, 0) != 0 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(5ms);
            }
            EXPECT_EQ(status().rfind(expected, 0), 0u) << status();
            quorvi_stop_host(runtime());
            close_if_idle(runtime());
        }
    }
}

// Code points of UTF-8 text.
std::size_t characters(std::string_view text) {
    std::size_t n = 0;
    // Counts the bytes that are not continuation bytes (binary 10xxxxxx). "启" is E5 90 AF: E5
    // counts, 90 and AF do not, which gives 1.
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// A C0 or C1 control, DEL, or a bidirectional override, in UTF-8 text; empty when there is none.
std::string first_control(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The cast matters where `char` is signed: bytes from 0x80 up would be negative there and
        // pass for control characters below 0x20.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return fmt::format("byte {:#04x} at {}", c, i);
        // U+0080 to U+009F are encoded as C2 80 to C2 9F. In valid UTF-8 the second byte is at
        // least 0x80, so the upper bound is enough: C2 85 is reported, C2 A0, a no-break space, is
        // not.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            return fmt::format("C1 control at {}", i);
        }
    }
    if (text.find("\u202e") != std::string_view::npos) return "right-to-left override";
    return {};
}

// What a service may put in an error body or a refusal message: 1 MiB of terminal escapes, line
// breaks, C1 controls and a direction override around visible text.
std::string hostile_text(std::size_t bytes) {
    // 36 bytes in UTF-8. For 1 MiB, 14,562 pieces follow the 27-byte opening and reach 524,259
    // bytes; the remaining 524,317 are filler.
    const std::string piece = "\x1b[2J\r\n\u0085\u202e\tFAKE STATUS: registered ";
    std::string out = "start of the service's text";
    while (out.size() + piece.size() <= bytes / 2) out += piece;
    // Brings the text to exactly `bytes`. The subtraction is unsigned, so `bytes` must not be
    // smaller than the opening words.
    out.append(bytes - out.size(), 'x');
    return out;
}

// A refusal of 1 MiB whose message is as long as that leaves room for.
std::string mebibyte_refusal() {
    constexpr std::size_t kMiB = 1024 * 1024;
    // This first message fills the mebibyte by itself, so the serialized reply is too long by the
    // envelope and the JSON escapes. The cut below removes exactly that excess, since each `x`
    // takes one byte in the JSON too. Every piece grows by 8 bytes (5 for the escape character, 1
    // each for CR, LF and tab), 116,496 in all, well within the filler.
    auto message = hostile_text(kMiB);
    Json reply = {{"ok", false}, {"assigned_code", ""}, {"message", message}};
    // The escapes of the controls and the envelope come out of the filler at the end.
    message.resize(message.size() - (reply.dump().size() - kMiB));
    reply["message"] = message;
    return reply.dump();
}

TEST_F(HostWanTest, ServiceTextsOfAMebibyteGiveShortCleanStatuses) {
    constexpr std::size_t kMiB = 1024 * 1024;
    // Each prefix ends in a blank where the raw text goes on with an escape character, so the
    // prefix already demands that the control was replaced and not passed through.
    const struct {
        const char* name;
        Json override;
        std::string prefix;  // how the status begins; the service's text follows
    } cases[] = {
        {"error body", {{"status", 500}, {"body", hostile_text(kMiB)}},
         "WAN / P2P error: coord register HTTP 500 Internal Server Error: start of the service's text "},
        // The longest reason phrase of a status code: the longest form of the status.
        {"error body, longest reason", {{"status", 511}, {"body", hostile_text(kMiB)}},
         "WAN / P2P error: coord register HTTP 511 Network Authentication Required: start of the service's text "},
        {"refusal message",
         {{"status", 200},
          {"body", mebibyte_refusal()}},
         "寻址注册拒绝: start of the service's text "},
    };
    for (const bool relay : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (relay ? " with relay" : ""));
            // Checks the test's own data: the body has to stay within 1 MiB for the case to be the
            // one meant.
            ASSERT_LE(c.override["body"].get<std::string>().size(), kMiB);
            binder_->set_relays(relay ? std::vector<std::string>{std::string(kWanRelay)} : std::vector<std::string>{});
            coord().control({{"pins", {{device_code(), kWanPin}}}, {"register", c.override}});
            set_wan(coord().base_url());
            ASSERT_NE(start_wan(), 0);
            std::string expected = c.prefix;
            // A refusal is shown without the relay or connection wording in front; an HTTP error
            // gets one of the two.
            if (!expected.starts_with("寻址注册拒绝")) {
                expected = (relay ? "中继在线（寻址服务暂不可达，可用连接串直连: " : "寻址服务连接失败: ") + expected;
            }
            const auto deadline = std::chrono::steady_clock::now() + 15s;
            while (status().rfind(expected, 0) != 0 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(10ms);
            }
            // What the application reads.
            char* identity = quorvi_get_identity_json(runtime());
            // The returned string belongs to the caller. The status is copied out by the parse, so
            // the buffer can be released before the checks.
            ASSERT_NE(identity, nullptr);
            const auto shown = Json::parse(identity)["coord_status"].get<std::string>();
            quorvi_free_string(identity);
            EXPECT_EQ(shown.rfind(expected, 0), 0u) << shown.substr(0, 400);
            // Counted in code points, not bytes, because the Chinese wording takes three bytes a
            // character. The excerpts in the messages keep a failure from printing a mebibyte.
            EXPECT_LE(characters(shown), 260u) << shown.substr(0, 400);
            EXPECT_EQ(first_control(shown), "") << shown.substr(0, 400);
            quorvi_stop_host(runtime());
            close_if_idle(runtime());
        }
    }
}

// The service takes the request and gives no reply, so just the client's own deadline can end the
// wait; it has to do so within the 15 s polled here. The cause after the prefix is left open.
TEST_F(HostWanTest, SilentServiceFailsAfterTheRequestDeadline) {
    coord().control({{"register", {{"silent", true}}}});
    set_wan(coord().base_url());
    ASSERT_NE(start_wan(), 0);
    const std::string expected = "寻址服务连接失败: WAN / P2P error: coord register failed: ";
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (status().rfind(expected, 0) != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(status().rfind(expected, 0), 0u) << status();
}

TEST_F(HostWanTest, StopWhileTheServiceHoldsTheRegistrationStaysStopped) {
    coord().control({{"pins", {{device_code(), kWanPin}}}, {"register", {{"delay_ms", 800}}}});
    set_wan(coord().base_url());
    ASSERT_NE(start_wan(), 0);
    // The request is logged while its reply is still held back for 800 ms, so the stop below falls
    // between the two.
    ASSERT_EQ(registrations(1).size(), 1u);
    quorvi_stop_host(runtime());
    EXPECT_EQ(status(), "已停止");
    EXPECT_EQ(ticket(), "");
    // A late reply must neither put back a registered status nor bring a ticket back.
    std::this_thread::sleep_for(1500ms);  // past the held reply
    EXPECT_EQ(status(), "已停止");
    EXPECT_EQ(ticket(), "");
}

TEST_F(HostWanTest, StopDuringTheBindRegistersNothingAndClosesTheEndpoint) {
    set_wan(coord().base_url());
    {
        // Holding the gate keeps the bind from finishing. Start and stop both happen inside this
        // block, and leaving it lets the bind go on for a host that has already stopped.
        auto held = binder_->gate.try_lock();
        ASSERT_TRUE(held);
        ASSERT_NE(start_wan(), 0);
        quorvi_stop_host(runtime());
    }
    // The endpoint still comes into being after the stop, so it has to be closed by whoever
    // finishes the bind and not be left open.
    auto endpoint = binder_->wait_for_endpoint(1);
    ASSERT_TRUE(endpoint);
    EXPECT_TRUE(endpoint->wait_until_closed());
    EXPECT_EQ(status(), "已停止");
    // Leaves time for a stray registration to arrive; without the pause an empty log would prove
    // little.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(registrations().empty());
}

TEST_F(HostWanTest, StopThenStartOnlyTheNewStartRegisters) {
    set_wan(coord().base_url());
    {
        // Both starts take place while the first bind is held, so the work of the stopped start
        // resumes when a newer host is already running.
        auto held = binder_->gate.try_lock();
        ASSERT_TRUE(held);
        ASSERT_NE(start_wan(), 0);
        quorvi_stop_host(runtime());
        ASSERT_NE(start_wan(), 0);
    }
    ASSERT_TRUE(wait_status("寻址服务已注册（直连 IPv6/UDP 就绪）")) << status();
    // Waits past the first registration, so that a second one from the abandoned start would be in
    // the log when it is counted.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(registrations(1).size(), 1u);
}

TEST_F(HostWanTest, AssignedCodeIsStoredAndRegisteredAtOnce) {
    const std::string assigned = "987654321";
    // The PIN is filed under both codes, because the second registration arrives with the assigned
    // one and its proof is checked too.
    coord().control({{"pins", {{device_code(), kWanPin}, {assigned, kWanPin}}}, {"register", {{"assigned_code", assigned}}}});
    set_wan(coord().base_url());
    ASSERT_NE(start_wan(), 0);
    auto sent = registrations(2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(Json::parse(sent[1]["body"].get<std::string>())["device_code"], assigned);
    EXPECT_EQ(sent[1]["verdict"], "registered");
    EXPECT_TRUE(wait_status("寻址服务已注册（直连 IPv6/UDP 就绪）")) << status();
    // The new code must also be in the stored identity, not just in the running host.
    std::ifstream file(config_dir_ / "identity.json");
    EXPECT_EQ(Json::parse(file)["device_code"], assigned);
}

TEST_F(HostWanTest, ServiceAssigningOtherCodesGetsAtMostTwoRegistrationsInTenSeconds) {
    fast_.use_in((*runtime_)->registration_timings);
    // Two ways for the service to keep handing out codes: a new one on each request, and one that
    // is not made of digits alone. Neither may drive the host into a loop of registrations.
    const Json overrides[] = {{{"assign_new_code", true}}, {{"assigned_code", "12ab"}}};
    for (const auto& over : overrides) {
        SCOPED_TRACE(over.dump());
        coord().control({{"register", over}});
        set_wan(coord().base_url(), true);  // no proof: every code registers
        // Read before the start, so the window includes the first registration.
        const auto started = fast_.now();
        ASSERT_NE(start_wan(), 0);
        std::size_t total = 0;
        (void)fast_.wait_until(started + 10s, [&] {
            total += registrations().size();
            return false;
        });
        quorvi_stop_host(runtime());
        close_if_idle(runtime());
        EXPECT_GE(total, 1u);
        EXPECT_LE(total, 2u);
    }
}

TEST_F(HostWanTest, AddressChangeRegistersOnceWithinTwoSecondsAndNotAgainInTheNextTen) {
    fast_.use_in((*runtime_)->registration_timings);
    set_wan(coord().base_url());
    ASSERT_NE(start_wan(), 0);
    // Takes the first registration out of the log, so what is collected later comes after it.
    ASSERT_EQ(registrations(1).size(), 1u);
    auto endpoint = binder_->wait_for_endpoint(1);
    ASSERT_TRUE(endpoint);
    // Read before the address is changed, so the 2 s limit includes the change itself.
    const auto changed = fast_.now();
    endpoint->set_direct({{boost::asio::ip::make_address("192.168.77.5"), 40001}});
    std::vector<Json> sent;
    // Adds to `sent` on each call and keeps earlier finds, so the same lambda serves both waits
    // and the final count covers them together.
    const auto collect = [&] {
        for (auto& request : registrations()) sent.push_back(std::move(request));
        return !sent.empty();
    };
    ASSERT_TRUE(fast_.wait_until(changed + 2s, collect)) << "no registration within 2 s of the address change";
    const auto registered = fast_.now();
    EXPECT_NE(Json::parse(sent[0]["body"].get<std::string>())["ticket"].get<std::string>().find("quorvi://"),
              std::string::npos);
    (void)fast_.wait_until(registered + 10s, [&] {
        (void)collect();
        return false;
    });
    EXPECT_EQ(sent.size(), 1u) << "registrations after the address change within 12 s";
}

TEST_F(HostWanTest, DestroyWithTheWanSideUpEndsItAndClosesTheEndpoint) {
    set_wan(coord().base_url());
    ASSERT_NE(start_wan(), 0);
    ASSERT_TRUE(wait_status("寻址服务已注册（直连 IPv6/UDP 就绪）")) << status();
    auto endpoint = binder_->wait_for_endpoint(1);
    ASSERT_TRUE(endpoint);
    // Copied before the runtime is destroyed, so the lease count can still be read afterwards.
    auto state = runtime()->shared_p2p;
    runtime_.reset();
    EXPECT_TRUE(endpoint->wait_until_closed());
    EXPECT_EQ(state->host_leases.load(), 0u);
}

// Whether UDP `port` can be bound on every IPv4 address, asked until it can (at most 10 s).
bool udp_port_comes_free(std::uint16_t port) {
    boost::asio::io_context io;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        // A fresh socket for each try; it closes at the end of the pass, so the probe itself does
        // not keep the port taken, not even after success.
        boost::system::error_code ec;
        boost::asio::ip::udp::socket probe(io);
        probe.open(boost::asio::ip::udp::v4());
        probe.bind({boost::asio::ip::udp::v4(), port}, ec);
        if (!ec) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

TEST_F(HostWanTest, RealEndpointLeavesTheWanPortFreeAfterStopAndDestroy) {
    // Takes the counting binder out, so from here on an actual UDP socket is bound and its release
    // can be observed from outside.
    install_p2p_binder({});
    use_config_dir("real-endpoint");
    struct Case {
        const char* name;
        bool wait_for_the_side;  // stop only once the side runs; else while its endpoint binds
        bool destroy;            // destroy the runtime instead of stopping the host
    };
    const Case cases[] = {{"stop while binding", false, false},
                          {"stop when up", true, false},
                          {"destroy when up", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Held in an `optional` of its own so that the destroy case can end it in the middle of a
        // pass; the fixture's `runtime_` takes no part.
        std::optional<RuntimeHandle> host(std::in_place, "real-wan-host");
        ASSERT_NE(host->get(), nullptr);
        const Json wan = {{"coord_url", ""}, {"relay_url", ""}, {"relay_auth_token", ""},
                          {"enable_public_fallback", false}, {"allow_insecure_tls", false}};
        ASSERT_EQ(quorvi_set_wan_config_json(host->get(), wan.dump().c_str()), 0);
        const auto port = free_wan_port_pair();
        std::array<std::uint8_t, 32> pin{};
        std::memcpy(pin.data(), kWanPin, std::strlen(kWanPin));
        // The host runs without callbacks here. There is no second try with other ports either, as
        // that belongs to `start_wan()`, which works on the fixture's runtime.
        ASSERT_EQ(quorvi_start_host(host->get(), port, pin.data(), pin.size(), nullptr, nullptr, nullptr, nullptr), port);
        if (c.wait_for_the_side) {
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while ((*host)->coord_status->get() != "局域网 / IPv6 直连就绪" && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(5ms);
            }
            ASSERT_EQ((*host)->coord_status->get(), "局域网 / IPv6 直连就绪");
        }
        if (c.destroy) {
            host.reset();
        } else {
            quorvi_stop_host(host->get());
        }
        // The endpoint sits on the port after the host's, so that is the one to probe. Release may
        // lag behind the stop, which is why the helper keeps asking.
        EXPECT_TRUE(udp_port_comes_free(port + 1)) << "the WAN port " << port + 1 << " stayed bound";
        // After a destroy there is no runtime left to read a status from.
        if (host) {
            EXPECT_EQ((*host)->coord_status->get(), "已停止");
        }
    }
}

}  // namespace
}  // namespace quorvi::ffi::testing
