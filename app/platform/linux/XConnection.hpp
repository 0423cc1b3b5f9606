// One connection to the X server, for the thread that made it (xcb connections are not shared
// between our threads): the screen's root, interned atoms, and which extensions the server offers,
// checked once when the connection opens.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace quorvi::app::platform {

// xcb_connect, one at a time in this process: the authority lookup it makes (libXau) writes a
// buffer of its own shared by every thread.
xcb_connection_t* connectX(const std::string& display, int* screenNumber);

struct XExtensions {
    bool composite = false;  // Composite 0.2 or later (NameWindowPixmap)
    bool damage = false;
    bool shm = false;
    bool shmFd = false;  // MIT-SHM 1.2: segments passed as file descriptors
    bool xtest = false;
    bool xfixes = false;
    bool randr = false;
    bool res = false;  // X-Resource 1.2 (QueryClientIds)
    bool xwayland = false;  // the XWAYLAND extension is present
};

class XConnection {
public:
    // Connects to `display` ($DISPLAY when empty); null when no server answers.
    static std::unique_ptr<XConnection> open(const std::string& display = {});
    ~XConnection();
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    xcb_connection_t* get() const { return conn_; }
    xcb_screen_t* screen() const { return screen_; }
    xcb_window_t root() const { return screen_->root; }
    const XExtensions& extensions() const { return ext_; }
    // The server's vendor string as the connection setup gives it.
    const std::string& vendor() const { return vendor_; }
    // An XWayland server: the extension, or the vendor's word for it.
    bool isXWayland() const;
    // Device pixels per point: Xft.dpi / 96 from the root's resource database, else 1.
    double devicePixelRatio() const { return dpr_; }
    // The atom for `name`, interned once per connection; XCB_ATOM_NONE when the server refuses.
    xcb_atom_t atom(std::string_view name);
    // Interns all `names` in one round trip (the atoms are then cached).
    void preload(std::initializer_list<std::string_view> names);
    // Whether the connection still works (false after the server went away).
    bool alive() const { return xcb_connection_has_error(conn_) == 0; }

private:
    XConnection(xcb_connection_t* conn, xcb_screen_t* screen);
    void checkExtensions();
    void readDevicePixelRatio();

    xcb_connection_t* conn_;
    xcb_screen_t* screen_;
    XExtensions ext_;
    std::string vendor_;
    double dpr_ = 1.0;
    std::map<std::string, xcb_atom_t, std::less<>> atoms_;
};

// A reply owned by a unique_ptr (xcb replies are malloc'ed).
template <typename T>
using XReply = std::unique_ptr<T, decltype(&std::free)>;
template <typename T>
XReply<T> xreply(T* p) {
    return XReply<T>(p, &std::free);
}

}  // namespace quorvi::app::platform
