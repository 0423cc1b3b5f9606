// The host's WebRTC bridge against an engine playing the browser on loopback UDP (a plain
// program: build/bench/bench_webrtc_bridge [rounds]), no STUN servers:
// - offer to answer sent, and answer to UpgradeReady: medians over rounds;
// - 100 KB video frames at 60 fps: host submit to the peer's receipt of the whole frame, p50/p99;
// - media rate: 100 KB delta frames at rising rates, one second each; the highest rate that
//   needed no keyframe request (the bridge lost nothing).

#include "core/session/OfferAcceptance.hpp"
#include "core/session/webrtc/BridgeMedia.hpp"
#include "core/protocol/VideoFrame.hpp"
#include "tests/net/support/TestRuntime.hpp"
#include "tests/unit/session/webrtc/BrowserPeer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using namespace quorvi;
using namespace quorvi::session;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Measures the host's WebRTC bridge against a peer in the browser's role. Bridge::upgrade takes
// the peer's offer through acceptance, answer and candidate to the readiness signal, and leaves a
// handle through which main submits video. The bridge talks back over two bounded queues:
// `signals`, read by next_signal, and `app`, where the rate test looks for keyframe requests. main
// times upgrades of fresh pairs, then keeps one pair for the latency run and the rising rates
// after it, so message counts carry over from one to the next.
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Picks a measured value without interpolating: the sorted one at index p * size, cut to a whole
// number and capped at the last. For 20 values, 0.5 gives index 10 and 1 gives 20, capped to 19,
// the largest. `values` is a copy, so the caller's order stays.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

// Fills the payload with the low byte of `index`: index 1000 gives bytes of 232. `size` is the
// payload alone, before encoding.
protocol::SharedBytes frame(std::uint32_t window, bool key, std::uint64_t index, std::size_t size) {
    std::vector<std::uint8_t> payload(size, static_cast<std::uint8_t>(index));
    return protocol::VideoFrame{1, static_cast<std::uint8_t>(key ? 1 : 0), window, index, 1280, 720,
                                protocol::SharedBytes::from_vector(std::move(payload))}
        .encode_frame();
}

// Members are destroyed in reverse order, so this reference to the handle goes before the queues,
// and the runtime goes last.
struct Bridge {
    nettest::TestRuntime rt;
    std::pair<BytesSender, BytesReceiver> signals = make_bounded_queue<protocol::SharedBytes>(kSignalCapacity);
    std::pair<EnvelopeSender, EnvelopeReceiver> app = make_bounded_queue<protocol::ControlEnvelope>(kIncomingControlCapacity);
    std::shared_ptr<WebRtcBridgeHandle> handle;

    // Looks again about every 100 µs, as try_receive doesn't wait; that pause is part of the times
    // measured through it.
    std::optional<protocol::SharedBytes> next_signal(std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            if (auto item = signals.second.try_receive()) return item;
            std::this_thread::sleep_for(100us);
        }
        return std::nullopt;
    }

    // Offer to answer sent, and answer to UpgradeReady; nothing when the upgrade failed.
    std::optional<std::pair<double, double>> upgrade(testing::BrowserPeer& peer) {
        OfferAcceptanceOptions options;
        options.addresses = [] { return HostIceAddresses{}; };
        const auto offered = Clock::now();
        auto accepted = rt.run(accept_browser_webrtc_offer(peer.offer_sdp(), true, signals.first, app.first, options), 5s,
                               "acceptance");
        if (!accepted) return std::nullopt;
        handle = *accepted;
        // The clock is read before the answer is decoded, so decoding it and the peer's handling
        // of it count towards the second figure.
        auto answer = next_signal(5s);
        const auto answered = Clock::now();
        if (!answer) return std::nullopt;
        // The payload starts after the first 4 bytes of the encoded message.
        const auto envelope = protocol::decode_control_payload(answer->suffix(4).span());
        if (!envelope || !peer.accept_answer(std::get<protocol::WebRtcSignal>(envelope->payload).sdp_or_candidate))
            return std::nullopt;
        handle->add_remote_ice_candidate(peer.candidate());
        // The next signal after the answer is taken for UpgradeReady, so this relies on the order
        // the bridge sends in.
        if (!next_signal(10s)) return std::nullopt;
        return std::pair{ms(answered - offered), ms(Clock::now() - answered)};
    }
};

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QUORVI_STUN_SERVERS", "", 1);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    std::vector<double> to_answer, to_ready;
    for (int i = 0; i < rounds; ++i) {
        Bridge bridge;
        testing::BrowserPeer peer;
        auto times = bridge.upgrade(peer);
        if (!times) {
            fmt::print("round {}: the upgrade failed\n", i);
            return 1;
        }
        to_answer.push_back(times->first);
        to_ready.push_back(times->second);
    }
    fmt::print("offer -> answer sent: median {:.2f} ms (max {:.2f}); answer -> UpgradeReady: median {:.2f} ms (max {:.2f})\n",
               percentile(to_answer, 0.5), percentile(to_answer, 1), percentile(to_ready, 0.5), percentile(to_ready, 1));

    Bridge bridge;
    testing::BrowserPeer peer;
    if (!bridge.upgrade(peer)) return 1;
    constexpr std::size_t kFrameBytes = 100 * 1000;
    constexpr int kFrames = 300;
    std::vector<Clock::time_point> submitted;
    auto next = Clock::now();
    for (int i = 0; i < kFrames; ++i) {
        // Sleeps to a fixed schedule, not for a fixed time, so a late wake-up doesn't delay the
        // frames after it.
        std::this_thread::sleep_until(next);
        next += std::chrono::microseconds(16667);
        // Keyframes fall on 0, 60, 120, 180 and 240. The frame is built before the time is noted,
        // so building it is not in the latency.
        auto f = frame(1, i % 60 == 0, i, kFrameBytes);
        submitted.push_back(Clock::now());
        bridge.handle->try_send_media(kBridgeVideoKind, f);
    }
    peer.wait_for([&] { return peer.message_count("quorvi-media") == kFrames; }, 10s);
    const auto arrivals = peer.arrivals("quorvi-media");
    std::vector<double> latency;
    // Pairs by position, which relies on frames arriving in order with none missing in between.
    for (std::size_t i = 0; i < arrivals.size() && i < submitted.size(); ++i) latency.push_back(ms(arrivals[i] - submitted[i]));
    fmt::print("100 KB at 60 fps: {} of {} frames, submit -> receipt p50 {:.2f} ms, p99 {:.2f} ms\n", arrivals.size(), kFrames,
               percentile(latency, 0.5), percentile(latency, 0.99));

    // Takes the peer's mutex itself, unlike the conditions passed to wait_for, which read the
    // count with no lock of their own.
    const auto received = [&] {
        std::lock_guard lock(peer.mutex);
        return peer.message_count("quorvi-media");
    };
    double best = 0;
    // Above the latency run's 0 to 299, so indices keep rising on the same connection.
    std::uint64_t index = 1000;
    for (const double mbit : {50.0, 100.0, 200.0, 400.0, 800.0, 1600.0}) {
        // A frame is 800,000 bits: one every 16 ms at 50 Mbit/s, every 0.5 ms at 1600.
        const auto interval = std::chrono::duration<double>(kFrameBytes * 8 / (mbit * 1e6));
        const auto before = received();
        const auto start = Clock::now();
        int sent = 0;
        bridge.handle->try_send_media(kBridgeVideoKind, frame(1, true, index++, kFrameBytes));
        ++sent;
        while (Clock::now() - start < 1s) {
            // Due times count from `start`: at 100 Mbit/s frame 10 is due at 80 ms. A sender that
            // fell behind doesn't sleep until it has caught up.
            std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(interval * sent));
            bridge.handle->try_send_media(kBridgeVideoKind, frame(1, false, index++, kFrameBytes));
            ++sent;
        }
        // An envelope waiting here is taken as a keyframe request, the sign that the bridge
        // dropped media.
        const bool lost = bridge.app.second.try_receive().has_value();
        // Lets late frames in before they are counted, and settles the next rate's `before`. With
        // frames lost, it runs the full 3 s.
        peer.wait_for([&] { return peer.message_count("quorvi-media") == before + static_cast<std::size_t>(sent); }, 3s);
        fmt::print("{:>6.0f} Mbit/s: {} frames sent, {} received, {}\n", mbit, sent,
                   received() - before, lost ? "keyframe requested" : "no loss");
        if (lost) break;
        best = mbit;
    }
    fmt::print("highest media rate without a keyframe wait: {:.0f} Mbit/s\n", best);
    return 0;
}
