#include "app/platform/linux/XcbHostPermissions.hpp"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

namespace quorvi::app::platform {
namespace {

struct PermissionConnectionCloser {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using PermissionConnection = std::unique_ptr<xcb_connection_t, PermissionConnectionCloser>;

PermissionConnection openPermissionConnection(const std::string& display, int* screenNumber) {
    PermissionConnection conn(xcb_connect(display.empty() ? nullptr : display.c_str(), screenNumber));
    if (conn && xcb_connection_has_error(conn.get())) conn.reset();
    return conn;
}

bool serverHasExtension(xcb_connection_t* conn, const char* name) {
    const auto cookie = xcb_query_extension(conn, static_cast<std::uint16_t>(std::strlen(name)), name);
    std::unique_ptr<xcb_query_extension_reply_t, decltype(&std::free)> reply(
        xcb_query_extension_reply(conn, cookie, nullptr), &std::free);
    return reply && reply->present;
}

// Every named extension is there, and the server is not XWayland.
bool serverHasAll(const std::string& display, std::initializer_list<const char*> names) {
    int screen = 0;
    const PermissionConnection conn = openPermissionConnection(display, &screen);
    if (!conn || serverHasExtension(conn.get(), "XWAYLAND")) return false;
    for (const char* name : names)
        if (!serverHasExtension(conn.get(), name)) return false;
    return true;
}

}  // namespace

XcbHostPermissions::XcbHostPermissions(std::string display) : display_(std::move(display)) {}

bool XcbHostPermissions::accessibilityTrusted() { return serverHasAll(display_, {"XTEST"}); }

bool XcbHostPermissions::screenCapturePreflight() { return serverHasAll(display_, {"Composite", "DAMAGE"}); }

bool XcbHostPermissions::probeCaptureContent() {
    int screenNumber = 0;
    const PermissionConnection conn = openPermissionConnection(display_, &screenNumber);
    if (!conn || serverHasExtension(conn.get(), "XWAYLAND")) return false;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn.get()));
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return false;
    const auto cookie = xcb_get_image(conn.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, it.data->root, 0, 0, 1, 1, ~0u);
    std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(
        xcb_get_image_reply(conn.get(), cookie, nullptr), &std::free);
    return reply != nullptr;
}

}  // namespace quorvi::app::platform
