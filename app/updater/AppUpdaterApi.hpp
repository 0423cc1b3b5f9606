// What the central store asks of the software updater.
#pragma once

#include <functional>
#include <string>

namespace quorvi::app {

class AppUpdaterApi {
public:
    virtual ~AppUpdaterApi() = default;
    // Where the updater finds the coordination service (asked at each check).
    virtual void setCoordURLProvider(std::function<std::string()> provider) = 0;
    // Where the updater's status texts go.
    virtual void setOnLog(std::function<void(const std::string& text)> onLog) = 0;
    // Called before the updater installs a release and relaunches.
    virtual void setOnPrepareForRelaunch(std::function<void()> prepare) = 0;
    virtual void setShowingUpdateSheet(bool showing) = 0;
    // Starts the check at launch and the daily timer; once per process.
    virtual void startScheduledChecks() = 0;
};

}  // namespace quorvi::app
