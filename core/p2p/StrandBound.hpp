#pragma once

// Shared ownership of an object that lives on a strand (its handlers, timers and sockets are
// used there only): whichever thread lets go of the last reference, the object is deleted by a
// handler on its strand, after the work the strand is running. Should the io_context be destroyed
// before that handler runs, the object goes with the handler, when nothing runs any more.

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>

namespace quorvi::p2p {

template <typename T>
std::shared_ptr<T> strand_bound(const boost::asio::any_io_executor& strand, std::unique_ptr<T> object) {
    return std::shared_ptr<T>(object.release(), [strand](T* raw) {
        std::unique_ptr<T> owned(raw);
        try {
            boost::asio::post(strand, [owned = std::move(owned)]() mutable { owned.reset(); });
        } catch (...) {
            // The handler that could not be queued took the object with it.
        }
    });
}

}  // namespace quorvi::p2p
