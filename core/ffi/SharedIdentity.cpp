#include "core/ffi/SharedIdentity.hpp"

#include "core/discovery/DiscoveryService.hpp"
#include "core/identity/IdentityLog.hpp"

#include <optional>
#include <thread>

namespace quorvi::ffi {

void SharedIdentity::save_soon() {
    std::lock_guard lock(writer_mutex);
    save_pending = true;
    if (!writer_running) start_writer_locked();
}

void SharedIdentity::save_later() {
    std::lock_guard lock(writer_mutex);
    unsaved = true;
}

void SharedIdentity::flush() {
    std::unique_lock lock(writer_mutex);
    if (unsaved) save_pending = true;
    // The save that writes every change made so far: the next to start when one is pending, else
    // the one under way (if any). A writer kept busy by later requests does not keep this waiting.
    const std::uint64_t covering = save_pending ? saves_started + 1 : saves_started;
    if (save_pending && !writer_running) start_writer_locked();
    save_done.wait(lock, [&] { return saves_finished >= covering; });
}

void SharedIdentity::start_writer_locked() {
    // A thread of its own: a save blocks on the disk, which the task pool's threads must not.
    // Without a thread the save happens here, late rather than never.
    try {
        std::thread(&SharedIdentity::run_writer, shared_from_this()).detach();
        writer_running = true;
    } catch (const std::exception&) {
        save_pending = false;
        unsaved = false;
        ++saves_started;
        save_once();
        ++saves_finished;
        save_done.notify_all();
    }
}

void SharedIdentity::run_writer() {
    std::unique_lock lock(writer_mutex);
    while (save_pending) {
        save_pending = false;
        unsaved = false;
        ++saves_started;
        lock.unlock();
        try {
            save_once();
        } catch (const std::exception&) {
            identity::log_warn("could not save the identity: out of memory");
        }
        lock.lock();
        ++saves_finished;
        save_done.notify_all();
    }
    writer_running = false;
}

void SharedIdentity::save_once() {
    std::lock_guard file_lock(file_mutex);
    std::optional<identity::DeviceIdentity> copy;
    {
        std::lock_guard lock(mutex);
        copy.emplace(identity);
    }
    auto saved = copy->persist_to_disk();
    {
        // The save merged the file's records into the copy: peers only the file had, and newer
        // copies of ours, come into memory. Changes made meanwhile stay (and are saved next).
        std::lock_guard lock(mutex);
        for (auto& [key, peer] : copy->trusted_peers) {
            auto [it, inserted] = identity.trusted_peers.try_emplace(key, peer);
            if (!inserted && it->second.last_connected_ms < peer.last_connected_ms) it->second = peer;
        }
    }
    if (!saved) identity::log_warn("could not save the identity: {}", saved.error().to_string());
}

DiscoverySlot::DiscoverySlot() = default;
DiscoverySlot::~DiscoverySlot() = default;

}  // namespace quorvi::ffi
