// A proxy's one video router: hands each packet to its window's renderer (creating it on the first
// packet), drops the video of windows closed locally, says when the proxy window must be made or
// sized, spreads the jitter mode and passes keyframe requests on with the window id. No renderer
// call and no callback ever runs under its lock. The windows it keeps renderers for are bounded:
// the packets of a window past the bound are dropped and ask for nothing (one warning in the
// router's life).
#pragma once

#include "app/client/video/VideoDisplayRenderer.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace quorvi::app::video {

class FastVideoRouter : public std::enable_shared_from_this<FastVideoRouter> {
public:
    // Windows with a renderer, at most. A proxy shows the windows of one remote application: its
    // main and document windows, dialogs, menus and tooltips are a few tens on the busiest
    // desktops, and the pictures budget already leaves all but a few large windows on their
    // placeholders. Each renderer is a thread that may queue 32 MiB, so a host naming thousands of
    // windows must not make one each.
    static constexpr std::size_t maxWindows = 64;

    // The clocks and the budget outlive the router and its renderers.
    static std::shared_ptr<FastVideoRouter> create(const SteadyClock& steady, const WallClock& wall,
                                                   VideoMemoryBudget& budget = VideoMemoryBudget::process());

    // Routes the packet (IPC read thread). True: the proxy window of this id must be made or sized
    // to the packet's width and height, then confirmed with markWindowSynced. A window new to the
    // router while it holds maxWindows is dropped (false).
    bool routeAndEnqueue(EncodedVideoPacket packet);
    // The same for a packet shared with other holders (a proxy's channel): its bytes are not copied.
    bool routeAndEnqueue(VideoPacketRef packet);
    void markWindowSynced(std::uint32_t windowID, std::uint16_t width, std::uint16_t height);
    // The window's renderer, made (size 0 x 0, unsynced) when it has none; lifts a suppression.
    // Null when the window has none and the router holds maxWindows: the window keeps its
    // placeholder.
    std::shared_ptr<VideoDisplayRenderer> renderer(std::uint32_t windowID);
    void setWanJitterMode(bool wan);
    void unsuppressAll();
    void clear();
    void suppressWindow(std::uint32_t windowID);
    void removeWindow(std::uint32_t windowID);
    // Called on a renderer's queue with the window id.
    void setOnRequestKeyframe(std::function<void(std::uint32_t)> fn);

private:
    FastVideoRouter(const SteadyClock& steady, const WallClock& wall, VideoMemoryBudget& budget)
        : steady_(steady), wall_(wall), budget_(budget) {}

    struct Entry {
        std::shared_ptr<VideoDisplayRenderer> renderer;
        std::uint16_t width = 0;
        std::uint16_t height = 0;
        bool hasSyncedWindow = false;
    };
    std::shared_ptr<VideoDisplayRenderer> makeRendererLocked(std::uint32_t windowID);
    // True when a new window may have a renderer; else whether its refusal is the first one,
    // whose warning the caller gives after the lock.
    bool admitsNewWindowLocked(bool& warn);
    void warnRefused(std::uint32_t windowID);

    const SteadyClock& steady_;
    const WallClock& wall_;
    VideoMemoryBudget& budget_;
    std::mutex lock_;
    std::map<std::uint32_t, Entry> entries_;
    std::set<std::uint32_t> suppressedWindowIDs_;
    bool isWanMode_ = false;
    bool warnedRefusal_ = false;
    std::function<void(std::uint32_t)> onRequestKeyframe_;
};

}  // namespace quorvi::app::video
