#include "tests/app/unit/bridge/StubBridgeFixture.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace quorvi::app::testing {
namespace {

class ConcurrencyTest : public StubBridgeTest {};

// What the closures of one bridge share with the test.
struct BridgeWatch {
    std::atomic<bool> dead{false};          // set once no closure of the bridge may run any more
    std::atomic<bool> releaseInside{false};  // a closure lets go of the owner's reference
    std::atomic<int> delivered{0};
    std::atomic<std::shared_ptr<QuorviBridge>> holder;
};

void fireAllKinds(StubCore& stub, QuorviRuntime* runtime) {
    static const std::uint8_t bytes[64] = {0, 0, 0, 1, 0x65};
    stub.fireStatus(runtime, "client connected: peer");
    stub.fireControl(runtime, R"({"type":"mouse","window_id":1,"x":1.5,"y":2,"event_type":0})");
    stub.fireVideo(runtime, 1, 1, 1, 1, 2, 2, bytes, sizeof bytes);
    stub.fireAudio(runtime, 3, 0, 2, 48000, 1, bytes, sizeof bytes);
    stub.fireProbe(runtime, R"([{"id":"a","online":false,"via":"offline","remote_name":""}])");
    stub.fireDiagProgress(runtime, "stage:rtt");
    stub.fireDiagResult(runtime, R"({"ok":true})");
}

// Installs closures that count deliveries, report a run after death, and let go of the bridge
// when asked.
void installClosures(QuorviBridge& bridge, const std::shared_ptr<BridgeWatch>& watch, std::atomic<int>& lateCalls) {
    auto onAny = [watch, &lateCalls] {
        if (watch->dead.load()) {
            lateCalls.fetch_add(1);
        }
        watch->delivered.fetch_add(1);
        if (watch->releaseInside.load()) {
            watch->holder.store(nullptr);
        }
    };
    bridge.setOnStatus([onAny](std::string) { onAny(); });
    bridge.setOnControlEvent([onAny](ControlEventMessage) { onAny(); });
    bridge.setOnVideoFrame([onAny](EncodedVideoPacket) { onAny(); });
    bridge.setOnAudioFrame([onAny](EncodedAudioPacket) { onAny(); });
    bridge.setOnProbeResults([onAny](std::vector<DeviceProbeResultModel>) { onAny(); });
}

// Threads that stand for the core's workers, each running `work` until they are stopped (at the
// latest when this goes out of scope, also on a failed assertion).
class CoreThreads {
public:
    CoreThreads(int count, std::function<void()> work) {
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this, work] {
                while (!stop_.load()) {
                    work();
                }
            });
        }
    }
    ~CoreThreads() { join(); }
    void join() {
        stop_.store(true);
        for (std::thread& thread : threads_) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// Eight threads stand for the core's workers, or one per core this process may run on where that
// is fewer: threads that spin beyond the cores add no interleaving, they only starve the owner's
// thread of the time it needs to swap and destroy.
int coreThreadCount() {
    cpu_set_t usable;
    CPU_ZERO(&usable);
    const int cores = ::sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 8;
    return std::clamp(cores, 2, 8);
}

template <typename Predicate>
bool waitUntil(Predicate done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// The core threads fire all seven kinds at the current bridge while the owner swaps its
// closures 10,000 times in all and makes and destroys 1,000 bridges, a quarter of them released
// inside their own closure on a core thread and a quarter closed before their release. No closure
// runs once its bridge is closed or gone.
TEST_F(ConcurrencyTest, CallbacksSwapsAndDestructionsInterleaveSafely) {
    std::atomic<QuorviRuntime*> current{nullptr};
    std::atomic<int> lateCalls{0};
    CoreThreads coreThreads(coreThreadCount(), [&] {
        if (QuorviRuntime* runtime = current.load()) {
            fireAllKinds(stub(), runtime);
        } else {
            std::this_thread::yield();
        }
    });

    for (int i = 0; i < 1000; ++i) {
        auto watch = std::make_shared<BridgeWatch>();
        auto bridge = makeSessionBridge();
        ASSERT_TRUE(bridge->diagnoseActiveSession([watch](std::string) { watch->delivered.fetch_add(1); },
                                                  [watch](LinkDiagReportModel) { watch->delivered.fetch_add(1); })
                        .started());
        const std::weak_ptr<QuorviBridge> weak = bridge;
        current.store(bridge->runtime());
        for (int swap = 0; swap < 10; ++swap) {
            installClosures(*bridge, watch, lateCalls);
        }
        ASSERT_TRUE(waitUntil([&] { return watch->delivered.load() > 0; }, std::chrono::seconds(20)))
            << "no callback reached bridge " << i;
        if (i % 4 == 0) {
            watch->holder.store(std::move(bridge));
            watch->releaseInside.store(true);
        } else if (i % 4 == 1) {
            // Closed first: from here on no closure runs, whoever still holds the bridge.
            bridge->close();
            watch->dead.store(true);
            bridge.reset();
        } else {
            bridge.reset();
        }
        // A callback in flight may still hold the bridge, which then dies on its thread as the
        // callback returns. Every closure that started held it: once it is gone none can start.
        ASSERT_TRUE(waitUntil([&] { return weak.expired(); }, std::chrono::seconds(20)))
            << "bridge " << i << " was never released";
        watch->dead.store(true);
    }
    coreThreads.join();
    EXPECT_EQ(lateCalls.load(), 0);
    EXPECT_EQ(stub().callsOf("runtime_destroy").size(), 1000u);
}

// An owner that closes its bridge while a closure runs on a core thread waits for that closure;
// afterwards the core's callbacks reach no closure, though the bridge itself lives on.
TEST_F(ConcurrencyTest, CloseWaitsForAClosureRunningElsewhereAndEndsTheClosures) {
    auto bridge = makeSessionBridge();
    ASSERT_TRUE(bridge->diagnoseActiveSession({}, {}).started());
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    std::atomic<int> delivered{0};
    bridge->setOnStatus([&](std::string) {
        delivered.fetch_add(1);
        entered.store(true);
        while (!release.load()) std::this_thread::yield();
        finished.store(true);
    });
    QuorviRuntime* const runtime = bridge->runtime();
    std::thread core([&] { stub().fireStatus(runtime, "client connected: peer"); });
    ASSERT_TRUE(waitUntil([&] { return entered.load(); }, std::chrono::seconds(20)));

    std::atomic<bool> closed{false};
    std::thread owner([&] {
        bridge->close();
        closed.store(true);
        // The closure had returned before close() did.
        EXPECT_TRUE(finished.load());
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(closed.load()) << "close() returned while a closure still ran";
    release.store(true);
    owner.join();
    core.join();

    stub().fireStatus(runtime, "client connected: peer");
    stub().fireControl(runtime, R"({"type":"mouse","window_id":1,"x":1.5,"y":2,"event_type":0})");
    EXPECT_EQ(delivered.load(), 1);
}

// A closure that closes its own bridge is not waited for (that would never end): it runs to its
// end, and no closure runs after it.
TEST_F(ConcurrencyTest, CloseFromInsideItsOwnClosureReturns) {
    auto bridge = makeSessionBridge();
    ASSERT_TRUE(bridge->diagnoseActiveSession({}, {}).started());
    std::atomic<int> delivered{0};
    QuorviBridge* const raw = bridge.get();
    bridge->setOnStatus([&, raw](std::string) {
        delivered.fetch_add(1);
        raw->close();
    });
    QuorviRuntime* const runtime = bridge->runtime();
    std::thread core([&] {
        stub().fireStatus(runtime, "first");
        stub().fireStatus(runtime, "second");
    });
    core.join();
    EXPECT_EQ(delivered.load(), 1);
}

// One bridge, its closures replaced 10,000 times while the core threads deliver: each delivery
// runs a whole closure, old or new.
TEST_F(ConcurrencyTest, ClosureSwapsRaceWithDeliveries) {
    auto bridge = makeSessionBridge();
    ASSERT_TRUE(bridge->diagnoseActiveSession({}, {}).started());
    std::atomic<long> delivered{0};
    QuorviRuntime* const runtime = bridge->runtime();
    CoreThreads coreThreads(coreThreadCount(), [&] { fireAllKinds(stub(), runtime); });
    for (int swap = 0; swap < 10000; ++swap) {
        auto token = std::make_shared<int>(swap);
        bridge->setOnStatus([token, &delivered](std::string text) {
            delivered.fetch_add(*token >= 0 && !text.empty() ? 1 : 0);
        });
        bridge->setOnControlEvent([token, &delivered](ControlEventMessage e) {
            delivered.fetch_add(*token >= 0 && e.type == "mouse" ? 1 : 0);
        });
        if (swap % 2 == 0) {
            bridge->setOnVideoFrame({});
        } else {
            bridge->setOnVideoFrame([token, &delivered](EncodedVideoPacket p) {
                delivered.fetch_add(*token >= 0 && p.data.size() == 64 ? 1 : 0);
            });
        }
        bridge->diagnoseActiveSession([token](std::string) {}, [token](LinkDiagReportModel) {});
    }
    coreThreads.join();
    EXPECT_GT(delivered.load(), 0);
}

}  // namespace
}  // namespace quorvi::app::testing
