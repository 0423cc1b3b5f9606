// The client shows a host application's notifications through the desktop's notification server,
// with the application's icon; a click brings that application forward. Main thread.
#pragma once

#include "app/platform/Notifications.hpp"
#include "app/sidechannels/ClientNotificationManagerApi.hpp"
#include "app/sidechannels/notifications/NotificationIconFolder.hpp"

#include <filesystem>
#include <map>
#include <utility>

namespace quorvi::app::notifications {

class ClientNotificationManager final : public ClientNotificationManagerApi {
public:
    // `recordClick` runs at each click before the handler (the panel's notice that the
    // application comes forward because of a notification).
    ClientNotificationManager(platform::Notifications& server, NotificationIconFolder icons,
                              std::function<void()> recordClick);
    ClientNotificationManager(const ClientNotificationManager&) = delete;
    ClientNotificationManager& operator=(const ClientNotificationManager&) = delete;

    void setEnabled(bool enabled) override { enabled_ = enabled; }
    void setOnNotificationClicked(ClickHandler handler) override { onClicked_ = std::move(handler); }
    std::optional<PendingClick> takePendingClick() override { return std::exchange(pendingClick_, std::nullopt); }
    void presentRemoteNotification(const std::string& bundleID, const std::string& appName,
                                   const std::string& rawAppName, const std::string& title,
                                   const std::string& subtitle, const std::string& body,
                                   const std::optional<std::string>& iconPNG) override;

private:
    struct Shown {
        std::string key;
        std::string appName;
        std::optional<std::filesystem::path> icon;
    };
    void clicked(std::uint32_t id);
    void closed(std::uint32_t id);

    platform::Notifications& server_;
    NotificationIconFolder icons_;
    std::function<void()> recordClick_;
    bool enabled_ = true;
    ClickHandler onClicked_;
    std::optional<PendingClick> pendingClick_;
    std::map<std::uint32_t, Shown> shown_;
};

}  // namespace quorvi::app::notifications
