#pragma once

// Ownership of a connection that has not reached its session yet.

#include "core/transport/SessionBackend.hpp"

#include <optional>
#include <string_view>

namespace quorvi::transport {

// Holds one connection until someone takes it. Dropping it while it still holds the connection
// closes the connection with code 0 and the stored reason: a handshake abandoned half-way (its
// task dropped by a time-out, or an error) thereby closes its connection. Move-only; a
// moved-from wrapper is empty.
class CloseOnDrop {
public:
    // `reason` must outlive the wrapper (a literal or one of the reason constants).
    CloseOnDrop(SessionBackend connection, std::string_view reason);
    CloseOnDrop(CloseOnDrop&& other) noexcept;
    CloseOnDrop& operator=(CloseOnDrop&& other) noexcept;
    CloseOnDrop(const CloseOnDrop&) = delete;
    CloseOnDrop& operator=(const CloseOnDrop&) = delete;
    ~CloseOnDrop();

    bool holds_connection() const noexcept { return connection_.has_value(); }
    // The held connection, for use while it stays held. Only while holds_connection().
    const SessionBackend& connection() const { return *connection_; }
    // Takes the connection out, leaving the wrapper empty; empty when it was taken before.
    std::optional<SessionBackend> take() noexcept;

private:
    void close_held() noexcept;

    std::optional<SessionBackend> connection_;
    std::string_view reason_;
};

}  // namespace quorvi::transport
