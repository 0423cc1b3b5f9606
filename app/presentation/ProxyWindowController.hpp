// One remote window shown by a dock proxy: a top-level window whose content is the window's
// ProxyInteractiveView. A normal window is a decorated top level; a popover is a frameless tool
// window that takes no focus, stays above its parent window (its transient parent), skips taskbar
// and pager and hides while the proxy is inactive; an overlay preview also lets input through.
// The controller sizes the window from the video, places popovers against their parent, shows the
// window and gives it the focus, reports a close by the user once, and watches a display that
// stays blank after showing. Main thread.
#pragma once

#include "app/platform/WindowControl.hpp"
#include "app/presentation/DragOutPromise.hpp"
#include "app/presentation/FullDesktopShortcutCapture.hpp"
#include "app/presentation/ProxyInteractiveView.hpp"
#include "app/presentation/ProxyLiveResize.hpp"
#include "app/proxy/ProxySettingsFile.hpp"
#include "app/proxy/ProxyWindowApi.hpp"
#include "app/support/Executor.hpp"
#include "app/support/Timers.hpp"

#include <QObject>
#include <QSize>
#include <QWidget>

#include <array>
#include <memory>

namespace quorvi::app {

class ProxyWindowController final : public ProxyWindowApi {
public:
    struct Environment {
        const SteadyClock& steady;
        Timers& timers;
        Executor& mainThread;  // where a user's close is reported, after its event
        // Activation (_NET_ACTIVE_WINDOW as a pager); null: Qt's own.
        platform::WindowControl* windowControl = nullptr;
        // The proxy's menu, opened from the hover bar; none: no menu.
        QMenu* menu = nullptr;
        // Where the detached title bar's choice is kept; none: not kept.
        ProxySettingsFile* settings = nullptr;
        // The files dragged out of the remote windows; none: no drag out.
        DragOutCoordinatorApi* dragOut = nullptr;
        // The shortcut capture's "INPUT" log lines; none: not logged.
        std::function<void(std::string_view)> inputLog = {};
        // The full desktop's keyboard grab (FullDesktopShortcutCapture::Environment); none: the
        // window's own.
        std::function<bool(bool)> keyboardGrab = {};
        // Test builds: what the window's renderer shows into, made around the view's own surface
        // (ProxyInteractiveView::useSurface); none: the view's own.
        std::function<std::shared_ptr<video::VideoSurface>(std::shared_ptr<video::VideoSurface>)> wrapSurface = {};
    };

    // The blank-display checks after showing: 350, 850 and 1650 ms.
    // After a live resize ends, the window takes the remote window's shape again.
    static constexpr Duration kAspectSettleDelay = std::chrono::milliseconds(280);
    static constexpr std::array<Duration, 3> kWatchdogWaits = {
        std::chrono::milliseconds(350), std::chrono::milliseconds(500), std::chrono::milliseconds(800)};

    ProxyWindowController(Environment environment, Creation creation);
    ~ProxyWindowController() override;

    void setCallbacks(Callbacks callbacks) override;
    void syncRemoteFrameSize(std::uint32_t windowID, std::uint16_t width, std::uint16_t height) override;
    void closeProgrammatically() override;
    void updateWindowTitle(const std::string& title) override;
    void configureFloatingPopover(bool isFloating, bool isOverlayPreview) override;
    void updatePopoverPlacement(const PopoverPlacement& placement) override;
    void setDebugHUDVisible(bool visible) override;
    void setAudioMuted(bool muted) override;
    void setQualityMode(std::uint32_t mode) override;
    void setRemoteHostOS(const std::string& os) override;
    void setHostScreenPower(const HostScreenPowerSnapshot& power) override;
    void applyRemoteCursor(const std::string& kind) override;
    void refreshLocalizedStrings() override;
    // The combination's key events for the current window; nothing before a window id is known.
    void sendWindowsQuickKey(proxy_titlebar::WindowsQuickKeyAction action);
    bool hasKnownTopologySpec() const override { return hasKnownTopologySpec_; }
    void setHasKnownTopologySpec(bool known) override { hasKnownTopologySpec_ = known; }
    bool hasAutoSized() const override { return hasAutoSized_; }
    std::optional<PixelSize16> lastReceivedPixelSize() const override { return lastReceivedPixelSize_; }
    std::uint32_t currentWindowID() const override { return currentWindowID_; }
    bool isFloatingPopover() const override { return isFloatingPopover_; }
    PointSize remoteLogicalSize() const override { return view_->remoteLogicalSize; }
    bool hasMarkedText() const override { return view_->hasMarkedText(); }
    bool deliverDragOutItems(const std::vector<DragOutItemDescriptor>& items) override {
        return view_->deliverDragOutItems(items);
    }
    bool hasWindow() const override { return window_ != nullptr; }
    PointRect frame() const override;
    bool isKeyWindow() const override;
    bool canBecomeKey() const override { return !isFloatingPopover_; }
    bool isVisible() const override;
    bool isMinimized() const override;
    void deminiaturize() override;
    void makeKeyAndOrderFront() override;

    QWidget* widget() const;
    ProxyInteractiveView& view() const { return *view_; }
    const std::string& title() const { return currentTitle_; }
    const std::string& remoteHostOS() const { return currentRemoteHostOS_; }
    const HostScreenPowerSnapshot& hostScreenPower() const { return currentHostScreenPower_; }
    std::uint64_t watchdogFlushes() const { return watchdogFlushes_; }
    // The title bar in its own panel above the window (normal windows only).
    bool isTitlebarDetached() const { return isTitlebarDetached_; }
    void detachTitlebar();
    void dockTitlebar();
    // The detached bar's panel and bar while they exist.
    QWidget* detachedBarPanel() const;
    HoverTitlebarView* detachedBar() const { return detachedBar_; }

    // The full desktop's shortcut capture: the user's choice (kept in the proxy settings, on when
    // never chosen) and the capture while it runs.
    bool isSystemShortcutCaptureEnabled() const { return isSystemShortcutCaptureEnabled_; }
    const FullDesktopShortcutCapture* systemShortcutCapture() const { return systemShortcutTap_.get(); }
    void syncSystemShortcutTapState();
    void toggleSystemShortcutCapture();

    class Window;

private:
    // The window lost the keys: every held key goes up on the host, the grab goes.
    void resignedKey();
    void becameKey();
    void stopSystemShortcutTap();
    void showSystemShortcutCapture(bool enabled, bool active);
    void applyWindowFlags();
    void setFrame(const PointRect& frame);
    // The visible area (without panels) of the screen holding `point`, else the window's, else the
    // main screen's; none without a screen.
    std::optional<PointRect> visibleFrameAt(std::optional<PointRect> around) const;
    void orderFront();
    void armDisplayReadyWatchdog();
    void checkDisplay(std::size_t step);
    void closedByTheWindowSystem();
    void applicationStateChanged(bool active);
    void resizedByWindowSystem();
    void endLiveResizeIfQuiet();
    void settleAspect();
    // A normal window with a known id that is not the full desktop.
    bool sendsResizes() const;
    void sendContentSize();
    void ensureDetachedBarAttached();
    void repositionDetachedBar();
    void teardownDetachedBar();
    void closeByUser();

    Environment env_;
    std::shared_ptr<video::VideoDisplayRenderer> renderer_;
    ProxyInputSink* bridge_;
    std::unique_ptr<Window> window_;
    ProxyInteractiveView* view_;  // the window's content
    std::uint32_t currentWindowID_ = 0;
    bool hasAutoSized_ = false;
    std::optional<PixelSize16> lastReceivedPixelSize_;
    bool isFloatingPopover_;
    bool isOverlayPreview_;
    bool hasKnownTopologySpec_ = true;
    std::optional<PopoverPlacement> popoverPlacement_;
    Callbacks callbacks_;
    std::string currentTitle_;
    std::string currentRemoteHostOS_;
    HostScreenPowerSnapshot currentHostScreenPower_;
    bool isClosingProgrammatically_ = false;
    bool hiddenWhileInactive_ = false;
    std::optional<Qt::WindowFlags> appliedFlags_;
    TimerHandle displayReadyWatchdog_;
    ProxyLiveResize liveResize_;
    TimerHandle liveResizeEnd_;
    TimerHandle settleAspect_;
    std::optional<QSize> programmaticSize_;
    bool isApplyingProgrammaticFrame_ = false;
    bool isTitlebarDetached_ = false;
    bool currentAudioMuted_ = false;
    StreamQualityMode currentQualityMode_ = StreamQualityMode::auto_;
    std::unique_ptr<Window> detachedBarPanel_;
    HoverTitlebarView* detachedBar_ = nullptr;  // the panel's content
    std::uint64_t watchdogFlushes_ = 0;
    bool isSystemShortcutCaptureEnabled_ = true;
    std::pair<bool, bool> shortcutCaptureShown_{true, false};  // enabled, active
    std::unique_ptr<FullDesktopShortcutCapture> systemShortcutTap_;
    QObject context_;  // the application's signals reach the controller through it
    std::shared_ptr<ProxyWindowController*> self_;
};

}  // namespace quorvi::app
