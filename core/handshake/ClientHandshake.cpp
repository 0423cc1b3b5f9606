#include "core/handshake/ClientHandshake.hpp"

#include "core/handshake/ChannelAuthProof.hpp"
#include "core/handshake/HandshakeMessages.hpp"
#include "core/identity/PublicKeyText.hpp"
#include "core/transport/CloseCodes.hpp"
#include "core/transport/CloseOnDrop.hpp"
#include "core/transport/ControlFrameReader.hpp"

#include <atomic>
#include <memory>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

namespace quorvi::transport {

namespace asio = boost::asio;

namespace {

// Ends the wait for the host's answer once `limit` has passed: closes the connection with
// "handshake aborted", which fails the pending stream operation. Its handler only closes the
// connection and marks the deadline, so it is safe on any executor.
class AnswerDeadline {
public:
    AnswerDeadline(const asio::any_io_executor& executor, std::chrono::milliseconds limit, SessionBackend connection)
        : timer_(executor, limit) {
        timer_.async_wait([connection = std::move(connection), state = state_](const boost::system::error_code& ec) mutable {
            auto waiting = kWaiting;
            if (!ec && state->compare_exchange_strong(waiting, kExpired)) {
                connection.close(kCloseNormal, kHandshakeAbortedReason);
            }
        });
    }
    ~AnswerDeadline() { (void)stop(); }
    AnswerDeadline(const AnswerDeadline&) = delete;
    AnswerDeadline& operator=(const AnswerDeadline&) = delete;

    // The answer is in: the deadline no longer closes the connection. False when it already
    // has expired (and closes it).
    bool stop() {
        auto waiting = kWaiting;
        const bool stopped = state_->compare_exchange_strong(waiting, kStopped) || waiting == kStopped;
        timer_.cancel();
        return stopped;
    }

    bool expired() const { return state_->load() == kExpired; }

private:
    static constexpr int kWaiting = 0, kExpired = 1, kStopped = 2;
    std::shared_ptr<std::atomic<int>> state_ = std::make_shared<std::atomic<int>>(kWaiting);
    asio::steady_timer timer_;
};

// The expected key in its canonical text (a base32 form is accepted); nothing when unreadable,
// which no proof can match.
std::optional<std::string> canonical_key_text(std::string_view text) {
    const auto key = identity::parse_public_key_text(text);
    if (!key) return std::nullopt;
    return identity::public_key_text(*key);
}

}  // namespace

asio::awaitable<Result<ClientHandshakeResult>> handshake_with_options(PendingClientTransport& pending,
                                                                     const identity::DeviceIdentity& identity,
                                                                     std::string pin,
                                                                     handshake::HandshakeOptions options) {
    auto taken = pending.take_connection();
    if (!taken) co_return fail(QuorviError::protocol("pending transport already consumed"));
    // Any exit before the session takes the connection closes it with "handshake aborted".
    CloseOnDrop held(*std::move(taken), kHandshakeAbortedReason);
    auto fingerprint = pending.host_cert_fingerprint();
    auto peer_endpoint_id = pending.peer_endpoint_id();

    // A copy of the handle: the held connection stays in `held` while the stream opens.
    auto backend = held.connection();
    AnswerDeadline deadline(co_await asio::this_coro::executor, options.answer_timeout, backend);
    auto timed_out = [&deadline](QuorviError e) {
        return deadline.expired() ? QuorviError::peer_closed("host handshake timed out") : std::move(e);
    };
    auto bidi = co_await backend.open_bidi();
    if (!bidi) co_return fail(timed_out(bidi.error()));
    auto send = std::move(bidi->send);
    auto recv = std::move(bidi->recv);

    auto proof = handshake::create_channel_auth_proof(identity, held.connection());
    const auto hello = protocol::encode_control(handshake::make_hello(identity, std::move(pin), std::move(proof), options));
    if (!hello) co_return fail(hello.error());
    if (auto written = co_await send.write_all(hello->span()); !written) co_return fail(timed_out(written.error()));

    auto answer = co_await read_control_frame(recv);
    if (!answer) co_return fail(timed_out(answer.error()));
    if (!deadline.stop()) co_return fail(QuorviError::peer_closed("host handshake timed out"));
    auto* ack = std::get_if<protocol::HelloAck>(&answer->payload);
    if (!ack) co_return fail(QuorviError::protocol("expected HelloAck from host"));
    if (!ack->accepted) co_return fail(QuorviError::user_message(ack->reason));

    auto verified = handshake::verify_channel_auth_proof(ack->public_key, ack->device_id, held.connection());
    auto host_key = peer_endpoint_id ? peer_endpoint_id : verified;
    if (options.expected_host_key) {
        const auto expected = canonical_key_text(*options.expected_host_key);
        if (!expected || host_key != expected) {
            co_return fail(QuorviError::protocol(
                "host key mismatch: the host did not prove the key it is known by"));
        }
    }

    auto connection = held.take();
    auto loops = session::spawn_session_loops(co_await asio::this_coro::executor, *std::move(connection),
                                              std::move(send), std::move(recv), false, ack->os, ack->device_name);
    co_return ClientHandshakeResult{std::move(*ack), std::move(loops.session), std::move(loops.incoming),
                                    std::move(fingerprint), std::move(host_key)};
}

asio::awaitable<Result<ClientHandshakeResult>> handshake(PendingClientTransport& pending,
                                                        const identity::DeviceIdentity& identity, std::string pin) {
    co_return co_await handshake_with_options(pending, identity, std::move(pin), {});
}

}  // namespace quorvi::transport
