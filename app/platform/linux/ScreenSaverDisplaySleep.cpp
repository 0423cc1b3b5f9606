/*
 * Holds off display sleep through one of two routes and records in the returned Hold which one was
 * taken, so that release() undoes the same one. inhibit() tries the D-Bus service first and turns
 * to the X server only when that gives no valid reply. The X route keeps xcb_ open while the
 * suspension lasts, and dpmsWasEnabled_ records whether DPMS has to be switched back on. Calls on
 * both routes block the calling thread.
 */
#include "app/platform/linux/ScreenSaverDisplaySleep.hpp"

#include "app/platform/linux/XConnection.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>

#include <xcb/dpms.h>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace quorvi::app::platform {
namespace {

constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kPath = "/org/freedesktop/ScreenSaver";
constexpr int kCallTimeoutMs = 3000;

// The service's name is also its interface name, so kService is passed twice.
QDBusMessage screenSaverCall(const char* method) {
    return QDBusMessage::createMethodCall(kService, kPath, kService, method);
}

}  // namespace

ScreenSaverDisplaySleep::ScreenSaverDisplaySleep(std::string display) : display_(std::move(display)) {}

ScreenSaverDisplaySleep::~ScreenSaverDisplaySleep() {
    // Null when no X suspension is open, and then there is nothing to undo.
    if (xcb_ == nullptr) return;
    // Unlike the suspension, a DPMS change outlives the connection.
    restoreDpms();
    xcb_disconnect(xcb_);
}

std::optional<DisplaySleep::Hold> ScreenSaverDisplaySleep::inhibit(const std::string& reason) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = screenSaverCall("Inhibit");
        call << QStringLiteral("Quorvi") << QString::fromStdString(reason);
        // Blocks for at most three seconds. An error or a timeout makes the reply invalid and
        // leads to the X fallback.
        const QDBusReply<uint> reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
        if (reply.isValid()) return Hold{Hold::Kind::screenSaverService, reply.value()};
    }
    // The cookie is a placeholder here, as release() looks only at the kind for this route.
    if (suspendXScreenSaver(true)) return Hold{Hold::Kind::xScreenSaver, 0};
    return std::nullopt;
}

void ScreenSaverDisplaySleep::release(const Hold& hold) {
    if (hold.kind == Hold::Kind::xScreenSaver) {
        suspendXScreenSaver(false);
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusMessage call = screenSaverCall("UnInhibit");
    call << static_cast<uint>(hold.cookie);
    bus.call(call, QDBus::Block, kCallTimeoutMs);
}

bool ScreenSaverDisplaySleep::suspendXScreenSaver(bool suspend) {
    if (suspend && xcb_ == nullptr) {
        xcb_ = connectX(display_, nullptr);
        // xcb reports a failed connection through an error state on an object that still has to be
        // disconnected.
        if (xcb_connection_has_error(xcb_)) {
            xcb_disconnect(xcb_);
            xcb_ = nullptr;
            return false;
        }
        // Suspend came with version 1.1 of the extension, so an older server is refused.
        auto* version = xcb_screensaver_query_version_reply(xcb_, xcb_screensaver_query_version(xcb_, 1, 1), nullptr);
        const bool usable = version != nullptr && (version->server_major_version > 1 ||
                                                   (version->server_major_version == 1 && version->server_minor_version >= 1));
        std::free(version);
        if (!usable) {
            xcb_disconnect(xcb_);
            xcb_ = nullptr;
            return false;
        }
    }
    // Reached when a release finds no open connection.
    if (xcb_ == nullptr) return false;
    xcb_generic_error_t* error = xcb_request_check(xcb_, xcb_screensaver_suspend_checked(xcb_, suspend ? 1 : 0));
    const bool ok = error == nullptr;
    std::free(error);
    if (suspend) {
        if (ok) disableDpms();
    } else {
        // Must come before the disconnect, because it sends its request over xcb_.
        restoreDpms();
        xcb_disconnect(xcb_);
        xcb_ = nullptr;
    }
    return ok;
}

void ScreenSaverDisplaySleep::disableDpms() {
    // This block belongs to xcb's cache and must not be freed, unlike the info reply below.
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(xcb_, &xcb_dpms_id);
    if (extension == nullptr || extension->present == 0) return;
    auto* info = xcb_dpms_info_reply(xcb_, xcb_dpms_info(xcb_), nullptr);
    const bool enabled = info != nullptr && info->state != 0;
    std::free(info);
    if (!enabled) return;
    xcb_generic_error_t* error = xcb_request_check(xcb_, xcb_dpms_disable_checked(xcb_));
    // Set only once the server accepted the change, so DPMS that was already off is never switched
    // on later. A repeated suspension finds DPMS off and returns above, leaving the flag as it
    // was.
    dpmsWasEnabled_ = error == nullptr;
    std::free(error);
}

void ScreenSaverDisplaySleep::restoreDpms() {
    if (!dpmsWasEnabled_) return;
    dpmsWasEnabled_ = false;
    // Waiting for the check makes sure the server has handled the request before the caller
    // disconnects; freeing a null result is harmless.
    std::free(xcb_request_check(xcb_, xcb_dpms_enable_checked(xcb_)));
}

}  // namespace quorvi::app::platform
