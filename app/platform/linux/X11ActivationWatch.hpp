// Which application the user brings forward: the window manager's _NET_ACTIVE_WINDOW on the root,
// watched on a connection and thread of its own. Each newly active window's owner (and that of the
// window active when the watch starts) is handed to the main thread.
#pragma once

#include "app/support/Executor.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace quorvi::app::platform {

class X11ActivationWatch {
public:
    // `onActivated` runs on `main` with the owner's process id; never after the watch is
    // destroyed (destroy it on `main`'s thread). Null when the display cannot be opened.
    static std::unique_ptr<X11ActivationWatch> start(const std::string& display, Executor& main,
                                                     std::function<void(std::int32_t pid)> onActivated);
    ~X11ActivationWatch();
    X11ActivationWatch(const X11ActivationWatch&) = delete;
    X11ActivationWatch& operator=(const X11ActivationWatch&) = delete;

private:
    struct Shared;
    explicit X11ActivationWatch(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace quorvi::app::platform
