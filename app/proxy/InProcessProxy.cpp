/*
 * Plays a proxy within the process: video packets pass through the router on the caller's thread,
 * and those it accepts post a sync to the main thread, which opens, sizes and shows the window.
 * Control messages are posted there as well, so the window, topology and closed-window tables need
 * no lock. Posted work holds the proxy weakly and looks its window up again by id, since either
 * may be gone by then. `closed_` can be set from another thread, so it is checked before posting
 * and again when the work runs.
 */
#include "app/proxy/InProcessProxy.hpp"

#include "app/client/video/VideoSurfaceWidget.hpp"

#include <QCloseEvent>
#include <QObject>

#include <unistd.h>

#include <utility>

namespace quorvi::app {

namespace {

// A surface that passes everything on to the window's own, with the faults a test asked for: a
// failure at the first picture after the stream's keyframe (cleared by the flush that answers it),
// or never ready for display.
class FaultySurface final : public video::VideoSurface {
public:
    FaultySurface(std::shared_ptr<video::VideoSurface> inner, bool failOnce, bool neverReady)
        : inner_(std::move(inner)), failArmed_(failOnce), neverReady_(neverReady) {}
    void enqueue(video::VideoSample sample) override {
        // A keyframe does not use up the armed fault, because it is tested first; `exchange` then
        // lets a single call take it. That picture is swallowed, and the surface reports failure
        // until it is flushed.
        if (!sample.keyframe && failArmed_.exchange(false)) {
            failed_ = true;
            return;
        }
        inner_->enqueue(std::move(sample));
    }
    void flush() override {
        failed_ = false;
        inner_->flush();
    }
    Status status() const override { return failed_ ? Status::failed : inner_->status(); }
    bool isReadyForDisplay() const override { return !neverReady_ && inner_->isReadyForDisplay(); }
    void showHeldPictures() override {
        if (!failed_) inner_->showHeldPictures();
    }

private:
    std::shared_ptr<video::VideoSurface> inner_;
    std::atomic<bool> failArmed_;
    std::atomic<bool> failed_{false};
    const bool neverReady_;
};

// Tells the proxy when the user (or the window manager on the user's behalf) closes a window: a
// close that came from the window system. The proxy itself never closes one, it deletes it; a
// close from within the application (the application quitting closes every window first) goes
// through, or the quit would be refused.
class CloseWatcher final : public QObject {
public:
    explicit CloseWatcher(std::function<void()> onClose) : onClose_(std::move(onClose)) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // Returning false lets the event go on to the widget. Ignoring it and returning true
        // refuses the close, so the widget stays until the proxy deletes it.
        if (event->type() != QEvent::Close || !event->spontaneous()) return false;
        event->ignore();
        onClose_();
        return true;
    }

private:
    std::function<void()> onClose_;
};

QString titleOf(const std::string& title) { return QString::fromStdString(title); }

}  // namespace

struct InProcessProxy::Window {
    std::unique_ptr<video::VideoSurfaceWidget> widget;
    std::unique_ptr<CloseWatcher> watcher;
    std::shared_ptr<video::VideoSurface> surface;  // what the renderer was configured with
    std::shared_ptr<video::VideoDisplayRenderer> renderer;
    std::vector<TimerHandle> watchdog;
    std::optional<SteadyTime> lastTelemetryAt;
    std::uint64_t keyframeRequests = 0;
    std::uint64_t watchdogFlushes = 0;
    std::uint64_t telemetryReports = 0;
    bool shownOnce = false;

    ~Window() {
        // This body runs before the members are destroyed, so the callback and the event filter
        // are taken off while the renderer, the widget and the watcher still exist.
        watchdog.clear();
        // The renderer may outlive the window in the router's hands: nothing it reports reaches
        // this window any more.
        if (renderer) renderer->setOnTelemetryUpdated({});
        if (widget && watcher) widget->removeEventFilter(watcher.get());
    }
};

// The keyframe callback is set here and not in the constructor, because a weak pointer to the
// proxy can be had only once a shared_ptr owns it. A strong capture would tie the proxy, its
// router and the callback into a cycle.
std::shared_ptr<InProcessProxy> InProcessProxy::create(Services services, std::string title) {
    auto proxy = std::shared_ptr<InProcessProxy>(new InProcessProxy(std::move(services), std::move(title)));
    // Requests for window 0 are never sent; the others go to the application, and are counted on
    // the main thread.
    proxy->router_->setOnRequestKeyframe([weak = std::weak_ptr<InProcessProxy>(proxy)](std::uint32_t windowID) {
        if (windowID == 0) return;
        const auto self = weak.lock();
        if (!self || self->closed_) return;
        self->send(ProxyToParentControl{.kind = ProxyToParentControl::Kind::requestKeyframe, .windowID = windowID});
        self->onMain([windowID](InProcessProxy& proxy) {
            if (const auto found = proxy.windows_.find(windowID); found != proxy.windows_.end())
                ++found->second->keyframeRequests;
        });
    });
    return proxy;
}

// `services_` is declared before `router_` and so is ready first. The router takes its clocks from
// the member, as the parameter has been moved from by then.
InProcessProxy::InProcessProxy(Services services, std::string title)
    : services_(std::move(services)),
      router_(video::FastVideoRouter::create(services_.steady, services_.wall)),
      title_(std::move(title)) {}

InProcessProxy::~InProcessProxy() { router_->clear(); }

void InProcessProxy::shutDown() {
    // The flag goes up first, so that work already posted to the main thread finds the proxy
    // closed and opens no window again.
    closed_ = true;
    closeAllWindows();
    router_->clear();
}

void InProcessProxy::onMain(std::function<void(InProcessProxy&)> fn) {
    services_.mainThread.post([weak = weak_from_this(), fn = std::move(fn)] {
        if (const auto self = weak.lock()) fn(*self);
    });
}

void InProcessProxy::send(ProxyToParentControl message) {
    if (services_.toParent) services_.toParent(message);
}

void InProcessProxy::sendControl(const ParentToProxyControl& message) {
    if (closed_) return;
    onMain([message](InProcessProxy& proxy) { proxy.handleControl(message); });
}

void InProcessProxy::sendVideo(const SharedVideoPacket& packet) {
    if (closed_ || !packet) return;
    const std::uint32_t windowID = packet->windowID;
    const std::uint16_t width = packet->width;
    const std::uint16_t height = packet->height;
    // A packet the router refuses opens or resizes no window. For the others the task carries the
    // id and the size, and does not hold the packet.
    if (!router_->routeAndEnqueue(packet)) return;
    onMain([windowID, width, height](InProcessProxy& proxy) { proxy.sync(windowID, width, height); });
}

void InProcessProxy::close() {
    // The first caller alone posts the shutdown. From here on, sends from other threads are turned
    // away, though the windows go later, when the main thread gets to it.
    if (closed_.exchange(true)) return;
    onMain([](InProcessProxy& proxy) { proxy.shutDown(); });
}

void InProcessProxy::handleControl(const ParentToProxyControl& message) {
    using K = ParentToProxyControl::Kind;
    // A terminate that was queued before the proxy closed still gets through, so that
    // `terminated_` is recorded.
    if (closed_ && message.kind != K::terminate) return;
    switch (message.kind) {
        case K::windowTopologyItem:
            if (!message.windowSpec) return;
            // At the limit a new id is turned away while a known one can still be updated: with
            // 1024 records, a 1025th window is ignored, but a new title for one of the 1024 is
            // stored.
            if (!topology_.contains(message.windowSpec->windowID) && topology_.size() >= kMaxTopologyRecords) return;
            topology_[message.windowSpec->windowID] = *message.windowSpec;
            if (const auto found = windows_.find(message.windowSpec->windowID); found != windows_.end())
                found->second->widget->setWindowTitle(titleOf(message.windowSpec->title));
            return;
        case K::closeWindow:
            if (!message.windowID) return;
            // The user's own closing of this id is forgotten too, so a later remote window with
            // the same id can be shown.
            locallyClosed_.erase(*message.windowID);
            router_->removeWindow(*message.windowID);
            windows_.erase(*message.windowID);
            topology_.erase(*message.windowID);
            return;
        case K::setWanJitterMode:
            if (message.boolValue) router_->setWanJitterMode(*message.boolValue);
            return;
        case K::syncInitialState:
            if (message.thirdBoolValue) router_->setWanJitterMode(*message.thirdBoolValue);
            if (message.stringValue == "clear_suppressed") {
                locallyClosed_.clear();
                router_->unsuppressAll();
            }
            return;
        case K::focusWindows:
            // Windows the user closed are not reopened here: raise touches those that exist, and a
            // closed one comes back when sync runs for its next accepted packet.
            locallyClosed_.clear();
            router_->unsuppressAll();
            raise(message.windowID);
            return;
        case K::terminate:
            terminated_ = true;
            shutDown();
            return;
        default:
            // Badges, cursors, drags and the rest show nothing in a proxy played in-process.
            return;
    }
}

void InProcessProxy::sync(std::uint32_t windowID, std::uint16_t width, std::uint16_t height) {
    // A sync posted before the user closed the window may run after it; without this check it
    // would open the window again.
    if (closed_ || locallyClosed_.contains(windowID)) return;
    auto& slot = windows_[windowID];
    if (!slot) {
        auto window = std::make_unique<Window>();
        window->widget = std::make_unique<video::VideoSurfaceWidget>(services_.steady);
        // The widget belongs to a unique_ptr, so Qt must not delete it on close as well.
        window->widget->setAttribute(Qt::WA_DeleteOnClose, false);
        // The window goes after its close event has been handled.
        window->watcher = std::make_unique<CloseWatcher>([this, windowID] {
            // Erasing the window right here would destroy the widget and this watcher while they
            // are still in use. The bare `this` is valid because the proxy owns the window that
            // holds the watcher.
            onMain([windowID](InProcessProxy& proxy) { proxy.windowClosedByUser(windowID); });
        });
        window->widget->installEventFilter(window->watcher.get());
        window->surface = window->widget->surface();
        SurfaceFaults* faults = services_.faults;
        // `erase` takes the request out as it reads it, so a fault hits one window once; the same
        // id opened again later gets none.
        const bool failOnce = faults && faults->failOnce.erase(windowID) != 0;
        const bool neverReady = faults && faults->neverReady.erase(windowID) != 0;
        if (failOnce || neverReady)
            window->surface = std::make_shared<FaultySurface>(window->surface, failOnce, neverReady);
        const auto record = topology_.find(windowID);
        window->widget->setWindowTitle(titleOf(record != topology_.end() ? record->second.title : title_));
        if (!icon_.isNull()) window->widget->setWindowIcon(QIcon(QPixmap::fromImage(icon_)));
        if (record != topology_.end())
            window->widget->move(static_cast<int>(record->second.suggestedOriginX),
                                 static_cast<int>(record->second.suggestedOriginY));
        // None past the router's most windows: that window keeps its placeholder.
        window->renderer = router_->renderer(windowID);
        if (window->renderer) {
            window->renderer->setOnTelemetryUpdated(
                [weak = weak_from_this(), windowID](const VideoStreamTelemetry& telemetry) {
                    const auto self = weak.lock();
                    if (!self) return;
                    self->onMain([windowID, telemetry](InProcessProxy& proxy) { proxy.noteTelemetry(windowID, telemetry); });
                });
            window->renderer->configure(window->surface);
        }
        slot = std::move(window);
    }
    Window& window = *slot;
    const video::PixelSize size = video::windowSizeFor(width, height, services_.largestScreen());
    if (window.widget->width() != size.width || window.widget->height() != size.height)
        window.widget->resize(size.width, size.height);
    if (!window.widget->isVisible()) window.widget->show();
    // `shownOnce` belongs to the Window, not to the id: a window opened again after being closed
    // reports firstWindowShown anew and gets its own watchdog checks.
    if (!window.shownOnce) {
        window.shownOnce = true;
        send(ProxyToParentControl{.kind = ProxyToParentControl::Kind::firstWindowShown, .windowID = windowID});
        armWatchdog(windowID);
    }
    router_->markWindowSynced(windowID, width, height);
}

void InProcessProxy::armWatchdog(std::uint32_t windowID) {
    Window& window = *windows_.at(windowID);
    // The delays all start now, so the checks come 350, 500 and 800 ms after the window was shown,
    // not one delay after another.
    for (const Duration delay : kWatchdogChecks) {
        window.watchdog.push_back(services_.timers.after(delay, [weak = weak_from_this(), windowID] {
            const auto self = weak.lock();
            if (!self) return;
            // The timers' thread is the main thread in the application; hop there in any case.
            self->onMain([windowID](InProcessProxy& proxy) { proxy.checkDisplayReady(windowID); });
        }));
    }
}

void InProcessProxy::checkDisplayReady(std::uint32_t windowID) {
    const auto found = windows_.find(windowID);
    if (closed_ || found == windows_.end()) return;
    Window& window = *found->second;
    if (!window.renderer || !window.widget->isVisible()) return;
    if (window.surface->status() == video::VideoSurface::Status::failed || !window.surface->isReadyForDisplay()) {
        // A surface that never gets ready is flushed at each check, so its window, if visible
        // throughout, ends with a count of 3.
        ++window.watchdogFlushes;
        window.renderer->flushAndRequestKeyframe();
    }
}

void InProcessProxy::noteTelemetry(std::uint32_t windowID, const VideoStreamTelemetry& telemetry) {
    const auto found = windows_.find(windowID);
    if (closed_ || found == windows_.end()) return;
    Window& window = *found->second;
    const SteadyTime now = services_.steady.now();
    // Reports inside the interval are dropped, not delayed, and do not move the time stamp: of
    // reports at 0, 400 and 750 ms, the first and the third are sent.
    if (window.lastTelemetryAt && now - *window.lastTelemetryAt < kTelemetryInterval) return;
    window.lastTelemetryAt = now;
    ++window.telemetryReports;
    send(ProxyToParentControl{
        .kind = ProxyToParentControl::Kind::videoTelemetry, .windowID = windowID, .telemetry = telemetry});
}

void InProcessProxy::windowClosedByUser(std::uint32_t windowID) {
    if (closed_ || !windows_.contains(windowID)) return;
    // The id is noted before the window goes, so that syncs still queued for it return early. The
    // topology record stays, and gives a reopened window its title and position.
    locallyClosed_.insert(windowID);
    windows_.erase(windowID);
    router_->suppressWindow(windowID);
    send(ProxyToParentControl{.kind = ProxyToParentControl::Kind::windowClosedByUser, .windowID = windowID});
}

void InProcessProxy::closeAllWindows() { windows_.clear(); }

// Used for windows opened later without a topology record; those already open keep their title.
void InProcessProxy::setTitle(const std::string& title) { title_ = title; }

void InProcessProxy::setIcon(const QImage& icon) {
    icon_ = icon;
    for (auto& [id, window] : windows_) window->widget->setWindowIcon(QIcon(QPixmap::fromImage(icon_)));
}

void InProcessProxy::raise(std::optional<std::uint32_t> windowID) {
    for (auto& [id, window] : windows_) {
        // Without an id every window is raised; an id that has no window does nothing. With
        // several, the map's order leaves the highest id activated last.
        if (windowID && *windowID != id) continue;
        window->widget->show();
        window->widget->raise();
        window->widget->activateWindow();
    }
}

std::vector<InProcessProxy::WindowState> InProcessProxy::windows() const {
    std::vector<WindowState> out;
    // States come in ascending order of id. The native id is asked of visible windows only,
    // because QWidget::winId creates the native window if there is none.
    for (const auto& [id, window] : windows_) {
        out.push_back(WindowState{
            .windowID = id,
            .title = window->widget->windowTitle().toStdString(),
            .width = window->widget->width(),
            .height = window->widget->height(),
            .visible = window->widget->isVisible(),
            .picturesShown = window->widget->shownCount(),
            .keyframeRequests = window->keyframeRequests,
            .watchdogFlushes = window->watchdogFlushes,
            .telemetryReports = window->telemetryReports,
            .leadSec = window->renderer ? window->renderer->jitterLeadSec() : 0,
            .nativeID = window->widget->isVisible() ? static_cast<unsigned long long>(window->widget->winId()) : 0ULL,
        });
    }
    return out;
}

}  // namespace quorvi::app
