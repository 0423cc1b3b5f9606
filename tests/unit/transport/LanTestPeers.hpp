#pragma once

// Real LAN peers for transport tests: a host endpoint with a fresh device certificate, dials to
// it, and connected pairs, all driven by a TestRuntime.

#include "core/identity/DeviceIdentity.hpp"
#include "core/transport/LanDial.hpp"
#include "core/transport/LanHostEndpoint.hpp"
#include "core/transport/SessionBackend.hpp"
#include "tests/net/support/TestRuntime.hpp"

#include <optional>
#include <stdexcept>
#include <string>

#include <boost/asio/this_coro.hpp>

namespace quorvi::transport::testing {

namespace asio = boost::asio;
using asio::ip::udp;

// A new in-memory device identity, with its own certificate.
inline identity::DeviceIdentity make_identity() {
    auto id = identity::DeviceIdentity::generate("test host");
    if (!id) throw std::runtime_error(id.error().to_string());
    return *std::move(id);
}

// bind_host_endpoint run as a task of `rt`, so its sockets live in the runtime's namespace.
inline Result<quic::Endpoint> bind_host(nettest::TestRuntime& rt, const identity::DeviceIdentity& id,
                                        const udp::endpoint& addr) {
    return rt.run([&]() -> asio::awaitable<Result<quic::Endpoint>> {
        co_return bind_host_endpoint(co_await asio::this_coro::executor, id, addr);
    }());
}

inline Result<PendingClientTransport> dial(nettest::TestRuntime& rt, const udp::endpoint& target,
                                           std::optional<std::string> pin = std::nullopt) {
    return rt.run(dial_host_pinned(target, std::move(pin)));
}

inline Result<quic::Connection> accept(nettest::TestRuntime& rt, quic::Endpoint& endpoint) {
    return rt.run(endpoint.accept());
}

template <typename T>
T expect_ok(Result<T> r, const char* what) {
    if (!r) throw std::runtime_error(std::string(what) + ": " + r.error().to_string());
    return *std::move(r);
}

// A client and a host connected over loopback, both as session backends.
struct LanPair {
    quic::Endpoint host_endpoint;
    SessionBackend client;
    SessionBackend host;
};

inline LanPair connect_pair(nettest::TestRuntime& rt, const identity::DeviceIdentity& id) {
    auto endpoint = expect_ok(bind_host(rt, id, udp::endpoint(asio::ip::address_v4::loopback(), 0)), "bind");
    auto pending = expect_ok(dial(rt, endpoint.local_address()), "dial");
    auto host = expect_ok(accept(rt, endpoint), "accept");
    auto client = pending.take_connection();
    return LanPair{std::move(endpoint), *std::move(client), SessionBackend::lan(std::move(host))};
}

}  // namespace quorvi::transport::testing
