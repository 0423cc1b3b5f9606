// The application's side of the dock proxies' connections as the client sessions and the proxy
// manager use it: channels by app key, frames kept for proxies that have not connected yet, the
// route of every remote window of every session to the proxy that shows it, and the video of
// windows that have no route yet. Every operation may be called from any thread.
//
// A route key is "<session id>::<window id in decimal>"; an app key "<session id>::<dock key>".
#pragma once

#include "app/proxy/ChildChannel.hpp"
#include "app/proxy/ParentToProxyControl.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quorvi::app {

// What became of a frame given to routeVideoPacket.
enum class VideoRouteOutcome {
    routed,          // along its route (to the proxy, or kept for it until it connects)
    held,            // kept in its window's early buffer, which already existed
    heldFirst,       // kept in a new early buffer: the session's early-video notifier was told
    dropped,         // a locally closed window, or the session's early frames are at their limit
};

// The table's contents, for the test hook's dump.
struct ProxyRouteTableSnapshot {
    struct Pending {
        std::vector<std::string> controls;  // kind names, in order
        // Window id to its kept frames in order: (timestamp in microseconds, flags).
        std::map<std::uint32_t, std::vector<std::pair<std::uint64_t, std::uint8_t>>> video;
    };
    std::map<std::string, std::string> routes;                   // route key to app key
    std::set<std::string> seen;                                  // route keys that carried video
    std::map<std::string, std::vector<std::uint64_t>> early;     // route key to timestamps, in order
    std::map<std::string, Pending> pending;                      // by app key
    std::set<std::string> channels;                              // app keys with a channel
};

class DockProxyIPCServerApi {
public:
    // Frames kept per app key until its proxy connects: the first 256 control messages; per window
    // up to 120 frames, restarted by every keyframe. Kept frames of all app keys together take at
    // most 256 MiB; frames that do not fit are dropped.
    static constexpr std::size_t kPendingControlLimit = 256;
    static constexpr std::size_t kPendingVideoLimit = 120;
    static constexpr std::size_t kPendingVideoBytes = 256u << 20;
    // Early video (frames of a window of a session without a route): per window up to 60 frames,
    // restarted by every keyframe; per session at most 64 MiB, after which frames that do not fit
    // are dropped.
    static constexpr std::size_t kEarlyVideoLimit = 60;
    static constexpr std::size_t kEarlyBytesPerSession = 64u << 20;

    virtual ~DockProxyIPCServerApi() = default;

    // Sends one control message to the app key's proxy, or keeps it until the proxy connects.
    virtual void sendControl(const ParentToProxyControl& message, const std::string& appKey) = 0;
    // Sends one frame to the app key's proxy, or keeps it; with a session id the route key of
    // (session, the frame's window) is marked as having carried video.
    virtual void sendVideoPacket(SharedVideoPacket packet, const std::string& appKey,
                                 const std::optional<std::string>& sessionID) = 0;
    // Sends a frame along the route of its window in the session; false, and nothing changes,
    // when the window has no route.
    virtual bool forwardVideoPacketFast(const std::string& sessionID, const SharedVideoPacket& packet) = 0;
    // The session's video path: along the route when there is one; else the frame waits in its
    // window's early buffer (dropped for a locally closed window or past the session's limit).
    // A new early buffer is reported through the session's notifier, outside the table's lock.
    virtual VideoRouteOutcome routeVideoPacket(const std::string& sessionID, SharedVideoPacket packet) = 0;

    // Sets (or replaces) the route of one window of a session. The window's early frames, if any,
    // go to the app key ahead of every later frame of that route.
    virtual void bindWindowRoute(const std::string& sessionID, std::uint32_t windowID, const std::string& appKey) = 0;
    // Whether the route key carried video since it was last unbound.
    virtual bool hasSeenVideo(const std::string& sessionID, std::uint32_t windowID) const = 0;
    // Drops one route, its mark, the window's early frames and the frames kept for it at the
    // routed app key.
    virtual void unbindWindowRoute(const std::string& sessionID, std::uint32_t windowID) = 0;
    // Drops every route, mark and early buffer of a session (not the session "ab" for "a"). Frames
    // kept for app keys stay.
    virtual void unbindAllRoutes(const std::string& sessionID) = 0;

    // The windows of a session the user closed on this client: their frames are dropped at once
    // (and their early frames go). Replaces the session's earlier set.
    virtual void setLocallyClosedWindows(const std::string& sessionID, std::set<std::uint32_t> windowIDs) = 0;
    // Whether the window of the session has early frames waiting.
    virtual bool hasEarlyVideo(const std::string& sessionID, std::uint32_t windowID) const = 0;
    // Told (window id) when a window of the session gets a new early buffer; called on the thread
    // that brought the frame, with no lock of the table held. It may still be called once just
    // after it was replaced or cleared. An empty function clears it.
    virtual void setEarlyVideoNotifier(const std::string& sessionID, std::function<void(std::uint32_t windowID)> notifier) = 0;

    // A proxy said hello: in one step the channel is stored under its app key and the frames kept
    // for it are queued on it (controls in order, then each window's video in order), ahead of
    // anything sent afterwards. A channel the app key had before is closed (the newest hello wins).
    virtual void attachChannel(const std::string& appKey, std::shared_ptr<ChildChannel> channel,
                               std::uint64_t generation, std::int32_t pid) = 0;
    // A connection ended: forgets the app key's channel only when it is still the one of that
    // generation. The caller closes its own channel.
    virtual void detachChannel(const std::string& appKey, std::uint64_t generation) = 0;
    // A connection ended: forgets the app key's channel only when it is still that very channel
    // (a later launch may repeat a generation). The caller closes its own channel.
    virtual void detachChannel(const std::string& appKey, const ChildChannel& channel) = 0;
    // Forgets and closes the app key's channel and drops the frames kept for it. Routes stay.
    virtual void removeAppChannel(const std::string& appKey) = 0;
    virtual bool hasChannel(const std::string& appKey) const = 0;
    // The process id the app key's proxy said hello with; none without a channel.
    virtual std::optional<std::int32_t> childPID(const std::string& appKey) const = 0;
    // Closes every channel and forgets everything.
    virtual void stop() = 0;

    virtual ProxyRouteTableSnapshot snapshot() const = 0;
};

}  // namespace quorvi::app
