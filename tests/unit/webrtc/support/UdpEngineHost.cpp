/*
 * Drives one engine over a non-blocking UDP socket, all on the thread that calls run_until. Each
 * pass writes pattern data to the open channels, drains the engine and sleeps in poll until input
 * or the next wake-up; then it serves datagrams, watched descriptors and the timeout. drain is the
 * one place where the engine's datagrams are sent, its events recorded and its wake-up time
 * stored, so it follows whatever may give the engine something to say. Between runs nothing moves.
 */
#include "tests/unit/webrtc/support/UdpEngineHost.hpp"


#include <boost/asio/ip/address.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace quorvi::webrtc::test {
namespace {

using boost::asio::ip::make_address;

Endpoint endpoint_of(const sockaddr_in& a) {
    return Endpoint(boost::asio::ip::address_v4(ntohl(a.sin_addr.s_addr)), ntohs(a.sin_port));
}

}  // namespace

UdpEngineHost::UdpEngineHost(RtcConfig config, const std::string& bind_address) {
    auto engine = RtcEngine::create(config, std::chrono::steady_clock::now());
    if (!engine) throw std::runtime_error(engine.error());
    engine_ = *std::move(engine);
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(make_address(bind_address).to_v4().to_uint());
    socklen_t len = sizeof local;
    // Buffers for bursts of a fast transfer: past the system's limit when allowed (root), since
    // a full buffer drops datagrams, STUN answers among them.
    const int size = 4 << 20;
    if (::setsockopt(socket_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (::setsockopt(socket_, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    // The port was left at zero, so bind picks a free one and getsockname reads it back for
    // address_.
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &len) != 0)
        throw std::runtime_error(std::string("UDP socket: ") + std::strerror(errno));
    address_ = endpoint_of(local);
}

UdpEngineHost::~UdpEngineHost() {
    // Without this the engine would outlive the socket, as members are destroyed only after this
    // body.
    engine_.reset();
    if (socket_ >= 0) ::close(socket_);
}

void UdpEngineHost::add_host_candidate() { engine_->add_local_candidate(make_host_candidate(address_).value()); }

// Only sets the goal; the writing happens in run_until. A larger count given later continues each
// channel's pattern from where it stopped.
void UdpEngineHost::send_pattern(std::uint64_t bytes_per_channel, std::size_t message_size) {
    pattern_bytes_ = bytes_per_channel;
    message_size_ = message_size;
}

// A descriptor stays watched from here on, so it must stay open while the loop runs. A second call
// for the same one replaces its handler.
void UdpEngineHost::watch(int fd, std::function<void()> on_readable) { watched_[fd] = std::move(on_readable); }

void UdpEngineHost::push_pattern() {
    // One message per channel in turn, as long as the engine takes them.
    std::vector<std::uint8_t> message;
    // Ends the loop after a pass in which no channel had bytes left to send.
    bool wrote = true;
    while (wrote) {
        wrote = false;
        for (auto& [id, channel] : channels) {
            if (channel.sent >= pattern_bytes_) continue;
            const std::uint32_t seed = channel.label == "quorvi-ctrl" ? 1 : 2;
            // The last message is cut to fit: 40000 bytes in messages of 15009 go out as 15009,
            // 15009 and 9982.
            const auto n = std::min<std::uint64_t>(message_size_, pattern_bytes_ - channel.sent);
            message.resize(n);
            for (std::uint64_t i = 0; i < n; ++i) message[i] = pattern_byte(channel.sent + i, seed);
            // A refused message is not counted as sent, so the next pass builds the same bytes
            // again and the pattern has no gap.
            if (engine_->write(id, message) != RtcWriteResult::Accepted) return;
            channel.sent += n;
            wrote = true;
        }
    }
}

void UdpEngineHost::drain() {
    while (true) {
        auto output = engine_->poll_output();
        if (auto* wake = std::get_if<Instant>(&output)) {
            wake_ = *wake;
            return;
        }
        if (auto* transmit = std::get_if<Transmit>(&output)) {
            // The socket is IPv4 only, so datagrams for other addresses are dropped.
            if (!transmit->destination.address().is_v4()) continue;
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(transmit->destination.port());
            to.sin_addr.s_addr = htonl(transmit->destination.address().to_v4().to_uint());
            if (::sendto(socket_, transmit->data.data(), transmit->data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
                ++send_failures;
            continue;
        }
        const auto& event = std::get<RtcEvent>(output);
        if (std::holds_alternative<RtcConnected>(event)) {
            connected = true;
            dtls_connected = std::chrono::steady_clock::now();
        }
        if (const auto* failed = std::get_if<RtcFailed>(&event)) failures.push_back(failed->reason);
        if (const auto* state = std::get_if<RtcIceStateChanged>(&event)) {
            ice_states.push_back(state->state);
            if (state->state == IceConnectionState::Connected) ice_connected = std::chrono::steady_clock::now();
        }
        if (const auto* open = std::get_if<RtcChannelOpen>(&event)) {
            // This entry is what makes push_pattern start sending on the channel.
            channels[open->id].label = open->label;
            if (channels.size() == 1) first_open = std::chrono::steady_clock::now();
            if (channels.size() == 2) both_open = std::chrono::steady_clock::now();
        }
        if (const auto* data = std::get_if<RtcChannelData>(&event)) {
            auto& channel = channels[data->id];
            // The peer's seeds are 101 and 102, and the sum wraps at 256: byte 160 with seed 101
            // is 261, stored as 5. The pattern repeats every 251 bytes, so a lost message of 15009
            // shifts it by 200 and shows.
            const std::uint32_t seed = (channel.label == "quorvi-ctrl" ? 1 : 2) + 100;
            for (std::size_t i = 0; i < data->data.size() && !channel.pattern_broken; ++i) {
                if (data->data[i] != pattern_byte(channel.received + i, seed)) channel.pattern_broken = true;
            }
            // Counted even after the pattern broke, so that moved still sees progress.
            channel.received += data->data.size();
        }
    }
}

std::uint64_t UdpEngineHost::moved() const {
    std::uint64_t total = 0;
    for (const auto& [id, channel] : channels) total += channel.sent + channel.received;
    return total;
}

// Each run lasts up to the stall limit, and only one that moved no byte at all counts as a stall.
// With a limit of 5 s and the last byte 1 s into a run, the answer comes 9 s after that byte.
// There is no limit on the whole transfer.
bool UdpEngineHost::run_while_moving(const std::function<bool()>& done, std::chrono::milliseconds stall_limit) {
    while (true) {
        const auto before = moved();
        if (run_until(done, stall_limit)) return true;
        if (moved() == before) return false;
    }
}

bool UdpEngineHost::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::vector<std::uint8_t> buffer(65536);
    // Sends what earlier calls left in the engine and records channels that have opened, before
    // push_pattern looks for them.
    drain();
    while (true) {
        push_pattern();
        drain();
        if (done()) return true;
        auto now = std::chrono::steady_clock::now();
        if (now >= end) return false;
        // Never before now, so the wait is not negative, and never past the end: a wake-up 30 ms
        // ahead with 10 ms left waits 10 ms.
        const auto until = std::min(end, std::max(wake_, now));
        // Rounded down: a wake-up 2.7 ms ahead sleeps 2 ms, and the loop then polls without
        // waiting until it is due.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
        // Our own socket must stay at index 0; the code after poll takes the rest as watched
        // descriptors.
        std::vector<pollfd> fds = {{socket_, POLLIN, 0}};
        for (const auto& [fd, handler] : watched_) fds.push_back({fd, POLLIN, 0});
        ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long>(wait, 0)));
        now = std::chrono::steady_clock::now();
        if (fds[0].revents & POLLIN) {
            // The bound gives channel writes, handlers and timeouts their turn under a steady
            // stream; what is left waits for the next pass.
            for (int i = 0; i < 256; ++i) {
                sockaddr_in from{};
                socklen_t len = sizeof from;
                const auto n = ::recvfrom(socket_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
                if (n <= 0) break;
                const auto remote = endpoint_of(from);
                if (first_datagram == std::chrono::steady_clock::time_point{}) first_datagram = now;
                const auto datagram = std::span(buffer.data(), static_cast<std::size_t>(n));
                if (engine_->accepts(address_, remote, datagram)) engine_->handle_datagram(now, address_, remote, datagram);
                // Answers go out before the next datagram is read, rather than after the whole
                // batch.
                drain();
            }
        }
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents & (POLLIN | POLLHUP)) watched_[fds[i].fd]();
        }
        // The clock is read anew, as the work above took time and may have changed wake_. The next
        // pass drains what the timeout produces.
        if (std::chrono::steady_clock::now() >= wake_) engine_->handle_timeout(std::chrono::steady_clock::now());
    }
}

}  // namespace quorvi::webrtc::test
