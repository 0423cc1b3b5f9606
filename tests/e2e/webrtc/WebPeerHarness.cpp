/*
 * Plays a web client against a real host: the constructor dials, sends the Hello and checks the
 * answer on the calling thread, then leaves tasks on the runtime that read control envelopes and
 * count media. Those tasks store what arrives under mutex_ and notify changed_, on which
 * wait_until sleeps; the accessors return copies made under the same lock. Writes have a mutex of
 * their own. running_ counts the tasks that use the object, and the destructor closes the
 * connection and waits for that count to reach zero.
 */
#include "tests/e2e/webrtc/WebPeerHarness.hpp"

#include "core/handshake/ChannelAuthProof.hpp"
#include "core/handshake/HandshakeMessages.hpp"
#include "core/identity/DeviceIdentity.hpp"
#include "core/session/UniStreamReader.hpp"
#include "core/session/files/BlobSlots.hpp"
#include "core/transport/ControlFrameReader.hpp"
#include "core/transport/LanDial.hpp"

#include <stdexcept>

namespace quorvi::webrtc::e2e {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using protocol::ControlEnvelope;
using protocol::WebRtcSignal;

// For example, windows with 3 and 2 frames and an audio count of 4 give 9.
std::size_t QuicMediaCounts::total() const {
    std::size_t sum = audio;
    for (const auto& [window, count] : video) sum += count;
    return sum;
}

namespace {

// Unwraps a Result or throws with `what` in front of the error, so a failed constructor names the
// step that failed.
template <typename T>
T must(Result<T> result, const std::string& what) {
    if (!result) throw std::runtime_error(what + ": " + result.error().to_string());
    return *std::move(result);
}

}  // namespace

WebPeerHarness::WebPeerHarness(asio::ip::udp::endpoint host, std::string pin) {
    auto identity = must(identity::DeviceIdentity::generate("web peer"), "identity");
    auto pending = must(rt_.run(transport::dial_host_pinned(host, std::nullopt), 20s, "the dial to the host"), "dial");
    backend_.emplace(*pending.take_connection());
    auto bidi = must(rt_.run(backend_->open_bidi(), 20s, "the control stream"), "control stream");
    send_.emplace(std::move(bidi.send));
    recv_.emplace(std::move(bidi.recv));

    // The proof is made from the live connection as well as the identity, so the dial has to come
    // first.
    auto hello = handshake::make_hello(identity, std::move(pin),
                                       handshake::create_channel_auth_proof(identity, *backend_), {});
    std::get<protocol::Hello>(hello.payload).os = "web";
    if (!send(hello)) throw std::runtime_error("the Hello could not be written");
    // Read here, before read_control starts, so the answer does not show up in other_control().
    auto ack = must(rt_.run(transport::read_control_frame(*recv_), 20s, "the host's HelloAck"), "HelloAck");
    const auto* accepted = std::get_if<protocol::HelloAck>(&ack.payload);
    if (accepted == nullptr || !accepted->accepted)
        throw std::runtime_error("not admitted: " + (accepted ? accepted->reason : std::string("no HelloAck")));
    // Started after admission: until now the constructor itself reads recv_, and a throw above
    // leaves no task behind that uses a half-built object.
    spawn(read_control());
    spawn(accept_streams());
}

WebPeerHarness::~WebPeerHarness() {
    if (!backend_) return;
    // The tasks end with the connection; they use this object, so it waits for them.
    backend_->close(0, "web peer done");
    constexpr auto kLimit = 10s;
    std::unique_lock lock(mutex_);
    // rt_ is the first member and so is destroyed last, after the state its tasks use. They must
    // therefore be done before this body returns.
    if (!changed_.wait_for(lock, kLimit, [this] { return running_ == 0; }))
        testsupport::abort_timed_out("the web peer's tasks to end after its connection closed", kLimit,
                                     std::source_location::current());
}

void WebPeerHarness::spawn(asio::awaitable<void> task) {
    {
        // Counted before the runtime gets the task; otherwise the destructor could find 0 while a
        // task is about to start.
        std::lock_guard lock(mutex_);
        ++running_;
    }
    rt_.spawn(counted(std::move(task)));
}

asio::awaitable<void> WebPeerHarness::counted(asio::awaitable<void> task) {
    co_await std::move(task);
    // The last use of this object: the destructor may go on once the lock is given back.
    std::lock_guard lock(mutex_);
    --running_;
    // Notified with the lock still held: if it were released first, the destructor could see 0 and
    // destroy changed_ before this call.
    changed_.notify_all();
}

bool WebPeerHarness::send(const ControlEnvelope& envelope) {
    auto frame = protocol::encode_control(envelope);
    if (!frame) return false;
    // Keeps the frames of concurrent callers from mixing on the stream. It is not mutex_, so a
    // slow write does not hold up the tasks that record arrivals.
    std::lock_guard lock(write_mutex_);
    return rt_.run(send_->write_all(frame->span()), 10s, "a control frame to be written").has_value();
}

bool WebPeerHarness::send_signal(protocol::WebRtcSignalKind kind, std::string text) {
    WebRtcSignal signal;
    signal.kind = kind;
    signal.sdp_or_candidate = std::move(text);
    return send(ControlEnvelope{0, std::move(signal)});
}

bool WebPeerHarness::wait_until(const std::function<bool()>& check, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Called without mutex_, since a check may use accessors that lock it. An arrival between
        // the check and the wait can be missed, which the 20 ms cap makes good. A limit of 0 still
        // checks once.
        if (check()) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        // Woken by what arrives here; checks may look at the page too, so every 20 ms as well.
        std::unique_lock lock(mutex_);
        changed_.wait_until(lock, std::min(deadline, now + 20ms));
    }
}

std::vector<ControlEnvelope> WebPeerHarness::signals() const {
    std::lock_guard lock(mutex_);
    return signals_;
}

std::vector<ControlEnvelope> WebPeerHarness::other_control() const {
    std::lock_guard lock(mutex_);
    return other_;
}

std::vector<std::chrono::steady_clock::time_point> WebPeerHarness::signal_arrivals() const {
    std::lock_guard lock(mutex_);
    return signal_arrivals_;
}

std::size_t WebPeerHarness::signal_count(protocol::WebRtcSignalKind kind) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    // The comparison adds 1 or 0. The get cannot throw, as read_control puts nothing but
    // WebRtcSignal envelopes in signals_.
    for (const auto& envelope : signals_) n += std::get<WebRtcSignal>(envelope.payload).kind == kind;
    return n;
}

QuicMediaCounts WebPeerHarness::quic_counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

bool WebPeerHarness::ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

void WebPeerHarness::changed() { changed_.notify_all(); }

asio::awaitable<void> WebPeerHarness::read_control() {
    for (;;) {
        auto reading = transport::read_control_frame(*recv_);
        auto envelope = co_await std::move(reading);
        if (!envelope) break;
        {
            std::lock_guard lock(mutex_);
            if (std::holds_alternative<WebRtcSignal>(envelope->payload)) {
                signals_.push_back(*std::move(envelope));
                // Pushed under the same lock as the envelope, so index i means the same signal in
                // both vectors.
                signal_arrivals_.push_back(std::chrono::steady_clock::now());
            } else {
                other_.push_back(*std::move(envelope));
            }
        }
        changed();
    }
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    changed();
}

asio::awaitable<void> WebPeerHarness::accept_streams() {
    auto [control_tx, control_rx] = session::make_bounded_queue<ControlEnvelope>(session::kIncomingControlCapacity);
    auto [video_tx, video_rx] = session::make_bounded_queue<protocol::VideoFrame>(session::kIncomingVideoCapacity);
    auto [audio_tx, audio_rx] = session::make_bounded_queue<protocol::AudioFrame>(session::kIncomingAudioCapacity);
    control_rx.reset();  // nothing but media and files arrives on unidirectional streams
    const auto executor = co_await asio::this_coro::executor;
    // The counters start before the first stream is accepted, so the bounded queues are being
    // emptied once frames come in.
    spawn(count_video(std::move(video_rx)));
    spawn(count_audio(std::move(audio_rx)));
    const session::IncomingSenders senders{control_tx, video_tx, audio_tx};
    const auto blobs = session::files::BlobSlots::make();
    for (;;) {
        auto accepting = backend_->accept_uni();
        auto stream = co_await std::move(accepting);
        if (!stream) break;
        // These readers are not counted in running_; they are handed the queues and the shared
        // blob slots, not this object.
        session::spawn_uni_stream_reader(executor, *std::move(stream), senders, blobs);
    }
}

asio::awaitable<void> WebPeerHarness::count_video(session::VideoFrameReceiver frames) {
    for (;;) {
        auto receiving = frames.receive();
        auto frame = co_await std::move(receiving);
        if (!frame) break;
        {
            std::lock_guard lock(mutex_);
            // A window gets its entry with its first frame, so one that sent nothing is absent
            // rather than 0, which matters when two counts are compared.
            ++counts_.video[frame->window_id];
        }
        changed();
    }
}

asio::awaitable<void> WebPeerHarness::count_audio(session::AudioFrameReceiver frames) {
    for (;;) {
        auto receiving = frames.receive();
        auto frame = co_await std::move(receiving);
        if (!frame) break;
        {
            std::lock_guard lock(mutex_);
            ++counts_.audio;
        }
        changed();
    }
}

}  // namespace quorvi::webrtc::e2e
