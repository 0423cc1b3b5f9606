/*
 * Sends one file over a new unidirectional stream: the encoded header first, then the content in
 * chunks pulled from a callback. The header is encoded before the stream is opened, so one that
 * cannot be encoded opens nothing. Only a complete file reaches finish; a source that fails or
 * runs dry leads to a reset.
 */
#include "core/session/files/BlobSender.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace quorvi::session::files {

namespace asio = boost::asio;

namespace {
constexpr std::size_t kChunkBytes = 64 * 1024;
}  // namespace

asio::awaitable<Result<void>> send_file_blob(transport::SessionBackend backend, BlobStreamHeader header,
                                             BlobContentSource source) {
    auto start = header.encode_stream_start();
    if (!start) co_return fail(start.error());
    auto stream = co_await backend.open_uni();
    if (!stream) co_return fail(stream.error());
    if (auto r = co_await stream->write_all(start->span()); !r) co_return r;

    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(header.total_bytes, kChunkBytes)));
    std::uint64_t sent = 0;
    while (sent < header.total_bytes) {
        // With a source that fills each chunk, 150,000 bytes go out as 65,536, 65,536 and 18,928.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(header.total_bytes - sent, kChunkBytes));
        auto got = source(std::span(buffer).first(want));
        if (!got || *got == 0) {
            stream->reset(0);
            if (!got) co_return fail(got.error());
            co_return fail(QuorviError::protocol(
                fmt::format("blob content ended after {} of {} bytes", sent, header.total_bytes)));
        }
        // A count above the space offered is cut down, so the span stays inside the buffer.
        const auto n = std::min(*got, want);
        if (auto r = co_await stream->write_all(std::span(buffer).first(n)); !r) co_return r;
        sent += n;
    }
    stream->finish();
    co_return ok();
}

}  // namespace quorvi::session::files
