#pragma once

// An engine on a real UDP socket bound to 127.0.0.1, run from a poll loop on the calling thread
// (the bridge's loop does the same on its runtime). Extra descriptors (an HTTP signalling server)
// join the same poll. Channel traffic is a byte pattern sent and checked per channel: every
// message must continue the pattern where the last one stopped.

#include "core/webrtc/RtcEngine.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvi::webrtc::test {

// Byte `index` of the pattern of a channel and direction: the browser pages compute the same.
inline std::uint8_t pattern_byte(std::uint64_t index, std::uint32_t seed) {
    return static_cast<std::uint8_t>((index % 251) + seed);
}

struct ChannelTraffic {
    std::string label;
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    bool pattern_broken = false;
};

class UdpEngineHost {
public:
    explicit UdpEngineHost(RtcConfig config = {}, const std::string& bind_address = "127.0.0.1");
    ~UdpEngineHost();

    RtcEngine& engine() { return *engine_; }
    const Endpoint& address() const { return address_; }

    // Adds our host candidate; to call before the offer is accepted.
    void add_host_candidate();

    // Each channel that opens sends `bytes_per_channel` of its pattern (seed: 1 for "quorvi-ctrl",
    // 2 for others) in messages of `message_size`, and checks what arrives against the peer's
    // pattern (seed + 100).
    void send_pattern(std::uint64_t bytes_per_channel, std::size_t message_size);

    // Runs until `done` holds or `limit` passes; false on the latter. `extra_fd` with its
    // handler joins the poll (readable).
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit);
    // Runs a transfer until `done`, for as long as it moves: false when no channel byte was sent
    // or received for `stall_limit` (a transfer's length depends on the machine's load, a stall
    // does not).
    bool run_while_moving(const std::function<bool()>& done, std::chrono::milliseconds stall_limit);
    // Channel bytes sent and received so far, all channels.
    std::uint64_t moved() const;
    void watch(int fd, std::function<void()> on_readable);

    std::map<std::uint16_t, ChannelTraffic> channels;
    std::vector<IceConnectionState> ice_states;
    std::vector<std::string> failures;
    bool connected = false;
    std::uint64_t send_failures = 0;  // datagrams the socket refused (lost, as on a link)
    // When the first datagram came, ICE connected, DTLS connected and the channels opened.
    std::chrono::steady_clock::time_point first_datagram{}, ice_connected{}, dtls_connected{}, first_open{}, both_open{};

private:
    void drain();
    void push_pattern();

    std::unique_ptr<RtcEngine> engine_;
    int socket_ = -1;
    Endpoint address_;
    Instant wake_{};
    std::uint64_t pattern_bytes_ = 0;
    std::size_t message_size_ = 15009;
    std::map<int, std::function<void()>> watched_;
};

}  // namespace quorvi::webrtc::test
