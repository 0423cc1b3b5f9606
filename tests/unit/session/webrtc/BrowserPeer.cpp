/*
 * Plays the browser's side of a WebRTC connection over a real loopback UDP socket. The constructor
 * prepares the engine, socket and offer, then starts a thread that alone drives the engine from
 * then on. Other threads reach the engine by posting tasks, which the loop runs before it sends
 * output, reads datagrams and serves timers. Open channels and received messages are shared under
 * one mutex, and wait_for polls them while holding it.
 */
#include "tests/unit/session/webrtc/BrowserPeer.hpp"

#include "core/protocol/DcChunk.hpp"
#include "core/webrtc/IceCandidate.hpp"
#include "core/webrtc/SdpOffer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <stdexcept>

namespace quorvi::session::testing {

namespace {

// Asio takes address and port in host byte order while sockaddr_in holds network order, hence both
// conversions.
webrtc::Endpoint endpoint_of(const sockaddr_in& a) {
    return webrtc::Endpoint(boost::asio::ip::address_v4(ntohl(a.sin_addr.s_addr)), ntohs(a.sin_port));
}

}  // namespace

// The steps build on each other: the bound port gives the candidate, and the offer and channels
// must be ready before the thread takes over the engine.
BrowserPeer::BrowserPeer(std::vector<std::string> labels) {
    engine_ = webrtc::RtcEngine::create({}, std::chrono::steady_clock::now()).value();
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Room for bursts, as the host's sockets have: a full buffer drops datagrams.
    const int size = 4 << 20;
    // The FORCE options can exceed the system's buffer limit but need a privilege; without it the
    // plain options ask for the same 4 MiB and the kernel may grant less.
    if (::setsockopt(socket_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (::setsockopt(socket_, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // The port stays 0, so the kernel picks a free one and getsockname reads it back.
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof local;
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &len) != 0)
        throw std::runtime_error(std::string("browser peer socket: ") + std::strerror(errno));
    address_ = endpoint_of(local);
    port_ = address_.port();
    const auto host = webrtc::make_host_candidate(address_).value();
    engine_->add_local_candidate(host);
    candidate_ = webrtc::format_ice_candidate(host);
    auto offer = engine_->create_offer();
    offer.candidates.clear();  // trickled later, as a browser does
    offer_sdp_ = offer.to_sdp();
    for (const auto& label : labels) (void)engine_->open_channel(label);
    thread_ = std::thread([this] { run(); });
}

// The thread uses both engine and socket, so it is joined before either goes away. Nothing is sent
// after the join, so to the host the peer simply falls silent.
BrowserPeer::~BrowserPeer() {
    stop_ = true;
    thread_.join();
    engine_.reset();
    ::close(socket_);
}

// Returns at once; tasks run later on the peer's thread, in the order posted.
void BrowserPeer::post(std::function<void()> task) {
    std::lock_guard lock(mutex);
    tasks_.push_back(std::move(task));
}

bool BrowserPeer::accept_answer(const std::string& sdp) {
    auto parsed = webrtc::parse_sdp_offer(sdp);
    if (!parsed) return false;
    // The promise is shared because std::function needs a copyable task, and because the task may
    // still run after this call has given up waiting. An unparsable answer, a refusal by the
    // engine and five seconds without a result all return false.
    auto done = std::make_shared<std::promise<bool>>();
    auto result = done->get_future();
    post([this, answer = *std::move(parsed), done] { done->set_value(engine_->accept_answer(answer).has_value()); });
    return result.wait_for(std::chrono::seconds(5)) == std::future_status::ready && result.get();
}

// The check runs under the mutex and at least once, even with a zero limit. The sleep is outside
// the lock so that the peer's thread can record events in between.
bool BrowserPeer::wait_for(const std::function<bool()>& check, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (check()) return true;
        }
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Takes no lock, as message_count() does not: both are meant for a wait_for check, which already
// holds it.
bool BrowserPeer::is_open(const std::string& label) const { return open_.contains(label); }

// Returns a copy, so the caller can go through it while more messages arrive; an unknown label
// gives an empty list.
std::vector<protocol::ChunkReassembler::Message> BrowserPeer::messages(const std::string& label) const {
    std::lock_guard lock(mutex);
    auto it = received_.find(label);
    return it == received_.end() ? std::vector<protocol::ChunkReassembler::Message>{} : it->second;
}

// Entry i is the arrival time of entry i of messages(), since both are appended under one lock.
std::vector<std::chrono::steady_clock::time_point> BrowserPeer::arrivals(const std::string& label) const {
    std::lock_guard lock(mutex);
    auto it = arrived_at_.find(label);
    return it == arrived_at_.end() ? std::vector<std::chrono::steady_clock::time_point>{} : it->second;
}

std::size_t BrowserPeer::message_count(const std::string& label) const {
    auto it = received_.find(label);
    return it == received_.end() ? 0 : it->second.size();
}

// The frame's first four bytes are left off, and the rest is cut into pieces under a fresh message
// id. If the control channel is not open when the task runs, the envelope is dropped silently.
void BrowserPeer::send_control(const protocol::ControlEnvelope& envelope) {
    const auto frame = protocol::encode_control(envelope).value();
    post([this, body = frame.suffix(4)] {
        auto it = open_.find("quorvi-ctrl");
        if (it == open_.end()) return;
        for (const auto& piece : protocol::chunk_dc_message(0, next_message_id_++, body)) engine_->write(it->second, piece);
    });
}

// Bypasses the chunking, so a test can put malformed pieces on a channel.
void BrowserPeer::send_raw(const std::string& label, std::vector<std::uint8_t> bytes) {
    post([this, label, bytes = std::move(bytes)] {
        auto it = open_.find(label);
        if (it != open_.end()) engine_->write(it->second, bytes);
    });
}

void BrowserPeer::close_channel(const std::string& label) {
    post([this, label] {
        // Tasks run unlocked, and changing open_ needs the lock because test threads read it. The
        // entry goes at once, without waiting for the engine to report the close.
        std::lock_guard lock(mutex);
        auto it = open_.find(label);
        if (it == open_.end()) return;
        engine_->close_channel(it->second);
        open_.erase(it);
    });
}

// While false, datagrams stay in the socket's buffer unacknowledged, which makes the host's unsent
// data pile up; sending and timers go on.
void BrowserPeer::set_reading(bool reading) { reading_ = reading; }

// Takes output until the engine answers with an instant, the time it next wants to be called. That
// must happen after each input, or replies stay queued and wake_ is stale.
void BrowserPeer::drain() {
    for (;;) {
        auto output = engine_->poll_output();
        if (auto* wake = std::get_if<webrtc::Instant>(&output)) {
            wake_ = *wake;
            return;
        }
        if (auto* transmit = std::get_if<webrtc::Transmit>(&output)) {
            // The socket is IPv4 only, so other destinations are skipped.
            if (!transmit->destination.address().is_v4()) continue;
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(transmit->destination.port());
            to.sin_addr.s_addr = htonl(transmit->destination.address().to_v4().to_uint());
            ::sendto(socket_, transmit->data.data(), transmit->data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            continue;
        }
        const auto& event = std::get<webrtc::RtcEvent>(output);
        std::lock_guard lock(mutex);
        if (const auto* open = std::get_if<webrtc::RtcChannelOpen>(&event)) open_[open->label] = open->id;
        // The close event names only the id, while open_ is keyed by label, so the entry is found
        // by value.
        if (const auto* closed = std::get_if<webrtc::RtcChannelClosed>(&event)) {
            std::erase_if(open_, [&](const auto& entry) { return entry.second == closed->id; });
        }
        if (const auto* data = std::get_if<webrtc::RtcChannelData>(&event)) {
            std::string label;
            for (const auto& [name, id] : open_) {
                if (id == data->id) label = name;
            }
            // A message comes out only with its last piece. One reassembler per channel id keeps
            // equal message ids on different channels apart.
            if (auto message = reassemblers_[data->id].push(data->data)) {
                received_[label].push_back(*std::move(message));
                arrived_at_[label].push_back(std::chrono::steady_clock::now());
            }
        }
    }
}

void BrowserPeer::run() {
    // Larger than any UDP datagram, so none is truncated.
    std::vector<std::uint8_t> buffer(65536);
    while (!stop_) {
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard lock(mutex);
            // Swapping the list out lets tasks run without the mutex, which close_channel's task
            // takes itself.
            tasks.swap(tasks_);
        }
        for (auto& task : tasks) task();
        drain();
        const auto now = std::chrono::steady_clock::now();
        // Nothing interrupts the poll for a new task or for stop_, so the wait is capped: a wake
        // 40 ms away waits 5 ms, an overdue one 0.
        const auto wait = std::clamp<long>(std::chrono::duration_cast<std::chrono::milliseconds>(wake_ - now).count(), 0, 5);
        // With no events requested, the poll serves as a plain sleep while reading is off.
        pollfd fd{socket_, static_cast<short>(reading_ ? POLLIN : 0), 0};
        ::poll(&fd, 1, static_cast<int>(wait));
        if (reading_) {
            // At most 256 datagrams a round, so a flood cannot hold up tasks and timers; an empty
            // socket ends the round sooner.
            for (int i = 0; i < 256; ++i) {
                sockaddr_in from{};
                socklen_t len = sizeof from;
                const auto n = ::recvfrom(socket_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
                if (n <= 0) break;
                const auto remote = endpoint_of(from);
                const auto datagram = std::span(buffer.data(), static_cast<std::size_t>(n));
                const auto at = std::chrono::steady_clock::now();
                if (engine_->accepts(address_, remote, datagram)) engine_->handle_datagram(at, address_, remote, datagram);
                // Sends the replies to this datagram before the next one is read.
                drain();
            }
        }
        // What the timeout produces is sent by the drain of the next round.
        if (std::chrono::steady_clock::now() >= wake_) engine_->handle_timeout(std::chrono::steady_clock::now());
    }
}

}  // namespace quorvi::session::testing
