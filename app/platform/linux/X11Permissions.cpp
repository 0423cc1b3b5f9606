#include "app/platform/linux/X11Permissions.hpp"

namespace quorvi::app::platform {

PermissionState decidePermissions(const XExtensions& e, const std::string& vendor, bool rootGrabWorks) {
    if (e.xwayland || vendor.find("XWayland") != std::string::npos) return {};
    return PermissionState{e.composite && e.damage && rootGrabWorks, e.xtest};
}

X11Permissions::X11Permissions(std::string display) : display_(std::move(display)) {}

PermissionState X11Permissions::check() {
    auto conn = XConnection::open(display_);
    if (!conn) return {};
    // One pixel of the root, read back: what any capture of the screen needs at least.
    auto image = xreply(xcb_get_image_reply(
        conn->get(), xcb_get_image(conn->get(), XCB_IMAGE_FORMAT_Z_PIXMAP, conn->root(), 0, 0, 1, 1, ~0u), nullptr));
    return decidePermissions(conn->extensions(), conn->vendor(), image != nullptr);
}

}  // namespace quorvi::app::platform
