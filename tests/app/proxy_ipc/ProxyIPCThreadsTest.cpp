// Eight threads forward video along routes to four proxies' clients while another thread binds,
// unbinds and replaces proxies: every connection gets each window's frames in the order they were
// sent, and nothing is left open afterwards.
#include "app/proxy/ipc/DockProxyIPCClient.hpp"
#include "app/proxy/ipc/DockProxyIPCServer.hpp"
#include "tests/app/proxy_ipc/TestLogger.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include <unistd.h>

namespace quorvi::app {
namespace {

using namespace std::chrono_literals;

// The listing's own descriptor is counted too, but equally in both calls, so it cancels out when
// they are compared.
std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// One connection of a proxy: per window the last timestamp it got.
struct ProxyConnection {
    std::map<std::uint32_t, std::uint64_t> last;  // reading thread only
    std::atomic<std::uint64_t> frames{0};
    std::atomic<std::uint64_t> outOfOrder{0};
    // Declared last and so destroyed first, while the map and counters its callbacks use still
    // exist.
    std::unique_ptr<DockProxyIPCClient> client;

    ProxyConnection(const std::string& path, const std::string& appKey, std::uint64_t generation)
        : client(std::make_unique<DockProxyIPCClient>(path, appKey, generation, ::getpid())) {
        client->start({.onVideoPacket =
                           [this](EncodedVideoPacket packet) {
                               // A window not seen before starts at 0, which is why timestamps
                               // must start at 1. An equal timestamp counts as out of order, so
                               // duplicates show; gaps do not, so 3, 7, 7 counts once.
                               auto& previous = last[packet.windowID];
                               if (packet.timestampUS <= previous) ++outOfOrder;
                               previous = packet.timestampUS;
                               ++frames;
                           },
                       .onControlMessage = {},
                       .onDisconnected = {}});
    }
};

TEST(ProxyIPCThreads, ForwardingKeepsEachWindowsOrderAmidRouteAndProxyChanges) {
    ipctest::TestLogger logs;
    // Taken before the server exists and compared after the inner block has destroyed the server
    // and all connections.
    const std::size_t descriptorsBefore = openDescriptors();
    constexpr int kProxies = 4;
    constexpr int kSenders = 8;
    constexpr std::uint32_t kWindowsPerSender = 2;
    std::uint64_t totalFrames = 0;
    std::uint64_t totalOutOfOrder = 0;
    {
        DockProxyIPCServer server(DockProxyIPCServer::Callbacks{}, logs.logger);
        const auto keyOf = [](int proxy) { return "s::app" + std::to_string(proxy); };
        // Replaced connections are kept to the end, so their frames enter the totals too.
        std::vector<std::unique_ptr<ProxyConnection>> retired;
        std::vector<std::unique_ptr<ProxyConnection>> live;
        std::uint64_t generation = 1;
        for (int p = 0; p < kProxies; ++p) {
            server.expectProxy(keyOf(p), generation, ::getpid());
            live.push_back(std::make_unique<ProxyConnection>(server.socketPath(), keyOf(p), generation));
        }
        // Windows 1 to 16 spread evenly: window 5 goes to proxy 1, window 8 to proxy 0.
        for (std::uint32_t w = 1; w <= kSenders * kWindowsPerSender; ++w) {
            server.bindWindowRoute("s", w, keyOf(static_cast<int>(w % kProxies)));
        }

        std::atomic<bool> done{false};
        std::vector<std::thread> senders;
        for (int t = 0; t < kSenders; ++t) {
            senders.emplace_back([&, t] {
                // One sequence serves both of the thread's windows: the first gets 1, 3, 5, the
                // second 2, 4, 6, each still rising.
                std::uint64_t seq = 0;
                while (!done.load()) {
                    for (std::uint32_t i = 1; i <= kWindowsPerSender; ++i) {
                        auto packet = std::make_shared<EncodedVideoPacket>();
                        // Thread 0 sends for windows 1 and 2, thread 7 for 15 and 16. No window
                        // has two senders, otherwise its order would be undefined.
                        packet->windowID = static_cast<std::uint32_t>(t) * kWindowsPerSender + i;
                        packet->timestampUS = ++seq;
                        packet->flags = seq % 50 == 1 ? 1 : 0;
                        packet->data.assign(512, static_cast<std::uint8_t>(t));
                        server.forwardVideoPacketFast("s", packet);
                    }
                    if (seq % 64 == 0) std::this_thread::yield();
                }
            });
        }
        // The fixed seed repeats the sequence of choices, though not how the threads interleave
        // with them.
        std::mt19937 random(7);
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end) {
            const std::uint32_t window = 1 + random() % (kSenders * kWindowsPerSender);
            // On average a quarter of the steps unbind, half bind and a quarter replace a proxy,
            // so windows tend to have a route.
            switch (random() % 4) {
                case 0: server.unbindWindowRoute("s", window); break;
                case 1:
                case 2: server.bindWindowRoute("s", window, keyOf(static_cast<int>(random() % kProxies))); break;
                case 3: {
                    const int p = static_cast<int>(random() % kProxies);
                    ++generation;
                    // The new generation is registered before its client is built. The exchange
                    // builds that client first and only then moves the old one out, so the two
                    // connections can overlap.
                    server.expectProxy(keyOf(p), generation, ::getpid());
                    retired.push_back(std::exchange(
                        live[p], std::make_unique<ProxyConnection>(server.socketPath(), keyOf(p), generation)));
                    break;
                }
            }
            std::this_thread::sleep_for(2ms);
        }
        // The order matters: senders use the server and must be joined before it stops, and the
        // clients are destroyed before their counters are read, so that the totals are final.
        done = true;
        for (auto& sender : senders) sender.join();
        server.stop();
        for (auto* group : {&retired, &live}) {
            for (auto& connection : *group) connection->client.reset();
            for (auto& connection : *group) {
                totalFrames += connection->frames;
                totalOutOfOrder += connection->outOfOrder;
            }
        }
    }
    // Guards against an empty pass: without delivered frames, the order check below would hold
    // trivially.
    EXPECT_GT(totalFrames, 1000u);
    EXPECT_EQ(totalOutOfOrder, 0u);
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
}

}  // namespace
}  // namespace quorvi::app
