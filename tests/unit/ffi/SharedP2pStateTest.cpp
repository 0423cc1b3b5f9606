// The shared peer-to-peer endpoint's lease rules, against a binder that counts its binds and
// endpoints that record what they are asked. Everything runs on an io_context the test drives.

#include "core/ffi/SharedIdentity.hpp"
#include "core/ffi/SharedP2pOperations.hpp"
#include "core/ffi/SharedP2pState.hpp"
#include "tests/unit/ffi/FakeP2p.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <exception>
#include <functional>
#include <optional>

namespace quorvi::ffi {
namespace {

namespace asio = boost::asio;
using namespace testing;
using Endpoint = std::shared_ptr<p2p::EndpointLifecycle>;

// Tests drive the coroutines by hand: start() puts a task on io_, and settle() runs until nothing
// more is ready. A task that waits for a lock or a gate simply stays unfinished, so the state
// halfway through can be checked without sleeping or timing.
class SharedP2pTest : public ::testing::Test {
protected:
    // The state binds through binder_, so each bind it makes is counted there. The identity is
    // generated without a directory.
    SharedP2pTest() {
        auto generated = identity::DeviceIdentity::generate("Leases");
        EXPECT_TRUE(generated);
        identity_ = std::make_shared<SharedIdentity>(std::move(*generated));
        state_ = std::make_shared<SharedP2pState>(binder_->binder());
    }

    // Runs every handler that is ready, and those they make ready, on this thread.
    void settle() {
        // poll() leaves the context stopped once it runs out of work, and a stopped context runs
        // nothing. Without the restart a second settle() would do nothing.
        io_.restart();
        io_.poll();
    }

    // Starts `task`; the returned slot holds its result once it has finished.
    template <typename T>
    std::shared_ptr<std::optional<T>> start(asio::awaitable<T> task) {
        // Shared between the caller and the coroutine, so either may outlive the other. An empty
        // optional means that the task has not finished.
        auto out = std::make_shared<std::optional<T>>();
        // Task and slot are passed as parameters because a coroutine keeps its parameters in its
        // own frame. Captures would belong to the lambda object, which is gone when start()
        // returns while the coroutine may still be waiting.
        auto store = [](asio::awaitable<T> t, std::shared_ptr<std::optional<T>> into) -> asio::awaitable<void> {
            into->emplace(co_await std::move(t));
        };
        // The rethrown exception leaves through poll() in settle(), so a task that throws fails
        // the test instead of ending unnoticed.
        asio::co_spawn(io_, store(std::move(task), out), [](std::exception_ptr error) {
            if (error) std::rethrow_exception(error);
        });
        return out;
    }

    // A task without a result reports through a flag, which stays false if it threw, because the
    // rethrow comes first.
    std::shared_ptr<bool> start(asio::awaitable<void> task) {
        auto done = std::make_shared<bool>(false);
        asio::co_spawn(io_, std::move(task), [done](std::exception_ptr error) {
            if (error) std::rethrow_exception(error);
            *done = true;
        });
        return done;
    }

    // For tasks that can finish without further help from the test. One that still waits after a
    // single settle() is an error, since its slot would be empty; a task meant to block goes
    // through start() instead.
    template <typename T>
    T run(asio::awaitable<T> task) {
        auto out = start(std::move(task));
        settle();
        if (!*out) throw std::runtime_error("task did not finish");
        return std::move(**out);
    }

    void run(asio::awaitable<void> task) {
        auto done = start(std::move(task));
        settle();
        if (!*done) throw std::runtime_error("task did not finish");
    }

    // The result carries a client lease for as long as the caller keeps it. A bare (void)client()
    // therefore binds an endpoint and leaves it idle, which many tests use as their starting
    // point. A refusal is thrown, so the call can be used inside an expression.
    SharedP2pClientAcquisition client() {
        auto acquired = run(acquire_shared_p2p_for_client(state_, identity_));
        if (!acquired) throw std::runtime_error(acquired.error().to_string());
        return std::move(*acquired);
    }

    // The acquisition itself adds no lease, so the tests create a SharedP2pHostLease before they
    // call this, as a host would hold one.
    SharedP2pHostAcquisition host(std::uint16_t port) {
        auto acquired = run(acquire_shared_p2p_for_host(state_, identity_, port));
        if (!acquired) throw std::runtime_error(acquired.error().to_string());
        return std::move(*acquired);
    }

    // Edits the settings in place under the identity's mutex. An endpoint that is already bound
    // keeps its old key; the change matters at the next acquisition.
    void change_wan(const std::function<void(identity::WanConfig&)>& change) {
        std::lock_guard lock(identity_->mutex);
        change(identity_->identity.wan_config);
    }

    // The key that a bind with the present settings would get. Compared with entry_key(), it tells
    // whether the bound endpoint is out of date.
    RelayBindKey current_key() {
        std::lock_guard lock(identity_->mutex);
        return RelayBindKey::from_wan(identity_->identity.wan_config);
    }

    // The key the present entry was bound with, copied under the entry's mutex, or nullopt when
    // there is no entry.
    std::optional<RelayBindKey> entry_key() {
        std::lock_guard lock(state_->entry_mutex);
        if (!state_->entry) return std::nullopt;
        return state_->entry->bind_key;
    }

    asio::io_context io_;
    std::shared_ptr<CountingBinder> binder_ = CountingBinder::make();
    std::shared_ptr<SharedIdentity> identity_;
    std::shared_ptr<SharedP2pState> state_;
};

// Appends rather than assigns, so each call gives a token that differs from the one before, and
// with it a different key.
void change_token(identity::WanConfig& wan) { wan.relay_auth_token += "-new"; }

TEST_F(SharedP2pTest, TwoClientAcquisitionsAtOnceBindOnce) {
    // While the test holds the gate, a bind is counted but cannot finish, which leaves the first
    // acquisition inside the binder with the bind lock taken.
    auto held = binder_->gate.try_lock();
    auto first = start(acquire_shared_p2p_for_client(state_, identity_));
    auto second = start(acquire_shared_p2p_for_client(state_, identity_));
    settle();
    EXPECT_EQ(binder_->binds(), 1u);
    EXPECT_FALSE(*first);
    EXPECT_FALSE(*second) << "the second waits for the bind lock";

    // Unlocking only makes the waiting bind ready; the handlers run in the settle() that follows.
    held->unlock();
    settle();
    ASSERT_TRUE(*first && **first);
    ASSERT_TRUE(*second && **second);
    // When the second acquisition gets the bind lock, it finds the endpoint the first one bound
    // and takes it instead of binding again.
    EXPECT_EQ(binder_->binds(), 1u);
    EXPECT_EQ((**first)->endpoint, binder_->endpoint(1));
    EXPECT_EQ((**second)->endpoint, binder_->endpoint(1));
    EXPECT_EQ(state_->client_leases.load(), 2u);
    const BindCall call = binder_->calls().at(0);
    EXPECT_EQ(call.port, 0);
    // A client takes any port and skips the relay probe; a host bind asks for its own port and
    // does probe.
    EXPECT_FALSE(call.probe_relays);
    EXPECT_EQ(call.key, current_key());

    // Emptying the slots destroys the acquisitions and with them their leases, so the count goes
    // from 2 to 0.
    first->reset();
    second->reset();
    EXPECT_EQ(state_->client_leases.load(), 0u);
    EXPECT_FALSE(binder_->endpoint(1)->is_closed()) << "dropping a lease closes nothing";
}

// Settings that do not change the key keep the endpoint: the coordination address, and blanks
// around the relay address and token.
TEST_F(SharedP2pTest, AClientReusesAnEndpointOfTheSameKey) {
    change_wan([](identity::WanConfig& wan) {
        wan.relay_url = "https://100.64.1.2";
        wan.relay_auth_token = "t0k";
    });
    // Only the endpoint is kept, and the lease goes with the temporary. With no lease to protect
    // the endpoint, a changed key would make the next client() rebind, so reuse below can only
    // mean that the keys are equal.
    const Endpoint bound = client().endpoint;
    const std::function<void(identity::WanConfig&)> changes[] = {
        [](identity::WanConfig&) {},
        [](identity::WanConfig& wan) { wan.coord_url = "https://100.64.9.9"; },
        [](identity::WanConfig& wan) { wan.relay_url = "  https://100.64.1.2\t"; },
        [](identity::WanConfig& wan) { wan.relay_auth_token = " t0k\n"; },
    };
    // The changes add up: the padded relay address is still in place when the padded token is
    // tried.
    for (const auto& change : changes) {
        change_wan(change);
        auto again = client();
        EXPECT_EQ(again.endpoint, bound);
    }
    EXPECT_EQ(binder_->binds(), 1u);
    EXPECT_EQ(state_->client_leases.load(), 0u);
}

TEST_F(SharedP2pTest, ADifferentKeyWithNoLeaseClosesTheOldEndpointFirstThenBinds) {
    (void)client();
    auto old = binder_->endpoint(1);
    change_wan(change_token);
    // Holding this gate stops the close halfway, which makes it visible whether the new bind waits
    // for it.
    auto closing = old->close_gate.try_lock();
    auto acquired = start(acquire_shared_p2p_for_client(state_, identity_));
    settle();
    EXPECT_EQ(old->close_calls(), 1);
    EXPECT_EQ(binder_->binds(), 1u) << "no bind before the old endpoint has finished closing";
    // The old endpoint stops being offered as soon as its close begins, not when it ends.
    EXPECT_FALSE(state_->has_live_endpoint());

    closing->unlock();
    settle();
    ASSERT_TRUE(*acquired && **acquired);
    EXPECT_TRUE(old->is_closed());
    EXPECT_EQ((**acquired)->endpoint, binder_->endpoint(2));
    // The order matters as much as the count: the first endpoint has finished closing before the
    // second bind begins.
    EXPECT_EQ(binder_->events(), (std::vector<std::string>{"bind 1", "closed 1", "bind 2"}));
    EXPECT_EQ(binder_->calls().at(1).key, current_key());
    EXPECT_EQ(entry_key(), current_key());
}

TEST_F(SharedP2pTest, ADifferentKeyWhileALeaseIsHeldReusesUntilIdle) {
    auto session = client();
    change_wan(change_token);
    auto second = client();
    EXPECT_EQ(second.endpoint, session.endpoint) << "an endpoint in use keeps its settings";
    EXPECT_EQ(state_->client_leases.load(), 2u);
    // The entry still has the key of its own bind, so a later acquisition can notice the
    // difference once the leases are gone.
    EXPECT_NE(entry_key(), current_key());
    EXPECT_EQ(binder_->binds(), 1u);

    // Once the last lease is gone the next acquisition closes it and binds with the new settings.
    { auto dropped = std::move(session); }
    { auto dropped = std::move(second); }
    // Each block above moves an acquisition into a local that ends at once, so no lease is left
    // and the different key now leads to a rebind.
    auto fresh = client();
    EXPECT_TRUE(binder_->endpoint(1)->is_closed());
    EXPECT_EQ(fresh.endpoint, binder_->endpoint(2));
    EXPECT_EQ(entry_key(), current_key());
}

TEST_F(SharedP2pTest, HostAcquisitionReusesOrRebindsByItsRules) {
    enum class Bound { ByClient, ByHostOn40001 };
    // The rows follow one rule: a host rebinds only if no other lease is held and either the key
    // or the port differs. Port 0 accepts whatever port is bound. For example, 40002 against an
    // endpoint on 40001 rebinds with no other lease, but reuses it when another host holds one.
    const struct {
        const char* name;
        Bound bound;
        bool key_changed;
        int client_leases;
        int other_host_leases;
        std::uint16_t port;
        bool rebinds;
    } cases[] = {
        {"any port, equal key, client's endpoint", Bound::ByClient, false, 0, 0, 0, false},
        {"another port, no other lease", Bound::ByClient, false, 0, 0, 40001, true},
        {"different key, no other lease", Bound::ByClient, true, 0, 0, 0, true},
        {"different key, a client lease held", Bound::ByClient, true, 1, 0, 40001, false},
        {"another port, another host's lease", Bound::ByHostOn40001, false, 0, 1, 40002, false},
        {"different key, another host's lease", Bound::ByHostOn40001, true, 0, 1, 40001, false},
        {"the same port, equal key", Bound::ByHostOn40001, false, 0, 0, 40001, false},
        {"any port, equal key, host's endpoint", Bound::ByHostOn40001, false, 0, 0, 0, false},
        {"another port, equal key", Bound::ByHostOn40001, false, 0, 0, 40002, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own binder and state, so the endpoint numbers and bind counts start
        // again from 1.
        auto binder = CountingBinder::make();
        state_ = std::make_shared<SharedP2pState>(binder->binder());
        // The first bind reports 1111 and a later one would report 2222, so the outcome handed
        // back tells which bind it came from.
        binder->set_stun(cone_outcome(1111));
        if (c.bound == Bound::ByClient) {
            (void)client();
        } else {
            // This lease ends with its block, so the first host no longer counts when the case
            // adds its own leases.
            SharedP2pHostLease first_host(state_);
            (void)host(40001);
        }
        binder->set_stun(cone_outcome(2222));
        if (c.key_changed) change_wan(change_token);
        std::vector<SharedP2pClientLease> clients;
        // Leases made directly on the state raise the count without an acquisition, which could
        // itself change the endpoint.
        for (int i = 0; i < c.client_leases; ++i) clients.emplace_back(state_);
        std::vector<SharedP2pHostLease> hosts;
        for (int i = 0; i < c.other_host_leases; ++i) hosts.emplace_back(state_);

        // The acquiring host already holds this lease, so one host lease alone must not count as
        // another user. In the cases with another host the count is 2.
        SharedP2pHostLease own(state_);
        auto acquired = host(c.port);
        auto old = binder->endpoint(1);
        if (c.rebinds) {
            EXPECT_TRUE(old->is_closed());
            ASSERT_EQ(binder->binds(), 2u);
            EXPECT_EQ(acquired.endpoint, binder->endpoint(2));
            EXPECT_EQ(acquired.stun, cone_outcome(2222));
            EXPECT_EQ(binder->calls()[1].port, c.port);
            EXPECT_TRUE(binder->calls()[1].probe_relays);
            EXPECT_EQ(entry_key(), current_key());
        } else {
            EXPECT_FALSE(old->is_closed());
            EXPECT_EQ(binder->binds(), 1u);
            EXPECT_EQ(acquired.endpoint, old);
            EXPECT_EQ(acquired.stun, cone_outcome(1111)) << "the outcome of the endpoint's own bind";
        }
        // The next case starts from the original settings.
        change_wan([](identity::WanConfig& wan) { wan.relay_auth_token.clear(); });
    }
}

TEST_F(SharedP2pTest, AHostBindAsksForItsPortAndProbesRelays) {
    SharedP2pHostLease lease(state_);
    binder_->set_stun(cone_outcome(39482));
    auto acquired = host(39482);
    ASSERT_EQ(binder_->binds(), 1u);
    EXPECT_EQ(binder_->calls()[0].port, 39482);
    EXPECT_TRUE(binder_->calls()[0].probe_relays);
    EXPECT_EQ(acquired.stun, cone_outcome(39482));
    EXPECT_EQ(state_->cached_stun_outcome(), cone_outcome(39482));
    // The single host lease is the one created at the top of this test.
    EXPECT_EQ(state_->host_leases.load(), 1u);
    EXPECT_EQ(state_->client_leases.load(), 0u) << "the host acquisition adds no lease";
}

// An endpoint that closed by itself stays in place until the next acquisition, which drops it
// without closing it again and binds anew.
TEST_F(SharedP2pTest, AnEndpointClosedInPlace) {
    // Each function returns only the endpoint, so its lease is gone on return. They read state_
    // when called and so use the state made for the current round.
    const std::function<Endpoint()> acquisitions[] = {
        [this] { return client().endpoint; },
        [this] {
            SharedP2pHostLease lease(state_);
            return host(0).endpoint;
        },
        [this] {
            auto warmed = run(prewarm_shared_p2p_endpoint(state_, identity_));
            return warmed ? *warmed : nullptr;
        },
    };
    for (std::size_t i = 0; i < std::size(acquisitions); ++i) {
        SCOPED_TRACE(i);
        auto binder = CountingBinder::make();
        state_ = std::make_shared<SharedP2pState>(binder->binder());
        binder->set_stun(cone_outcome(1111));
        (void)client();
        binder->set_stun(cone_outcome(2222));
        auto old = binder->endpoint(1);
        // The entry stays although its endpoint is closed, so the live checks below say no while
        // the cached outcome is still there.
        old->close_by_itself();
        EXPECT_FALSE(state_->has_live_endpoint());
        EXPECT_EQ(state_->current_live_endpoint(), nullptr);
        EXPECT_EQ(state_->cached_stun_outcome(), cone_outcome(1111)) << "the old outcome stays cached";

        const Endpoint next = acquisitions[i]();
        EXPECT_EQ(binder->binds(), 2u);
        EXPECT_EQ(next, binder->endpoint(2));
        // No close was asked of an endpoint that had already closed by itself; it is only
        // replaced.
        EXPECT_EQ(old->close_calls(), 0);
        EXPECT_TRUE(state_->has_live_endpoint());
        EXPECT_EQ(state_->cached_stun_outcome(), cone_outcome(2222));
    }
}

TEST_F(SharedP2pTest, EmptyStateAnswersNothing) {
    EXPECT_FALSE(state_->has_live_endpoint());
    EXPECT_EQ(state_->current_live_endpoint(), nullptr);
    EXPECT_EQ(state_->cached_stun_outcome(), std::nullopt);
}

TEST_F(SharedP2pTest, PrewarmBindsOnceAndIsRefusedWhileTheHostBinds) {
    {
        SharedP2pHostLease lease(state_);
        // A host lease with no live endpoint counts as a host about to bind. The prewarm is
        // refused as an error value before it reaches the binder.
        auto refused = run(prewarm_shared_p2p_endpoint(state_, identity_));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), QuorviError::wan(kHostBindInProgress));
        EXPECT_EQ(binder_->binds(), 0u);
    }
    auto warmed = run(prewarm_shared_p2p_endpoint(state_, identity_));
    ASSERT_TRUE(warmed);
    EXPECT_EQ(*warmed, binder_->endpoint(1));
    EXPECT_EQ(binder_->calls().at(0).port, 0);
    EXPECT_FALSE(binder_->calls().at(0).probe_relays);
    EXPECT_EQ(state_->client_leases.load(), 0u) << "a prewarm holds no lease";

    // A live endpoint is handed out, also while a host lease is held.
    SharedP2pHostLease lease(state_);
    // The refusal above concerns only a new bind. Here an endpoint is already live, so the host
    // lease does not matter.
    auto again = run(prewarm_shared_p2p_endpoint(state_, identity_));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, binder_->endpoint(1));
    EXPECT_EQ(binder_->binds(), 1u);
}

TEST_F(SharedP2pTest, SpawnedPrewarmWaitsForTheEndpointToComeOnline) {
    {
        SharedP2pHostLease lease(state_);
        // A spawned prewarm hands nothing back, so its effect can be seen only through the binder
        // and the state.
        spawn_shared_p2p_prewarm(io_, state_, identity_);
        settle();
        EXPECT_EQ(binder_->binds(), 0u) << "the refusal is dropped";
    }
    spawn_shared_p2p_prewarm(io_, state_, identity_);
    settle();
    ASSERT_EQ(binder_->binds(), 1u);
    EXPECT_EQ(binder_->endpoint(1)->online_waits(), 1);
    EXPECT_TRUE(state_->has_live_endpoint());

    // Closing the present endpoint in place forces the next prewarm to bind, and that bind is set
    // to fail.
    binder_->fail_next(QuorviError::wan("bind failed"));
    binder_->endpoint(1)->close_by_itself();
    spawn_shared_p2p_prewarm(io_, state_, identity_);
    settle();
    // A failed attempt counts as a bind too, so the count reaches 2 without a second endpoint.
    EXPECT_EQ(binder_->binds(), 2u);
    EXPECT_FALSE(state_->has_live_endpoint()) << "the error is dropped";
}

TEST_F(SharedP2pTest, CloseIfIdleLeavesLeasedEndpointsAlone) {
    const struct {
        const char* name;
        int clients;
        int hosts;
    } cases[] = {{"no lease", 0, 0}, {"a client lease", 1, 0}, {"a host lease", 0, 1}, {"both", 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto binder = CountingBinder::make();
        state_ = std::make_shared<SharedP2pState>(binder->binder());
        binder->set_stun(cone_outcome());
        (void)client();
        std::optional<SharedP2pClientLease> client_lease;
        if (c.clients > 0) client_lease.emplace(state_);
        std::optional<SharedP2pHostLease> host_lease;
        if (c.hosts > 0) host_lease.emplace(state_);

        run(close_shared_p2p_if_idle(state_));
        // Either kind of lease is enough to keep the endpoint, so only the first case closes it.
        const bool idle = c.clients == 0 && c.hosts == 0;
        EXPECT_EQ(binder->endpoint(1)->is_closed(), idle);
        EXPECT_EQ(state_->has_live_endpoint(), !idle);
        EXPECT_EQ(state_->cached_stun_outcome().has_value(), !idle) << "a close empties the entry";
    }
    // Nothing bound: nothing to do.
    state_ = std::make_shared<SharedP2pState>(binder_->binder());
    // The cases above used binders of their own, so binder_ has not been asked for anything and
    // its count must stay 0.
    run(close_shared_p2p_if_idle(state_));
    EXPECT_EQ(binder_->binds(), 0u);
}

TEST_F(SharedP2pTest, CloseWaitsForABindInProgressAndSeesItsLease) {
    auto held = binder_->gate.try_lock();
    // The order of the two starts matters: the acquisition takes the bind lock first and stops at
    // the gate, and the close queues behind it.
    auto acquired = start(acquire_shared_p2p_for_client(state_, identity_));
    auto closed = start(close_shared_p2p_if_idle(state_));
    settle();
    EXPECT_FALSE(*closed) << "the close waits for the bind lock";
    held->unlock();
    settle();
    ASSERT_TRUE(*acquired && **acquired);
    EXPECT_TRUE(*closed);
    // This holds only if the lease is counted before the bind lock is released. Otherwise the
    // close, next in line, could find no lease and close the endpoint just handed out.
    EXPECT_FALSE(binder_->endpoint(1)->is_closed()) << "the acquirer's lease keeps it";
}

TEST_F(SharedP2pTest, RefreshWithALeaseResetWithout) {
    // With a lease and a live endpoint: only the network-change notice.
    auto session = client();
    auto first = binder_->endpoint(1);
    run(refresh_or_reset_shared_p2p_after_error(state_));
    EXPECT_EQ(first->network_changes(), 1);
    EXPECT_FALSE(first->is_closed());
    EXPECT_TRUE(state_->has_live_endpoint());

    // With a lease and an endpoint closed in place: nothing.
    first->close_by_itself();
    run(refresh_or_reset_shared_p2p_after_error(state_));
    // The count is still 1 from the first call, so a closed endpoint gets no notice, and its entry
    // is left for the next acquisition to replace.
    EXPECT_EQ(first->network_changes(), 1);
    EXPECT_TRUE(state_->cached_stun_outcome().has_value());
    { auto dropped = std::move(session); }

    // Without a lease: the endpoint is closed and the entry cleared; the next acquisition binds.
    auto second = client().endpoint;
    // The first endpoint had closed in place, so this acquisition bound a second one. Its lease
    // ended with the statement, which makes the following call take the path without a lease.
    EXPECT_EQ(second, binder_->endpoint(2));
    run(refresh_or_reset_shared_p2p_after_error(state_));
    EXPECT_TRUE(binder_->endpoint(2)->is_closed());
    EXPECT_EQ(binder_->endpoint(2)->network_changes(), 0);
    EXPECT_EQ(state_->cached_stun_outcome(), std::nullopt);
    const Endpoint third = client().endpoint;
    EXPECT_EQ(third, binder_->endpoint(3));
}

TEST_F(SharedP2pTest, AFailedBindComesBackUnchangedAndLeavesTheEntryEmpty) {
    (void)client();
    // The new key makes the next acquisition close the idle endpoint before it binds. When that
    // bind then fails, there is nothing to fall back to and the entry stays empty.
    change_wan(change_token);
    const QuorviError error = QuorviError::wan("relay unreachable");
    binder_->fail_next(error);
    auto failed = run(acquire_shared_p2p_for_client(state_, identity_));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), error);
    EXPECT_TRUE(binder_->endpoint(1)->is_closed()) << "the old one was removed for the rebind";
    EXPECT_FALSE(state_->has_live_endpoint());
    EXPECT_EQ(state_->cached_stun_outcome(), std::nullopt);
    // A failed acquisition must not leave a lease behind, or the endpoint bound later would never
    // count as idle.
    EXPECT_EQ(state_->client_leases.load(), 0u);

    SharedP2pHostLease lease(state_);
    binder_->fail_next(error);
    auto host_failed = run(acquire_shared_p2p_for_host(state_, identity_, 40001));
    ASSERT_FALSE(host_failed);
    EXPECT_EQ(host_failed.error(), error);
    EXPECT_EQ(state_->cached_stun_outcome(), std::nullopt);

    // The next acquisition tries again, and the bind lock was given back each time.
    auto retried = client();
    EXPECT_EQ(retried.endpoint, binder_->endpoint(2));
    // Failed binds are counted but produce no endpoint: the binds are the first, two failures and
    // the retry, while the retry's endpoint is only number 2.
    EXPECT_EQ(binder_->binds(), 4u);
}

// Many threads acquiring, dropping, closing when idle and resetting at once: an endpoint is
// never closed under a lease holder, and every task ends.
TEST_F(SharedP2pTest, ConcurrentUseNeverClosesALeasedEndpoint) {
    asio::thread_pool pool(4);
    std::atomic<int> closed_under_lease{0};
    std::atomic<int> ended{0};
    constexpr int kClients = 200;
    constexpr int kClosers = 60;
    for (int i = 0; i < kClients + kClosers; ++i) {
        auto task = [this, i, &closed_under_lease]() -> asio::awaitable<void> {
            // Picks i = 3, 7, ... 239, which makes 60 tasks and leaves 200 of the 260 as clients.
            // The test on i % 8 splits the 60 evenly, 30 closing when idle and 30 refreshing or
            // resetting.
            if (i % 4 == 3 && i < kClosers * 4) {
                if (i % 8 == 3) {
                    co_await close_shared_p2p_if_idle(state_);
                } else {
                    co_await refresh_or_reset_shared_p2p_after_error(state_);
                }
                co_return;
            }
            auto acquired = co_await acquire_shared_p2p_for_client(state_, identity_);
            if (!acquired) co_return;
            for (int step = 0; step < 3; ++step) {
                // The lease is held for the whole loop, so an endpoint found closed here was
                // closed under its holder.
                if (acquired->endpoint->is_closed()) closed_under_lease.fetch_add(1);
                // Posting gives the thread back between two looks, so closers and other clients
                // can run while this lease is held.
                co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            }
        };
        // co_spawn keeps the function object, and with it the captures, alive while it runs.
        asio::co_spawn(pool, std::move(task), [&ended](std::exception_ptr) { ended.fetch_add(1); });
    }
    // Returns once the pool has no work left, so the counters read below are final.
    pool.join();
    EXPECT_EQ(ended.load(), kClients + kClosers);
    EXPECT_EQ(closed_under_lease.load(), 0);
    EXPECT_EQ(state_->client_leases.load(), 0u);
    EXPECT_GE(binder_->binds(), 1u);
    // The bind lock is free again.
    EXPECT_TRUE(state_->bind_lock.try_lock());
}

TEST_F(SharedP2pTest, LeasesCountWhileTheyLive) {
    {
        SharedP2pClientLease a(state_);
        SharedP2pClientLease b(state_);
        SharedP2pHostLease h(state_);
        EXPECT_EQ(state_->client_leases.load(), 2u);
        EXPECT_EQ(state_->host_leases.load(), 1u);
        // The moved-from lease gives up its share, so the count stays at 2, and a must not lower
        // it again when the block ends.
        SharedP2pClientLease moved(std::move(a));
        EXPECT_EQ(state_->client_leases.load(), 2u) << "a move hands the lease on";
        // The lease b held before is released and the one from moved takes its place, which brings
        // the count from 2 to 1.
        b = std::move(moved);
        EXPECT_EQ(state_->client_leases.load(), 1u) << "the lease assigned over is dropped";
        // The optional takes over h, so reset() brings the host count to 0 while h itself is still
        // in scope.
        std::optional<SharedP2pHostLease> slot(std::move(h));
        slot.reset();
        EXPECT_EQ(state_->host_leases.load(), 0u);
    }
    EXPECT_EQ(state_->client_leases.load(), 0u);
    // Only the fixture's own pointer is left; a lease that kept its reference after a move or an
    // end would raise this number.
    EXPECT_EQ(state_.use_count(), 1) << "leases let go of the state";
}

}  // namespace
}  // namespace quorvi::ffi
