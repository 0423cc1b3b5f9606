#pragma once

// What the WebRTC offers of one session share: the pace at which the peer may offer, the DTLS
// certificate that every bridge of the session presents, the budget of ICE checks that the
// bridges' engines draw on, and the address the peer signals from. Made by the session's control
// reader; its acceptance tasks hold it too.

#include "core/error/QuorviError.hpp"
#include "core/webrtc/DtlsCertificate.hpp"
#include "core/webrtc/IceCheckBudget.hpp"

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/ip/address.hpp>

namespace quorvi::session {

class SessionOffers {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kOffersPerSecond = 4;

    enum class Verdict {
        Admitted,
        Refused,         // to be reported as a failed acceptance
        RefusedQuietly,  // another refusal within the second of the last one reported
    };

    explicit SessionOffers(boost::asio::ip::address peer);

    // An offer at `now`: refused when kOffersPerSecond were admitted within the second before.
    Verdict admit(Clock::time_point now);

    // The session's certificate, made at the first call (a failure is not kept).
    Result<webrtc::DtlsCertificate> certificate();
    const std::shared_ptr<webrtc::IceCheckBudget>& check_budget() const { return check_budget_; }
    const boost::asio::ip::address& peer() const { return peer_; }

private:
    const boost::asio::ip::address peer_;
    const std::shared_ptr<webrtc::IceCheckBudget> check_budget_ = std::make_shared<webrtc::IceCheckBudget>();
    std::mutex mutex_;
    std::deque<Clock::time_point> admitted_;  // the last kOffersPerSecond at most
    std::optional<Clock::time_point> reported_;
    std::optional<webrtc::DtlsCertificate> certificate_;
};

}  // namespace quorvi::session
