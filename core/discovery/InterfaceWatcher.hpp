#pragma once

// Tells when the system's interfaces or their addresses change (a route netlink subscription in
// the network namespace of the creating thread).

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <functional>

namespace quorvi::discovery {

class InterfaceWatcher {
public:
    explicit InterfaceWatcher(boost::asio::io_context& io) : fd_(io) {}

    // Subscribes; false when the system refuses (then changes are only seen by polling).
    bool start(std::function<void()> on_change);
    void stop();

private:
    void wait();

    boost::asio::posix::stream_descriptor fd_;
    std::function<void()> on_change_;
};

}  // namespace quorvi::discovery
