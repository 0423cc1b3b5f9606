/*
 * Turns a private session-bus connection into a monitor and passes on what it sees. Notify calls
 * arrive at the virtual object registered on the root path, launcher updates at a slot, and both
 * end in the caller's handlers. The connection name doubles as the running mark: start sets it,
 * and stop clears it along with the rest.
 */
#include "app/platform/linux/DBusNotificationFeed.hpp"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>

#include <atomic>

namespace quorvi::app::platform {

// Receives every monitored method call, whatever its path, and answers none.
class DBusNotificationFeed::NotifyCalls final : public QDBusVirtualObject {
public:
    explicit NotifyCalls(DBusNotificationFeed& feed) : feed_(feed) {}
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        // The signature check fixes the argument count and types, which makes the indexes below
        // valid: 0 is the application name, 3 the summary, 4 the body and 6 the hints. Returning
        // true for other messages as well marks them as handled, so Qt sends no error reply, which
        // a monitor must not do.
        if (message.type() != QDBusMessage::MethodCallMessage ||
            message.interface() != QStringLiteral("org.freedesktop.Notifications") ||
            message.member() != QStringLiteral("Notify") || message.signature() != QStringLiteral("susssasa{sv}i"))
            return true;
        const QList<QVariant> args = message.arguments();
        QVariantMap hints;
        // The a{sv} map arrives still packed in a QDBusArgument and has to be streamed out.
        // Without a "desktop-entry" hint that field becomes an empty string.
        args[6].value<QDBusArgument>() >> hints;
        SentNotification sent{args[0].toString().toStdString(), hints.value(QStringLiteral("desktop-entry")).toString().toStdString(),
                              args[3].toString().toStdString(), args[4].toString().toStdString()};
        if (feed_.handlers_.notificationSent) feed_.handlers_.notificationSent(sent);
        return true;
    }

private:
    DBusNotificationFeed& feed_;
};

DBusNotificationFeed::DBusNotificationFeed() = default;

DBusNotificationFeed::~DBusNotificationFeed() { stop(); }

bool DBusNotificationFeed::start(Handlers handlers) {
    // Must come before the handlers are stored, since stop clears them; it also ends an earlier
    // run.
    stop();
    static std::atomic<unsigned> counter{0};
    handlers_ = std::move(handlers);
    // Qt looks connections up by name, so a new number for each start gives a separate connection.
    // Turning the shared session connection into a monitor would stop the rest of the program from
    // sending on it.
    connectionName_ = QStringLiteral("quorvi-notif-monitor-%1").arg(counter.fetch_add(1));
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName_);
    if (!bus.isConnected()) {
        stop();
        return false;
    }
    // Hooked before the connection becomes a monitor: afterwards it may send nothing.
    bus.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"),
                this, SLOT(launcherEntryUpdate(QString, QVariantMap)));
    calls_ = std::make_unique<NotifyCalls>(*this);
    // SubPath routes calls for every path below the root to this one object.
    bus.registerVirtualObject(QStringLiteral("/"), calls_.get(), QDBusConnection::SubPath);
    QDBusMessage become = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                         QStringLiteral("org.freedesktop.DBus.Monitoring"),
                                                         QStringLiteral("BecomeMonitor"));
    become << QStringList{QStringLiteral("type='method_call',interface='org.freedesktop.Notifications',member='Notify'"),
                          QStringLiteral("type='signal',interface='com.canonical.Unity.LauncherEntry',member='Update'")}
           << uint(0);
    // Blocks for up to five seconds; an error reply or a timeout undoes the whole start.
    const QDBusMessage reply = bus.call(become, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        stop();
        return false;
    }
    return true;
}

void DBusNotificationFeed::stop() {
    // An empty name means nothing is running, so repeated calls, and the destructor's after a
    // stop, do nothing.
    if (connectionName_.isEmpty()) return;
    // Needs the name, which may be cleared only afterwards.
    QDBusConnection::disconnectFromBus(connectionName_);
    connectionName_.clear();
    calls_.reset();
    handlers_ = {};
}

void DBusNotificationFeed::launcherEntryUpdate(const QString& appURI, const QVariantMap& properties) {
    if (!handlers_.launcherEntryUpdated) return;
    // A property that the signal lacks reads as 0 or false: an update with only a count of 3
    // reports 3 and not visible.
    handlers_.launcherEntryUpdated(appURI.toStdString(), properties.value(QStringLiteral("count")).toLongLong(),
                                   properties.value(QStringLiteral("count-visible")).toBool());
}

}  // namespace quorvi::app::platform
