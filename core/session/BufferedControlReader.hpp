#pragma once

// Reads the control frames of a session's control stream through a buffer: one stream read
// brings in as many frames as have arrived, so a burst of small envelopes costs one read, not two
// per frame. Gives the same envelopes and refusals as transport::read_control_frame: a length
// above 16 MiB is refused before any of its body is read, and a body is committed to memory only
// as it arrives.

#include "core/error/QuorviError.hpp"
#include "core/protocol/ControlEnvelope.hpp"
#include "core/transport/BackendStreams.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace quorvi::session {

class BufferedControlReader {
public:
    explicit BufferedControlReader(transport::BackendRecvStream stream);

    // The next envelope. After an error the stream position is unknown; stop reading.
    boost::asio::awaitable<Result<protocol::ControlEnvelope>> next();

private:
    // Reads more bytes into the buffer; false (with `error_` set) when the stream failed or ended.
    boost::asio::awaitable<bool> fill();
    std::size_t buffered() const noexcept { return end_ - begin_; }

    transport::BackendRecvStream stream_;
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::optional<QuorviError> error_;
};

}  // namespace quorvi::session
