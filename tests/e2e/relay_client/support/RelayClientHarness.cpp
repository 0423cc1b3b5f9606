/*
 * Lets a test's ordinary thread drive a relay client set that lives on a strand. Calls are posted
 * to the strand and block until they have run, while received packets and online changes travel
 * the other way through a queue and a flag under one mutex, with a condition variable to wake the
 * waiting test. The set is created, used and destroyed on the strand, so the io_context must keep
 * running until the set is gone.
 */
#include "tests/e2e/relay_client/support/RelayClientHarness.hpp"

#include "tests/support/WaitDeadline.hpp"

#include <future>
#include <stdexcept>

#include <boost/asio/post.hpp>

namespace quorvi::relaytest {

namespace asio = boost::asio;
using namespace std::chrono_literals;

p2p::RelayClientOptions quick_client_options() {
    p2p::RelayClientOptions options;
    options.login_timeout = 5s;
    options.initial_backoff = 100ms;
    options.max_backoff = 1s;
    options.rtt_interval = 200ms;
    return options;
}

RelayClientHarness::RelayClientHarness(const identity::Ed25519SecretKey& key, std::vector<wan::RelayConfig> relays,
                                       bool allow_insecure_tls, p2p::RelayClientOptions options)
    : strand_(asio::make_strand(io_)) {
    // The guard moves into the thread's function and lives as long as run() does. Without it run()
    // would return whenever no work was pending, and later posts would never execute.
    auto work = asio::make_work_guard(io_);
    thread_ = std::thread([this, work = std::move(work)] { io_.run(); });
    std::string error;
    // The set is created and gets its handlers in one piece of work, so nothing else on the strand
    // runs in between.
    run_on_strand([&] {
        auto created = p2p::RelayClientSet::create(strand_, key, std::move(relays), allow_insecure_tls, options);
        if (!created) {
            error = created.error().detail();
            return;
        }
        set_ = std::move(*created);
        set_->set_receive_handler([this](const p2p::RelayKey& source, std::span<const std::uint8_t> packet,
                                         const std::string& url) {
            std::lock_guard lock(mutex_);
            // The span does not own its bytes, so the queue takes a copy that outlives the
            // callback.
            received_.push_back({source, Bytes(packet.begin(), packet.end()), url});
            changed_.notify_all();
        });
        set_->set_online_handler([this](bool online) {
            std::lock_guard lock(mutex_);
            online_ = online;
            changed_.notify_all();
        });
    });
    // The failure is thrown here, on the test's thread. A constructor that throws gets no
    // destructor call, and destroying a joinable std::thread terminates the process, so the thread
    // is joined first.
    if (!set_) {
        io_.stop();
        thread_.join();
        throw std::runtime_error("relay client set: " + error);
    }
}

RelayClientHarness::~RelayClientHarness() {
    // The set goes before the stop, since work posted to a stopped io_context does not run and the
    // wait for it would fail.
    run_on_strand([this] { set_.reset(); });
    io_.stop();
    thread_.join();
}

// Capturing by reference works because the caller's frame stays in place while it waits. It must
// not be called from the strand: the single thread would wait for itself.
void RelayClientHarness::run_on_strand(const std::function<void()>& work) {
    std::promise<void> done;
    asio::post(strand_, [&] {
        work();
        done.set_value();
    });
    testsupport::wait_within(done.get_future(), "the work on the relay clients' strand");
}

void RelayClientHarness::on_strand(const std::function<void(p2p::RelayClientSet&)>& work) {
    run_on_strand([&] { work(*set_); });
}

bool RelayClientHarness::send(const p2p::RelayKey& destination, const Bytes& packet, const std::string& hint) {
    bool sent = false;
    on_strand([&](p2p::RelayClientSet& set) { sent = set.send(destination, packet, hint); });
    return sent;
}

bool RelayClientHarness::online() {
    bool result = false;
    on_strand([&](p2p::RelayClientSet& set) { result = set.online(); });
    return result;
}

std::optional<std::string> RelayClientHarness::route_for(const p2p::RelayKey& destination, const std::string& hint) {
    std::optional<std::string> result;
    on_strand([&](p2p::RelayClientSet& set) { result = set.route_for(destination, hint); });
    return result;
}

std::vector<std::string> RelayClientHarness::home_relays() {
    std::vector<std::string> result;
    on_strand([&](p2p::RelayClientSet& set) { result = set.home_relays(); });
    return result;
}

std::vector<p2p::RelayConnectionStatus> RelayClientHarness::statuses() {
    std::vector<p2p::RelayConnectionStatus> result;
    on_strand([&](p2p::RelayClientSet& set) { result = set.statuses(); });
    return result;
}

std::optional<std::chrono::microseconds> RelayClientHarness::rtt(const std::string& url) {
    std::optional<std::chrono::microseconds> result;
    on_strand([&](p2p::RelayClientSet& set) { result = set.rtt(url); });
    return result;
}

void RelayClientHarness::reconnect_all() {
    on_strand([](p2p::RelayClientSet& set) { set.reconnect_all(); });
}

// Returns at once when the last reported state already matches. The flag starts as false, so
// waiting for offline succeeds before the first report.
bool RelayClientHarness::wait_online(bool online, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return online_ == online; });
}

// Polls every 20 ms, each time with a fresh snapshot taken on the strand; `ready` itself runs on
// the caller's thread. The check comes before the deadline, so even a zero timeout tests the
// statuses once.
bool RelayClientHarness::wait_statuses(
    const std::function<bool(const std::vector<p2p::RelayConnectionStatus>&)>& ready,
    std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (ready(statuses())) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

// Packets leave in the order of arrival, and each is handed out once. A packet already queued is
// returned without waiting.
std::optional<ReceivedPacket> RelayClientHarness::next_packet(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return !received_.empty(); })) return std::nullopt;
    auto packet = std::move(received_.front());
    received_.pop_front();
    return packet;
}

std::size_t RelayClientHarness::pending_packets() {
    std::lock_guard lock(mutex_);
    return received_.size();
}

}  // namespace quorvi::relaytest
