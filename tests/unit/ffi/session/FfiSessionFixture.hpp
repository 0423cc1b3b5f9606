#pragma once

// Two runtimes of the C interface with a session between them over loopback: a client runtime
// that connects with quorvi_connect_smart to a host address, and a host runtime whose side is a
// small fixture (the LAN endpoint, the accept loop's host handshake, then the attachment).

#include "core/ffi/AsyncRuntime.hpp"
#include "core/ffi/QuorviRuntime.hpp"
#include "core/ffi/SessionAttachment.hpp"
#include "core/ffi/StatusTexts.hpp"
#include "core/handshake/HostAcceptLoop.hpp"
#include "core/transport/LanHostEndpoint.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace quorvi::ffi::test {

using namespace std::chrono_literals;

// Everything the callbacks of one side receive, in arrival order.
class Recorder {
public:
    struct Frame {
        std::uint8_t codec;
        std::uint32_t window_id;
        std::uint64_t timestamp_us;
        std::size_t len;
    };

    static void on_status(void* self, const char* text) { static_cast<Recorder*>(self)->add("status", text); }
    static void on_control(void* self, const char* json) {
        auto* r = static_cast<Recorder*>(self);
        if (r->control_hook) r->control_hook(json);
        r->add("control", json);
    }
    static void on_video(void* self, std::uint8_t codec, std::uint8_t, std::uint32_t window_id, std::uint64_t ts,
                         std::uint16_t, std::uint16_t, const std::uint8_t*, std::size_t len) {
        auto* r = static_cast<Recorder*>(self);
        if (r->video_hook) r->video_hook();
        std::lock_guard lock(r->mutex_);
        r->video_.push_back({codec, window_id, ts, len});
        r->changed_.notify_all();
    }
    static void on_audio(void* self, std::uint8_t codec, std::uint8_t, std::uint8_t, std::uint32_t, std::uint64_t ts,
                         const std::uint8_t*, std::size_t len) {
        auto* r = static_cast<Recorder*>(self);
        std::lock_guard lock(r->mutex_);
        r->audio_.push_back({codec, 0, ts, len});
        r->changed_.notify_all();
    }

    // Lines "status: ..." and "control: ...", in order.
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::vector<std::string> of(std::string_view kind) const {
        std::vector<std::string> out;
        const std::string prefix = std::string(kind) + ": ";
        for (const auto& line : lines()) {
            if (line.starts_with(prefix)) out.push_back(line.substr(prefix.size()));
        }
        return out;
    }
    std::vector<Frame> video() const {
        std::lock_guard lock(mutex_);
        return video_;
    }
    std::vector<Frame> audio() const {
        std::lock_guard lock(mutex_);
        return audio_;
    }

    // Waits until `done` holds over the lines; false after `limit`.
    bool wait(const std::function<bool(const std::vector<std::string>&)>& done, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return done(lines_); });
    }
    bool wait_line(const std::string& line, std::chrono::milliseconds limit = 10s) {
        return wait([&](const auto& lines) { return std::find(lines.begin(), lines.end(), line) != lines.end(); },
                    limit);
    }
    bool wait_prefix(const std::string& prefix, std::chrono::milliseconds limit = 10s) {
        return wait(
            [&](const auto& lines) {
                return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.starts_with(prefix); });
            },
            limit);
    }
    bool wait_count(std::string_view contains, std::size_t count, std::chrono::milliseconds limit = 10s) {
        return wait(
            [&](const auto& lines) {
                return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
                           return l.find(contains) != std::string::npos;
                       })) >= count;
            },
            limit);
    }
    bool wait_frames(bool audio, std::size_t count, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return (audio ? audio_ : video_).size() >= count; });
    }

    // Called first in the control and video callbacks (a test may block them there).
    std::function<void(const char*)> control_hook;
    std::function<void()> video_hook;

private:
    void add(std::string_view kind, const char* text) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::string(kind) + ": " + text);
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::vector<Frame> video_;
    std::vector<Frame> audio_;
};

// A configuration directory of its own per runtime.
class ConfigDir {
public:
    ConfigDir() {
        char pattern[] = "/tmp/quorvi-ffi-session-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    // A host's connection task may still be saving a trust record here as the test ends.
    ~ConfigDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline QuorviRuntime* create_runtime(const ConfigDir& dir, const char* name) {
    ::setenv("QUORVI_CONFIG_DIR", dir.path().c_str(), 1);
    return quorvi_runtime_create(name);
}

struct RuntimeDeleter {
    void operator()(QuorviRuntime* runtime) const {
        quorvi_disconnect(runtime);
        quorvi_runtime_destroy(runtime);
    }
};
using RuntimePtr = std::unique_ptr<QuorviRuntime, RuntimeDeleter>;

inline constexpr const char* kPin = "246810";

// The host side: a runtime, its LAN endpoint on 127.0.0.1 and an accept loop that attaches every
// admitted client to the runtime, or hands it to the handler set with on_admitted.
class HostSide {
public:
    using Admitted = std::function<void(handshake::HostHandshakeResult)>;

    explicit HostSide(const char* name = "fixture-host") : runtime_(create_runtime(dir_, name)) {
        auto* io = shared_async_runtime();
        auto identity = runtime_->snapshot_identity();
        auto endpoint = transport::bind_host_endpoint(io->get_executor(), identity,
                                                      {boost::asio::ip::make_address("127.0.0.1"), 0},
                                                      transport::HostAcceptMode::Attempts);
        EXPECT_TRUE(endpoint.has_value());
        endpoint_.emplace(*std::move(endpoint));
        port_ = endpoint_->local_address().port();
        state_->point = AttachPoint::of(*runtime_);
        state_->recorder = &recorder;
        auto shared_identity = std::make_shared<const identity::DeviceIdentity>(std::move(identity));
        handshake::PinRateLimiter limiter;
        auto admission = [shared_identity, limiter] {
            return handshake::HostAdmission{shared_identity, limiter, std::string(kPin), std::nullopt};
        };
        auto handler = [state = state_](const boost::asio::ip::udp::endpoint&,
                                        Result<handshake::HostHandshakeResult> outcome) {
            if (outcome) state->admit(*std::move(outcome));
        };
        boost::asio::co_spawn(io->get_executor(),
                              handshake::run_lan_accept_loop(*endpoint_, admission, {}, std::move(handler)),
                              boost::asio::detached);
    }
    ~HostSide() {
        {
            std::lock_guard lock(state_->mutex);
            state_->closed = true;
        }
        endpoint_->close(0, "test over");
    }

    QuorviRuntime* runtime() const { return runtime_.get(); }
    std::uint16_t port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

    void on_admitted(Admitted handler) {
        std::lock_guard lock(state_->mutex);
        state_->handler = std::move(handler);
    }

    // Whether the host has attached the admitted session (its status says a client connected,
    // which it says once the session is its current one), waiting at most `limit`; true at once
    // when a handler of the test's own takes the admitted sessions. The client may see itself
    // connected before the host's side of the handshake has ended.
    bool wait_attached(std::chrono::milliseconds limit = 10s) {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->handler) return true;
        }
        return recorder.wait_prefix("status: client connected: ", limit);
    }

    Recorder recorder;

private:
    struct State {
        std::mutex mutex;
        bool closed = false;
        AttachPoint point;
        Recorder* recorder = nullptr;
        Admitted handler;

        void admit(handshake::HostHandshakeResult admitted) {
            std::unique_lock lock(mutex);
            if (closed) {
                admitted.session->close();
                return;
            }
            if (handler) {
                auto h = handler;
                lock.unlock();
                h(std::move(admitted));
                return;
            }
            attach_session_callbacks(point, admitted.session, std::move(admitted.incoming),
                                     SessionCallbacks{Recorder::on_control, Recorder::on_video, Recorder::on_status,
                                                      recorder},
                                     client_connected_lan_text(admitted.hello.device_name), kClientDisconnectedText);
        }
    };

    ConfigDir dir_;
    RuntimePtr runtime_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::optional<quic::Endpoint> endpoint_;
    std::uint16_t port_ = 0;
};

// A client runtime of its own.
class ClientSide {
public:
    explicit ClientSide(const char* name = "fixture-client") : runtime_(create_runtime(dir_, name)) {}

    QuorviRuntime* runtime() const { return runtime_.get(); }

    std::int32_t connect(const std::string& target, const char* pin = kPin) {
        return quorvi_connect_smart(runtime_.get(), target.c_str(), 0, pin, Recorder::on_control, Recorder::on_video,
                                    Recorder::on_status, &recorder);
    }
    // Connects and waits for the connected texts of both sides.
    bool connect_and_wait(HostSide& host) {
        return connect(host.address()) == 0 && recorder.wait_prefix("status: connected to host: ") &&
               host.wait_attached();
    }

    Recorder recorder;

private:
    ConfigDir dir_;
    RuntimePtr runtime_;
};

}  // namespace quorvi::ffi::test
