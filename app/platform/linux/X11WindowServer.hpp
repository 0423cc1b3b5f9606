// The window list from the X server: top-level windows in the root's stacking order (override-
// redirect ones included), each with its client's EWMH/ICCCM properties and its owner's pid from the
// server's own record (X-Resource).
#pragma once

#include "app/platform/WindowServer.hpp"
#include "app/platform/linux/XConnection.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvi::app::platform {

class X11WindowServer final : public WindowServer {
public:
    // Uses `conn` (which must outlive this object) on the caller's thread only.
    explicit X11WindowServer(XConnection& conn);

    std::vector<WindowInfo> snapshot(const SnapshotOptions& options = {}) override;
    std::optional<DesktopState> desktops() override;
    // Reads at most kMaxIconWords of the property.
    std::optional<QImage> windowIcon(std::uint32_t windowID) override;
    static constexpr std::uint32_t kMaxIconWords = 2 + 1024 * 1024;

    // A top-level window and the client window it frames (itself when not reparented).
    struct Entry {
        xcb_window_t top = 0;
        xcb_window_t client = 0;
        bool managed = false;
        bool topViewable = false;
        std::optional<std::uint32_t> wmState;
    };

private:
    // The first step of the walk from each client of the window manager's _NET_CLIENT_LIST up to
    // its top-level window: its WM_STATE and its parent, asked (not yet read).
    struct ClientWalk {
        std::vector<xcb_window_t> clients;
        std::vector<xcb_get_property_cookie_t> states;
        std::vector<xcb_query_tree_cookie_t> trees;
    };
    ClientWalk askClients(const std::vector<std::uint32_t>& clients);
    // Each client of the list found under its top-level window.
    void clientsFromList(std::vector<Entry>& entries, ClientWalk& walk);
    // Without a list: the descendant of each framed top-level window that carries WM_STATE.
    void clientsBySearch(std::vector<Entry>& entries, const std::vector<std::size_t>& framed);

    XConnection& conn_;
    std::string hostName_;
};

// Whose window it is: the server's record of the connection that made it; without one, the
// window's own _NET_WM_PID, but only when its WM_CLIENT_MACHINE is this host (a pid of another
// machine, or of a client that names none, means nothing here).
std::optional<std::int32_t> ownerPid(std::optional<std::int32_t> serverRecord, std::optional<std::int32_t> netWmPid,
                                     const std::string& clientMachine, const std::string& hostName);

// The largest whole image of a _NET_WM_ICON value (images of width, height and that many ARGB
// pixels, one after the other); images that claim more pixels than follow end the walk.
std::optional<QImage> largestIcon(std::span<const std::uint32_t> words);

}  // namespace quorvi::app::platform
