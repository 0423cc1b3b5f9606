// The desktop's notification server (org.freedesktop.Notifications on the session bus).
#pragma once

#include "app/platform/Notifications.hpp"

#include <QObject>

#include <optional>

namespace quorvi::app::platform {

class DBusNotifications final : public QObject, public Notifications {
    Q_OBJECT

public:
    // On the main thread; listens for the server's signals at once.
    DBusNotifications();
    ~DBusNotifications() override;

    // The server's capabilities, asked at the first use after it appeared.
    bool available() override;
    bool bodyMarkup() override;
    // As "Quorvi", its icon and sound, with the "default" action.
    std::optional<std::uint32_t> notify(const NotificationRequest& request) override;
    void setOnClicked(std::function<void(std::uint32_t id)> handler) override { onClicked_ = std::move(handler); }
    void setOnClosed(std::function<void(std::uint32_t id)> handler) override { onClosed_ = std::move(handler); }

private Q_SLOTS:
    void actionInvoked(uint id, const QString& action);
    void notificationClosed(uint id, uint reason);

private:
    void askCapabilities();

    std::optional<bool> available_;
    bool bodyMarkup_ = false;
    std::function<void(std::uint32_t)> onClicked_;
    std::function<void(std::uint32_t)> onClosed_;
};

}  // namespace quorvi::app::platform
