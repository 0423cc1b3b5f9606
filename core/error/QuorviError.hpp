#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace quorvi {

// The single error type of the networking core. Each kind wraps the error of the layer it
// comes from (kept here as that error's display text, plus the structured pieces callers
// need to match on) or a plain text. `to_string()` gives the fixed display form.
class QuorviError {
public:
    enum class Kind {
        Io,
        ProtobufDecode,
        ProtobufEncode,
        QuicConnection,
        QuicConnect,
        QuicWrite,
        QuicRead,
        Tls,
        Mdns,
        Protocol,
        UserMessage,
        Wan,
        PeerClosed,
    };

    // An application close seen on a QUIC connection: the code and reason the peer (or we)
    // closed it with. Kept so that close-code mappers can recognise codes without parsing text.
    struct ApplicationClose {
        std::uint64_t code = 0;
        std::string reason;
        bool operator==(const ApplicationClose&) const = default;
    };

    static QuorviError io(std::error_code ec);
    static QuorviError io(std::error_code ec, std::string_view context);
    static QuorviError protobuf_decode(std::string detail);
    static QuorviError protobuf_encode(std::string detail);
    static QuorviError quic_connection(std::string detail,
                                       std::optional<ApplicationClose> close = std::nullopt);
    static QuorviError quic_connect(std::string detail);
    static QuorviError quic_write(std::string detail,
                                  std::optional<ApplicationClose> close = std::nullopt);
    static QuorviError quic_read(std::string detail,
                                 std::optional<ApplicationClose> close = std::nullopt);
    static QuorviError tls(std::string text);
    static QuorviError mdns(std::string text);
    static QuorviError protocol(std::string text);
    static QuorviError user_message(std::string text);
    static QuorviError wan(std::string text);
    static QuorviError peer_closed(std::string text);

    Kind kind() const noexcept { return kind_; }
    // The carried error's display text, or the carried text.
    const std::string& detail() const noexcept { return detail_; }
    // The operating-system error of an Io error; empty otherwise.
    std::error_code error_code() const noexcept { return ec_; }
    const std::optional<ApplicationClose>& application_close() const noexcept { return close_; }

    // The display form: "I/O error: {}", "protocol error: {}", ... ("{}" alone for UserMessage).
    std::string to_string() const;

    bool operator==(const QuorviError&) const = default;

private:
    QuorviError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    std::string detail_;
    std::error_code ec_;
    std::optional<ApplicationClose> close_;
};

// The name of a kind as it reads in code ("Io", "ProtobufDecode", ...), for logs and tests.
std::string_view kind_name(QuorviError::Kind kind) noexcept;

template <typename T>
using Result = std::expected<T, QuorviError>;

// The success value of a Result<void>.
inline std::expected<void, QuorviError> ok() { return {}; }

inline std::unexpected<QuorviError> fail(QuorviError error) {
    return std::unexpected<QuorviError>(std::move(error));
}

}  // namespace quorvi
