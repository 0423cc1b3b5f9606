// The desktop's notification server, as the client shows a host's notifications with it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quorvi::app::platform {

struct NotificationRequest {
    std::string summary;
    std::string body;
    // A PNG file shown as the notification's image; "" for none.
    std::string imagePath;
};

class Notifications {
public:
    virtual ~Notifications() = default;
    // A server answers; false without one (nothing is then shown, and nothing waits).
    virtual bool available() = 0;
    // The server shows markup in bodies (and so needs the body's markup characters escaped).
    virtual bool bodyMarkup() = 0;
    // Shows the notification with one default action; its id, or nothing when the server refused.
    virtual std::optional<std::uint32_t> notify(const NotificationRequest& request) = 0;
    // The user clicked the notification (its default action), and the server closed it. Main thread.
    virtual void setOnClicked(std::function<void(std::uint32_t id)> handler) = 0;
    virtual void setOnClosed(std::function<void(std::uint32_t id)> handler) = 0;
};

}  // namespace quorvi::app::platform
