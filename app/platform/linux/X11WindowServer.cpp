/*
 * Reads the window list, the virtual desktops and window icons from the X server. snapshot starts
 * from the root's children, finds the client window inside each top-level window, either upwards
 * from the window manager's client list (askClients, clientsFromList) or, without such a list,
 * downwards by looking for WM_STATE (clientsBySearch), and then reads the clients' properties.
 * Requests are sent in batches and their replies collected afterwards, so the waiting grows with
 * the number of stages and not with the number of windows. Windows may vanish between two stages,
 * so a missing reply drops the window or leaves a value unset.
 */
#include "app/platform/linux/X11WindowServer.hpp"

#include "app/platform/WindowLayer.hpp"

#include <xcb/res.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits.h>
#include <unordered_map>
#include <utility>

namespace quorvi::app::platform {
namespace {

// The value of WM_STATE's first word for an iconic window (ICCCM).
constexpr std::uint32_t kIconicState = 3;
// How many levels below its top-level window a client may lie, whether it is reached from above or
// from below.
constexpr int kClientSearchDepth = 3;

struct TypeName {
    const char* atom;
    WindowType type;
};
// The order here decides nothing: snapshot goes by the order in the window's own property. The
// constructor takes the atoms to look up from this table too.
constexpr std::array<TypeName, 14> kTypeNames{{
    {"_NET_WM_WINDOW_TYPE_NORMAL", WindowType::normal},
    {"_NET_WM_WINDOW_TYPE_DIALOG", WindowType::dialog},
    {"_NET_WM_WINDOW_TYPE_UTILITY", WindowType::utility},
    {"_NET_WM_WINDOW_TYPE_TOOLBAR", WindowType::toolbar},
    {"_NET_WM_WINDOW_TYPE_MENU", WindowType::menu},
    {"_NET_WM_WINDOW_TYPE_SPLASH", WindowType::splash},
    {"_NET_WM_WINDOW_TYPE_DOCK", WindowType::dock},
    {"_NET_WM_WINDOW_TYPE_DESKTOP", WindowType::desktop},
    {"_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", WindowType::dropdownMenu},
    {"_NET_WM_WINDOW_TYPE_POPUP_MENU", WindowType::popupMenu},
    {"_NET_WM_WINDOW_TYPE_COMBO", WindowType::combo},
    {"_NET_WM_WINDOW_TYPE_TOOLTIP", WindowType::tooltip},
    {"_NET_WM_WINDOW_TYPE_NOTIFICATION", WindowType::notification},
    {"_NET_WM_WINDOW_TYPE_DND", WindowType::dnd},
}};

// `longs` counts 32-bit units, so the default reads at most 4096 bytes. If the property has
// another type than the one asked for, the reply carries the real type and no value; without the
// property the type is 0. Callers that must tell these cases apart compare the reply's type.
xcb_get_property_cookie_t ask(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type,
                              std::uint32_t longs = 1024) {
    return xcb_get_property(c, 0, w, prop, type, 0, longs);
}

using PropertyReply = XReply<xcb_get_property_reply_t>;

PropertyReply take(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    return xreply(xcb_get_property_reply(c, cookie, nullptr));
}

// Embedded NULs are kept, since WM_CLASS uses them as separators; callers cut where they need to.
std::string text(const PropertyReply& r) {
    if (!r || r->format != 8) return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(r.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(r.get())));
}

// The 32-bit items of a property (CARDINAL, ATOM, WINDOW).
std::vector<std::uint32_t> longs(const PropertyReply& r) {
    if (!r || r->format != 32) return {};
    const auto* p = static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
    // The length is in bytes, hence the division by 4. On the wire the items are 32 bits wide,
    // whatever the size of a C long.
    return std::vector<std::uint32_t>(p, p + xcb_get_property_value_length(r.get()) / 4);
}

std::optional<std::uint32_t> firstLong(const PropertyReply& r) {
    auto v = longs(r);
    if (v.empty()) return std::nullopt;
    return v.front();
}

}  // namespace

std::optional<std::int32_t> ownerPid(std::optional<std::int32_t> serverRecord, std::optional<std::int32_t> netWmPid,
                                     const std::string& clientMachine, const std::string& hostName) {
    // The server's own record wins over what the window claims. _NET_WM_PID is written by the
    // client and means something on its own machine alone, so it counts just when
    // WM_CLIENT_MACHINE equals this host's name; with an unknown host name it is not used.
    if (serverRecord && *serverRecord > 0) return serverRecord;
    if (netWmPid && *netWmPid > 0 && !hostName.empty() && clientMachine == hostName) return netWmPid;
    return std::nullopt;
}

// The property is a row of icons, each a width, a height and then width * height ARGB pixels. The
// loop steps from one to the next and remembers the largest; of two equal ones the first stays.
std::optional<QImage> largestIcon(std::span<const std::uint32_t> words) {
    std::size_t best = 0, bestArea = 0;
    std::uint32_t bestWidth = 0, bestHeight = 0;
    for (std::size_t at = 0; words.size() - at >= 2;) {
        const std::uint64_t width = words[at], height = words[at + 1];
        const std::uint64_t area = width * height;
        // An icon that is empty, oversized or longer than the words left ends the walk, and the
        // best one so far is kept, so a property cut off at the read limit still yields its
        // complete icons. The check also keeps `at` within words.size(), on which the unsigned
        // subtraction in the loop condition relies.
        if (width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF || area > words.size() - at - 2) break;
        if (area > bestArea) {
            best = at + 2;
            bestArea = area;
            bestWidth = static_cast<std::uint32_t>(width);
            bestHeight = static_cast<std::uint32_t>(height);
        }
        // With a 16x16 icon followed by a 32x32 one in 1284 words, `at` goes from 0 to 258, where
        // 1024 pixels just fit into 1284 - 258 - 2, and then to 1284, which ends the loop.
        at += 2 + area;
    }
    if (bestArea == 0) return std::nullopt;
    QImage image(static_cast<int>(bestWidth), static_cast<int>(bestHeight), QImage::Format_ARGB32);
    if (image.isNull()) return std::nullopt;
    // Copied row by row, because the image's rows are addressed through scanLine while the source
    // is packed without gaps.
    for (std::uint32_t y = 0; y < bestHeight; ++y)
        std::memcpy(image.scanLine(static_cast<int>(y)), words.data() + best + std::size_t{y} * bestWidth,
                    std::size_t{bestWidth} * 4);
    return image;
}

X11WindowServer::X11WindowServer(XConnection& conn) : conn_(conn) {
    char name[HOST_NAME_MAX + 1] = {};
    // One byte less than the buffer is offered, so the name stays terminated even when it is cut.
    if (gethostname(name, sizeof name - 1) == 0) hostName_ = name;
    std::vector<std::string_view> names{"WM_STATE", "UTF8_STRING", "_NET_WM_NAME", "WM_CLIENT_MACHINE",
                                        "_NET_WM_PID", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                        "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN",
                                        "_NET_WM_STATE_ABOVE", "_NET_WM_DESKTOP", "_NET_FRAME_EXTENTS",
                                        "_NET_WM_WINDOW_OPACITY", "_GTK_APPLICATION_ID",
                                        "_KDE_NET_WM_DESKTOP_FILE", "_NET_WM_ALLOWED_ACTIONS",
                                        "_NET_WM_ACTION_CLOSE", "_NET_WM_ACTION_MINIMIZE",
                                        "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT",
                                        "_NET_NUMBER_OF_DESKTOPS", "_NET_CURRENT_DESKTOP", "_NET_CLIENT_LIST"};
    for (const auto& t : kTypeNames) names.emplace_back(t.atom);
    for (auto n : names) conn_.atom(n);
}

std::optional<QImage> X11WindowServer::windowIcon(std::uint32_t windowID) {
    if (windowID == 0) return std::nullopt;
    xcb_connection_t* c = conn_.get();
    const auto reply = take(c, ask(c, windowID, conn_.atom("_NET_WM_ICON"), XCB_ATOM_CARDINAL, kMaxIconWords));
    if (!reply || reply->format != 32) return std::nullopt;
    const auto* p = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    // Past the read limit the property is simply cut; largestIcon copes with an incomplete last
    // icon.
    return largestIcon({p, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) / 4});
}

std::optional<DesktopState> X11WindowServer::desktops() {
    xcb_connection_t* c = conn_.get();
    // Both requests leave before the first reply is awaited, which makes this one round trip.
    auto count = ask(c, conn_.root(), conn_.atom("_NET_NUMBER_OF_DESKTOPS"), XCB_ATOM_CARDINAL, 1);
    auto current = ask(c, conn_.root(), conn_.atom("_NET_CURRENT_DESKTOP"), XCB_ATOM_CARDINAL, 1);
    auto n = firstLong(take(c, count));
    auto cur = firstLong(take(c, current));
    if (!n || *n == 0) return std::nullopt;
    // A current desktop that is missing or out of range becomes 0: with 4 desktops, 3 stays 3 and
    // 4 becomes 0. Without a desktop count there is no answer at all.
    return DesktopState{*n, cur && *cur < *n ? *cur : 0};
}

// Sends the requests and reads nothing, so that snapshot can place them in the same batch as the
// top-level windows' attributes. The three vectors run in parallel: index k is the same client in
// each. clientsFromList must collect the replies.
X11WindowServer::ClientWalk X11WindowServer::askClients(const std::vector<std::uint32_t>& clients) {
    xcb_connection_t* c = conn_.get();
    const xcb_atom_t wmState = conn_.atom("WM_STATE");
    ClientWalk walk;
    for (std::uint32_t client : clients) {
        walk.clients.push_back(client);
        walk.states.push_back(ask(c, client, wmState, wmState, 2));
        walk.trees.push_back(xcb_query_tree(c, client));
    }
    return walk;
}

// Fills in client, managed and wmState for the entries whose top-level window holds a listed
// client. Consumes `first`, whose tree cookies are moved out. Where several listed clients share a
// top-level window, the last one found stays.
void X11WindowServer::clientsFromList(std::vector<Entry>& entries, ClientWalk& first) {
    xcb_connection_t* c = conn_.get();
    std::unordered_map<xcb_window_t, std::size_t> byTop;
    for (std::size_t i = 0; i < entries.size(); ++i) byTop.emplace(entries[i].top, i);
    // Each client walks up to its top-level window, one round trip per level for all of them (the
    // first level was asked together with the top-level windows' attributes).
    struct Walk {
        xcb_window_t client, current;
        std::optional<std::uint32_t> state;
    };
    std::vector<Walk> walking;
    for (std::size_t k = 0; k < first.clients.size(); ++k)
        walking.push_back(Walk{first.clients[k], first.clients[k], firstLong(take(c, first.states[k]))});
    std::vector<xcb_query_tree_cookie_t> trees = std::move(first.trees);
    for (int depth = 0; !walking.empty(); ++depth) {
        std::vector<Walk> next;
        for (std::size_t k = 0; k < walking.size(); ++k) {
            auto t = xreply(xcb_query_tree_reply(c, trees[k], nullptr));
            if (!t) continue;  // destroyed meanwhile
            // Not yet at a top-level window: go on from the parent. Depth 0 looks at the client
            // itself, so with a limit of 3 a client three levels below its top-level window is
            // still matched, and one four levels below is dropped.
            if (t->parent != conn_.root()) {
                if (depth < kClientSearchDepth) next.push_back(Walk{walking[k].client, t->parent, walking[k].state});
                continue;
            }
            auto at = byTop.find(walking[k].current);
            if (at == byTop.end()) continue;  // mapped after the root's list was read
            Entry& e = entries[at->second];
            e.client = walking[k].client;
            e.managed = true;
            e.wmState = walking[k].state;
        }
        walking = std::move(next);
        trees.clear();
        // Sent after the whole level has been read, in the order of `walking`, so that trees[k]
        // again belongs to walking[k].
        for (const auto& w : walking) trees.push_back(xcb_query_tree(c, w.current));
    }
}

// Goes down breadth first from the top-level windows in `framed`, one level of all of them at a
// time, and takes the first window with WM_STATE as the client. Per level there are two round
// trips: the children, then their WM_STATE. An entry without a match keeps client 0, and snapshot
// drops it later.
void X11WindowServer::clientsBySearch(std::vector<Entry>& entries, const std::vector<std::size_t>& framed) {
    xcb_connection_t* c = conn_.get();
    const xcb_atom_t wmState = conn_.atom("WM_STATE");
    std::vector<std::pair<std::size_t, xcb_window_t>> searching;
    for (std::size_t i : framed) searching.emplace_back(i, entries[i].top);
    for (int depth = 0; depth < kClientSearchDepth && !searching.empty(); ++depth) {
        std::vector<xcb_query_tree_cookie_t> trees;
        for (auto& s : searching) trees.push_back(xcb_query_tree(c, s.second));
        std::vector<std::pair<std::size_t, xcb_window_t>> below;
        for (std::size_t k = 0; k < searching.size(); ++k) {
            auto t = xreply(xcb_query_tree_reply(c, trees[k], nullptr));
            if (!t) continue;
            const xcb_window_t* ch = xcb_query_tree_children(t.get());
            for (int j = 0; j < xcb_query_tree_children_length(t.get()); ++j)
                below.emplace_back(searching[k].first, ch[j]);
        }
        std::vector<xcb_get_property_cookie_t> states;
        for (auto& b : below) states.push_back(ask(c, b.second, wmState, wmState, 2));
        searching.clear();
        for (std::size_t k = 0; k < below.size(); ++k) {
            auto state = take(c, states[k]);
            Entry& e = entries[below[k].first];
            // Another window of the same level has already been taken for this entry. The reply is
            // collected before this test, so none is left waiting in the connection.
            if (e.client) continue;
            if (state && state->type == wmState) {
                e.client = below[k].second;
                e.managed = true;
                e.wmState = firstLong(state);
            } else {
                searching.push_back(below[k]);
            }
        }
        // A sibling without WM_STATE may have been queued before the client turned up next to it;
        // its branch need not be searched any more.
        std::erase_if(searching, [&](auto& s) { return entries[s.first].client != 0; });
    }
}

// Returns the windows from the topmost to the lowest, or nothing when the connection is dead or
// the root can't be read.
std::vector<WindowInfo> X11WindowServer::snapshot(const SnapshotOptions& options) {
    std::vector<WindowInfo> out;
    xcb_connection_t* c = conn_.get();
    if (!conn_.alive()) return out;
    // One round trip per stage for all windows: the root's children with the window manager's
    // client list; their attributes with the first step up from each client; the rest of the way
    // up; the clients' properties; what only some of them need.
    const auto treeCookie = xcb_query_tree(c, conn_.root());
    const auto listCookie = ask(c, conn_.root(), conn_.atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 4096);
    auto tree = xreply(xcb_query_tree_reply(c, treeCookie, nullptr));
    auto list = take(c, listCookie);
    if (!tree) return out;
    // An empty list still counts, as its type is WINDOW. When the property is absent the type
    // differs and the search from above takes over.
    const bool listed = list && list->type == XCB_ATOM_WINDOW;
    const xcb_window_t* kids = xcb_query_tree_children(tree.get());
    const int kidCount = xcb_query_tree_children_length(tree.get());
    const xcb_atom_t wmState = conn_.atom("WM_STATE");

    // Level 0: the top-level windows themselves.
    std::vector<Entry> entries(static_cast<std::size_t>(kidCount));
    std::vector<xcb_get_window_attributes_cookie_t> attrCookies;
    std::vector<xcb_get_property_cookie_t> stateCookies;
    for (int i = 0; i < kidCount; ++i) {
        entries[i].top = kids[i];
        attrCookies.push_back(xcb_get_window_attributes(c, kids[i]));
        stateCookies.push_back(ask(c, kids[i], wmState, wmState, 2));
    }
    ClientWalk walk;
    // Must come before the replies below are read, or the first step up would cost a round trip of
    // its own.
    if (listed) walk = askClients(longs(list));
    std::vector<bool> overrideRedirect(entries.size(), false), inputOnly(entries.size(), false);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto attrs = xreply(xcb_get_window_attributes_reply(c, attrCookies[i], nullptr));
        auto state = take(c, stateCookies[i]);
        // Both replies are collected by now; the entry keeps client 0 and falls out with the other
        // unclaimed ones.
        if (!attrs) continue;  // gone meanwhile
        entries[i].topViewable = attrs->map_state == XCB_MAP_STATE_VIEWABLE;
        overrideRedirect[i] = attrs->override_redirect != 0;
        inputOnly[i] = attrs->_class == XCB_WINDOW_CLASS_INPUT_ONLY;
        // A top-level window with WM_STATE of its own is a client without a frame. The type is
        // compared because a reply arrives even where the property is absent.
        if (state && state->type == wmState) {
            entries[i].client = entries[i].top;
            entries[i].managed = true;
            entries[i].wmState = firstLong(state);
        }
    }
    if (listed) {
        clientsFromList(entries, walk);
    } else {
        // What may be a window manager's frame: no WM_STATE of its own, not override-redirect and
        // not input-only.
        std::vector<std::size_t> framed;
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (!entries[i].client && !overrideRedirect[i] && !inputOnly[i]) framed.push_back(i);
        clientsBySearch(entries, framed);
    }
    // Override-redirect windows stand for themselves; unmapped ones are no window of anyone's.
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (!entries[i].client && overrideRedirect[i] && !inputOnly[i] && entries[i].topViewable)
            entries[i].client = entries[i].top;
    std::erase_if(entries, [](const Entry& e) { return e.client == 0; });
    // Compared with the client's id, not the frame's. Filtering here spares the property requests
    // for the windows that drop out.
    if (options.onlyWindow) std::erase_if(entries, [&](const Entry& e) { return e.client != *options.onlyWindow; });
    if (options.onScreenOnly) std::erase_if(entries, [](const Entry& e) { return !e.topViewable; });

    // What every client has to say, asked in one pipelined batch; what only some need (WM_NAME
    // without _NET_WM_NAME, the window's own pid without the server's record) in a second one.
    struct Ask {
        xcb_get_geometry_cookie_t geometry;
        xcb_translate_coordinates_cookie_t origin;
        xcb_get_window_attributes_cookie_t attrs;
        xcb_get_property_cookie_t netName, wmClass, gtkId, kdeFile, type, state, desktop, extents, opacity, allowed;
        xcb_res_query_client_ids_cookie_t res;
        // `res` holds a request just when this is set; without the X-Resource extension there is
        // no reply to wait for.
        bool askedRes = false;
    };
    auto a = [&](const char* n) { return conn_.atom(n); };
    std::vector<Ask> asks(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const xcb_window_t w = entries[i].client;
        Ask& q = asks[i];
        q.geometry = xcb_get_geometry(c, w);
        // The geometry's x and y are relative to the parent, which for a framed client is the
        // frame, so the position on the root is asked for separately.
        q.origin = xcb_translate_coordinates(c, w, conn_.root(), 0, 0);
        q.attrs = xcb_get_window_attributes(c, w);
        q.netName = ask(c, w, a("_NET_WM_NAME"), a("UTF8_STRING"));
        q.wmClass = ask(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
        q.gtkId = ask(c, w, a("_GTK_APPLICATION_ID"), XCB_ATOM_ANY);
        q.kdeFile = ask(c, w, a("_KDE_NET_WM_DESKTOP_FILE"), XCB_ATOM_ANY);
        q.type = ask(c, w, a("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32);
        q.state = ask(c, w, a("_NET_WM_STATE"), XCB_ATOM_ATOM, 32);
        q.desktop = ask(c, w, a("_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 1);
        q.extents = ask(c, w, a("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 4);
        q.opacity = ask(c, w, a("_NET_WM_WINDOW_OPACITY"), XCB_ATOM_CARDINAL, 1);
        q.allowed = ask(c, w, a("_NET_WM_ALLOWED_ACTIONS"), XCB_ATOM_ATOM, 64);
        if (conn_.extensions().res) {
            xcb_res_client_id_spec_t spec{w, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
            q.res = xcb_res_query_client_ids(c, 1, &spec);
            q.askedRes = true;
        }
    }
    const double dpr = conn_.devicePixelRatio();
    std::vector<std::size_t> needName, needPid;  // indices into `out`
    for (std::size_t i = 0; i < entries.size(); ++i) {
        Ask& q = asks[i];
        const Entry& e = entries[i];
        auto geometry = xreply(xcb_get_geometry_reply(c, q.geometry, nullptr));
        auto origin = xreply(xcb_translate_coordinates_reply(c, q.origin, nullptr));
        auto attrs = xreply(xcb_get_window_attributes_reply(c, q.attrs, nullptr));
        auto netName = take(c, q.netName), wmClass = take(c, q.wmClass);
        auto gtkId = take(c, q.gtkId), kdeFile = take(c, q.kdeFile), type = take(c, q.type);
        auto state = take(c, q.state), desktop = take(c, q.desktop), extents = take(c, q.extents);
        auto opacity = take(c, q.opacity), allowed = take(c, q.allowed);
        std::optional<std::int32_t> resPid;
        if (q.askedRes) {
            auto ids = xreply(xcb_res_query_client_ids_reply(c, q.res, nullptr));
            if (ids) {
                for (auto it = xcb_res_query_client_ids_ids_iterator(ids.get()); it.rem; xcb_res_client_id_value_next(&it)) {
                    // Takes the pid from an answer of the kind asked for that holds exactly one
                    // 32-bit value.
                    if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
                        xcb_res_client_id_value_value_length(it.data) == 1)
                        resPid = static_cast<std::int32_t>(*xcb_res_client_id_value_value(it.data));
                }
            }
        }
        // Stands after the last reply of this window has been collected, so that skipping it
        // leaves nothing pending.
        if (!geometry || !origin || !attrs) continue;  // destroyed while we asked

        WindowInfo w;
        w.id = e.client;
        w.managed = e.managed;
        w.depth = geometry->depth;
        w.bounds = Rect{origin->dst_x / dpr, origin->dst_y / dpr, geometry->width / dpr, geometry->height / dpr};
        if (auto ext = longs(extents); ext.size() == 4)
            w.frame = FrameExtents{ext[0] / dpr, ext[1] / dpr, ext[2] / dpr, ext[3] / dpr};
        // The property spans the whole 32-bit range: 0xFFFFFFFF gives 1.0 and 0x7FFFFFFF about
        // 0.5. Without it alpha keeps its default.
        if (auto op = firstLong(opacity)) w.alpha = *op / 4294967295.0;
        // A _NET_WM_NAME of another type than UTF8_STRING (some tools write STRING) comes back
        // empty from a request for UTF8_STRING: WM_NAME names the window then.
        const bool hasNetName = netName && netName->format == 8 && netName->type == a("UTF8_STRING");
        w.title = text(netName);
        // WM_CLASS is two strings, each ended by a NUL: "xterm\0XTerm\0" gives the instance
        // "xterm" and the class "XTerm". With no NUL the whole text is the instance and the class
        // stays empty.
        if (const std::string cls = text(wmClass); !cls.empty()) {
            const std::size_t nul = cls.find('\0');
            w.wmInstance = cls.substr(0, nul);
            if (nul != std::string::npos) {
                std::string rest = cls.substr(nul + 1);
                w.wmClass = rest.substr(0, rest.find('\0'));
            }
        }
        // From the most specific to the most general: the GTK application id, KDE's desktop file
        // name, then the class just read, which must therefore be set before this.
        w.appId = text(gtkId);
        if (w.appId.empty()) w.appId = text(kdeFile);
        if (w.appId.empty()) w.appId = w.wmClass;
        // A window lists its types in order of preference, so the first one in the table wins and
        // unknown ones are passed over.
        for (std::uint32_t t : longs(type)) {
            auto known = std::find_if(kTypeNames.begin(), kTypeNames.end(),
                                      [&](const TypeName& n) { return conn_.atom(n.atom) == t; });
            if (known != kTypeNames.end()) {
                w.type = known->type;
                break;
            }
        }
        bool hidden = false;
        for (std::uint32_t s : longs(state)) {
            hidden = hidden || s == a("_NET_WM_STATE_HIDDEN");
            w.fullScreen = w.fullScreen || s == a("_NET_WM_STATE_FULLSCREEN");
            w.above = w.above || s == a("_NET_WM_STATE_ABOVE");
        }
        for (std::uint32_t s : longs(allowed)) {
            w.allowed.close = w.allowed.close || s == a("_NET_WM_ACTION_CLOSE");
            w.allowed.minimize = w.allowed.minimize || s == a("_NET_WM_ACTION_MINIMIZE");
            w.allowed.maximizeHorz = w.allowed.maximizeHorz || s == a("_NET_WM_ACTION_MAXIMIZE_HORZ");
            w.allowed.maximizeVert = w.allowed.maximizeVert || s == a("_NET_WM_ACTION_MAXIMIZE_VERT");
        }
        // Either sign is enough, the iconic WM_STATE or the hidden state, but just for managed
        // windows.
        w.minimised = e.managed && ((e.wmState && *e.wmState == kIconicState) || hidden);
        // The client and its top-level window must both be viewable. onScreenOnly was applied to
        // the top-level window earlier and is applied to this stricter result below.
        w.viewable = e.topViewable && attrs->map_state == XCB_MAP_STATE_VIEWABLE && !w.minimised;
        w.desktop = firstLong(desktop);
        // Tries the server's record alone; a window still without a pid goes to the second batch.
        w.pid = ownerPid(resPid, std::nullopt, {}, hostName_);
        // Must follow the type, managed and above values it is computed from.
        w.layer = windowLayer(LayerInput{w.type, w.managed, w.above, w.depth == 32});
        if (options.excludeDesktopElements && w.type == WindowType::desktop) continue;
        if (options.onScreenOnly && !w.viewable) continue;
        // Before the push_back, out.size() is the index this window is about to get.
        if (!hasNetName) needName.push_back(out.size());
        if (!w.pid) needPid.push_back(out.size());
        out.push_back(std::move(w));
    }
    // The second batch, again sent as a whole before it is read. names runs parallel to needName,
    // pids and machines to needPid.
    std::vector<xcb_get_property_cookie_t> names, pids, machines;
    for (std::size_t k : needName) names.push_back(ask(c, out[k].id, XCB_ATOM_WM_NAME, XCB_ATOM_ANY));
    for (std::size_t k : needPid) {
        pids.push_back(ask(c, out[k].id, a("_NET_WM_PID"), XCB_ATOM_CARDINAL, 1));
        machines.push_back(ask(c, out[k].id, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING));
    }
    for (std::size_t n = 0; n < needName.size(); ++n) out[needName[n]].title = text(take(c, names[n]));
    for (std::size_t n = 0; n < needPid.size(); ++n) {
        std::optional<std::int32_t> netPid;
        // A larger value would turn negative in the signed pid, so it is treated as absent.
        if (auto p = firstLong(take(c, pids[n])); p && *p <= static_cast<std::uint32_t>(INT32_MAX))
            netPid = static_cast<std::int32_t>(*p);
        std::string host = text(take(c, machines[n]));
        // A NUL stored with the machine name would make the comparison with hostName_ fail.
        host = host.substr(0, host.find('\0'));
        out[needPid[n]].pid = ownerPid(std::nullopt, netPid, host, hostName_);
    }
    // The server lists the root's children from the bottom of the stack up. The order is turned
    // here at the end, because needName and needPid hold indices into the old order.
    std::reverse(out.begin(), out.end());
    return out;
}

}  // namespace quorvi::app::platform
