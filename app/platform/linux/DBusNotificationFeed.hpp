// The session bus watched for notifications and launcher badges: each start opens a connection of
// its own that becomes a bus monitor for two kinds of message, the notification servers' Notify
// calls and the launcher entries' Update signals. A monitor sends nothing; the bus closes one that
// tries. Main thread.
#pragma once

#include "app/platform/NotificationFeed.hpp"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>

namespace quorvi::app::platform {

class DBusNotificationFeed final : public QObject, public NotificationFeed {
    Q_OBJECT

public:
    DBusNotificationFeed();
    ~DBusNotificationFeed() override;

    bool start(Handlers handlers) override;
    void stop() override;

private Q_SLOTS:
    void launcherEntryUpdate(const QString& appURI, const QVariantMap& properties);

private:
    class NotifyCalls;

    Handlers handlers_;
    QString connectionName_;
    std::unique_ptr<NotifyCalls> calls_;
};

}  // namespace quorvi::app::platform
