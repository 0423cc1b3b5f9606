// What the central store asks of the community feed.
#pragma once

#include <functional>
#include <string>

namespace quorvi::app {

class CommunityFeedManagerApi {
public:
    virtual ~CommunityFeedManagerApi() = default;
    // Where the feed finds the coordination service (asked at each refresh).
    virtual void setCoordURLProvider(std::function<std::string()> provider) = 0;
    // Starts the refresh loop; once per process.
    virtual void startScheduledRefresh() = 0;
};

}  // namespace quorvi::app
