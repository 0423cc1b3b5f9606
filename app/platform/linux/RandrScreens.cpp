#include "app/platform/linux/RandrScreens.hpp"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace quorvi::app::platform {
namespace {

struct ConnectionCloser {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

}  // namespace

RandrScreens::RandrScreens(std::string display) : display_(std::move(display)) {}

std::vector<ScreenInfo> RandrScreens::activeScreens() const {
    std::vector<ScreenInfo> out;
    int screenNumber = 0;
    std::unique_ptr<xcb_connection_t, ConnectionCloser> conn(
        xcb_connect(display_.empty() ? nullptr : display_.c_str(), &screenNumber));
    if (!conn || xcb_connection_has_error(conn.get())) return out;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn.get()));
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return out;
    const xcb_window_t root = it.data->root;

    std::unique_ptr<xcb_randr_get_monitors_reply_t, decltype(&std::free)> reply(
        xcb_randr_get_monitors_reply(conn.get(), xcb_randr_get_monitors(conn.get(), root, 1), nullptr), &std::free);
    if (!reply) return out;
    bool anyPrimary = false;
    for (auto m = xcb_randr_get_monitors_monitors_iterator(reply.get()); m.rem; xcb_randr_monitor_info_next(&m)) {
        const xcb_randr_monitor_info_t* info = m.data;
        ScreenInfo s;
        // A monitor's id: its first output, else its position in the list (from 1).
        const int outputs = xcb_randr_monitor_info_outputs_length(info);
        s.id = outputs > 0 ? xcb_randr_monitor_info_outputs(info)[0] : static_cast<std::uint32_t>(out.size() + 1);
        s.main = info->primary != 0;
        anyPrimary = anyPrimary || s.main;
        s.x = info->x;
        s.y = info->y;
        s.width = info->width;
        s.height = info->height;
        out.push_back(s);
    }
    if (!anyPrimary && !out.empty()) out.front().main = true;
    return out;
}

}  // namespace quorvi::app::platform
