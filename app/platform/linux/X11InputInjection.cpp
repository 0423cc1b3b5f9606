#include "app/platform/linux/X11InputInjection.hpp"

#include <xcb/xtest.h>

#include <algorithm>
#include <cmath>

namespace quorvi::app::platform {

namespace {
constexpr std::uint32_t kShiftL = 0xffe1;
constexpr std::uint32_t kCapsLock = 0xffe5;
}  // namespace

X11InputInjection::X11InputInjection(XConnection& conn, Timers& timers, Sleeper& sleeper)
    : conn_(conn), timers_(timers), sleeper_(sleeper), symbols_(xcb_key_symbols_alloc(conn.get())) {
    const xcb_setup_t* setup = xcb_get_setup(conn.get());
    const int first = setup->min_keycode, count = setup->max_keycode - setup->min_keycode + 1;
    auto reply = xreply(xcb_get_keyboard_mapping_reply(
        conn.get(), xcb_get_keyboard_mapping(conn.get(), setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr));
    if (!reply) return;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
    const int width = reply->keysyms_per_keycode;
    for (int i = 0; i < count; ++i) {
        const bool empty = std::all_of(syms + i * width, syms + (i + 1) * width, [](xcb_keysym_t s) { return s == 0; });
        if (empty) spares_.push_back(Spare{static_cast<xcb_keycode_t>(first + i)});
    }
}

X11InputInjection::~X11InputInjection() {
    for (auto& spare : spares_)
        if (spare.keysym != 0) setSpare(spare, 0);
    // The keymap is whole again before anyone reads it after us.
    roundTrip();
    if (symbols_ != nullptr) xcb_key_symbols_free(symbols_);
}

void X11InputInjection::readEvents() {
    while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_.get())) {
        if ((ev->response_type & 0x7f) == XCB_MAPPING_NOTIFY && symbols_ != nullptr)
            xcb_refresh_keyboard_mapping(symbols_, reinterpret_cast<xcb_mapping_notify_event_t*>(ev));
        std::free(ev);
    }
}

std::optional<xcb_keycode_t> X11InputInjection::keycodeAt(std::uint32_t keysym, int column) {
    if (symbols_ == nullptr) return std::nullopt;
    const xcb_setup_t* setup = xcb_get_setup(conn_.get());
    for (int code = setup->min_keycode; code <= setup->max_keycode; ++code) {
        if (std::any_of(spares_.begin(), spares_.end(), [&](const Spare& s) { return s.code == code; })) continue;
        if (xcb_key_symbols_get_keysym(symbols_, static_cast<xcb_keycode_t>(code), column) == keysym)
            return static_cast<xcb_keycode_t>(code);
    }
    return std::nullopt;
}

void X11InputInjection::setSpare(Spare& spare, std::uint32_t keysym) {
    // Both levels carry the keysym, so a held Shift does not change what the key types.
    const xcb_keysym_t syms[2] = {keysym, keysym};
    xcb_change_keyboard_mapping(conn_.get(), 1, spare.code, 2, syms);
    spare.keysym = keysym;
}

std::optional<xcb_keycode_t> X11InputInjection::spareFor(std::uint32_t keysym) {
    const SteadyTime now = timers_.now();
    for (auto& spare : spares_)
        if (spare.keysym == keysym) {
            spare.lastUse = now;
            return spare.code;
        }
    Spare* pick = nullptr;
    for (auto& spare : spares_) {
        if (spare.held) continue;
        if (spare.keysym == 0) {
            pick = &spare;
            break;
        }
        if (pick == nullptr || spare.lastUse < pick->lastUse) pick = &spare;
    }
    if (pick == nullptr) return std::nullopt;
    if (pick->keysym != 0 && now - pick->lastUse < kSpareHold) sleeper_.sleepFor(kSpareHold - (now - pick->lastUse));
    setSpare(*pick, keysym);
    pick->lastUse = timers_.now();
    scheduleReset();
    return pick->code;
}

void X11InputInjection::scheduleReset() {
    SteadyTime due = SteadyTime::max();
    for (const auto& spare : spares_)
        if (spare.keysym != 0 && !spare.held) due = std::min(due, spare.lastUse + kSpareHold);
    if (due == SteadyTime::max()) {
        resetTimer_.cancel();
        return;
    }
    resetTimer_ = timers_.after(due - timers_.now(), [this] { resetIdleSpares(); });
}

void X11InputInjection::resetIdleSpares() {
    const SteadyTime now = timers_.now();
    for (auto& spare : spares_)
        if (spare.keysym != 0 && !spare.held && now - spare.lastUse >= kSpareHold) setSpare(spare, 0);
    xcb_flush(conn_.get());
    scheduleReset();
}

bool X11InputInjection::fake(std::uint8_t type, std::uint8_t detail, std::int16_t x, std::int16_t y) {
    if (!conn_.extensions().xtest || !conn_.alive()) return false;
    xcb_test_fake_input(conn_.get(), type, detail, XCB_CURRENT_TIME, type == XCB_MOTION_NOTIFY ? conn_.root() : XCB_NONE,
                        x, y, 0);
    return true;
}

void X11InputInjection::roundTrip() {
    std::free(xcb_get_input_focus_reply(conn_.get(), xcb_get_input_focus(conn_.get()), nullptr));
}

bool X11InputInjection::tap(xcb_keycode_t code) {
    return fake(XCB_KEY_PRESS, code) && fake(XCB_KEY_RELEASE, code);
}

bool X11InputInjection::key(std::uint32_t keysym, bool down) {
    if (!conn_.extensions().xtest || keysym == 0) return false;
    readEvents();
    std::optional<xcb_keycode_t> code;
    if (const auto held = heldSpare_.find(keysym); held != heldSpare_.end()) {
        code = held->second;
    } else {
        code = keycodeAt(keysym, 0);
        if (!code && down) code = spareFor(keysym);
    }
    if (!code) return false;
    for (auto& spare : spares_)
        if (spare.code == *code) {
            spare.lastUse = timers_.now();
            spare.held = down;
            if (down) heldSpare_[keysym] = *code;
            else heldSpare_.erase(keysym);
        }
    const bool ok = fake(down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, *code);
    if (!down) scheduleReset();
    roundTrip();
    return ok;
}

bool X11InputInjection::type(std::span<const std::uint32_t> keysyms) {
    if (!conn_.extensions().xtest) return false;
    readEvents();
    // Caps Lock would turn a typed letter's case: it is off while the text is typed.
    auto state = xreply(xcb_query_pointer_reply(conn_.get(), xcb_query_pointer(conn_.get(), conn_.root()), nullptr));
    const auto caps = keycodeAt(kCapsLock, 0);
    const bool capsOn = state && caps && (state->mask & XCB_MOD_MASK_LOCK) != 0;
    if (capsOn) tap(*caps);
    const auto shift = keycodeAt(kShiftL, 0);
    bool ok = true;
    for (const std::uint32_t keysym : keysyms) {
        if (const auto plain = keycodeAt(keysym, 0)) {
            ok = tap(*plain) && ok;
        } else if (const auto shifted = keycodeAt(keysym, 1); shifted && shift) {
            ok = fake(XCB_KEY_PRESS, *shift) && tap(*shifted) && fake(XCB_KEY_RELEASE, *shift) && ok;
        } else if (const auto spare = spareFor(keysym)) {
            ok = tap(*spare) && ok;
        } else {
            ok = false;
        }
    }
    if (capsOn) tap(*caps);
    roundTrip();
    return ok;
}

bool X11InputInjection::button(std::uint8_t button, bool down) {
    const bool ok = fake(down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button);
    roundTrip();
    return ok;
}

bool X11InputInjection::motion(const Point& to) {
    const double dpr = conn_.devicePixelRatio();
    const bool ok = fake(XCB_MOTION_NOTIFY, 0, static_cast<std::int16_t>(std::lround(to.x * dpr)),
                         static_cast<std::int16_t>(std::lround(to.y * dpr)));
    xcb_flush(conn_.get());
    return ok;
}

bool X11InputInjection::warp(const Point& to) {
    if (!conn_.alive()) return false;
    const double dpr = conn_.devicePixelRatio();
    xcb_warp_pointer(conn_.get(), XCB_NONE, conn_.root(), 0, 0, 0, 0, static_cast<std::int16_t>(std::lround(to.x * dpr)),
                     static_cast<std::int16_t>(std::lround(to.y * dpr)));
    xcb_flush(conn_.get());
    return true;
}

std::optional<Point> X11InputInjection::pointer() {
    auto reply = xreply(xcb_query_pointer_reply(conn_.get(), xcb_query_pointer(conn_.get(), conn_.root()), nullptr));
    if (!reply) return std::nullopt;
    const double dpr = conn_.devicePixelRatio();
    return Point{reply->root_x / dpr, reply->root_y / dpr};
}

}  // namespace quorvi::app::platform
