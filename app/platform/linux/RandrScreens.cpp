/*
 * Lists the X server's active monitors with their position, size, primary flag and work area.
 * `activeScreens` uses the connection it holds, or opens a temporary one, and passes it with the
 * root window to `monitors`, which queries RandR and then lets `applyWorkArea` fill in the usable
 * part of each display. Nothing is cached, so each call makes fresh round trips to the server.
 * Failure to connect or to get the monitor list yields an empty list.
 */
#include "app/platform/linux/RandrScreens.hpp"

#include "app/platform/Geometry.hpp"
#include "app/platform/linux/XConnection.hpp"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <memory>
#include <string>

namespace quorvi::app::platform {
namespace {

struct ConnectionCloser {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

// Returns a reply the caller must free, or null when the atom does not exist or the request fails.
// The atom is looked up without creating it, and `longs` limits the read in units of 32 bits.
xcb_get_property_reply_t* property(xcb_connection_t* c, xcb_window_t root, const char* name, std::uint32_t longs) {
    auto atom = std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)>(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr),
        &std::free);
    if (!atom || atom->atom == XCB_ATOM_NONE) return nullptr;
    return xcb_get_property_reply(c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_CARDINAL, 0, longs), nullptr);
}

// Each display's work area: the current desktop's _NET_WORKAREA (one rectangle for the whole root)
// within the display; the display itself without one.
void applyWorkArea(xcb_connection_t* c, xcb_window_t root, std::vector<ScreenInfo>& screens) {
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> current(
        property(c, root, "_NET_CURRENT_DESKTOP", 1), &std::free);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> areas(property(c, root, "_NET_WORKAREA", 4096),
                                                                        &std::free);
    // Desktop 0 is used when the server gives no readable current desktop.
    std::uint32_t desktop = 0;
    if (current && current->format == 32 && xcb_get_property_value_length(current.get()) >= 4)
        desktop = *static_cast<const std::uint32_t*>(xcb_get_property_value(current.get()));
    std::optional<Rect> work;
    if (areas && areas->format == 32) {
        const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(areas.get()));
        // A work area is four 32-bit values, 16 bytes. A reply of 32 bytes therefore holds two
        // desktops, and desktop 1 starts at value 4.
        const std::size_t count = static_cast<std::size_t>(xcb_get_property_value_length(areas.get())) / 16;
        // An index past the end leaves `work` unset, and each display then counts as wholly
        // usable.
        if (desktop < count) {
            const std::uint32_t* r = v + desktop * 4;
            // The position is reinterpreted as signed, so 0xFFFFFFFF reads as -1; width and height
            // stay unsigned.
            work = Rect{static_cast<double>(static_cast<std::int32_t>(r[0])),
                        static_cast<double>(static_cast<std::int32_t>(r[1])), static_cast<double>(r[2]),
                        static_cast<double>(r[3])};
        }
    }
    for (ScreenInfo& s : screens) {
        const Rect display{s.x, s.y, s.width, s.height};
        const Rect area = work ? intersect(display, *work) : display;
        s.workX = area.x;
        s.workY = area.y;
        s.workWidth = area.width;
        s.workHeight = area.height;
    }
}

// The name in the reply has no terminating null, so its length is passed explicitly. A failed
// lookup gives an empty name.
std::string atomName(xcb_connection_t* c, xcb_atom_t atom) {
    std::unique_ptr<xcb_get_atom_name_reply_t, decltype(&std::free)> reply(
        xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr), &std::free);
    if (!reply) return {};
    return std::string(xcb_get_atom_name_name(reply.get()),
                       static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
}

// The server's monitors, the primary one main (the first when none is).
std::vector<ScreenInfo> monitors(xcb_connection_t* conn, xcb_window_t root) {
    std::vector<ScreenInfo> out;
    // The final 1 asks for active monitors only.
    std::unique_ptr<xcb_randr_get_monitors_reply_t, decltype(&std::free)> reply(
        xcb_randr_get_monitors_reply(conn, xcb_randr_get_monitors(conn, root, 1), nullptr), &std::free);
    if (!reply) return out;
    bool anyPrimary = false;
    // Entries vary in size with their number of outputs, so they must be walked with the iterator
    // and not indexed as an array.
    for (auto m = xcb_randr_get_monitors_monitors_iterator(reply.get()); m.rem; xcb_randr_monitor_info_next(&m)) {
        const xcb_randr_monitor_info_t* info = m.data;
        ScreenInfo s;
        // A monitor's id: its first output, else (a monitor set up without one) its name's atom.
        const int outputs = xcb_randr_monitor_info_outputs_length(info);
        s.id = outputs > 0 ? xcb_randr_monitor_info_outputs(info)[0] : info->name;
        s.name = atomName(conn, info->name);
        s.main = info->primary != 0;
        anyPrimary = anyPrimary || s.main;
        s.x = info->x;
        s.y = info->y;
        s.width = info->width;
        s.height = info->height;
        out.push_back(s);
    }
    // Guarantees that a non-empty list has a main screen even when the server marks none as
    // primary.
    if (!anyPrimary && !out.empty()) out.front().main = true;
    applyWorkArea(conn, root, out);
    return out;
}

}  // namespace

RandrScreens::RandrScreens(std::string display) : display_(std::move(display)) {}

std::vector<ScreenInfo> RandrScreens::activeScreens() const {
    // A held connection that has died gives an empty list; no temporary connection is tried in its
    // place.
    if (conn_) return conn_->alive() ? monitors(conn_->get(), conn_->root()) : std::vector<ScreenInfo>{};
    std::vector<ScreenInfo> out;
    int screenNumber = 0;
    // The deleter closes this connection on every return below, after the returned list has been
    // built from copied values.
    std::unique_ptr<xcb_connection_t, ConnectionCloser> conn(connectX(display_, &screenNumber));
    if (!conn || xcb_connection_has_error(conn.get())) return out;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn.get()));
    // Steps to the screen number that came with the connection, since a server can have several
    // roots. With number 1 it advances once; running out of screens leaves `rem` at 0 and the list
    // empty.
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return out;
    return monitors(conn.get(), it.data->root);
}

}  // namespace quorvi::app::platform
