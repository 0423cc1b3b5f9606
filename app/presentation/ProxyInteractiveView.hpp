// A proxy window's content: the remote window's picture (a VideoSurfaceWidget its renderer is
// configured with, filling the view), the hover bar (shown while the pointer is over a normal
// window; its button opens the proxy's menu), the remote window's id and size in points, the
// display settings the bars show, the input method's uncommitted text, and the renderer's
// telemetry passed on at most every 0.75 s. The pointer over it goes to the remote window through
// the input sink: presses, releases and drags of each button at once, moves at most every 32 ms
// (the latest when the interval ends), the wheel, and the pointer leaving. Main thread.
#pragma once

#include "app/client/VideoStreamTelemetry.hpp"
#include "app/client/video/VideoSurfaceWidget.hpp"
#include "app/presentation/DebugStatsHUDView.hpp"
#include "app/presentation/FileDropOverlayView.hpp"
#include "app/presentation/ProxyDragOut.hpp"
#include "app/presentation/HoverTitlebarView.hpp"
#include "app/presentation/ProxyMoveThrottle.hpp"
#include "app/presentation/ProxyPointerMapping.hpp"
#include "app/presentation/ProxyWindowGeometry.hpp"
#include "app/support/Clock.hpp"
#include "app/support/Timers.hpp"

#include <QMenu>
#include <QPropertyAnimation>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace quorvi::app {

namespace video {
class VideoDisplayRenderer;
}
class ProxyInputSink;

class ProxyInteractiveView final : public QWidget {
public:
    static constexpr Duration kTelemetryInterval = std::chrono::milliseconds(750);
    static constexpr PointSize kInitialLogicalSize{960, 680};

    // `renderer` may be null (the router's bound): the view keeps its placeholder.
    ProxyInteractiveView(const SteadyClock& steady, Timers& timers, ProxyInputSink* bridge,
                         std::shared_ptr<video::VideoDisplayRenderer> renderer,
                         std::function<void(const std::string&)> onDebugLog, QWidget* parent = nullptr);
    ~ProxyInteractiveView() override;

    video::VideoSurfaceWidget& surfaceWidget() { return *surface_; }
    const video::VideoSurfaceWidget& surfaceWidget() const { return *surface_; }
    // The display shows nothing yet: its surface failed or has shown no picture since its flush.
    bool isDisplayStillBlank() const;
    // The renderer shows into `surface` (which passes on to the widget's) in place of the
    // widget's own; called before the first video. Nothing without a renderer.
    void useSurface(std::shared_ptr<video::VideoSurface> surface);
    // The renderer's jitter lead in seconds; 0 without a renderer.
    double jitterLeadSec() const;

    std::uint32_t remoteWindowID = 0;
    PointSize remoteLogicalSize = kInitialLogicalSize;
    bool isFloatingPopover = false;
    bool isHoverBarSuppressed = false;
    bool isDebugHUDEnabled = false;
    std::string remoteCursor = "arrow";

    // The host's cursor kind: shown now while the pointer is inside, else when it enters.
    void applyRemoteCursor(const std::string& kind);
    bool isMouseInside() const { return isMouseInside_; }

    void setDebugHUDVisible(bool visible);
    // The bar's and the overlays' texts again in the current language.
    void refreshLocalizedStrings();
    bool isDebugHUDVisible() const { return debugHUDVisible_; }
    void setHoverBarVisible(bool visible);
    // Wanted, and shown (a fading-out bar is still shown until its fade ends).
    bool isHoverBarWanted() const { return hoverBarWanted_; }
    bool isHoverBarVisible() const { return hoverBar_->isVisibleTo(this); }
    // The menu a click on the hover bar's title opens (the proxy's commands); none: no bar.
    void setMenu(QMenu* menu);
    HoverTitlebarView& hoverBar() { return *hoverBar_; }
    DebugStatsHUDView& debugHUD() { return *debugHUD_; }
    FileDropOverlayView& dropOverlay() { return *dropOverlay_; }
    bool hasMarkedText() const { return !markedText_.isEmpty(); }
    // Files the remote application drags, offered by the host during a left-button press here.
    bool deliverDragOutItems(const std::vector<DragOutItemDescriptor>& items) {
        return dragOut_->deliver(items, remoteWindowID);
    }
    void setDragOutCoordinator(DragOutCoordinatorApi* coordinator) { dragOut_->setCoordinator(coordinator); }
    ProxyDragOut& dragOut() { return *dragOut_; }
    // The input method's composition, in UTF-16 units (0: none).
    int markedTextLength() const { return static_cast<int>(markedText_.size()); }

    std::function<void(const VideoStreamTelemetry&)> onTelemetrySnapshot;
    // A statistics window the renderer closed, on the main thread: to the HUD when it is on, to
    // `onTelemetrySnapshot` at most every 0.75 s; neither for a popover.
    void noteTelemetry(const VideoStreamTelemetry& telemetry);
    std::function<void()> onToggleAudioMute;
    std::function<void(std::uint32_t)> onSelectQualityMode;
    std::function<void(bool)> onRequestHostScreenOff;
    std::function<void()> onToggleDockBar;
    std::function<void()> onToggleShortcutCapture;
    std::function<void(proxy_titlebar::WindowsQuickKeyAction)> onSendWindowsQuickKey;

    static constexpr Duration kHudIdleAfter = std::chrono::milliseconds(650);
    static constexpr Duration kHudIdleCheck = std::chrono::milliseconds(500);

    // Keyboard (ProxyInteractiveViewKeys.cpp). Keys that went down on the host and are still
    // held, by the local key's identity; each gets its release exactly once.
    struct TrackedKeyPress {
        std::uint32_t windowID = 0;
        std::uint32_t wireKeyCode = 0;
        std::uint32_t modifiers = 0;
        bool hadCommand = false;
        bool operator==(const TrackedKeyPress&) const = default;
    };
    const std::map<std::uint32_t, TrackedKeyPress>& activeSentKeys() const { return activeSentKeys_; }
    // The key's release to the host, when it is held there; true when it was.
    bool releaseTrackedKey(std::uint32_t keyID);
    void releaseAllTrackedKeys();
    // Before a Ctrl+V reaches the host (the clipboard goes first).
    std::function<void()> onBeforePasteShortcut;
    // Where the input method's candidates open, in the view: under the last click, else under
    // the pointer, else low in the middle of the view.
    QRect candidateRectangle() const;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Local files dragged over the view go to the remote window at the drop point.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    proxy_pointer::RemotePoint remotePointAt(QPointF position) const;
    void sendDueMove();
    void layoutOverlays();
    void armHudIdleCheck();
    void closeRemoteWindow();
    bool takesDropsFrom(const QObject* source, const QMimeData* data) const;
    // A key's release seen by the view itself or, for a key the view holds, by the application's
    // key-up monitor (`fromMonitor`).
    void noteKeyRelease(const QKeyEvent& event, bool fromMonitor);
    void commitText(const QString& text);
    void installKeyUpMonitor();

    struct PendingMove {
        proxy_pointer::RemotePoint point;
        std::uint32_t modifiers = 0;
    };

    const SteadyClock& steady_;
    Timers& timers_;
    ProxyInputSink* bridge_;
    std::shared_ptr<video::VideoDisplayRenderer> renderer_;
    std::function<void(const std::string&)> onDebugLog_;
    video::VideoSurfaceWidget* surface_;  // a child
    std::shared_ptr<video::VideoSurface> shownSurface_;  // what the renderer shows into
    QString markedText_;
    bool debugHUDVisible_ = false;
    HoverTitlebarView* hoverBar_;  // a child
    DebugStatsHUDView* debugHUD_;  // a child
    FileDropOverlayView* dropOverlay_;  // a child
    std::optional<VideoStreamTelemetry> lastTelemetry_;
    std::optional<SteadyTime> lastTelemetryReceivedAt_;
    TimerHandle hudIdleTimer_;
    QPropertyAnimation* hoverFade_;  // a child, on the bar's opacity effect
    bool hoverBarWanted_ = false;
    bool isMouseInside_ = false;
    ProxyMoveThrottle<PendingMove> moveThrottle_;
    TimerHandle dueMoveTimer_;
    proxy_pointer::ClickCounter clicks_;
    std::optional<SteadyTime> lastTelemetryAt_;  // last sent to the parent
    std::unique_ptr<ProxyDragOut> dragOut_;
    std::map<std::uint32_t, TrackedKeyPress> activeSentKeys_;
    // Keys whose own release says nothing more: released already, a Ctrl+W, or the input
    // method's (until the key is pressed again).
    std::set<std::uint32_t> quietReleases_;
    std::optional<QPointF> lastClickPoint_;
    std::unique_ptr<QObject> keyUpMonitor_;
    // Taken by the renderer's telemetry hop: gone with the view.
    std::shared_ptr<ProxyInteractiveView*> self_;
};

}  // namespace quorvi::app
