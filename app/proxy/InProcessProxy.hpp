// One dock proxy played inside the application: the route table's channel for an app key, with the
// proxy's video router and one window per remote window it shows. Video goes to the router on the
// delivering thread; the windows live on the main thread, where control messages are handled.
// What the proxy says to the application goes through `toParent` (any thread).
#pragma once

#include "app/client/video/AdvertisedSize.hpp"
#include "app/client/video/FastVideoRouter.hpp"
#include "app/proxy/ChildChannel.hpp"
#include "app/proxy/ProxyToParentControl.hpp"
#include "app/support/Executor.hpp"
#include "app/support/Timers.hpp"

#include <QImage>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvi::app {

namespace video {
class VideoSurfaceWidget;
}

// Test faults of the windows' surfaces, taken by the proxy that makes the window: one failure
// (at the first picture after a keyframe), or never ready for display. Main thread.
struct SurfaceFaults {
    std::set<std::uint32_t> failOnce;
    std::set<std::uint32_t> neverReady;
};

class InProcessProxy final : public ChildChannel, public std::enable_shared_from_this<InProcessProxy> {
public:
    struct Services {
        Executor& mainThread;
        Timers& timers;
        const SteadyClock& steady;
        const WallClock& wall;
        // Messages to the application, from any thread.
        std::function<void(const ProxyToParentControl&)> toParent;
        // The largest screen's size in pixels (windows are at most twice its size, halved).
        std::function<video::PixelSize()> largestScreen;
        // None in the application but under the test hook.
        SurfaceFaults* faults = nullptr;
    };

    // The display-ready watchdog looks at a new window this long after it was shown.
    static constexpr std::array<Duration, 3> kWatchdogChecks = {
        std::chrono::milliseconds(350), std::chrono::milliseconds(500), std::chrono::milliseconds(800)};
    // At most one telemetry report per window in this long.
    static constexpr Duration kTelemetryInterval = std::chrono::milliseconds(750);

    // Topology records kept for windows, at most: a proxy shows one application's windows, and a
    // host naming more than this many gets the later ones' windows under the proxy's title.
    static constexpr std::size_t kMaxTopologyRecords = 1024;

    static std::shared_ptr<InProcessProxy> create(Services services, std::string title);
    ~InProcessProxy() override;

    // ChildChannel: any thread.
    void sendControl(const ParentToProxyControl& message) override;
    void sendVideo(const SharedVideoPacket& packet) override;
    void close() override;

    // Main thread. Ends the proxy at once: its windows go, its router forgets every window and
    // nothing sent to it later does anything. The proxy's owner calls it before letting it go, so
    // that no window is ever destroyed on another thread.
    void shutDown();
    void setTitle(const std::string& title);
    void setIcon(const QImage& icon);
    // Raises the window (or every window) and gives it the focus.
    void raise(std::optional<std::uint32_t> windowID);

    // What a window shows, for the test hook's dump. Main thread.
    struct WindowState {
        std::uint32_t windowID = 0;
        std::string title;
        int width = 0;
        int height = 0;
        bool visible = false;
        std::uint64_t picturesShown = 0;
        std::uint64_t keyframeRequests = 0;
        std::uint64_t watchdogFlushes = 0;
        std::uint64_t telemetryReports = 0;
        double leadSec = 0;  // the renderer's jitter lead; 0 without a renderer
        unsigned long long nativeID = 0;
    };
    std::vector<WindowState> windows() const;
    std::set<std::uint32_t> locallyClosedWindows() const { return locallyClosed_; }
    std::size_t topologyRecordCount() const { return topology_.size(); }
    bool terminated() const { return terminated_; }

    // The user closed the window (its close button); main thread.
    void windowClosedByUser(std::uint32_t windowID);

private:
    struct Window;
    InProcessProxy(Services services, std::string title);

    void handleControl(const ParentToProxyControl& message);
    void sync(std::uint32_t windowID, std::uint16_t width, std::uint16_t height);
    void armWatchdog(std::uint32_t windowID);
    void checkDisplayReady(std::uint32_t windowID);
    void noteTelemetry(std::uint32_t windowID, const VideoStreamTelemetry& telemetry);
    void closeAllWindows();
    void send(ProxyToParentControl message);
    // Runs `fn` on the main thread while this proxy lives.
    void onMain(std::function<void(InProcessProxy&)> fn);

    Services services_;
    std::shared_ptr<video::FastVideoRouter> router_;
    std::atomic<bool> closed_{false};

    // Main thread only.
    std::string title_;
    QImage icon_;
    std::map<std::uint32_t, ParentToProxyWindowSpec> topology_;
    std::map<std::uint32_t, std::unique_ptr<Window>> windows_;
    std::set<std::uint32_t> locallyClosed_;
    bool terminated_ = false;
};

}  // namespace quorvi::app
