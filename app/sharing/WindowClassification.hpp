// The sharing rules: which shared application a bundle id or a window belongs to, which windows are
// normal application windows, which is an application's primary window, the front-to-back ranks of
// normal windows, and the title shown for a window. Pure functions of their inputs.
#pragma once

#include "app/sharing/ShareableWindow.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::app::sharing {

// The shared application `bundleID` belongs to: itself when shared; a helper "<shared>.<more>"
// belongs to its shared prefix; the messaging app's helper processes to it; input methods to none.
std::optional<std::string> canonicalSharedBundleID(const std::optional<std::string>& bundleID,
                                                   const std::set<std::string>& sharedBundleIDs);

// The owner's bundle id made canonical, else the process map's entry for the owner's process.
std::optional<std::string> resolvedSharedBundleID(const ShareableWindow& window, const PidBundleMap& pidToSharedBundle,
                                                  const std::set<std::string>& sharedBundleIDs);

// A normal application window (not a popover or auxiliary window): at least 200 x 180 and layer 0,
// or of layers 1 to 25 and a standard window, an off-Space one of at least 260 x 200, or at least
// 520 x 480.
bool isNormalAppWindow(const ShareableWindow& window, const WindowIDSet& standardIDs, const WindowIDSet& offSpaceIDs);

// The window belongs to the application's own process: its owner's bundle id is `canonicalBundleID`
// and names no extension ("AppEx").
bool isMainBundleProcessWindow(const ShareableWindow& window, std::string_view canonicalBundleID);

// An untitled window, one titled as its application, or a preview singleton.
bool isUntitledOrPreviewSingletonTitle(std::string_view title, std::string_view appName);

// The application's primary window among `candidates`: main-process windows first, then the one
// titled `appName`, then one whose title begins with it, then the largest; ties keep the earlier.
// `appName` is the running application's name for the bundle (empty when none runs).
std::optional<ShareableWindow> pickPreferredPrimaryWindow(const std::vector<ShareableWindow>& candidates,
                                                          std::string_view canonicalBundleID,
                                                          std::string_view appName);

// Window number → its position in `onScreenFrontToBack` (every entry counted) for the entries of
// layers 0 to 25 with a number; smaller is nearer the front.
std::map<std::uint32_t, int> currentNormalWindowZOrder(const std::vector<platform::WindowInfo>& onScreenFrontToBack);

// The title shown for the window: its own when it is not generic, else the Dock title, the
// accessibility title, the running application's name, and last the application name or the
// localised "Remote Window".
std::string resolveOriginalTitle(const ShareableWindow& window, std::string_view appName,
                                 const std::optional<std::string>& dockTitle,
                                 const std::optional<std::string>& accessibilityTitle,
                                 std::string_view remoteWindowText);

// White space and line breaks trimmed off both ends.
std::string trimmedTitle(std::string_view text);

}  // namespace quorvi::app::sharing
