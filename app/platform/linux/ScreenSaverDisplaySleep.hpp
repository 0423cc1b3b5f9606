// Keeping the display awake on Linux: the session's org.freedesktop.ScreenSaver service
// (Inhibit/UnInhibit over D-Bus), else the X server's screen saver suspended (XScreenSaver
// Suspend) and its display power management switched off (DPMS Disable, where the server has
// it and it was on) for as long as the hold lasts.
#pragma once

#include "app/platform/DisplaySleep.hpp"

#include <string>

struct xcb_connection_t;

namespace quorvi::app::platform {

class ScreenSaverDisplaySleep final : public DisplaySleep {
public:
    // `display`: the X display for the fallback ($DISPLAY when empty).
    explicit ScreenSaverDisplaySleep(std::string display = {});
    ~ScreenSaverDisplaySleep() override;
    ScreenSaverDisplaySleep(const ScreenSaverDisplaySleep&) = delete;
    ScreenSaverDisplaySleep& operator=(const ScreenSaverDisplaySleep&) = delete;

    std::optional<Hold> inhibit(const std::string& reason) override;
    void release(const Hold& hold) override;

private:
    bool suspendXScreenSaver(bool suspend);
    // Switches DPMS off when the server has it and it is on; remembers to switch it back on.
    void disableDpms();
    void restoreDpms();

    std::string display_;
    // The X connection of a suspension: the server lifts it when the connection closes.
    xcb_connection_t* xcb_ = nullptr;
    // DPMS was on before the hold switched it off.
    bool dpmsWasEnabled_ = false;
};

}  // namespace quorvi::app::platform
