#include "core/ffi/SessionSenders.hpp"

// GCC 12 reports a mismatched operator delete for some coroutine frames (a false positive of its
// coroutine lowering with Asio's frame allocator).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "core/ffi/BacklogRules.hpp"
#include "core/session/PeerSession.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace quorvi::ffi {

namespace asio = boost::asio;

namespace {

using Done = std::function<void(bool)>;

class ControlSink : public BacklogSink<protocol::ControlEnvelope> {
public:
    ControlSink(asio::io_context& io, std::shared_ptr<session::PeerSession> session)
        : io_(io), session_(std::move(session)) {}

    bool try_send(protocol::ControlEnvelope& envelope) override {
        return session_->try_send_control(envelope).has_value();
    }

    void send(protocol::ControlEnvelope envelope, Done done) override {
        asio::co_spawn(io_, wait_and_send(session_, std::move(envelope), std::move(done)), asio::detached);
    }

private:
    static asio::awaitable<void> wait_and_send(std::shared_ptr<session::PeerSession> session,
                                               protocol::ControlEnvelope envelope, Done done) {
        // Fails only on a closed session: envelopes too large to encode never get this far.
        auto sent = co_await session->send_control(std::move(envelope));
        done(sent.has_value());
    }

    asio::io_context& io_;
    std::shared_ptr<session::PeerSession> session_;
};

class AudioSink : public BacklogSink<protocol::AudioFrame> {
public:
    AudioSink(asio::io_context& io, std::shared_ptr<session::PeerSession> session)
        : io_(io), session_(std::move(session)) {}

    bool try_send(protocol::AudioFrame& frame) override { return session_->try_send_audio_frame(frame).has_value(); }

    void send(protocol::AudioFrame frame, Done done) override {
        asio::co_spawn(io_, wait_and_send(session_, std::move(frame), std::move(done)), asio::detached);
    }

private:
    static asio::awaitable<void> wait_and_send(std::shared_ptr<session::PeerSession> session,
                                               protocol::AudioFrame frame, Done done) {
        auto sent = co_await session->send_audio_frame(std::move(frame));
        done(sent.has_value());
    }

    asio::io_context& io_;
    std::shared_ptr<session::PeerSession> session_;
};

}  // namespace

std::shared_ptr<SessionSenders> make_session_senders(asio::io_context& io, std::shared_ptr<session::PeerSession> session) {
    auto senders = std::make_shared<SessionSenders>();
    senders->control = std::make_shared<SendBacklog<protocol::ControlEnvelope>>(
        std::make_shared<ControlSink>(io, session), kControlBacklogCapacity, control_backlog_rule);
    senders->audio = std::make_shared<SendBacklog<protocol::AudioFrame>>(
        std::make_shared<AudioSink>(io, std::move(session)), kAudioBacklogCapacity, audio_backlog_rule);
    return senders;
}

}  // namespace quorvi::ffi
