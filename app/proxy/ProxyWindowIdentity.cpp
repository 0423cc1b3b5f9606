/*
 * Watches the events of the whole application and, when a top-level window's native surface has
 * been created, writes two X11 properties on it. The constructor hooks the object onto qApp and
 * the destructor unhooks it, so it must be made after the application object and destroyed before
 * it. Nothing is kept per window: a surface created anew is marked anew.
 */
#include "app/proxy/ProxyWindowIdentity.hpp"

#include "app/presentation/QtXcb.hpp"

#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace quorvi::app {
namespace {

using qt_xcb::atom;

}  // namespace

ProxyWindowIdentity::ProxyWindowIdentity(std::string identity) : identity_(std::move(identity)) {
    qApp->installEventFilter(this);
}

ProxyWindowIdentity::~ProxyWindowIdentity() { qApp->removeEventFilter(this); }

bool ProxyWindowIdentity::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::PlatformSurface) return false;
    if (static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() !=
        QPlatformSurfaceEvent::SurfaceCreated)
        return false;
    auto* window = qobject_cast<QWindow*>(watched);
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // The filter sees the events of all objects, so the cast can yield null.
    if (window == nullptr || x11 == nullptr || window->parent() != nullptr) return false;
    // Platforms other than xcb may offer the interface without a connection.
    xcb_connection_t* connection = x11->connection();
    if (connection == nullptr) return false;
    const xcb_atom_t utf8 = atom(connection, "UTF8_STRING");
    const auto id = static_cast<xcb_window_t>(window->winId());
    const std::string desktopFile = identity_ + ".desktop";
    // With format 8 the lengths count bytes, without a terminating zero: "abc" gives 3 here and 11
    // below.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, atom(connection, "_GTK_APPLICATION_ID"), utf8, 8,
                        static_cast<std::uint32_t>(identity_.size()), identity_.data());
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, atom(connection, "_KDE_NET_WM_DESKTOP_FILE"), utf8, 8,
                        static_cast<std::uint32_t>(desktopFile.size()), desktopFile.data());
    xcb_flush(connection);
    // False lets the event travel on to its receiver.
    return false;
}

}  // namespace quorvi::app
