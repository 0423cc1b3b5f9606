/*
 * Advertises this device over multicast DNS and collects other devices into a peer table. Browsing
 * starts a detached thread that drains the browse stream, turns resolved services into peers and
 * removes those that go away. The thread shares ownership of the stream and the table, so neither
 * depends on the service object's lifetime. The registered name and the browsing flag share one
 * mutex, which is not held during calls to the daemon.
 */
#include "core/discovery/DiscoveryService.hpp"

#include "core/identity/IdentityLog.hpp"
#include "core/wan/LocalAddresses.hpp"

#include <fmt/format.h>

#include <system_error>
#include <thread>

namespace quorvi::discovery {
namespace {

// The length of the first `count` UTF-8 characters of `text` (lead bytes counted).
std::size_t utf8_prefix_length(std::string_view text, std::size_t count) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // UTF-8 continuation bytes have the form 10xxxxxx; any other byte starts a character.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // Stopping at the start of the next character keeps the cut from splitting one: for
            // "aéb" and a count of 2 the result is 3 bytes.
            if (chars == count) return i;
            ++chars;
        }
    }
    return text.size();
}

void browse_loop(std::shared_ptr<BrowseStream> stream, std::shared_ptr<PeerTable> peers,
                 std::optional<std::string> own_id, std::shared_ptr<spdlog::logger> log) {
    // Ends once the stream is ended and drained; until then the thread sleeps in the stream.
    while (auto event = stream->next()) {
        if (const auto* resolved = std::get_if<ResolvedService>(&*event)) {
            // Local addresses are read anew for each resolved service, so the dialling order
            // follows a change of network. Our own advertisement yields no peer here.
            auto peer = peer_from_service(*resolved, own_id, wan::local_private_ipv4s());
            if (!peer) continue;
            log->debug("Discovered Quorvi peer: {}", to_json(*peer));
            // The full name is the key under which a later removal, which carries no device id
            // here, finds the entry.
            peers->insert(std::move(*peer), resolved->full_name);
        } else if (const auto* removed = std::get_if<ServiceRemoved>(&*event)) {
            peers->remove(removed->full_name);
        }
    }
    log->warn("mDNS browse loop exited");
}

}  // namespace

std::string instance_name(std::string_view device_id) {
    // The id "a1b2c3d4e5" gives "quorvi-a1b2c3d4". Ids that share their first eight characters
    // share this name too, so the full id travels in the TXT data.
    return fmt::format("quorvi-{}", device_id.substr(0, utf8_prefix_length(device_id, 8)));
}

DiscoveryService::DiscoveryService(std::shared_ptr<MdnsDaemon> daemon)
    : daemon_(std::move(daemon)), peers_(std::make_shared<PeerTable>()) {}

Result<std::unique_ptr<DiscoveryService>> DiscoveryService::create(MdnsOptions options) {
    auto daemon = MdnsDaemon::create(std::move(options));
    if (!daemon) return fail(QuorviError::mdns(fmt::format("mdns daemon init failed: {}", daemon.error())));
    return std::unique_ptr<DiscoveryService>(new DiscoveryService(std::move(*daemon)));
}

DiscoveryService::~DiscoveryService() {
    std::optional<std::string> name;
    {
        std::lock_guard lock(registered_mutex_);
        // Taking the name out under the lock means only one caller gets to unregister it, and the
        // daemon is called after the lock is released.
        name = std::exchange(registered_name_, std::nullopt);
    }
    // The advertisement is withdrawn before the daemon is shut down, while it can still take the
    // request.
    if (name) daemon_->unregister(*name);
    daemon_->shutdown();
}

Result<void> DiscoveryService::advertise_ext(std::string_view device_id, std::string_view device_name,
                                             std::string_view os, std::uint16_t port, std::string_view device_code,
                                             std::string_view pk) {
    const std::string instance = instance_name(device_id);
    const std::string host = dns::Name{{instance, "local"}}.to_string();
    std::vector<TxtProperty> txt = {{"v", "1"}, {"id", std::string(device_id)}, {"name", std::string(device_name)},
                                    {"os", std::string(os)}};
    // Empty values are left out; a reader using peer_from_service gets an empty text for an absent
    // key all the same.
    if (!device_code.empty()) txt.emplace_back("code", std::string(device_code));
    if (!pk.empty()) txt.emplace_back("pk", std::string(pk));
    auto info = ServiceInfo::make(kServiceType, instance, host, port, std::move(txt));
    if (!info) return fail(QuorviError::mdns(fmt::format("service info failed: {}", info.error())));
    if (auto r = daemon_->register_service(*info); !r) {
        return fail(QuorviError::mdns(fmt::format("mdns register failed: {}", r.error())));
    }
    std::lock_guard lock(registered_mutex_);
    // Recorded only after registration succeeded, so a failed attempt leaves nothing new to
    // withdraw.
    registered_name_ = info->full_name().to_string();
    return ok();
}

void DiscoveryService::withdraw_advertisement() {
    std::optional<std::string> name;
    {
        std::lock_guard lock(registered_mutex_);
        // Clearing the name makes a second call, or the destructor after this one, skip the
        // unregistering.
        name = std::exchange(registered_name_, std::nullopt);
    }
    if (name) daemon_->unregister(*name);
}

bool DiscoveryService::is_browsing() const {
    std::lock_guard lock(registered_mutex_);
    return browsing_;
}

Result<void> DiscoveryService::start_browsing(std::optional<std::string> own_device_id) {
    auto stream = daemon_->browse(kServiceType);
    if (!stream) return fail(QuorviError::mdns(fmt::format("mdns browse failed: {}", stream.error())));
    try {
        // The thread gets its own shared pointers and no reference to this object, which is what
        // allows it to be detached.
        std::thread(browse_loop, *stream, peers_, std::move(own_device_id), identity::identity_logger()).detach();
    } catch (const std::system_error& e) {
        // No thread to drain it: the browse is ended rather than left filling its queue.
        (*stream)->end();
        return fail(QuorviError::mdns(fmt::format("mdns browse failed: {}", e.what())));
    }
    std::lock_guard lock(registered_mutex_);
    // Set only once the thread has started; both failure paths return before this and leave the
    // flag as it was.
    browsing_ = true;
    return ok();
}

std::optional<std::string> DiscoveryService::registered_name() const {
    std::lock_guard lock(registered_mutex_);
    // Returns a copy made under the lock, so a later withdrawal does not affect the caller's text.
    return registered_name_;
}

}  // namespace quorvi::discovery
