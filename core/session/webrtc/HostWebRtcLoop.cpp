/*
 * Runs a WebRTC connection as a single coroutine around an engine that does no socket work itself.
 * One reader coroutine per socket queues datagrams; the main loop alternates between drain(),
 * which empties the engine's output, and step(), which feeds it one packet or command or sleeps.
 * Handlers return false to end the loop, and end() then lowers the shared flags and closes sockets
 * and queues. Video that cannot be sent puts its window into the keyframe wait that the session's
 * handle also reads.
 */
#include "core/session/webrtc/HostWebRtcLoop.hpp"

#include "core/protocol/ChunkReassembler.hpp"
#include "core/protocol/DcChunk.hpp"
#include "core/session/LocalOnlyRecords.hpp"
#include "core/session/SessionLog.hpp"
#include "core/session/webrtc/BridgeMedia.hpp"
#include "core/session/webrtc/KeyframeRecovery.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvi::session {

namespace asio = boost::asio;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;
using PacketSender = QueueSender<IncomingUdpPacket>;
using PacketReceiver = QueueReceiver<IncomingUdpPacket>;

namespace {

constexpr std::uint8_t kControlPieceKind = 0;
// Above the soft limit, delta video and droppable audio are discarded. The hard limit also counts
// the frame itself: with exactly 1 MiB buffered, a delta frame still goes unless it is larger than
// 3 MiB. Keyframes are held to neither limit.
constexpr std::size_t kMediaSoftLimit = 1024 * 1024;
constexpr std::size_t kMediaHardLimit = 4 * 1024 * 1024;
constexpr auto kMinSleep = std::chrono::milliseconds(1);
// Bounds how late the loop can notice that the negotiation limit has passed, however distant the
// engine's next wake-up is.
constexpr auto kMaxSleep = std::chrono::milliseconds(500);
constexpr std::size_t kReceiveBuffer = 2048;

// Reads one socket until it fails or the loop drops the packet queue. The coroutine shares
// ownership of the socket, so a pending receive never outlives it.
asio::awaitable<void> read_socket(std::shared_ptr<udp::socket> socket, udp::endpoint local, PacketSender packets,
                                  std::shared_ptr<LoopWaker> waker) {
    std::vector<std::uint8_t> buffer(kReceiveBuffer);
    for (;;) {
        udp::endpoint from;
        boost::system::error_code ec;
        auto receiving = socket->async_receive_from(asio::buffer(buffer), from, asio::redirect_error(asio::use_awaitable, ec));
        const auto n = co_await std::move(receiving);
        if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
        if (ec) break;
        // UDP allows empty datagrams, so zero bytes is not an end of stream.
        if (n == 0) continue;
        // The packet gets its own copy of the bytes because the buffer is reused for the next
        // datagram.
        auto sending = packets.send(IncomingUdpPacket{from, local, {buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n)}});
        if (!co_await std::move(sending)) break;
        waker->wake();
    }
    // Giving up this sender lets the queue finish once the last reader has gone; the wake makes
    // the loop look.
    packets.reset();
    waker->wake();
}

class HostWebRtcLoop {
public:
    explicit HostWebRtcLoop(HostLoopParts parts) : p_(std::move(parts)) {}

    // Each step is followed by a full drain, because any packet, command or timer tick can leave
    // the engine with new output and a new wake-up time.
    asio::awaitable<void> run() {
        start();
        for (;;) {
            if (!drain()) break;
            auto stepping = step();
            const bool go_on = co_await std::move(stepping);
            if (!go_on) break;
        }
        end();
    }

private:
    void start() {
        auto [packet_tx, packet_rx] = make_bounded_queue<IncomingUdpPacket>(kBridgePacketCapacity);
        packets_ = std::move(packet_rx);
        for (const auto& bound : p_.sockets) {
            by_address_[bound.local_addr] = bound.socket;
            const auto& ip = bound.local_addr.address();
            // Loopback is no use as the IPv4 default: a socket bound to 127.x cannot reach a peer
            // on another machine.
            if (ip.is_v4() && !default_v4_ && ip.to_v4().to_bytes()[0] != 127) default_v4_ = bound.socket;
            if (ip.is_v6() && !default_v6_) default_v6_ = bound.socket;
            asio::co_spawn(p_.state->waker->strand(), read_socket(bound.socket, bound.local_addr, packet_tx, p_.state->waker),
                           asio::detached);
        }
        // The readers now hold the only senders, so the queue finishes when they have all ended.
        // Keeping this one would hide that from step().
        packet_tx.reset();
        started_ = Clock::now();
    }

    // Polls the engine until it names its next wake-up; false when the loop must end.
    bool drain() {
        for (;;) {
            auto output = p_.engine->poll_output();
            if (auto* wake = std::get_if<webrtc::Instant>(&output)) {
                wake_ = *wake;
                // Checked once per drain. channels_ready_ stays true once set, so a channel that
                // closes later does not bring the limit back.
                if (!channels_ready_ && Clock::now() - started_ > p_.negotiation_limit) {
                    log_debug("WebRTC P2P negotiation timed out after 15s; releasing bridge");
                    return false;
                }
                return true;
            }
            if (auto* transmit = std::get_if<webrtc::Transmit>(&output)) {
                send_datagram(*transmit);
                continue;
            }
            if (!on_event(std::get<webrtc::RtcEvent>(output))) return false;
        }
    }

    // Ticks the engine's timer when it is due and takes the first ready input (a packet, then a
    // command); with nothing to do, sleeps until the engine's wake-up or a producer's wake.
    // False when the loop must end.
    asio::awaitable<bool> step() {
        const bool due = Clock::now() >= wake_;
        if (due) p_.engine->handle_timeout(Clock::now());
        // Packets go before commands, so queued media cannot hold up incoming datagrams.
        // finished() is asked only after try_receive() came back empty.
        if (auto packet = packets_.try_receive()) co_return on_packet(*packet);
        if (packets_.finished()) co_return false;
        if (auto command = p_.commands.try_receive()) co_return on_command(*command);
        if (p_.commands.finished()) co_return false;
        // A tick may have produced output and moved the wake-up, so drain first instead of
        // sleeping on the old time.
        if (due) co_return true;
        // A wake-up 2 s away sleeps 500 ms at most; one that passed since the check above still
        // sleeps 1 ms.
        const auto left = std::clamp<Clock::duration>(wake_ - Clock::now(), kMinSleep, kMaxSleep);
        auto sleeping = p_.state->waker->sleep(left);
        co_await std::move(sleeping);
        co_return true;
    }

    // Prefers the socket bound to the source address the engine chose, since the peer's ICE checks
    // depend on that address pair. Failing that, it takes the default of the destination's family,
    // then the first socket. A send error only loses this datagram, as UDP may do anyway.
    void send_datagram(const webrtc::Transmit& transmit) {
        std::shared_ptr<udp::socket> socket;
        if (auto it = by_address_.find(transmit.source); it != by_address_.end()) socket = it->second;
        if (!socket) socket = transmit.destination.address().is_v4() ? default_v4_ : default_v6_;
        if (!socket && !p_.sockets.empty()) socket = p_.sockets.front().socket;
        if (!socket) return;
        boost::system::error_code ec;
        socket->send_to(asio::buffer(transmit.data), transmit.destination, 0, ec);
    }

    // Datagrams the engine does not accept are dropped before they can change the reported peer
    // address. That address is therefore the source of the latest accepted datagram.
    bool on_packet(const IncomingUdpPacket& packet) {
        if (!p_.engine->accepts(packet.destination, packet.source, packet.data)) return true;
        p_.state->set_last_remote_addr(packet.source);
        p_.engine->handle_datagram(Clock::now(), packet.destination, packet.source, packet.data);
        return true;
    }

    bool on_event(const webrtc::RtcEvent& event) {
        // Picks the handle() overload for the event's type; an event type without one does not
        // compile.
        return std::visit([this](const auto& e) { return handle(e); }, event);
    }

    bool handle(const webrtc::RtcConnected&) {
        log_info("WebRTC P2P DTLS connected");
        return true;
    }

    bool handle(const webrtc::RtcIceStateChanged& e) {
        log_debug("WebRTC Host ICE state changed state={}", webrtc::ice_state_name(e.state));
        if (e.state != webrtc::IceConnectionState::Disconnected) return true;
        log_info("WebRTC Host ICE path disconnected; the session falls back to its peer-to-peer QUIC path");
        return false;
    }

    bool handle(const webrtc::RtcFailed& e) {
        log_debug("WebRTC engine output failed: {}", e.reason);
        return false;
    }

    bool handle(const webrtc::RtcChannelOpen& e) {
        log_info("WebRTC Host DataChannel opened label={} cid={}", e.label, e.id);
        if (e.label == "quorvi-ctrl") {
            control_channel_ = e.id;
            p_.state->control_open = true;
        } else if (e.label == "quorvi-media") {
            media_channel_ = e.id;
            p_.state->media_open = true;
        }
        // The channels may open in either order. The flag makes UpgradeReady go out once, even if
        // a channel closes and opens again.
        if (!channels_ready_ && control_channel_ && media_channel_) {
            channels_ready_ = true;
            protocol::WebRtcSignal ready;
            ready.kind = protocol::WebRtcSignalKind::UpgradeReady;
            if (auto frame = protocol::encode_control(protocol::ControlEnvelope{0, ready})) p_.signal_tx.try_send(*frame);
        }
        return true;
    }

    bool handle(const webrtc::RtcChannelData& e) {
        // Only the control channel is read; data arriving on any other channel is ignored.
        if (!control_channel_ || *control_channel_ != e.id) return true;
        auto message = reassembler_.push(e.data);
        // No message yet means that more pieces are to come.
        if (!message || message->kind != kControlPieceKind) return true;
        auto envelope = protocol::decode_control_payload(message->data);
        if (!envelope) {
            log_warn("failed to decode WebRTC control protobuf: {}", envelope.error().to_string());
            return true;
        }
        // The Pong returns the Ping's own seq and timestamp, and the session never sees the Ping.
        if (const auto* ping = std::get_if<protocol::Ping>(&envelope->payload)) {
            answer_ping(e.id, envelope->seq, *ping);
            return true;
        }
        if (is_local_only_record(*envelope)) {
            log_debug("data-channel envelope dropped: file drop records come from local reception only");
            return true;
        }
        p_.app_control.try_send(*envelope);
        return true;
    }

    // An empty optional equals no id, so only the channel that closed is cleared. The loop goes on
    // while either channel is left.
    bool handle(const webrtc::RtcChannelClosed& e) {
        if (control_channel_ == e.id) {
            control_channel_.reset();
            p_.state->control_open = false;
        }
        if (media_channel_ == e.id) {
            media_channel_.reset();
            p_.state->media_open = false;
        }
        return control_channel_ || media_channel_;
    }

    void answer_ping(std::uint16_t channel, std::uint64_t seq, const protocol::Ping& ping) {
        auto frame = protocol::encode_control(protocol::ControlEnvelope{seq, protocol::Pong{ping.timestamp_us}});
        if (!frame) return;
        // Skips the 4-byte length prefix; data-channel messages carry their own boundaries.
        write_pieces(channel, kControlPieceKind, next_control_msg_id_++, frame->suffix(4));
    }

    // Writes a message's pieces in order; false at the first piece the engine refuses or fails.
    bool write_pieces(std::uint16_t channel, std::uint8_t kind, std::uint32_t message_id, const protocol::SharedBytes& bytes) {
        if (!p_.engine->has_channel(channel)) return false;
        for (const auto& piece : protocol::chunk_dc_message(kind, message_id, bytes)) {
            // Earlier pieces may already be out when one is refused. Callers use a new id for
            // every message, so that remainder cannot mix with the next one.
            if (p_.engine->write(channel, piece) != webrtc::RtcWriteResult::Accepted) return false;
        }
        return true;
    }

    bool on_command(BridgeCommand& command) {
        return std::visit([this](auto& c) { return carry_out(c); }, command);
    }

    bool carry_out(AddRemoteCandidate& c) {
        std::string_view text = c.candidate;
        constexpr std::string_view kBlanks = " \t\r\n\v\f";
        const auto first = text.find_first_not_of(kBlanks);
        // For " a=candidate:1\r\n" the first kept index is 1 and the last 13, which leaves the 13
        // characters "a=candidate:1"; the loop below then strips "a=". Text of blanks alone
        // becomes empty and is skipped.
        text = first == std::string_view::npos ? std::string_view{} : text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
        while (text.starts_with("a=")) text.remove_prefix(2);
        if (text.empty()) return true;
        auto candidate = webrtc::parse_ice_candidate(text);
        if (!candidate) {
            log_debug("ignoring unparseable trickle ICE candidate: {}", candidate.error());
            return true;
        }
        log_debug("added remote trickle ICE candidate cleaned={}", text);
        p_.engine->add_remote_candidate(*candidate);
        return true;
    }

    bool carry_out(SendControl& c) {
        if (control_channel_) write_pieces(*control_channel_, kControlPieceKind, next_control_msg_id_++, c.payload);
        return true;
    }

    // Applies the drop rules just before writing, when the channel's backlog is known. Frames are
    // dropped without ending the loop.
    bool carry_out(SendMedia& c) {
        if (!media_channel_) return true;
        const auto buffered = p_.engine->buffered_amount(*media_channel_);
        if (!buffered) return true;
        const auto mark = video_frame_mark(c.kind, c.frame);
        if (c.kind == kBridgeAudioKind && *buffered > kMediaSoftLimit && audio_droppable(c.frame)) return true;
        if (mark) {
            if (mark->keyframe) {
                // The handle cleared this wait when it queued the keyframe, but an older delta
                // frame lost since then may have set it again.
                p_.state->keyframe_wait.erase(mark->window_id);
            } else if (*buffered > kMediaSoftLimit || saturating_add(*buffered, c.frame.size()) > kMediaHardLimit) {
                lose_video(mark->window_id);
                return true;
            }
        }
        // A partly written frame is useless to the decoder, so here even a keyframe counts as
        // lost.
        if (!write_pieces(*media_channel_, c.kind, next_media_msg_id_++, c.frame) && mark) lose_video(mark->window_id);
        return true;
    }

    bool carry_out(Shutdown&) { return false; }

    // A wrapped sum would look small and slip under the hard limit.
    static std::size_t saturating_add(std::size_t a, std::size_t b) {
        return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
    }

    // From here on the handle holds back the window's delta frames until a keyframe clears the
    // entry.
    void lose_video(std::uint32_t window_id) {
        p_.state->keyframe_wait.set(window_id, Clock::now());
        trigger_host_keyframe_recovery(p_.app_control, p_.state->recovery_requests, window_id);
    }

    // The flags fall first so that the handle stops offering work. Closing the sockets makes
    // pending receives fail, which ends the readers.
    void end() {
        p_.state->mark_ended();
        for (auto& bound : p_.sockets) {
            boost::system::error_code ec;
            bound.socket->close(ec);
        }
        packets_.reset();
        p_.commands.reset();
        p_.engine.reset();
    }

    HostLoopParts p_;
    PacketReceiver packets_;
    std::map<udp::endpoint, std::shared_ptr<udp::socket>> by_address_;
    std::shared_ptr<udp::socket> default_v4_;
    std::shared_ptr<udp::socket> default_v6_;
    protocol::ChunkReassembler reassembler_;
    std::optional<std::uint16_t> control_channel_;
    std::optional<std::uint16_t> media_channel_;
    std::uint32_t next_control_msg_id_ = 1;
    std::uint32_t next_media_msg_id_ = 1;
    bool channels_ready_ = false;
    Clock::time_point started_;
    // Set by drain() before each step() reads it.
    webrtc::Instant wake_;
};

}  // namespace

// The whole text must be a number that fits 32 bits: "250" gives 250 ms, while "250ms", "-5", "0"
// and "5000000000" give the default.
std::chrono::steady_clock::duration bridge_negotiation_limit() {
    const char* text = std::getenv(kBridgeNegotiationLimitVariable);
    if (text == nullptr) return kBridgeNegotiationLimit;
    std::uint32_t ms = 0;
    const auto end = text + std::strlen(text);
    const auto [rest, error] = std::from_chars(text, end, ms);
    if (error != std::errc{} || rest != end || ms == 0) return kBridgeNegotiationLimit;
    return std::chrono::milliseconds(ms);
}

// The coroutine frame owns the loop object, which has to outlive run() because run() works on its
// members.
asio::awaitable<void> run_host_webrtc_loop(HostLoopParts parts) {
    HostWebRtcLoop loop(std::move(parts));
    auto running = loop.run();
    co_await std::move(running);
}

}  // namespace quorvi::session
