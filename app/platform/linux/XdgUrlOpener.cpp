/*
 * Hands an address to a detached program, but only after isWebUrl accepts it.
 */
#include "app/platform/linux/XdgUrlOpener.hpp"

#include "app/platform/linux/DetachedProcess.hpp"

namespace quorvi::app::platform {

bool XdgUrlOpener::open(const std::string& url) { return isWebUrl(url) && spawnDetached(xdgOpen_, url); }

}  // namespace quorvi::app::platform
