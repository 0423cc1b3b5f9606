/*
 * Repaints parts of a captured picture so that chosen windows vanish from it. setWindows stores
 * the ids and turns redirection on or off; paint then resolves them to children of the root, reads
 * the stacking order, and rebuilds the rectangle of a left-out window in scratch_ from the
 * background up. keep_ marks the pixels of windows above, and the rest of the rectangle goes into
 * the picture. The windows read on the way are handed to watch, whose damage objects subtract
 * later re-arms.
 */
#include "app/platform/linux/X11ExcludedWindows.hpp"

#include <xcb/composite.h>
#include <xcb/damage.h>

#include <algorithm>
#include <cstring>

namespace quorvi::app::platform {
namespace {

// How far up from a client window its top-level window is looked for (a window manager's frame
// and perhaps one more level of its own).
constexpr int kTopLevelSearchDepth = 4;

}  // namespace

// One child of the root, as the stacking order lists it.
struct X11ExcludedWindows::TopLevel {
    xcb_window_t id = 0;
    bool shown = false;  // viewable and drawn (InputOutput)
    Box box;  // on the screen, border included
    std::uint8_t depth = 0;
    bool excluded = false;
};

// Right and bottom edges are exclusive, and a negative extent is raised to 0, so boxes that do not
// meet come out empty(). {0, 0, 100, 100} with {80, 90, 50, 50} gives {80, 90, 20, 10}.
X11ExcludedWindows::Box X11ExcludedWindows::Box::intersect(const Box& o) const {
    const int left = std::max(x, o.x), top = std::max(y, o.y);
    const int right = std::min(x + w, o.x + o.w), bottom = std::min(y + h, o.y + o.h);
    return Box{left, top, std::max(0, right - left), std::max(0, bottom - top)};
}

X11ExcludedWindows::X11ExcludedWindows(XConnection& conn, bool watchDamage)
    : conn_(conn), watchDamage_(watchDamage), grabber_(conn) {
    conn_.atom("_XROOTPMAP_ID");
}

// The damage objects go first, then the redirection, and the flush sends both, since xcb only
// buffers requests. On a dead connection there is nobody to tell.
X11ExcludedWindows::~X11ExcludedWindows() {
    if (!conn_.alive()) return;
    watch({});
    redirect(false);
    xcb_flush(conn_.get());
}

// excludedTops calls this too, with a shorter list once windows are destroyed. Until the list
// empties, topOf_ keeps its entries, which count only while the top-level window is still a child
// of the root.
void X11ExcludedWindows::setWindows(const std::vector<std::uint32_t>& ids) {
    ids_ = ids;
    if (ids_.empty()) {
        watch({});
        topOf_.clear();
    }
    redirect(!ids_.empty());
}

void X11ExcludedWindows::redirect(bool on) {
    if (on == redirected_ || !conn_.extensions().composite) return;
    xcb_connection_t* c = conn_.get();
    // Our redirection only: another client's (a compositor's) stays.
    if (on) xcb_composite_redirect_subwindows(c, conn_.root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    else xcb_composite_unredirect_subwindows(c, conn_.root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    redirected_ = on;
}

// An id is itself a child of the root, or its remembered top-level window still is one, or its
// parents are asked for. A client 0x300 inside frame 0x200 takes two rounds: the first finds
// parent 0x200, the second finds the root above that, and topOf_ then maps 0x300 to 0x200.
std::set<xcb_window_t> X11ExcludedWindows::excludedTops(const std::vector<xcb_window_t>& children) {
    xcb_connection_t* c = conn_.get();
    const std::set<xcb_window_t> isChild(children.begin(), children.end());
    std::set<xcb_window_t> tops;
    struct Walk {
        xcb_window_t id, current;
    };
    std::vector<Walk> walking;
    for (const std::uint32_t id : ids_) {
        if (isChild.contains(id)) {
            tops.insert(id);
        } else if (auto at = topOf_.find(id); at != topOf_.end() && isChild.contains(at->second)) {
            tops.insert(at->second);
        } else {
            walking.push_back(Walk{id, id});
        }
    }
    // The rest walk up to the root, one round trip per level for all of them.
    std::set<xcb_window_t> gone;
    // Four rounds reach a top-level window at most three levels above the client. A walk still
    // unfinished then is dropped for this paint, but its id stays in ids_ and is tried again next
    // time.
    for (int depth = 0; depth < kTopLevelSearchDepth && !walking.empty(); ++depth) {
        std::vector<xcb_query_tree_cookie_t> trees;
        for (const Walk& w : walking) trees.push_back(xcb_query_tree(c, w.current));
        std::vector<Walk> next;
        for (std::size_t k = 0; k < walking.size(); ++k) {
            auto t = xreply(xcb_query_tree_reply(c, trees[k], nullptr));
            if (!t) {
                // The window itself destroyed; a frame above it may just be going (reparenting).
                if (walking[k].current == walking[k].id) gone.insert(walking[k].id);
                continue;
            }
            if (t->parent != conn_.root()) {
                next.push_back(Walk{walking[k].id, t->parent});
                continue;
            }
            topOf_[walking[k].id] = walking[k].current;
            tops.insert(walking[k].current);
        }
        walking = std::move(next);
    }
    // A destroyed window does not come back: its id is no longer looked for.
    if (!gone.empty()) {
        // A copy, because setWindows assigns to ids_. If nothing is left, that call also ends the
        // damage watching and the redirection.
        std::vector<std::uint32_t> left = ids_;
        std::erase_if(left, [&](std::uint32_t id) { return gone.contains(id); });
        setWindows(left);
    }
    return tops;
}

// area must lie inside into, since the destination is counted from into's corner. For a window at
// x 100, an area from x 150 is read from its column 50; with into starting at x 140 it lands in
// column 10. Source rows are area.w pixels wide, destination rows into.w. On false, out is
// unchanged.
bool X11ExcludedWindows::copyFrom(xcb_drawable_t drawable, std::uint8_t depth, int originX, int originY,
                                  const Box& area, const Box& into, std::vector<std::uint32_t>& out) {
    if (depth != 24 && depth != 32) return false;
    const std::uint8_t* px = grabber_.grab(drawable, depth, area.x - originX, area.y - originY, area.w, area.h);
    if (!px) return false;
    for (int row = 0; row < area.h; ++row) {
        std::uint32_t* dst = out.data() + static_cast<std::size_t>(area.y - into.y + row) * into.w + (area.x - into.x);
        std::memcpy(dst, px + static_cast<std::size_t>(row) * area.w * 4, static_cast<std::size_t>(area.w) * 4);
        // As the server shows a 32-bit window redirected automatically: copied, its alpha unused.
        for (int col = 0; col < area.w; ++col) dst[col] |= 0xFF000000u;
    }
    return true;
}

void X11ExcludedWindows::background(xcb_pixmap_t pixmap, const Box& rootPixmap, std::uint8_t depth, const Box& into,
                                    std::vector<std::uint32_t>& out) {
    // The root tiles its background from its own origin.
    const int pw = rootPixmap.w, ph = rootPixmap.h;
    // Starts at the tile holding into's corner, for coordinates from 0 up. With a pixmap 1920 wide
    // and into covering x 2000 to 2199, tx starts at 2000 / 1920 = 1, the part is read from pixmap
    // column 80, and tx = 2 ends the loop. Neither pw nor ph may be 0, which paint ensures by
    // testing the box first.
    for (int ty = into.y / ph; ty * ph < into.y + into.h; ++ty)
        for (int tx = into.x / pw; tx * pw < into.x + into.w; ++tx) {
            const Box tile{tx * pw, ty * ph, pw, ph};
            const Box part = tile.intersect(into);
            if (!part.empty() && !copyFrom(pixmap, depth, tile.x, tile.y, part, into, out)) return;
        }
}

void X11ExcludedWindows::paint(std::uint8_t* pixels, int x, int y, int w, int h) {
    if (ids_.empty() || !conn_.alive()) return;
    xcb_connection_t* c = conn_.get();
    const auto treeCookie = xcb_query_tree(c, conn_.root());
    const auto rootPixmapCookie =
        xcb_get_property(c, 0, conn_.root(), conn_.atom("_XROOTPMAP_ID"), XCB_ATOM_PIXMAP, 0, 1);
    auto tree = xreply(xcb_query_tree_reply(c, treeCookie, nullptr));
    auto rootPixmapProperty = xreply(xcb_get_property_reply(c, rootPixmapCookie, nullptr));
    if (!tree) return;
    const xcb_window_t* kids = xcb_query_tree_children(tree.get());
    const std::vector<xcb_window_t> children(kids, kids + xcb_query_tree_children_length(tree.get()));
    const std::set<xcb_window_t> tops = excludedTops(children);
    if (tops.empty()) {
        watch({});
        return;
    }

    // Every child of the root bottom to top, with the root background's size, in one round trip.
    std::vector<xcb_get_window_attributes_cookie_t> attributes;
    std::vector<xcb_get_geometry_cookie_t> geometries;
    for (const xcb_window_t child : children) {
        attributes.push_back(xcb_get_window_attributes(c, child));
        geometries.push_back(xcb_get_geometry(c, child));
    }
    xcb_pixmap_t rootPixmap = XCB_NONE;
    // Type, format and length are checked before four bytes are read as an id; otherwise
    // rootPixmap stays XCB_NONE and the background stays black.
    if (rootPixmapProperty && rootPixmapProperty->type == XCB_ATOM_PIXMAP && rootPixmapProperty->format == 32 &&
        xcb_get_property_value_length(rootPixmapProperty.get()) >= 4)
        std::memcpy(&rootPixmap, xcb_get_property_value(rootPixmapProperty.get()), sizeof rootPixmap);
    const auto rootPixmapGeometry = rootPixmap ? xcb_get_geometry(c, rootPixmap) : xcb_get_geometry_cookie_t{};
    std::vector<TopLevel> stack;
    for (std::size_t i = 0; i < children.size(); ++i) {
        auto a = xreply(xcb_get_window_attributes_reply(c, attributes[i], nullptr));
        auto g = xreply(xcb_get_geometry_reply(c, geometries[i], nullptr));
        if (!a || !g) continue;  // destroyed meanwhile
        // X reports the size without the border but the position of its outer corner: a window 300
        // wide with a border of 2 covers 304 pixels.
        const int border = 2 * g->border_width;
        stack.push_back(TopLevel{children[i],
                                 a->map_state == XCB_MAP_STATE_VIEWABLE && a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT,
                                 Box{g->x, g->y, g->width + border, g->height + border}, g->depth,
                                 tops.contains(children[i])});
    }
    Box rootPixmapBox;
    std::uint8_t rootPixmapDepth = 0;
    if (rootPixmap) {
        if (auto g = xreply(xcb_get_geometry_reply(c, rootPixmapGeometry, nullptr))) {
            rootPixmapBox = Box{0, 0, g->width, g->height};
            rootPixmapDepth = g->depth;
        }
    }

    const Box screen{x, y, w, h};
    std::set<xcb_window_t> read;
    // Bottom to top, so that where left-out windows overlap the upper one is repainted last.
    for (std::size_t e = 0; e < stack.size(); ++e) {
        if (!stack[e].excluded || !stack[e].shown) continue;
        const Box r = stack[e].box.intersect(screen);
        if (r.empty()) continue;
        const std::size_t count = static_cast<std::size_t>(r.w) * static_cast<std::size_t>(r.h);
        scratch_.assign(count, 0xFF000000u);
        if (!rootPixmapBox.empty()) background(rootPixmap, rootPixmapBox, rootPixmapDepth, r, scratch_);
        for (std::size_t k = 0; k < e; ++k) {
            const TopLevel& below = stack[k];
            // Another left-out window lower down is no source, so what lies beneath both shows
            // through.
            if (below.excluded || !below.shown) continue;
            const Box part = below.box.intersect(r);
            if (part.empty()) continue;
            // A window gone meanwhile fails to name or to read: what lies below it stays.
            const xcb_pixmap_t pixmap = xcb_generate_id(c);
            xcb_composite_name_window_pixmap(c, below.id, pixmap);
            copyFrom(pixmap, below.depth, below.box.x, below.box.y, part, r, scratch_);
            xcb_free_pixmap(c, pixmap);
            read.insert(below.id);
        }
        keep_.assign(count, 0);
        for (std::size_t k = e + 1; k < stack.size(); ++k) {
            const TopLevel& above = stack[k];
            // A left-out window higher up is not protected: its own turn comes later and repaints
            // the overlap.
            if (above.excluded || !above.shown) continue;
            const Box part = above.box.intersect(r);
            for (int row = part.y; row < part.y + part.h; ++row)
                std::fill_n(keep_.begin() + static_cast<std::ptrdiff_t>((row - r.y) * r.w + (part.x - r.x)), part.w,
                            std::uint8_t{1});
        }
        for (int row = 0; row < r.h; ++row) {
            // For a picture at x 100, y 0 and 800 wide, a rectangle starting at x 150, y 20 begins
            // at byte (20 * 800 + 50) * 4 = 64200.
            std::uint8_t* dst = pixels + (static_cast<std::size_t>(r.y - y + row) * w + (r.x - x)) * 4;
            const std::size_t at = static_cast<std::size_t>(row) * r.w;
            for (int col = 0; col < r.w; ++col)
                if (!keep_[at + col]) std::memcpy(dst + col * 4, &scratch_[at + col], 4);
        }
    }
    watch(read);
}

// Brings damage_ in line with read, keeping the objects of windows found in both along with the
// damage they have gathered.
void X11ExcludedWindows::watch(const std::set<xcb_window_t>& read) {
    if (!watchDamage_ || !conn_.extensions().damage) return;
    xcb_connection_t* c = conn_.get();
    for (auto it = damage_.begin(); it != damage_.end();) {
        if (read.contains(it->first)) {
            ++it;
            continue;
        }
        // A destroyed window took its damage object with it; the server then refuses this.
        xcb_damage_destroy(c, it->second);
        it = damage_.erase(it);
    }
    for (const xcb_window_t window : read) {
        if (damage_.contains(window)) continue;
        const std::uint32_t id = xcb_generate_id(c);
        // At this level the server sends one event when the damage turns from empty to non-empty,
        // then stays silent until subtract empties it.
        xcb_damage_create(c, id, window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        damage_.emplace(window, id);
    }
}

void X11ExcludedWindows::subtract() {
    // XCB_NONE for both regions clears the whole damage and asks for no copy of it.
    for (const auto& [window, id] : damage_) xcb_damage_subtract(conn_.get(), id, XCB_NONE, XCB_NONE);
}

}  // namespace quorvi::app::platform
