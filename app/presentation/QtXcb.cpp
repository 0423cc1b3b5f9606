/*
 * Reaches the X connection Qt already holds and looks up atoms by name, waiting for the server's
 * reply.
 */
#include "app/presentation/QtXcb.hpp"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace quorvi::app::qt_xcb {

xcb_connection_t* qtConnection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    auto* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    // The caller owns an xcb reply, so the atom is copied out first; free accepts null.
    std::free(reply);
    return value;
}

}  // namespace quorvi::app::qt_xcb
