#include "app/sharing/ContentClickRule.hpp"

#include <algorithm>

namespace quorvi::app::sharing {

bool countsAsContentClick(std::string_view bundleID, bool isPrimaryWindow, double x, double y, double width,
                          double height) {
    if (bundleID == kMessagingAppBundleID && isPrimaryWindow && width >= 680) {
        // Left of 285 is the chat list, above 48 the title bar, below the bound the input area.
        return x >= 285 && y >= 48 && y <= std::max(height - 175, 120.0);
    }
    return y >= 40;
}

}  // namespace quorvi::app::sharing
