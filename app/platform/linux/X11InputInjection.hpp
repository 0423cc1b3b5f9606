// InputInjection through XTEST on one X connection of its own thread. Keys come from the live
// keymap (re-read on MappingNotify); a keysym no key carries on its first level goes on a spare
// keycode (one the keymap leaves empty): held while its key is down, and neither given another
// keysym nor emptied within a second of its last use.
//
// A client reads a changed keymap only when it gets to the MappingNotify in its queue, and types
// the keys behind it with the map it reads then: one that lags behind its input by more than that
// second would find the keysym gone. So after the keys the focused window is pinged
// (_NET_WM_PING, which a client answers from the same queue, once it has taken in the keys), and
// a spare keeps its keysym until that answer, or for kUnansweredHold when none comes.
#pragma once

#include "app/platform/InputInjection.hpp"
#include "app/platform/linux/XConnection.hpp"
#include "app/support/Sleeper.hpp"
#include "app/support/Timers.hpp"

#include <xcb/xcb_keysyms.h>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace quorvi::app::platform {

class X11InputInjection final : public InputInjection {
public:
    // All three outlive this object; `timers` run their work on the thread that uses it.
    X11InputInjection(XConnection& conn, Timers& timers, Sleeper& sleeper);
    // Empties the spare keycodes it filled.
    ~X11InputInjection() override;
    X11InputInjection(const X11InputInjection&) = delete;
    X11InputInjection& operator=(const X11InputInjection&) = delete;

    bool key(std::uint32_t keysym, bool down) override;
    bool type(std::span<const std::uint32_t> keysyms) override;
    bool button(std::uint8_t button, bool down) override;
    bool motion(const Point& to) override;
    bool warp(const Point& to) override;
    std::optional<Point> pointer() override;

    // How long a spare keycode keeps a keysym after its last use, at least, ...
    static constexpr Duration kSpareHold = std::chrono::seconds(1);
    // ... and at most while the focused client has not answered the ping sent after the keys.
    static constexpr Duration kUnansweredHold = std::chrono::seconds(5);
    // How often an answer is looked for between the two.
    static constexpr Duration kAnswerPoll = std::chrono::milliseconds(50);

private:
    struct Spare {
        xcb_keycode_t code = 0;
        std::uint32_t keysym = 0;  // 0: empty
        SteadyTime lastUse{};
        bool held = false;
        std::uint32_t ping = 0;  // the ping sent after its last use; 0: none
    };
    void readEvents();
    // Pings the focused window, when it takes pings, after keys typed on `used` spares.
    void pingAfter(const std::vector<xcb_keycode_t>& used, xcb_window_t focus);
    bool answered(const Spare& spare) const;
    // When `spare`, not held, may be emptied or given another keysym.
    SteadyTime freeAt(const Spare& spare, SteadyTime now) const;
    // Stops waiting for answers no spare waits for.
    void forgetUnwaitedPings();
    void watchRoot(bool on);
    // A keycode whose level `column` is `keysym`.
    std::optional<xcb_keycode_t> keycodeAt(std::uint32_t keysym, int column);
    std::optional<xcb_keycode_t> spareFor(std::uint32_t keysym);
    void setSpare(Spare& spare, std::uint32_t keysym);
    void scheduleReset();
    void resetIdleSpares();
    bool fake(std::uint8_t type, std::uint8_t detail, std::int16_t x = 0, std::int16_t y = 0);
    // Returns once the server has handled everything sent: what the window manager is asked on
    // another connection afterwards comes after these events. Gives the input focus.
    xcb_window_t roundTrip();
    bool tap(xcb_keycode_t code);

    XConnection& conn_;
    Timers& timers_;
    Sleeper& sleeper_;
    xcb_key_symbols_t* symbols_;
    std::vector<Spare> spares_;
    std::map<std::uint32_t, xcb_keycode_t> heldSpare_;  // keysym → its spare while down
    std::map<std::uint32_t, xcb_window_t> unanswered_;  // ping → the window it went to
    std::uint32_t lastPing_ = 0;
    bool watchingRoot_ = false;
    TimerHandle resetTimer_;
};

}  // namespace quorvi::app::platform
