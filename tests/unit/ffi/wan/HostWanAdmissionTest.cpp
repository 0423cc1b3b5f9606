// The host's peer-to-peer admission with the real endpoint, met as outsiders would meet it:
// clients from 33 loopback addresses of their own, 32 of them holding their handshakes, leave
// the 33rd refused at once; a wrong PIN counts against the client's endpoint id and nothing
// else; a diagnostic-only client is served without being attached and closed within 16 s.

#include "core/ffi/QuorviRuntime.hpp"
#include "core/ffi/RegistrationRules.hpp"
#include "core/handshake/P2pDial.hpp"
#include "core/identity/DeviceIdentity.hpp"
#include "core/identity/PublicKeyText.hpp"
#include "core/p2p/P2pEndpoint.hpp"
#include "core/transport/PendingClientTransport.hpp"
#include "core/transport/SessionBackend.hpp"
#include "core/wan/EndpointAddr.hpp"
#include "tests/unit/ffi/RuntimeFixture.hpp"
#include "tests/unit/ffi/session/FfiSessionFixture.hpp"
#include "tests/unit/ffi/wan/FreeWanPorts.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstring>
#include <deque>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

namespace quorvi::ffi::testing {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using asio::ip::udp;

// Runs a host and many peer-to-peer clients in one process over loopback and checks whom the host
// admits, refuses or closes. The fixture starts the host, waits until its coordination status
// settles, and builds the target address from the host's identity and port. Clients dial that
// target from coroutines on a shared io_context served by two threads, while the test thread
// blocks on futures with time limits. The io_context must keep running until the clients and the
// host are gone, which fixes the order of the teardown.
constexpr const char* kPin = "975310";

// A peer-to-peer client on a loopback address of its own.
struct WanClient {
    identity::DeviceIdentity identity;
    asio::any_io_executor strand;
    // Empty until bind succeeds; the teardown tests it before closing.
    p2p::P2pEndpoint endpoint;
};

class HostWanAdmissionTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        install_p2p_binder({});
        use_config_dir("wan-admission");
        ::setenv("QUORVI_MDNS_INTERFACES", "quorvi-test-none", 1);
        ::setenv("QUORVI_STUN_SERVERS", "", 1);
        // The work guard keeps run() from returning while nothing is queued, so both threads are
        // there for the first client.
        threads_.emplace_back([this] { io_.run(); });
        threads_.emplace_back([this] { io_.run(); });
        host_.emplace("wan-admission-host");
        ASSERT_NE(host_->get(), nullptr);
        const nlohmann::json wan = {{"coord_url", ""}, {"relay_url", ""}, {"relay_auth_token", ""},
                                    {"enable_public_fallback", false}, {"allow_insecure_tls", false}};
        ASSERT_EQ(quorvi_set_wan_config_json(host_->get(), wan.dump().c_str()), 0);
        // The held handshakes must outlast the dial of all 33 clients, however slow the machine.
        (*host_)->host_hello_timeout = 10s;
        // The PIN goes over as a fixed 32-byte buffer: six digits, then 26 zero bytes.
        std::array<std::uint8_t, 32> pin{};
        std::memcpy(pin.data(), kPin, std::strlen(kPin));
        // The WAN side needs the port after the LAN one, so the requested port comes from a pair
        // that was free together.
        const auto port = quorvi_start_host(host_->get(), free_wan_port_pair(), pin.data(), pin.size(), test::Recorder::on_control,
                                            test::Recorder::on_video, test::Recorder::on_status, &recorder_);
        ASSERT_NE(port, 0);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // The status is set asynchronously, so it is polled every 5 ms for at most 10 s. The
        // assertion after the loop tells a settled host from an expired deadline.
        while ((*host_)->coord_status->get() != kCoordLocalOnly && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_EQ((*host_)->coord_status->get(), kCoordLocalOnly);
        target_.endpoint_id = (*host_)->snapshot_identity().endpoint_public_key();
        // Built from the port the host returned, not from the one requested.
        target_.direct_addrs = {udp::endpoint(asio::ip::make_address("127.0.0.1"), wan_udp_port(port))};
    }

    void TearDown() override {
        // The endpoints close first, while the io threads can still run their work. Then the host
        // goes, and only after that is the work guard dropped, which lets run() return and the
        // joins finish. Joining before dropping the guard would hang.
        for (auto& client : clients_) {
            if (client.endpoint) client.endpoint.close(0, "test over");
        }
        clients_.clear();
        host_.reset();
        work_.reset();
        for (auto& thread : threads_) thread.join();
        RuntimeTest::TearDown();
    }

    // A client bound on 127.0.0.`last_octet`.
    WanClient& client(int last_octet) {
        auto identity = identity::DeviceIdentity::generate("wan client " + std::to_string(last_octet));
        EXPECT_TRUE(identity) << identity.error().to_string();
        // A deque keeps references to its elements valid when it grows at the end. Tests and
        // running coroutines hold WanClient&, which a growing vector would leave dangling.
        WanClient& c = clients_.emplace_back(WanClient{*std::move(identity), asio::make_strand(io_), {}});
        p2p::P2pEndpoint::Options options;
        // Port 0 lets the system pick a port; the address alone sets the clients apart, so
        // client(10) is bound on 127.0.0.10.
        options.layer.v4_bind = udp::endpoint(asio::ip::make_address("127.0.0." + std::to_string(last_octet)), 0);
        options.advertised = std::vector<udp::endpoint>{};
        auto bound = p2p::P2pEndpoint::bind(c.strand, c.identity.p2p_secret, std::move(options), nullptr);
        EXPECT_TRUE(bound) << bound.error().to_string();
        if (bound) c.endpoint = std::move(*bound);
        return c;
    }

    template <typename T>
    std::future<T> spawn(const WanClient& c, asio::awaitable<T> task) {
        // The strand keeps one client's coroutines from running at the same time, though two
        // threads serve the io_context.
        return asio::co_spawn(c.strand, std::move(task), asio::use_future);
    }

    // The client's handshake with the PIN; diagnostic-only when asked.
    Result<transport::ClientHandshakeResult> handshake(WanClient& c, std::string pin, bool diagnostic_only = false) {
        // The lambda captures nothing and takes its values as parameters, which are kept in the
        // coroutine frame. Captures would belong to the lambda object and could be gone while the
        // coroutine is still suspended.
        auto task = [](WanClient& c, wan::EndpointAddr target, std::string pin,
                       bool diagnostic_only) -> asio::awaitable<Result<transport::ClientHandshakeResult>> {
            auto dialled = co_await handshake::dial_p2p_with_progress(c.endpoint, std::move(target), [](std::string_view) {});
            if (!dialled) co_return fail(dialled.error());
            auto backend = transport::SessionBackend::peer_to_peer(std::move(dialled->connection.connection),
                                                                   dialled->connection.remote_id,
                                                                   std::move(dialled->connection.layer));
            transport::PendingClientTransport pending(backend, std::nullopt, std::move(dialled->remote_id_text));
            // Awaited here rather than handed back as a task, so that pending, a local of this
            // frame, outlives the handshake.
            co_return co_await transport::handshake_with_options(
                pending, c.identity, std::move(pin),
                handshake::HandshakeOptions{.diagnostic_only = diagnostic_only, .expected_host_key = std::nullopt});
        };
        auto done = spawn(c, task(c, target_, std::move(pin), diagnostic_only));
        if (done.wait_for(40s) != std::future_status::ready) {
            // The failure is recorded here because the error returned next is also of the Wan
            // kind, and a test that expects a refusal would otherwise accept a hang.
            ADD_FAILURE() << "the client's handshake did not end within 40 s";
            return fail(QuorviError::wan("no end"));
        }
        return done.get();
    }

    QuorviRuntime* runtime() const { return host_->get(); }
    bool attached() const {
        // The slot is shared with the host's own threads, hence the lock; a null current means
        // that no session is attached.
        std::lock_guard lock(runtime()->session->mutex);
        return runtime()->session->current != nullptr;
    }

    asio::io_context io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{asio::make_work_guard(io_)};
    std::vector<std::thread> threads_;
    std::deque<WanClient> clients_;
    test::Recorder recorder_;
    std::optional<RuntimeHandle> host_;
    wan::EndpointAddr target_;
};

TEST_F(HostWanAdmissionTest, ThirtyThirdConcurrentHandshakeIsRefusedAtOnce) {
    // 32 clients connect and never open their control streams: each holds one of the host's places.
    std::vector<std::future<Result<p2p::P2pConnection>>> held;
    for (int i = 0; i < 32; ++i) {
        WanClient& c = client(10 + i);
        held.push_back(spawn(c, c.endpoint.connect(target_)));
    }
    std::vector<p2p::P2pConnection> connections;
    for (auto& f : held) {
        ASSERT_EQ(f.wait_for(30s), std::future_status::ready) << "a held client's connect did not end within 30 s";
        auto connected = f.get();
        ASSERT_TRUE(connected) << connected.error().to_string();
        // Kept until the test ends, so that the connections are still open when the 33rd client
        // dials.
        connections.push_back(*std::move(connected));
    }
    const auto started = std::chrono::steady_clock::now();
    auto refused = handshake(client(60), kPin);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), QuorviError::Kind::Wan) << refused.error().to_string();
    // Well below the 10 s hello timeout set in SetUp, so a refusal that came only after a held
    // handshake expired would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    EXPECT_FALSE(attached());
}

TEST_F(HostWanAdmissionTest, WrongPinCountsAgainstTheEndpointIdOnly) {
    // Starting from zero ties the single key counted later to this one client.
    ASSERT_EQ(runtime()->pin_limiter.tracked_keys(), 0u);
    WanClient& c = client(70);
    auto refused = handshake(c, "000000");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), QuorviError::user_message("设备代码不存在或访问密码错误"));
    EXPECT_EQ(runtime()->pin_limiter.tracked_keys(), 1u);
    // The one key counted is the client's endpoint id: forgetting it leaves none.
    runtime()->pin_limiter.record_success(identity::public_key_text(c.identity.endpoint_public_key()));
    // A count under any other key, such as the address, would still be there.
    EXPECT_EQ(runtime()->pin_limiter.tracked_keys(), 0u);
}

TEST_F(HostWanAdmissionTest, DiagnosticOnlyClientIsNeverAttachedAndClosedWithin16Seconds) {
    WanClient& c = client(80);
    auto diag = handshake(c, kPin, true);
    ASSERT_TRUE(diag) << diag.error().to_string();
    // The clock starts when the client's handshake has returned, which is slightly after the host
    // began to serve it.
    const auto admitted_at = std::chrono::steady_clock::now();
    EXPECT_FALSE(attached());
    // The host closes it by itself: the control stream ends.
    auto drain = [](transport::ClientHandshakeResult& result) -> asio::awaitable<bool> {
        // Messages are dropped; the loop ends when receive() yields nothing more, which is how the
        // client sees the close.
        while (co_await result.incoming.control.receive()) {
        }
        co_return true;
    };
    auto drained = spawn(c, drain(*diag));
    ASSERT_EQ(drained.wait_for(30s), std::future_status::ready) << "the host did not close the diagnostic session";
    // One second above the 16 s of the test's name, as room for the close to reach the client and
    // the future.
    EXPECT_LT(std::chrono::steady_clock::now() - admitted_at, 17s);
    EXPECT_FALSE(attached());
    // attached() only samples two moments; the recorded texts would also show an attachment that
    // came and went between them.
    for (const auto& status : recorder_.of("status")) {
        EXPECT_EQ(status.find("client connected"), std::string::npos) << status;
    }
    diag->session->close();
}

}  // namespace
}  // namespace quorvi::ffi::testing
