#include "core/webrtc/SctpAssociation.hpp"

#include <usrsctp.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>

namespace quorvi::webrtc {

// What the callbacks leave for one association. Filled under the global lock (usrsctp's
// callbacks run inside calls that hold it), drained by the owning engine under its own mutex.
struct SctpMailbox {
    std::mutex mutex;
    std::deque<std::vector<std::uint8_t>> packets;
    struct Piece {
        std::uint16_t stream = 0;
        std::uint32_t ppid = 0;
        std::vector<std::uint8_t> data;
        bool end_of_record = false;
    };
    std::deque<std::variant<Piece, SctpStreamsReset, SctpAssociationUp, SctpAssociationDown>> received;
};

namespace {

// Bounds of what a mailbox holds between two drains; beyond them, packets are lost as on a link.
constexpr std::size_t kMaxMailboxPackets = 4096;
constexpr std::size_t kMaxMailboxPieces = 4096;
constexpr int kBufferBytes = 1 << 20;
constexpr std::uint32_t kPathMtu = 1100;  // fits a DTLS record in 1200 bytes
constexpr std::uint16_t kStreams = 1024;
constexpr std::size_t kMaxGatheringStreams = 32;
constexpr std::uint32_t kMaxRetransmissionTimeoutMs = 3000;
constexpr std::uint32_t kMaxRetransmissions = std::numeric_limits<std::uint16_t>::max();  // the most usrsctp counts

struct Library {
    std::mutex lock;
    std::set<SctpMailbox*> mailboxes;  // registered addresses, so a stray callback finds nothing
    std::optional<Instant> last_timer;
};

Library& library();

int conn_output(void* address, void* buffer, size_t length, uint8_t, uint8_t) {
    // Runs inside a usrsctp call, which holds library().lock.
    auto* mailbox = static_cast<SctpMailbox*>(address);
    if (!library().mailboxes.contains(mailbox)) return 0;
    std::lock_guard guard(mailbox->mutex);
    if (mailbox->packets.size() < kMaxMailboxPackets) {
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        mailbox->packets.emplace_back(bytes, bytes + length);
    }
    return 0;
}

void put_notification(SctpMailbox* mailbox, const std::uint8_t* data, std::size_t length) {
    if (length < sizeof(sctp_notification::sn_header)) return;
    sctp_notification notification{};
    std::memcpy(&notification, data, std::min(length, sizeof notification));
    std::lock_guard guard(mailbox->mutex);
    if (mailbox->received.size() >= kMaxMailboxPieces) return;
    switch (notification.sn_header.sn_type) {
    case SCTP_ASSOC_CHANGE:
        if (notification.sn_assoc_change.sac_state == SCTP_COMM_UP) mailbox->received.push_back(SctpAssociationUp{});
        else if (notification.sn_assoc_change.sac_state == SCTP_COMM_LOST ||
                 notification.sn_assoc_change.sac_state == SCTP_SHUTDOWN_COMP)
            mailbox->received.push_back(SctpAssociationDown{});
        break;
    case SCTP_STREAM_RESET_EVENT: {
        const auto& reset = notification.sn_strreset_event;
        if (!(reset.strreset_flags & SCTP_STREAM_RESET_INCOMING_SSN) || (reset.strreset_flags & SCTP_STREAM_RESET_FAILED))
            break;
        const std::size_t header = offsetof(sctp_stream_reset_event, strreset_stream_list);
        const std::size_t count = reset.strreset_length > header ? (reset.strreset_length - header) / sizeof(uint16_t) : 0;
        SctpStreamsReset streams;
        for (std::size_t i = 0; i < count && header + (i + 1) * sizeof(uint16_t) <= length; ++i) {
            std::uint16_t stream = 0;
            std::memcpy(&stream, data + header + i * sizeof(uint16_t), sizeof stream);
            streams.streams.push_back(stream);
        }
        mailbox->received.push_back(std::move(streams));
        break;
    }
    default: break;
    }
}

int receive(struct socket*, union sctp_sockstore, void* data, size_t length, struct sctp_rcvinfo info, int flags,
            void* ulp_info) {
    // Runs inside a usrsctp call, which holds library().lock. The data is ours to free.
    auto* mailbox = static_cast<SctpMailbox*>(ulp_info);
    if (data && mailbox && library().mailboxes.contains(mailbox)) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        if (flags & MSG_NOTIFICATION) {
            put_notification(mailbox, bytes, length);
        } else {
            std::lock_guard guard(mailbox->mutex);
            if (mailbox->received.size() < kMaxMailboxPieces) {
                mailbox->received.push_back(SctpMailbox::Piece{info.rcv_sid, ntohl(info.rcv_ppid),
                                                               {bytes, bytes + length}, (flags & MSG_EOR) != 0});
            }
        }
    }
    std::free(data);
    return 1;
}

Library& library() {
    static Library* lib = [] {
        auto* l = new Library();  // lives as long as the process: usrsctp cannot be restarted
        usrsctp_init_nothreads(0, conn_output, nullptr);
        usrsctp_sysctl_set_sctp_ecn_enable(0);
        usrsctp_sysctl_set_sctp_asconf_enable(0);
        usrsctp_sysctl_set_sctp_auth_enable(0);
        usrsctp_sysctl_set_sctp_pr_enable(1);
        usrsctp_sysctl_set_sctp_reconfig_enable(1);
        usrsctp_sysctl_set_sctp_nr_outgoing_streams_default(kStreams);
        usrsctp_sysctl_set_sctp_delayed_sack_time_default(20);
        usrsctp_sysctl_set_sctp_max_burst_default(16);
        usrsctp_sysctl_set_sctp_init_rto_max_default(10000);
        // A lost packet on a LAN or loopback path is resent after 200 ms, not the standard's 1 s.
        usrsctp_sysctl_set_sctp_rto_min_default(200);
        // Retransmissions back off to 3 s at most, not 10 s. Our peers lose packets where the
        // path is alive (ICE consent answers prove it): a busy browser's small socket buffer
        // overflows while it sends, and takes one retransmission after another. Doubling up to
        // 10 s left a channel without a byte for 15 s and more after such losses.
        usrsctp_sysctl_set_sctp_rto_max_default(kMaxRetransmissionTimeoutMs);
        // Nor does SCTP give up on the path after 5 timeouts in a row, or on the peer after 10.
        // On a path given up, usrsctp sends no new data until a heartbeat (30 s apart) finds it
        // again, even once its retransmissions are acknowledged: such losses stalled a channel
        // for longer than the browser test waits. ICE consent tells whether the peer is still
        // there, and the engine reports its loss.
        usrsctp_sysctl_set_sctp_assoc_rtx_max_default(kMaxRetransmissions);
        usrsctp_sysctl_set_sctp_path_rtx_max_default(kMaxRetransmissions);
        return l;
    }();
    return *lib;
}

template <typename T>
bool set_option(struct socket* s, int level, int name, const T& value) {
    return usrsctp_setsockopt(s, level, name, &value, sizeof value) == 0;
}

sockaddr_conn conn_address(SctpMailbox* mailbox, std::uint16_t port) {
    sockaddr_conn address{};
    address.sconn_family = AF_CONN;
    address.sconn_port = htons(port);
    address.sconn_addr = mailbox;
    return address;
}

}  // namespace

std::expected<std::unique_ptr<SctpAssociation>, std::string> SctpAssociation::create(std::uint16_t local_port,
                                                                                    std::uint16_t remote_port,
                                                                                    std::size_t max_message_size) {
    auto& lib = library();
    std::unique_ptr<SctpAssociation> a(new SctpAssociation());
    a->mailbox_ = std::make_shared<SctpMailbox>();
    a->max_message_size_ = max_message_size;
    a->remote_port_ = remote_port;
    std::lock_guard guard(lib.lock);
    lib.mailboxes.insert(a->mailbox_.get());
    usrsctp_register_address(a->mailbox_.get());
    a->socket_ = usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, receive, nullptr, 0, a->mailbox_.get());
    if (!a->socket_) return std::unexpected(std::string("SCTP socket: ") + std::strerror(errno));
    usrsctp_set_ulpinfo(a->socket_, a->mailbox_.get());
    usrsctp_set_non_blocking(a->socket_, 1);

    linger no_linger{1, 0};
    sctp_assoc_value reset{SCTP_ALL_ASSOC, SCTP_ENABLE_RESET_STREAM_REQ};
    sctp_initmsg init{};
    init.sinit_num_ostreams = kStreams;
    init.sinit_max_instreams = kStreams;
    sctp_paddrparams path{};
    path.spp_flags = SPP_PMTUD_DISABLE;
    path.spp_pathmtu = kPathMtu;
    bool ok = set_option(a->socket_, SOL_SOCKET, SO_LINGER, no_linger) &&
              set_option(a->socket_, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET, reset) &&
              set_option(a->socket_, IPPROTO_SCTP, SCTP_NODELAY, 1) &&
              set_option(a->socket_, IPPROTO_SCTP, SCTP_RECVRCVINFO, 1) &&
              set_option(a->socket_, IPPROTO_SCTP, SCTP_INITMSG, init) &&
              set_option(a->socket_, IPPROTO_SCTP, SCTP_PEER_ADDR_PARAMS, path) &&
              // A message goes into the send buffer whole: it must hold the largest one.
              set_option(a->socket_, SOL_SOCKET, SO_SNDBUF,
                         std::max(kBufferBytes, static_cast<int>(std::min<std::size_t>(max_message_size, 1 << 28)) + (64 << 10))) &&
              set_option(a->socket_, SOL_SOCKET, SO_RCVBUF, kBufferBytes);
    for (std::uint16_t type : {SCTP_ASSOC_CHANGE, SCTP_STREAM_RESET_EVENT}) {
        sctp_event event{};
        event.se_assoc_id = SCTP_ALL_ASSOC;
        event.se_on = 1;
        event.se_type = type;
        ok = ok && set_option(a->socket_, IPPROTO_SCTP, SCTP_EVENT, event);
    }
    if (!ok) return std::unexpected(std::string("SCTP socket options: ") + std::strerror(errno));
    auto local = conn_address(a->mailbox_.get(), local_port);
    if (usrsctp_bind(a->socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        return std::unexpected(std::string("SCTP bind: ") + std::strerror(errno));
    return a;
}

SctpAssociation::~SctpAssociation() {
    auto& lib = library();
    std::lock_guard guard(lib.lock);
    if (socket_) usrsctp_close(socket_);
    usrsctp_deregister_address(mailbox_.get());
    lib.mailboxes.erase(mailbox_.get());
}

std::expected<void, std::string> SctpAssociation::connect() {
    auto& lib = library();
    std::lock_guard guard(lib.lock);
    auto remote = conn_address(mailbox_.get(), remote_port_);
    if (usrsctp_connect(socket_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0 && errno != EINPROGRESS)
        return std::unexpected(std::string("SCTP connect: ") + std::strerror(errno));
    return {};
}

void SctpAssociation::handle_packet(std::span<const std::uint8_t> packet) {
    auto& lib = library();
    std::lock_guard guard(lib.lock);
    usrsctp_conninput(mailbox_.get(), packet.data(), packet.size(), 0);
}

void SctpAssociation::advance_timers(Instant now) {
    auto& lib = library();
    std::lock_guard guard(lib.lock);
    if (!lib.last_timer || now < *lib.last_timer) {
        lib.last_timer = now;
        return;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - *lib.last_timer);
    if (elapsed.count() <= 0) return;
    *lib.last_timer += elapsed;
    usrsctp_handle_timers(static_cast<std::uint32_t>(elapsed.count()));
}

SctpSendResult SctpAssociation::send(std::uint16_t stream, std::uint32_t ppid, std::span<const std::uint8_t> data,
                                     const SctpSendOptions& options) {
    sctp_sendv_spa spa{};
    spa.sendv_flags = SCTP_SEND_SNDINFO_VALID;
    spa.sendv_sndinfo.snd_sid = stream;
    spa.sendv_sndinfo.snd_flags = SCTP_EOR | (options.unordered ? SCTP_UNORDERED : 0);
    spa.sendv_sndinfo.snd_ppid = htonl(ppid);
    if (options.max_retransmits) {
        spa.sendv_flags |= SCTP_SEND_PRINFO_VALID;
        spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_RTX;
        spa.sendv_prinfo.pr_value = *options.max_retransmits;
    } else if (options.lifetime_ms) {
        spa.sendv_flags |= SCTP_SEND_PRINFO_VALID;
        spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_TTL;
        spa.sendv_prinfo.pr_value = *options.lifetime_ms;
    }
    auto& lib = library();
    std::lock_guard guard(lib.lock);
    const auto n = usrsctp_sendv(socket_, data.data(), data.size(), nullptr, 0, &spa, sizeof spa, SCTP_SENDV_SPA, 0);
    if (n >= 0) return SctpSendResult::Sent;
    return errno == EWOULDBLOCK || errno == EAGAIN ? SctpSendResult::WouldBlock : SctpSendResult::Failed;
}

void SctpAssociation::reset_stream(std::uint16_t stream) {
    std::vector<std::uint8_t> buffer(sizeof(sctp_reset_streams) + sizeof(std::uint16_t));
    auto* reset = reinterpret_cast<sctp_reset_streams*>(buffer.data());
    reset->srs_assoc_id = SCTP_ALL_ASSOC;
    reset->srs_flags = SCTP_STREAM_RESET_OUTGOING;
    reset->srs_number_streams = 1;
    std::memcpy(buffer.data() + offsetof(sctp_reset_streams, srs_stream_list), &stream, sizeof stream);
    auto& lib = library();
    std::lock_guard guard(lib.lock);
    usrsctp_setsockopt(socket_, IPPROTO_SCTP, SCTP_RESET_STREAMS, buffer.data(), static_cast<socklen_t>(buffer.size()));
}

std::optional<std::vector<std::uint8_t>> SctpAssociation::poll_packet() {
    std::lock_guard guard(mailbox_->mutex);
    if (mailbox_->packets.empty()) return std::nullopt;
    auto packet = std::move(mailbox_->packets.front());
    mailbox_->packets.pop_front();
    return packet;
}

void SctpAssociation::gather() {
    std::deque<std::variant<SctpMailbox::Piece, SctpStreamsReset, SctpAssociationUp, SctpAssociationDown>> received;
    {
        std::lock_guard guard(mailbox_->mutex);
        received.swap(mailbox_->received);
    }
    for (auto& item : received) {
        if (auto* piece = std::get_if<SctpMailbox::Piece>(&item)) {
            // Messages in progress on more streams than any peer of ours uses count as oversized,
            // which bounds what gathering holds.
            if (!partial_.contains(piece->stream) && partial_.size() >= kMaxGatheringStreams) {
                if (piece->end_of_record) events_.push_back(SctpOversized{piece->stream});
                continue;
            }
            auto& partial = partial_[piece->stream];
            if (partial.data.empty()) partial.ppid = piece->ppid;
            if (!partial.oversized) {
                if (partial.data.size() + piece->data.size() > max_message_size_) {
                    partial.oversized = true;
                    partial.data.clear();
                    partial.data.shrink_to_fit();
                    events_.push_back(SctpOversized{piece->stream});
                } else {
                    partial.data.insert(partial.data.end(), piece->data.begin(), piece->data.end());
                }
            }
            if (piece->end_of_record) {
                if (!partial.oversized) events_.push_back(SctpMessage{piece->stream, partial.ppid, std::move(partial.data)});
                partial_.erase(piece->stream);
            }
        } else if (auto* reset = std::get_if<SctpStreamsReset>(&item)) {
            for (auto stream : reset->streams) partial_.erase(stream);
            events_.push_back(std::move(*reset));
        } else if (std::holds_alternative<SctpAssociationUp>(item)) {
            events_.push_back(SctpAssociationUp{});
        } else {
            events_.push_back(SctpAssociationDown{});
        }
    }
}

std::optional<SctpEvent> SctpAssociation::poll_event() {
    if (events_.empty()) gather();
    std::optional<SctpEvent> event;
    if (events_.empty()) return event;
    event.emplace(std::move(events_.front()));
    events_.pop_front();
    return event;
}

}  // namespace quorvi::webrtc
