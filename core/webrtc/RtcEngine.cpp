/*
 * Joins ICE, DTLS and SCTP into one data-channel state machine. An offer/answer exchange creates
 * the DTLS transport through start_remote; datagrams, timeouts, writes and channel changes then
 * alter a layer and call pump, which carries bytes between the layers until nothing moves. Results
 * gather in out_ and events_, which poll_output empties before it gives a wake-up instant. A DTLS
 * client starts only once ICE has selected a pair, and the SCTP association is made only once DTLS
 * is connected. failed_ is final: once it is set, pump does nothing more.
 */
#include "core/webrtc/RtcEngine.hpp"

#include "core/webrtc/DcepMessage.hpp"
#include "core/webrtc/RtcRandom.hpp"

#include <algorithm>

namespace quorvi::webrtc {
namespace {

using std::chrono::milliseconds;

// An engine with an association wakes at least this often: usrsctp's timers run from the calls.
constexpr milliseconds kSctpTick{10};
// The longest wait poll_output ever asks for, and its fixed answer once the engine has failed.
constexpr milliseconds kIdleWake{500};

// The first byte tells the protocols apart on a shared socket (RFC 7983): 0 to 3 is STUN, 20 to 63
// is DTLS, so a handshake record (22) is DTLS. An empty datagram is neither.
bool is_stun(std::span<const std::uint8_t> d) { return !d.empty() && d[0] <= 3; }
bool is_dtls(std::span<const std::uint8_t> d) { return !d.empty() && d[0] >= 20 && d[0] <= 63; }

}  // namespace

std::expected<std::unique_ptr<RtcEngine>, std::string> RtcEngine::create(RtcConfig config, Instant now) {
    auto certificate = DtlsCertificate::generate();
    if (!certificate) return std::unexpected(certificate.error());
    return create(std::move(config), now, *std::move(certificate));
}

// Uses new directly because the constructor is private and std::make_unique could not reach it.
std::unique_ptr<RtcEngine> RtcEngine::create(RtcConfig config, Instant now, DtlsCertificate certificate) {
    return std::unique_ptr<RtcEngine>(new RtcEngine(std::move(config), std::move(certificate), now));
}

// ice_ reads config_.ice from the member, which is declared earlier and so already filled. At 6
// bits a character the credentials carry 48 and 144 random bits.
RtcEngine::RtcEngine(RtcConfig config, DtlsCertificate certificate, Instant now)
    : config_(std::move(config)),
      certificate_(std::move(certificate)),
      now_(now),
      ice_(IceCredentials{random_ice_text(8), random_ice_text(24)}, config_.ice, random_u64()) {}

RtcEngine::~RtcEngine() = default;

// Only candidates the agent accepts are kept, so a description never lists one it refused. One
// added after an offer or answer was built is missing from that description.
bool RtcEngine::add_local_candidate(const IceCandidate& candidate) {
    if (std::find(local_candidates_.begin(), local_candidates_.end(), candidate) != local_candidates_.end()) return false;
    if (!ice_.add_local_candidate(candidate)) return false;
    local_candidates_.push_back(candidate);
    return true;
}

// Shared by both sides of the exchange and succeeds once per engine. State changes only after the
// DTLS transport exists, so a failure there leaves the engine ready for another description.
std::expected<void, std::string> RtcEngine::start_remote(const SdpOffer& remote, DtlsRole role) {
    if (remote_set_) return std::unexpected("the remote description is already set");
    auto dtls = DtlsTransport::create(certificate_, role, remote.fingerprint);
    if (!dtls) return std::unexpected(dtls.error());
    dtls_ = *std::move(dtls);
    dtls_role_ = role;
    remote_set_ = true;
    remote_sctp_port_ = remote.sctp_port;
    // In SDP a maximum of 0 means the peer sets no limit; our own limit then bounds write.
    remote_max_message_size_ = remote.max_message_size == 0 ? config_.max_message_size : remote.max_message_size;
    ice_.set_remote_credentials({remote.ice_ufrag, remote.ice_pwd});
    for (const auto& candidate : remote.candidates) ice_.add_remote_candidate(candidate, now_);
    return {};
}

SdpDescription RtcEngine::create_offer() {
    ice_.set_controlling(true);
    SdpDescription offer;
    // The shift keeps the id below 2^62, so it also fits a signed 64-bit integer.
    offer.session_id = random_u64() >> 2;
    offer.ice_ufrag = ice_.local_credentials().ufrag;
    offer.ice_pwd = ice_.local_credentials().pwd;
    offer.fingerprint = certificate_.fingerprint();
    offer.setup = DtlsSetup::ActPass;
    offer.bundle = true;
    offer.max_message_size = config_.max_message_size;
    offer.candidates = local_candidates_;
    return offer;
}

std::expected<SdpDescription, std::string> RtcEngine::accept_offer(const SdpOffer& offer) {
    if (offer.ice_lite) return std::unexpected("an ice-lite offerer is not supported");
    // The configured role counts only when the offer says ActPass. An offer of Active makes us
    // Passive and one of Passive makes us Active, whatever the configuration, since the two ends
    // must take opposite roles.
    DtlsSetup ours = config_.answer_setup == DtlsSetup::Passive ? DtlsSetup::Passive : DtlsSetup::Active;
    if (offer.setup == DtlsSetup::Active) ours = DtlsSetup::Passive;
    if (offer.setup == DtlsSetup::Passive) ours = DtlsSetup::Active;
    if (auto started = start_remote(offer, ours == DtlsSetup::Active ? DtlsRole::Client : DtlsRole::Server); !started)
        return std::unexpected(started.error());
    SdpDescription answer;
    answer.session_id = random_u64() >> 2;
    answer.ice_ufrag = ice_.local_credentials().ufrag;
    answer.ice_pwd = ice_.local_credentials().pwd;
    answer.fingerprint = certificate_.fingerprint();
    answer.setup = ours;
    answer.mid = offer.mid;
    answer.bundle = offer.bundle;
    // Must match the local port that start_sctp binds.
    answer.sctp_port = 5000;
    answer.max_message_size = config_.max_message_size;
    answer.candidates = local_candidates_;
    return answer;
}

// The answer names the peer's role and we take the opposite: Active makes the peer the DTLS client
// and us the server.
std::expected<void, std::string> RtcEngine::accept_answer(const SdpOffer& answer) {
    if (answer.setup == DtlsSetup::ActPass) return std::unexpected("an answer must choose its DTLS role");
    return start_remote(answer, answer.setup == DtlsSetup::Active ? DtlsRole::Server : DtlsRole::Client);
}

// Refused until start_remote has given the agent the peer's credentials. This does not pump, so
// anything the agent queues waits for the next call that does.
bool RtcEngine::add_remote_candidate(const IceCandidate& candidate) {
    if (!remote_set_) return false;
    return ice_.add_remote_candidate(candidate, now_);
}

// Changes nothing, so a caller may ask several engines about the same datagram.
bool RtcEngine::accepts(const Endpoint&, const Endpoint& remote, std::span<const std::uint8_t> datagram) const {
    if (is_stun(datagram)) return ice_.claims(datagram);
    if (is_dtls(datagram)) return dtls_ != nullptr && ice_.is_known_remote(remote);
    return false;
}

void RtcEngine::handle_datagram(Instant now, const Endpoint& local, const Endpoint& remote,
                                std::span<const std::uint8_t> datagram) {
    // Time never runs backwards here: an instant older than one already seen is replaced by the
    // later one.
    now_ = std::max(now_, now);
    if (failed_) return;
    if (is_stun(datagram)) {
        ice_.handle_stun(now_, local, remote, datagram);
    } else if (is_dtls(datagram) && dtls_ && ice_.is_known_remote(remote)) {
        // Stored before the record is handled, so that pump has a way back for the reply even if
        // ICE has not selected a pair yet.
        dtls_path_ = std::pair{local, remote};
        if (auto fed = dtls_->handle_datagram(datagram); !fed) fail(fed.error());
    }
    pump();
}

void RtcEngine::handle_timeout(Instant now) {
    now_ = std::max(now_, now);
    if (failed_) return;
    ice_.handle_timeout(now_);
    if (dtls_) {
        // No value means that no DTLS timer is running; zero or less means that it has expired.
        if (const auto left = dtls_->timeout_remaining(); left && left->count() <= 0) {
            if (auto handled = dtls_->handle_timeout(); !handled) fail(handled.error());
        }
    }
    if (sctp_) {
        // The timer clock is shared by all associations in the process. If another engine has just
        // advanced it, this call finds little or no time elapsed, so time is not counted twice.
        SctpAssociation::advance_timers(now_);
        sctp_timers_ran_ = now_;
    }
    pump();
}

// The first reason wins. Open channels report their closing ahead of RtcFailed, while channels
// still waiting for their ACK vanish without an event. No stream resets are sent.
void RtcEngine::fail(std::string reason) {
    if (failed_) return;
    failed_ = true;
    for (const auto& [id, channel] : channels_) {
        if (channel.open) events_.push_back(RtcChannelClosed{id});
    }
    channels_.clear();
    buffered_total_ = 0;
    events_.push_back(RtcFailed{std::move(reason)});
}

void RtcEngine::start_dtls_if_ready() {
    if (!dtls_ || dtls_started_ || dtls_role_ != DtlsRole::Client || !ice_.selected_pair()) return;
    // Only the client gets here, as the server waits for the client's first message. The flag is
    // set before the attempt, so later pumps do not start the handshake again.
    dtls_started_ = true;
    if (auto started = dtls_->start(); !started) fail(started.error());
}

void RtcEngine::start_sctp() {
    auto association = SctpAssociation::create(5000, remote_sctp_port_, config_.max_message_size);
    if (!association) return fail(association.error());
    sctp_ = *std::move(association);
    // Without this the first wake-up would be counted from the clock's epoch and fall due at once.
    sctp_timers_ran_ = now_;
    if (auto connected = sctp_->connect(); !connected) fail(connected.error());
    // Streams we open: even as the DTLS client, odd as the server (RFC 8832 section 6).
    next_stream_ = dtls_role_ == DtlsRole::Client ? 0 : 1;
}

// Repeats whole passes because work in one layer can create work in another: a decrypted packet
// may produce an SCTP reply, which DTLS must then encrypt. It ends with a pass that moves nothing,
// or on failure.
void RtcEngine::pump() {
    bool moved = true;
    while (moved && !failed_) {
        moved = false;
        while (auto transmit = ice_.poll_transmit()) out_.push_back(*std::move(transmit));
        while (auto state = ice_.poll_state_change()) events_.push_back(RtcIceStateChanged{*state});
        start_dtls_if_ready();
        if (!dtls_) break;
        if (dtls_->connected() && !sctp_) {
            events_.push_back(RtcConnected{});
            start_sctp();
            moved = true;
        }
        // Comes after start_sctp so that data decrypted together with the end of the handshake
        // already finds an association.
        while (auto data = dtls_->poll_received()) {
            if (sctp_) sctp_->handle_packet(*data);
            moved = true;
        }
        if (sctp_) {
            while (auto event = sctp_->poll_event()) {
                on_sctp_event(*event);
                moved = true;
            }
            // Runs after the events, which may have dropped channels, and before the packets are
            // polled, so that messages sent now leave in this same pass.
            flush_channels();
            while (auto packet = sctp_->poll_packet()) {
                if (auto sent = dtls_->send(*packet); !sent) break;  // lost as on a link
                moved = true;
            }
        }
        // The path DTLS last came from serves only until ICE selects a pair; it lets a server
        // answer an early handshake. With neither, the datagrams stay in the transport for a later
        // pump.
        const auto path = ice_.selected_pair() ? ice_.selected_pair() : dtls_path_;
        if (path) {
            while (auto datagram = dtls_->poll_datagram()) out_.push_back(Transmit{path->first, path->second, *std::move(datagram)});
        }
        // Checked last, so that messages received in this pass are in events_ ahead of the
        // failure.
        if (dtls_->closed() && !failed_ && sctp_) {
            fail("DTLS closed by the peer");
        }
    }
}

void RtcEngine::on_sctp_event(const SctpEvent& event) {
    if (auto* message = std::get_if<SctpMessage>(&event)) return on_message(*message);
    if (auto* oversized = std::get_if<SctpOversized>(&event)) return drop_channel(oversized->stream, true);
    if (auto* reset = std::get_if<SctpStreamsReset>(&event)) {
        // The peer has closed its direction of the stream; resetting ours completes the close.
        for (auto stream : reset->streams) drop_channel(stream, true);
        return;
    }
    if (std::holds_alternative<SctpAssociationUp>(event)) {
        // Labels queued before the association existed get their stream ids now: two of them on a
        // DTLS server become 1 and 3. Each channel stays unopened until its ACK arrives.
        while (!pending_opens_.empty()) {
            const auto label = pending_opens_.front();
            pending_opens_.pop_front();
            DcepOpen open;
            open.label = label;
            sctp_->send(next_stream_, kPpidDcep, encode_dcep_open(open), {});
            channels_[next_stream_] = Channel{label, {}, false, {}, 0};
            next_stream_ = static_cast<std::uint16_t>(next_stream_ + 2);
        }
        return;
    }
    // What remains is the loss of the association, so no stream is reset. The ids are copied first
    // because drop_channel erases from the map being walked.
    std::vector<std::uint16_t> ids;
    for (const auto& [id, channel] : channels_) ids.push_back(id);
    for (auto id : ids) drop_channel(id, false);
}

void RtcEngine::on_message(const SctpMessage& message) {
    const auto found = channels_.find(message.stream);
    if (message.ppid == kPpidDcep) {
        if (const auto open = parse_dcep_open(message.data)) {
            // An OPEN on a stream already in use is ignored: no second ACK and no second event.
            if (found != channels_.end()) return;
            // Channels still waiting for their ACK count towards the cap too. The reset tells the
            // peer that its channel was turned down.
            if (channels_.size() >= config_.max_channels) return sctp_->reset_stream(message.stream);
            SctpSendOptions options;
            options.unordered = open->unordered();
            // The low seven bits select the reliability and the top bit means unordered. Type 0x81
            // with reliability 3 gives an unordered channel with at most 3 retransmissions; with
            // type 2 the same field is a lifetime in milliseconds.
            if ((open->channel_type & 0x7F) == 1) options.max_retransmits = open->reliability;
            if ((open->channel_type & 0x7F) == 2) options.lifetime_ms = open->reliability;
            // The ACK goes out ordered, before any data of the channel (RFC 8832 section 6).
            sctp_->send(message.stream, kPpidDcep, encode_dcep_ack(), {});
            channels_[message.stream] = Channel{open->label, options, true, {}, 0};
            events_.push_back(RtcChannelOpen{message.stream, open->label});
        } else if (is_dcep_ack(message.data) && found != channels_.end() && !found->second.open) {
            found->second.open = true;
            events_.push_back(RtcChannelOpen{message.stream, found->second.label});
        }
        return;
    }
    if (found == channels_.end() || !found->second.open) return;
    // SCTP cannot carry an empty message, so an empty one travels as a filler byte under its own
    // identifier. That byte is discarded here, and flush_channels sends one the same way.
    switch (message.ppid) {
    case kPpidBinary: events_.push_back(RtcChannelData{message.stream, message.data, true}); break;
    case kPpidString: events_.push_back(RtcChannelData{message.stream, message.data, false}); break;
    case kPpidBinaryEmpty: events_.push_back(RtcChannelData{message.stream, {}, true}); break;
    case kPpidStringEmpty: events_.push_back(RtcChannelData{message.stream, {}, false}); break;
    default: break;
    }
}

void RtcEngine::drop_channel(std::uint16_t id, bool reset_ours) {
    const auto found = channels_.find(id);
    // A stream without a channel is already closed on our side: resetting it again would answer
    // the peer's reset with one more, back and forth.
    if (found == channels_.end()) return;
    // buffered_total_ must stay the sum of queued over all channels, so the unsent bytes leave it
    // before the entry is erased.
    buffered_total_ -= found->second.queued;
    const bool was_open = found->second.open;
    channels_.erase(found);
    if (reset_ours && sctp_) sctp_->reset_stream(id);
    if (was_open) events_.push_back(RtcChannelClosed{id});
}

void RtcEngine::flush_channels() {
    // One message per channel in turn, so that one channel's backlog does not hold back another's.
    static constexpr std::uint8_t kEmpty[1] = {0};
    bool sent = true;
    while (sent) {
        sent = false;
        for (auto& [id, channel] : channels_) {
            if (channel.queue.empty()) continue;
            const auto& message = channel.queue.front();
            const auto result = message.empty() ? sctp_->send(id, kPpidBinaryEmpty, kEmpty, channel.options)
                                                : sctp_->send(id, kPpidBinary, message, channel.options);
            // The message stays at the front of its queue, and a later pump tries it again.
            if (result == SctpSendResult::WouldBlock) return;
            // message refers into the queue, so its size must be used before pop_front.
            channel.queued -= message.size();
            buffered_total_ -= message.size();
            channel.queue.pop_front();
            sent = true;
        }
    }
}

bool RtcEngine::has_channel(std::uint16_t id) const {
    const auto found = channels_.find(id);
    return found != channels_.end() && found->second.open;
}

// Counts only bytes not yet handed to usrsctp; what sits in its send buffer is not included. None
// means no open channel, which differs from an open one with 0 bytes waiting.
std::optional<std::size_t> RtcEngine::buffered_amount(std::uint16_t id) const {
    const auto found = channels_.find(id);
    if (found == channels_.end() || !found->second.open) return std::nullopt;
    return found->second.queued;
}

// Refused is temporary and may succeed once queued bytes drain; Failed means the channel cannot
// take this message. Accepted means queued, not delivered.
RtcWriteResult RtcEngine::write(std::uint16_t id, std::span<const std::uint8_t> data) {
    const auto found = channels_.find(id);
    if (failed_ || !sctp_ || found == channels_.end() || !found->second.open) return RtcWriteResult::Failed;
    if (data.size() > remote_max_message_size_) return RtcWriteResult::Failed;
    // With a cap of 4194304 and 4194000 bytes waiting, a message of 304 bytes still fits and one
    // of 305 is refused.
    if (buffered_total_ + data.size() > config_.max_buffered_bytes) return RtcWriteResult::Refused;
    found->second.queue.emplace_back(data.begin(), data.end());
    found->second.queued += data.size();
    buffered_total_ += data.size();
    // This may send the message at once, but may also erase the channel, so found must not be used
    // afterwards.
    pump();
    return RtcWriteResult::Accepted;
}

std::expected<std::optional<std::uint16_t>, std::string> RtcEngine::open_channel(const std::string& label) {
    if (failed_) return std::unexpected("the engine failed");
    if (channels_.size() + pending_opens_.size() >= config_.max_channels) return std::unexpected("too many channels");
    if (!sctp_) {
        pending_opens_.push_back(label);
        return std::nullopt;
    }
    const auto id = next_stream_;
    DcepOpen open;
    open.label = label;
    // The stream id is used up only when the OPEN was sent; after a failure the next call tries
    // the same id.
    if (sctp_->send(id, kPpidDcep, encode_dcep_open(open), {}) != SctpSendResult::Sent)
        return std::unexpected("the channel open could not be sent");
    channels_[id] = Channel{label, {}, false, {}, 0};
    next_stream_ = static_cast<std::uint16_t>(next_stream_ + 2);
    pump();
    return id;
}

// Messages still queued on the channel are discarded, not sent first. An unknown id changes
// nothing.
void RtcEngine::close_channel(std::uint16_t id) {
    drop_channel(id, true);
    pump();
}

// Gives one item a call, datagrams ahead of events. Both queues are emptied before failed_ is
// looked at, so the closing events and RtcFailed still reach the caller.
RtcOutput RtcEngine::poll_output() {
    if (!out_.empty()) {
        auto transmit = std::move(out_.front());
        out_.pop_front();
        return transmit;
    }
    if (!events_.empty()) {
        auto event = std::move(events_.front());
        events_.pop_front();
        return event;
    }
    // The earliest deadline wins, and none lies before now_. With SCTP timers last run at 100 ms,
    // a poll at 104 ms gives 110 ms, and one at 130 ms gives 130 ms, meaning at once.
    Instant wake = now_ + kIdleWake;
    if (failed_) return wake;
    if (const auto ice = ice_.next_timeout()) wake = std::min(wake, std::max(*ice, now_));
    if (dtls_) {
        if (const auto left = dtls_->timeout_remaining())
            wake = std::min(wake, now_ + std::chrono::duration_cast<Instant::duration>(std::max(*left, std::chrono::microseconds(0))));
    }
    // Counted from when the timers last ran, not from the latest datagram: a peer sending
    // without pause would otherwise put the wake-up off for as long as it sends.
    if (sctp_) wake = std::min(wake, std::max(sctp_timers_ran_ + kSctpTick, now_));
    return wake;
}

}  // namespace quorvi::webrtc
