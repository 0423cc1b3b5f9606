// The shared endpoint bound by the built-in binder (the real peer-to-peer endpoint, on loopback
// with no STUN server and no public relay), as the acquisitions, the idle close and the
// replacement of an endpoint that closed by itself use it. The binder is counted on its way to
// the built-in one.

#include "core/ffi/AsyncRuntime.hpp"
#include "core/ffi/P2pBinder.hpp"
#include "core/ffi/SharedIdentity.hpp"
#include "core/ffi/SharedP2pOperations.hpp"
#include "core/ffi/SharedP2pState.hpp"
#include "tests/support/P2pOnlyIdentity.hpp"
#include "tests/support/WaitDeadline.hpp"
#include "core/p2p/SharedP2pEndpoint.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <array>
#include <atomic>
#include <functional>
#include <future>
#include <source_location>
#include <thread>

namespace quorvi::ffi {
namespace {

using namespace std::chrono_literals;
using Acquired = Result<SharedP2pClientAcquisition>;

std::shared_ptr<SharedIdentity> test_identity() {
    std::array<std::uint8_t, 32> secret;
    secret.fill(0x5a);
    return std::make_shared<SharedIdentity>(
        testsupport::p2p_only_identity(identity::Ed25519SecretKey::from_secret_bytes(secret)));
}

// Whether a UDP socket can take the IPv4 port now.
bool port_free(std::uint16_t port) {
    boost::asio::io_context io;
    boost::asio::ip::udp::socket socket(io);
    boost::system::error_code ec;
    socket.open(boost::asio::ip::udp::v4(), ec);
    socket.bind({boost::asio::ip::address_v4::any(), port}, ec);
    return !ec;
}

bool eventually(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Runs `task` on the shared runtime; its result comes through the future. The promise belongs to
// the coroutine, which may still be finishing set_value when the future's reader moves on.
template <typename T>
std::future<T> spawn(boost::asio::awaitable<T> task) {
    auto result = std::make_shared<std::promise<T>>();
    auto done = result->get_future();
    boost::asio::co_spawn(
        *shared_async_runtime(),
        [task = std::move(task), result]() mutable -> boost::asio::awaitable<void> {
            result->set_value(co_await std::move(task));
        },
        boost::asio::detached);
    return done;
}

class RealP2pBinderTest : public ::testing::Test {
protected:
    RealP2pBinderTest() {
        install_p2p_binder({});
        state = std::make_shared<SharedP2pState>(
            [this, real = process_p2p_binder()](identity::DeviceIdentity snapshot, std::uint16_t port, bool probe) {
                ++binds;
                return real(std::move(snapshot), port, probe);
            });
    }

    template <typename T>
    T run(boost::asio::awaitable<T> task, std::source_location where = std::source_location::current()) {
        return testsupport::get_within(spawn(std::move(task)), "the task on the shared runtime", testsupport::kHangLimit,
                                       where);
    }

    void run(boost::asio::awaitable<void> task, std::source_location where = std::source_location::current()) {
        testsupport::get_within(boost::asio::co_spawn(io, std::move(task), boost::asio::use_future),
                                "the task on the shared runtime", testsupport::kHangLimit, where);
    }

    Acquired acquire() { return run(acquire_shared_p2p_for_client(state, identity)); }

    static std::shared_ptr<p2p::SharedP2pEndpoint> real(const std::shared_ptr<p2p::EndpointLifecycle>& endpoint) {
        return std::dynamic_pointer_cast<p2p::SharedP2pEndpoint>(endpoint);
    }

    boost::asio::io_context& io = *shared_async_runtime();
    std::shared_ptr<SharedIdentity> identity = test_identity();
    std::atomic<int> binds{0};
    std::shared_ptr<SharedP2pState> state;
};


TEST_F(RealP2pBinderTest, TwoClientAcquisitionsAtOnceBindOneEndpoint) {
    auto first = spawn(acquire_shared_p2p_for_client(state, identity));
    auto second = spawn(acquire_shared_p2p_for_client(state, identity));
    auto a = testsupport::get_within(first, "the first acquisition");
    auto b = testsupport::get_within(second, "the second acquisition");
    ASSERT_TRUE(a.has_value()) << a.error().to_string();
    ASSERT_TRUE(b.has_value()) << b.error().to_string();
    EXPECT_EQ(a->endpoint, b->endpoint);
    EXPECT_EQ(binds.load(), 1);
    EXPECT_EQ(state->client_leases.load(), 2u);

    auto endpoint = real(a->endpoint);
    ASSERT_NE(endpoint, nullptr);
    EXPECT_NE(endpoint->endpoint().local_v4().port(), 0);
    // No relays (the public preset is empty here): online at once.
    EXPECT_TRUE(run(endpoint->wait_online(5s)));
    EXPECT_TRUE(state->has_live_endpoint());
}

TEST_F(RealP2pBinderTest, IdleCloseClosesTheEndpointAndFreesItsPortOnlyWithoutLeases) {
    auto acquired = acquire();
    ASSERT_TRUE(acquired.has_value()) << acquired.error().to_string();
    auto endpoint = real(acquired->endpoint);
    ASSERT_NE(endpoint, nullptr);
    const auto port = endpoint->endpoint().local_v4().port();
    EXPECT_FALSE(port_free(port));

    // Leased: the idle close leaves it open.
    run(close_shared_p2p_if_idle(state));
    EXPECT_FALSE(endpoint->is_closed());
    EXPECT_TRUE(state->has_live_endpoint());

    { auto dropped = std::move(*acquired); }
    acquired = fail(QuorviError::wan("released"));
    run(close_shared_p2p_if_idle(state));
    EXPECT_TRUE(endpoint->is_closed());
    EXPECT_FALSE(state->has_live_endpoint());
    EXPECT_FALSE(state->cached_stun_outcome().has_value());
    // Closed means its socket is gone: the port is free at once.
    EXPECT_TRUE(port_free(port));
    // The handle left over goes on a pool thread; nothing is left of the endpoint after.
    std::weak_ptr<p2p::SharedP2pEndpoint> watch = endpoint;
    boost::asio::post(io, [last = std::move(endpoint)]() mutable { last.reset(); });
    EXPECT_TRUE(eventually([&] { return watch.expired(); }));
}

TEST_F(RealP2pBinderTest, EndpointThatClosedByItselfIsReplacedByTheNextAcquisition) {
    auto acquired = acquire();
    ASSERT_TRUE(acquired.has_value()) << acquired.error().to_string();
    auto first = real(acquired->endpoint);
    ASSERT_NE(first, nullptr);
    { auto dropped = std::move(*acquired); }

    // Its engine is closed from underneath the shared endpoint.
    first->endpoint().close(0, "gone");
    ASSERT_TRUE(eventually([&] { return first->is_closed(); }));
    EXPECT_FALSE(state->has_live_endpoint());
    EXPECT_EQ(state->current_live_endpoint(), nullptr);
    EXPECT_TRUE(state->cached_stun_outcome().has_value());

    auto again = acquire();
    ASSERT_TRUE(again.has_value()) << again.error().to_string();
    EXPECT_NE(real(again->endpoint), first);
    EXPECT_FALSE(again->endpoint->is_closed());
    EXPECT_EQ(binds.load(), 2);
    EXPECT_TRUE(state->has_live_endpoint());
}

}  // namespace
}  // namespace quorvi::ffi
