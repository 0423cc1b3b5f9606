/*
 * Adds, finds and removes one monitor through RandR requests, waiting for the server's answer to
 * each. The monitor's state is not cached: create, ready, bounds and destroy all start from
 * layout(), which asks the server and splits its list by name atom into our monitor and the rest.
 * open() supplies what they depend on, a connection with a new enough RandR and that atom.
 * Creation grows the root before adding the monitor; removal deletes the monitor before shrinking
 * the root.
 */
#include "app/platform/linux/RandrVirtualDisplay.hpp"

#include "app/platform/Screens.hpp"
#include "app/platform/linux/XConnection.hpp"

#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <sys/uio.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace quorvi::app::platform {
namespace {

// xcb hands out replies and errors as malloc'ed blocks that the caller must free; a null one is
// fine here.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// Millimetres at 96 dots per inch, as the server's own default.
std::uint32_t millimetres(double pixels) { return static_cast<std::uint32_t>(std::lround(pixels * 25.4 / 96)); }

bool checked(xcb_connection_t* c, xcb_void_cookie_t cookie) {
    // Waits for the server to process the request. A null error alone does not prove success,
    // because a broken connection also yields null, hence the second test.
    Reply<xcb_generic_error_t> error(xcb_request_check(c, cookie), &std::free);
    return !error && xcb_connection_has_error(c) == 0;
}

// RandR's SetMonitor for a monitor without outputs. Sent by hand: libxcb's own request sizes the
// monitor wrongly and the server closes the connection.
xcb_void_cookie_t setMonitor(xcb_connection_t* c, xcb_window_t root, const xcb_randr_monitor_info_t& monitor) {
    struct {
        std::uint8_t major = 0;  // filled in by libxcb
        std::uint8_t minor = 0;
        std::uint16_t length = 0;
        xcb_window_t window = 0;
    } request;
    request.window = root;
    xcb_randr_monitor_info_t info = monitor;
    // xcb_send_request may use the two entries in front of the vector it is given, so parts 0 and
    // 1 stay empty and the data starts at part 2.
    iovec parts[4]{};
    parts[2].iov_base = &request;
    parts[2].iov_len = sizeof request;
    parts[3].iov_base = &info;
    parts[3].iov_len = sizeof info;
    // Two data parts, and 1 for a request without a reply. With no outputs there is no list after
    // the monitor: 8 bytes of header and window plus 24 of monitor info.
    xcb_protocol_request_t protocol{2, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
    xcb_void_cookie_t cookie{};
    cookie.sequence = xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &protocol);
    return cookie;
}

}  // namespace

// The physical monitors' bounding box and our monitor, as the server lists them now.
struct RandrVirtualDisplay::Layout {
    std::optional<Rect> physical;
    std::optional<Rect> ours;
};

std::unique_ptr<RandrVirtualDisplay> RandrVirtualDisplay::open(const std::string& display) {
    auto conn = XConnection::open(display);
    if (!conn) return nullptr;
    xcb_connection_t* c = conn->get();
    Reply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr), &std::free);
    // The server answers with the version it supports, which may be below the 1.5 asked for;
    // monitors need 1.5.
    if (!version || version->major_version < 1 || (version->major_version == 1 && version->minor_version < 5))
        return nullptr;
    // The 0 creates the atom if it does not exist yet. Atoms are shared by all clients of a
    // server, so a monitor left by an earlier connection is recognised by the same number.
    Reply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(kVirtualDisplayName)), kVirtualDisplayName),
            nullptr),
        &std::free);
    if (!atom) return nullptr;
    return std::unique_ptr<RandrVirtualDisplay>(new RandrVirtualDisplay(std::move(conn), atom->atom));
}

RandrVirtualDisplay::RandrVirtualDisplay(std::unique_ptr<XConnection> conn, std::uint32_t nameAtom)
    : conn_(std::move(conn)), nameAtom_(nameAtom) {}

// Defined here because the header only forward-declares XConnection, and unique_ptr needs the
// complete type to delete it.
RandrVirtualDisplay::~RandrVirtualDisplay() = default;

// A failed query leaves both fields empty, which callers cannot tell from a server without
// monitors.
RandrVirtualDisplay::Layout RandrVirtualDisplay::layout() {
    Layout out;
    xcb_connection_t* c = conn_->get();
    Reply<xcb_randr_get_monitors_reply_t> reply(
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, conn_->root(), 0), nullptr), &std::free);
    if (!reply) return out;
    for (auto m = xcb_randr_get_monitors_monitors_iterator(reply.get()); m.rem; xcb_randr_monitor_info_next(&m)) {
        const Rect r{static_cast<double>(m.data->x), static_cast<double>(m.data->y),
                     static_cast<double>(m.data->width), static_cast<double>(m.data->height)};
        if (m.data->name == nameAtom_) {
            out.ours = r;
            continue;
        }
        if (!out.physical) {
            out.physical = r;
            continue;
        }
        // Grows the box to the union of both rectangles: 1920x1080 at 0,0 with 2560x1440 at 1920,0
        // gives 4480x1440 at 0,0.
        const double left = std::min(out.physical->x, r.x), top = std::min(out.physical->y, r.y);
        const double right = std::max(out.physical->x + out.physical->width, r.x + r.width);
        const double bottom = std::max(out.physical->y + out.physical->height, r.y + r.height);
        out.physical = Rect{left, top, right - left, bottom - top};
    }
    return out;
}

bool RandrVirtualDisplay::setRootSize(double width, double height) {
    xcb_connection_t* c = conn_->get();
    Reply<xcb_randr_get_screen_size_range_reply_t> range(
        xcb_randr_get_screen_size_range_reply(c, xcb_randr_get_screen_size_range(c, conn_->root()), nullptr),
        &std::free);
    // The maxima are 16-bit values, so passing this test also means the casts below do not
    // overflow. A size below the minimum is left for the server to refuse.
    if (!range || width > range->max_width || height > range->max_height) return false;
    return checked(c, xcb_randr_set_screen_size_checked(c, conn_->root(), static_cast<std::uint16_t>(width),
                                                        static_cast<std::uint16_t>(height), millimetres(width),
                                                        millimetres(height)));
}

std::optional<std::uint32_t> RandrVirtualDisplay::create() {
    const Layout now = layout();
    // Calling again is harmless: an existing monitor is kept as it is, whatever its size, and its
    // id returned.
    if (now.ours) return nameAtom_;
    if (!now.physical) return std::nullopt;
    const Rect& p = *now.physical;
    // Placed against the right edge, aligned with the top. For a 2560x1440 box at 0,0 the monitor
    // starts at 2560,0 and the root becomes 4480x1440.
    const double x = p.x + p.width, y = p.y;
    // The root must hold the monitors and ours; a screen that cannot grow gets no monitor.
    if (!setRootSize(x + kWidth, std::max(p.y + p.height, y + kHeight))) return std::nullopt;
    xcb_randr_monitor_info_t monitor{};
    monitor.name = nameAtom_;
    monitor.primary = 0;
    monitor.automatic = 0;
    // Must stay 0, since setMonitor sends the fixed-size structure and no output list.
    monitor.nOutput = 0;
    monitor.x = static_cast<std::int16_t>(x);
    monitor.y = static_cast<std::int16_t>(y);
    monitor.width = static_cast<std::uint16_t>(kWidth);
    monitor.height = static_cast<std::uint16_t>(kHeight);
    monitor.width_in_millimeters = millimetres(kWidth);
    monitor.height_in_millimeters = millimetres(kHeight);
    xcb_connection_t* c = conn_->get();
    if (!checked(c, setMonitor(c, conn_->root(), monitor))) {
        // The root has already grown, so a refused monitor means undoing that.
        setRootSize(p.x + p.width, p.y + p.height);
        return std::nullopt;
    }
    return nameAtom_;
}

// Exact comparison works because the server's sizes are whole numbers, which a double holds
// exactly.
bool RandrVirtualDisplay::ready() {
    const std::optional<Rect> ours = layout().ours;
    return ours && ours->width == kWidth && ours->height == kHeight;
}

std::optional<Rect> RandrVirtualDisplay::bounds() { return layout().ours; }

bool RandrVirtualDisplay::destroy() {
    const Layout now = layout();
    if (!now.ours) return false;
    xcb_connection_t* c = conn_->get();
    checked(c, xcb_randr_delete_monitor_checked(c, conn_->root(), nameAtom_));
    // The root starts at 0,0, so its size is the box's far edge, not its width: a box 1920 wide at
    // x 100 needs 2020.
    if (now.physical) setRootSize(now.physical->x + now.physical->width, now.physical->y + now.physical->height);
    return true;
}

}  // namespace quorvi::app::platform
