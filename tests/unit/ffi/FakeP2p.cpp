/*
 * Stands in for the peer-to-peer endpoint and the function that binds it, so tests can drive the
 * runtime without a network. Each call of the function from CountingBinder::binder() is recorded,
 * waits at a gate, and then either fails with a queued error or yields a new FakeP2pEndpoint.
 * Endpoints count what is asked of them, and their dials and accepts end in errors. Binder and
 * endpoints write to one EventLog, which shows the order of binds and closes across them. Tests
 * set up answers before the call that uses them, hold coroutines at gates, and wait on condition
 * variables for progress made on other threads.
 */
#include "tests/unit/ffi/FakeP2p.hpp"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/p2p/PolledAddressWatch.hpp"

namespace quorvi::ffi::testing {

void EventLog::add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
}

// Returns a copy, so a test can compare it while coroutines go on adding events.
std::vector<std::string> EventLog::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

bool FakeP2pEndpoint::is_closed() const noexcept {
    std::lock_guard lock(mutex_);
    return closed_;
}

boost::asio::awaitable<void> FakeP2pEndpoint::close() {
    {
        // Counted before the gate, so close_calls() shows a close that is still held back. The
        // guard's scope ends before the co_await: a std::mutex must be unlocked by the thread that
        // locked it, and the coroutine may resume on another.
        std::lock_guard lock(mutex_);
        ++close_calls_;
    }
    // Held back while a test holds the gate.
    (void)co_await close_gate.lock();
    {
        std::lock_guard lock(mutex_);
        // Checked after the gate because several closes may have waited there together. Only the
        // first logs an event; the others still count as calls.
        if (closed_) co_return;
        closed_ = true;
    }
    log_->add("closed " + std::to_string(serial_));
    changed_.notify_all();
}

boost::asio::awaitable<void> FakeP2pEndpoint::network_change() {
    std::lock_guard lock(mutex_);
    ++network_changes_;
    co_return;
}

// Ignores the timeout and reports online at once; the count and the wake-up serve
// wait_until_online_asked().
boost::asio::awaitable<bool> FakeP2pEndpoint::wait_online(std::chrono::milliseconds) {
    {
        std::lock_guard lock(mutex_);
        ++online_waits_;
    }
    changed_.notify_all();
    co_return true;
}

boost::asio::awaitable<Result<p2p::P2pConnection>> FakeP2pEndpoint::connect(wan::EndpointAddr) {
    // A copy of the pointer keeps the gate alive through the wait, even if hold_dials_with()
    // replaces it meanwhile.
    std::shared_ptr<async::AsyncMutex> gate;
    {
        std::lock_guard lock(mutex_);
        ++dials_;
        gate = dial_gate_;
    }
    // Announced before the gate, so wait_until_dialled() can return while the dial is still held.
    changed_.notify_all();
    if (gate) (void)co_await gate->lock();
    co_return fail(QuorviError::quic_connect("the fake endpoint reaches nobody"));
}

// The count is the total since the endpoint was made, not since this call. False means the timeout
// passed first.
bool FakeP2pEndpoint::wait_until_dialled(int count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return dials_ >= count; });
}

void FakeP2pEndpoint::hold_dials_with(std::shared_ptr<async::AsyncMutex> gate) {
    std::lock_guard lock(mutex_);
    dial_gate_ = std::move(gate);
}

int FakeP2pEndpoint::dials() const {
    std::lock_guard lock(mutex_);
    return dials_;
}

// Fails at once instead of waiting for an attempt, so an accept loop sees an error straight away.
boost::asio::awaitable<Result<p2p::P2pAttempt>> FakeP2pEndpoint::next_attempt() {
    co_return fail(QuorviError::wan("the fake endpoint accepts nothing"));
}

boost::asio::awaitable<Result<p2p::P2pConnection>> FakeP2pEndpoint::accept(p2p::P2pAttempt) {
    co_return fail(QuorviError::wan("the fake endpoint accepts nothing"));
}

boost::asio::awaitable<wan::EndpointAddr> FakeP2pEndpoint::own_address() {
    wan::EndpointAddr own;
    own.endpoint_id = id_;
    std::lock_guard lock(mutex_);
    for (const auto& url : relays_) {
        // A relay text that doesn't parse is left out without an error, so the address may list
        // fewer relays than set_relays() was given.
        if (auto parsed = wan::RelayUrl::parse(url)) own.relay_urls.push_back(std::move(*parsed));
    }
    own.direct_addrs = direct_;
    own.direct_addrs.insert(own.direct_addrs.end(), external_.begin(), external_.end());
    co_return own;
}

void FakeP2pEndpoint::set_external_addresses(std::vector<boost::asio::ip::udp::endpoint> external) {
    std::lock_guard lock(mutex_);
    external_ = std::move(external);
}

namespace {

// Looks at the fake's own address every 20 ms, as the real endpoint's watch does at its pace.
class FakeAddressWatch final : public p2p::AddressWatch {
public:
    explicit FakeAddressWatch(std::shared_ptr<FakeP2pEndpoint> endpoint) : endpoint_(std::move(endpoint)) {}

    // The first call answers at once, since last_ is empty; later calls answer only when the
    // address differs from the last one returned. Several changes within one 20 ms pause come out
    // as a single answer. Nullopt means the endpoint is closed or gone.
    boost::asio::awaitable<std::optional<wan::EndpointAddr>> next() override {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
        for (;;) {
            auto endpoint = endpoint_.lock();
            if (!endpoint || endpoint->is_closed()) co_return std::nullopt;
            auto now = co_await endpoint->own_address();
            if (!last_ || !p2p::same_address(*last_, now)) {
                last_ = now;
                co_return now;
            }
            // Drops the strong reference before the pause; kept, it would let a waiting watch hold
            // the endpoint alive.
            endpoint.reset();
            timer.expires_after(std::chrono::milliseconds(20));
            co_await timer.async_wait(boost::asio::use_awaitable);
        }
    }

private:
    std::weak_ptr<FakeP2pEndpoint> endpoint_;
    std::optional<wan::EndpointAddr> last_;
};

}  // namespace

std::shared_ptr<p2p::AddressWatch> FakeP2pEndpoint::watch_addresses() {
    // shared_from_this() needs an endpoint already owned by a shared_ptr, as those made in bind()
    // are.
    return std::make_shared<FakeAddressWatch>(shared_from_this());
}

void FakeP2pEndpoint::set_relays(std::vector<std::string> urls) {
    std::lock_guard lock(mutex_);
    relays_ = std::move(urls);
}

void FakeP2pEndpoint::set_direct(std::vector<boost::asio::ip::udp::endpoint> direct) {
    std::lock_guard lock(mutex_);
    direct_ = std::move(direct);
}

std::vector<boost::asio::ip::udp::endpoint> FakeP2pEndpoint::external() const {
    std::lock_guard lock(mutex_);
    return external_;
}

// Sets the flag alone: no close call is counted and no event is logged. A later close() is counted
// but then returns without an event.
void FakeP2pEndpoint::close_by_itself() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

int FakeP2pEndpoint::close_calls() const {
    std::lock_guard lock(mutex_);
    return close_calls_;
}

int FakeP2pEndpoint::network_changes() const {
    std::lock_guard lock(mutex_);
    return network_changes_;
}

int FakeP2pEndpoint::online_waits() const {
    std::lock_guard lock(mutex_);
    return online_waits_;
}

bool FakeP2pEndpoint::wait_until_closed(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return closed_; });
}

bool FakeP2pEndpoint::wait_until_online_asked(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return online_waits_ > 0; });
}

std::shared_ptr<CountingBinder> CountingBinder::make() { return std::make_shared<CountingBinder>(); }

P2pBinder CountingBinder::binder() {
    // Kept alive by the binder, which the registered states keep for the life of the process.
    return [self = shared_from_this()](identity::DeviceIdentity snapshot, std::uint16_t port, bool probe_relays) {
        return bind(self, std::move(snapshot), port, probe_relays);
    };
}

// Static, with self taken by value: the coroutine's frame owns the binder through every wait, even
// if the function object that started it is destroyed.
boost::asio::awaitable<Result<BoundP2pEndpoint>> CountingBinder::bind(std::shared_ptr<CountingBinder> self,
                                                                      identity::DeviceIdentity snapshot,
                                                                      std::uint16_t port, bool probe_relays) {
    std::size_t number = 0;
    {
        std::lock_guard lock(self->mutex_);
        // Recorded before the gate and before the outcome is known, so binds() includes calls that
        // are held or that fail.
        self->calls_.push_back(BindCall{RelayBindKey::from_wan(snapshot.wan_config), port, probe_relays});
        number = self->calls_.size();
    }
    self->log_->add("bind " + std::to_string(number));
    // Always a real wait, so concurrent acquisitions interleave as they would around a real bind.
    (void)co_await self->gate.lock();
    std::shared_ptr<FakeP2pEndpoint> endpoint;
    wan::StunProbeOutcome stun;
    {
        std::lock_guard lock(self->mutex_);
        // Each queued error fails one bind, oldest first, and is taken only after the gate. A
        // failed bind uses up a call number but no serial: if the first call fails, the second
        // logs "bind 2" and its endpoint later logs "closed 1".
        if (!self->failures_.empty()) {
            QuorviError error = std::move(self->failures_.front());
            self->failures_.pop_front();
            co_return fail(std::move(error));
        }
        // Serials start at 1, and the size is read before the push_back under the same lock, so
        // serial n sits at index n - 1.
        endpoint = std::make_shared<FakeP2pEndpoint>(static_cast<int>(self->endpoints_.size()) + 1, self->log_,
                                                     snapshot.p2p_secret.public_key());
        endpoint->set_relays(self->relays_);
        // The relays and the dial gate are handed over at this moment; changing them on the binder
        // later affects only endpoints bound afterwards.
        endpoint->hold_dials_with(self->dial_gate);
        self->endpoints_.push_back(endpoint);
        stun = self->stun_;
    }
    self->bound_.notify_all();
    co_return BoundP2pEndpoint{std::move(endpoint), std::move(stun)};
}

void CountingBinder::fail_next(QuorviError error) {
    std::lock_guard lock(mutex_);
    failures_.push_back(std::move(error));
}

void CountingBinder::set_relays(std::vector<std::string> urls) {
    std::lock_guard lock(mutex_);
    relays_ = std::move(urls);
}

void CountingBinder::set_stun(wan::StunProbeOutcome outcome) {
    std::lock_guard lock(mutex_);
    stun_ = std::move(outcome);
}

std::size_t CountingBinder::binds() const {
    std::lock_guard lock(mutex_);
    return calls_.size();
}

std::vector<BindCall> CountingBinder::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::shared_ptr<FakeP2pEndpoint> CountingBinder::endpoint(int serial) const {
    std::lock_guard lock(mutex_);
    // Serial 0, a negative one and one not yet bound all give null rather than an index out of
    // range.
    if (serial < 1 || static_cast<std::size_t>(serial) > endpoints_.size()) return nullptr;
    return endpoints_[serial - 1];
}

std::shared_ptr<FakeP2pEndpoint> CountingBinder::wait_for_endpoint(int serial, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The result of the wait is not used: the range check below turns a timeout into null.
    bound_.wait_for(lock, timeout, [&] { return endpoints_.size() >= static_cast<std::size_t>(serial); });
    if (serial < 1 || static_cast<std::size_t>(serial) > endpoints_.size()) return nullptr;
    return endpoints_[serial - 1];
}

// The external port equals the bound local port. The host facts test sets this outcome and expects
// the NAT label "cone" from it.
wan::StunProbeOutcome cone_outcome(std::uint16_t port) {
    wan::StunProbeOutcome outcome;
    outcome.external_addrs.emplace_back(boost::asio::ip::make_address_v4("100.64.0.9"), port);
    outcome.bound_v4_port = port;
    return outcome;
}

}  // namespace quorvi::ffi::testing
