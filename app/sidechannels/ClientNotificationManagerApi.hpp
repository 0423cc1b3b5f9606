// What the central store asks of the client's presentation of mirrored notifications.
#pragma once

#include <optional>
#include <string>

namespace quorvi::app {

class ClientNotificationManagerApi {
public:
    virtual ~ClientNotificationManagerApi() = default;
    virtual void setEnabled(bool enabled) = 0;
    // Shows a host application's notification; `bundleID` is the composite app key
    // ("<session id>::<bundle id>"), `appName` the name from the session's application list
    // (empty when it lists none), `rawAppName` the name the notification carried.
    virtual void presentRemoteNotification(const std::string& bundleID, const std::string& appName,
                                           const std::string& rawAppName, const std::string& title,
                                           const std::string& subtitle, const std::string& body,
                                           const std::optional<std::string>& iconPNG) = 0;
};

}  // namespace quorvi::app
