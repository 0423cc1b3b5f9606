#pragma once

// Application close codes of a Quorvi QUIC connection, their close reasons, and the texts the
// user sees for a host's refusal. A refusing HelloAck carries the same texts, so a refusal reads
// the same whether the HelloAck or the close reaches the client first.

#include <cstdint>
#include <string_view>

namespace quorvi::transport {

// Every ordinary close ("session closed", "handshake aborted", "race lost", ...).
inline constexpr std::uint64_t kCloseNormal = 0;
// The host refused the credentials.
inline constexpr std::uint64_t kCloseAuthRejected = 1;
// The host's attempt limiter blocks the client.
inline constexpr std::uint64_t kCloseRateLimited = 2;

inline constexpr std::string_view kAuthRejectedReason = "auth rejected";
inline constexpr std::string_view kRateLimitedReason = "rate limited";
inline constexpr std::string_view kHandshakeAbortedReason = "handshake aborted";
inline constexpr std::string_view kRaceLostReason = "race lost";

// Device code unknown or access password wrong.
inline constexpr std::string_view kAuthRejectedText = "设备代码不存在或访问密码错误";
// Too many attempts, try again later.
inline constexpr std::string_view kRateLimitedText = "尝试次数过多，请稍后再试";

}  // namespace quorvi::transport
