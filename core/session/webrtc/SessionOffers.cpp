/*
 * Keeps a sliding one-second log of admitted offers and one lazily made certificate, both behind a
 * single mutex.
 */
#include "core/session/webrtc/SessionOffers.hpp"

namespace quorvi::session {

SessionOffers::SessionOffers(boost::asio::ip::address peer) : peer_(std::move(peer)) {}

SessionOffers::Verdict SessionOffers::admit(Clock::time_point now) {
    constexpr auto kSecond = std::chrono::seconds(1);
    std::lock_guard lock(mutex_);
    while (!admitted_.empty() && admitted_.front() + kSecond <= now) admitted_.pop_front();
    // Refused offers are not logged and so do not prolong the block: after admissions at 0, 100,
    // 200 and 300 ms, an offer at 900 ms is refused and one at 1000 ms admitted.
    if (admitted_.size() < kOffersPerSecond) {
        admitted_.push_back(now);
        return Verdict::Admitted;
    }
    if (reported_ && *reported_ + kSecond > now) return Verdict::RefusedQuietly;
    reported_ = now;
    return Verdict::Refused;
}

Result<webrtc::DtlsCertificate> SessionOffers::certificate() {
    std::lock_guard lock(mutex_);
    // Made under the lock, so two first callers cannot get different certificates.
    if (!certificate_) {
        auto made = webrtc::DtlsCertificate::generate();
        if (!made) return fail(QuorviError::protocol("failed to create the WebRTC engine: " + made.error()));
        certificate_ = *std::move(made);
    }
    return *certificate_;
}

}  // namespace quorvi::session
