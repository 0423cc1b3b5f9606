/*
 * Gives a test a loopback UDP port to point a peer at: datagrams queue on the socket from
 * construction on, and a wait reads and drops them until a STUN message with the expected username
 * prefix comes or time runs out.
 */
#pragma once

#include "core/wan/StunMessage.hpp"

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvi::session::webrtc_test {

// A UDP socket on 127.0.0.1 that answers nothing: it takes a host's connectivity checks, or
// stands for a STUN server that never answers.
class LoopbackUdpSink {
public:
    LoopbackUdpSink() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Zeroed, so sin_port is 0 and the system picks a free port; getsockname then writes the
        // real one back into `local`.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof local;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len) != 0)
            throw std::runtime_error("loopback UDP sink");
        port_ = ntohs(local.sin_port);
    }
    ~LoopbackUdpSink() { ::close(fd_); }

    std::uint16_t port() const { return port_; }

    // Waits for a Binding Request whose USERNAME starts with "<ufrag>:", at most `limit`.
    bool wait_for_check_of(const std::string& ufrag, std::chrono::milliseconds limit) {
        // One deadline for the whole call, so unrelated datagrams don't extend the wait.
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // Truncated to whole milliseconds: with 0.4 ms left this is 0 and the wait ends.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            std::uint8_t buffer[2048];
            const auto n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) continue;
            const auto message = wan::decode_stun_message({buffer, static_cast<std::size_t>(n)});
            if (!message) continue;
            const auto name = message->username();
            // The colon rules out longer fragments: "of1" accepts "of1:x" but not "of12:x".
            if (name && name->starts_with(ufrag + ":")) return true;
        }
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace quorvi::session::webrtc_test
