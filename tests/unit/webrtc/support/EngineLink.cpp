/*
 * Joins two engines without sockets: what one sends is queued and handed to the other. drain
 * empties one engine's outputs into its side's record and the queue, and stores the wake-up time
 * the engine gives last. deliver empties the queue and drains the receiver after each datagram.
 * run_until moves the time on to the next wake-up and calls the timeout handlers that are due.
 * negotiate comes first, as it gives both engines their candidates and descriptions.
 */
#include "tests/unit/webrtc/support/EngineLink.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace quorvi::webrtc::test {

using boost::asio::ip::make_address;

EngineLink::EngineLink(RtcConfig answer_config, RtcConfig offer_config) : now(std::chrono::steady_clock::now()) {
    answerer.engine = RtcEngine::create(answer_config, now).value();
    offerer.engine = RtcEngine::create(offer_config, now).value();
    answerer.address = Endpoint(make_address("127.0.0.1"), 40001);
    offerer.address = Endpoint(make_address("127.0.0.1"), 40002);
    answerer.wake = offerer.wake = now;
}

void EngineLink::negotiate(bool candidates_in_offer, const std::function<void(SdpOffer&)>& edit_offer,
                           const std::function<void(SdpOffer&)>& edit_answer) {
    answerer.engine->add_local_candidate(make_host_candidate(answerer.address).value());
    offerer.engine->add_local_candidate(make_host_candidate(offerer.address).value());
    auto offer_description = offerer.engine->create_offer();
    // Only this copy loses its candidates; the offerer's engine keeps its own.
    if (!candidates_in_offer) offer_description.candidates.clear();
    // The description goes through its SDP text and back, so the writer and the parser take part
    // as they would between real peers.
    auto offer = parse_sdp_offer(offer_description.to_sdp()).value();
    if (edit_offer) edit_offer(offer);
    auto answer = answerer.engine->accept_offer(offer);
    // A failed assertion returns from negotiate alone; the calling test goes on unless it checks
    // for the failure.
    ASSERT_TRUE(answer) << answer.error();
    answer_sdp = answer->to_sdp();
    auto parsed = parse_sdp_offer(answer_sdp).value();
    if (edit_answer) edit_answer(parsed);
    ASSERT_TRUE(offerer.engine->accept_answer(parsed));
    // Like a browser, the offerer opens its channels at once; they go out with the association.
    (void)offerer.engine->open_channel("quorvi-ctrl");
    (void)offerer.engine->open_channel("quorvi-media");
}

// drop_all and lose are not asked about this datagram, since they apply in drain; the receiver's
// replies do pass through them.
void EngineLink::inject(EngineSide& to, const Endpoint& from, std::span<const std::uint8_t> datagram) {
    in_flight_.push_back({&to, from, {datagram.begin(), datagram.end()}});
    deliver();
}

// Replies join the same queue, so this returns only once neither side has anything left to say.
// The time stands still meanwhile: a whole exchange of datagrams takes no simulated time.
void EngineLink::deliver() {
    while (!in_flight_.empty()) {
        auto datagram = std::move(in_flight_.front());
        in_flight_.pop_front();
        auto& to = *datagram.to;
        if (to.engine->accepts(to.address, datagram.from, datagram.data))
            to.engine->handle_datagram(now, to.address, datagram.from, datagram.data);
        drain(to, &to == &answerer ? offerer : answerer);
    }
}

void EngineLink::drain(EngineSide& side, EngineSide& peer) {
    while (true) {
        auto output = side.engine->poll_output();
        if (auto* wake = std::get_if<Instant>(&output)) {
            side.wake = *wake;
            return;
        }
        if (auto* transmit = std::get_if<Transmit>(&output)) {
            // lose is asked last, so one that counts its calls counts only datagrams that would
            // otherwise have arrived.
            if (drop_all || transmit->destination != peer.address || (lose && lose(peer, transmit->data))) continue;
            in_flight_.push_back({&peer, transmit->source, std::move(transmit->data)});
            continue;
        }
        const auto& event = std::get<RtcEvent>(output);
        side.events.push_back(event);
        if (std::holds_alternative<RtcConnected>(event)) side.connected = true;
        if (std::holds_alternative<RtcFailed>(event)) side.failed = true;
        if (auto* state = std::get_if<RtcIceStateChanged>(&event)) side.ice_states.push_back(state->state);
        if (auto* open = std::get_if<RtcChannelOpen>(&event)) side.open[open->id] = open->label;
        // received and message_count keep their entries, so a closed channel's data can still be
        // checked.
        if (auto* closed = std::get_if<RtcChannelClosed>(&event)) side.open.erase(closed->id);
        if (auto* data = std::get_if<RtcChannelData>(&event)) {
            auto& buffer = side.received[data->id];
            buffer.insert(buffer.end(), data->data.begin(), data->data.end());
            ++side.message_count[data->id];
        }
    }
}

bool EngineLink::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = now + limit;
    drain(answerer, offerer);
    drain(offerer, answerer);
    deliver();
    while (!done()) {
        if (real_clock) {
            std::this_thread::sleep_until(std::min({answerer.wake, offerer.wake, end}));
            now = std::max(now, std::chrono::steady_clock::now());
        } else {
            // With wake-ups 50 ms and 20 ms ahead, the time jumps by 20 ms. One already past
            // leaves it where it is, as time must not run backwards.
            now = std::max(now, std::min(answerer.wake, offerer.wake));
        }
        // The jump may pass the limit: with 100 ms allowed and the next wake-up at 250 ms, this
        // returns false with the time at 250 ms, where the next run starts.
        if (now > end) return false;
        if (answerer.wake <= now) {
            answerer.engine->handle_timeout(now);
            drain(answerer, offerer);
            deliver();
        }
        // Read only after the answerer's turn, which may have delivered datagrams here and changed
        // this wake-up.
        if (offerer.wake <= now) {
            offerer.engine->handle_timeout(now);
            drain(offerer, answerer);
            deliver();
        }
    }
    return true;
}

}  // namespace quorvi::webrtc::test
