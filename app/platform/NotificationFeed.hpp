// What the desktop's applications send of their notifications and launcher badges, as the host
// watches them for its client.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace quorvi::app::platform {

struct SentNotification {
    std::string appName;
    // The sender's desktop entry hint; "" when it gave none.
    std::string desktopEntry;
    std::string summary;
    std::string body;
};

class NotificationFeed {
public:
    struct Handlers {
        std::function<void(const SentNotification&)> notificationSent;
        // A launcher entry ("application://<id>.desktop") set its count.
        std::function<void(const std::string& appURI, std::int64_t count, bool countVisible)> launcherEntryUpdated;
    };
    virtual ~NotificationFeed() = default;
    // Watches from now on; the handlers run on the thread that started the feed.
    virtual bool start(Handlers handlers) = 0;
    virtual void stop() = 0;
};

}  // namespace quorvi::app::platform
