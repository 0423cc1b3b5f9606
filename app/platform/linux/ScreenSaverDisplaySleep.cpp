#include "app/platform/linux/ScreenSaverDisplaySleep.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>

#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace quorvi::app::platform {
namespace {

constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kPath = "/org/freedesktop/ScreenSaver";
constexpr int kCallTimeoutMs = 3000;

QDBusMessage screenSaverCall(const char* method) {
    return QDBusMessage::createMethodCall(kService, kPath, kService, method);
}

}  // namespace

ScreenSaverDisplaySleep::ScreenSaverDisplaySleep(std::string display) : display_(std::move(display)) {}

ScreenSaverDisplaySleep::~ScreenSaverDisplaySleep() {
    if (xcb_ != nullptr) xcb_disconnect(xcb_);
}

std::optional<DisplaySleep::Hold> ScreenSaverDisplaySleep::inhibit(const std::string& reason) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = screenSaverCall("Inhibit");
        call << QStringLiteral("Quorvi") << QString::fromStdString(reason);
        const QDBusReply<uint> reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
        if (reply.isValid()) return Hold{Hold::Kind::screenSaverService, reply.value()};
    }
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
        xcb_ = xcb_connect(display_.empty() ? nullptr : display_.c_str(), nullptr);
        if (xcb_connection_has_error(xcb_)) {
            xcb_disconnect(xcb_);
            xcb_ = nullptr;
            return false;
        }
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
    if (xcb_ == nullptr) return false;
    xcb_generic_error_t* error = xcb_request_check(xcb_, xcb_screensaver_suspend_checked(xcb_, suspend ? 1 : 0));
    const bool ok = error == nullptr;
    std::free(error);
    if (!suspend) {
        xcb_disconnect(xcb_);
        xcb_ = nullptr;
    }
    return ok;
}

}  // namespace quorvi::app::platform
