#pragma once

// A multicast DNS responder and browser on its own thread: it serves 224.0.0.251 and ff02::fb,
// port 5353, on every interface that is up, multicast-capable and not loopback (or on the named
// interfaces only), shares the port with other responders on the machine, and follows interface
// and address changes as the system reports them.

#include "core/discovery/BrowseStream.hpp"
#include "core/discovery/ServiceInfo.hpp"

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::discovery {

struct MdnsOptions {
    // Serve only these interfaces (by name); empty: every eligible interface.
    std::vector<std::string> interfaces;

    // The interfaces named in QUORVI_MDNS_INTERFACES (separated by commas or blanks).
    static MdnsOptions from_environment();
};

class MdnsDaemon {
public:
    // Opens the sockets, joins the groups and starts the thread. The sockets belong to the
    // network namespace of the calling thread, and so does the daemon's thread.
    static std::expected<std::shared_ptr<MdnsDaemon>, std::string> create(MdnsOptions options = {});
    ~MdnsDaemon();
    MdnsDaemon(const MdnsDaemon&) = delete;
    MdnsDaemon& operator=(const MdnsDaemon&) = delete;

    // Publishes a service (replacing one of the same full name) and announces it.
    std::expected<void, std::string> register_service(const ServiceInfo& service);
    // Withdraws a service: its goodbye goes out. Returns at once.
    void unregister(const std::string& full_name);
    // Starts a browse of a service type; its events arrive on the stream, which ends when the
    // daemon shuts down.
    std::expected<std::shared_ptr<BrowseStream>, std::string> browse(std::string_view type);
    // Sends the goodbyes of every registered service, ends every browse and stops the thread.
    // Returns in a bounded time whatever the thread still has queued: after a short grace the
    // thread's loop is stopped, and what it left (the goodbyes too) runs on the calling thread.
    void shutdown();

    struct Impl;

private:
    explicit MdnsDaemon(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorvi::discovery
