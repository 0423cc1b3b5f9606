#pragma once

// The per-directory parts that every runtime of one configuration directory shares: the
// identity with its trust list, the multicast DNS discovery slot, and the state of the shared
// peer-to-peer endpoint.

#include "core/identity/DeviceIdentity.hpp"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace quorvi::discovery {
class DiscoveryService;
}

namespace quorvi::ffi {

// The directory's shared peer-to-peer endpoint (SharedP2pState.hpp).
class SharedP2pState;

// The directory's identity, guarded by its lock, and its one background writer.
//
// Saving reads, merges and fsyncs the file, which takes milliseconds; the admission of a client
// must not wait for it. An admission changes the identity in memory under `mutex` and asks the
// writer to save: one save covers every change made before it started, and at most one more is
// pending behind it. A change worth keeping but not worth a write (a returning client's
// last-connected time) waits for the next save or for flush().
//
// Locks: `file_mutex` is held by whoever writes the file (the writer, and callers that save
// directly, such as removing a trusted peer) and is always taken before `mutex`; the writer
// holds `mutex` only to copy the identity and to take back what the file added.
struct SharedIdentity : std::enable_shared_from_this<SharedIdentity> {
    explicit SharedIdentity(identity::DeviceIdentity loaded) : identity(std::move(loaded)) {}

    std::mutex file_mutex;
    std::mutex mutex;
    identity::DeviceIdentity identity;

    // Has the writer save soon, off the caller's thread. Call without holding `mutex`.
    void save_soon();
    // Marks a change that the next save (or flush) writes; starts no write of its own.
    void save_later();
    // Saves what is not on disk yet and waits until that save is done; saves asked for meanwhile
    // (by other threads) do not hold it up. Call without holding either lock.
    void flush();

private:
    void start_writer_locked();
    void run_writer();
    void save_once();

    std::mutex writer_mutex;
    std::condition_variable save_done;
    bool save_pending = false;  // a save was asked for and has not started
    bool unsaved = false;       // a change waits for the next save
    bool writer_running = false;
    std::uint64_t saves_started = 0;
    std::uint64_t saves_finished = 0;
};

// The directory's multicast DNS service, created on demand; at most one.
struct DiscoverySlot {
    DiscoverySlot();
    ~DiscoverySlot();

    std::mutex mutex;
    std::unique_ptr<discovery::DiscoveryService> service;
};

}  // namespace quorvi::ffi
