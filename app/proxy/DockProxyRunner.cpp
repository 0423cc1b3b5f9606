#include "app/proxy/DockProxyRunner.hpp"

#include "app/l10n/AppLanguage.hpp"
#include "app/l10n/L10nLockStore.hpp"
#include "app/main/LargestScreen.hpp"
#include "app/main/SignalPipe.hpp"
#include "app/proxy/process/DockProxyIdentity.hpp"
#include "app/services/IconCompositor.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QIcon>
#include <QPixmap>
#include <QVariantMap>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <vector>

namespace quorvi::app {
namespace {

void applyLanguage(const std::string& code) {
    if (code.empty()) return;
    L10nLockStore::shared().setSelection(appLanguageFromRaw(code).value_or(AppLanguage::system));
}

bool parentAlive(std::int32_t parentPID) { return parentPID > 0 && ::kill(parentPID, 0) == 0; }

}  // namespace

bool DockProxyRunner::runIfRequested(int argc, char** argv) {
    const std::vector<std::string_view> words(argv + std::min(argc, 1), argv + argc);
    if (!DockProxyArguments::isProxyCommandLine(words)) return false;
    DockProxyArguments arguments = DockProxyArguments::parse(words);

    // The application's end is ours; an application that ended before this line is seen below.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (arguments.parentPID > 0 && ::getppid() != arguments.parentPID) return true;

    // Both parts of WM_CLASS: the instance from RESOURCE_NAME, the class from the application name.
    std::string windowClass = DockProxyIdentity::identity(arguments.appKey, arguments.generation);
    ::setenv("RESOURCE_NAME", windowClass.c_str(), 1);
    applyLanguage(arguments.language);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(windowClass));
    QApplication::setDesktopFileName(QString::fromStdString(windowClass));
    QApplication::setQuitOnLastWindowClosed(false);
    DockProxyRunner runner(std::move(arguments), std::move(windowClass));
    runner.start();
    QApplication::exec();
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
    if (!badge_.empty()) announceBadge();

    // Quit from outside: the ending that says willTerminate.
    signals_ = std::make_unique<SignalPipe>(
        [this] { QMetaObject::invokeMethod(&context_, [] { QApplication::quit(); }, Qt::QueuedConnection); },
        std::initializer_list<int>{SIGTERM, SIGINT, SIGHUP});

    windows_ = InProcessProxy::create(
        InProcessProxy::Services{
            .mainThread = mainThread_,
            .timers = timers_,
            .steady = SteadyClock::system(),
            .wall = WallClock::system(),
            .toParent = [this](const ProxyToParentControl& message) { client_.sendControl(message); },
            .largestScreen = largestScreen,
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
                          });

    DockProxyIPCClient::Callbacks callbacks;
    callbacks.onVideoPacket = [windows = windows_](EncodedVideoPacket packet) {
        windows->sendVideo(std::make_shared<EncodedVideoPacket>(std::move(packet)));
    };
    callbacks.onControlMessage = [this](const ParentToProxyControl& message) {
        QMetaObject::invokeMethod(&context_, [this, message] { handleParentControl(message); }, Qt::QueuedConnection);
    };
    callbacks.onDisconnected = [this] {
        QMetaObject::invokeMethod(&context_, [this] { quitProgrammatically(); }, Qt::QueuedConnection);
    };
    client_.start(std::move(callbacks));

    if (arguments_.parentPID > 0) {
        QObject::connect(&parentWatch_, &QTimer::timeout, &context_, [this] {
            if (::getppid() != arguments_.parentPID || !parentAlive(arguments_.parentPID)) quitProgrammatically();
        });
        parentWatch_.start(kParentWatchInterval);
    }
}

void DockProxyRunner::handleParentControl(const ParentToProxyControl& message) {
    using K = ParentToProxyControl::Kind;
    switch (message.kind) {
        case K::terminate:
            quitProgrammatically();
            return;
        case K::updateBadge:
            badge_ = message.stringValue.value_or("");
            showIcon();
            announceBadge();
            return;
        case K::updateIcon: {
            if (!message.stringValue) return;
            QImage loaded(QString::fromStdString(*message.stringValue));
            if (loaded.isNull()) return;
            icon_ = std::move(loaded);
            showIcon();
            return;
        }
        case K::setLanguage:
            applyLanguage(message.stringValue.value_or(""));
            shortcuts_->refreshTexts();
            windows_->sendControl(message);
            return;
        default:
            windows_->sendControl(message);
            return;
    }
}

void DockProxyRunner::quitProgrammatically() {
    terminatingProgrammatically_ = true;
    windows_->shutDown();
    client_.stop();
    QApplication::quit();
}

void DockProxyRunner::finish() {
    parentWatch_.stop();
    windows_->shutDown();
    if (!terminatingProgrammatically_ && parentAlive(arguments_.parentPID)) {
        ProxyToParentControl farewell;
        farewell.kind = ProxyToParentControl::Kind::willTerminate;
        farewell.appKey = arguments_.appKey;
        farewell.generation = arguments_.generation;
        client_.sendControlWithin(farewell, kFarewellLimit);
    }
    client_.stop();
}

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
    const bool numeric = !badge_.empty() && error == std::errc() && end == badge_.data() + badge_.size() && count >= 0;
    QVariantMap properties;
    properties.insert("count", QVariant::fromValue<qint64>(numeric ? count : 0));
    properties.insert("count-visible", numeric);
    QDBusMessage signal = QDBusMessage::createSignal("/com/quorvi/LauncherEntry", "com.canonical.Unity.LauncherEntry",
                                                     "Update");
    signal << QString::fromStdString("application://" + windowClass_ + ".desktop") << properties;
    bus.send(signal);
}

}  // namespace quorvi::app
