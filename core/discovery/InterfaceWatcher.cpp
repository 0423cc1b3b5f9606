/*
 * Listens on a non-blocking netlink socket and turns each burst of link or address messages into
 * one on_change_ call. start opens the socket and arms the first wait; each completed wait drains
 * the socket, reports and arms the next, until stop closes the descriptor.
 */
#include "core/discovery/InterfaceWatcher.hpp"

#include <array>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvi::discovery {

bool InterfaceWatcher::start(std::function<void()> on_change) {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) return false;
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return false;
    }
    // From here on the descriptor owns the socket, so the close by hand above is for the failed
    // bind only.
    fd_.assign(fd);
    on_change_ = std::move(on_change);
    wait();
    return true;
}

void InterfaceWatcher::stop() {
    boost::system::error_code ec;
    fd_.close(ec);
}

void InterfaceWatcher::wait() {
    fd_.async_wait(boost::asio::posix::stream_descriptor::wait_read, [this](const boost::system::error_code& ec) {
        // Closing the descriptor completes the pending wait with an error, which ends the chain.
        // The handler holds a plain `this`, so the watcher has to outlive it.
        if (ec) return;
        // The content does not matter: any message (or an overrun, ENOBUFS) means "look again".
        std::array<char, 8192> buf;
        while (::recv(fd_.native_handle(), buf.data(), buf.size(), MSG_DONTWAIT) > 0 || errno == ENOBUFS) {
        }
        on_change_();
        wait();
    });
}

}  // namespace quorvi::discovery
