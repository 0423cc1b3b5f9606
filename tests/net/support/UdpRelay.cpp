#include "tests/net/support/UdpRelay.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace quorvi::nettest {

using boost::asio::ip::udp;

namespace {

std::runtime_error sys_error(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

int open_bound(const udp::endpoint& local) {
    const int fd = socket(local.protocol().family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw sys_error("relay socket");
    if (bind(fd, local.data(), static_cast<socklen_t>(local.size())) != 0) {
        close(fd);
        throw sys_error("relay bind");
    }
    return fd;
}

}  // namespace

UdpRelay::UdpRelay(const udp::endpoint& listen, const udp::endpoint& target) {
    client_fd_ = open_bound(listen);
    try {
        target_fd_ = open_bound(udp::endpoint(target.protocol(), 0));
        if (connect(target_fd_, target.data(), static_cast<socklen_t>(target.size())) != 0) {
            throw sys_error("relay connect");
        }
        udp::endpoint local;
        socklen_t len = static_cast<socklen_t>(local.capacity());
        if (getsockname(client_fd_, local.data(), &len) != 0) throw sys_error("relay getsockname");
        local.resize(len);
        local_ = local;
    } catch (...) {
        close(client_fd_);
        if (target_fd_ >= 0) close(target_fd_);
        throw;
    }
    thread_ = std::thread([this] { loop(); });
}

UdpRelay::~UdpRelay() {
    stop_ = true;
    thread_.join();
    close(client_fd_);
    close(target_fd_);
}

std::vector<std::size_t> UdpRelay::client_sizes() const {
    std::lock_guard lock(mutex_);
    return client_sizes_;
}

std::vector<std::size_t> UdpRelay::target_sizes() const {
    std::lock_guard lock(mutex_);
    return target_sizes_;
}

void UdpRelay::loop() {
    std::vector<char> buf(65536);
    udp::endpoint client;
    bool have_client = false;
    while (!stop_) {
        pollfd fds[2] = {{client_fd_, POLLIN, 0}, {target_fd_, POLLIN, 0}};
        if (poll(fds, 2, 20) <= 0) continue;
        if (fds[0].revents & POLLIN) {
            udp::endpoint from;
            socklen_t len = static_cast<socklen_t>(from.capacity());
            const ssize_t n = recvfrom(client_fd_, buf.data(), buf.size(), 0, from.data(), &len);
            if (n >= 0) {
                from.resize(len);
                client = from;
                have_client = true;
                {
                    std::lock_guard lock(mutex_);
                    client_sizes_.push_back(static_cast<std::size_t>(n));
                }
                send(target_fd_, buf.data(), static_cast<std::size_t>(n), 0);
            }
        }
        if (fds[1].revents & POLLIN) {
            const ssize_t n = recv(target_fd_, buf.data(), buf.size(), 0);
            if (n >= 0) {
                {
                    std::lock_guard lock(mutex_);
                    target_sizes_.push_back(static_cast<std::size_t>(n));
                }
                if (have_client) {
                    sendto(client_fd_, buf.data(), static_cast<std::size_t>(n), 0, client.data(),
                           static_cast<socklen_t>(client.size()));
                }
            }
        }
    }
}

}  // namespace quorvi::nettest
