/*
 * Opens an X connection and gathers, before handing it out, what callers later read from it: the
 * screen, the vendor string, the usable extensions and the pixel ratio. open runs these steps in
 * order, and the server exchanges among them block until they are answered. After that only the
 * atom cache still changes, filled one name at a time by atom or in a batch by preload. Replies
 * are held through xreply, so an early return frees them.
 */
#include "app/platform/linux/XConnection.hpp"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace quorvi::app::platform {

xcb_connection_t* connectX(const std::string& display, int* screenNumber) {
    static std::mutex connecting;
    std::lock_guard lock(connecting);
    return xcb_connect(display.empty() ? nullptr : display.c_str(), screenNumber);
}

// Until the XConnection exists the raw connection belongs to this function, so the failure paths
// disconnect it by hand; from then on the destructor does.
std::unique_ptr<XConnection> XConnection::open(const std::string& display) {
    int screenNumber = 0;
    xcb_connection_t* conn = connectX(display, &screenNumber);
    if (!conn) return nullptr;
    // xcb reports a failed connect as an error state on an object that still has to be
    // disconnected to be freed.
    if (xcb_connection_has_error(conn)) {
        xcb_disconnect(conn);
        return nullptr;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
    // Screens can only be reached by stepping: for a display named ":0.1" screenNumber is 1 and
    // one step is taken. rem falls to 0 when the server has fewer screens than the name asks for.
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(conn);
        return nullptr;
    }
    std::unique_ptr<XConnection> out(new XConnection(conn, it.data));
    out->checkExtensions();
    out->readDevicePixelRatio();
    return out;
}

XConnection::XConnection(xcb_connection_t* conn, xcb_screen_t* screen) : conn_(conn), screen_(screen) {
    const xcb_setup_t* setup = xcb_get_setup(conn);
    // The vendor string in the setup data has no terminating null, so its length must be passed
    // along.
    vendor_.assign(xcb_setup_vendor(setup), static_cast<std::size_t>(xcb_setup_vendor_length(setup)));
}

XConnection::~XConnection() { xcb_disconnect(conn_); }

bool XConnection::isXWayland() const { return ext_.xwayland || vendor_.find("XWayland") != std::string::npos; }

void XConnection::checkExtensions() {
    auto present = [&](xcb_extension_t* ext) {
        // xcb owns this record and keeps it for the life of the connection, so it is not freed
        // here and asking again later costs no round trip.
        const xcb_query_extension_reply_t* data = xcb_get_extension_data(conn_, ext);
        return data && data->present;
    };
    // Every extension that is present is asked for its version in one round trip; some (DAMAGE,
    // XFIXES) refuse requests from a client that has not asked.
    const bool hasComposite = present(&xcb_composite_id);
    const bool hasDamage = present(&xcb_damage_id);
    const bool hasShm = present(&xcb_shm_id);
    const bool hasXfixes = present(&xcb_xfixes_id);
    const bool hasRandr = present(&xcb_randr_id);
    const bool hasRes = present(&xcb_res_id);
    ext_.xtest = present(&xcb_test_id);
    // A request for an absent extension would make xcb shut the whole connection down, hence the
    // condition on each one. The empty cookie is only a filler: the reads below test the same
    // flags and never wait on it.
    const auto composite = hasComposite ? xcb_composite_query_version(conn_, 0, 4) : xcb_composite_query_version_cookie_t{};
    const auto damage = hasDamage ? xcb_damage_query_version(conn_, 1, 1) : xcb_damage_query_version_cookie_t{};
    const auto shm = hasShm ? xcb_shm_query_version(conn_) : xcb_shm_query_version_cookie_t{};
    const auto xfixes = hasXfixes ? xcb_xfixes_query_version(conn_, 5, 0) : xcb_xfixes_query_version_cookie_t{};
    const auto randr = hasRandr ? xcb_randr_query_version(conn_, 1, 5) : xcb_randr_query_version_cookie_t{};
    const auto res = hasRes ? xcb_res_query_version(conn_, 1, 2) : xcb_res_query_version_cookie_t{};
    // Asked for by plain name, 8 being the length of that name; only its presence matters, so no
    // version follows.
    const auto xwayland = xcb_query_extension(conn_, 8, "XWAYLAND");
    if (hasComposite) {
        auto r = xreply(xcb_composite_query_version_reply(conn_, composite, nullptr));
        // Version 0.4 passes on its minor number, 1.0 on its major, and 0.1 fails. A missing reply
        // leaves the flag false.
        ext_.composite = r && (r->major_version > 0 || r->minor_version >= 2);
    }
    if (hasDamage) ext_.damage = xreply(xcb_damage_query_version_reply(conn_, damage, nullptr)) != nullptr;
    if (hasShm) {
        auto r = xreply(xcb_shm_query_version_reply(conn_, shm, nullptr));
        ext_.shm = r != nullptr;
        ext_.shmFd = r && (r->major_version > 1 || (r->major_version == 1 && r->minor_version >= 2));
    }
    if (hasXfixes) ext_.xfixes = xreply(xcb_xfixes_query_version_reply(conn_, xfixes, nullptr)) != nullptr;
    if (hasRandr) ext_.randr = xreply(xcb_randr_query_version_reply(conn_, randr, nullptr)) != nullptr;
    if (hasRes) {
        auto r = xreply(xcb_res_query_version_reply(conn_, res, nullptr));
        ext_.res = r && (r->server_major > 1 || (r->server_major == 1 && r->server_minor >= 2));
    }
    auto xw = xreply(xcb_query_extension_reply(conn_, xwayland, nullptr));
    ext_.xwayland = xw && xw->present;
}

void XConnection::readDevicePixelRatio() {
    // The length counts 32-bit units, so at most 64 KiB of the database is read and anything
    // beyond that is not searched.
    auto reply = xreply(xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 0, root(), XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, 16384), nullptr));
    if (!reply) return;
    const std::string db(static_cast<const char*>(xcb_get_property_value(reply.get())),
                         static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
    std::size_t at = 0;
    while (at < db.size()) {
        std::size_t end = db.find('\n', at);
        if (end == std::string::npos) end = db.size();
        const std::string_view line(db.data() + at, end - at);
        at = end + 1;
        constexpr std::string_view key = "Xft.dpi:";
        // The key must stand at the very start of the line. The first line that has it decides,
        // since the loop returns after it even when its value is unusable.
        if (line.substr(0, key.size()) != key) continue;
        const std::string value(line.substr(key.size()));
        char* rest = nullptr;
        const double dpi = std::strtod(value.c_str(), &rest);
        // "Xft.dpi: 192" gives 192 / 96 = 2. Text without a number, or a value outside 24 to 960,
        // leaves the ratio at 1, so the result stays between 0.25 and 10 and can be divided by.
        if (rest != value.c_str() && dpi >= 24 && dpi <= 960) dpr_ = dpi / 96.0;
        return;
    }
}

xcb_atom_t XConnection::atom(std::string_view name) {
    if (auto it = atoms_.find(name); it != atoms_.end()) return it->second;
    auto reply = xreply(xcb_intern_atom_reply(
        conn_, xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
    const xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    // A failed request is cached as XCB_ATOM_NONE too, so the name is not asked for again on this
    // connection.
    atoms_.emplace(std::string(name), a);
    return a;
}

void XConnection::preload(std::initializer_list<std::string_view> names) {
    // All requests go out before the first reply is awaited; reading each reply inside the first
    // loop would cost one round trip per name. The views point into the caller's strings, which
    // must live until this returns.
    std::vector<std::pair<std::string_view, xcb_intern_atom_cookie_t>> pending;
    for (auto name : names) {
        if (atoms_.contains(name)) continue;
        pending.emplace_back(name, xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(name.size()), name.data()));
    }
    for (auto& [name, cookie] : pending) {
        auto reply = xreply(xcb_intern_atom_reply(conn_, cookie, nullptr));
        // A name listed twice is sent twice, but emplace keeps the first entry.
        atoms_.emplace(std::string(name), reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE));
    }
}

}  // namespace quorvi::app::platform
