/*
 * Creates errors through one factory per kind and turns them into text. A factory stores the kind
 * and the bare detail, plus the error code for I/O errors or the application close for some QUIC
 * errors. The prefix that names the area is added only in to_string(), so callers should not put
 * it into the detail.
 */
#include "core/error/QuorviError.hpp"

#include <fmt/format.h>

namespace quorvi {

QuorviError QuorviError::io(std::error_code ec) {
    // The code's message becomes the detail, and the code itself is kept next to it so that
    // callers can test it without parsing text.
    QuorviError e(Kind::Io, ec.message());
    e.ec_ = ec;
    return e;
}

QuorviError QuorviError::io(std::error_code ec, std::string_view context) {
    // With the context "open" and a missing file, to_string() gives "I/O error: open: No such file
    // or directory" on Linux.
    QuorviError e(Kind::Io, fmt::format("{}: {}", context, ec.message()));
    e.ec_ = ec;
    return e;
}

QuorviError QuorviError::protobuf_decode(std::string detail) {
    // The braced return works only while the constructor taking kind and text is not explicit.
    return {Kind::ProtobufDecode, std::move(detail)};
}
QuorviError QuorviError::protobuf_encode(std::string detail) {
    return {Kind::ProtobufEncode, std::move(detail)};
}
QuorviError QuorviError::quic_connection(std::string detail, std::optional<ApplicationClose> close) {
    QuorviError e(Kind::QuicConnection, std::move(detail));
    // Set after construction, as the constructor call takes only kind and text. An empty optional
    // passes through unchanged and means the caller had no close to report.
    e.close_ = std::move(close);
    return e;
}
QuorviError QuorviError::quic_connect(std::string detail) {
    return {Kind::QuicConnect, std::move(detail)};
}
QuorviError QuorviError::quic_write(std::string detail, std::optional<ApplicationClose> close) {
    QuorviError e(Kind::QuicWrite, std::move(detail));
    e.close_ = std::move(close);
    return e;
}
QuorviError QuorviError::quic_read(std::string detail, std::optional<ApplicationClose> close) {
    QuorviError e(Kind::QuicRead, std::move(detail));
    e.close_ = std::move(close);
    return e;
}
QuorviError QuorviError::tls(std::string text) { return {Kind::Tls, std::move(text)}; }
QuorviError QuorviError::mdns(std::string text) { return {Kind::Mdns, std::move(text)}; }
QuorviError QuorviError::protocol(std::string text) { return {Kind::Protocol, std::move(text)}; }
QuorviError QuorviError::user_message(std::string text) {
    return {Kind::UserMessage, std::move(text)};
}
QuorviError QuorviError::wan(std::string text) { return {Kind::Wan, std::move(text)}; }
QuorviError QuorviError::peer_closed(std::string text) {
    return {Kind::PeerClosed, std::move(text)};
}

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a kind is added; kind_name() needs the same addition.
std::string QuorviError::to_string() const {
    switch (kind_) {
    case Kind::Io: return fmt::format("I/O error: {}", detail_);
    case Kind::ProtobufDecode: return fmt::format("protobuf decode error: {}", detail_);
    case Kind::ProtobufEncode: return fmt::format("protobuf encode error: {}", detail_);
    case Kind::QuicConnection: return fmt::format("QUIC connection error: {}", detail_);
    case Kind::QuicConnect: return fmt::format("QUIC connect error: {}", detail_);
    case Kind::QuicWrite: return fmt::format("QUIC write error: {}", detail_);
    case Kind::QuicRead: return fmt::format("QUIC read error: {}", detail_);
    case Kind::Tls: return fmt::format("TLS / crypto error: {}", detail_);
    case Kind::Mdns: return fmt::format("mDNS discovery error: {}", detail_);
    case Kind::Protocol: return fmt::format("protocol error: {}", detail_);
    // Returned without a prefix, because this text is already worded for the user.
    case Kind::UserMessage: return detail_;
    case Kind::Wan: return fmt::format("WAN / P2P error: {}", detail_);
    case Kind::PeerClosed: return fmt::format("peer closed before handshake: {}", detail_);
    }
    // Reached only if kind_ holds a value outside the cases above; the bare detail is still better
    // than no text.
    return detail_;
}

// The views refer to string literals, so they stay valid for the whole run and nothing is
// allocated, which fits the noexcept. An unlisted value gives "?".
std::string_view kind_name(QuorviError::Kind kind) noexcept {
    switch (kind) {
    case QuorviError::Kind::Io: return "Io";
    case QuorviError::Kind::ProtobufDecode: return "ProtobufDecode";
    case QuorviError::Kind::ProtobufEncode: return "ProtobufEncode";
    case QuorviError::Kind::QuicConnection: return "QuicConnection";
    case QuorviError::Kind::QuicConnect: return "QuicConnect";
    case QuorviError::Kind::QuicWrite: return "QuicWrite";
    case QuorviError::Kind::QuicRead: return "QuicRead";
    case QuorviError::Kind::Tls: return "Tls";
    case QuorviError::Kind::Mdns: return "Mdns";
    case QuorviError::Kind::Protocol: return "Protocol";
    case QuorviError::Kind::UserMessage: return "UserMessage";
    case QuorviError::Kind::Wan: return "Wan";
    case QuorviError::Kind::PeerClosed: return "PeerClosed";
    }
    return "?";
}

}  // namespace quorvi
