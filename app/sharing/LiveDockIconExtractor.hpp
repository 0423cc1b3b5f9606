// The icons and names the desktop shows for windows, as 128 x 128 PNGs in Base64: a window's own
// icon (_NET_WM_ICON, what a taskbar shows for it), else its owner's icon; the name is that of the
// desktop entry the window matches. A fully transparent icon counts as none.
#pragma once

#include "app/platform/WindowServer.hpp"
#include "app/platform/Workspace.hpp"
#include "app/sharing/HelperWindowIcons.hpp"

#include <QImage>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvi::app::sharing {

class LiveDockIconExtractor {
public:
    static constexpr int kIconPixels = 128;

    struct Sources {
        // The window's own icon, the largest it gives.
        std::function<std::optional<QImage>(std::uint32_t windowID)> windowIcon{};
        // The icon of the application running as process `pid`.
        std::function<std::optional<QImage>(std::int32_t pid)> ownerIcon{};
        // The name of the desktop entry the window matches.
        std::function<std::optional<std::string>(std::uint32_t windowID)> entryName{};
    };

    // Window number → its icon and name. A request for which neither is found has no entry; a later
    // request for the same window replaces an earlier one's entry.
    static std::map<std::uint32_t, HelperIconResult> captureBatch(const std::vector<HelperIconRequest>& requests,
                                                                  const Sources& sources);

    // The entry names of `sources` from the installed entries, in `locale` (else their Name).
    static std::function<std::optional<std::string>(std::uint32_t windowID)> entryNames(
        platform::WindowServer& windows, platform::Workspace& workspace, std::string locale);

    // Every pixel has alpha 0 (a null image counts as transparent).
    static bool fullyTransparent(const QImage& image);
};

}  // namespace quorvi::app::sharing
