// Stopping the multicast DNS daemon: it returns whatever its thread still has queued (timers that
// fired, interface changes, datagrams, announcements, browses), and a normal stop still says
// goodbye. Everything runs inside the test's namespaces, limited to their "lan" interface.

#include "core/discovery/DiscoveryService.hpp"
#include "core/discovery/DnsMessage.hpp"
#include "core/discovery/MdnsDaemon.hpp"
#include "tests/net/support/NetTopology.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvi::discovery {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Far beyond the daemon's own bound on a stop: reaching it means the stop hangs.
constexpr auto kStopLimit = 5s;

MdnsOptions lan_only() { return MdnsOptions{{"lan"}}; }

ServiceInfo service(const std::string& instance) {
    return *ServiceInfo::make(kServiceType, instance, instance + ".local.", 4433, {{"id", instance}});
}

// Runs `step` on a thread of its own and waits at most `limit` for it. False when it is still
// running then; its thread is left to itself, so a hang fails the test instead of stalling it.
bool returns_within(std::chrono::milliseconds limit, std::function<void()> step) {
    std::packaged_task<void()> task(std::move(step));
    auto done = task.get_future();
    std::thread(std::move(task)).detach();
    return done.wait_for(limit) == std::future_status::ready;
}

// A thread that runs `body(stop)` until told to stop, and is told (and joined) when destroyed.
class Background {
public:
    explicit Background(std::function<void(const std::atomic<bool>&)> body)
        : thread_([this, body = std::move(body)] { body(stop_); }) {}
    ~Background() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Toggles the MTU of "lan" in namespace `ns`: every toggle is an interface change the daemons'
// watchers hear of. Bursts of changes with pauses between them, long enough for the rescans they
// schedule to run.
void churn_interface(const std::string& ns, const std::atomic<bool>& stop) {
    nettest::NetnsScope in(ns);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    ifreq req{};
    std::strncpy(req.ifr_name, "lan", IFNAMSIZ - 1);
    for (int burst = 0; burst < 10'000 && !stop; ++burst) {
        for (int i = 0; i < 8 && !stop; ++i) {
            req.ifr_mtu = (i % 2 == 0) ? 1400 : 1500;
            ASSERT_EQ(::ioctl(fd, SIOCSIFMTU, &req), 0) << std::strerror(errno);
            std::this_thread::sleep_for(500us);
        }
        std::this_thread::sleep_for(burst % 3 == 0 ? 60ms : 5ms);
    }
    ::close(fd);
}

// A query for the service type: every daemon with a service registered answers it.
std::vector<std::uint8_t> type_query() {
    dns::Message m;
    m.questions.push_back({*dns::Name::from_string(kServiceType), dns::type::PTR, dns::kClassIn, false});
    return *dns::write_message(m);
}

// An announcement of eight resolvable instances of the service type: a browse of the type takes
// in every record of it.
std::vector<std::uint8_t> announcement(int batch) {
    using namespace dns;
    const Name type = *Name::from_string(kServiceType);
    Message m;
    m.flags = kFlagResponse | kFlagAuthoritative;
    for (int i = 0; i < 8; ++i) {
        const std::string label = "flood-" + std::to_string(batch) + "-" + std::to_string(i);
        const Name instance = type.prefixed({label});
        const Name host = *Name::from_string(label + ".local.");
        m.answers.push_back({type, type::PTR, kClassIn, false, 4500, PtrData{instance}});
        m.additionals.push_back({instance, type::SRV, kClassIn, true, 120, SrvData{0, 0, 1, host}});
        m.additionals.push_back({instance, type::TXT, kClassIn, true, 4500, TxtData{{"id=" + label}}});
        m.additionals.push_back({host, type::A, kClassIn, true, 120, AData{{10, 93, 1, static_cast<std::uint8_t>(i)}}});
    }
    return *write_message(m);
}

// Sends `packets` in turn to the group from namespace `ns`, one per `pause` (none: as fast as the
// socket takes them), until told to stop or two million are out.
void flood(const std::string& ns, const std::vector<std::vector<std::uint8_t>>& packets, std::chrono::microseconds pause,
           const std::atomic<bool>& stop) {
    nettest::NetnsScope in(ns);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    ip_mreqn m{};
    m.imr_ifindex = static_cast<int>(if_nametoindex("lan"));
    ASSERT_EQ(::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &m, sizeof m), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(5353);
    to.sin_addr.s_addr = htonl(0xE00000FB);
    for (std::size_t i = 0; i < 2'000'000 && !stop; ++i) {
        const auto& bytes = packets[i % packets.size()];
        ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
    }
    ::close(fd);
}

class MdnsDaemonStopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!nettest::netns_available()) GTEST_SKIP() << "needs root for network namespaces";
        topology.emplace(nettest::kTwoHostLan);
    }

    std::shared_ptr<MdnsDaemon> daemon_in(const char* node) {
        nettest::NetnsScope in(topology->ns(node));
        auto d = MdnsDaemon::create(lan_only());
        EXPECT_TRUE(d) << d.error();
        return d ? *d : nullptr;
    }

    std::optional<nettest::NetTopology> topology;
};

// One thousand daemons, four at a time, each stopped while its thread has work of every kind in
// hand: the announcements and the browse query of its start, a burst of registrations and
// withdrawals with their announcements and goodbyes, answers to a flood of queries, interface
// changes and the rescans they schedule, and the timers of them all.
TEST_F(MdnsDaemonStopTest, StopReturnsWhateverTheDaemonThreadStillHasQueued) {
    // A long-lived neighbour that announces, browses and answers too.
    auto neighbour = daemon_in("b");
    ASSERT_TRUE(neighbour);
    ASSERT_TRUE(neighbour->register_service(service("neighbour")));
    auto neighbour_browse = neighbour->browse(kServiceType);
    ASSERT_TRUE(neighbour_browse);

    Background churn([&](const std::atomic<bool>& stop) { churn_interface(topology->ns("a"), stop); });
    Background queries([&](const std::atomic<bool>& stop) { flood(topology->ns("b"), {type_query()}, 1ms, stop); });

    constexpr int kWorkers = 4;
    constexpr int kRoundsEach = 250;
    constexpr int kBurst = 10;
    std::atomic<int> stopped{0};
    std::atomic<bool> hung{false};
    const auto rounds = [&](int worker) {
        nettest::NetnsScope in(topology->ns("a"));
        for (int round = 0; round < kRoundsEach && !hung; ++round) {
            auto created = MdnsDaemon::create(lan_only());
            ASSERT_TRUE(created) << created.error();
            auto daemon = *created;
            const std::string name = "stop-" + std::to_string(worker) + "-" + std::to_string(round);
            ASSERT_TRUE(daemon->register_service(service(name)));
            auto browse = daemon->browse(kServiceType);
            ASSERT_TRUE(browse);
            // Most live a moment; some long enough for the rescans of the interface changes.
            std::this_thread::sleep_for(round % 25 == 0 ? 60ms : std::chrono::milliseconds(round % 4));
            // A burst of registrations and withdrawals just before the stop keeps the daemon's
            // thread busy sending, while interface changes and queries pile up behind.
            for (int i = 0; i < kBurst; ++i) {
                const auto extra = service(name + "-" + std::to_string(i));
                ASSERT_TRUE(daemon->register_service(extra));
                if (i % 3 == 0) daemon->unregister(extra.full_name().to_string());
            }
            const int done_before = stopped.load();
            if (!returns_within(kStopLimit, [daemon] { daemon->shutdown(); })) {
                hung = true;
                ADD_FAILURE() << "MdnsDaemon::shutdown did not return within " << kStopLimit.count()
                              << " s (worker " << worker << ", round " << round << ", " << done_before
                              << " stops done before it)";
                return;
            }
            EXPECT_TRUE((*browse)->closed()) << "a stop ends every browse (round " << round << ")";
            EXPECT_FALSE(daemon->register_service(service(name))) << "a stopped daemon refuses registrations";
            ++stopped;
        }
    };
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) workers.emplace_back(rounds, w);
    for (auto& t : workers) t.join();
    EXPECT_EQ(stopped.load(), kWorkers * kRoundsEach);
    EXPECT_TRUE(returns_within(kStopLimit, [neighbour] { neighbour->shutdown(); })) << "the neighbour's stop hung";
}

// Announcements from two senders, more than a browsing daemon takes in, keep its socket readable
// without a pause: its thread still reaches the stop.
TEST_F(MdnsDaemonStopTest, StopReturnsWhileAFloodKeepsTheSocketReadable) {
    std::vector<std::vector<std::uint8_t>> packets;
    for (int batch = 0; batch < 64; ++batch) packets.push_back(announcement(batch));
    Background first([&](const std::atomic<bool>& stop) { flood(topology->ns("b"), packets, 0us, stop); });
    Background second([&](const std::atomic<bool>& stop) { flood(topology->ns("b"), packets, 0us, stop); });
    for (int round = 0; round < 20; ++round) {
        auto daemon = daemon_in("a");
        ASSERT_TRUE(daemon);
        auto browse = daemon->browse(kServiceType);
        ASSERT_TRUE(browse);
        std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(returns_within(kStopLimit, [daemon] { daemon->shutdown(); }))
            << "MdnsDaemon::shutdown did not return within " << kStopLimit.count() << " s under the flood (round "
            << round << ")";
        EXPECT_TRUE((*browse)->closed());
    }
}

// The next removal of one of `names` the stream reports before `deadline`.
std::optional<std::string> next_removal(BrowseStream& stream, const std::set<std::string>& names, Clock::time_point deadline) {
    while (Clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const auto event = stream.next_for(left);
        if (!event) continue;
        if (const auto* removed = std::get_if<ServiceRemoved>(&*event); removed && names.contains(removed->full_name)) {
            return removed->full_name;
        }
    }
    return std::nullopt;
}

TEST_F(MdnsDaemonStopTest, StopSaysGoodbyeForEveryRegisteredService) {
    auto watcher = daemon_in("b");
    auto advertiser = daemon_in("a");
    ASSERT_TRUE(watcher && advertiser);
    auto stream = watcher->browse(kServiceType);
    ASSERT_TRUE(stream);
    std::set<std::string> names;
    for (const char* instance : {"first", "second"}) {
        ASSERT_TRUE(advertiser->register_service(service(instance)));
        names.insert(service(instance).full_name().to_string());
    }
    std::set<std::string> resolved;
    const auto deadline = Clock::now() + 8s;
    while (resolved != names && Clock::now() < deadline) {
        const auto event = (*stream)->next_for(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
        if (!event) continue;
        if (const auto* r = std::get_if<ResolvedService>(&*event); r && names.contains(r->full_name)) resolved.insert(r->full_name);
    }
    ASSERT_EQ(resolved, names) << "the watcher never resolved both services";

    ASSERT_TRUE(returns_within(kStopLimit, [advertiser] { advertiser->shutdown(); })) << "the advertiser's stop hung";
    std::set<std::string> removed;
    const auto goodbye_deadline = Clock::now() + 5s;
    while (removed != names) {
        const auto name = next_removal(**stream, names, goodbye_deadline);
        ASSERT_TRUE(name) << "no goodbye for " << *std::ranges::find_if(names, [&](const auto& n) { return !removed.contains(n); });
        removed.insert(*name);
    }
    watcher->shutdown();
}

}  // namespace
}  // namespace quorvi::discovery
