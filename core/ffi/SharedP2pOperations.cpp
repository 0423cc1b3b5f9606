/*
 * Hands out, warms up, refreshes and closes the one peer-to-peer endpoint of a directory. Two
 * locks divide the work: bind_lock is held across a whole bind or close, including its
 * suspensions, and entry_mutex only for short looks at the entry, with no co_await under it.
 * Acquiring reuses the entry if it fits or is leased; otherwise it takes the entry out, closes it,
 * binds anew and stores the result. Closing and resetting take the same bind_lock, so they wait
 * for a bind in progress.
 */
#include "core/ffi/SharedP2pOperations.hpp"

#include "core/ffi/SharedIdentity.hpp"
#include "core/ffi/SharedP2pState.hpp"
#include "core/p2p/EndpointLifecycle.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace quorvi::ffi {
namespace {

namespace asio = boost::asio;
using Endpoint = std::shared_ptr<p2p::EndpointLifecycle>;

// Returns a copy, so the binder can suspend without the identity's mutex being held.
identity::DeviceIdentity snapshot_of(SharedIdentity& shared) {
    std::lock_guard lock(shared.mutex);
    return shared.identity;
}

// The key of the settings in force; of the identity only its WAN settings are read.
RelayBindKey current_key(SharedIdentity& shared) {
    std::lock_guard lock(shared.mutex);
    return RelayBindKey::from_wan(shared.identity.wan_config);
}

// Meaningful for closing only under entry_mutex, where clients count their lease on an existing
// entry.
bool leased(const SharedP2pState& state) { return state.host_leases.load() > 0 || state.client_leases.load() > 0; }

// Drops an entry whose endpoint closed by itself. Called with entry_mutex held.
void drop_if_closed(SharedP2pState& state) {
    if (state.entry && state.entry->endpoint->is_closed()) state.entry.reset();
}

// Takes the entry out for closing. Called with entry_mutex held.
Endpoint take_for_closing(SharedP2pState& state) {
    // The entry must be present, as it is dereferenced unchecked. The caller closes the returned
    // endpoint after unlocking, since closing suspends.
    Endpoint endpoint = std::move(state.entry->endpoint);
    state.entry.reset();
    return endpoint;
}

void store(SharedP2pState& state, SharedP2pEntry entry) {
    std::lock_guard lock(state.entry_mutex);
    state.entry = std::move(entry);
}

}  // namespace

asio::awaitable<Result<SharedP2pClientAcquisition>> acquire_shared_p2p_for_client(std::shared_ptr<SharedP2pState> state,
                                                                                  std::shared_ptr<SharedIdentity> identity) {
    // Fast path: no asynchronous lock. The lease is counted while the entry is locked, so an
    // idle close cannot remove what was just leased.
    const RelayBindKey wanted = current_key(*identity);
    std::optional<SharedP2pClientAcquisition> reused;
    {
        std::lock_guard lock(state->entry_mutex);
        const auto& entry = state->entry;
        // An entry with an older key is passed over here even if leased; the slow path decides
        // whether to share or replace it.
        if (entry && !entry->endpoint->is_closed() && entry->bind_key == wanted) {
            reused.emplace(SharedP2pClientAcquisition{entry->endpoint, SharedP2pClientLease(state)});
        }
    }
    if (reused) co_return std::move(*reused);

    auto bind_guard = co_await state->bind_lock.lock();
    // The settings may have changed while we waited.
    identity::DeviceIdentity snapshot = snapshot_of(*identity);
    // Taken from the same snapshot the binder gets, so the stored key describes the endpoint even
    // if the settings change during the bind.
    const RelayBindKey key = RelayBindKey::from_wan(snapshot.wan_config);
    Endpoint to_close;
    {
        std::lock_guard lock(state->entry_mutex);
        drop_if_closed(*state);
        if (state->entry) {
            // Another caller may have bound a matching endpoint while this one waited. A leased
            // entry is shared despite a different key, because closing it would cut off its
            // holders.
            if (state->entry->bind_key == key || leased(*state)) {
                reused.emplace(SharedP2pClientAcquisition{state->entry->endpoint, SharedP2pClientLease(state)});
            } else {
                to_close = take_for_closing(*state);
            }
        }
    }
    if (reused) co_return std::move(*reused);
    // The old endpoint is fully closed before the new bind starts.
    if (to_close) co_await to_close->close();

    auto bound = co_await state->binder(std::move(snapshot), 0, false);
    // On failure the entry stays as left above: empty.
    if (!bound) co_return fail(std::move(bound.error()));
    // Counted before the entry is stored and with bind_guard still held, so no idle close can find
    // the new endpoint without a lease.
    SharedP2pClientLease lease(state);
    store(*state, SharedP2pEntry{bound->endpoint, key, bound->stun, 0});
    co_return SharedP2pClientAcquisition{std::move(bound->endpoint), std::move(lease)};
}

// The caller must already hold its host lease, since the result carries none and the reuse test
// below subtracts it.
asio::awaitable<Result<SharedP2pHostAcquisition>> acquire_shared_p2p_for_host(std::shared_ptr<SharedP2pState> state,
                                                                              std::shared_ptr<SharedIdentity> identity,
                                                                              std::uint16_t port) {
    auto bind_guard = co_await state->bind_lock.lock();
    identity::DeviceIdentity snapshot = snapshot_of(*identity);
    const RelayBindKey key = RelayBindKey::from_wan(snapshot.wan_config);
    std::optional<SharedP2pHostAcquisition> reused;
    Endpoint to_close;
    {
        std::lock_guard lock(state->entry_mutex);
        drop_if_closed(*state);
        if (state->entry) {
            const SharedP2pEntry& entry = *state->entry;
            // The caller's own host lease is one of host_leases.
            const bool reuse = state->client_leases.load() > 0 || state->host_leases.load() > 1 ||
                               (entry.bind_key == key && (port == 0 || port == entry.port));
            // Example: a client's bind stored port 0 and its lease is gone. A host asking for port
            // 4000 with the same key fails 4000 == 0 and gets a new endpoint; one asking for port
            // 0 keeps the old. If anyone else holds a lease, the entry is reused whatever its key
            // or port.
            if (reuse) {
                reused.emplace(SharedP2pHostAcquisition{entry.endpoint, entry.stun});
            } else {
                to_close = take_for_closing(*state);
            }
        }
    }
    if (reused) co_return std::move(*reused);
    if (to_close) co_await to_close->close();

    auto bound = co_await state->binder(std::move(snapshot), port, true);
    if (!bound) co_return fail(std::move(bound.error()));
    store(*state, SharedP2pEntry{bound->endpoint, key, bound->stun, port});
    co_return SharedP2pHostAcquisition{std::move(bound->endpoint), std::move(bound->stun)};
}

asio::awaitable<Result<Endpoint>> prewarm_shared_p2p_endpoint(std::shared_ptr<SharedP2pState> state,
                                                              std::shared_ptr<SharedIdentity> identity) {
    // Keys are not compared: a live endpoint with older relays counts as warm, and a later client
    // acquisition replaces it if nobody leases it.
    if (Endpoint live = state->current_live_endpoint()) co_return live;
    auto bind_guard = co_await state->bind_lock.lock();
    // Checked again because whoever held the lock may have just bound one.
    if (Endpoint live = state->current_live_endpoint()) co_return live;
    // A host takes its lease before it acquires, so its bind may still be to come; an endpoint
    // bound here on port 0 could be in the way of the port it wants.
    if (state->host_leases.load() > 0) co_return fail(QuorviError::wan(kHostBindInProgress));

    identity::DeviceIdentity snapshot = snapshot_of(*identity);
    const RelayBindKey key = RelayBindKey::from_wan(snapshot.wan_config);
    auto bound = co_await state->binder(std::move(snapshot), 0, false);
    if (!bound) co_return fail(std::move(bound.error()));
    // Replaces an entry whose endpoint closed by itself.
    store(*state, SharedP2pEntry{bound->endpoint, key, bound->stun, 0});
    co_return std::move(bound->endpoint);
}

void spawn_shared_p2p_prewarm(asio::io_context& io, std::shared_ptr<SharedP2pState> state,
                              std::shared_ptr<SharedIdentity> identity) noexcept {
    try {
        asio::co_spawn(
            io,
            [state = std::move(state), identity = std::move(identity)]() -> asio::awaitable<void> {
                auto warmed = co_await prewarm_shared_p2p_endpoint(state, identity);
                // The endpoint is already stored at this point, so the outcome of the wait is
                // ignored.
                if (warmed) (void)co_await (*warmed)->wait_online(kPrewarmOnlineWait);
            },
            asio::detached);
    } catch (...) {
        // Out of memory: the endpoint is bound at its first use instead.
    }
}

asio::awaitable<void> close_shared_p2p_if_idle(std::shared_ptr<SharedP2pState> state) {
    auto bind_guard = co_await state->bind_lock.lock();
    Endpoint to_close;
    {
        std::lock_guard lock(state->entry_mutex);
        // The check and the removal share one hold of entry_mutex with no gap between them: a
        // client on the fast path either leases first, and this returns, or finds no entry and
        // queues for bind_lock.
        if (leased(*state) || !state->entry) co_return;
        to_close = take_for_closing(*state);
    }
    co_await to_close->close();
}

void spawn_close_shared_p2p_if_idle(asio::io_context& io, std::shared_ptr<SharedP2pState> state) noexcept {
    try {
        asio::co_spawn(io, close_shared_p2p_if_idle(std::move(state)), asio::detached);
    } catch (...) {
        // Out of memory: the endpoint stays until the next close or the process ends.
    }
}

asio::awaitable<void> refresh_or_reset_shared_p2p_after_error(std::shared_ptr<SharedP2pState> state) {
    auto bind_guard = co_await state->bind_lock.lock();
    Endpoint to_refresh;
    Endpoint to_close;
    {
        std::lock_guard lock(state->entry_mutex);
        // At most one of the two endpoints gets set. A leased one stays in the entry and is only
        // told of a network change; an unleased one is removed, so the next acquisition binds
        // afresh. A leased entry that closed by itself is left for that acquisition to drop.
        if (leased(*state)) {
            if (state->entry && !state->entry->endpoint->is_closed()) to_refresh = state->entry->endpoint;
        } else if (state->entry) {
            to_close = take_for_closing(*state);
        }
    }
    if (to_refresh) co_await to_refresh->network_change();
    if (to_close) co_await to_close->close();
}

}  // namespace quorvi::ffi
