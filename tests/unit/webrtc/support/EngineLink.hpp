#pragma once

// Two engines joined in memory on a simulated clock: what one sends to the other's address is
// delivered to it (when it claims the datagram), and time jumps to the earlier wake-up. An
// offering engine (the second) plays the browser: it offers, opens channels, and answers.
//
// On the real clock instead (`real_clock`), time is not simulated: the link sleeps until the
// earlier wake-up. usrsctp needs it for retransmissions: it resends a chunk only once the chunk
// has been out for a round-trip timeout by the system's clock, whatever its timers say.

#include "core/webrtc/RtcEngine.hpp"
#include "core/webrtc/SdpOffer.hpp"

#include <boost/asio/ip/address.hpp>

#include <deque>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace quorvi::webrtc::test {

struct EngineSide {
    std::unique_ptr<RtcEngine> engine;
    Endpoint address;
    Instant wake{};
    std::vector<RtcEvent> events;
    std::map<std::uint16_t, std::string> open;  // channel id -> label
    std::map<std::uint16_t, std::vector<std::uint8_t>> received;
    std::map<std::uint16_t, std::size_t> message_count;
    bool connected = false;
    bool failed = false;
    std::vector<IceConnectionState> ice_states;
};

class EngineLink {
public:
    EngineLink(RtcConfig answer_config = {}, RtcConfig offer_config = {});

    // Offer (with or without the offerer's candidates in it) and answer; `edit_offer` may change
    // the parsed offer before the answerer accepts it.
    void negotiate(bool candidates_in_offer, const std::function<void(SdpOffer&)>& edit_offer = {},
                   const std::function<void(SdpOffer&)>& edit_answer = {});

    // Runs both engines until `done` holds or `limit` of simulated time passes; false on the latter.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

    // Delivers one datagram as if `from` had sent it to the other side.
    void inject(EngineSide& to, const Endpoint& from, std::span<const std::uint8_t> datagram);

    EngineSide answerer;
    EngineSide offerer;
    Instant now;
    bool drop_all = false;  // the link loses everything (a peer gone)
    bool real_clock = false;
    // When set, the link loses each datagram for which it returns true (a path that loses some).
    std::function<bool(const EngineSide& to, std::span<const std::uint8_t> datagram)> lose;
    std::string answer_sdp;

private:
    struct InFlight {
        EngineSide* to;
        Endpoint from;
        std::vector<std::uint8_t> data;
    };
    void drain(EngineSide& side, EngineSide& peer);
    void deliver();
    std::deque<InFlight> in_flight_;
};

}  // namespace quorvi::webrtc::test
