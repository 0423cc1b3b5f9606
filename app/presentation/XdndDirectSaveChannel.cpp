/*
 * Exchanges a direct save's name and target through one property on the drag's source window:
 * publishName writes the proposed file name there, and targetURI reads what the property holds
 * afterwards. Both ask for the window anew on each call and give up when the selection has no
 * owner.
 */
#include "app/presentation/XdndDirectSaveChannel.hpp"

#include "app/presentation/QtXcb.hpp"

#include <xcb/xcb.h>

#include <cstdlib>

namespace quorvi::app {

std::shared_ptr<XdndDirectSaveChannel> XdndDirectSaveChannel::forApplication() {
    xcb_connection_t* connection = qt_xcb::qtConnection();
    if (connection == nullptr) return nullptr;
    return std::shared_ptr<XdndDirectSaveChannel>(new XdndDirectSaveChannel(connection));
}

std::uint32_t XdndDirectSaveChannel::sourceWindow() const {
    auto* c = static_cast<xcb_connection_t*>(connection_);
    // Waits for the server's answer. No owner and a failed request both come out as 0; the reply
    // is malloc'd by xcb and ours to free.
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, qt_xcb::atom(c, "XdndSelection")), nullptr);
    const std::uint32_t owner = reply ? reply->owner : 0;
    std::free(reply);
    return owner;
}

bool XdndDirectSaveChannel::publishName(const std::string& name) {
    auto* c = static_cast<xcb_connection_t*>(connection_);
    const std::uint32_t window = sourceWindow();
    if (window == 0) return false;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, qt_xcb::atom(c, "XdndDirectSave0"), qt_xcb::atom(c, "text/plain"), 8,
                        static_cast<std::uint32_t>(name.size()), name.data());
    // xcb only buffers requests; unflushed, the name might not reach the server before the drop
    // target looks for it.
    xcb_flush(c);
    return true;
}

std::optional<std::string> XdndDirectSaveChannel::targetURI() {
    auto* c = static_cast<xcb_connection_t*>(connection_);
    const std::uint32_t window = sourceWindow();
    if (window == 0) return std::nullopt;
    // The request's length counts 32-bit units, not bytes.
    constexpr std::uint32_t kWords = DragOutMimeData::kMaxURIBytes / 4;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, qt_xcb::atom(c, "XdndDirectSave0"), XCB_GET_PROPERTY_TYPE_ANY, 0, kWords),
        nullptr);
    if (!reply) return std::nullopt;
    // Stays empty for a missing property too, whose reply has format 0.
    std::optional<std::string> uri;
    // Longer than any URI taken: refused.
    if (reply->format == 8 && reply->bytes_after == 0) {
        const auto* data = static_cast<const char*>(xcb_get_property_value(reply));
        uri.emplace(data, std::size_t(xcb_get_property_value_length(reply)));
    }
    std::free(reply);
    return uri;
}

}  // namespace quorvi::app
