/*
 * Both public queries open the display afresh, gather its extensions, vendor string and the result
 * of a one-pixel root read, and hand these to a function that works on the findings alone: one
 * yields the permissions, the other the reasons they are missing.
 */
#include "app/platform/linux/X11Permissions.hpp"

#include <optional>

namespace quorvi::app::platform {

namespace {

bool isXWaylandServer(const XExtensions& e, const std::string& vendor) {
    // Either sign is enough: a server without the extension flag still counts when its vendor
    // string contains "XWayland", matched case-sensitively.
    return e.xwayland || vendor.find("XWayland") != std::string::npos;
}

struct DisplayFindings {
    XExtensions extensions;
    std::string vendor;
    bool rootGrabWorks = false;
};

// Nothing when no server answers.
std::optional<DisplayFindings> probeDisplay(const std::string& display) {
    auto conn = XConnection::open(display);
    if (!conn) return std::nullopt;
    // One pixel of the root, read back: what any capture of the screen needs at least.
    auto image = xreply(xcb_get_image_reply(
        conn->get(), xcb_get_image(conn->get(), XCB_IMAGE_FORMAT_Z_PIXMAP, conn->root(), 0, 0, 1, 1, ~0u), nullptr));
    return DisplayFindings{conn->extensions(), conn->vendor(), image != nullptr};
}

}  // namespace

PermissionState decidePermissions(const XExtensions& e, const std::string& vendor, bool rootGrabWorks) {
    // Comes first because the extensions and the root read don't count under XWayland.
    if (isXWaylandServer(e, vendor)) return {};
    return PermissionState{e.composite && e.damage && rootGrabWorks, e.xtest};
}

DisplayShortfall shortfallOf(const XExtensions& e, const std::string& vendor, bool rootGrabWorks) {
    DisplayShortfall shortfall;
    if (isXWaylandServer(e, vendor)) {
        shortfall.wayland = true;
        // Leaves the extension list empty, so XWayland is the only reason reported.
        return shortfall;
    }
    if (!e.composite) shortfall.missingExtensions.emplace_back("Composite");
    if (!e.damage) shortfall.missingExtensions.emplace_back("DAMAGE");
    if (!e.xtest) shortfall.missingExtensions.emplace_back("XTEST");
    // Set only when both capture extensions are there: with DAMAGE missing and the read failing,
    // the list names DAMAGE and this stays false.
    shortfall.captureRefused = e.composite && e.damage && !rootGrabWorks;
    return shortfall;
}

X11Permissions::X11Permissions(std::string display) : display_(std::move(display)) {}

PermissionState X11Permissions::check() {
    const auto found = probeDisplay(display_);
    // The same result as for XWayland; shortfall() tells the two apart.
    if (!found) return {};
    return decidePermissions(found->extensions, found->vendor, found->rootGrabWorks);
}

DisplayShortfall X11Permissions::shortfall() {
    const auto found = probeDisplay(display_);
    if (!found) return DisplayShortfall{.noDisplay = true};
    return shortfallOf(found->extensions, found->vendor, found->rootGrabWorks);
}

}  // namespace quorvi::app::platform
