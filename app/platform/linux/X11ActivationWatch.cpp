#include "app/platform/linux/X11ActivationWatch.hpp"

#include "app/platform/linux/X11WindowServer.hpp"
#include "app/platform/linux/XConnection.hpp"

#include <xcb/xcb.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

namespace quorvi::app::platform {

struct X11ActivationWatch::Shared {
    std::unique_ptr<XConnection> conn;
    Executor* main = nullptr;
    std::function<void(std::int32_t)> onActivated;
    int wake = -1;  // an eventfd: the watch ends
    // Read on the main thread only: false once the watch is destroyed.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    ~Shared() {
        if (wake >= 0) ::close(wake);
    }

    std::optional<std::uint32_t> activeWindow() {
        xcb_connection_t* c = conn->get();
        const auto cookie = xcb_get_property(c, 0, conn->root(), conn->atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1);
        xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
        if (!reply) return std::nullopt;
        std::optional<std::uint32_t> out;
        if (reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
            out = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        std::free(reply);
        if (out && *out == 0) out.reset();
        return out;
    }

    // The active window's owner to the main thread; false when the window's owner cannot be read
    // yet (the window manager may name a window before it lists it).
    bool report(X11WindowServer& windows, std::uint32_t active) {
        SnapshotOptions options;
        options.onlyWindow = active;
        const auto found = windows.snapshot(options);
        if (found.empty() || !found.front().pid || *found.front().pid <= 0) return false;
        main->post([alive = std::weak_ptr<bool>(alive), handler = onActivated, pid = *found.front().pid] {
            if (const auto live = alive.lock(); live && *live) handler(pid);
        });
        return true;
    }

    void run() {
        X11WindowServer windows(*conn);
        const xcb_atom_t activeAtom = conn->atom("_NET_ACTIVE_WINDOW");
        xcb_connection_t* c = conn->get();
        pollfd fds[2] = {{.fd = xcb_get_file_descriptor(c), .events = POLLIN, .revents = 0},
                         {.fd = wake, .events = POLLIN, .revents = 0}};
        // The window to report, and how many more times its owner is looked for.
        std::optional<std::uint32_t> pending = activeWindow();
        int retries = kRetries;
        // Whether the active window changed, by the events read so far (`queuedOnly`: those xcb
        // already holds, read while waiting for a reply, which poll() would not see).
        const auto changed = [&](bool queuedOnly) {
            bool any = false;
            while (xcb_generic_event_t* e = queuedOnly ? xcb_poll_for_queued_event(c) : xcb_poll_for_event(c)) {
                if ((e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
                    reinterpret_cast<xcb_property_notify_event_t*>(e)->atom == activeAtom)
                    any = true;
                std::free(e);
            }
            return any;
        };
        for (;;) {
            if (changed(false)) {
                pending = activeWindow();
                retries = kRetries;
            }
            if (pending && (report(windows, *pending) || --retries <= 0)) pending.reset();
            if (xcb_connection_has_error(c)) return;
            // The replies above may have brought events in with them: those first, then the socket.
            if (changed(true)) {
                pending = activeWindow();
                retries = kRetries;
                continue;
            }
            if (::poll(fds, 2, pending ? kRetryMs : -1) < 0) continue;
            if (fds[1].revents & POLLIN) return;
        }
    }

    static constexpr int kRetries = 20;
    static constexpr int kRetryMs = 50;
};

std::unique_ptr<X11ActivationWatch> X11ActivationWatch::start(const std::string& display, Executor& main,
                                                              std::function<void(std::int32_t pid)> onActivated) {
    auto shared = std::make_shared<Shared>();
    shared->conn = XConnection::open(display);
    if (!shared->conn) return nullptr;
    shared->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (shared->wake < 0) return nullptr;
    shared->main = &main;
    shared->onActivated = std::move(onActivated);
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(shared->conn->get(), shared->conn->root(), XCB_CW_EVENT_MASK, &mask);
    xcb_flush(shared->conn->get());
    return std::unique_ptr<X11ActivationWatch>(new X11ActivationWatch(std::move(shared)));
}

X11ActivationWatch::X11ActivationWatch(std::shared_ptr<Shared> shared)
    : shared_(std::move(shared)), thread_([s = shared_] { s->run(); }) {}

X11ActivationWatch::~X11ActivationWatch() {
    *shared_->alive = false;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(shared_->wake, &one, sizeof one);
    thread_.join();
}

}  // namespace quorvi::app::platform
