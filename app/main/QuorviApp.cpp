#include "app/main/QuorviApp.hpp"

#include "app/bridge/CoreLogForwarding.hpp"
#include "app/bridge/core_api/RealCoreApi.hpp"
#include "app/client/session/RemotePeerSession.hpp"
#include "app/devicebook/DeviceBookStore.hpp"
#include "app/main/CommandLine.hpp"
#include "app/main/ExitWithoutDestructors.hpp"
#include "app/devicebook/views/DeviceBookListView.hpp"
#include "app/mainwindow/RemoteControlHomeView.hpp"
#include "app/mainwindow/WorkspaceMainView.hpp"
#include "app/main/QtPanelApplication.hpp"
#include "app/main/Relaunch.hpp"
#include "app/main/SignalPipe.hpp"
#include "app/main/SingleInstance.hpp"
#include "app/platform/linux/DBusFileReveal.hpp"
#include "app/platform/linux/XdgUrlOpener.hpp"
#include "app/platform/linux/QtMainExecutor.hpp"
#include "app/platform/linux/QtPasteboard.hpp"
#include "app/platform/linux/QtTimers.hpp"
#include "app/platform/linux/RandrScreens.hpp"
#include "app/platform/linux/ScreenSaverDisplaySleep.hpp"
#include "app/platform/linux/SecretServiceStore.hpp"
#include "app/platform/linux/SystemInfo.hpp"
#include "app/platform/linux/XConnection.hpp"
#include "app/platform/linux/XcbHostPermissions.hpp"
#include "app/capture/MobileViewportCoordinator.hpp"
#include "app/capture/VirtualDisplayManager.hpp"
#include "app/platform/linux/RandrVirtualDisplay.hpp"
#include "app/sidechannels/input/InputInjector.hpp"
#include "app/sidechannels/input/X11InputPlatform.hpp"
#include "app/support/Sleeper.hpp"
#include "app/proxy/process/DockProxyManager.hpp"
#include "app/proxy/process/PosixProxyLauncher.hpp"
#include "app/l10n/AppLanguage.hpp"
#include "app/l10n/AppLanguageManager.hpp"
#include "app/platform/linux/X11WindowControl.hpp"
#include "app/platform/linux/X11WindowServer.hpp"
#include "app/services/IconCompositor.hpp"
#include "app/services/SleepPreventer.hpp"
#include "app/store/AppState.hpp"
#include "app/settingsviews/SettingsPages.hpp"
#include "app/capture/ScreenCaptureEngineFactory.hpp"
#include "app/platform/linux/X11ActivationWatch.hpp"
#include "app/sharing/AXWindowLookup.hpp"
#include "app/sharing/HostAppActionsX11.hpp"
#include "app/sharing/HostAppLibraryCatalog.hpp"
#include "app/sharing/MultiWindowCaptureManager.hpp"
#include "app/sharing/SharedProcessMap.hpp"
#include "app/sharing/SharedWindowViews.hpp"
#include "app/sharing/WindowOwnerFilter.hpp"
#include "app/client/audio/AudioStreamPlayer.hpp"
#include "app/platform/linux/ProcProcessTable.hpp"
#include "app/platform/linux/PulseCapture.hpp"
#include "app/platform/linux/PulsePlayback.hpp"
#include "app/sidechannels/audio/HostAudioStreamer.hpp"
#include "app/sidechannels/audio/LibavAacEncoder.hpp"
#include "app/sidechannels/clipboard/ClipboardSyncManager.hpp"
#include "app/sidechannels/notifications/ClientNotificationManager.hpp"
#include "app/platform/linux/DBusNotifications.hpp"
#include "app/platform/linux/DBusNotificationFeed.hpp"
#include "app/sidechannels/notifications/NotificationBadgeMonitor.hpp"
#include "app/sidechannels/notifications/RunningWindowClasses.hpp"
#include "app/platform/linux/XdgWorkspace.hpp"
#include "app/l10n/L10n.hpp"
#include "app/support/FolderCheck.hpp"
#include "app/support/Uuid.hpp"
#include "app/support/XdgPaths.hpp"
#ifdef QUORVI_TEST_HOOKS
#include "app/testhook/HostFrameHold.hpp"
#include "app/testhook/TestControl.hpp"
#endif
#include "app/testing/fakes/FakeNeighbours.hpp"

#include <QDialog>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include <unistd.h>

namespace quorvi::app {
namespace {

std::string environmentOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    if (!value) return fallback;
    const std::string text(value);
    return text.find_first_not_of(" \t\r\n") == std::string::npos ? std::string(fallback) : text;
}

// Active, or with a visible window of ours.
bool userCanSeeApplication() {
    if (QGuiApplication::applicationState() == Qt::ApplicationActive) return true;
    for (const QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible()) return true;
    return false;
}

// Sheets are window-modal dialogs: each one shown is ended; its window stays.
void closeAttachedSheets() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(window);
        if (dialog && dialog->isVisible() && dialog->windowModality() == Qt::WindowModal) {
            dialog->reject();
            dialog->hide();
        }
    }
}

// Where the core receives files: $XDG_RUNTIME_DIR/quorvi-inbox when that is absolute, else
// ~/.cache/quorvi/quorvi-inbox.
std::filesystem::path inboxDir() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && std::filesystem::path(runtime).is_absolute())
        return std::filesystem::path(runtime) / "quorvi-inbox";
    if (const auto home = xdg::home()) return *home / ".cache" / "quorvi" / "quorvi-inbox";
    return {};
}

// A successor that waits for this process, then the three endings of this one.
void relaunchProcess(const std::filesystem::path& executable, QuorviLogger& logger) {
    if (!relaunch::spawnSuccessor(executable)) logger.warn("APP", "relaunch: the new instance could not be started");
    logger.flush();
    std::thread([] {
        std::this_thread::sleep_for(relaunch::kHardExitAfter);
        _exit(0);
    }).detach();
    QTimer::singleShot(relaunch::kQuitAfter, [] {
        QApplication::quit();
        QTimer::singleShot(relaunch::kExitAfterQuit, [] {
            std::fflush(nullptr);
            std::_Exit(0);
        });
    });
}

// Where the hosting help lives beside this executable: <prefix>/share/doc/quorvi/README.md of an
// installed quorvi, and of a build tree (the build copies the README there).
std::filesystem::path hostingHelpFile(const std::filesystem::path& executable) {
    if (executable.empty()) return {};
    return executable.parent_path().parent_path() / "share" / "doc" / "quorvi" / "README.md";
}

// Whether the X display that Qt is going to open answers: without one Qt aborts the process.
bool xDisplayOpens(const CommandLine& line) {
    return platform::XConnection::open(line.display.value_or(std::string())) != nullptr;
}

std::string localHostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

}  // namespace

int QuorviApp::run(int argc, char** argv, const CommandLine& line) {
    // A relaunched instance first waits for the one it replaces.
    if (const auto waitPid = relaunch::waitPidArgument(argc, argv))
        relaunch::waitForProcessEnd(*waitPid, relaunch::kWaitForOldInstance);
    // The executable as started, for a relaunch even after the file was replaced.
    std::error_code exeError;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", exeError);
    // Only X11 is supported; under Wayland the application runs through XWayland.
    qputenv("QT_QPA_PLATFORM", "xcb");
    if (!xDisplayOpens(line)) {
        std::fputs("quorvi needs an X display (DISPLAY is not set or cannot be opened)\n", stderr);
        if (std::getenv("WAYLAND_DISPLAY"))
            std::fputs("Under Wayland quorvi runs through XWayland: start the session with XWayland enabled.\n", stderr);
        return 1;
    }
    const auto socket = SingleInstance::socketPath();
    if (socket && SingleInstance::sendReopenToRunningInstance(*socket)) return 0;

    QApplication application(argc, argv);
    // Outlives the signal pipe below, whose signals give it up.
    platform::SecretServiceStore credentials;
    // From here on SIGTERM and SIGINT end the application with status 0, also while the services
    // below are set up: the keyring is given up (its calls answer at once), and the event loop
    // quits as soon as it runs.
    SignalPipe signalPipe([&credentials, &application] {
        credentials.close();
        QMetaObject::invokeMethod(&application, [] { QApplication::quit(); }, Qt::QueuedConnection);
    });
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName("quorvi");
    QApplication::setDesktopFileName("quorvi");
    if (const auto& icon = IconCompositor::shared().rawAppIcon())
        QApplication::setWindowIcon(QIcon(QPixmap::fromImage(*icon)));

    QuorviLogger& logger = QuorviLogger::shared();
    // The core's records (first contacts with their keys, failures of its own) go to our log; it
    // outlives every runtime below.
    const CoreLogForwarding coreLog(realCoreApi(), [&logger](std::int32_t level, std::string_view text) {
        logger.log(logLevelFromRaw(level).value_or(QuorviLogLevel::info), "CORE", text);
    });
    if (coreLog.installResult() != 0) logger.warn("APP", "the core's records go to no log: another logger has them");
    platform::QtMainExecutor mainThread(&application);
    platform::QtTimers timers(&application);
    SettingsStore settings(xdg::settingsFile(), logger);
    AppLanguageManager languages(settings);
    PasswordVault vault(credentials, logger);
    platform::ScreenSaverDisplaySleep displaySleep;
    SleepPreventer sleepPreventer(displaySleep, [] { return std::string(L10n::t("power.assertion_reason")); });
    LaunchAtLoginManager launchAtLogin = LaunchAtLoginManager::forThisProcess(logger);
    platform::XcbHostPermissions permissions;
    platform::QtPasteboard pasteboard;
    platform::DBusFileReveal fileReveal;
    platform::XdgUrlOpener urlOpener;
    const platform::RandrScreens screens;
    // The managers that do not exist yet run as recording stand-ins.
    FakeNeighbours standIns;
    for (const char* area : {"updater", "community feed"})
        logger.info("APP", std::string("stand-in: ") + area);
    // Window sharing runs real capture engines over this display's windows.
    const std::string display = line.display.value_or(std::string());
    // Each remote application of a client session runs in a dock-proxy process of its own: this
    // executable started again with --dock-proxy. The focus moves to a proxy through the window
    // manager, over a connection of its own.
    const auto proxyConnection = platform::XConnection::open(display);
    if (!proxyConnection) {
        std::fputs("quorvi: the X display went away\n", stderr);
        return 1;
    }
    platform::X11WindowServer proxyWindows(*proxyConnection);
    platform::X11WindowControl proxyControl(*proxyConnection);
    PosixProxyLauncher proxyLauncher;
    DockProxyManager dockProxies(
        proxyLauncher, mainThread, timers, logger, DockProxyPaths::forThisUser(),
        [&languages] { return std::string(rawValue(languages.selection())); },
        ActivationServices{.windows = proxyWindows,
                           .control = proxyControl,
                           .applicationActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; },
                           .ownPID = static_cast<std::int32_t>(getpid())});
    const auto sharingConnection = platform::XConnection::open(display);
    if (!sharingConnection) {
        std::fputs("quorvi: the X display went away\n", stderr);
        return 1;
    }
    platform::X11WindowServer sharingWindows(*sharingConnection);
    platform::X11WindowControl sharingControl(*sharingConnection);
    // The host's audio from PulseAudio; its window list on a connection of its own (used on the
    // streamer's queue).
    const auto audioConnection = platform::XConnection::open(display);
    if (!audioConnection) {
        std::fputs("quorvi: the X display went away\n", stderr);
        return 1;
    }
    platform::X11WindowServer audioWindows(*audioConnection);
    platform::ProcProcessTable audioProcesses;
    platform::PulseCapture audioCapture(static_cast<std::int32_t>(getpid()));
    LibavAacEncoderFactory audioEncoders;
    HostAudioStreamer audioStreamer({.capture = audioCapture,
                                     .windows = audioWindows,
                                     .processes = audioProcesses,
                                     .encoders = audioEncoders,
                                     .clock = SteadyClock::system(),
                                     .log = applicationAudioLog(),
                                     .selfPid = static_cast<std::int32_t>(getpid())});
    // The sharing manager: what the client shares, discovered on this display, one real capture
    // engine per shared window; its calls recorded for the hook as the stand-ins record theirs.
    platform::ProcProcessTable sharingProcesses;
    sharing::WindowOwnerFilter sharingOwners(sharingProcesses, static_cast<std::int32_t>(getpid()));
    sharing::SharedWindowViews sharingViews(sharingWindows, sharingControl, sharingOwners);
    platform::XdgWorkspace sharingWorkspace(sharingWindows, sharingControl, permissions);
    sharing::AXWindowLookup sharingAccessibility(sharingWindows, sharingControl);
    platform::RandrScreens sharingScreens(*sharingConnection);
    const char* const pathVariable = std::getenv("PATH");
    MultiWindowCaptureManager::DiscoverySources sharingSources{
        .views = sharingViews,
        .workspace = sharingWorkspace,
        .processes = sharingProcesses,
        .screens = sharingScreens,
        .control = sharingControl,
        .selfPID = static_cast<std::int32_t>(getpid()),
        .accessibilityTrusted = [&permissions] { return permissions.accessibilityTrusted(); },
        .searchPath = sharing::searchPathFolders(pathVariable ? pathVariable : ""),
        // Helper windows are shown with their own icons and named as their desktop entries name them.
        .icons = desktopLiveIconSources(sharingWindows, sharingWorkspace, "en"),
    };
    X11ScreenCaptureEngineFactory captureEngines(display);
    MultiWindowCaptureManager sharingManager(MultiWindowCaptureManager::Dependencies{
        .mainThread = mainThread,
        .timers = timers,
        .engines = captureEngines,
        .audio = audioStreamer,
        .windows = sharingWindows,
        .accessibility = sharingAccessibility,
        .logger = logger,
        .hostName = localHostName(),
        .discovery = &sharingSources,
    });
    standIns.captureManager.forwardTo(sharingManager);
#ifdef QUORVI_TEST_HOOKS
    HostFrameHold frameHold(sharingManager);
    standIns.captureManager.setFrameHandlerWrapper(
        [&frameHold](MultiWindowCaptureManagerApi::EncodedFrameHandler handler) {
            return frameHold.wrap(std::move(handler));
        });
#endif
    MultiWindowCaptureManagerApi& sharingOfTheStore = standIns.captureManager;
    // Every client session's player plays through it.
    platform::PulsePlayback audioPlayback;
    // A client's input, on the host's display, through connections and a queue of its own.
    ThreadSleeper inputSleeper;
    input::InputInjector inputInjector(
        [display](Timers& inputTimers, Sleeper& sleeper) {
            return input::makeX11InputPlatform(display, inputTimers, sleeper);
        },
        inputSleeper, SteadyClock::system(), &mainThread);
    // The general clipboard kept in step with the peers'.
    ClipboardSyncManager clipboardSync(pasteboard, timers, inboxDir());
    // A host's notifications shown through the desktop's notification server; a click tells the
    // main panel (made later) why the application comes forward.
    MainPanelCoordinator* clickCoordinator = nullptr;
    // The host's watch of its shared applications' notifications and launcher badges; the window
    // classes they run under on a connection of its own (used on the monitor's queue).
    const auto monitorConnection = platform::XConnection::open(display);
    if (!monitorConnection) {
        std::fputs("quorvi: the X display went away\n", stderr);
        return 1;
    }
    platform::X11WindowServer monitorWindows(*monitorConnection);
    platform::X11WindowControl monitorControl(*monitorConnection);
    platform::XdgWorkspace monitorWorkspace(monitorWindows, monitorControl, permissions);
    platform::DBusNotificationFeed notificationFeed;
    notifications::NotificationBadgeMonitor notificationMonitor(
        notificationFeed, SteadyClock::system(), [&monitorWindows, &monitorWorkspace] {
            return notifications::runningWindowClasses(monitorWindows.snapshot(), monitorWorkspace.desktopEntries());
        });
    platform::DBusNotifications notificationServer;
    notifications::ClientNotificationManager clientNotifications(notificationServer, notifications::NotificationIconFolder(),
                                                                 [&clickCoordinator] {
                                                                     if (clickCoordinator)
                                                                         clickCoordinator->recordNotificationClick();
                                                                 });
    // Windows fitted to a phone or tablet client's canvas, with their keys typed from the main
    // thread over a connection of their own; the virtual display's moves use it too.
    const auto viewportInput = input::makeX11InputPlatform(display, timers, inputSleeper);
    if (!viewportInput) {
        std::fputs("quorvi: the X display went away\n", stderr);
        return 1;
    }
    // The display beside the physical monitors (none without RandR 1.5: the main screen is shared).
    const auto randrDisplay = platform::RandrVirtualDisplay::open(display);
    platform::ProcProcessTable displayProcesses;
    VirtualDisplayManager virtualDisplay(VirtualDisplayManager::Services{
        .display = randrDisplay.get(),
        .screens = viewportInput->screens(),
        .windows = viewportInput->windows(),
        .control = viewportInput->control(),
        .processes = displayProcesses,
        .timers = timers,
        .selfPID = static_cast<std::int32_t>(getpid()),
    });
    // The X server keeps a virtual display a run that crashed left behind: it goes at start, and
    // the windows it held come back.
    if (virtualDisplay.removeLeftover()) logger.info("APP", "removed the virtual display a previous run left");
    MobileViewportCoordinator mobileViewport(MobileViewportCoordinator::Services{
        .windows = viewportInput->windows(),
        .control = viewportInput->control(),
        .screens = viewportInput->screens(),
        .keys = viewportInput->injection(),
        .virtualDisplay = virtualDisplay,
        .timers = timers,
        .wallClock = WallClock::system(),
        .logger = logger,
        .folder = xdg::dataHome().value_or(xdg::configDir()) / "quorvi",
    });
#ifdef QUORVI_TEST_HOOKS
    // The hook's call log sees what reaches the injector, the clipboard manager and the
    // notification monitor, which do the work.
    standIns.inputInjector.forwardTo(inputInjector);
    InputInjectorApi& injectorOfTheStore = standIns.inputInjector;
    standIns.clipboardSync.forwardTo(clipboardSync);
    ClipboardSyncManagerApi& clipboardOfTheStore = standIns.clipboardSync;
    standIns.notificationMonitor.forwardTo(notificationMonitor);
    NotificationBadgeMonitorApi& monitorOfTheStore = standIns.notificationMonitor;
#else
    InputInjectorApi& injectorOfTheStore = inputInjector;
    ClipboardSyncManagerApi& clipboardOfTheStore = clipboardSync;
    NotificationBadgeMonitorApi& monitorOfTheStore = notificationMonitor;
#endif
    const std::optional<QImage> desktopImage = IconCompositor::findInstalledImage("DesktopComputer", executable);
    // The application list a client asks for: this display's windows and desktop entries, the
    // window manager's activations as its recent-use order; the client's actions on what it listed.
    const HostAppLibraryCatalog* appListed = nullptr;
    platform::ProcProcessTable appActionProcesses;
    X11HostAppActions appActions(X11HostAppActions::Dependencies{
        .mainThread = mainThread,
        .timers = timers,
        .workspace = sharingWorkspace,
        .windows = sharingWindows,
        .accessibility = sharingAccessibility,
        .processes = appActionProcesses,
        .captureManager = sharingManager,
        .zoomCoordinator = mobileViewport,
        .logger = logger,
        .listed = [&appListed]() -> const ListedApplications& { return appListed->lastListed(); },
        .sharedWindows =
            [&sharingManager] {
                std::set<std::uint32_t> ids;
                for (const auto& item : sharingManager.lastTopology()) ids.insert(item.window_id);
                return ids;
            },
        .selfPID = static_cast<std::int32_t>(getpid()),
    });
    platform::ProcProcessTable appListProcesses;
    HostAppLibraryCatalog appLibrary(HostAppLibraryCatalog::Dependencies{
        .windows = sharingWindows,
        .workspace = sharingWorkspace,
        .processes = appListProcesses,
        .screens = sharingScreens,
        .viewport = mobileViewport,
        .actions = appActions,
        .clock = SteadyClock::system(),
        .accessibilityTrusted = [&permissions] { return permissions.accessibilityTrusted(); },
        .uiLanguage = [] { return std::string(rawValue(L10n::current())); },
        .hostName = localHostName(),
        .desktopImage = desktopImage,
        .selfPID = static_cast<std::int32_t>(getpid()),
        .selfBundleID = "quorvi",
        .searchPath = sharing::searchPathFolders(pathVariable ? pathVariable : ""),
        .capturePermitted = [&permissions] { return permissions.screenCapturePreflight(); },
        .liveIcons = sharingSources.icons,
    });
    appListed = &appLibrary;
    standIns.hostAppLibrary.forwardTo(appLibrary);
    const auto activations = platform::X11ActivationWatch::start(
        display, mainThread, [&appLibrary](std::int32_t pid) { appLibrary.recordActivated(pid); });
    if (!activations) logger.warn("APP", "the window manager's activations are not watched: the X display went away");
    DeviceBookStore deviceBook(DeviceBookStoreServices{
        .file = DeviceBookStore::defaultFile(),
        .settings = settings,
        .passwords = vault,
        .logger = logger,
        .clock = WallClock::system(),
        .makeID = makeUuidV4,
    });

    std::string error;
    auto state = AppState::create(
        AppState::Services{
            .core = realCoreApi(),
            .logger = logger,
            .mainThread = mainThread,
            .timers = timers,
            .settings = settings,
            .passwords = vault,
            .sleepPreventer = sleepPreventer,
            .launchAtLogin = launchAtLogin,
            .permissions = permissions,
            .pasteboard = pasteboard,
            .neighbours = standIns.apis({.deviceBook = &deviceBook,
                                         .inputInjector = &injectorOfTheStore,
                                         .clipboardSync = &clipboardOfTheStore,
                                         .notificationMonitor = &monitorOfTheStore,
                                         .clientNotificationManager = &clientNotifications,
                                         .captureManager = &sharingOfTheStore,
                                         .dockProxyManager = &dockProxies,
                                         .audioStreamer = &audioStreamer,
                                         .mobileViewportCoordinator = &mobileViewport,
                                         .virtualDisplayManager = &virtualDisplay}),
            .userCanSeeApplication = userCanSeeApplication,
            .closeAttachedSheets = closeAttachedSheets,
            .wanDefaults = {environmentOr("QUORVI_COORD_URL", QUORVI_DEFAULT_COORD_URL), QUORVI_DEFAULT_RELAY_URL,
                            QUORVI_DEFAULT_RELAY_TOKEN},
            .version = QUORVI_APP_VERSION,
            .hostName = localHostName,
            .drawPIN = {},
            .inboxDir = inboxDir(),
            .relaunchProcess = [&executable, &logger] { relaunchProcess(executable, logger); },
            .makeSession =
                [&](const RemotePeerSessionInit& init) -> std::shared_ptr<RemotePeerSessionApi> {
                    return RemotePeerSession::create(
                        init, RemotePeerSessionServices{
                                  .core = realCoreApi(),
                                  .dockProxyManager = dockProxies,
                                  .mainThread = mainThread,
                                  .timers = timers,
                                  .clock = SteadyClock::system(),
                                  .logger = logger,
                                  .icons = IconCompositor::shared(),
                                  .inboxDir = inboxDir(),
                                  .hostName = localHostName(),
                                  .audioPlayer = std::make_shared<AudioStreamPlayer>(audioPlayback, applicationAudioLog()),
                                  .desktopImage = desktopImage,
                              });
                },
            .systemVersion = [] { return platform::systemVersionText(); },
            .describeDisplays = [&screens] { return QuorviLogger::describeActiveDisplays(screens); },
            .fileReveal = fileReveal,
            .hostingHelpFile = hostingHelpFile(executable),
        },
        &error);
    if (!state) {
        // The core keeps its identity in the configuration folder: a folder it cannot use is
        // the usual cause, and the one the user can put right.
        const std::filesystem::path folder = xdg::configDir();
        if (const auto reason = whyFolderUnusable(folder))
            error += ": configuration folder " + folder.string() + ": " + *reason;
        std::fprintf(stderr, "%s\n", error.c_str());
        logger.log(QuorviLogLevel::error, "APP", error);
        logger.flush();
        return 1;
    }

    QtPanelApplication panelApplication(SteadyClock::system());
    MainPanelCoordinator coordinator(panelApplication, timers, mainThread);
    state->attachMainPanelCoordinator(coordinator);
    clickCoordinator = &coordinator;
    std::unique_ptr<WorkspaceMainView> panel;
    // The main panel asked for from a proxy's menu.
    dockProxies.setOnOpenMainPanel([&] {
        if (!panel) return;
        coordinator.openMainScene = [&] { panel->show(); };
        coordinator.showMainPanel(false);
    });
    // The coordinator holds the main panel weakly: this keeps its handle for the run.
    std::shared_ptr<QtPanelWindow> registeredPanel;
    const auto openMainScene = [&] { panel->show(); };
    PageFactories pages{{SidebarTab::remoteHome, remoteHomePage()}, {SidebarTab::deviceList, deviceListPage(settings)}};
    addSettingsPages(pages, SettingsPageServices{.languages = languages,
                                                 .urlOpener = urlOpener,
                                                 .sourceRepositoryURL = QUORVI_SOURCE_REPOSITORY_URL});
    panel = std::make_unique<WorkspaceMainView>(
        *state, SteadyClock::system(),
        WorkspaceMainViewHooks{
            .onAppear = [&] { coordinator.openMainScene = openMainScene; },
            .onOpenMainPanel =
                [&] {
                    coordinator.openMainScene = openMainScene;
                    coordinator.showMainPanel(false);
                },
            .registerWindow =
                [&coordinator, &registeredPanel](QMainWindow* window) {
                    registeredPanel = std::make_shared<QtPanelWindow>(window);
                    coordinator.registerMainPanelWindow(registeredPanel);
                },
        },
        pages);
    QObject::connect(&languages, &AppLanguageManager::selectionChanged, panel.get(), [&] {
        panel->retranslate();
        state->refreshLocalizedState();
    });
    QObject::connect(&application, &QGuiApplication::applicationStateChanged, &application,
                     [&](Qt::ApplicationState applicationState) {
                         if (applicationState == Qt::ApplicationActive) {
                             coordinator.handleApplicationDidBecomeActive();
                             state->handleApplicationDidBecomeActive();
                         } else
                             coordinator.handleApplicationDidResignActive();
                     });

    SingleInstance instance([&] {
        panelApplication.noteReopen();
        coordinator.handleApplicationReopen();
    });
    if (!socket || !instance.listen(*socket)) logger.warn("APP", "single-instance socket unavailable");

#ifdef QUORVI_TEST_HOOKS
    const auto testControl = TestControl::fromEnvironment(*state, standIns.log, logger, [] { QApplication::quit(); });
    if (testControl) testControl->setDockProxies(&dockProxies);
    if (testControl) testControl->setSharing(sharingManager, frameHold);
#endif

    QObject::connect(&application, &QCoreApplication::aboutToQuit, &application, [&] { state->terminate(); });

    panel->show();
    coordinator.scheduleLaunchSettled();
    // Again now that start-up has made its own exit-time destructors (Qt's among them): an exit()
    // from inside the loop (a broken X connection) runs none of them either.
    endExitsWithoutDestructors();
    const int status = QApplication::exec();
    dockProxies.setOnOpenMainPanel({});
    panel.reset();
    state.reset();  // the bridges go, sessions first, so the core saves the identity
    logger.flush();
    return status;
}

}  // namespace quorvi::app
