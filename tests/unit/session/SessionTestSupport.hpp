#pragma once

// Real sessions over loopback QUIC for the session tests: a connected pair with its control
// stream open, sessions spawned on either side, and waits with a bound.

#include "core/protocol/ControlEnvelope.hpp"
#include "core/session/PeerSession.hpp"
#include "core/session/WebRtcBridgeHandle.hpp"
#include "core/transport/ControlFrameReader.hpp"
#include "tests/unit/transport/LanTestPeers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvi::session::testing {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using transport::testing::expect_ok;

struct ControlHalves {
    transport::BackendSendStream send;
    transport::BackendRecvStream recv;
};

// The awaitable's result, or nothing when it did not complete within `within`.
template <typename T>
std::optional<T> run_within(nettest::TestRuntime& rt, asio::awaitable<T> task, std::chrono::milliseconds within = 5s) {
    return rt.run([](asio::awaitable<T> task, std::chrono::milliseconds within) -> asio::awaitable<std::optional<T>> {
        using namespace boost::asio::experimental::awaitable_operators;
        asio::steady_timer timer(co_await asio::this_coro::executor, within);
        auto racing = std::move(task) || timer.async_wait(asio::use_awaitable);
        auto r = co_await std::move(racing);
        if (r.index() == 0) co_return std::get<0>(std::move(r));
        co_return std::nullopt;
    }(std::move(task), within));
}

// The next item of a queue: nothing when the queue finished or nothing came within `within`.
template <typename T>
std::optional<T> next_item(nettest::TestRuntime& rt, QueueReceiver<T>& rx, std::chrono::milliseconds within = 5s) {
    auto r = run_within(rt, rx.receive(), within);
    return r ? *std::move(r) : std::nullopt;
}

inline protocol::ControlEnvelope mouse_move(std::uint64_t seq, float x) {
    protocol::MouseEvent m;
    m.window_id = 7;
    m.x = x;
    m.y = -x;
    return protocol::ControlEnvelope{seq, m};
}

inline protocol::SharedBytes frame_of(const protocol::ControlEnvelope& envelope) {
    return expect_ok(protocol::encode_control(envelope), "encode");
}

// A WebRTC bridge stand-in that records what the session hands it.
class FakeBridge : public WebRtcBridgeHandle {
public:
    void stop() override {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    bool try_send_control_payload(protocol::SharedBytes payload) override {
        std::lock_guard lock(mutex_);
        if (!takes_control_ || stopped_) return false;
        control_.push_back(std::move(payload));
        return true;
    }
    bool try_send_media(std::uint8_t kind, protocol::SharedBytes frame) override {
        std::lock_guard lock(mutex_);
        media_.emplace_back(kind, std::move(frame));
        return !stopped_;
    }
    void add_remote_ice_candidate(std::string candidate) override {
        std::lock_guard lock(mutex_);
        candidates_.push_back(std::move(candidate));
    }
    std::optional<transport::LinkTelemetry> link_telemetry() const override {
        std::lock_guard lock(mutex_);
        return stopped_ ? std::nullopt : telemetry_;
    }

    void set_takes_control(bool takes) {
        std::lock_guard lock(mutex_);
        takes_control_ = takes;
    }
    void set_telemetry(std::optional<transport::LinkTelemetry> t) {
        std::lock_guard lock(mutex_);
        telemetry_ = std::move(t);
    }
    bool stopped() const {
        std::lock_guard lock(mutex_);
        return stopped_;
    }
    std::vector<protocol::SharedBytes> control() const {
        std::lock_guard lock(mutex_);
        return control_;
    }
    std::vector<std::string> candidates() const {
        std::lock_guard lock(mutex_);
        return candidates_;
    }

private:
    mutable std::mutex mutex_;
    bool stopped_ = false;
    bool takes_control_ = true;
    std::optional<transport::LinkTelemetry> telemetry_;
    std::vector<protocol::SharedBytes> control_;
    std::vector<std::pair<std::uint8_t, protocol::SharedBytes>> media_;
    std::vector<std::string> candidates_;
};

// A bridge that holds the control writer inside its first call until released, then declines
// everything, so the writer goes on over QUIC. Holding blocks the writer's thread; a writer never
// released goes on after the hang limit, failing the test.
class GateBridge : public FakeBridge {
public:
    bool try_send_control_payload(protocol::SharedBytes) override {
        if (!passed_.exchange(true)) {
            entered_.set_value();
            if (release_.get_future().wait_for(testsupport::kHangLimit) != std::future_status::ready) {
                ADD_FAILURE() << "the test never released the stalled control writer";
            }
        }
        return false;
    }
    std::promise<void> entered_;
    std::promise<void> release_;
    std::atomic<bool> passed_{false};
};

inline void require(const Result<void>& r, const char* what) {
    if (!r) throw std::runtime_error(std::string(what) + ": " + r.error().to_string());
}

// Opens the control stream as the handshakes do: the client opens it and sends a first frame,
// the host accepts it and reads that frame.
inline std::pair<ControlHalves, ControlHalves> open_control_stream(nettest::TestRuntime& rt,
                                                                   transport::SessionBackend& client,
                                                                   transport::SessionBackend& host) {
    auto bidi = expect_ok(rt.run(client.connection().open_bidi()), "open_bidi");
    ControlHalves client_halves{transport::BackendSendStream::lan(std::move(bidi.send)),
                                transport::BackendRecvStream::lan(std::move(bidi.recv))};
    const auto hello = frame_of(protocol::ControlEnvelope{1, protocol::Hello{}});
    require(rt.run(client_halves.send.write_all(hello.span())), "hello");
    auto accepted = expect_ok(rt.run(host.connection().accept_bidi()), "accept_bidi");
    ControlHalves host_halves{transport::BackendSendStream::lan(std::move(accepted.send)),
                              transport::BackendRecvStream::lan(std::move(accepted.recv))};
    expect_ok(rt.run(transport::read_control_frame(host_halves.recv)), "read hello");
    return {std::move(client_halves), std::move(host_halves)};
}

// A client and a host over loopback, the control stream opened by the client and accepted by the
// host (the client's first frame, read by the host as a handshake would).
class SessionFixture : public ::testing::Test {
public:
    SessionFixture() {
        auto [client_halves, host_halves] = open_control_stream(rt, pair.client, pair.host);
        client_ctl.emplace(std::move(client_halves));
        host_ctl.emplace(std::move(host_halves));
    }

    SessionLoops spawn_client() {
        auto halves = *std::exchange(client_ctl, std::nullopt);
        return spawn_session_loops(rt.executor(), pair.client, std::move(halves.send), std::move(halves.recv), false,
                                   "macos", "client");
    }

    // On `pool` when given (a multi-threaded pool), else on the runtime's one thread.
    SessionLoops spawn_host(bool peer_is_web = false, std::optional<asio::any_io_executor> pool = std::nullopt) {
        auto halves = *std::exchange(host_ctl, std::nullopt);
        return spawn_session_loops(pool ? *pool : rt.executor(), pair.host, std::move(halves.send), std::move(halves.recv),
                                   peer_is_web, peer_is_web ? "WEB" : "macos", "host");
    }

    // Writes raw bytes on the client's control stream (for a hand-made or hostile peer).
    void client_writes(std::span<const std::uint8_t> bytes) { require(rt.run(client_ctl->send.write_all(bytes)), "write"); }

    // Closes both ends of the pair and waits until each has ended. A connection ends on the
    // runtime's thread, which completes the waits of the session loops through their own
    // executors: sessions run on a pool of the test's must be ended so before the pool goes.
    void end_connections() {
        for (const transport::SessionBackend* side : {&pair.client, &pair.host}) {
            side->connection().close(0, "test over");
            (void)run_within(rt, side->connection().closed());
        }
    }

    // Waits for the connection's end as `side` sees it.
    quic::CloseInfo close_seen_by(const transport::SessionBackend& side) {
        auto waited = run_within(rt, side.connection().closed());
        if (!waited) throw std::runtime_error("connection did not close");
        return *side.connection().close_info();
    }

    nettest::TestRuntime rt;
    identity::DeviceIdentity host_identity = transport::testing::make_identity();
    transport::testing::LanPair pair = transport::testing::connect_pair(rt, host_identity);
    std::optional<ControlHalves> client_ctl;
    std::optional<ControlHalves> host_ctl;
};

}  // namespace quorvi::session::testing
