// The window server's list of top-level windows, front to back, with what the sharing code needs of
// each (the window list of the design), and the desktops (Spaces).
#pragma once

#include "app/platform/Geometry.hpp"

#include <QImage>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvi::app::platform {

// The window's type as the window manager knows it (_NET_WM_WINDOW_TYPE, first known entry).
enum class WindowType {
    none, normal, dialog, utility, toolbar, menu, splash, dock, desktop,
    dropdownMenu, popupMenu, combo, tooltip, notification, dnd
};

struct FrameExtents {
    double left = 0, right = 0, top = 0, bottom = 0;
    bool operator==(const FrameExtents&) const = default;
};

// What _NET_WM_ALLOWED_ACTIONS grants.
struct AllowedActions {
    bool close = false;
    bool minimize = false;
    bool maximizeHorz = false;
    bool maximizeVert = false;
};

// All desktops, the window's own (_NET_WM_DESKTOP).
inline constexpr std::uint32_t kAllDesktops = 0xFFFFFFFFu;

struct WindowInfo {
    std::uint32_t id = 0;  // the client window's XID
    std::optional<std::int32_t> pid;  // the owning process
    std::int32_t layer = 0;
    Rect bounds;  // client area, root coordinates, points
    FrameExtents frame;  // the decorations around it, points
    std::optional<double> alpha;  // 0...1 from _NET_WM_WINDOW_OPACITY
    std::string title;  // _NET_WM_NAME, else WM_NAME
    std::string wmInstance;  // WM_CLASS
    std::string wmClass;
    std::string appId;  // _GTK_APPLICATION_ID, else _KDE_NET_WM_DESKTOP_FILE, else the class
    WindowType type = WindowType::none;
    bool managed = false;  // false: override-redirect
    bool viewable = false;  // mapped and shown (its frame too)
    bool minimised = false;
    bool fullScreen = false;
    bool above = false;
    std::optional<std::uint32_t> desktop;  // kAllDesktops: sticky
    std::uint8_t depth = 0;
    AllowedActions allowed;
};

struct SnapshotOptions {
    bool onScreenOnly = false;  // viewable windows only
    bool excludeDesktopElements = false;  // leave out DESKTOP windows
    std::optional<std::uint32_t> onlyWindow;  // just this window (when it exists)
};

// Desktops as Spaces: count and the one shown.
struct DesktopState {
    std::uint32_t count = 0;
    std::uint32_t current = 0;
};

class WindowServer {
public:
    virtual ~WindowServer() = default;
    // Front to back; empty when the server is unreachable.
    virtual std::vector<WindowInfo> snapshot(const SnapshotOptions& options = {}) = 0;
    // Absent without a window manager that publishes desktops.
    virtual std::optional<DesktopState> desktops() = 0;
    // The largest of the images the window gives as its icon (_NET_WM_ICON), in ARGB; absent when it
    // gives none, or none that is whole.
    virtual std::optional<QImage> windowIcon(std::uint32_t windowID) = 0;
};

}  // namespace quorvi::app::platform
