#include "app/presentation/XdndDirectSaveChannel.hpp"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace quorvi::app {

namespace {

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(0);
    std::free(reply);
    return atom;
}

}  // namespace

std::shared_ptr<XdndDirectSaveChannel> XdndDirectSaveChannel::forApplication() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return nullptr;
    return std::shared_ptr<XdndDirectSaveChannel>(new XdndDirectSaveChannel(x11->connection()));
}

std::uint32_t XdndDirectSaveChannel::sourceWindow() const {
    auto* c = static_cast<xcb_connection_t*>(connection_);
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, intern(c, "XdndSelection")), nullptr);
    const std::uint32_t owner = reply ? reply->owner : 0;
    std::free(reply);
    return owner;
}

bool XdndDirectSaveChannel::publishName(const std::string& name) {
    auto* c = static_cast<xcb_connection_t*>(connection_);
    const std::uint32_t window = sourceWindow();
    if (window == 0) return false;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, intern(c, "XdndDirectSave0"), intern(c, "text/plain"), 8,
                        static_cast<std::uint32_t>(name.size()), name.data());
    xcb_flush(c);
    return true;
}

std::optional<std::string> XdndDirectSaveChannel::targetURI() {
    auto* c = static_cast<xcb_connection_t*>(connection_);
    const std::uint32_t window = sourceWindow();
    if (window == 0) return std::nullopt;
    constexpr std::uint32_t kWords = DragOutMimeData::kMaxURIBytes / 4;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, intern(c, "XdndDirectSave0"), XCB_GET_PROPERTY_TYPE_ANY, 0, kWords),
        nullptr);
    if (!reply) return std::nullopt;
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
