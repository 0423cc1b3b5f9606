/*
 * Receives one blob from a stream into a claimed inbox folder and tells the application how it
 * goes. read_blob_stream parses the header, takes a slot, claims the folder and copies the payload
 * in chunks to a part file, which gets its final name once the announced byte count has been
 * written. DropEvents turns the stages into envelopes on the control queue. After the started
 * event, a failure removes the folder before it is reported.
 */
#include "core/protocol/BigEndian.hpp"
#include "core/protocol/Utf8.hpp"
#include "core/session/SessionLog.hpp"
#include "core/session/StreamReaders.hpp"
#include "core/session/files/BlobNames.hpp"
#include "core/session/files/BlobStreamHeader.hpp"
#include "core/session/files/CancelledBlobs.hpp"
#include "core/session/files/Inbox.hpp"

#include <array>
#include <chrono>
#include <vector>

namespace quorvi::session {

namespace asio = boost::asio;
using namespace files;

namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

enum DropState : std::uint32_t {
    kComplete = 0,
    kStarted = 1,
    kProgress = 2,
    kFailed = 3,
};

// Reads a 16-bit length and then that many bytes, as text with ill-formed pieces replaced.
asio::awaitable<std::optional<std::string>> read_text(transport::BackendRecvStream& stream, std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    if (!co_await stream.read_exact(bytes)) co_return std::nullopt;
    co_return protocol::utf8_lossy(bytes);
}

// The lead carries the id's length; then come the id, a 16-bit name length, the name and a 64-bit
// total, both numbers big-endian. A failed read at any step gives nullopt.
asio::awaitable<std::optional<BlobStreamHeader>> read_header(transport::BackendRecvStream& stream) {
    std::array<std::uint8_t, kBlobHeaderLeadLen> lead_bytes{};
    if (!co_await stream.read_exact(lead_bytes)) co_return std::nullopt;
    const auto lead = decode_blob_header_lead(lead_bytes);
    auto blob_id = co_await read_text(stream, lead.id_len);
    if (!blob_id) co_return std::nullopt;
    std::array<std::uint8_t, 2> name_len{};
    if (!co_await stream.read_exact(name_len)) co_return std::nullopt;
    auto filename = co_await read_text(stream, protocol::load_u16_be(name_len, 0));
    if (!filename) co_return std::nullopt;
    std::array<std::uint8_t, 8> total{};
    if (!co_await stream.read_exact(total)) co_return std::nullopt;
    co_return BlobStreamHeader{lead.window_id, lead.x, lead.y, *std::move(blob_id), *std::move(filename),
                               protocol::load_u64_be(total, 0)};
}

// Queues the reception's events for the application; a closed queue drops them.
class DropEvents {
public:
    DropEvents(EnvelopeSender control, const BlobStreamHeader& header) : control_(std::move(control)), header_(header) {}

    asio::awaitable<void> send(DropState state, std::string_view filename, std::uint64_t received) {
        protocol::FileDropAction action{header_.window_id,    header_.x, header_.y, header_.blob_id,
                                        std::string(filename), header_.total_bytes, received, state};
        auto sending = control_.send(protocol::ControlEnvelope{0, std::move(action)});
        co_await std::move(sending);
    }

private:
    EnvelopeSender control_;
    // Refers to the caller's header, which must outlive this object.
    const BlobStreamHeader& header_;
};

}  // namespace

asio::awaitable<void> read_blob_stream(transport::BackendRecvStream& stream, EnvelopeSender control,
                                       std::shared_ptr<BlobSlots> slots) {
    auto read = co_await read_header(stream);
    if (!read) co_return;
    const BlobStreamHeader header = *std::move(read);
    if (header.total_bytes > kMaxBlobBytes) {
        log_warn("incoming blob exceeds 512 MiB limit: {}", header.total_bytes);
        co_return;
    }
    const std::string safe_id = safe_blob_id(header.blob_id);
    const std::string file_name = safe_file_name(header.filename);
    const std::string part_name = part_file_name(file_name);
    DropEvents events(std::move(control), header);

    // The permit stays in scope until the coroutine ends, so it covers the whole reception, final
    // event included.
    auto permit = BlobSlots::try_acquire(slots);
    if (!permit) {
        log_debug("incoming blob refused: too many files arriving at once");
        stream.stop_zero();
        co_await events.send(kFailed, file_name, 0);
        co_return;
    }
    auto inbox = Inbox::open_default();
    if (!inbox) {
        log_warn("inbox unavailable: {}", inbox.error().to_string());
        co_return;
    }
    auto folder = inbox->claim_folder(safe_id);
    if (!folder) {
        // Claim failures other than InUse end the reception without an event.
        if (folder.error() == ClaimFailure::InUse) {
            log_debug("incoming blob refused: its folder is in use by another reception");
            stream.stop_zero();
            co_await events.send(kFailed, file_name, 0);
        }
        co_return;
    }
    auto part = folder->create_file(part_name);
    if (!part) co_return;
    co_await events.send(kStarted, file_name, 0);

    // Checks the id both as sent and in its safe form, so a cancellation recorded under either one
    // is seen.
    const auto cancelled = [&] { return is_blob_cancelled(header.blob_id) || is_blob_cancelled(safe_id); };
    std::uint64_t remaining = header.total_bytes;
    auto available = folder->available_bytes();
    // Unknown free space counts as failure. The loop is then skipped and the cleanup after it
    // runs, so the application sees started, then failed with 0 bytes.
    bool failed = !available || !fits_on_disk(header.total_bytes, *available);
    if (failed) stream.stop_zero();
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kChunkBytes)));
    auto last_report = std::chrono::steady_clock::now();
    while (!failed && remaining != 0) {
        if (cancelled()) {
            stream.stop_zero();
            failed = true;
            break;
        }
        // Capped by what is still due, so nothing past the announced total is requested: with
        // 100,000 bytes due, the first request is 65,536 and, if that is filled, the next is
        // 34,464.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kChunkBytes));
        auto got = co_await stream.read_chunk(std::span(buffer).first(want));
        // Covers a read error, a stream that ends before the total is reached, and an empty chunk,
        // which would otherwise let the loop repeat without progress.
        if (!got || !*got || **got == 0) {
            failed = true;
            break;
        }
        if (!write_fully(*part, std::span(buffer).first(**got))) {
            stream.stop_zero();
            failed = true;
            break;
        }
        // Lowered after the write succeeds, so a failure event's received count leaves out a chunk
        // that could not be written.
        remaining -= **got;
        const auto now = std::chrono::steady_clock::now();
        if (remaining != 0 && now - last_report >= kProgressInterval) {
            last_report = now;
            co_await events.send(kProgress, file_name, header.total_bytes - remaining);
        }
    }
    part->reset();

    // Asks again because the loop checks before each read; a cancellation during the last chunk
    // would otherwise end as complete.
    if (failed || cancelled()) {
        folder->remove();
        co_await events.send(kFailed, file_name, header.total_bytes - remaining);
        co_return;
    }
    if (!folder->rename(part_name, file_name)) {
        folder->remove();
        co_await events.send(kFailed, file_name, header.total_bytes);
        co_return;
    }
    // The complete event carries the full path where the other events carry the bare file name.
    const std::string final_path = (folder->path() / file_name).string();
    const std::string final_text = protocol::utf8_lossy(
        std::span(reinterpret_cast<const std::uint8_t*>(final_path.data()), final_path.size()));
    co_await events.send(kComplete, final_text, header.total_bytes);
}

}  // namespace quorvi::session
