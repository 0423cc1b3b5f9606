// What a client may do to a host application it was shown: open a new window, close one of its
// windows, quit it. The application list forwards its actions here.
#pragma once

#include <cstdint>
#include <string>

namespace quorvi::app {

class HostAppActions {
public:
    virtual ~HostAppActions() = default;
    virtual void openNewWindow(const std::string& bundleID, std::int32_t pid) = 0;
    virtual void closeWindowSafely(std::uint32_t windowID, std::int32_t fallbackPID) = 0;
    virtual void quitApplication(const std::string& bundleID, std::int32_t pid, bool force) = 0;
};

}  // namespace quorvi::app
