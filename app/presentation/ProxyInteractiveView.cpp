/*
 * Shows a remote window's video and turns local mouse, wheel and file-drop events into messages on
 * the bridge, with positions mapped from the view to the remote window. The hover bar, HUD and
 * drop overlay lie over the picture and are placed by hand at each resize. While the left button
 * is held, moves and the release pass through the drag-out object first, which can keep them from
 * the host. Plain moves are throttled, and a timer sends the one held back. Callbacks that may run
 * late reach the view through a weak pointer to self_, which the destructor nulls.
 */
#include "app/presentation/ProxyInteractiveView.hpp"

#include "app/bridge/ProxyInputSink.hpp"
#include "app/client/video/VideoDisplayRenderer.hpp"
#include "app/l10n/L10n.hpp"
#include "app/presentation/ProxyFileDrop.hpp"
#include "app/presentation/XdndDirectSaveChannel.hpp"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QStyleHints>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

namespace quorvi::app {

namespace {

// The event kinds sendMouse takes. ProxyDragOut.cpp has its own kUp and kDrag with the same
// values, so a change here must be made there too.
constexpr std::uint8_t kMove = 0;
constexpr std::uint8_t kDown = 1;
constexpr std::uint8_t kUp = 2;
constexpr std::uint8_t kDrag = 3;
constexpr std::uint8_t kLeft = 4;
constexpr int kFadeInMs = 140;
constexpr int kFadeOutMs = 180;

// The wire's buttons: 0 left, 1 right, 2 any other.
std::uint32_t wireButton(Qt::MouseButton button) {
    if (button == Qt::LeftButton) return 0;
    if (button == Qt::RightButton) return 1;
    return 2;
}

// The button a drag carries: the left one while it is held, else the right one, else another.
std::uint32_t dragButton(Qt::MouseButtons held) {
    // Qt reports no button() for a move, so a drag's button has to come from the held set. With
    // left and right both down this gives 0.
    if (held & Qt::LeftButton) return 0;
    if (held & Qt::RightButton) return 1;
    return 2;
}

}  // namespace

// Both bridge and renderer may be null: without a bridge no input is sent, and without a renderer
// the constructor stops before the video is connected.
ProxyInteractiveView::ProxyInteractiveView(const SteadyClock& steady, Timers& timers, ProxyInputSink* bridge,
                                           std::shared_ptr<video::VideoDisplayRenderer> renderer,
                                           std::function<void(const std::string&)> onDebugLog, QWidget* parent)
    : QWidget(parent), steady_(steady), timers_(timers), bridge_(bridge), renderer_(std::move(renderer)),
      onDebugLog_(std::move(onDebugLog)), surface_(new video::VideoSurfaceWidget(steady, this)),
      hoverBar_(nullptr), debugHUD_(new DebugStatsHUDView(this)), dropOverlay_(new FileDropOverlayView(this)),
      hoverFade_(nullptr),
      clicks_(std::chrono::milliseconds(QGuiApplication::styleHints()->mouseDoubleClickInterval()),
              QGuiApplication::styleHints()->mouseDoubleClickDistance()),
      self_(std::make_shared<ProxyInteractiveView*>(this)) {
    // The picture takes no input: the pointer over it is the view's.
    surface_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Without tracking, Qt sends moves only while a button is down, and neither the hover bar nor
    // the remote pointer would follow a plain move.
    setMouseTracking(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Only the picture is in the layout. The overlays are left out of it so that they can overlap
    // the picture, and layoutOverlays sets their frames.
    layout->addWidget(surface_);
    debugHUD_->hide();
    dropOverlay_->hide();
    // The bar goes last: over the overlays.
    hoverBar_ = new HoverTitlebarView(this);
    hoverBar_->onCloseClicked = [this] { window()->close(); };
    hoverBar_->onCloseRemoteClicked = [this] { closeRemoteWindow(); };
    // The owner's callbacks are tested at the click, not here, so they can be set after
    // construction or left empty.
    hoverBar_->onMuteClicked = [this] { if (onToggleAudioMute) onToggleAudioMute(); };
    hoverBar_->onSelectQualityMode = [this](StreamQualityMode mode) {
        if (onSelectQualityMode) onSelectQualityMode(streamQualityModeRaw(mode));
    };
    hoverBar_->onRequestHostScreenOff = [this](bool off) { if (onRequestHostScreenOff) onRequestHostScreenOff(off); };
    hoverBar_->onToggleDockClicked = [this] { if (onToggleDockBar) onToggleDockBar(); };
    hoverBar_->onToggleShortcutCaptureClicked = [this] { if (onToggleShortcutCapture) onToggleShortcutCapture(); };
    hoverBar_->onSendWindowsQuickKey = [this](proxy_titlebar::WindowsQuickKeyAction action) {
        if (onSendWindowsQuickKey) onSendWindowsQuickKey(action);
    };
    // Starts fully transparent so that the first fade-in has somewhere to come from. The bar owns
    // the effect, and setHoverBarVisible casts it back to this type, so another kind of effect
    // must not replace it.
    auto* opacity = new QGraphicsOpacityEffect(hoverBar_);
    opacity->setOpacity(0);
    hoverBar_->setGraphicsEffect(opacity);
    hoverFade_ = new QPropertyAnimation(opacity, "opacity", this);
    // A fade-out hides the bar at its end unless it was wanted again meanwhile.
    QObject::connect(hoverFade_, &QPropertyAnimation::finished, this, [this] {
        if (!hoverBarWanted_) hoverBar_->hide();
    });
    hoverBar_->hide();
    setAttribute(Qt::WA_InputMethodEnabled);
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    dragOut_ = std::make_unique<ProxyDragOut>(*this, timers_, bridge_, onDebugLog_);
    dragOut_->setDirectSaveChannel(XdndDirectSaveChannel::forApplication());
    installKeyUpMonitor();
    // Set before the early return below, because isDisplayStillBlank reads it with or without a
    // renderer.
    shownSurface_ = surface_->surface();
    if (!renderer_) return;
    renderer_->configure(shownSurface_);
    // The renderer reports on its own queue; the view takes it on the main thread while it lives.
    renderer_->setOnTelemetryUpdated([weak = std::weak_ptr(self_)](const VideoStreamTelemetry& telemetry) {
        // Posted to the application object, since the view may be gone when the call runs. The
        // weak pointer is checked on the main thread, where widgets are also destroyed, so the
        // view cannot vanish between the check and the call.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, telemetry] {
                if (const auto self = weak.lock(); self && *self) (*self)->noteTelemetry(telemetry);
            },
            Qt::QueuedConnection);
    });
}

// Nulling the shared pointer turns away telemetry calls already queued, even if one of them holds
// a strong reference at that moment.
ProxyInteractiveView::~ProxyInteractiveView() {
    *self_ = nullptr;
    // The renderer is shared and may outlive the view, so it must not keep calling back.
    if (renderer_) renderer_->setOnTelemetryUpdated({});
}

bool ProxyInteractiveView::isDisplayStillBlank() const {
    // A failed surface counts as blank even if it still says it is ready.
    return shownSurface_->status() == video::VideoSurface::Status::failed || !shownSurface_->isReadyForDisplay();
}

// Redirects the renderer and the blank check together. A null surface, or a view without a
// renderer, leaves the current one in place.
void ProxyInteractiveView::useSurface(std::shared_ptr<video::VideoSurface> surface) {
    if (!renderer_ || !surface) return;
    shownSurface_ = std::move(surface);
    renderer_->configure(shownSurface_);
}

double ProxyInteractiveView::jitterLeadSec() const { return renderer_ ? renderer_->jitterLeadSec() : 0; }

void ProxyInteractiveView::setDebugHUDVisible(bool visible) {
    // The wish is kept even in a floating popover, where the HUD itself stays hidden.
    isDebugHUDEnabled = visible;
    debugHUDVisible_ = visible && !isFloatingPopover;
    debugHUD_->setVisible(debugHUDVisible_);
    // Cancelled before the return below: the idle check arms itself again each time, so hiding the
    // HUD has to end it here.
    hudIdleTimer_.cancel();
    if (!debugHUDVisible_) return;
    debugHUD_->raise();
    // Raising the HUD put it over the bar, so the bar is raised again after it.
    hoverBar_->raise();
    // noteTelemetry sets the sample and its time together, so having the first means the second
    // can be read.
    if (lastTelemetry_) debugHUD_->update(*lastTelemetry_, steady_.now() - *lastTelemetryReceivedAt_ >= kHudIdleAfter);
    armHudIdleCheck();
}

// Draws the last sample again so that its labels change language at once, without waiting for the
// next one, which a stopped stream would never send.
void ProxyInteractiveView::refreshLocalizedStrings() {
    hoverBar_->refreshLocalizedStrings();
    if (lastTelemetry_)
        debugHUD_->update(*lastTelemetry_, steady_.now() - *lastTelemetryReceivedAt_ >= kHudIdleAfter);
    else
        debugHUD_->showWaiting();
}

void ProxyInteractiveView::armHudIdleCheck() {
    // Every 0.5 s: a stream that stopped shows idle.
    hudIdleTimer_ = timers_.after(kHudIdleCheck, [weak = std::weak_ptr(self_)] {
        const auto self = weak.lock();
        if (!self || !*self) return;
        ProxyInteractiveView& view = **self;
        // Only idle is reported here; noteTelemetry clears it with the next sample. Since the
        // check runs every 0.5 s, idle may show up to about that much later than kHudIdleAfter.
        if (view.isDebugHUDEnabled && !view.isFloatingPopover && view.lastTelemetry_ &&
            view.steady_.now() - *view.lastTelemetryReceivedAt_ >= kHudIdleAfter)
            view.debugHUD_->update(*view.lastTelemetry_, true);
        // Armed again even when nothing was idle or no sample has come yet, as the stream can stop
        // at any later time.
        view.armHudIdleCheck();
    });
}

void ProxyInteractiveView::closeRemoteWindow() {
    // The marker bit over command: the host closes exactly this window.
    constexpr std::uint32_t kCloseThisWindow = 0x108;
    // Neither id 0 nor the full desktop is a single window that could be closed.
    if (!bridge_ || remoteWindowID == 0 || remoteWindowID == proxy_titlebar::kFullDesktopWindowID) return;
    // Down and up carry the same modifiers, so the host sees one complete keystroke and no key
    // left held.
    bridge_->sendKey(remoteWindowID, 13, true, false, kCloseThisWindow);
    bridge_->sendKey(remoteWindowID, 13, false, false, kCloseThisWindow);
}

void ProxyInteractiveView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutOverlays();
}

void ProxyInteractiveView::layoutOverlays() {
    const PointSize bounds{double(width()), double(height())};
    const auto place = [](QWidget& widget, const proxy_bar_layout::ViewRect& r) {
        // Rounds outwards to whole pixels, so nothing is cut off: a frame from x 133.19 to 567.81
        // becomes 133 to 568, 435 wide.
        widget.setGeometry(QRectF(r.x, r.y, r.width, r.height).toAlignedRect());
    };
    place(*hoverBar_, proxy_bar_layout::hoverBarFrame(bounds));
    place(*debugHUD_, proxy_bar_layout::hudFrame(bounds));
    place(*dropOverlay_, proxy_bar_layout::dropOverlayFrame(bounds));
}

void ProxyInteractiveView::setHoverBarVisible(bool visible) {
    // A bar without a menu is never shown, so setMenu has to come before the pointer can bring it
    // up.
    const bool wanted = visible && !isFloatingPopover && !isHoverBarSuppressed && hoverBar_->menu() != nullptr;
    // Called on every plain move; without this return each one would restart the fade.
    if (wanted == hoverBarWanted_) return;
    hoverBarWanted_ = wanted;
    hoverFade_->stop();
    const auto* opacity = static_cast<QGraphicsOpacityEffect*>(hoverBar_->graphicsEffect());
    // Starts from the present opacity: a fade-out turned round at 0.4 goes back up from 0.4
    // instead of jumping.
    hoverFade_->setStartValue(opacity->opacity());
    if (wanted) {
        hoverBar_->show();
        hoverBar_->raise();
        hoverFade_->setDuration(kFadeInMs);
        hoverFade_->setEndValue(1.0);
    } else {
        hoverFade_->setDuration(kFadeOutMs);
        hoverFade_->setEndValue(0.0);
    }
    hoverFade_->start();
}

void ProxyInteractiveView::applyRemoteCursor(const std::string& kind) {
    // Kept while the pointer is outside too; enterEvent applies it when the pointer comes back.
    remoteCursor = kind;
    if (isMouseInside_) setCursor(proxy_pointer::cursorShapeFor(remoteCursor));
}

proxy_pointer::RemotePoint ProxyInteractiveView::remotePointAt(QPointF position) const {
    return proxy_pointer::remotePoint(position.x(), position.y(), PointSize{double(width()), double(height())},
                                      remoteLogicalSize);
}

void ProxyInteractiveView::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    // Done before the bridge test, so the bar works without a bridge. A move with a button held
    // leaves the bar as it is, so a drag along the top edge does not bring it up.
    if (event->buttons() == Qt::NoButton) setHoverBarVisible(proxy_pointer::isInHoverBarReach(event->position().y()));
    if (!bridge_) return;
    // Asked before anything is sent: once the local drag has the move, the host must not see the
    // pointer go on dragging.
    if ((event->buttons() & Qt::LeftButton) && dragOut_->takeDragMove(event->position(), remoteWindowID)) return;
    const auto point = remotePointAt(event->position());
    const std::uint32_t modifiers = proxy_pointer::modifierMask(event->modifiers());
    if (event->buttons() != Qt::NoButton) {
        // Drags are sent unthrottled. A plain move still held back is older than this one and
        // would pull the remote pointer back if sent later.
        moveThrottle_.drop();
        bridge_->sendMouse(remoteWindowID, point.x, point.y, kDrag, dragButton(event->buttons()), 1, modifiers);
        return;
    }
    const SteadyTime now = steady_.now();
    // A move that may go now makes the waiting timer needless. Otherwise the throttle holds it,
    // and the dueAt value read below relies on that.
    if (const auto move = moveThrottle_.offer(now, PendingMove{point, modifiers})) {
        dueMoveTimer_.cancel();
        bridge_->sendMouse(remoteWindowID, move->point.x, move->point.y, kMove, 0, 1, move->modifiers);
        return;
    }
    // One timer is enough, as it sends whatever the throttle holds when it fires.
    if (dueMoveTimer_.pending()) return;
    const auto due = moveThrottle_.dueAt();
    dueMoveTimer_ = timers_.after(*due - now, [weak = std::weak_ptr(self_)] {
        if (const auto self = weak.lock(); self && *self) (*self)->sendDueMove();
    });
}

void ProxyInteractiveView::sendDueMove() {
    dueMoveTimer_.detach();
    // The timer may run a little early on a coarse clock: the throttle decides.
    const SteadyTime now = std::max(steady_.now(), moveThrottle_.dueAt().value_or(steady_.now()));
    // A press, release or drag may have dropped the move meanwhile, and then nothing is sent. The
    // bridge needs no test, since the timer is only set after mouseMoveEvent has found one.
    if (const auto move = moveThrottle_.takeDue(now))
        bridge_->sendMouse(remoteWindowID, move->point.x, move->point.y, kMove, 0, 1, move->modifiers);
}

void ProxyInteractiveView::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (!hasFocus()) {
        activateWindow();
        setFocus(Qt::MouseFocusReason);
    }
    if (!bridge_) return;
    // This only starts the record of a possible drag-out; the press still goes to the host, whose
    // application has to begin the drag.
    if (event->button() == Qt::LeftButton) dragOut_->notePress(event->position());
    // A held move must not arrive after the press, where it would come out of order.
    moveThrottle_.drop();
    const auto point = remotePointAt(event->position());
    const QPoint at = event->position().toPoint();
    lastClickPoint_ = event->position();
    // Clicks are counted in view pixels, because the double-click distance is a local setting and
    // the remote window may have another scale.
    const std::uint32_t count = clicks_.press(event->button(), at.x(), at.y(), steady_.now());
    bridge_->sendMouse(remoteWindowID, point.x, point.y, kDown, wireButton(event->button()), count,
                       proxy_pointer::modifierMask(event->modifiers()));
    if (event->button() == Qt::LeftButton && onDebugLog_)
        onDebugLog_(L10n::f("log.proxy_sent_click", point.x, point.y, remoteWindowID));
}

void ProxyInteractiveView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (!bridge_) return;
    // True means a local drag began during this press. ProxyDragOut ends the remote drag with its
    // own release, so this one would be a second.
    if (event->button() == Qt::LeftButton && dragOut_->noteRelease()) return;
    moveThrottle_.drop();
    const auto point = remotePointAt(event->position());
    // Takes the count from the tracker without registering a click, so the release of a double
    // click goes out as part of it.
    bridge_->sendMouse(remoteWindowID, point.x, point.y, kUp, wireButton(event->button()), clicks_.current(),
                       proxy_pointer::modifierMask(event->modifiers()));
}

void ProxyInteractiveView::wheelEvent(QWheelEvent* event) {
    event->accept();
    if (!bridge_) return;
    const auto point = remotePointAt(event->position());
    const auto delta = proxy_pointer::wheelDelta(event->pixelDelta().x(), event->pixelDelta().y(),
                                                 event->angleDelta().x(), event->angleDelta().y());
    bridge_->sendScroll(remoteWindowID, point.x, point.y, delta.deltaX, delta.deltaY, delta.isContinuous,
                        proxy_pointer::modifierMask(event->modifiers()));
}

void ProxyInteractiveView::setMenu(QMenu* menu) { hoverBar_->setMenu(menu); }

void ProxyInteractiveView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    isMouseInside_ = true;
    setCursor(proxy_pointer::cursorShapeFor(remoteCursor));
}

void ProxyInteractiveView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    isMouseInside_ = false;
    setCursor(Qt::ArrowCursor);
    // An open menu takes the pointer: the bar stays while its menu, or a button's, is up.
    const auto up = [](const QMenu* menu) { return menu != nullptr && menu->isVisible(); };
    if (!up(hoverBar_->menu()) && !up(hoverBar_->openMenu())) setHoverBarVisible(false);
    // A held move sent after the leave event would put the pointer back in the remote window.
    moveThrottle_.drop();
    dueMoveTimer_.cancel();
    if (bridge_ && remoteWindowID != 0) bridge_->sendMouse(remoteWindowID, 0, 0, kLeft, 0, 1, 0);
}

void ProxyInteractiveView::noteTelemetry(const VideoStreamTelemetry& telemetry) {
    const SteadyTime now = steady_.now();
    // Stored before the popover return, so the HUD has a sample to show when it is turned on
    // later.
    lastTelemetry_ = telemetry;
    lastTelemetryReceivedAt_ = now;
    if (isFloatingPopover) return;
    if (isDebugHUDEnabled) debugHUD_->update(telemetry, false);
    // This time moves on only when a snapshot is passed on, unlike the received time above. If
    // each sample moved it, a stream faster than the interval would get its first snapshot through
    // and no other.
    if (lastTelemetryAt_ && now - *lastTelemetryAt_ < kTelemetryInterval) return;
    lastTelemetryAt_ = now;
    if (onTelemetrySnapshot) onTelemetrySnapshot(telemetry);
}

bool ProxyInteractiveView::takesDropsFrom(const QObject* source, const QMimeData* data) const {
    // Remote files dragged out of a proxy window and coming back are not a drop: asking them for
    // their URIs would send a file still arriving to Downloads.
    return !isFloatingPopover && remoteWindowID != 0 && source != this && !ProxyDragOut::isDragOutData(data);
}

void ProxyInteractiveView::dragEnterEvent(QDragEnterEvent* event) {
    if (!takesDropsFrom(event->source(), event->mimeData()) || !event->mimeData()->hasUrls()) return event->ignore();
    // Only the number of files is used here; dropEvent resolves the URLs again. A drag of nothing
    // but folders is refused at this point.
    const auto files = proxy_file_drop::regularFiles(event->mimeData()->urls());
    if (files.empty()) return event->ignore();
    std::optional<std::string> title;
    // A view that is itself the top-level window has no surrounding window to take a title from.
    if (window() != this) title = window()->windowTitle().toStdString();
    // Files above the size limit are counted too, since only the drop sorts them out: of two files
    // with one too large, the overlay says 2 and one is sent.
    dropOverlay_->setCount(static_cast<int>(files.size()), title);
    dropOverlay_->show();
    dropOverlay_->raise();
    hoverBar_->raise();
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void ProxyInteractiveView::dragLeaveEvent(QDragLeaveEvent* event) {
    dropOverlay_->hide();
    event->accept();
}

void ProxyInteractiveView::dropEvent(QDropEvent* event) {
    // Qt sends no leave event after a drop, so the overlay has to be hidden here, before any of
    // the returns.
    dropOverlay_->hide();
    if (!bridge_ || !takesDropsFrom(event->source(), event->mimeData()) || !event->mimeData()->hasUrls())
        return event->ignore();
    const auto selection = proxy_file_drop::select(proxy_file_drop::regularFiles(event->mimeData()->urls()));
    if (onDebugLog_)
        for (const auto& file : selection.skipped)
            onDebugLog_(L10n::f("log.proxy_skip_large_file", file.filename().string()));
    // With every file too large the drop is refused, but the skipped names have been logged by
    // then.
    if (selection.send.empty()) return event->ignore();
    const auto at = proxy_file_drop::aimPoint(event->position(), PointSize{double(width()), double(height())},
                                              remoteLogicalSize);
    for (const auto& file : selection.send) bridge_->sendFileBlob(remoteWindowID, at.x, at.y, file);
    if (onDebugLog_) onDebugLog_(L10n::f("log.proxy_sending_files", static_cast<int>(selection.send.size())));
    // Reports a copy even if the source proposed a move, so that it does not delete the originals.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

}  // namespace quorvi::app
