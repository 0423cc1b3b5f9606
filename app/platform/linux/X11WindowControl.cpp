/*
 * Turns window commands into requests to the X server and the window manager, and answers two
 * questions about windows. A command first checks that its window exists, then packs its arguments
 * into a client message, which sendToRoot sends to the root window for the window manager to act
 * on. True therefore means that the request went out, not that the window manager carried it out.
 * Bounds are scaled by the device pixel ratio on the way. isSizeSettable and focusedWindow send no
 * message: they read a property and wait for the reply.
 */
#include "app/platform/linux/X11WindowControl.hpp"

#include <cmath>

namespace quorvi::app::platform {
namespace {

constexpr std::uint32_t kSourcePager = 2;
constexpr std::uint32_t kStaticGravity = 10;
constexpr std::uint32_t kRequestIconic = 3;
constexpr std::uint32_t kStateRemove = 0, kStateAdd = 1;
// WM_NORMAL_HINTS flags and the places of the sizes in the property.
constexpr std::uint32_t kPMinSize = 16, kPMaxSize = 32;

}  // namespace

X11WindowControl::X11WindowControl(XConnection& conn) : conn_(conn) {
    conn_.preload({"_NET_ACTIVE_WINDOW", "_NET_MOVERESIZE_WINDOW", "_NET_CLOSE_WINDOW", "_NET_WM_STATE",
                   "_NET_WM_STATE_FULLSCREEN", "WM_CHANGE_STATE", "_NET_RESTACK_WINDOW", "_NET_WM_DESKTOP",
                   "_NET_CURRENT_DESKTOP"});
}

bool X11WindowControl::exists(std::uint32_t window) {
    // 0 is no window's id. For other ids one round trip decides: the server answers an unknown id
    // with an error, which arrives here as a null reply.
    if (window == 0 || !conn_.alive()) return false;
    auto attrs = xreply(xcb_get_window_attributes_reply(conn_.get(), xcb_get_window_attributes(conn_.get(), window),
                                                        nullptr));
    return attrs != nullptr;
}

void X11WindowControl::sendToRoot(std::uint32_t window, const char* type, std::uint32_t d0, std::uint32_t d1,
                                  std::uint32_t d2, std::uint32_t d3, std::uint32_t d4) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = window;
    ev.type = conn_.atom(type);
    ev.data.data32[0] = d0;
    ev.data.data32[1] = d1;
    ev.data.data32[2] = d2;
    ev.data.data32[3] = d3;
    ev.data.data32[4] = d4;
    // The window manager is the client that selects substructure redirection on the root, so these
    // masks bring the event to it, while ev.window names the window meant. xcb buffers requests,
    // hence the flush.
    xcb_send_event(conn_.get(), 0, conn_.root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(conn_.get());
}

std::optional<std::uint32_t> X11WindowControl::cardinal(std::uint32_t window, const char* name) {
    auto reply = xreply(xcb_get_property_reply(
        conn_.get(), xcb_get_property(conn_.get(), 0, window, conn_.atom(name), XCB_ATOM_CARDINAL, 0, 1), nullptr));
    // An absent property comes back with format 0 and a property of another type without a value,
    // so both end as nullopt.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return std::nullopt;
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
}

bool X11WindowControl::activate(std::uint32_t window) {
    if (!exists(window)) return false;
    // Not every window manager shows another desktop's window it is asked to activate: the
    // desktop is switched to first, as a pager does.
    const auto desktop = cardinal(window, "_NET_WM_DESKTOP");
    const auto current = cardinal(conn_.root(), "_NET_CURRENT_DESKTOP");
    // Skipped when either desktop is unknown or the window is on all of them. With the window on
    // desktop 2 and desktop 0 showing, the switch to 2 goes out before the activation.
    if (desktop && current && *desktop != kAllDesktops && *desktop != *current)
        sendToRoot(conn_.root(), "_NET_CURRENT_DESKTOP", *desktop, XCB_CURRENT_TIME, 0);
    sendToRoot(window, "_NET_ACTIVE_WINDOW", kSourcePager, XCB_CURRENT_TIME, 0);
    return true;
}

bool X11WindowControl::raise(std::uint32_t window) {
    if (!exists(window)) return false;
    // Mapping an iconic window asks for it back (ICCCM 4.1.4); the restack puts it on top.
    xcb_map_window(conn_.get(), window);
    sendToRoot(window, "_NET_RESTACK_WINDOW", kSourcePager, XCB_NONE, XCB_STACK_MODE_ABOVE);
    return true;
}

bool X11WindowControl::moveResize(std::uint32_t window, const Rect& bounds) {
    if (!exists(window) || bounds.width <= 0 || bounds.height <= 0) return false;
    const double dpr = conn_.devicePixelRatio();
    // Through a signed integer, because positions left of or above the origin are negative: at a
    // ratio of 1.5, x = -100 becomes -150 and travels as 0xFFFFFF6A.
    auto px = [&](double v) { return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(v * dpr))); };
    // Static gravity: x and y place the client area itself, not the frame.
    const std::uint32_t flags = kStaticGravity | (0xFu << 8) | (kSourcePager << 12);
    // The flags come to 10 + 0xF00 + 0x2000 = 0x2F0A: gravity in the low byte, then four bits
    // saying that x, y, width and height are all given, then the source.
    sendToRoot(window, "_NET_MOVERESIZE_WINDOW", flags, px(bounds.x), px(bounds.y), px(bounds.width),
               px(bounds.height));
    return true;
}

bool X11WindowControl::minimise(std::uint32_t window) {
    if (!exists(window)) return false;
    sendToRoot(window, "WM_CHANGE_STATE", kRequestIconic);
    return true;
}

bool X11WindowControl::setFullScreen(std::uint32_t window, bool on) {
    if (!exists(window)) return false;
    // The third slot could name a second state to change together with the first; 0 leaves it out.
    sendToRoot(window, "_NET_WM_STATE", on ? kStateAdd : kStateRemove, conn_.atom("_NET_WM_STATE_FULLSCREEN"), 0,
               kSourcePager);
    return true;
}

bool X11WindowControl::close(std::uint32_t window) {
    if (!exists(window)) return false;
    // In this message the time comes before the source, the other way round from
    // _NET_ACTIVE_WINDOW.
    sendToRoot(window, "_NET_CLOSE_WINDOW", XCB_CURRENT_TIME, kSourcePager);
    return true;
}

bool X11WindowControl::isSizeSettable(std::uint32_t window) {
    if (!exists(window)) return false;
    auto hints = xreply(xcb_get_property_reply(
        conn_.get(),
        xcb_get_property(conn_.get(), 0, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, 18), nullptr));
    // The flags, four unused words and the two size pairs make nine words, 36 bytes. A window with
    // shorter hints or none has declared no limits and counts as resizable.
    if (!hints || hints->format != 32 || xcb_get_property_value_length(hints.get()) < 9 * 4) return true;
    const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(hints.get()));
    if ((v[0] & (kPMinSize | kPMaxSize)) != (kPMinSize | kPMaxSize)) return true;
    // Fixed means that minimum and maximum agree in both directions: 400x300 and 400x300 gives
    // false, 400x300 and 400x600 gives true.
    return !(v[5] == v[7] && v[6] == v[8]);
}

std::optional<std::uint32_t> X11WindowControl::focusedWindow() {
    if (!conn_.alive()) return std::nullopt;
    auto reply = xreply(xcb_get_property_reply(
        conn_.get(),
        xcb_get_property(conn_.get(), 0, conn_.root(), conn_.atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1),
        nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return std::nullopt;
    const std::uint32_t id = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    // The window manager writes 0 when no window is active.
    if (id == 0) return std::nullopt;
    return id;
}

}  // namespace quorvi::app::platform
