/*
 * Both mappings look for a refusal code first, and only without one does the connection kind
 * decide how the failure is wrapped.
 */
#include "core/transport/CloseErrorMapping.hpp"

#include "core/transport/CloseCodes.hpp"

#include <fmt/format.h>

#include <optional>

namespace quorvi::transport {
namespace {

// The user text of a peer's refusal close, when the read failed because of one.
std::optional<QuorviError> refusal_of(const QuorviError& read_error) {
    const auto& close = read_error.application_close();
    if (!close) return std::nullopt;
    switch (close->code) {
    case kCloseAuthRejected: return QuorviError::user_message(std::string(kAuthRejectedText));
    case kCloseRateLimited: return QuorviError::user_message(std::string(kRateLimitedText));
    // Code 0 and unknown codes are no refusal, so the caller's general mapping applies.
    default: return std::nullopt;
    }
}

}  // namespace

QuorviError map_lan_close_error(const QuorviError& read_error) {
    if (auto refusal = refusal_of(read_error)) return *std::move(refusal);
    if (read_error.kind() == QuorviError::Kind::QuicRead) return read_error;
    // The application close is kept, so callers can still read its code.
    return QuorviError::quic_read(read_error.detail(), read_error.application_close());
}

QuorviError map_p2p_close_error(const QuorviError& read_error) {
    if (auto refusal = refusal_of(read_error)) return *std::move(refusal);
    // Only the detail text survives here; the original kind and application close are not carried
    // over.
    return QuorviError::wan(fmt::format("exact read failed: {}", read_error.detail()));
}

}  // namespace quorvi::transport
