// What the central store asks of the client's presentation of mirrored notifications.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace quorvi::app {

class ClientNotificationManagerApi {
public:
    virtual ~ClientNotificationManagerApi() = default;
    virtual void setEnabled(bool enabled) = 0;

    // A click on a mirrored notification: its composite key and the application's name. Main thread.
    using ClickHandler = std::function<void(const std::string& compositeKey, const std::string& fallbackAppName)>;
    virtual void setOnNotificationClicked(ClickHandler handler) = 0;
    struct PendingClick {
        std::string compositeKey;
        std::string fallbackAppName;
    };
    // A click that came before any handler was set, taken (it is gone afterwards).
    virtual std::optional<PendingClick> takePendingClick() = 0;
};

}  // namespace quorvi::app
