// What the central store asks of the client's presentation of mirrored notifications.
#pragma once

namespace quorvi::app {

class ClientNotificationManagerApi {
public:
    virtual ~ClientNotificationManagerApi() = default;
    virtual void setEnabled(bool enabled) = 0;
};

}  // namespace quorvi::app
