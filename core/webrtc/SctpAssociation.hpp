#pragma once

// One SCTP association (RFC 4960) over DTLS through usrsctp in its callback mode (AF_CONN, no
// threads of its own). usrsctp is process-wide: it is started once, every call into it holds one
// lock, and its timers advance from the instants all associations pass in. Its callbacks may fire
// for any association during any call, so each association's packets and received data wait in
// a mailbox of their own that the callbacks fill under the lock.
//
// Messages arrive in pieces when they are large (no end-of-record flag on a piece): they are
// gathered per stream; a message past `max_message_size` is reported as oversized and its rest
// skipped.

#include "core/webrtc/RtcTypes.hpp"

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

struct socket;

namespace quorvi::webrtc {

struct SctpMailbox;

struct SctpMessage {
    std::uint16_t stream = 0;
    std::uint32_t ppid = 0;
    std::vector<std::uint8_t> data;
};
struct SctpOversized {
    std::uint16_t stream = 0;
};
// The peer reset its outgoing streams (our incoming ones).
struct SctpStreamsReset {
    std::vector<std::uint16_t> streams;
};
struct SctpAssociationUp {};
struct SctpAssociationDown {};
using SctpEvent = std::variant<SctpMessage, SctpOversized, SctpStreamsReset, SctpAssociationUp, SctpAssociationDown>;

// Reliability of an outgoing message (RFC 8831 section 6.4).
struct SctpSendOptions {
    bool unordered = false;
    std::optional<std::uint32_t> max_retransmits;
    std::optional<std::uint32_t> lifetime_ms;
};

enum class SctpSendResult { Sent, WouldBlock, Failed };

class SctpAssociation {
public:
    static std::expected<std::unique_ptr<SctpAssociation>, std::string> create(std::uint16_t local_port,
                                                                              std::uint16_t remote_port,
                                                                              std::size_t max_message_size);
    ~SctpAssociation();
    SctpAssociation(const SctpAssociation&) = delete;
    SctpAssociation& operator=(const SctpAssociation&) = delete;

    // Sends our INIT (both sides may; SCTP settles the collision).
    std::expected<void, std::string> connect();
    // One SCTP packet out of DTLS.
    void handle_packet(std::span<const std::uint8_t> packet);
    // Advances usrsctp's timers (of every association) to `now`.
    static void advance_timers(Instant now);

    SctpSendResult send(std::uint16_t stream, std::uint32_t ppid, std::span<const std::uint8_t> data,
                        const SctpSendOptions& options);
    // Resets our outgoing stream (closing a data channel).
    void reset_stream(std::uint16_t stream);

    // SCTP packets to hand to DTLS.
    std::optional<std::vector<std::uint8_t>> poll_packet();
    std::optional<SctpEvent> poll_event();

private:
    SctpAssociation() = default;
    void gather();

    struct socket* socket_ = nullptr;
    std::shared_ptr<SctpMailbox> mailbox_;
    std::size_t max_message_size_ = 0;
    std::uint16_t remote_port_ = 0;
    struct Partial {
        std::uint32_t ppid = 0;
        std::vector<std::uint8_t> data;
        bool oversized = false;
    };
    std::map<std::uint16_t, Partial> partial_;
    std::deque<SctpEvent> events_;
};

}  // namespace quorvi::webrtc
