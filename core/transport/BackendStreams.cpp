/*
 * Tags each stream half with its connection kind at construction and forwards the operations to
 * the QUIC stream. The kind matters only when a write or read fails, where it selects the error
 * that callers see.
 */
#include "core/transport/BackendStreams.hpp"

#include "core/transport/CloseErrorMapping.hpp"

#include <fmt/format.h>

namespace quorvi::transport {

namespace asio = boost::asio;

namespace {
// Short name of the LAN QUIC implementation in technical error texts.
constexpr std::string_view kLanQuicName = "quic";
}  // namespace

BackendSendStream BackendSendStream::lan(quic::SendStream stream) {
    return BackendSendStream(BackendKind::Lan, std::move(stream));
}

BackendSendStream BackendSendStream::peer_to_peer(quic::SendStream stream) {
    return BackendSendStream(BackendKind::PeerToPeer, std::move(stream));
}

asio::awaitable<Result<void>> BackendSendStream::write_all(std::span<const std::uint8_t> data) {
    // Returns before touching the stream, so an empty write succeeds whatever state the stream is
    // in.
    if (data.empty()) co_return ok();
    auto r = co_await stream_.write_all(data);
    // Only the detail text is passed on; an application close attached to the error is not, unlike
    // in the LAN branch below.
    if (!r && kind_ == BackendKind::PeerToPeer) {
        co_return fail(QuorviError::wan(fmt::format("{} write failed: {}", kP2pQuicName, r.error().detail())));
    }
    // A QuicWrite error goes back as it is. Other kinds are rewrapped with their detail and
    // application close, so LAN callers see a single kind.
    if (!r && r.error().kind() != QuorviError::Kind::QuicWrite) {
        co_return fail(QuorviError::quic_write(r.error().detail(), r.error().application_close()));
    }
    co_return r;
}

void BackendSendStream::finish() { stream_.finish(); }

void BackendSendStream::reset(std::uint64_t code) { stream_.reset(code); }

BackendRecvStream BackendRecvStream::lan(quic::RecvStream stream) {
    return BackendRecvStream(BackendKind::Lan, std::move(stream));
}

BackendRecvStream BackendRecvStream::peer_to_peer(quic::RecvStream stream) {
    return BackendRecvStream(BackendKind::PeerToPeer, std::move(stream));
}

asio::awaitable<Result<void>> BackendRecvStream::read_exact(std::span<std::uint8_t> buffer) {
    auto r = co_await stream_.read_exact(buffer);
    if (!r) {
        co_return fail(kind_ == BackendKind::PeerToPeer ? map_p2p_close_error(r.error()) : map_lan_close_error(r.error()));
    }
    co_return ok();
}

asio::awaitable<Result<std::optional<std::size_t>>> BackendRecvStream::read_chunk(std::span<std::uint8_t> buffer) {
    auto r = co_await stream_.read_chunk(buffer);
    // Unlike read_exact, this does not look for a refusal close: a host's code 1 or 2 is reported
    // here as an ordinary read failure.
    if (!r && kind_ == BackendKind::PeerToPeer) {
        co_return fail(QuorviError::wan(fmt::format("{} read failed: {}", kP2pQuicName, r.error().detail())));
    }
    if (!r) co_return fail(QuorviError::protocol(fmt::format("{} read failed: {}", kLanQuicName, r.error().detail())));
    // An empty optional inside a successful result is the end of the stream, not an error.
    co_return r;
}

void BackendRecvStream::stop_zero() { stream_.stop_sending(0); }

}  // namespace quorvi::transport
