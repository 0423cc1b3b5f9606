/*
 * Sends one local file over a session's backend. spawn_file_blob_task starts the work and returns;
 * send_file_from_path checks the file and the header texts, then hands send_file_blob a header and
 * a callback that reads the file piece by piece. Session and request are taken by value, so the
 * work can outlive its caller.
 */
#include "core/ffi/FileBlobTask.hpp"

#include "core/session/PeerSession.hpp"
#include "core/session/SessionLog.hpp"
#include "core/session/files/BlobSender.hpp"
#include "core/session/files/UniqueFd.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

namespace quorvi::ffi {

namespace asio = boost::asio;
using session::files::UniqueFd;

namespace {

std::string os_error(int error) { return std::strerror(error); }

}  // namespace

asio::awaitable<Result<void>> send_file_from_path(std::shared_ptr<session::PeerSession> session, FileBlobRequest request) {
    struct stat info {};
    if (::stat(request.local_path.c_str(), &info) != 0) {
        co_return fail(QuorviError::protocol(fmt::format("stat file failed: {}", os_error(errno))));
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > session::files::kMaxBlobBytes) {
        co_return fail(QuorviError::protocol(fmt::format("file exceeds 512 MiB limit: {}", size)));
    }
    UniqueFd file(::open(request.local_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) co_return fail(QuorviError::protocol(fmt::format("open file failed: {}", os_error(errno))));
    if (request.blob_id.size() >= session::files::kBlobTextLimit ||
        request.file_name.size() >= session::files::kBlobTextLimit) {
        co_return fail(QuorviError::protocol("blob header too long"));
    }
    // The size comes from the stat above, taken before the file was opened. The id and name are
    // moved out here, so their length checks must come first.
    const session::files::BlobStreamHeader header{request.window_id, request.x, request.y, std::move(request.blob_id),
                                                  std::move(request.file_name), size};
    // The callback borrows the raw descriptor; `file` lives in this coroutine's frame and keeps it
    // open until the send has ended. A count of 0 means end of file, and an interrupted read is
    // tried again.
    auto source = [fd = file.get()](std::span<std::uint8_t> buffer) -> Result<std::size_t> {
        for (;;) {
            const auto n = ::read(fd, buffer.data(), buffer.size());
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return fail(QuorviError::protocol(fmt::format("read file failed: {}", os_error(errno))));
        }
    };
    co_return co_await session::files::send_file_blob(session->backend(), header, source);
}

void spawn_file_blob_task(asio::io_context& io, std::shared_ptr<session::PeerSession> session, FileBlobRequest request) {
    // The lambda must capture nothing: it is destroyed when this function returns, while the
    // coroutine runs on. Parameters are kept in the coroutine's own frame.
    auto task = [](std::shared_ptr<session::PeerSession> session, FileBlobRequest request) -> asio::awaitable<void> {
        auto sent = co_await send_file_from_path(std::move(session), std::move(request));
        if (!sent) quorvi::session::log_warn("send_file_blob failed: {}", sent.error().to_string());
    };
    asio::co_spawn(io, task(std::move(session), std::move(request)), asio::detached);
}

}  // namespace quorvi::ffi
