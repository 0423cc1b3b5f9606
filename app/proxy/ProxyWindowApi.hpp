// What a dock proxy's window bookkeeping asks of one proxy window (its controller and interactive
// view): the real one is ProxyWindowController, the tests' a fake. Main thread.
#pragma once

#include "app/client/VideoStreamTelemetry.hpp"
#include "app/proxy/ParentToProxyControl.hpp"
#include "app/presentation/DragOutItemDescriptor.hpp"
#include "app/presentation/ProxyWindowGeometry.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvi::app {

namespace video {
class VideoDisplayRenderer;
}
class ProxyInputSink;

struct PixelSize16 {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    bool operator==(const PixelSize16&) const = default;
};

class ProxyWindowApi;

// Where a popover sits: at (relX, relY) local points from its parent window's top-left corner,
// `fallbackSize` large until its video told its size.
struct PopoverPlacement {
    PointRect parentFrame;
    double relX = 0;
    double relY = 0;
    PointSize fallbackSize;
    // The parent's window, which the popover stays above (none in tests).
    ProxyWindowApi* parent = nullptr;
};

class ProxyWindowApi {
public:
    // What a window is made with.
    struct Creation {
        std::uint32_t windowID = 0;  // the remote window it shows
        ProxyInputSink* bridge = nullptr;
        std::shared_ptr<video::VideoDisplayRenderer> renderer;  // null past the router's bound
        std::string title;
        PointRect origin;  // only its corner counts: where the window opens
        bool isFloatingPopover = false;
        bool isOverlayPreview = false;
        std::function<void(const std::string&)> onDebugLog;
    };

    // What the window tells its owner. Each is optional.
    struct Callbacks {
        std::function<bool()> shouldSuppressFocusSteal;
        std::function<void(std::uint32_t)> onWindowClosedByUser;
        std::function<void()> onWindowMovedByUser;
        std::function<void(std::uint32_t)> onFirstNormalWindowShown;
        // The view's.
        std::function<void()> onToggleAudioMute;
        std::function<void(std::uint32_t)> onSelectQualityMode;
        std::function<void(bool)> onRequestHostScreenOff;
        std::function<void()> onBeforePasteShortcut;
        std::function<void(const VideoStreamTelemetry&)> onTelemetrySnapshot;
    };

    virtual ~ProxyWindowApi() = default;

    virtual void setCallbacks(Callbacks callbacks) = 0;

    // Adopts the id and the video's size; sizes, places and shows the window when it may.
    virtual void syncRemoteFrameSize(std::uint32_t windowID, std::uint16_t width, std::uint16_t height) = 0;
    // Closes the window without reporting a user close.
    virtual void closeProgrammatically() = 0;
    virtual void updateWindowTitle(const std::string& title) = 0;
    virtual void configureFloatingPopover(bool isFloating, bool isOverlayPreview) = 0;
    virtual void updatePopoverPlacement(const PopoverPlacement& placement) = 0;

    // Shared display settings, kept for the bars.
    virtual void setDebugHUDVisible(bool visible) = 0;
    virtual void setAudioMuted(bool muted) = 0;
    virtual void setQualityMode(std::uint32_t mode) = 0;
    virtual void setRemoteHostOS(const std::string& os) = 0;
    virtual void setHostScreenPower(const HostScreenPowerSnapshot& power) = 0;
    virtual void applyRemoteCursor(const std::string& kind) = 0;
    // Every text again in the current language (after the parent changed it).
    virtual void refreshLocalizedStrings() {}

    virtual bool hasKnownTopologySpec() const = 0;
    virtual void setHasKnownTopologySpec(bool known) = 0;
    virtual bool hasAutoSized() const = 0;
    virtual std::optional<PixelSize16> lastReceivedPixelSize() const = 0;
    virtual std::uint32_t currentWindowID() const = 0;
    virtual bool isFloatingPopover() const = 0;
    // The remote window's size in points, as its video says (960 x 680 before any).
    virtual PointSize remoteLogicalSize() const = 0;
    // The view holds uncommitted input-method text.
    virtual bool hasMarkedText() const = 0;
    // Files the host began dragging out: true when the window's view takes them into its local
    // drag (its left button is held and no local drag began yet); a window without one refuses.
    virtual bool deliverDragOutItems(const std::vector<DragOutItemDescriptor>& items) {
        (void)items;
        return false;
    }

    // The local window: whether there is one, its frame, and its state.
    virtual bool hasWindow() const = 0;
    virtual PointRect frame() const = 0;
    virtual bool isKeyWindow() const = 0;
    virtual bool canBecomeKey() const = 0;
    virtual bool isVisible() const = 0;
    virtual bool isMinimized() const = 0;
    virtual void deminiaturize() = 0;
    virtual void makeKeyAndOrderFront() = 0;
};

// Makes proxy windows.
using ProxyWindowFactory = std::function<std::unique_ptr<ProxyWindowApi>(ProxyWindowApi::Creation)>;

}  // namespace quorvi::app
