// The delivery gate, and runtimes destroyed while their callbacks are being called.

#include "core/ffi/AsyncRuntime.hpp"
#include "core/ffi/CallbackSlot.hpp"
#include "core/ffi/DeliveryGate.hpp"
#include "core/ffi/QuorviRuntime.hpp"
#include "tests/support/WaitDeadline.hpp"
#include "tests/unit/ffi/RuntimeFixture.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <future>
#include <thread>

namespace quorvi::ffi {
namespace {

using namespace testing;
using namespace std::chrono_literals;

TEST(DeliveryGateTest, CloseWaitsForPassesOfOtherThreadsAndRefusesNewOnes) {
    DeliveryGate gate;
    std::promise<void> entered;
    std::promise<void> release;
    std::atomic<bool> left{false};
    std::thread other([&] {
        const auto pass = gate.enter();
        EXPECT_TRUE(pass);
        entered.set_value();
        testsupport::wait_within(release.get_future(), "the test to let the pass go");
        left = true;
    });
    testsupport::wait_within(entered.get_future(), "the other thread to take its pass");
    auto closing = std::async(std::launch::async, [&] {
        gate.close();
        return left.load();
    });
    EXPECT_EQ(closing.wait_for(100ms), std::future_status::timeout) << "close waits for the other thread";
    release.set_value();
    EXPECT_TRUE(testsupport::get_within(closing, "close to return once the pass was left"))
        << "close returned only after the pass was left";
    other.join();
    EXPECT_TRUE(gate.is_closed());
    EXPECT_FALSE(gate.enter());
    gate.close();
}

TEST(DeliveryGateTest, ACallbackMayCloseItsOwnGate) {
    DeliveryGate gate;
    CallbackSlot<StatusCallback> slot;
    struct Context {
        DeliveryGate* gate;
        int calls = 0;
    } context{&gate};
    slot.set(
        [](void* c, const char*) {
            auto* ctx = static_cast<Context*>(c);
            ++ctx->calls;
            ctx->gate->close();  // returns although this thread holds a pass
        },
        &context);
    EXPECT_TRUE(call_through(gate, slot.get(), "first"));
    EXPECT_FALSE(call_through(gate, slot.get(), "second"));
    EXPECT_EQ(context.calls, 1);
    slot.clear();
    EXPECT_FALSE(slot.get());
}

// What a pump does: copy the callback out of its slot and call it through the gate, until the
// runtime is gone.
struct Pumped {
    std::atomic<bool> released{false};
    std::atomic<int> calls{0};
};
std::atomic<int> late_calls{0};

void on_status(void* context, const char*) {
    auto* p = static_cast<Pumped*>(context);
    if (p->released.load()) late_calls.fetch_add(1);
    p->calls.fetch_add(1);
}

void pump(std::shared_ptr<DeliveryGate> gate, std::shared_ptr<CallbackSlot<StatusCallback>> slot) {
    while (!gate->is_closed()) call_through(*gate, slot->get(), "tick");
}

using CallbacksInFlightTest = RuntimeTest;

// Each runtime is destroyed while two pumps call its callback on worker threads, and its context
// is freed right after: no callback may touch it afterwards (AddressSanitizer sees any that does).
TEST_F(CallbacksInFlightTest, NoCallbackAfterDestroyReturns) {
    boost::asio::io_context& io = *shared_async_runtime();
    late_calls = 0;
    for (int cycle = 0; cycle < 1000; ++cycle) {
        QuorviRuntime* runtime = quorvi_runtime_create(nullptr);
        ASSERT_NE(runtime, nullptr);
        auto* context = new Pumped();
        runtime->status_callback->set(on_status, context);
        for (int i = 0; i < 2; ++i) boost::asio::post(io, [g = runtime->delivery_gate, s = runtime->status_callback] { pump(g, s); });
        while (context->calls.load() == 0) std::this_thread::yield();
        quorvi_runtime_destroy(runtime);
        context->released = true;
        delete context;
    }
    flush_shared_runtime();
    EXPECT_EQ(late_calls.load(), 0);
}

}  // namespace
}  // namespace quorvi::ffi
