// A notification server in memory: what was shown, and clicks and closes on demand.
#pragma once

#include "app/platform/Notifications.hpp"

#include <vector>

namespace quorvi::app::platform {

// Stores shown requests and the two handlers in public members, so a test plays the server by
// calling onClicked or onClosed with an id.
class FakeNotifications final : public Notifications {
public:
    bool available() override { return serverPresent; }
    bool bodyMarkup() override { return markup; }
    std::optional<std::uint32_t> notify(const NotificationRequest& request) override {
        // Without a server the request is not recorded and no id is used up.
        if (!serverPresent) return std::nullopt;
        shown.push_back(request);
        return nextID++;
    }
    void setOnClicked(std::function<void(std::uint32_t)> handler) override { onClicked = std::move(handler); }
    void setOnClosed(std::function<void(std::uint32_t)> handler) override { onClosed = std::move(handler); }

    bool serverPresent = true;
    bool markup = false;
    std::uint32_t nextID = 1;
    std::vector<NotificationRequest> shown;
    // Both handlers are empty until set, and calling an empty std::function throws.
    std::function<void(std::uint32_t)> onClicked;
    std::function<void(std::uint32_t)> onClosed;
};

}  // namespace quorvi::app::platform
