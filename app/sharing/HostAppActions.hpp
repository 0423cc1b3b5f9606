// The actions a client may take on one of the host's listed applications: a new window, closing a
// window, quitting.
#pragma once

#include <cstdint>
#include <string>

namespace quorvi::app {

class HostAppActions { public: virtual ~HostAppActions() = default;
  virtual void openNewWindow(const std::string& bundleID, std::int32_t pid) = 0;
  virtual void closeWindowSafely(std::uint32_t windowID, std::int32_t fallbackPID) = 0;
  virtual void quitApplication(const std::string& bundleID, std::int32_t pid, bool force) = 0; };

}  // namespace quorvi::app
