#pragma once

// Tells when the system's interfaces or their addresses change (a route netlink subscription in
// the network namespace of the creating thread).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <functional>

namespace quorvi::wan {

class InterfaceWatcher {
public:
    // Its waits and `on_change` run on `executor` (one thread at a time: a strand, or an
    // io_context run by one thread).
    explicit InterfaceWatcher(const boost::asio::any_io_executor& executor) : fd_(executor) {}

    // Subscribes; false when the system refuses (then changes are only seen by polling).
    bool start(std::function<void()> on_change);
    // On the executor. A wait that completes afterwards touches nothing of the watcher.
    void stop();

private:
    void wait();

    boost::asio::posix::stream_descriptor fd_;
    std::function<void()> on_change_;
};

}  // namespace quorvi::wan
