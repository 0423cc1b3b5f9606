/*
 * Lets go of a connection only through take(), which empties the wrapper, so the wrapper closes it
 * at most once.
 */
#include "core/transport/CloseOnDrop.hpp"

#include "core/transport/CloseCodes.hpp"

namespace quorvi::transport {

CloseOnDrop::CloseOnDrop(SessionBackend connection, std::string_view reason)
    : connection_(std::move(connection)), reason_(reason) {}

CloseOnDrop::CloseOnDrop(CloseOnDrop&& other) noexcept : connection_(other.take()), reason_(other.reason_) {}

CloseOnDrop& CloseOnDrop::operator=(CloseOnDrop&& other) noexcept {
    if (this != &other) {
        // Must come before reason_ is overwritten: the old connection closes with its own reason.
        close_held();
        connection_ = other.take();
        reason_ = other.reason_;
    }
    return *this;
}

CloseOnDrop::~CloseOnDrop() { close_held(); }

std::optional<SessionBackend> CloseOnDrop::take() noexcept {
    std::optional<SessionBackend> taken = std::move(connection_);
    // A moved-from optional still has a value; without the reset the destructor would close a
    // connection already handed over.
    connection_.reset();
    return taken;
}

void CloseOnDrop::close_held() noexcept {
    if (auto held = take()) held->close(kCloseNormal, reason_);
}

}  // namespace quorvi::transport
