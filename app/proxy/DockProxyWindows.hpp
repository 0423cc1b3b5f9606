// A dock proxy's remote windows: one proxy window per remote window id, made when the id's first
// video arrives, described by the application's window specs (title, popover, parent, offsets),
// closed by the application or the user, brought forward after an activation, and given the
// display settings the application shares with all of them. Video goes to the router on the IPC
// reading thread; everything else here runs on the main thread.
#pragma once

#include "app/client/video/FastVideoRouter.hpp"
#include "app/proxy/ParentToProxyControl.hpp"
#include "app/proxy/ProxyToParentControl.hpp"
#include "app/proxy/ProxyWindowApi.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvi::app {

// The proxy application as the windows need it: hidden or not, and its activation. Main thread.
class ProxyApplicationApi {
public:
    virtual ~ProxyApplicationApi() = default;
    virtual bool isHidden() const = 0;
    virtual void unhide() = 0;
    // Activation handed over by the process `pid`; false where the platform cannot or refuses.
    virtual bool activateFrom(std::int32_t pid) = 0;
    virtual void activate() = 0;
    virtual bool isRunning(std::int32_t pid) const = 0;
    // Gives this application's activation to the process `pid`.
    virtual void yieldActivationTo(std::int32_t pid) = 0;
};

class DockProxyWindows {
public:
    struct Services {
        std::shared_ptr<video::FastVideoRouter> router;
        ProxyWindowFactory makeWindow;
        ProxyInputSink* bridge = nullptr;
        ProxyApplicationApi* application = nullptr;
        // Messages to the application (never blocks).
        std::function<void(const ProxyToParentControl&)> toParent;
        std::int32_t parentPID = 0;
    };

    // Window specs kept at most: a proxy shows one application's windows; a host naming more gets
    // the later ones' windows under the proxy's title.
    static constexpr std::size_t kMaxKnownWindows = 1024;
    // Where a window without a spec opens (its bottom-left corner).
    static constexpr double kDefaultOriginX = 220;
    static constexpr double kDefaultOriginY = 200;

    DockProxyWindows(Services services, std::string title);
    ~DockProxyWindows();
    DockProxyWindows(const DockProxyWindows&) = delete;
    DockProxyWindows& operator=(const DockProxyWindows&) = delete;

    // The window kinds of the application's messages; true when `message` was one of them.
    bool handleParentControl(const ParentToProxyControl& message);
    // The router asked for the window of `windowID` to be made or sized.
    void syncWindow(std::uint32_t windowID, std::uint16_t width, std::uint16_t height);
    // Closes every window without a word, empties the router; later video and messages do nothing.
    void terminate();

    ProxyWindowApi* ensureProxyWindow(std::uint32_t windowID);
    void applyWindowSpec(const ParentToProxyWindowSpec& spec, ProxyWindowApi& window);
    void refreshFloatingPopoversPlacement();
    void focusHostedWindows(std::optional<std::uint32_t> preferredWindowID, std::optional<std::int32_t> fromPID);
    // Offers files dragged out of the remote application to each window in turn; true when one
    // took them.
    bool offerDragOutItems(const std::vector<DragOutItemDescriptor>& items);

    // For the tests and the test hook.
    ProxyWindowApi* window(std::uint32_t windowID) const;
    // The windows shown, by remote window id.
    const std::map<std::uint32_t, std::unique_ptr<ProxyWindowApi>>& windows() const { return windows_; }
    std::size_t windowCount() const { return windows_.size(); }
    const std::set<std::uint32_t>& locallyClosedWindows() const { return locallyClosed_; }
    std::size_t knownWindowCount() const { return knownWindows_.size(); }
    bool hasEverHostedNormalWindow() const { return hasEverHostedNormalWindow_; }
    bool showDebugHUD() const { return showDebugHUD_; }
    bool isAudioMuted() const { return isAudioMuted_; }
    std::uint32_t qualityMode() const { return qualityMode_; }

    // Every window's texts again in the current language.
    void refreshLocalizedStrings();

private:
    void send(ProxyToParentControl message);
    void installCallbacks(std::uint32_t windowID, ProxyWindowApi& window);
    void firstNormalWindowShown(std::uint32_t windowID);
    void closedByUser(std::uint32_t windowID);
    void storeSpec(const ParentToProxyWindowSpec& spec);
    void setDebugHUD(bool on);
    void setAudioMuted(bool muted);
    void setQualityMode(std::uint32_t mode);
    // The parent's window of a spec, when it has one.
    ProxyWindowApi* parentWindowOf(const ParentToProxyWindowSpec& spec) const;

    Services services_;
    std::string title_;
    std::map<std::uint32_t, std::unique_ptr<ProxyWindowApi>> windows_;
    std::map<std::uint32_t, ParentToProxyWindowSpec> knownWindows_;
    std::set<std::uint32_t> locallyClosed_;
    bool showDebugHUD_ = false;
    bool isAudioMuted_ = false;
    std::uint32_t qualityMode_ = 0;
    std::string remoteHostOS_;
    HostScreenPowerSnapshot hostScreenPower_;
    bool hasEverHostedNormalWindow_ = false;
    bool terminated_ = false;
    // Callbacks the windows hold look here first: they do nothing once the bookkeeping is gone.
    std::shared_ptr<DockProxyWindows*> self_;
};

}  // namespace quorvi::app
