// WebRTC engine over loopback UDP, two engines in one thread (a plain program:
// build/bench/bench_webrtc [rounds] [megabytes]):
// - set-up: from the offer to both channels open on both sides, median and spread over rounds;
// - throughput: one channel carrying 15,009-byte messages one way, in Mbit/s.
// With --chromium (needs root: a loopback-only network namespace) the offerer is headless
// Chromium: from our answer to both channels open, and the page's send rate on both channels.

#include "core/webrtc/RtcEngine.hpp"
#include "tests/unit/webrtc/support/ChromiumOfferer.hpp"

#include <fmt/format.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <map>
#include <vector>

namespace {

using namespace quorvi::webrtc;
using Clock = std::chrono::steady_clock;

// Measures how fast the WebRTC engine opens its channels and how much it carries. A Side joins an
// engine to a loopback UDP socket: drain moves the engine's output to the socket and the counters,
// receive feeds datagrams in, and run serves two sides in turn until a condition holds. After
// input to an engine comes a drain, because that sends its replies and yields its next wake time.
// connect carries out the offer and answer by direct calls; main times it over fresh pairs, then
// sends bulk data over one more pair. chromium_main does the like with a browser as the offerer.
struct Side {
    std::unique_ptr<RtcEngine> engine;
    int socket = -1;
    Endpoint address;
    Instant wake{};
    std::map<std::uint16_t, std::string> open;
    std::uint64_t received = 0;

    explicit Side(RtcConfig config) {
        engine = RtcEngine::create(config, Clock::now()).value();
        socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // Asks for 8 MiB (8 << 20 = 8,388,608 bytes) each way, so that bursts can wait in the
        // kernel while the one thread serves the other side; Linux caps the request at its system
        // limits.
        const int size = 8 << 20;
        ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        // The port stays 0, so the kernel picks a free one at bind; getsockname reads it back, and
        // only then can the candidate be made.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof local;
        ::bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof local);
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &len);
        address = Endpoint(boost::asio::ip::address_v4(ntohl(local.sin_addr.s_addr)), ntohs(local.sin_port));
        engine->add_local_candidate(make_host_candidate(address).value());
    }
    ~Side() {
        engine.reset();
        ::close(socket);
    }

    // Polls the engine until it answers with an Instant, taken as "nothing more until then or the
    // next input", and keeps that as `wake` for run. Stopping earlier would leave datagrams unsent
    // and `wake` out of date.
    void drain() {
        while (true) {
            auto output = engine->poll_output();
            if (auto* wake_at = std::get_if<Instant>(&output)) {
                wake = *wake_at;
                return;
            }
            if (auto* t = std::get_if<Transmit>(&output)) {
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_port = htons(t->destination.port());
                // to_v4 throws on an IPv6 address, so destinations must be IPv4, as the sockets
                // are.
                to.sin_addr.s_addr = htonl(t->destination.address().to_v4().to_uint());
                ::sendto(socket, t->data.data(), t->data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
                continue;
            }
            const auto& event = std::get<RtcEvent>(output);
            // Keyed by id, so a repeated open of one channel would not raise the size that connect
            // compares with 2.
            if (auto* o = std::get_if<RtcChannelOpen>(&event)) open[o->id] = o->label;
            if (auto* d = std::get_if<RtcChannelData>(&event)) received += d->data.size();
        }
    }

    // Takes at most 512 datagrams a call, so a busy socket can't keep run from the other side and
    // the timers. What is left stays readable, and the next poll returns at once.
    void receive() {
        // Larger than the biggest UDP payload over IPv4 (65,507 bytes), so no datagram is cut
        // short.
        std::vector<std::uint8_t> buffer(65536);
        for (int i = 0; i < 512; ++i) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const auto n = ::recvfrom(socket, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
            // The socket doesn't block: -1 is the usual end, when nothing is waiting. An empty
            // datagram ends the batch too.
            if (n <= 0) return;
            const Endpoint remote(boost::asio::ip::address_v4(ntohl(from.sin_addr.s_addr)), ntohs(from.sin_port));
            const std::span datagram(buffer.data(), static_cast<std::size_t>(n));
            if (engine->accepts(address, remote, datagram)) engine->handle_datagram(Clock::now(), address, remote, datagram);
            drain();
        }
    }
};

// Runs both sides until `done`, at most `limit`.
bool run(Side& a, Side& b, const std::function<bool()>& done, std::chrono::seconds limit,
         const std::function<void()>& each = {}) {
    const auto end = Clock::now() + limit;
    // Needed before the first poll: it sends what the caller has queued and replaces the zero
    // `wake` a new Side starts with.
    a.drain();
    b.drain();
    while (!done()) {
        if (each) each();
        const auto now = Clock::now();
        if (now > end) return false;
        const auto wake = std::min(a.wake, b.wake);
        // Cut to whole milliseconds, then clamped to 0..100. An overdue wake polls without
        // blocking, 0.4 ms left also gives 0 and loops until the timer is due, and a distant wake
        // still lets `done` and the limit be looked at about every 100 ms.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count();
        pollfd fds[2] = {{a.socket, POLLIN, 0}, {b.socket, POLLIN, 0}};
        ::poll(fds, 2, static_cast<int>(std::clamp<long>(wait, 0, 100)));
        if (fds[0].revents & POLLIN) a.receive();
        if (fds[1].revents & POLLIN) b.receive();
        // The clock is read afresh, since receive takes time and may have moved `wake`; a timer
        // can be due whether or not datagrams came.
        if (Clock::now() >= a.wake) {
            a.engine->handle_timeout(Clock::now());
            a.drain();
        }
        if (Clock::now() >= b.wake) {
            b.engine->handle_timeout(Clock::now());
            b.drain();
        }
    }
    return true;
}

// Offer to both channels open on both sides; the answerer is the engine under test.
bool connect(Side& answerer, Side& offerer) {
    // Offer and answer both pass through SDP text and the parser, as they would between separate
    // peers.
    auto offer = parse_sdp_offer(offerer.engine->create_offer().to_sdp()).value();
    offer.candidates.clear();  // as Chromium offers
    const auto answer = answerer.engine->accept_offer(offer).value();
    if (!offerer.engine->accept_answer(parse_sdp_offer(answer.to_sdp()).value())) return false;
    (void)offerer.engine->open_channel("quorvi-ctrl");
    (void)offerer.engine->open_channel("quorvi-media");
    return run(answerer, offerer, [&] { return answerer.open.size() == 2 && offerer.open.size() == 2; },
               std::chrono::seconds(10));
}

}  // namespace

int chromium_main(int rounds, std::uint64_t megabytes) {
    using namespace quorvi::webrtc::test;
    // The namespace comes before the first socket, because a socket stays in the network namespace
    // it was created in.
    if (!chromium_available() || !enter_loopback_only_namespace()) {
        fmt::print(stderr, "needs chromium and root (for a loopback-only network namespace)\n");
        return 1;
    }
    std::vector<double> open_ms, first_check_ms, ice_ms, dtls_ms;
    const auto ms = [](auto from, auto to) { return std::chrono::duration<double, std::milli>(to - from).count(); };
    for (int i = 0; i < rounds; ++i) {
        UdpEngineHost host;
        ChromiumOfferer browser(host, false, 0);
        if (!host.run_until([&] { return host.channels.size() == 2; }, std::chrono::seconds(20)) || !browser.answered_at) {
            fmt::print(stderr, "round {}: channels did not open\n", i);
            return 1;
        }
        // The four spans share one start, so they overlap: each is the time since the answer, not
        // since the step before.
        open_ms.push_back(ms(*browser.answered_at, host.both_open));
        first_check_ms.push_back(ms(*browser.answered_at, host.first_datagram));
        ice_ms.push_back(ms(*browser.answered_at, host.ice_connected));
        dtls_ms.push_back(ms(*browser.answered_at, host.dtls_connected));
    }
    // Each series is sorted by itself, so medians printed together may stem from different rounds.
    // For 10 rounds the median is index 5, the sixth smallest, with no averaging.
    for (auto* series : {&open_ms, &first_check_ms, &ice_ms, &dtls_ms}) std::sort(series->begin(), series->end());
    fmt::print("Chromium, answer to its first check {:.1f} ms, to ICE connected {:.1f} ms, to DTLS connected {:.1f} ms "
               "(medians)\n", first_check_ms[rounds / 2], ice_ms[rounds / 2], dtls_ms[rounds / 2]);
    fmt::print("Chromium, answer to both channels open: median {:.1f} ms, min {:.1f} ms, max {:.1f} ms ({} rounds)\n",
               open_ms[open_ms.size() / 2], open_ms.front(), open_ms.back(), rounds);

    const std::uint64_t bytes = megabytes << 20;
    UdpEngineHost host;
    host.send_pattern(bytes, 15009);
    ChromiumOfferer browser(host, false, bytes);
    const bool done = host.run_until(
        [&] {
            // Both directions must finish: the page has reported two results, and each channel of
            // the host has received at least `bytes`.
            if (browser.results.size() < 2) return false;
            for (const auto& [id, channel] : host.channels) {
                if (channel.received < bytes) return false;
            }
            return true;
        },
        std::chrono::seconds(300));
    if (!done) {
        fmt::print(stderr, "transfer with Chromium did not finish\n");
        return 1;
    }
    for (const auto& [label, result] : browser.results) {
        const double ms = result.value("ms", 0.0);
        // Sizes are binary and rates decimal: 32 MiB in 1,000 ms is 33,554,432 * 8 / 1 / 1e6,
        // printed as 268 Mbit/s.
        fmt::print("Chromium page, {}: {} MiB each way in {:.0f} ms, {:.0f} Mbit/s sent by the page\n", label, megabytes, ms,
                   static_cast<double>(bytes) * 8 / (ms / 1000) / 1e6);
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "--chromium") {
        return chromium_main(argc > 2 ? std::atoi(argv[2]) : 10, argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 32);
    }
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    const std::uint64_t megabytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 256;

    std::vector<double> setup_ms;
    for (int i = 0; i < rounds; ++i) {
        // A new pair each round, built before the clock starts, so creating engines and sockets is
        // not in the figure but making the offer is.
        Side answerer({}), offerer({});
        const auto start = Clock::now();
        if (!connect(answerer, offerer)) {
            fmt::print(stderr, "round {}: channels did not open\n", i);
            return 1;
        }
        setup_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(setup_ms.begin(), setup_ms.end());
    fmt::print("set-up to both channels open: median {:.2f} ms, min {:.2f} ms, max {:.2f} ms ({} rounds)\n",
               setup_ms[setup_ms.size() / 2], setup_ms.front(), setup_ms.back(), rounds);

    Side answerer({}), offerer({});
    if (!connect(answerer, offerer)) return 1;
    // The answerer learns channel ids from its open events, so the id to write on is found by
    // label.
    std::uint16_t id = 0;
    for (const auto& [channel, label] : answerer.open) {
        if (label == "quorvi-media") id = channel;
    }
    const std::uint64_t total = megabytes << 20;
    const std::vector<std::uint8_t> message(15009, 0x5A);
    std::uint64_t sent = 0;
    const auto start = Clock::now();
    // At each turn the answerer writes until the engine refuses a message, and tries again after
    // run has handled more datagrams and timers. Whole messages are counted, so `sent` can pass
    // `total`: 256 MiB takes 17,885 messages, 509 bytes over. Stopping short of `total` instead
    // would leave the receiver waiting until the limit.
    const bool done = run(
        answerer, offerer, [&] { return offerer.received >= total; }, std::chrono::seconds(120),
        [&] {
            while (sent < total && answerer.engine->write(id, message) == RtcWriteResult::Accepted) sent += message.size();
            // Sends what was just written and refreshes `wake` before run works out how long to
            // poll.
            answerer.drain();
        });
    // Ends with the receipt at the offerer, not with the last write.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!done) {
        fmt::print(stderr, "transfer stalled at {} of {} bytes\n", offerer.received, total);
        return 1;
    }
    fmt::print("one channel, 15,009-byte messages: {:.0f} Mbit/s ({} MiB in {:.2f} s)\n",
               static_cast<double>(offerer.received) * 8 / seconds / 1e6, megabytes, seconds);
    return 0;
}
