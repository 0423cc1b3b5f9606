// Which clicks into a shared window count as clicks into its content, for calling back windows the
// client stopped: those below the title bar area, and in the messaging app's main window those in
// its message pane only.
#pragma once

#include <string_view>

namespace quorvi::app::sharing {

inline constexpr std::string_view kMessagingAppBundleID = "com.tencent.xinWeChat";

// (x, y): the click in points within the window's content; (width, height): that content's size.
// `isPrimaryWindow`: the window is its application's primary one.
bool countsAsContentClick(std::string_view bundleID, bool isPrimaryWindow, double x, double y, double width,
                          double height);

}  // namespace quorvi::app::sharing
