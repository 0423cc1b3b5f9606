#include "core/ffi/SessionSenders.hpp"

#include "core/ffi/BacklogRules.hpp"
#include "core/session/PeerSession.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace quorvi::ffi {

namespace asio = boost::asio;

namespace {

using Done = std::function<void(bool)>;

// A session's send queue of one kind: its non-waiting and its waiting send.
template <typename Item, auto TrySend, auto Send>
class SessionSink : public BacklogSink<Item> {
public:
    SessionSink(asio::io_context& io, std::shared_ptr<session::PeerSession> session)
        : io_(io), session_(std::move(session)) {}

    bool try_send(Item& item) override { return ((*session_).*TrySend)(item).has_value(); }

    // Each hand-over starts from a fresh handler: a drained backlog whose sends all complete at
    // once would otherwise nest one call per queued item.
    void send(Item item, Done done) override {
        asio::post(io_, [&io = io_, session = session_, item = std::move(item), done = std::move(done)]() mutable {
            asio::co_spawn(io, wait_and_send(std::move(session), std::move(item), std::move(done)), asio::detached);
        });
    }

private:
    // Fails only on a closed session: envelopes too large to encode never get this far.
    static asio::awaitable<void> wait_and_send(std::shared_ptr<session::PeerSession> session, Item item, Done done) {
        auto sent = co_await ((*session).*Send)(std::move(item));
        done(sent.has_value());
    }

    asio::io_context& io_;
    std::shared_ptr<session::PeerSession> session_;
};

using ControlSink = SessionSink<protocol::ControlEnvelope, &session::PeerSession::try_send_control,
                                &session::PeerSession::send_control>;
using AudioSink = SessionSink<protocol::AudioFrame, &session::PeerSession::try_send_audio_frame,
                              &session::PeerSession::send_audio_frame>;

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
