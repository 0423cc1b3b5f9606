/*
 * Shows notifications through the desktop's server on the session bus and passes its click and
 * close signals to the handlers. Each query or notify first makes sure that a server is known: a
 * positive answer is cached, a negative one is asked again. The calls block, so a slow server
 * holds up the caller.
 */
#include "app/platform/linux/DBusNotifications.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

namespace quorvi::app::platform {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// A server that does not answer within this is taken as absent.
constexpr int kCallTimeoutMs = 3000;

}  // namespace

DBusNotifications::DBusNotifications() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Subscribed at construction, before any notify, so that no signal about a notification of
    // ours comes too early to be heard.
    bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                SLOT(actionInvoked(uint, QString)));
    bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                SLOT(notificationClosed(uint, uint)));
}

DBusNotifications::~DBusNotifications() = default;

void DBusNotifications::askCapabilities() {
    // A server found is kept; one missing is asked for again (the bus answers at once).
    if (available_.value_or(false)) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        available_ = false;
        return;
    }
    const QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    // No auto-start: a server that is not running is not waited for.
    QDBusMessage ask = call;
    // Auto-start is on by default in Qt, so it has to be switched off explicitly.
    ask.setAutoStartService(false);
    const QDBusReply<QStringList> reply = bus.call(ask, QDBus::Block, kCallTimeoutMs);
    // An error or a timeout makes the reply invalid and counts as no server.
    available_ = reply.isValid();
    bodyMarkup_ = reply.isValid() && reply.value().contains(QStringLiteral("body-markup"));
}

bool DBusNotifications::available() {
    askCapabilities();
    // The optional is set by now: askCapabilities either found it true or assigned it on the way
    // out.
    return *available_;
}

bool DBusNotifications::bodyMarkup() {
    askCapabilities();
    return bodyMarkup_;
}

std::optional<std::uint32_t> DBusNotifications::notify(const NotificationRequest& request) {
    if (!available()) return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The cached answer may be out of date; if the server has quit since, the call fails instead
    // of starting it, and the caller gets nullopt.
    call.setAutoStartService(false);
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("quorvi"));
    hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    if (!request.imagePath.empty())
        hints.insert(QStringLiteral("image-path"),
                     QUrl::fromLocalFile(QString::fromStdString(request.imagePath)).toString(QUrl::FullyEncoded));
    // The 0 asks for a new notification instead of replacing one, and the -1 leaves the expiry to
    // the server. Actions come in pairs of key and label, so "default" is the key that
    // actionInvoked later compares and "Open" is its label.
    call << QStringLiteral("Quorvi") << uint(0) << QStringLiteral("quorvi") << QString::fromStdString(request.summary)
         << QString::fromStdString(request.body) << QStringList{QStringLiteral("default"), QStringLiteral("Open")}
         << hints << int(-1);
    const QDBusReply<uint> reply = QDBusConnection::sessionBus().call(call, QDBus::Block, kCallTimeoutMs);
    if (!reply.isValid()) return std::nullopt;
    return reply.value();
}

void DBusNotifications::actionInvoked(uint id, const QString& action) {
    // The id is passed on without a check that notify returned it, so the handler has to match it
    // against its own. Other action keys are ignored.
    if (action == QStringLiteral("default") && onClicked_) onClicked_(id);
}

void DBusNotifications::notificationClosed(uint id, uint /*reason*/) {
    // The reason is dropped, so an expired notification and a dismissed one look alike to the
    // handler.
    if (onClosed_) onClosed_(id);
}

}  // namespace quorvi::app::platform
