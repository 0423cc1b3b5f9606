// The shared endpoint bound by the built-in binder (the real peer-to-peer endpoint, on loopback
// with no STUN server and no public relay), as the client acquisitions and the close use it.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "core/ffi/AsyncRuntime.hpp"
#include "core/ffi/P2pBinder.hpp"
#include "core/ffi/SharedIdentity.hpp"
#include "core/ffi/SharedP2pOperations.hpp"
#include "core/ffi/SharedP2pState.hpp"
#include "core/p2p/SharedP2pEndpoint.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>

#include <array>
#include <future>

namespace quorvi::ffi {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<SharedIdentity> test_identity() {
    std::array<std::uint8_t, 32> secret;
    secret.fill(0x5a);
    return std::make_shared<SharedIdentity>(identity::DeviceIdentity{.device_id = {},
                                    .device_name = {},
                                    .cert_der = {},
                                    .key_der = {},
                                    .cert_fingerprint = {},
                                    .device_code = {},
                                    .wan_config = {},
                                    .identity_path = {},
                                    .trusted_peers = {},
                                    .p2p_secret = identity::Ed25519SecretKey::from_secret_bytes(secret)});
}

using Acquired = Result<SharedP2pClientAcquisition>;

boost::asio::awaitable<void> into(boost::asio::awaitable<Acquired> task, std::promise<Acquired>& result) {
    result.set_value(co_await std::move(task));
}

TEST(RealP2pBinder, TwoClientAcquisitionsAtOnceBindOneEndpoint) {
    install_p2p_binder({});
    auto state = std::make_shared<SharedP2pState>(process_p2p_binder());
    auto identity = test_identity();
    auto& io = *shared_async_runtime();

    std::promise<Acquired> first;
    std::promise<Acquired> second;
    boost::asio::co_spawn(io, into(acquire_shared_p2p_for_client(state, identity), first), boost::asio::detached);
    boost::asio::co_spawn(io, into(acquire_shared_p2p_for_client(state, identity), second), boost::asio::detached);
    auto a = first.get_future().get();
    auto b = second.get_future().get();
    ASSERT_TRUE(a.has_value()) << a.error().to_string();
    ASSERT_TRUE(b.has_value()) << b.error().to_string();
    EXPECT_EQ(a->endpoint, b->endpoint);
    EXPECT_EQ(state->client_leases.load(), 2u);

    auto endpoint = std::dynamic_pointer_cast<p2p::SharedP2pEndpoint>(a->endpoint);
    ASSERT_NE(endpoint, nullptr);
    EXPECT_NE(endpoint->endpoint().local_v4().port(), 0);
    EXPECT_TRUE(boost::asio::co_spawn(io, endpoint->wait_online(5s), boost::asio::use_future).get());
    ASSERT_TRUE(state->has_live_endpoint());

    // Leased: the idle close leaves it open; once the leases are gone it closes it.
    boost::asio::co_spawn(io, close_shared_p2p_if_idle(state), boost::asio::use_future).get();
    EXPECT_FALSE(endpoint->is_closed());
    { auto drop_a = std::move(*a); auto drop_b = std::move(*b); }
    boost::asio::co_spawn(io, close_shared_p2p_if_idle(state), boost::asio::use_future).get();
    EXPECT_TRUE(endpoint->is_closed());
    EXPECT_FALSE(state->has_live_endpoint());
}

}  // namespace
}  // namespace quorvi::ffi
