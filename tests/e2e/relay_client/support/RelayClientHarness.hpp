#pragma once

// A relay client set for tests, on an io_context and strand of its own with one thread: calls
// run on the strand and return their result to the test's thread; received packets and online
// changes are collected for the test to wait on.

#include "core/p2p/RelayClientSet.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

namespace quorvi::relaytest {

using Bytes = std::vector<std::uint8_t>;

struct ReceivedPacket {
    p2p::RelayKey source{};
    Bytes bytes;
    std::string relay_url;
};

// Short waits between attempts, so that the tests see reconnects quickly.
p2p::RelayClientOptions quick_client_options();

class RelayClientHarness {
public:
    RelayClientHarness(const identity::Ed25519SecretKey& key, std::vector<wan::RelayConfig> relays,
                       bool allow_insecure_tls = false, p2p::RelayClientOptions options = quick_client_options());
    ~RelayClientHarness();
    RelayClientHarness(const RelayClientHarness&) = delete;
    RelayClientHarness& operator=(const RelayClientHarness&) = delete;

    // Runs `work` on the strand with the set and waits for it.
    void on_strand(const std::function<void(p2p::RelayClientSet&)>& work);

    bool send(const p2p::RelayKey& destination, const Bytes& packet, const std::string& hint = "");
    bool online();
    std::optional<std::string> route_for(const p2p::RelayKey& destination, const std::string& hint = "");
    std::vector<p2p::RelayConnectionStatus> statuses();
    std::vector<std::string> home_relays();
    std::optional<std::chrono::microseconds> rtt(const std::string& url);
    void reconnect_all();

    // Waits until online() is `online` (as reported by the set's online handler).
    bool wait_online(bool online = true, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Waits until the statuses satisfy `ready`.
    bool wait_statuses(const std::function<bool(const std::vector<p2p::RelayConnectionStatus>&)>& ready,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // The next packet received, in order; none when none came in time.
    std::optional<ReceivedPacket> next_packet(std::chrono::milliseconds timeout = std::chrono::seconds(15));
    // Packets received and not yet taken.
    std::size_t pending_packets();

private:
    void run_on_strand(const std::function<void()>& work);

    boost::asio::io_context io_;
    boost::asio::strand<boost::asio::io_context::executor_type> strand_;
    std::unique_ptr<p2p::RelayClientSet> set_;
    std::thread thread_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<ReceivedPacket> received_;
    bool online_ = false;
};

}  // namespace quorvi::relaytest
