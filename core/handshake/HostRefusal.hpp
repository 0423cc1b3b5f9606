#pragma once

// How a host ends a handshake it refuses: the client gets the refusing HelloAck, a short moment
// to read it, and then the close with the refusal's code, so it learns the reason either way.

#include "core/error/QuorviError.hpp"
#include "core/handshake/Refusal.hpp"
#include "core/transport/BackendStreams.hpp"
#include "core/transport/CloseOnDrop.hpp"

#include <chrono>
#include <cstddef>

#include <boost/asio/awaitable.hpp>

namespace quorvi::handshake {

// The longest the host waits for a refused client before closing, and the most it reads of
// what the client sends meanwhile (read and discarded).
inline constexpr std::chrono::milliseconds kRefusalLinger{350};
inline constexpr std::size_t kRefusalDrainBytes = 16;

// Ends a refused handshake whose refusing HelloAck is already written: finishes the send half,
// waits until the receive half yields a chunk, ends or fails, or kRefusalLinger has passed,
// takes the connection and closes it with the refusal's code and reason. Gives the refusal's
// text as a UserMessage error for the caller to return.
boost::asio::awaitable<QuorviError> close_refused(transport::CloseOnDrop& connection,
                                                  transport::BackendSendStream& send,
                                                  transport::BackendRecvStream& recv, const Refusal& refusal);

// Refuses a client, whether its Hello was read or not: writes the refusing HelloAck (a failed
// write is ignored: the close still tells the client), then close_refused.
boost::asio::awaitable<QuorviError> refuse(transport::CloseOnDrop& connection, transport::BackendSendStream& send,
                                           transport::BackendRecvStream& recv, const Refusal& refusal);

}  // namespace quorvi::handshake
