// Relay client throughput: two relay client sets (each on an io_context and thread of its own,
// as two endpoints would be) through quorvi-relay on loopback. The sender keeps its connection's
// queue full (a refused packet is offered again after a short pause), the receiver counts what
// arrives. A plain program: build/bench/bench_relay_client [seconds] [packet bytes]

#include "core/p2p/RelayClientSet.hpp"
#include "tests/e2e/relay/support/RelayProcess.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

using namespace quorvi;
using namespace std::chrono_literals;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// Fills all 32 secret bytes with the index, so a given index yields the same key on each run and
// different indexes yield different secrets: key_for(1) is the sender here, key_for(2) the
// receiver.
identity::Ed25519SecretKey key_for(std::uint8_t index) {
    std::array<std::uint8_t, 32> secret{};
    secret.fill(index);
    return identity::Ed25519SecretKey::from_secret_bytes(secret);
}

// A relay client set on its own thread.
class Endpoint {
public:
    // The work guard is set up before the thread starts, since run() would return at once on an
    // io_context with nothing to do. The client set is created and given its handler in a single
    // strand task, so no other strand work can run between the two steps.
    Endpoint(const identity::Ed25519SecretKey& key, const std::string& url)
        : strand_(asio::make_strand(io_)), work_(io_.get_executor()), thread_([this] { io_.run(); }) {
        on_strand([&] {
            set_ = std::move(*p2p::RelayClientSet::create(strand_, key, {relay_config(url)}, true));
            set_->set_online_handler([this](bool online) { online_ = online; });
        });
    }
    ~Endpoint() {
        // The set is destroyed on the strand, while the thread still runs, so no other strand task
        // can be using it at that moment.
        on_strand([this] { set_.reset(); });
        work_.reset();
        // Makes run() return even if operations are still pending, so that the join below can
        // finish.
        io_.stop();
        thread_.join();
    }

    // Runs the work on the strand and blocks until it is done, which is why callers may capture
    // locals by reference. Calling it from the io_context's own thread would deadlock, as that
    // thread would be waiting for itself.
    void on_strand(const std::function<void()>& work) {
        std::promise<void> done;
        asio::post(strand_, [&] {
            work();
            done.set_value();
        });
        done.get_future().wait();
    }

    // Polls every 10 ms for at most 10 s; a false result means the set was not online when the
    // wait ended.
    bool wait_online() {
        const auto deadline = Clock::now() + 10s;
        while (!online_ && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
        return online_;
    }

    // Callers take the reference on any thread but use the set itself on the strand.
    p2p::RelayClientSet& set() { return *set_; }
    asio::strand<asio::io_context::executor_type>& strand() { return strand_; }

private:
    static wan::RelayConfig relay_config(const std::string& url) {
        return wan::build_relay_config(*wan::RelayUrl::parse(url), std::nullopt, "");
    }

    asio::io_context io_;
    asio::strand<asio::io_context::executor_type> strand_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
    std::unique_ptr<p2p::RelayClientSet> set_;
    // Atomic because the online handler writes it while the main thread polls it.
    std::atomic<bool> online_{false};
};

// Runs on the sender's strand until the flag clears, which it checks between bursts, so up to 64
// more packets may be queued afterwards. The flag and counters are held by reference and must
// outlive the coroutine.
asio::awaitable<void> stream(p2p::RelayClientSet& set, p2p::RelayKey to, std::size_t packet_len,
                             const std::atomic<bool>& sending, std::atomic<std::uint64_t>& sent,
                             std::atomic<std::uint64_t>& refused) {
    const std::vector<std::uint8_t> packet(packet_len, 0x5A);
    asio::steady_timer pause(co_await asio::this_coro::executor);
    while (sending.load(std::memory_order_relaxed)) {
        // A burst, then a turn for the writer.
        for (int i = 0; i < 64; ++i) {
            if (set.send(to, packet, "")) {
                sent.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            // Counts refusals, not lost packets: the same packet is offered again after the pause.
            refused.fetch_add(1, std::memory_order_relaxed);
            pause.expires_after(50us);
            // as_tuple returns a timer error as a value instead of throwing it out of the
            // coroutine.
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            break;
        }
        // Requeues the coroutine behind work already waiting on the strand; without this, a run of
        // accepted sends would never yield the thread.
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::stod(argv[1]) : 3.0;
    const std::size_t packet_len = argc > 2 ? std::stoul(argv[2]) : 1200;

    relaytest::RelayProcess relay("", "127.0.0.1", {"--self-signed", "--no-stun"});
    const auto url = fmt::format("https://127.0.0.1:{}", relay.port());
    const auto sender_key = key_for(1);
    const auto receiver_key = key_for(2);
    Endpoint sender(sender_key, url);
    Endpoint receiver(receiver_key, url);
    if (!sender.wait_online() || !receiver.wait_online()) {
        fmt::print(stderr, "relay login failed\n");
        return 1;
    }

    std::atomic<std::uint64_t> sent{0}, refused{0}, received{0};
    // Holds the clock's raw tick count, turned back into a time point after the run.
    std::atomic<Clock::rep> last_receive{0};
    // Installed before the sender starts, so the first arrivals are counted too.
    receiver.on_strand([&] {
        receiver.set().set_receive_handler([&](const p2p::RelayKey&, std::span<const std::uint8_t>, const std::string&) {
            received.fetch_add(1, std::memory_order_relaxed);
            last_receive.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        });
    });
    std::atomic<bool> sending{true};
    const auto start = Clock::now();
    asio::co_spawn(sender.strand(),
                   stream(sender.set(), receiver_key.public_key(), packet_len, sending, sent, refused), asio::detached);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    sending = false;
    // What is still queued arrives within moments.
    std::this_thread::sleep_for(500ms);

    // Timing ends at the last arrival, so the idle part of the 500 ms drain does not lower the
    // rate: with a last packet at 3.01 s, the divisor is 3.01, not 3.5.
    const auto end = Clock::time_point(Clock::duration(last_receive.load()));
    const double elapsed = std::chrono::duration<double>(end - start).count();
    const double pps = static_cast<double>(received.load()) / elapsed;
    fmt::print("relay client: one pair, {}-byte packets, {:.1f} s\n", packet_len, elapsed);
    // For example, 100,000 packets/s of 1200 bytes is 960 Mbit/s.
    fmt::print("  delivered {} packets/s ({:.0f} Mbit/s of packet bytes)\n", static_cast<std::uint64_t>(pps),
               pps * static_cast<double>(packet_len) * 8 / 1e6);
    fmt::print("  queued {}, delivered {}, refused by the full queue {}\n", sent.load(), received.load(),
               refused.load());
    return 0;
}
