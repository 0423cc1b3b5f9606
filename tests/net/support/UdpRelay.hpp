#pragma once

// A UDP relay for tests: forwards the datagrams of one client to a target and the target's
// answers back, and records the size of every datagram its plain (non-coalescing) sockets
// receive, so a test sees the UDP payloads exactly as a receiver gets them.
//
// It can also impair the link, each direction on its own (the kernel here has no netem): a fixed
// delay, random loss at a given rate from a seeded generator, and a rate limit whose backlog is
// bounded (datagrams that do not fit are dropped, as a router's full queue drops them).
//
// And it can cut the link at a point of the traffic rather than of the clock: once a given number
// of datagrams has come from the client, nothing passes either way until the link is restored.
// Or a test may cut only the way to the client for a while: whatever the target sends meanwhile
// is lost.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include <boost/asio/ip/udp.hpp>

namespace quorvi::nettest {

// How one direction of the link is impaired; the default leaves it untouched.
struct LinkImpairment {
    std::chrono::microseconds delay{0};
    double loss = 0.0;                 // probability that a datagram is dropped, 0 to 1
    std::uint64_t rate_bits_per_s = 0;  // 0: no rate limit
    std::size_t queue_bytes = 256 * 1024;  // backlog the rate limit may hold
};

class UdpRelay {
public:
    // Listens on `listen` (port 0 picks one) and forwards to `target`, impairing the datagrams
    // towards the target and towards the client as given; `seed` seeds the loss of both
    // directions. Throws std::runtime_error when a socket cannot be set up.
    UdpRelay(const boost::asio::ip::udp::endpoint& listen, const boost::asio::ip::udp::endpoint& target,
             LinkImpairment to_target = {}, LinkImpairment to_client = {}, std::uint64_t seed = 1);
    ~UdpRelay();
    UdpRelay(const UdpRelay&) = delete;
    UdpRelay& operator=(const UdpRelay&) = delete;

    // Where clients send to.
    boost::asio::ip::udp::endpoint local() const { return local_; }

    // Payload sizes received from the client, and from the target, in arrival order.
    std::vector<std::size_t> client_sizes() const;
    std::vector<std::size_t> target_sizes() const;

    // Limits both directions to `bits_per_s` from now on (0 lifts the limit); the backlog each
    // keeps stays bounded as before. Any thread.
    void set_rate(std::uint64_t bits_per_s);

    // While cut, every datagram the target sends is dropped (and counted as dropped).
    void cut_to_client(bool cut) { to_client_.cut = cut; }

    // Datagrams dropped by loss, a full backlog or a cut, towards the target and towards the client.
    std::uint64_t dropped_to_target() const { return to_target_.dropped.load(); }
    std::uint64_t dropped_to_client() const { return to_client_.dropped.load(); }

    // Cuts the link once `datagrams` more have come from the client: the next one and everything
    // after it, both ways and held ones included, is dropped until restore().
    void cut_after(std::uint64_t datagrams);
    // Carries datagrams again (and cancels a cut still to come).
    void restore();
    // Whether the link is cut now.
    bool is_cut() const;

private:
    using Clock = std::chrono::steady_clock;
    struct Held {
        Clock::time_point due;
        std::vector<char> bytes;
    };
    struct Direction {
        Direction(LinkImpairment impairment, std::uint64_t seed)
            : impairment(impairment), random(seed), rate_bits_per_s(impairment.rate_bits_per_s) {}
        LinkImpairment impairment;
        std::mt19937_64 random;
        Clock::time_point link_free{};
        std::deque<Held> held;  // in the order they are due
        std::atomic<std::uint64_t> dropped{0};
        std::atomic<bool> cut{false};
        // The rate limit in force (the impairment's, or the last set_rate).
        std::atomic<std::uint64_t> rate_bits_per_s;
    };

    void loop();
    // Takes one datagram into `d`: dropped, or held until it is due.
    static void admit(Direction& d, const char* data, std::size_t size, Clock::time_point now);
    // Drops what `d` holds, the link being cut.
    static void drop_held(Direction& d);
    // With `mutex_` held: whether a datagram from the client passes, counting it towards a cut.
    bool client_datagram_passes();

    int client_fd_ = -1;
    int target_fd_ = -1;
    boost::asio::ip::udp::endpoint local_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::size_t> client_sizes_;
    std::vector<std::size_t> target_sizes_;
    std::optional<std::uint64_t> until_cut_;  // client datagrams still to pass before the cut
    bool cut_ = false;
    Direction to_target_;
    Direction to_client_;
    std::thread thread_;
};

}  // namespace quorvi::nettest
