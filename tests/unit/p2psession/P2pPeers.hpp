#pragma once

// Peer-to-peer endpoints on loopback joined by the in-process relay of the endpoint's tests, each
// with a device identity whose peer-to-peer key is its endpoint key, for sessions and handshakes
// over peer-to-peer connections.

#include "core/identity/DeviceIdentity.hpp"
#include "core/p2p/P2pEndpoint.hpp"
#include "core/wan/EndpointAddr.hpp"
#include "tests/unit/p2p/support/FastLayer.hpp"
#include "tests/unit/p2p/support/RelayHub.hpp"
#include "tests/unit/transport/quic/QuicTestSupport.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

namespace quorvi::p2psession::test {

using boost::asio::ip::make_address;
using boost::asio::ip::udp;
using namespace std::chrono_literals;

inline identity::DeviceIdentity make_identity(const char* name) {
    auto id = identity::DeviceIdentity::generate(name);
    if (!id) throw std::runtime_error(id.error().to_string());
    return *std::move(id);
}

// Waits until `condition` holds, up to a generous deadline.
inline bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

struct Peer {
    explicit Peer(const char* name) : identity(make_identity(name)) {}
    identity::DeviceIdentity identity;
    boost::asio::any_io_executor strand;
    p2p::P2pEndpoint endpoint;
};

// `ExtraThreads` more threads run the io_context beside the first.
template <int ExtraThreads>
class P2pPeersTest : public ::testing::Test {
protected:
    quic::test::IoThread io{ExtraThreads};
    std::shared_ptr<p2p::test::RelayHub> hub = std::make_shared<p2p::test::RelayHub>();

    // Binds the peer's endpoint with its identity's key; the relay hands it the packets addressed
    // to `relay_key` (its own key unless given).
    void bind(Peer& p, std::optional<identity::Ed25519PublicKey> relay_key = std::nullopt) {
        p.strand = boost::asio::make_strand(io.executor());
        p2p::P2pEndpoint::Options options;
        options.layer = p2p::test::fast_layer();
        options.advertised = std::vector<udp::endpoint>{};
        auto link = hub->attach(relay_key.value_or(p.identity.endpoint_public_key()), p.strand);
        auto ep = p2p::P2pEndpoint::bind(p.strand, p.identity.p2p_secret, options, link);
        ASSERT_TRUE(ep) << ep.error().to_string();
        p.endpoint = std::move(*ep);
    }

    udp::endpoint direct_of(const Peer& p) { return {make_address("127.0.0.1"), p.endpoint.local_v4().port()}; }

    // The peer by its id and the relay, with its loopback address when `direct`.
    wan::EndpointAddr address_of(const Peer& p, bool direct) {
        wan::EndpointAddr addr;
        addr.endpoint_id = p.identity.endpoint_public_key();
        addr.relay_urls.push_back(*wan::RelayUrl::parse(hub->url));
        if (direct) addr.direct_addrs.push_back(direct_of(p));
        return addr;
    }

    // `from` dials `to` while `to` accepts: both sides' connections.
    std::pair<p2p::P2pConnection, p2p::P2pConnection> connect(Peer& from, Peer& to, bool direct = false) {
        auto accepted = boost::asio::co_spawn(io.executor(), to.endpoint.accept(), boost::asio::use_future);
        auto dialled = io.run(from.endpoint.connect(address_of(to, direct)));
        EXPECT_TRUE(dialled) << dialled.error().to_string();
        auto served = testsupport::get_within(accepted, "the accept of the dialled connection", 30s);
        EXPECT_TRUE(served) << served.error().to_string();
        if (!dialled || !served) throw std::runtime_error("peer-to-peer connect failed");
        return {*std::move(dialled), *std::move(served)};
    }

    // Runs the task on a strand of the io_context and waits for its result.
    template <typename T>
    T run_on_strand(boost::asio::awaitable<T> task) {
        // co_spawn wants a result it can default-construct.
        auto optional = [](boost::asio::awaitable<T> t) -> boost::asio::awaitable<std::optional<T>> {
            co_return co_await std::move(t);
        };
        auto result = io.run(boost::asio::co_spawn(boost::asio::make_strand(io.executor()), optional(std::move(task)),
                                                   boost::asio::use_awaitable));
        return *std::move(result);
    }
};

}  // namespace quorvi::p2psession::test
