#pragma once

// The shared endpoint's injected dependencies for tests: an endpoint that records what it is
// asked, and a binder that counts its binds and hands out such endpoints. Both may be used from
// the shared runtime's threads. Binds and closes can be held back: a test that holds `gate`
// (of the binder) or `close_gate` (of an endpoint) keeps them waiting until it lets go.

#include "core/async/AsyncMutex.hpp"
#include "core/ffi/P2pBinder.hpp"
#include "core/ffi/RelayBindKey.hpp"
#include "core/p2p/EndpointLifecycle.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvi::ffi::testing {

// What happened, in order: "bind <n>" when the n-th bind starts, "closed <n>" when endpoint n
// finished closing.
class EventLog {
public:
    void add(std::string event);
    std::vector<std::string> events() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

// Accepts nothing (its attempts end at once) and reaches nobody (its dials fail, at once unless
// held back by the dial gate); its own address is the key it was bound with, the
// relays and direct addresses a test gives it, and the external addresses set on it.
class FakeP2pEndpoint final : public p2p::EndpointLifecycle, public std::enable_shared_from_this<FakeP2pEndpoint> {
public:
    FakeP2pEndpoint(int serial, std::shared_ptr<EventLog> log, identity::Ed25519PublicKey id = {})
        : serial_(serial), log_(std::move(log)), id_(id) {}

    bool is_closed() const noexcept override;
    boost::asio::awaitable<void> close() override;
    boost::asio::awaitable<void> network_change() override;
    boost::asio::awaitable<Result<p2p::P2pConnection>> connect(wan::EndpointAddr target) override;
    boost::asio::awaitable<bool> wait_online(std::chrono::milliseconds timeout) override;
    boost::asio::awaitable<Result<p2p::P2pAttempt>> next_attempt() override;
    boost::asio::awaitable<Result<p2p::P2pConnection>> accept(p2p::P2pAttempt attempt) override;
    boost::asio::awaitable<wan::EndpointAddr> own_address() override;
    void set_external_addresses(std::vector<boost::asio::ip::udp::endpoint> external) override;
    std::shared_ptr<p2p::AddressWatch> watch_addresses() override;

    // What own_address reports besides the id and the external addresses; a watch sees the change.
    void set_relays(std::vector<std::string> urls);
    void set_direct(std::vector<boost::asio::ip::udp::endpoint> direct);
    std::vector<boost::asio::ip::udp::endpoint> external() const;

    // The endpoint ends without being asked (its socket failed).
    void close_by_itself();

    int serial() const { return serial_; }
    int close_calls() const;
    int network_changes() const;
    int online_waits() const;
    int dials() const;
    // Waits until the endpoint has closed.
    bool wait_until_closed(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Waits until someone has waited for it to come online.
    bool wait_until_online_asked(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Waits until `count` dials have started.
    bool wait_until_dialled(int count = 1, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Dials wait for this gate before they fail (the binder's dial gate).
    void hold_dials_with(std::shared_ptr<async::AsyncMutex> gate);

    async::AsyncMutex close_gate;

private:
    const int serial_;
    std::shared_ptr<EventLog> log_;
    const identity::Ed25519PublicKey id_;
    mutable std::mutex mutex_;
    std::vector<std::string> relays_;
    std::vector<boost::asio::ip::udp::endpoint> direct_;
    std::vector<boost::asio::ip::udp::endpoint> external_;
    mutable std::condition_variable changed_;
    bool closed_ = false;
    int close_calls_ = 0;
    int network_changes_ = 0;
    int online_waits_ = 0;
    int dials_ = 0;
    std::shared_ptr<async::AsyncMutex> dial_gate_;
};

struct BindCall {
    RelayBindKey key;  // of the snapshot's WAN settings
    std::uint16_t port = 0;
    bool probe_relays = false;
};

class CountingBinder : public std::enable_shared_from_this<CountingBinder> {
public:
    static std::shared_ptr<CountingBinder> make();

    // The binder to inject; it keeps this object alive.
    P2pBinder binder();

    // The next bind fails with `error`.
    void fail_next(QuorviError error);
    // The relays that later endpoints report as having accepted their login.
    void set_relays(std::vector<std::string> urls);
    // The STUN outcome of later binds.
    void set_stun(wan::StunProbeOutcome outcome);

    std::size_t binds() const;
    std::vector<BindCall> calls() const;
    // The endpoint of the n-th successful bind (from 1).
    std::shared_ptr<FakeP2pEndpoint> endpoint(int serial) const;
    // The same, waiting for that bind to finish; null when it did not in time.
    std::shared_ptr<FakeP2pEndpoint> wait_for_endpoint(int serial,
                                                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    std::vector<std::string> events() const { return log_->events(); }

    async::AsyncMutex gate;
    // Held by a test, it keeps every dial of this binder's endpoints waiting.
    std::shared_ptr<async::AsyncMutex> dial_gate = std::make_shared<async::AsyncMutex>();

private:
    static boost::asio::awaitable<Result<BoundP2pEndpoint>> bind(std::shared_ptr<CountingBinder> self,
                                                                 identity::DeviceIdentity snapshot, std::uint16_t port,
                                                                 bool probe_relays);

    std::shared_ptr<EventLog> log_ = std::make_shared<EventLog>();
    mutable std::mutex mutex_;
    mutable std::condition_variable bound_;
    std::vector<BindCall> calls_;
    std::vector<std::shared_ptr<FakeP2pEndpoint>> endpoints_;
    std::deque<QuorviError> failures_;
    wan::StunProbeOutcome stun_;
    std::vector<std::string> relays_;
};

// A STUN outcome with one public address: the NAT label "cone".
wan::StunProbeOutcome cone_outcome(std::uint16_t port = 40000);

}  // namespace quorvi::ffi::testing
