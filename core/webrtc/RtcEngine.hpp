#pragma once

// The WebRTC data-channel engine, without I/O: SDP offer/answer, a full ICE agent (controlled as
// the answerer), DTLS 1.2 and SCTP with the data-channel establishment protocol. The caller owns
// the sockets and the clock: it feeds received datagrams and timeouts with the current instant
// and polls outputs (datagrams to send, events, the instant to be woken at) until it gets the
// wake-up instant. One engine is used from one strand at a time. (OpenSSL times DTLS
// retransmissions on its own clock; the engine reads the time left and wakes for it.)

#include "core/webrtc/DtlsCertificate.hpp"
#include "core/webrtc/DtlsTransport.hpp"
#include "core/webrtc/IceAgent.hpp"
#include "core/webrtc/RtcTypes.hpp"
#include "core/webrtc/SctpAssociation.hpp"
#include "core/webrtc/SdpDescription.hpp"
#include "core/webrtc/SdpOffer.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace quorvi::webrtc {

struct RtcConfig {
    // Unsent bytes held across all channels; a write past it is refused.
    std::size_t max_buffered_bytes = 4 * 1024 * 1024;
    // Our DTLS role when the offer leaves it to us ("actpass").
    DtlsSetup answer_setup = DtlsSetup::Active;
    std::uint32_t max_message_size = 262144;
    std::size_t max_channels = 16;
    IceAgentConfig ice;
};

struct RtcConnected {};
struct RtcIceStateChanged {
    IceConnectionState state;
};
struct RtcChannelOpen {
    std::uint16_t id;
    std::string label;
};
struct RtcChannelData {
    std::uint16_t id;
    std::vector<std::uint8_t> data;
    bool binary;
};
struct RtcChannelClosed {
    std::uint16_t id;
};
// DTLS failed (a handshake error, a certificate that is not the announced one): nothing more
// will connect.
struct RtcFailed {
    std::string reason;
};
using RtcEvent = std::variant<RtcConnected, RtcIceStateChanged, RtcChannelOpen, RtcChannelData, RtcChannelClosed, RtcFailed>;

// What poll_output gives, until it gives the wake-up instant.
using RtcOutput = std::variant<Transmit, RtcEvent, Instant>;

enum class RtcWriteResult { Accepted, Refused, Failed };

class RtcEngine {
public:
    static std::expected<std::unique_ptr<RtcEngine>, std::string> create(RtcConfig config, Instant now);
    // An engine that presents `certificate` (one made before, for another engine of the same peer).
    static std::unique_ptr<RtcEngine> create(RtcConfig config, Instant now, DtlsCertificate certificate);
    ~RtcEngine();

    // A local candidate (host or server-reflexive) for the answer; false for a duplicate.
    bool add_local_candidate(const IceCandidate& candidate);
    // Answers a parsed offer; the answer lists every local candidate added before.
    std::expected<SdpDescription, std::string> accept_offer(const SdpOffer& offer);
    // The offering side, for engines that talk to each other: our offer, then the peer's answer.
    SdpDescription create_offer();
    std::expected<void, std::string> accept_answer(const SdpOffer& answer);
    // A trickled remote candidate; false when refused (duplicate, past the cap, before the offer).
    bool add_remote_candidate(const IceCandidate& candidate);

    // Whether a received datagram is this engine's: a STUN check or answer of its ICE agent, or
    // DTLS from an address the agent knows.
    bool accepts(const Endpoint& local, const Endpoint& remote, std::span<const std::uint8_t> datagram) const;
    void handle_datagram(Instant now, const Endpoint& local, const Endpoint& remote, std::span<const std::uint8_t> datagram);
    void handle_timeout(Instant now);
    RtcOutput poll_output();

    // Channels, by SCTP stream id.
    bool has_channel(std::uint16_t id) const;
    std::optional<std::size_t> buffered_amount(std::uint16_t id) const;
    std::size_t total_buffered() const { return buffered_total_; }
    // A binary message; refused when the unsent bytes would pass the cap.
    RtcWriteResult write(std::uint16_t id, std::span<const std::uint8_t> data);
    // Opens a channel from our side (ordered, reliable): its stream id, or none while the SCTP
    // association is not up yet (the channel is opened with it, and its open event gives the id).
    std::expected<std::optional<std::uint16_t>, std::string> open_channel(const std::string& label);
    void close_channel(std::uint16_t id);

    IceConnectionState ice_state() const { return ice_.state(); }
    std::size_t remote_candidate_count() const { return ice_.remote_candidate_count(); }
    const CertificateFingerprint& fingerprint() const { return certificate_.fingerprint(); }

private:
    struct Channel {
        std::string label;
        SctpSendOptions options;
        bool open = false;
        std::deque<std::vector<std::uint8_t>> queue;
        std::size_t queued = 0;
    };

    RtcEngine(RtcConfig config, DtlsCertificate certificate, Instant now);
    std::expected<void, std::string> start_remote(const SdpOffer& remote, DtlsRole role);
    void pump();
    void start_dtls_if_ready();
    void start_sctp();
    void on_sctp_event(const SctpEvent& event);
    void on_message(const SctpMessage& message);
    void drop_channel(std::uint16_t id, bool reset_ours);
    void flush_channels();
    void fail(std::string reason);

    RtcConfig config_;
    DtlsCertificate certificate_;
    Instant now_;
    Instant sctp_timers_ran_{};  // when usrsctp's timers last ran for this engine
    IceAgent ice_;
    std::vector<IceCandidate> local_candidates_;
    bool remote_set_ = false;
    DtlsRole dtls_role_ = DtlsRole::Client;
    std::unique_ptr<DtlsTransport> dtls_;
    bool dtls_started_ = false;
    std::optional<std::pair<Endpoint, Endpoint>> dtls_path_;  // where DTLS last came from
    std::unique_ptr<SctpAssociation> sctp_;
    std::uint16_t remote_sctp_port_ = 5000;
    std::uint32_t remote_max_message_size_ = 65536;
    bool failed_ = false;
    std::map<std::uint16_t, Channel> channels_;
    std::deque<std::string> pending_opens_;
    std::uint16_t next_stream_ = 0;
    std::size_t buffered_total_ = 0;
    std::deque<Transmit> out_;
    std::deque<RtcEvent> events_;
};

}  // namespace quorvi::webrtc
