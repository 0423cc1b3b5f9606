/*
 * Asks the server for the current cursor on each call and converts its size and hotspot from
 * device pixels to points; nothing is cached between calls.
 */
#include "app/platform/linux/XFixesCursorShape.hpp"

#include <xcb/xfixes.h>

#include <cstdlib>
#include <memory>

namespace quorvi::app::platform {

std::optional<CursorImage> XFixesCursorShape::current() {
    if (!conn_.alive() || !conn_.extensions().xfixes) return std::nullopt;
    std::unique_ptr<xcb_xfixes_get_cursor_image_and_name_reply_t, decltype(&std::free)> reply(
        xcb_xfixes_get_cursor_image_and_name_reply(conn_.get(), xcb_xfixes_get_cursor_image_and_name(conn_.get()), nullptr),
        &std::free);
    if (!reply) return std::nullopt;
    // The ratio is never zero. At a ratio of 2, a 48-pixel cursor with its hotspot at 8 becomes 24
    // points with the hotspot at 4.
    const double dpr = conn_.devicePixelRatio();
    CursorImage image;
    const char* name = xcb_xfixes_get_cursor_image_and_name_name(reply.get());
    const int length = xcb_xfixes_get_cursor_image_and_name_name_length(reply.get());
    if (name && length > 0) image.name.assign(name, static_cast<std::size_t>(length));
    image.width = reply->width / dpr;
    image.height = reply->height / dpr;
    image.hotX = reply->xhot / dpr;
    image.hotY = reply->yhot / dpr;
    return image;
}

}  // namespace quorvi::app::platform
