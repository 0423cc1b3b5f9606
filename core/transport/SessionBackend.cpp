#include "core/transport/SessionBackend.hpp"

namespace quorvi::transport {

namespace asio = boost::asio;

namespace {

QuorviError as_connection_error(const QuorviError& e) {
    if (e.kind() == QuorviError::Kind::QuicConnection) return e;
    return QuorviError::quic_connection(e.detail(), e.application_close());
}

}  // namespace

SessionBackend SessionBackend::lan(quic::Connection connection) {
    return SessionBackend(BackendKind::Lan, std::move(connection));
}

asio::awaitable<Result<BackendSendStream>> SessionBackend::open_uni() {
    auto stream = co_await connection_.open_uni();
    if (!stream) co_return fail(as_connection_error(stream.error()));
    co_return BackendSendStream::lan(*std::move(stream));
}

asio::awaitable<Result<BackendRecvStream>> SessionBackend::accept_uni() {
    auto stream = co_await connection_.accept_uni();
    if (!stream) co_return fail(as_connection_error(stream.error()));
    co_return BackendRecvStream::lan(*std::move(stream));
}

void SessionBackend::close(std::uint64_t code, std::string_view reason) { connection_.close(code, reason); }

asio::ip::udp::endpoint SessionBackend::remote_address() const { return connection_.remote_address(); }

}  // namespace quorvi::transport
