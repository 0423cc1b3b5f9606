/*
 * Turns a byte stream into control envelopes, keeping unread bytes between begin_ and end_ of one
 * fixed buffer. next() takes the length prefix from there, calling fill() as needed, then decodes
 * a body in place or, when it does not fit, gathers it in a separate vector. A failed fill()
 * leaves its reason in error_, which next() returns.
 */
#include "core/session/BufferedControlReader.hpp"

#include "core/protocol/ControlFrame.hpp"
#include "core/transport/ControlFrameReader.hpp"

#include <algorithm>
#include <cstring>
#include <span>

namespace quorvi::session {

namespace asio = boost::asio;

namespace {
constexpr std::size_t kReadBufferSize = 64 * 1024;
}  // namespace

BufferedControlReader::BufferedControlReader(transport::BackendRecvStream stream)
    : stream_(std::move(stream)), buffer_(kReadBufferSize) {}

asio::awaitable<bool> BufferedControlReader::fill() {
    if (begin_ == end_) {
        begin_ = end_ = 0;
    } else if (end_ == buffer_.size()) {
        // The regions may overlap, hence memmove. With begin_ 65,534 and end_ 65,536, two bytes
        // move to the front and 65,534 become free.
        std::memmove(buffer_.data(), buffer_.data() + begin_, buffered());
        end_ -= begin_;
        begin_ = 0;
    }
    auto reading = stream_.read_chunk(std::span(buffer_).subspan(end_));
    auto got = co_await std::move(reading);
    if (!got) {
        error_ = got.error();
        co_return false;
    }
    if (!*got) {
        error_ = QuorviError::quic_read("stream finished early");
        co_return false;
    }
    end_ += **got;
    co_return true;
}

asio::awaitable<Result<protocol::ControlEnvelope>> BufferedControlReader::next() {
    while (buffered() < protocol::kControlFramePrefixLen) {
        if (!co_await fill()) co_return fail(*error_);
    }
    const auto announced = protocol::read_control_frame_len(
        std::span<const std::uint8_t, protocol::kControlFramePrefixLen>(buffer_.data() + begin_,
                                                                        protocol::kControlFramePrefixLen));
    if (!announced) co_return fail(announced.error());
    const std::size_t len = *announced;
    begin_ += protocol::kControlFramePrefixLen;

    // Room is measured from begin_, not over the whole buffer: at begin_ 60,000 a 10,000-byte body
    // has 5,536 bytes of room and takes the path below.
    if (len <= buffer_.size() - begin_) {
        // Fits behind what is buffered: decode in place.
        while (buffered() < len) {
            if (!co_await fill()) co_return fail(*error_);
        }
        auto envelope = protocol::decode_control_payload(std::span(buffer_).subspan(begin_, len));
        begin_ += len;
        co_return envelope;
    }

    // A large body: what is buffered, then the rest straight from the stream, the body growing
    // as it arrives.
    std::vector<std::uint8_t> body;
    // Here len exceeds the room behind begin_, so this takes everything buffered, and the direct
    // stream reads below continue at the right byte.
    const std::size_t first = std::min(len, buffered());
    body.assign(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_),
                buffer_.begin() + static_cast<std::ptrdiff_t>(begin_ + first));
    begin_ += first;
    while (body.size() < len) {
        const std::size_t filled = body.size();
        // At least one byte more than before, so the loop advances whatever size is suggested.
        const std::size_t target = std::max(filled + 1, transport::next_control_body_size(filled, len));
        body.reserve(target);
        body.resize(target);
        auto reading = stream_.read_exact(std::span(body).subspan(filled));
        if (auto r = co_await std::move(reading); !r) co_return fail(r.error());
    }
    co_return protocol::decode_control_payload(body);
}

}  // namespace quorvi::session
