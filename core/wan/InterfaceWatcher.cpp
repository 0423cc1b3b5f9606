#include "core/wan/InterfaceWatcher.hpp"

#include <array>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvi::wan {
namespace {

// Messages drained per wake-up, so that a stream of changes cannot hold the thread. Those left
// unread say nothing the rescan that follows does not see.
constexpr int kDrainBatch = 64;

}  // namespace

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
        // A wait that completed just before stop() still runs: it reports nothing and waits no more.
        if (ec || !fd_.is_open()) return;
        // The content does not matter: any message (or an overrun, ENOBUFS) means "look again".
        std::array<char, 8192> buf;
        for (int i = 0; i < kDrainBatch; ++i) {
            if (::recv(fd_.native_handle(), buf.data(), buf.size(), MSG_DONTWAIT) <= 0 && errno != ENOBUFS) break;
        }
        on_change_();
        wait();
    });
}

}  // namespace quorvi::wan
