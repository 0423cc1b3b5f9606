/*
 * Keeps a local window in step with a remote one: it places and shows the window when the remote
 * size arrives, sends the user's own resizes back, and handles activation, closing, the title bar
 * and the keyboard capture. Events reach the controller through callbacks on a nested widget
 * class, while the view and the bridge carry input to the host. Resizes made by the controller are
 * marked so that they are not taken for the user's. Delayed work goes through a weak pointer to a
 * shared cell, which the destructor sets to null.
 */
#include "app/presentation/ProxyWindowController.hpp"

#include "app/bridge/ProxyInputSink.hpp"
#include "app/presentation/ProxyBarLayout.hpp"
#include "app/presentation/QtXcb.hpp"
#include "app/client/video/VideoDisplayRenderer.hpp"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace quorvi::app {

namespace {

// The bottom edge of the primary screen, which fromScreen and toScreen take as their reference.
// Both directions must use the same value, or a frame would not come back as it went; without a
// screen it is 0.
int mainScreenHeight() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().y() + screen->geometry().height() : 0;
}

ScreenRect screenRectOf(const QRect& rect) {
    return ScreenRect{.left = rect.x(), .top = rect.y(), .width = rect.width(), .height = rect.height()};
}

bool applicationActive() { return QGuiApplication::applicationState() == Qt::ApplicationActive; }

using qt_xcb::atom;
using qt_xcb::qtConnection;

}  // namespace

// The top-level window: tells its controller about closes from the window system, moves and the
// showing that maps it.
class ProxyWindowController::Window final : public QWidget {
public:
    // Each callback may be empty and is tested before it is called. The detached bar's panel uses
    // this class too and sets beforeMap alone.
    std::function<void()> onClosedByWindowSystem;
    std::function<void()> onMoved;
    std::function<void()> onResized;
    std::function<void()> onBecameKey;
    std::function<void()> onResignedKey;
    std::function<void()> onHidden;
    std::function<void(bool)> onMinimizedChanged;
    std::function<void()> beforeMap;

protected:
    void closeEvent(QCloseEvent* event) override {
        // Only a close from the window system (the user, through the window manager) is the
        // user's; the controller's own closes and the application's quit are not reported.
        if (event->spontaneous() && onClosedByWindowSystem) onClosedByWindowSystem();
        // Accepting hides the window but does not delete it, since WA_DeleteOnClose is off; the
        // controller goes on owning it.
        event->accept();
    }
    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        // The event does not say which way the activation went, so the window's present state
        // picks the callback.
        if (event->type() == QEvent::ActivationChange && isActiveWindow() && onBecameKey) onBecameKey();
        if (event->type() == QEvent::ActivationChange && !isActiveWindow() && onResignedKey) onResignedKey();
        if (event->type() == QEvent::WindowStateChange && onMinimizedChanged) onMinimizedChanged(isMinimized());
    }
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (onResized) onResized();
    }
    void moveEvent(QMoveEvent* event) override {
        QWidget::moveEvent(event);
        if (onMoved) onMoved();
    }
    void showEvent(QShowEvent* event) override {
        // A spontaneous show comes from the window system, for instance after a restore, when the
        // window is already mapped. The program's own show is announced before mapping, which is
        // when the window properties must be written.
        if (!event->spontaneous() && beforeMap) beforeMap();
        QWidget::showEvent(event);
    }
    void hideEvent(QHideEvent* event) override {
        QWidget::hideEvent(event);
        if (onHidden) onHidden();
    }
};

// Builds the view, the layout and the frame first and connects the window's callbacks after them.
// Nothing here shows the window; syncRemoteFrameSize does that once a size is known.
ProxyWindowController::ProxyWindowController(Environment environment, Creation creation)
    : env_(environment), renderer_(std::move(creation.renderer)), bridge_(creation.bridge),
      window_(std::make_unique<Window>()), isFloatingPopover_(creation.isFloatingPopover),
      isOverlayPreview_(creation.isOverlayPreview), currentTitle_(std::move(creation.title)),
      self_(std::make_shared<ProxyWindowController*>(this)) {
    // The window owns the view as its child widget; view_ does not own it, so the view must not be
    // used once the window is gone.
    view_ = new ProxyInteractiveView(env_.steady, env_.timers, bridge_, renderer_, std::move(creation.onDebugLog), window_.get());
    if (env_.wrapSurface) view_->useSurface(env_.wrapSurface(view_->surfaceWidget().surface()));
    view_->isFloatingPopover = isFloatingPopover_;
    view_->setDragOutCoordinator(env_.dragOut);
    view_->setMenu(env_.menu);
    view_->onSendWindowsQuickKey = [this](proxy_titlebar::WindowsQuickKeyAction action) { sendWindowsQuickKey(action); };
    view_->onToggleDockBar = [this] { detachTitlebar(); };
    view_->onToggleShortcutCapture = [this] { toggleSystemShortcutCapture(); };
    // Capture is on unless the settings hold a stored false: no settings object or no stored value
    // both give true.
    isSystemShortcutCaptureEnabled_ =
        env_.settings == nullptr ||
        env_.settings->get(ProxySettingsFile::kFullDesktopCaptureSystemShortcuts).value_or(true);
    // The pair is the user's choice and whether the capture runs; nothing runs yet at this point.
    shortcutCaptureShown_ = {isSystemShortcutCaptureEnabled_, false};
    view_->hoverBar().onCloseClicked = [this] { closeByUser(); };
    isTitlebarDetached_ = !isFloatingPopover_ && env_.settings != nullptr &&
                          env_.settings->get(ProxySettingsFile::kTitlebarDetached).value_or(false);
    view_->isHoverBarSuppressed = isTitlebarDetached_;
    if (isFloatingPopover_) view_->setHoverBarVisible(false);
    view_->setDebugHUDVisible(view_->isDebugHUDEnabled);

    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
    window_->setWindowTitle(QString::fromStdString(currentTitle_));
    view_->hoverBar().setTitle(currentTitle_);
    // Focus given to the top-level window passes on to the view, so that the view receives the
    // keys.
    window_->setFocusProxy(view_);
    applyWindowFlags();
    // The content rectangle at the origin, 960 x 680 points.
    setFrame(PointRect{.x = creation.origin.x, .y = creation.origin.y,
                       .width = ProxyInteractiveView::kInitialLogicalSize.width,
                       .height = ProxyInteractiveView::kInitialLogicalSize.height});

    window_->onClosedByWindowSystem = [this] { closedByTheWindowSystem(); };
    window_->onMoved = [this] {
        repositionDetachedBar();
        if (!isFloatingPopover_ && callbacks_.onWindowMovedByUser) callbacks_.onWindowMovedByUser();
    };
    window_->onMinimizedChanged = [this](bool minimized) {
        // The detached bar is a window of its own and has to be hidden and shown by hand. Other
        // state changes, such as maximizing, arrive here as not minimized and put the bar in place
        // again.
        if (!minimized) {
            ensureDetachedBarAttached();
        } else if (detachedBarPanel_) {
            detachedBarPanel_->hide();
        }
    };
    window_->onResized = [this] { resizedByWindowSystem(); };
    window_->onBecameKey = [this] {
        // A window that comes forward still blank asks for a picture again.
        if (currentWindowID_ != 0 && view_->isDisplayStillBlank()) armDisplayReadyWatchdog();
        becameKey();
    };
    window_->onResignedKey = [this] { resignedKey(); };
    window_->onHidden = [this] { resignedKey(); };
    window_->beforeMap = [this] {
        // Popovers are kept out of taskbars and pagers; the state goes on before the window maps
        // (the toolkit adds its own states to it then).
        xcb_connection_t* connection = qtConnection();
        if (connection == nullptr) return;
        // winId() creates the native window if there is none yet, so that the property has
        // something to be set on.
        const auto id = static_cast<xcb_window_t>(window_->winId());
        const xcb_atom_t state = atom(connection, "_NET_WM_STATE");
        if (isFloatingPopover_) {
            const std::vector<xcb_atom_t> atoms = {atom(connection, "_NET_WM_STATE_SKIP_TASKBAR"),
                                                   atom(connection, "_NET_WM_STATE_SKIP_PAGER")};
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32,
                                static_cast<std::uint32_t>(atoms.size()), atoms.data());
        } else {
            // Removes skip hints that may have been written while this window was a popover.
            xcb_delete_property(connection, id, state);
        }
        xcb_flush(connection);
    };
    // The connection ends when context_ is destroyed, which limits how long the lambda's plain
    // `this` can be used.
    QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, &context_,
                     [this](Qt::ApplicationState state) { applicationStateChanged(state == Qt::ApplicationActive); });
}

// The shared cell is nulled before anything else, so that a timer or posted task that still locks
// it finds no controller and returns.
ProxyWindowController::~ProxyWindowController() {
    *self_ = nullptr;
    // Never a keyboard grab left behind.
    stopSystemShortcutTap();
    // With these cleared, a focus or hide event during the teardown no longer reaches becameKey or
    // resignedKey, which use the view.
    if (window_) {
        window_->onResignedKey = nullptr;
        window_->onHidden = nullptr;
        window_->onBecameKey = nullptr;
    }
    displayReadyWatchdog_ = TimerHandle{};
    if (window_) window_->onClosedByWindowSystem = nullptr;
}

// The callbacks that the view raises are passed on to it here, so a later change to callbacks_
// alone would not reach it. The paste callback is also called by sendWindowsQuickKey.
void ProxyWindowController::setCallbacks(Callbacks callbacks) {
    callbacks_ = std::move(callbacks);
    view_->onTelemetrySnapshot = callbacks_.onTelemetrySnapshot;
    view_->onToggleAudioMute = callbacks_.onToggleAudioMute;
    view_->onSelectQualityMode = callbacks_.onSelectQualityMode;
    view_->onRequestHostScreenOff = callbacks_.onRequestHostScreenOff;
    view_->onBeforePasteShortcut = callbacks_.onBeforePasteShortcut;
}

void ProxyWindowController::applyWindowFlags() {
    Qt::WindowFlags flags = Qt::Window;
    if (isFloatingPopover_) {
        // A popover has no frame, takes no focus and stays on top; an overlay preview also lets
        // pointer input through to what lies below.
        flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus | Qt::WindowStaysOnTopHint;
        if (isOverlayPreview_) flags |= Qt::WindowTransparentForInput;
    }
    // The toolkit adds hints of its own to the flags: only a change of ours makes new ones (which
    // hides the window, and it is shown again).
    if (appliedFlags_ == flags) return;
    appliedFlags_ = flags;
    // Read before setWindowFlags, since that call hides the window and the answer would then be
    // false.
    const bool wasVisible = window_->isVisible();
    window_->setWindowFlags(flags);
    window_->setAttribute(Qt::WA_ShowWithoutActivating, isFloatingPopover_);
    if (wasVisible) window_->show();
}

// geometry() leaves out the window manager's decoration, so this is the content rectangle, the
// same one that setFrame takes; outerFrame gives the decorated one.
PointRect ProxyWindowController::frame() const {
    return fromScreen(screenRectOf(window_->geometry()), mainScreenHeight());
}

void ProxyWindowController::setFrame(const PointRect& frame) {
    const ScreenRect rect = toScreen(frame, mainScreenHeight());
    // A width or height below 1 is raised to 1, so that an empty remote frame still gives a window
    // with a size.
    const QSize size(std::max(rect.width, 1), std::max(rect.height, 1));
    // The window system confirms the size later: that resize is ours as well.
    programmaticSize_ = size;
    // The flag covers resize events delivered inside the setGeometry call; programmaticSize_
    // covers the confirmation that comes after it has returned.
    isApplyingProgrammaticFrame_ = true;
    window_->setGeometry(rect.left, rect.top, size.width(), size.height());
    isApplyingProgrammaticFrame_ = false;
}

// An ID of 0 means that no remote window is bound yet, and the full desktop is not resized from
// here.
bool ProxyWindowController::sendsResizes() const {
    return bridge_ != nullptr && currentWindowID_ != 0 && currentWindowID_ != proxy_titlebar::kFullDesktopWindowID;
}

void ProxyWindowController::sendContentSize() {
    if (!sendsResizes() || !window_) return;
    // The view's size goes out, as the view is the area that shows the remote picture.
    bridge_->sendResizeWindow(currentWindowID_, static_cast<float>(view_->width()), static_cast<float>(view_->height()));
}

void ProxyWindowController::resizedByWindowSystem() {
    if (isFloatingPopover_ || !window_) return;
    repositionDetachedBar();
    if (isApplyingProgrammaticFrame_) return;
    // The remembered size is good for one event. After setFrame to 800 x 600, an event at 800 x
    // 600 is the confirmation and is ignored, while one at 810 x 600 counts as the user's resize.
    // Either way the memory is cleared, so that a later return to 800 x 600 is not mistaken for
    // ours.
    if (programmaticSize_) {
        const bool ours = *programmaticSize_ == window_->size();
        programmaticSize_.reset();
        if (ours) return;
    }
    // A new resize calls off the aspect correction still due from the last one, which would
    // otherwise change the size under the user's hand.
    if (!liveResize_.isLive()) settleAspect_.cancel();
    if (liveResize_.resized(env_.steady.now())) sendContentSize();
    // Each resize moves the end on: events at 0, 100 and 250 ms put it at 450 ms.
    liveResizeEnd_ = env_.timers.after(ProxyLiveResize::kQuietEnd, [weak = std::weak_ptr(self_)] {
        if (const auto self = weak.lock(); self && *self) (*self)->endLiveResizeIfQuiet();
    });
}

void ProxyWindowController::endLiveResizeIfQuiet() {
    liveResizeEnd_.detach();
    // Should the timer fire slightly early, endIfQuiet would refuse and no other timer would
    // follow, leaving the resize live. Taking the later of the clock and the due time prevents
    // that: with 449 on the clock and an end at 450, 450 is used.
    const SteadyTime now = std::max(env_.steady.now(), liveResize_.endsAt().value_or(env_.steady.now()));
    if (!liveResize_.endIfQuiet(now)) return;
    // The throttle may have held back the last size: of two events at 0 and 50 ms, the second is
    // not sent at once. So the final size goes out here whatever was sent before.
    sendContentSize();
    settleAspect_ = env_.timers.after(kAspectSettleDelay, [weak = std::weak_ptr(self_)] {
        if (const auto self = weak.lock(); self && *self) (*self)->settleAspect();
    });
}

void ProxyWindowController::settleAspect() {
    settleAspect_.detach();
    if (liveResize_.isLive() || !window_) return;
    const PointRect current = frame();
    const auto settled = proxy_bar_layout::settledAspectFrame(
        view_->remoteLogicalSize, PointSize{double(view_->width()), double(view_->height())}, current,
        visibleFrameAt(current));
    // With no result the window keeps the size the user gave it. Going through setFrame marks the
    // change as the controller's, so it does not start another live resize.
    if (settled) setFrame(*settled);
}

// The screen is the one under the centre of `around`; if there is none, the window's own screen
// and then the primary one are tried. The result leaves out the space reserved by panels, and is
// empty when there is no screen at all.
std::optional<PointRect> ProxyWindowController::visibleFrameAt(std::optional<PointRect> around) const {
    const int height = mainScreenHeight();
    const QScreen* screen = nullptr;
    if (around) {
        const ScreenRect r = toScreen(*around, height);
        screen = QGuiApplication::screenAt(QPoint(r.left + r.width / 2, r.top + r.height / 2));
    }
    if (screen == nullptr) screen = window_->screen();
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return std::nullopt;
    return fromScreen(screenRectOf(screen->availableGeometry()), height);
}

// Works in stages: record the ID and size, decide whether the window should follow, place it, show
// it and start the blank check. The recording comes before the early returns, so the view has the
// new size even when the window is left alone.
void ProxyWindowController::syncRemoteFrameSize(std::uint32_t windowID, std::uint16_t width, std::uint16_t height) {
    const std::uint32_t previousID = currentWindowID_;
    currentWindowID_ = windowID;
    view_->remoteWindowID = windowID;
    // Full desktop mode and the capture depend on the ID, so later sizes of the same window do not
    // touch them.
    if (windowID != previousID) {
        view_->hoverBar().setFullDesktopMode(windowID == proxy_titlebar::kFullDesktopWindowID);
        if (detachedBar_) detachedBar_->setFullDesktopMode(windowID == proxy_titlebar::kFullDesktopWindowID);
        syncSystemShortcutTapState();
    }

    lastReceivedPixelSize_ = PixelSize16{width, height};
    const PointSize logical = proxy_geometry::logicalSizeFor(width, height);
    // Must be compared before the stored size is overwritten on the next line, or it would come
    // out as unchanged each time.
    const bool unchanged = proxy_geometry::sameLogicalSize(logical, view_->remoteLogicalSize);
    view_->remoteLogicalSize = logical;

    // Until hasKnownTopologySpec_ is set, the size is recorded but the window is neither placed
    // nor shown.
    if (!hasKnownTopologySpec_) return;
    // The first size places the window in any case. After that, an unchanged size or one that
    // arrives around a user's resize is left out, or late sizes from the stream would pull the
    // window back.
    if (hasAutoSized_ && (unchanged || liveResize_.isUserResizing(env_.steady.now()))) return;
    if (!window_) return;
    // Keeps the old value for the choices below, which treat a first showing differently from a
    // later size.
    const bool sizedBefore = hasAutoSized_;
    hasAutoSized_ = true;
    // A popover goes by its stored parent frame and relative position; without a placement it is
    // fitted like a normal window, starting from its current frame. With no screen to fit into,
    // the bare size is set.
    if (isFloatingPopover_ && popoverPlacement_) {
        const PopoverPlacement& p = *popoverPlacement_;
        setFrame(proxy_geometry::popoverFrame(p.parentFrame, p.relX, p.relY, logical, visibleFrameAt(p.parentFrame)));
    } else if (const auto visible = visibleFrameAt(std::nullopt)) {
        setFrame(proxy_geometry::fittedWindowFrame(logical, frame(), *visible));
    } else {
        window_->resize(static_cast<int>(logical.width), static_cast<int>(logical.height));
    }

    if (isFloatingPopover_) {
        if (applicationActive()) orderFront();
    } else if (sizedBefore) {
        // A later size brings back a window that is not visible, but does not raise one that is or
        // give it the focus.
        if (applicationActive() && !window_->isVisible()) orderFront();
    } else if (callbacks_.shouldSuppressFocusSteal && callbacks_.shouldSuppressFocusSteal()) {
        // Another window of this proxy is composing text: this one comes up behind the focus.
        if (applicationActive()) {
            // The attribute is on for this one show; left on, later shows of the window would not
            // activate it either.
            window_->setAttribute(Qt::WA_ShowWithoutActivating, true);
            orderFront();
            window_->setAttribute(Qt::WA_ShowWithoutActivating, false);
        }
    } else {
        if (callbacks_.onFirstNormalWindowShown) {
            callbacks_.onFirstNormalWindowShown(windowID);
            // The callback may have let this controller go.
        }
        makeKeyAndOrderFront();
    }
    // Starts for a new ID or a first placement. Further sizes of the same window do not restart
    // the waits.
    if (!(previousID == windowID && sizedBefore)) armDisplayReadyWatchdog();
    if (!isFloatingPopover_ && window_ && window_->isVisible()) {
        ensureDetachedBarAttached();
        repositionDetachedBar();
    }
}

// The close() below is not spontaneous, so closeEvent does not report it; the clean-up and the
// report are therefore called directly, as for a close through the window manager.
void ProxyWindowController::closeByUser() {
    if (!window_) return;
    closedByTheWindowSystem();
    window_->close();
}

QWidget* ProxyWindowController::detachedBarPanel() const { return detachedBarPanel_.get(); }

// The choice is stored, and the constructor reads it for windows made later. The embedded bar is
// suppressed and hidden before the separate one appears, so that the two do not show together.
void ProxyWindowController::detachTitlebar() {
    if (isFloatingPopover_) return;
    isTitlebarDetached_ = true;
    if (env_.settings) env_.settings->set(ProxySettingsFile::kTitlebarDetached, true);
    view_->isHoverBarSuppressed = true;
    view_->setHoverBarVisible(false);
    ensureDetachedBarAttached();
    repositionDetachedBar();
}

void ProxyWindowController::dockTitlebar() {
    if (isFloatingPopover_) return;
    // Cleared before the teardown: while it is set, the next restore or remote size would build
    // the detached bar again.
    isTitlebarDetached_ = false;
    if (env_.settings) env_.settings->set(ProxySettingsFile::kTitlebarDetached, false);
    view_->isHoverBarSuppressed = false;
    teardownDetachedBar();
}

namespace {
// The window with its decoration: the window manager's frame extents as it announces them now
// (the toolkit learns them late), else the toolkit's frame.
QRect outerFrame(const QWidget& window) {
    xcb_connection_t* connection = qtConnection();
    // windowHandle() is null until the native window exists, and then there is no window to ask
    // the server about.
    if (connection == nullptr || !window.windowHandle()) return window.frameGeometry();
    const xcb_atom_t extents = atom(connection, "_NET_FRAME_EXTENTS");
    auto* reply = xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, static_cast<xcb_window_t>(window.winId()), extents, XCB_ATOM_CARDINAL, 0, 4),
        nullptr);
    QRect frame = window.frameGeometry();
    // A usable reply holds four 32-bit values, 16 bytes in all; anything else leaves the toolkit's
    // frame in place.
    if (reply != nullptr && reply->format == 32 && xcb_get_property_value_length(reply) == 16) {
        const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        const QRect client = window.geometry();
        // The values come as left, right, top, bottom, hence v[2] for the top. With 1, 1, 30, 1 a
        // client area of 800 x 600 at (100, 100) becomes 802 x 631 at (99, 70).
        frame = client.adjusted(-static_cast<int>(v[0]), -static_cast<int>(v[2]), static_cast<int>(v[1]),
                                static_cast<int>(v[3]));
    }
    // The caller owns an xcb reply and releases it with free, which also accepts null.
    std::free(reply);
    return frame;
}

// Without a compositing manager translucent windows show garbage behind them.
bool hasCompositor() {
    xcb_connection_t* connection = qtConnection();
    // Without a connection there is nobody to ask, so a compositor is assumed and the bar stays
    // translucent.
    if (connection == nullptr) return true;
    const xcb_atom_t selection = atom(connection, "_NET_WM_CM_S0");
    auto* reply = xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    // A compositing manager owns this selection while it runs, so an owner is the sign of one.
    const bool owned = reply != nullptr && reply->owner != XCB_WINDOW_NONE;
    std::free(reply);
    return owned;
}
}  // namespace

// May be called repeatedly: it returns unless a visible normal window wants a detached bar, builds
// the panel the first time, and after that just ties it to the window, places it, shows it and
// raises it.
void ProxyWindowController::ensureDetachedBarAttached() {
    if (!isTitlebarDetached_ || isFloatingPopover_ || !window_ || !window_->isVisible()) return;
    if (!detachedBarPanel_) {
        detachedBarPanel_ = std::make_unique<Window>();
        Window& panel = *detachedBarPanel_;
        // The panel does not accept focus, so a click on the bar leaves the keyboard with the
        // remote window.
        panel.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
        panel.setAttribute(Qt::WA_ShowWithoutActivating);
        panel.setAttribute(Qt::WA_TranslucentBackground);
        // A starting size; repositionDetachedBar sets the real one before the panel is shown.
        panel.resize(380, static_cast<int>(proxy_bar_layout::kBarHeight));
        // The captured reference is to the very window that stores this callback, so the callback
        // does not outlive it.
        panel.beforeMap = [&panel] {
            // Out of taskbars and pagers, before the window maps.
            xcb_connection_t* connection = qtConnection();
            if (connection == nullptr) return;
            const std::vector<xcb_atom_t> atoms = {atom(connection, "_NET_WM_STATE_SKIP_TASKBAR"),
                                                   atom(connection, "_NET_WM_STATE_SKIP_PAGER")};
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(panel.winId()),
                                atom(connection, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
                                static_cast<std::uint32_t>(atoms.size()), atoms.data());
            xcb_flush(connection);
        };
        auto* layout = new QVBoxLayout(&panel);
        layout->setContentsMargins(0, 0, 0, 0);
        detachedBar_ = new HoverTitlebarView(&panel);
        layout->addWidget(detachedBar_);
        HoverTitlebarView& bar = *detachedBar_;
        const HoverTitlebarView& embedded = view_->hoverBar();
        // A new bar starts without the state set so far, so it is filled in from the members. This
        // is why the setters below store each value as well as passing it to the bars: a value not
        // stored would be lost when the bar is built later.
        bar.setDetached(true);
        bar.setTitle(currentTitle_);
        bar.setAudioMuted(currentAudioMuted_);
        bar.setQualityMode(currentQualityMode_);
        bar.setFullDesktopMode(currentWindowID_ == proxy_titlebar::kFullDesktopWindowID);
        bar.setRemoteHostOS(currentRemoteHostOS_);
        bar.setHostScreenPower(currentHostScreenPower_);
        bar.setSystemShortcutCapture(shortcutCaptureShown_.first, shortcutCaptureShown_.second, false);
        bar.setMenu(embedded.menu());
        bar.setOpaqueFill(!hasCompositor());
        // What the embedded bar does, but the dock toggle docks back.
        bar.onCloseClicked = embedded.onCloseClicked;
        bar.onCloseRemoteClicked = embedded.onCloseRemoteClicked;
        bar.onMuteClicked = embedded.onMuteClicked;
        bar.onSelectQualityMode = embedded.onSelectQualityMode;
        bar.onRequestHostScreenOff = embedded.onRequestHostScreenOff;
        bar.onToggleShortcutCaptureClicked = embedded.onToggleShortcutCaptureClicked;
        bar.onSendWindowsQuickKey = embedded.onSendWindowsQuickKey;
        bar.onToggleDockClicked = [this] { dockTitlebar(); };
    }
    // The drag target is the main window, not the panel; when that window moves, onMoved places
    // the bar again.
    detachedBar_->setDragTarget(window_.get());
    // Both winId() calls make sure that the native windows exist; without them windowHandle()
    // could be null and the bar would get no transient parent, which is what ties it to its window
    // for the window manager.
    detachedBarPanel_->winId();
    window_->winId();
    if (detachedBarPanel_->windowHandle() && window_->windowHandle())
        detachedBarPanel_->windowHandle()->setTransientParent(window_->windowHandle());
    repositionDetachedBar();
    detachedBarPanel_->show();
    detachedBarPanel_->raise();
}

void ProxyWindowController::repositionDetachedBar() {
    if (!isTitlebarDetached_ || isFloatingPopover_ || !window_ || !detachedBarPanel_) return;
    const int height = mainScreenHeight();
    // The bar is placed against the decorated frame, so that it lines up with what the user sees
    // as the window.
    const PointRect windowFrame = fromScreen(screenRectOf(outerFrame(*window_)), height);
    const PointRect target =
        proxy_bar_layout::detachedBarFrame(windowFrame, visibleFrameAt(windowFrame), window_->isFullScreen());
    const PointRect current = fromScreen(screenRectOf(detachedBarPanel_->geometry()), height);
    // This runs for each move and resize of the window, so a change too small to matter makes no
    // geometry request.
    if (proxy_bar_layout::nearlySameFrame(target, current)) return;
    const ScreenRect rect = toScreen(target, height);
    detachedBarPanel_->setGeometry(rect.left, rect.top, rect.width, rect.height);
}

void ProxyWindowController::teardownDetachedBar() {
    if (!detachedBarPanel_) return;
    detachedBarPanel_->beforeMap = nullptr;
    detachedBarPanel_->hide();
    // The bar belongs to the panel and goes with it, so the pointer is cleared first; the setters
    // then find no bar and skip it.
    detachedBar_ = nullptr;
    detachedBarPanel_.reset();
}

// Shows and raises without asking for activation, which makeKeyAndOrderFront adds. Clearing the
// flag keeps applicationStateChanged from bringing the window up a second time.
void ProxyWindowController::orderFront() {
    if (hiddenWhileInactive_) hiddenWhileInactive_ = false;
    window_->show();
    window_->raise();
}

void ProxyWindowController::makeKeyAndOrderFront() {
    if (!window_) return;
    orderFront();
    // A popover is raised but not activated, in keeping with its flags, which refuse focus.
    if (isFloatingPopover_) return;
    if (env_.windowControl == nullptr) {
        window_->activateWindow();
        return;
    }
    // The map request reaches the server before the activation, which goes by another connection.
    if (xcb_connection_t* connection = qtConnection()) std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    // The reply awaited above is a round trip: once it is there, the server has handled everything
    // sent earlier on that connection. What the reply says is not used.
    env_.windowControl->activate(static_cast<std::uint32_t>(window_->winId()));
}

QWidget* ProxyWindowController::widget() const { return window_.get(); }

bool ProxyWindowController::isKeyWindow() const { return window_ && window_->isActiveWindow(); }
bool ProxyWindowController::isVisible() const { return window_ && window_->isVisible(); }
bool ProxyWindowController::isMinimized() const { return window_ && window_->isMinimized(); }

void ProxyWindowController::deminiaturize() {
    if (!window_) return;
    // Clears the minimized bit alone, so that a maximized or full-screen window comes back as it
    // was.
    window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
}

void ProxyWindowController::closeProgrammatically() {
    // Set first, so that from here on closedByTheWindowSystem reports nothing and a pending
    // checkDisplay returns at once.
    isClosingProgrammatically_ = true;
    view_->releaseAllTrackedKeys();
    stopSystemShortcutTap();
    teardownDetachedBar();
    displayReadyWatchdog_ = TimerHandle{};
    if (window_) window_->close();
}

void ProxyWindowController::closedByTheWindowSystem() {
    displayReadyWatchdog_ = TimerHandle{};
    view_->releaseAllTrackedKeys();
    stopSystemShortcutTap();
    teardownDetachedBar();
    // The clean-up above runs on each call, but the report goes out once, and not at all for a
    // window that never got an ID or that the program is closing.
    if (isClosingProgrammatically_ || currentWindowID_ == 0) return;
    isClosingProgrammatically_ = true;  // reported once
    // Reported after the close event: the owner lets the controller go on that report.
    env_.mainThread.post([weak = std::weak_ptr(self_), id = currentWindowID_] {
        // The ID was copied into the task when it was posted; the cell is looked at when the task
        // runs, as the controller may be gone by then.
        const auto self = weak.lock();
        if (!self || !*self) return;
        // A copy: the report lets this controller go.
        if (const auto report = (*self)->callbacks_.onWindowClosedByUser) report(id);
    });
}

void ProxyWindowController::updateWindowTitle(const std::string& title) {
    currentTitle_ = title;
    window_->setWindowTitle(QString::fromStdString(title));
    view_->hoverBar().setTitle(title);
    if (detachedBar_) detachedBar_->setTitle(title);
}

void ProxyWindowController::configureFloatingPopover(bool isFloating, bool isOverlayPreview) {
    isFloatingPopover_ = isFloating;
    isOverlayPreview_ = isOverlayPreview;
    view_->isFloatingPopover = isFloating;
    // A popover gives up its detached bar, but the stored setting is not touched, so windows made
    // later still start as the user chose.
    if (isFloating) {
        view_->setHoverBarVisible(false);
        teardownDetachedBar();
        isTitlebarDetached_ = false;
        view_->isHoverBarSuppressed = false;
    }
    view_->setDebugHUDVisible(view_->isDebugHUDEnabled);
    if (!window_) return;
    // Comes last: if the flags changed, a visible window is hidden and shown again, and beforeMap
    // then reads the new isFloatingPopover_.
    applyWindowFlags();
}

void ProxyWindowController::updatePopoverPlacement(const PopoverPlacement& placement) {
    // Kept even if the window is not a popover at present, because syncRemoteFrameSize places it
    // from this when a size arrives.
    popoverPlacement_ = placement;
    if (!isFloatingPopover_ || !window_) return;
    // The cast gives null for a null parent and for one of another class; the popover is then
    // placed without a transient parent.
    if (auto* parent = dynamic_cast<ProxyWindowController*>(placement.parent); parent && parent->window_) {
        window_->winId();
        if (window_->windowHandle() && parent->window_->windowHandle())
            window_->windowHandle()->setTransientParent(parent->window_->windowHandle());
    }
    // Until a remote size has been applied the fallback stands in, at least 50 each way: 20 x 300
    // becomes 50 x 300.
    const PointSize size = hasAutoSized_ ? view_->remoteLogicalSize
                                         : PointSize{std::max(placement.fallbackSize.width, 50.0),
                                                     std::max(placement.fallbackSize.height, 50.0)};
    const PointRect target = proxy_geometry::popoverFrame(placement.parentFrame, placement.relX, placement.relY, size,
                                                          visibleFrameAt(placement.parentFrame));
    const PointRect current = frame();
    // The window sits on whole screen units while the target may have fractions. Without the
    // tolerance of 0.5, a target x of 100.4 against a window at 100 would set the frame again on
    // each update.
    if (std::abs(target.x - current.x) > 0.5 || std::abs(target.y - current.y) > 0.5 ||
        std::abs(target.width - current.width) > 0.5 || std::abs(target.height - current.height) > 0.5) {
            setFrame(target);
        }
    if (isOverlayPreview_ && hasAutoSized_ && applicationActive()) orderFront();
}

void ProxyWindowController::applicationStateChanged(bool active) {
    // The toolkit may tell the activation before the application's state.
    if (!active) resignedKey();
    if (active && window_ && window_->isActiveWindow()) becameKey();
    // Popovers hide while the proxy is inactive and come back with it.
    if (!isFloatingPopover_ || !window_) return;
    // The flag marks a popover that was hidden here, so that activation does not bring up one that
    // was not visible before.
    if (!active && window_->isVisible()) {
        hiddenWhileInactive_ = true;
        window_->hide();
    } else if (active && hiddenWhileInactive_) {
        orderFront();
    }
}

void ProxyWindowController::setDebugHUDVisible(bool visible) { view_->setDebugHUDVisible(visible); }
void ProxyWindowController::setAudioMuted(bool muted) {
    currentAudioMuted_ = muted;
    view_->hoverBar().setAudioMuted(muted);
    if (detachedBar_) detachedBar_->setAudioMuted(muted);
}

void ProxyWindowController::setQualityMode(std::uint32_t mode) {
    // A mode the bar does not know changes nothing.
    const auto known = streamQualityModeFromRaw(mode);
    if (!known) return;
    currentQualityMode_ = *known;
    view_->hoverBar().setQualityMode(*known);
    if (detachedBar_) detachedBar_->setQualityMode(*known);
}

void ProxyWindowController::setRemoteHostOS(const std::string& os) {
    std::string text = os;
    // Takes unsigned char because std::isspace and std::tolower are undefined for negative values,
    // which plain char can give for bytes outside ASCII.
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), blank));
    // The search from the back stops at the last character that is not blank, and base() is the
    // place just after it. Together with the lower-casing below, "  Windows " becomes "windows".
    text.erase(std::find_if_not(text.rbegin(), text.rend(), blank).base(), text.end());
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    currentRemoteHostOS_ = std::move(text);
    view_->hoverBar().setRemoteHostOS(currentRemoteHostOS_);
    if (detachedBar_) detachedBar_->setRemoteHostOS(currentRemoteHostOS_);
}

void ProxyWindowController::setHostScreenPower(const HostScreenPowerSnapshot& power) {
    currentHostScreenPower_ = power;
    view_->hoverBar().setHostScreenPower(power);
    if (detachedBar_) detachedBar_->setHostScreenPower(power);
}
void ProxyWindowController::sendWindowsQuickKey(proxy_titlebar::WindowsQuickKeyAction action) {
    if (currentWindowID_ == 0 || !bridge_) return;
    // Runs before the keys go out, so that the owner can act before the host sees the paste. Other
    // actions send their keys straight away.
    if (action == proxy_titlebar::WindowsQuickKeyAction::paste && callbacks_.onBeforePasteShortcut)
        callbacks_.onBeforePasteShortcut();
    for (const auto& key : proxy_titlebar::quickKeyEvents(action))
        bridge_->sendKey(currentWindowID_, key.keyCode, key.isDown, false, key.modifiers);
}

void ProxyWindowController::refreshLocalizedStrings() {
    view_->refreshLocalizedStrings();
    if (detachedBar_) detachedBar_->refreshLocalizedStrings();
}

void ProxyWindowController::applyRemoteCursor(const std::string& kind) { view_->applyRemoteCursor(kind); }

// Starts the series of blank checks from its first wait; arming again puts a new timer in the
// handle and begins at step 0.
void ProxyWindowController::armDisplayReadyWatchdog() {
    displayReadyWatchdog_ = env_.timers.after(kWatchdogWaits[0], [weak = std::weak_ptr(self_)] {
        if (const auto self = weak.lock(); self && *self) (*self)->checkDisplay(0);
    });
}

// The series ends when the window is closing, hidden or unbound, or when a picture is there.
// Otherwise a keyframe is requested and the next wait begins. With three waits the steps are 0, 1
// and 2, and step 2 still makes its request but sets no timer, which also keeps the index in
// range.
void ProxyWindowController::checkDisplay(std::size_t step) {
    if (isClosingProgrammatically_ || currentWindowID_ == 0 || !window_ || !window_->isVisible()) return;
    if (!view_->isDisplayStillBlank() || !renderer_) return;
    ++watchdogFlushes_;
    renderer_->flushAndRequestKeyframe();
    if (step + 1 >= kWatchdogWaits.size()) return;
    displayReadyWatchdog_ = env_.timers.after(kWatchdogWaits[step + 1], [weak = std::weak_ptr(self_), step] {
        if (const auto self = weak.lock(); self && *self) (*self)->checkDisplay(step + 1);
    });
}

}  // namespace quorvi::app

namespace quorvi::app {

// Runs on loss of activation, on hiding and when the application goes inactive, so one loss can
// bring several calls. Keys are let go because their release would go to another window and the
// host would take them as still held.
void ProxyWindowController::resignedKey() {
    view_->releaseAllTrackedKeys();
    if (systemShortcutTap_) systemShortcutTap_->windowResignedKey();
}

void ProxyWindowController::becameKey() {
    if (isFloatingPopover_ || currentWindowID_ != proxy_titlebar::kFullDesktopWindowID) return;
    // The capture may not exist yet or may have failed to start earlier, so it is brought up to
    // date before it is told that the window has the keyboard.
    syncSystemShortcutTapState();
    // A refused grab is a failed start: the capture shows off, the choice stays.
    if (systemShortcutTap_ && systemShortcutTap_->isRunning() && !systemShortcutTap_->windowBecameKey())
        showSystemShortcutCapture(true, false);
}

void ProxyWindowController::stopSystemShortcutTap() {
    if (!systemShortcutTap_) return;
    // Called from the destructor, from both ways of closing and from the sync below, so having no
    // capture is a normal case. A running one is stopped before it is destroyed.
    systemShortcutTap_->stop();
    systemShortcutTap_.reset();
}

void ProxyWindowController::showSystemShortcutCapture(bool enabled, bool active) {
    // Kept so that a detached bar built later can be given the same look.
    shortcutCaptureShown_ = {enabled, active};
    // A grab needs no permission: the permission look never shows.
    view_->hoverBar().setSystemShortcutCapture(enabled, active, false);
    if (detachedBar_) detachedBar_->setSystemShortcutCapture(enabled, active, false);
}

// Decides in one place whether the capture runs. The conditions are read anew on each call, so a
// caller changes its part and then calls this. Capture turned off by choice shows as (false,
// false), and a refused grab as (true, false).
void ProxyWindowController::syncSystemShortcutTapState() {
    const bool shouldRun = !isFloatingPopover_ && currentWindowID_ == proxy_titlebar::kFullDesktopWindowID &&
                           isSystemShortcutCaptureEnabled_ && window_ != nullptr;
    if (!shouldRun) {
        stopSystemShortcutTap();
        showSystemShortcutCapture(isSystemShortcutCaptureEnabled_, false);
        return;
    }
    if (!systemShortcutTap_) {
        systemShortcutTap_ = std::make_unique<FullDesktopShortcutCapture>(FullDesktopShortcutCapture::Environment{
            .window = window_.get(),
            .view = view_,
            .bridge = bridge_,
            .windowID = [weak = std::weak_ptr(self_)]() -> std::uint32_t {
                // The ID is looked up on each call because the remote window can change while the
                // capture lives; 0 stands for a controller that is gone.
                const auto self = weak.lock();
                return self && *self ? (*self)->currentWindowID_ : 0;
            },
            .setKeyboardGrab = env_.keyboardGrab,
            .log = env_.inputLog,
        });
    }
    // A refused grab (another client holds the keyboard) is a failed start: off, the choice kept.
    const bool running = systemShortcutTap_->start();
    showSystemShortcutCapture(true, running);
}

void ProxyWindowController::toggleSystemShortcutCapture() {
    if (isFloatingPopover_ || currentWindowID_ != proxy_titlebar::kFullDesktopWindowID) return;
    // The new choice is stored whether or not the grab then succeeds, so a refusal does not undo
    // what the user asked for and the next activation tries again.
    isSystemShortcutCaptureEnabled_ = !isSystemShortcutCaptureEnabled_;
    if (env_.settings)
        env_.settings->set(ProxySettingsFile::kFullDesktopCaptureSystemShortcuts, isSystemShortcutCaptureEnabled_);
    syncSystemShortcutTapState();
}

}  // namespace quorvi::app
