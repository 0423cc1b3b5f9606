/*
 * Runs the process as a dock proxy when the command line asks for it. runIfRequested prepares the
 * process and Qt, then calls start, the event loop and finish in that order. start connects the
 * parts: the client carries messages to and from the parent, the router takes video frames, and
 * windows, shortcuts and file drags are handled on the main thread. Client callbacks that touch
 * windows or end the process are queued on context_ to get there. finish tells the parent goodbye
 * only if quitProgrammatically did not run.
 */
#include "app/proxy/DockProxyRunner.hpp"

#include "app/l10n/AppLanguage.hpp"
#include "app/l10n/L10nLockStore.hpp"
#include "app/main/SignalPipe.hpp"
#include "app/proxy/DragOutMessages.hpp"
#include "app/proxy/process/DockProxyIdentity.hpp"
#include "app/presentation/ProxyWindowController.hpp"
#include "app/services/IconCompositor.hpp"
#include "app/services/QuorviLogger.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QIcon>
#include <QPixmap>
#include <QVariantMap>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace quorvi::app {
namespace {

// An empty code leaves the selection as it is; an unknown one falls back to the system language.
void applyLanguage(const std::string& code) {
    if (code.empty()) return;
    L10nLockStore::shared().setSelection(appLanguageFromRaw(code).value_or(AppLanguage::system));
}

// Signal 0 delivers nothing and only tests whether the process can be signalled. The check for a
// positive id matters because kill takes 0 and negative ids as process groups.
bool parentAlive(std::int32_t parentPID) { return parentPID > 0 && ::kill(parentPID, 0) == 0; }

// The proxy application on X11: hidden is every window minimised (Hide minimises them); X11 has
// no activation handed from one process to another, so a proxy is activated through its windows
// (_NET_ACTIVE_WINDOW as a pager), and a proxy that yields leaves the activation to the proxy
// the application names, which its own focusWindows brings forward.
class X11ProxyApplication final : public ProxyApplicationApi {
public:
    explicit X11ProxyApplication(platform::WindowControl* control) : control_(control) {}
    // Qt counts minimised windows as visible, so closed ones are skipped and one window that is
    // not minimised settles the answer. With no visible window at all the proxy does not count as
    // hidden.
    bool isHidden() const override {
        bool any = false;
        for (const QWidget* widget : QApplication::topLevelWidgets()) {
            if (!widget->isVisible()) continue;
            if (!widget->isMinimized()) return false;
            any = true;
        }
        return any;
    }
    void unhide() override {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && widget->isMinimized()) widget->showNormal();
    }
    bool activateFrom(std::int32_t) override { return false; }
    void activate() override {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            // Only the first visible window that accepts focus is activated, through the window
            // control if there is one and through Qt otherwise.
            if (!widget->isVisible() || (widget->windowFlags() & Qt::WindowDoesNotAcceptFocus)) continue;
            if (control_ != nullptr) control_->activate(static_cast<std::uint32_t>(widget->winId()));
            else widget->activateWindow();
            return;
        }
    }
    bool isRunning(std::int32_t pid) const override { return pid > 0 && ::kill(pid, 0) == 0; }
    void yieldActivationTo(std::int32_t) override {}

private:
    platform::WindowControl* control_;
};

}  // namespace

// False means the command line is not a proxy's and nothing has been changed; true means the proxy
// has run to its end, or stopped early because its parent was gone.
bool DockProxyRunner::runIfRequested(int argc, char** argv, const Hook& hook) {
    // The minimum keeps the range valid when argc is 0; otherwise the program name is skipped.
    const std::vector<std::string_view> words(argv + std::min(argc, 1), argv + argc);
    if (!DockProxyArguments::isProxyCommandLine(words)) return false;
    DockProxyArguments arguments = DockProxyArguments::parse(words);

    // The application's end is ours; an application that ended before this line is seen below.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The death signal is not sent for a parent that ended before prctl. Such a process has been
    // handed to another parent, so getppid no longer matches the id it was started with.
    if (arguments.parentPID > 0 && ::getppid() != arguments.parentPID) return true;

    // Both parts of WM_CLASS: the instance from RESOURCE_NAME, the class from the application name.
    std::string windowClass = DockProxyIdentity::identity(arguments.appKey, arguments.generation);
    ::setenv("RESOURCE_NAME", windowClass.c_str(), 1);
    // Done before start builds the menu and the windows.
    applyLanguage(arguments.language);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(windowClass));
    QApplication::setDesktopFileName(QString::fromStdString(windowClass));
    // A proxy outlives its last window, since later frames may bring new ones.
    QApplication::setQuitOnLastWindowClosed(false);
    DockProxyRunner runner(std::move(arguments), std::move(windowClass));
    runner.start();
    // Called once start has connected everything; what it returns is kept for the whole event loop
    // and released before finish takes the runner apart.
    std::shared_ptr<void> hooked = hook ? hook(runner) : nullptr;
    QApplication::exec();
    hooked.reset();
    runner.finish();
    return true;
}

DockProxyRunner::DockProxyRunner(DockProxyArguments arguments, std::string windowClass)
    : arguments_(std::move(arguments)), windowClass_(std::move(windowClass)),
      client_(arguments_.ipcSocket, arguments_.appKey, arguments_.generation, arguments_.parentPID) {}

DockProxyRunner::~DockProxyRunner() = default;

void DockProxyRunner::start() {
    if (!arguments_.iconPath.empty()) icon_.load(QString::fromStdString(arguments_.iconPath));
    badge_ = arguments_.badge;
    showIcon();
    // At start an empty badge is not announced, whereas a later updateBadge announces an empty one
    // too, to hide the count.
    if (!badge_.empty()) announceBadge();

    // Quit from outside: the ending that says willTerminate.
    signals_ = std::make_unique<SignalPipe>(
        [this] { QMetaObject::invokeMethod(&context_, [] { QApplication::quit(); }, Qt::QueuedConnection); },
        std::initializer_list<int>{SIGTERM, SIGINT, SIGHUP});

    // Without an X connection windowControl_ stays null: activation then goes through Qt, and
    // hideOthers does nothing.
    x11_ = platform::XConnection::open();
    if (x11_) windowControl_ = std::make_unique<platform::X11WindowControl>(*x11_);
    application_ = std::make_unique<X11ProxyApplication>(windowControl_.get());
    router_ = video::FastVideoRouter::create(SteadyClock::system(), WallClock::system());
    router_->setOnRequestKeyframe([this](std::uint32_t windowID) {
        if (windowID == 0) return;
        ProxyToParentControl message;
        message.kind = ProxyToParentControl::Kind::requestKeyframe;
        message.windowID = windowID;
        client_.sendControl(message);
        // The request itself is sent straight from the calling thread; only the count is queued,
        // so that the map is touched on the main thread alone.
        QMetaObject::invokeMethod(&context_, [this, windowID] { ++keyframeRequests_[windowID]; }, Qt::QueuedConnection);
    });
    inputSink_ = std::make_unique<IPCProxyInputSink>(client_);
    // Files dragged out: a blob nobody wants any more is no longer received.
    dragOut_ = std::make_unique<DragOutTransferCoordinator>(timers_, mainThread_);
    dragOut_->onCancelIncomingBlob = [this](const std::string& blobID) {
        ProxyToParentControl message;
        message.kind = ProxyToParentControl::Kind::cancelIncomingBlob;
        message.blobID = blobID;
        client_.sendControl(message);
    };
    windows_ = std::make_unique<DockProxyWindows>(
        DockProxyWindows::Services{
            .router = router_,
            .makeWindow =
                [this](ProxyWindowApi::Creation creation) -> std::unique_ptr<ProxyWindowApi> {
                    std::function<std::shared_ptr<video::VideoSurface>(std::shared_ptr<video::VideoSurface>)> wrap;
                    // Read each time a window is made, so a wrapper set after start still applies
                    // to later windows. The lambda holds its own copies of the wrapper and the
                    // window id.
                    if (surfaceWrapper_)
                        wrap = [wrapper = surfaceWrapper_, windowID = creation.windowID](auto surface) {
                            return wrapper(windowID, std::move(surface));
                        };
                    // shortcuts_ is assigned only after windows_, hence the null test for the
                    // menu.
                    return std::make_unique<ProxyWindowController>(
                        ProxyWindowController::Environment{.steady = SteadyClock::system(),
                                                           .timers = timers_,
                                                           .mainThread = mainThread_,
                                                           .windowControl = windowControl_.get(),
                                                           .menu = shortcuts_ ? &shortcuts_->menu() : nullptr,
                                                           .settings = &settings_,
                                                           .dragOut = dragOut_.get(),
                                                           .inputLog =
                                                               [](std::string_view line) {
                                                                   QuorviLogger::shared().info("INPUT", line);
                                                               },
                                                           .wrapSurface = std::move(wrap)},
                        std::move(creation));
                },
            .bridge = inputSink_.get(),
            .application = application_.get(),
            .toParent =
                [this](const ProxyToParentControl& message) {
                    // Reports are counted per window on their way to the parent; one without a
                    // window id is passed on uncounted.
                    if (message.kind == ProxyToParentControl::Kind::videoTelemetry && message.windowID)
                        ++telemetryReports_[*message.windowID];
                    client_.sendControl(message);
                },
            .parentPID = arguments_.parentPID,
        },
        arguments_.title);

    shortcuts_ = std::make_unique<ProxyShortcuts>(
        arguments_.title, ProxyShortcuts::Handlers{
                              .openMainPanel =
                                  [this] {
                                      ProxyToParentControl message;
                                      message.kind = ProxyToParentControl::Kind::openMainPanel;
                                      client_.sendControl(message);
                                  },
                              .quit = [] { QApplication::quit(); },
                              .hideOthers = [this] { hideOthers(); },
                              .showAll = [this] { showAll(); },
                          });

    DockProxyIPCClient::Callbacks callbacks;
    // The reading thread: the packet to its renderer; the window's making or sizing in order on
    // the main thread.
    callbacks.onVideoPacket = [this, router = router_](EncodedVideoPacket packet) {
        // Copied first because the packet is moved into the router below.
        const std::uint32_t windowID = packet.windowID;
        const std::uint16_t width = packet.width;
        const std::uint16_t height = packet.height;
        // A frame the router does not accept neither makes nor resizes a window.
        if (!router->routeAndEnqueue(std::move(packet))) return;
        QMetaObject::invokeMethod(
            &context_, [this, windowID, width, height] { windows_->syncWindow(windowID, width, height); },
            Qt::QueuedConnection);
    };
    callbacks.onControlMessage = [this](const ParentToProxyControl& message) {
        // The message is captured by value, since the queued call runs after this callback has
        // returned. Frames and control messages are queued on the same object, so the main thread
        // handles them in the order they were posted.
        QMetaObject::invokeMethod(&context_, [this, message] { handleParentControl(message); }, Qt::QueuedConnection);
    };
    callbacks.onDisconnected = [this] {
        // Losing the connection ends the proxy without a farewell, as there is nobody left to read
        // it.
        QMetaObject::invokeMethod(&context_, [this] { quitProgrammatically(); }, Qt::QueuedConnection);
    };
    // Started after the router, windows, shortcuts and drag coordinator exist, because its
    // callbacks use them.
    client_.start(std::move(callbacks));

    if (arguments_.parentPID > 0) {
        QObject::connect(&parentWatch_, &QTimer::timeout, &context_, [this] {
            // Both tests are needed: a process id can be reused after the parent ends, and then
            // kill alone would still succeed. A changed getppid shows that the real parent is
            // gone.
            if (::getppid() != arguments_.parentPID || !parentAlive(arguments_.parentPID)) quitProgrammatically();
        });
        parentWatch_.start(kParentWatchInterval);
    }
}

std::uint64_t DockProxyRunner::keyframeRequests(std::uint32_t windowID) const {
    const auto it = keyframeRequests_.find(windowID);
    return it == keyframeRequests_.end() ? 0 : it->second;
}

std::uint64_t DockProxyRunner::telemetryReports(std::uint32_t windowID) const {
    const auto it = telemetryReports_.find(windowID);
    return it == telemetryReports_.end() ? 0 : it->second;
}

void DockProxyRunner::handleParentControl(const ParentToProxyControl& message) {
    using K = ParentToProxyControl::Kind;
    switch (message.kind) {
        case K::terminate:
            quitProgrammatically();
            return;
        case K::updateBadge:
            // A message without text clears the badge.
            badge_ = message.stringValue.value_or("");
            showIcon();
            announceBadge();
            return;
        case K::updateIcon: {
            if (!message.stringValue) return;
            // Loaded into a local first, so a missing or unreadable file leaves the current icon
            // in place.
            QImage loaded(QString::fromStdString(*message.stringValue));
            if (loaded.isNull()) return;
            icon_ = std::move(loaded);
            showIcon();
            return;
        }
        case K::setLanguage:
            // The new selection has to be set before the menu and window texts are refreshed from
            // it.
            applyLanguage(message.stringValue.value_or(""));
            shortcuts_->refreshTexts();
            windows_->refreshLocalizedStrings();
            return;
        default:
            // File drags get the first look at any remaining kind; what they do not take goes to
            // the windows.
            if (routeDragOutControl(message, *dragOut_, [this](const std::vector<DragOutItemDescriptor>& items) {
                    return windows_->offerDragOutItems(items);
                }))
                return;
            windows_->handleParentControl(message);
            return;
    }
}

// The other applications' windows: the window manager's client list less this process's windows.
std::vector<std::uint32_t> DockProxyRunner::otherApplicationsWindows() {
    std::vector<std::uint32_t> others;
    if (!x11_) return others;
    xcb_connection_t* c = x11_->get();
    const xcb_atom_t pidAtom = x11_->atom("_NET_WM_PID");
    // The length counts 32-bit units, so at most 4096 windows are read.
    auto* list = xcb_get_property_reply(
        c, xcb_get_property(c, 0, x11_->root(), x11_->atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 4096), nullptr);
    if (list == nullptr) return others;
    const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(list));
    // The value's length is in bytes, four to a window id: 40 bytes are 10 windows. Any other
    // format counts as an empty list.
    const int count = list->format == 32 ? xcb_get_property_value_length(list) / 4 : 0;
    const auto self = static_cast<std::uint32_t>(::getpid());
    for (int i = 0; i < count; ++i) {
        auto* pid = xcb_get_property_reply(c, xcb_get_property(c, 0, windows[i], pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        // A window counts as ours only with a well-formed process id equal to our own. One without
        // an id is taken as another application's, and so are the windows of the parent and of
        // other proxies.
        const bool ours = pid != nullptr && pid->format == 32 && xcb_get_property_value_length(pid) == 4 &&
                          *static_cast<const std::uint32_t*>(xcb_get_property_value(pid)) == self;
        std::free(pid);
        if (!ours) others.push_back(windows[i]);
    }
    // Freed after the loop because windows points into this reply.
    std::free(list);
    return others;
}

void DockProxyRunner::hideOthers() {
    if (!windowControl_) return;
    // Only windows whose minimising reported success are remembered, so showAll raises just those.
    for (const std::uint32_t window : otherApplicationsWindows())
        if (windowControl_->minimise(window)) hiddenOthers_.insert(window);
}

// Show All: this proxy's windows back, and those Hide Others minimised.
void DockProxyRunner::showAll() {
    application_->unhide();
    if (windowControl_)
        for (const std::uint32_t window : hiddenOthers_) windowControl_->raise(window);
    // Forgotten once raised, so a second Show All leaves them alone.
    hiddenOthers_.clear();
}

void DockProxyRunner::quitProgrammatically() {
    // Set before anything else so that finish sends no willTerminate. finish also repeats the two
    // calls below, so both must stand being called twice.
    terminatingProgrammatically_ = true;
    windows_->terminate();
    client_.stop();
    QApplication::quit();
}

// The order matters: the parent watch stops first, so it cannot start another quit, then the
// windows end, and the farewell goes out while the client is still connected.
void DockProxyRunner::finish() {
    parentWatch_.stop();
    windows_->terminate();
    // Renderers still finishing their queues ask the closing connection for nothing.
    router_->setOnRequestKeyframe({});
    // Reached with the flag unset after the quit shortcut or a termination signal, for example. A
    // dead parent is not written to.
    if (!terminatingProgrammatically_ && parentAlive(arguments_.parentPID)) {
        ProxyToParentControl farewell;
        farewell.kind = ProxyToParentControl::Kind::willTerminate;
        farewell.appKey = arguments_.appKey;
        farewell.generation = arguments_.generation;
        client_.sendControlWithin(farewell, kFarewellLimit);
    }
    client_.stop();
}

// Always drawn from the plain icon_, never from the badged result, so successive badges do not
// pile up. Without an icon the window icon is left alone.
void DockProxyRunner::showIcon() {
    if (icon_.isNull()) return;
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(IconCompositor::withBadge(icon_, QString::fromStdString(badge_)))));
}

// The launcher's count for docks that read it (com.canonical.Unity.LauncherEntry): a numeric
// badge as its count, anything else hides the count.
void DockProxyRunner::announceBadge() {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    std::int64_t count = 0;
    const auto [end, error] = std::from_chars(badge_.data(), badge_.data() + badge_.size(), count);
    // The whole text must be a number: "12" shows 12, while "9+" stops at the plus sign and "-3"
    // is negative, so both hide the count. An overflowing number is hidden as well.
    const bool numeric = !badge_.empty() && error == std::errc() && end == badge_.data() + badge_.size() && count >= 0;
    QVariantMap properties;
    properties.insert("count", QVariant::fromValue<qint64>(numeric ? count : 0));
    properties.insert("count-visible", numeric);
    QDBusMessage signal = QDBusMessage::createSignal("/com/quorvi/LauncherEntry", "com.canonical.Unity.LauncherEntry",
                                                     "Update");
    // The same name that runIfRequested sets as the desktop file name, which lets a dock match the
    // count to this proxy's entry.
    signal << QString::fromStdString("application://" + windowClass_ + ".desktop") << properties;
    bus.send(signal);
}

}  // namespace quorvi::app
