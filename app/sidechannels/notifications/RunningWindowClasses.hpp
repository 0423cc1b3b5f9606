// The other name a running application goes by on this desktop: the class of its windows'
// WM_CLASS. A program that sends its notifications without a desktop-entry hint often signs them
// with that class ("org.gnome.gedit" runs as "Gedit"), so the host's monitor watches it as well.
#pragma once

#include "app/platform/Workspace.hpp"

#include <map>
#include <string>
#include <vector>

namespace quorvi::app::notifications {

// By application id (the id the host's application list gives): the WM_CLASS class of the first
// window, front to back, that has one, of the first running application with that id.
std::map<std::string, std::string> runningWindowClasses(const std::vector<platform::WindowInfo>& windows,
                                                        const std::vector<platform::DesktopEntry>& entries);

}  // namespace quorvi::app::notifications
