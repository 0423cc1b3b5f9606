// Handshake figures over loopback: the time from dial to admitted session (QUIC handshake, Hello,
// HelloAck, session spawned), p50 and p99 over sequential connects, and admitted handshakes per
// second with 32 clients dialling at once. A plain program:
//
//   build/bench/bench_handshake [sequential connects, default 300] [seconds of the concurrent run, default 3]

#include "bench/TimedConnect.hpp"
#include "core/handshake/HostAcceptLoop.hpp"
#include "core/handshake/LanConnect.hpp"
#include "core/transport/LanHostEndpoint.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace asio = boost::asio;
using namespace quorvi;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kPin = "135790";

// An io_context run by `threads` threads until the object goes.
class Runtime {
public:
    // The guard exists before any thread starts; without it run() would return at once for lack of
    // work. It is built from io_, which therefore has to be declared before it.
    explicit Runtime(int threads) : work_(asio::make_work_guard(io_)) {
        for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    // stop() makes run() return even with operations pending, such as an accept loop that would
    // otherwise keep it busy. The joins then ensure that no thread is inside io_ when the members
    // are destroyed.
    ~Runtime() {
        work_.reset();
        io_.stop();
        for (auto& t : threads_) t.join();
    }
    asio::any_io_executor executor() { return io_.get_executor(); }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

// Turns a failed generation into an exception, so callers always receive a usable identity.
identity::DeviceIdentity new_identity(const char* name) {
    auto id = identity::DeviceIdentity::generate(name);
    if (!id) throw std::runtime_error(id.error().to_string());
    return *std::move(id);
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    // atoi yields 0 for text that is not a number. With 0 sequential connects, times stays empty
    // and the program ends with 1 before the concurrent run.
    const int sequential = argc > 1 ? std::atoi(argv[1]) : 300;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 3;

    // Host and client get two threads each, so neither side's handlers queue behind the other's.
    Runtime host_rt(2);
    Runtime client_rt(2);
    const auto host_identity = std::make_shared<const identity::DeviceIdentity>(new_identity("bench host"));
    const auto client = new_identity("bench client");

    auto endpoint = transport::bind_host_endpoint(host_rt.executor(), *host_identity,
                                                  asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0),
                                                  transport::HostAcceptMode::Attempts);
    if (!endpoint) {
        fmt::print(stderr, "bind: {}\n", endpoint.error().to_string());
        return 1;
    }
    // Atomic because the outcome handler runs on the host's threads while main reads the count.
    std::atomic<std::uint64_t> admitted{0};
    std::atomic<std::uint64_t> not_admitted{0};
    handshake::PinRateLimiter limiter;
    asio::co_spawn(host_rt.executor(),
                   handshake::run_lan_accept_loop(
                       *endpoint,
                       [&] { return handshake::HostAdmission{host_identity, limiter, std::string(kPin), std::nullopt}; },
                       // Every client dials from loopback: its share is the whole.
                       handshake::HostAcceptSettings{.max_per_source = 32, .running = nullptr},
                       [&](const asio::ip::udp::endpoint&, Result<handshake::HostHandshakeResult> outcome) {
                           // The client closes each session once admitted; closing here could
                           // overtake the HelloAck.
                           if (outcome) {
                               ++admitted;
                           } else {
                               ++not_admitted;
                           }
                       }),
                   asio::detached);
    const auto target = endpoint->local_address();

    // Sequential connects.
    std::vector<Clock::duration> times;
    for (int i = 0; i < sequential; ++i) {
        // Blocking on the future before the next dial is what makes these connects sequential.
        auto took = asio::co_spawn(client_rt.executor(), bench::timed_connect(target, client, std::string(kPin)),
                                   asio::use_future)
                        .get();
        // A failed connect leaves no time behind, so the percentiles cover admitted sessions only
        // and the failures are derived later as sequential minus the size.
        if (took) times.push_back(*took);
    }
    if (times.empty()) {
        fmt::print(stderr, "no connect was admitted\n");
        return 1;
    }
    std::sort(times.begin(), times.end());
    // For 300 times, 0.50 picks index 150 and 0.99 picks index 297. The min keeps the index on the
    // last element for a fraction of 1.
    const auto at = [&](double q) { return times[std::min(times.size() - 1, static_cast<std::size_t>(q * times.size()))]; };
    fmt::print("dial to admitted session, {} sequential connects ({} failed): p50 {:.2f} ms, p99 {:.2f} ms, max {:.2f} ms\n",
               times.size(), sequential - static_cast<int>(times.size()), ms(at(0.50)), ms(at(0.99)), ms(times.back()));

    // 32 clients dialling at once, each again as soon as its previous connect ends.
    const auto admitted_before = admitted.load();
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    std::atomic<std::uint64_t> client_failures{0};
    std::vector<std::future<void>> clients;
    const auto start = Clock::now();
    // As many clients as max_per_source allows above; raising this number alone would take the
    // loopback address past its share.
    for (int i = 0; i < 32; ++i) {
        clients.push_back(asio::co_spawn(
            client_rt.executor(),
            [&]() -> asio::awaitable<void> {
                // The deadline is checked only between connects, so one begun just before it still
                // runs to its end. The lambda refers to locals of main, which is sound because
                // main waits for all the futures below.
                while (Clock::now() < deadline) {
                    if (!co_await bench::timed_connect(target, client, std::string(kPin))) ++client_failures;
                }
            },
            asio::use_future));
    }
    for (auto& c : clients) c.get();
    // Measured after the last client has finished, so it can exceed the requested seconds.
    // Dividing by it counts the overrun along with the handshakes completed in it.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const auto concurrent_admitted = admitted.load() - admitted_before;
    fmt::print("32 concurrent clients for {:.1f} s: {} admitted, {:.0f} admitted handshakes/s, {} connects failed\n",
               elapsed, concurrent_admitted, static_cast<double>(concurrent_admitted) / elapsed,
               client_failures.load());
    endpoint->close(0, "bench done");
    return 0;
}
