// Leaves windows out of a picture of the screen: where such a window is seen, the picture gets
// what lies below it instead, the root background (_XROOTPMAP_ID, black without one) and over it,
// bottom to top, the lower top-level windows' own pixmaps. Windows above a left-out one keep their
// pixels. While there is something to leave out, the root's children are redirected (automatic:
// the screen still shows them), so that each keeps its whole picture in a pixmap even where a
// left-out window covers it. A window redirected only now holds what the screen showed until its
// client repaints it (the server asks it to); a running capture watches the windows it reads, so
// that repaint, and any drawing hidden under a left-out window, brings a new picture.
#pragma once

#include "app/platform/linux/X11Grabber.hpp"
#include "app/platform/linux/XConnection.hpp"

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace quorvi::app::platform {

class X11ExcludedWindows {
public:
    // `watchDamage`: report drawing on the windows read from as damage events on `conn`.
    X11ExcludedWindows(XConnection& conn, bool watchDamage);
    ~X11ExcludedWindows();
    X11ExcludedWindows(const X11ExcludedWindows&) = delete;
    X11ExcludedWindows& operator=(const X11ExcludedWindows&) = delete;

    // The windows to leave out (client windows or top-level ones); empty: none.
    void setWindows(const std::vector<std::uint32_t>& ids);
    // Repaints what the windows cover in `pixels`: the screen's `w` x `h` pixels at x, y, BGRA in
    // rows of 4 * w bytes. Windows that are gone or not shown are skipped.
    void paint(std::uint8_t* pixels, int x, int y, int w, int h);
    // Marks the drawing seen so far on the windows read from: the next drawing reports anew.
    void subtract();

private:
    struct Box {
        int x = 0, y = 0, w = 0, h = 0;
        bool empty() const { return w <= 0 || h <= 0; }
        Box intersect(const Box& o) const;
    };
    struct TopLevel;

    void redirect(bool on);
    // The top-level windows (children of the root) of the ids; ids of destroyed windows are
    // dropped from the list.
    std::set<xcb_window_t> excludedTops(const std::vector<xcb_window_t>& children);
    // `area` of `drawable` (`depth` 24 or 32, at `origin` on the screen) into `out`, a picture of
    // `into` on the screen; its pixels get alpha 255 as on a 24-bit screen. False when unreadable.
    bool copyFrom(xcb_drawable_t drawable, std::uint8_t depth, int originX, int originY, const Box& area,
                  const Box& into, std::vector<std::uint32_t>& out);
    void background(xcb_pixmap_t pixmap, const Box& rootPixmap, std::uint8_t depth, const Box& into,
                    std::vector<std::uint32_t>& out);
    void watch(const std::set<xcb_window_t>& read);

    XConnection& conn_;
    const bool watchDamage_;
    X11Grabber grabber_;
    std::vector<std::uint32_t> ids_;
    bool redirected_ = false;
    std::map<xcb_window_t, xcb_window_t> topOf_;  // client -> top-level, as last found
    std::map<xcb_window_t, std::uint32_t> damage_;  // window read from -> its damage object
    std::vector<std::uint32_t> scratch_;
    std::vector<std::uint8_t> keep_;  // 1: a pixel a window above the left-out one shows
};

}  // namespace quorvi::app::platform
