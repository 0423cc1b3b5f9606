// The application's table of dock-proxy channels, kept frames, window routes and early video, with
// no sockets: the proxies' connection server puts its channels here. One per application, held by
// the proxy manager.
//
// One mutex guards everything and is held only for table work: channels and notifiers are called
// after it is released. To keep each proxy's frames in order without calling a channel under the
// lock, an app key whose channel has a backlog (the frames kept for it while it was away, or a
// window's early frames at its binding) queues everything sent meanwhile behind that backlog; the
// thread that created the backlog hands it over until none is left.
#pragma once

#include "app/proxy/DockProxyIPCServerApi.hpp"
#include "app/support/Clock.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace quorvi::app {

class ProxyRouteTable final : public DockProxyIPCServerApi {
public:
    // Early buffers' ages on `clock`, which must outlive the table.
    explicit ProxyRouteTable(const SteadyClock& clock = SteadyClock::system()) : clock_(clock) {}
    ProxyRouteTable(const ProxyRouteTable&) = delete;
    ProxyRouteTable& operator=(const ProxyRouteTable&) = delete;
    // Closes every channel.
    ~ProxyRouteTable() override;

    void sendControl(const ParentToProxyControl& message, const std::string& appKey) override;
    void sendVideoPacket(SharedVideoPacket packet, const std::string& appKey,
                         const std::optional<std::string>& sessionID) override;
    bool forwardVideoPacketFast(const std::string& sessionID, const SharedVideoPacket& packet) override;
    VideoRouteOutcome routeVideoPacket(const std::string& sessionID, SharedVideoPacket packet) override;

    void bindWindowRoute(const std::string& sessionID, std::uint32_t windowID, const std::string& appKey) override;
    bool hasSeenVideo(const std::string& sessionID, std::uint32_t windowID) const override;
    void unbindWindowRoute(const std::string& sessionID, std::uint32_t windowID) override;
    void unbindAllRoutes(const std::string& sessionID) override;

    void setLocallyClosedWindows(const std::string& sessionID, std::set<std::uint32_t> windowIDs) override;
    bool hasEarlyVideo(const std::string& sessionID, std::uint32_t windowID) const override;
    void setEarlyVideoNotifier(const std::string& sessionID, std::function<void(std::uint32_t windowID)> notifier) override;

    void attachChannel(const std::string& appKey, std::shared_ptr<ChildChannel> channel, std::uint64_t generation,
                       std::int32_t pid) override;
    void detachChannel(const std::string& appKey, std::uint64_t generation) override;
    void detachChannel(const std::string& appKey, const ChildChannel& channel) override;
    void removeAppChannel(const std::string& appKey) override;
    bool hasChannel(const std::string& appKey) const override;
    std::optional<std::int32_t> childPID(const std::string& appKey) const override;
    void stop() override;

    ProxyRouteTableSnapshot snapshot() const override;

    // What one kept or early frame, and one early buffer, count against their limits.
    static std::size_t frameCost(const EncodedVideoPacket& packet);
    static constexpr std::size_t kEarlyBufferCost = 256;
    // A session at its early-frame limit makes room by dropping the early buffers of windows that
    // brought no frame for this long (a window the host stopped streaming before it was ever
    // bound), looking at most once per second.
    static constexpr Duration kEarlyStaleAfter = std::chrono::seconds(5);
    static constexpr Duration kEarlySweepInterval = std::chrono::seconds(1);

private:
    using Item = std::variant<ParentToProxyControl, SharedVideoPacket>;

    // A connected proxy. While `backlog` is set, everything for it goes to `queue`, which the
    // thread that set the flag hands to the channel.
    struct Outlet {
        std::shared_ptr<ChildChannel> channel;
        std::uint64_t generation = 0;
        std::int32_t pid = 0;
        bool backlog = false;
        bool gone = false;  // replaced or removed: its queue is no longer handed over
        std::vector<Item> queue;
    };

    struct KeptVideo {
        std::vector<SharedVideoPacket> frames;
        std::size_t bytes = 0;
    };

    struct Pending {
        std::vector<ParentToProxyControl> controls;
        std::unordered_map<std::uint32_t, KeptVideo> video;
    };

    struct EarlyBuffer {
        std::vector<SharedVideoPacket> frames;
        std::size_t bytes = 0;
        SteadyTime lastFrameAt{};
    };

    struct Session {
        std::unordered_map<std::uint32_t, std::string> routes;  // window id to app key
        std::unordered_set<std::uint32_t> seen;
        std::unordered_map<std::uint32_t, EarlyBuffer> early;
        std::size_t earlyBytes = 0;  // frames and buffers, as the limit counts them
        std::optional<SteadyTime> lastSweepAt;
        std::set<std::uint32_t> locallyClosed;
        std::function<void(std::uint32_t)> notifier;
    };

    // Under the lock: where an item for the app key goes. Returns the channel to send it to at
    // once; none when it was queued behind a backlog or kept for a proxy not connected.
    std::shared_ptr<ChildChannel> placeLocked(const std::string& appKey, Item&& item);
    void keepLocked(const std::string& appKey, Item&& item);
    void keepVideoLocked(KeptVideo& kept, SharedVideoPacket packet);
    // Takes the pending frames' bytes off the table's count (they are being dropped or sent).
    void forgetKeptLocked(const Pending& pending);
    void dropEarlyLocked(Session& session, std::uint32_t windowID);
    // Whether `bytes` more fit within the session's early-frame limit, stale buffers dropped first
    // if need be.
    bool earlyRoomLocked(Session& session, std::size_t bytes, SteadyTime now);
    // Drops a session's entry once nothing of it is left.
    void pruneLocked(const std::string& sessionID);
    // Without the lock: hands the outlet's queue to its channel until it is empty.
    void drain(const std::shared_ptr<Outlet>& outlet);
    static void send(ChildChannel& channel, const Item& item);

    const SteadyClock& clock_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<Outlet>> outlets_;
    std::unordered_map<std::string, Pending> pending_;
    std::size_t pendingVideoBytes_ = 0;
    std::unordered_map<std::string, Session> sessions_;
};

}  // namespace quorvi::app
