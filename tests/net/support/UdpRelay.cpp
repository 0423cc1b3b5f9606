/*
 * Runs a UDP forwarder on a thread of its own: the constructor opens both sockets and starts
 * loop(), which receives from either side, records the size and hands the datagram to admit(),
 * which drops it or queues it with a due time for a later round to send. The queues, random
 * generators and link clocks are touched by that thread alone and need no lock. What other threads
 * share with it goes through mutex_ (sizes and cut state) or atomics (rates, drop counts, stop
 * flag, one-way cut).
 */
#include "tests/net/support/UdpRelay.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

// The caller owns the returned descriptor; a failed bind closes it before throwing.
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

// XORing the second seed gives the two directions different loss sequences, while one seed still
// reproduces both.
UdpRelay::UdpRelay(const udp::endpoint& listen, const udp::endpoint& target, LinkImpairment to_target,
                   LinkImpairment to_client, std::uint64_t seed)
    : to_target_(to_target, seed), to_client_(to_client, seed ^ 0x9E3779B97F4A7C15ULL) {
    client_fd_ = open_bound(listen);
    try {
        target_fd_ = open_bound(udp::endpoint(target.protocol(), 0));
        // Connecting lets the loop use plain send and recv, and makes the kernel discard datagrams
        // from other senders.
        if (connect(target_fd_, target.data(), static_cast<socklen_t>(target.size())) != 0) {
            throw sys_error("relay connect");
        }
        udp::endpoint local;
        socklen_t len = static_cast<socklen_t>(local.capacity());
        if (getsockname(client_fd_, local.data(), &len) != 0) throw sys_error("relay getsockname");
        local.resize(len);
        local_ = local;
    } catch (...) {
        // The destructor does not run when a constructor throws, so the descriptors are closed
        // here.
        close(client_fd_);
        if (target_fd_ >= 0) close(target_fd_);
        throw;
    }
    // Started last, once every member that loop() reads is set.
    thread_ = std::thread([this] { loop(); });
}

UdpRelay::~UdpRelay() {
    stop_ = true;
    // Joining comes before closing, so the loop never polls a closed descriptor.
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

void UdpRelay::set_rate(std::uint64_t bits_per_s) {
    to_target_.rate_bits_per_s = bits_per_s;
    to_client_.rate_bits_per_s = bits_per_s;
}

void UdpRelay::cut_after(std::uint64_t datagrams) {
    std::lock_guard lock(mutex_);
    until_cut_ = datagrams;
}

void UdpRelay::restore() {
    std::lock_guard lock(mutex_);
    until_cut_.reset();
    cut_ = false;
}

bool UdpRelay::is_cut() const {
    std::lock_guard lock(mutex_);
    return cut_;
}

// After cut_after(2) two datagrams take the count from 2 to 0 and pass; the third finds 0, sets
// the cut and is dropped.
bool UdpRelay::client_datagram_passes() {
    if (!cut_ && until_cut_) {
        if (*until_cut_ == 0) {
            cut_ = true;
            until_cut_.reset();
        } else {
            --*until_cut_;
        }
    }
    return !cut_;
}

void UdpRelay::drop_held(Direction& d) {
    d.dropped += d.held.size();
    d.held.clear();
}

void UdpRelay::admit(Direction& d, const char* data, std::size_t size, Clock::time_point now) {
    const LinkImpairment& imp = d.impairment;
    // The draw lies in [0, 1), so a loss of 1.0 drops everything; a loss of 0 draws nothing.
    if (d.cut || (imp.loss > 0 && std::uniform_real_distribution<double>(0.0, 1.0)(d.random) < imp.loss)) {
        ++d.dropped;
        return;
    }
    Clock::time_point departs = now;
    if (const std::uint64_t rate = d.rate_bits_per_s.load(); rate > 0) {
        // What the link still has to send before this datagram, in bytes.
        const auto busy = d.link_free > now ? d.link_free - now : Clock::duration::zero();
        // Turns the time the link is still busy into bytes: at 8,000,000 bit/s, 100 ms of sending
        // left is a backlog of 100,000 bytes.
        const auto backlog = static_cast<std::uint64_t>(
            std::chrono::duration<double>(busy).count() * static_cast<double>(rate) / 8.0);
        if (backlog + size > imp.queue_bytes) {
            ++d.dropped;
            return;
        }
        const auto serialise = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(size) * 8.0 / static_cast<double>(rate)));
        // An idle link starts sending now, a busy one after its backlog; 1200 bytes at 8,000,000
        // bit/s add 1.2 ms. The fixed delay comes on top and does not occupy the link.
        d.link_free = std::max(now, d.link_free) + serialise;
        departs = d.link_free;
    }
    d.held.push_back(Held{departs + imp.delay, std::vector<char>(data, data + size)});
}

void UdpRelay::loop() {
    std::vector<char> buf(65536);
    udp::endpoint client;
    bool have_client = false;
    while (!stop_) {
        // Send what is due, then sleep until the next datagram is due (at most 20 ms).
        auto now = Clock::now();
        if (is_cut()) {
            drop_held(to_target_);
            drop_held(to_client_);
        }
        // Only the front is tested, so datagrams leave in the order they were admitted.
        while (!to_target_.held.empty() && to_target_.held.front().due <= now) {
            const auto& h = to_target_.held.front();
            send(target_fd_, h.bytes.data(), h.bytes.size(), 0);
            to_target_.held.pop_front();
        }
        while (!to_client_.held.empty() && to_client_.held.front().due <= now) {
            const auto& h = to_client_.held.front();
            if (have_client) {
                sendto(client_fd_, h.bytes.data(), h.bytes.size(), 0, client.data(),
                       static_cast<socklen_t>(client.size()));
            }
            to_client_.held.pop_front();
        }
        auto wait = std::chrono::milliseconds(20);
        for (const Direction* d : {&to_target_, &to_client_}) {
            if (d->held.empty()) continue;
            // Rounded up: with 0.4 ms left, rounding down would give poll a zero timeout and spin.
            const auto until = std::chrono::ceil<std::chrono::milliseconds>(d->held.front().due - now);
            wait = std::min(wait, std::max(until, std::chrono::milliseconds(0)));
        }

        pollfd fds[2] = {{client_fd_, POLLIN, 0}, {target_fd_, POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(wait.count())) <= 0) continue;
        now = Clock::now();
        if (fds[0].revents & POLLIN) {
            udp::endpoint from;
            socklen_t len = static_cast<socklen_t>(from.capacity());
            const ssize_t n = recvfrom(client_fd_, buf.data(), buf.size(), 0, from.data(), &len);
            // A size of 0 is a valid empty datagram and is forwarded; errors are skipped.
            if (n >= 0) {
                from.resize(len);
                // Answers go to whichever address sent last.
                client = from;
                have_client = true;
                bool passes;
                {
                    std::lock_guard lock(mutex_);
                    client_sizes_.push_back(static_cast<std::size_t>(n));
                    passes = client_datagram_passes();
                }
                if (passes) {
                    admit(to_target_, buf.data(), static_cast<std::size_t>(n), now);
                } else {
                    ++to_target_.dropped;
                }
            }
        }
        if (fds[1].revents & POLLIN) {
            const ssize_t n = recv(target_fd_, buf.data(), buf.size(), 0);
            if (n >= 0) {
                bool passes;
                {
                    std::lock_guard lock(mutex_);
                    target_sizes_.push_back(static_cast<std::size_t>(n));
                    passes = !cut_;
                }
                if (passes) {
                    admit(to_client_, buf.data(), static_cast<std::size_t>(n), now);
                } else {
                    ++to_client_.dropped;
                }
            }
        }
    }
}

}  // namespace quorvi::nettest
