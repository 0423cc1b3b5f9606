/*
 * Plays key, button and pointer events into the X server, and types characters the keyboard layout
 * lacks. keycodeAt looks a keysym up in the layout; failing that, spareFor writes it to a keycode
 * that was empty at the start. Such a spare must keep its keysym until the receiving client has
 * looked it up, so pingAfter sends a ping behind the keys, readEvents collects the answer, and
 * freeAt works out when the spare may change. A timer empties idle spares.
 */
#include "app/platform/linux/X11InputInjection.hpp"

#include <xcb/xtest.h>

#include <algorithm>
#include <cmath>

namespace quorvi::app::platform {

namespace {
constexpr std::uint32_t kShiftL = 0xffe1;
constexpr std::uint32_t kCapsLock = 0xffe5;
// How far up from the focus a window that takes pings is looked for (a focus proxy, its top level).
constexpr int kPingSearchDepth = 4;
}  // namespace

X11InputInjection::X11InputInjection(XConnection& conn, Timers& timers, Sleeper& sleeper)
    : conn_(conn), timers_(timers), sleeper_(sleeper), symbols_(xcb_key_symbols_alloc(conn.get())) {
    conn_.preload({"WM_PROTOCOLS", "_NET_WM_PING"});
    const xcb_setup_t* setup = xcb_get_setup(conn.get());
    const int first = setup->min_keycode, count = setup->max_keycode - setup->min_keycode + 1;
    auto reply = xreply(xcb_get_keyboard_mapping_reply(
        conn.get(), xcb_get_keyboard_mapping(conn.get(), setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr));
    if (!reply) return;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
    const int width = reply->keysyms_per_keycode;
    for (int i = 0; i < count; ++i) {
        // The reply holds width keysyms per keycode in a row: with width 7 and first 8, i = 3 is
        // keycode 11 and owns entries 21 to 27. All zero marks a keycode the layout leaves free.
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

// Drains the connection's queue and drops events of other kinds, so nothing else can wait for
// events on this connection.
void X11InputInjection::readEvents() {
    while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_.get())) {
        // The top bit marks events sent by another client, which ping answers are, so it is masked
        // off.
        const std::uint8_t type = ev->response_type & 0x7f;
        if (type == XCB_MAPPING_NOTIFY && symbols_ != nullptr) {
            xcb_refresh_keyboard_mapping(symbols_, reinterpret_cast<xcb_mapping_notify_event_t*>(ev));
        } else if (type == XCB_CLIENT_MESSAGE) {
            // An answer comes back on the root window and names the window that was pinged.
            const auto* msg = reinterpret_cast<const xcb_client_message_event_t*>(ev);
            if (msg->window == conn_.root() && msg->format == 32 && msg->type == conn_.atom("WM_PROTOCOLS") &&
                msg->data.data32[0] == conn_.atom("_NET_WM_PING")) {
                const auto it = unanswered_.find(msg->data.data32[1]);
                if (it != unanswered_.end() && it->second == msg->data.data32[2]) unanswered_.erase(it);
            }
        }
        std::free(ev);
    }
}

// The ping reaches the client behind the key events, so its answer tells that the client has got
// past them. If no window that takes pings is found, nothing is sent.
void X11InputInjection::pingAfter(const std::vector<xcb_keycode_t>& used, xcb_window_t focus) {
    if (used.empty()) return;
    const xcb_atom_t protocols = conn_.atom("WM_PROTOCOLS"), ping = conn_.atom("_NET_WM_PING");
    if (protocols == XCB_ATOM_NONE || ping == XCB_ATOM_NONE) return;
    xcb_window_t window = focus;
    bool takesPings = false;
    for (int depth = 0; depth < kPingSearchDepth && window != XCB_NONE && window != XCB_INPUT_FOCUS_POINTER_ROOT &&
                        window != conn_.root();
         ++depth) {
        auto reply = xreply(xcb_get_property_reply(
            conn_.get(), xcb_get_property(conn_.get(), 0, window, protocols, XCB_ATOM_ATOM, 0, 64), nullptr));
        // The nearest window with WM_PROTOCOLS decides, even if its list lacks the ping; only a
        // window without the property sends the search on to its parent.
        if (reply && reply->format == 32) {
            const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
            const int count = xcb_get_property_value_length(reply.get()) / 4;
            takesPings = std::find(atoms, atoms + count, ping) != atoms + count;
            break;
        }
        auto tree = xreply(xcb_query_tree_reply(conn_.get(), xcb_query_tree(conn_.get(), window), nullptr));
        window = tree ? tree->parent : XCB_NONE;
    }
    if (!takesPings) return;
    // Watching starts before the ping is sent, or the answer could pass unseen.
    watchRoot(true);
    if (++lastPing_ == 0) ++lastPing_;  // 0 stands for no ping
    xcb_client_message_event_t msg{};
    msg.response_type = XCB_CLIENT_MESSAGE;
    msg.format = 32;
    msg.window = window;
    msg.type = protocols;
    msg.data.data32[0] = ping;
    msg.data.data32[1] = lastPing_;  // in the timestamp's place, which the answer gives back
    msg.data.data32[2] = window;
    xcb_send_event(conn_.get(), 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&msg));
    xcb_flush(conn_.get());
    unanswered_[lastPing_] = window;
    // A spare waits for its latest ping only: moving from ping 4 to 5, it leaves 4 to be dropped
    // below unless another spare still waits for that.
    for (auto& spare : spares_)
        if (std::find(used.begin(), used.end(), spare.code) != used.end()) spare.ping = lastPing_;
    forgetUnwaitedPings();
}

void X11InputInjection::forgetUnwaitedPings() {
    std::erase_if(unanswered_, [&](const auto& entry) {
        return std::none_of(spares_.begin(), spares_.end(),
                            [&](const Spare& s) { return s.keysym != 0 && s.ping == entry.first; });
    });
    if (unanswered_.empty()) watchRoot(false);
}

// The mask replaces all that this connection had selected on the root. It also reports changes to
// the root's children, so it is on only while pings are open.
void X11InputInjection::watchRoot(bool on) {
    if (on == watchingRoot_) return;
    // Answers are sent to whoever watches the root window's children.
    const std::uint32_t mask = on ? XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY : XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(conn_.get(), conn_.root(), XCB_CW_EVENT_MASK, &mask);
    watchingRoot_ = on;
}

bool X11InputInjection::answered(const Spare& spare) const {
    return spare.ping == 0 || !unanswered_.contains(spare.ping);
}

// Once answered, or with no ping, a spare may change kSpareHold after its last use. While an
// answer is missing, the result moves on with now by kAnswerPoll, so callers come back to look
// again, until kUnansweredHold after the last use caps the wait.
SteadyTime X11InputInjection::freeAt(const Spare& spare, SteadyTime now) const {
    if (answered(spare)) return spare.lastUse + kSpareHold;
    return std::min(spare.lastUse + kUnansweredHold, std::max(spare.lastUse + kSpareHold, now + kAnswerPoll));
}

// Column 0 is the plain level, 1 the shifted one; the lowest matching keycode wins. Spares are
// passed over, so that their use goes through spareFor, which updates lastUse.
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
    // An earlier ping was sent for the old keysym and says nothing about this one.
    spare.ping = 0;
}

// Reuses a spare that already carries the keysym, else takes an empty one, else the one that comes
// free soonest, and in that last case it may block the calling thread. Null when there are no
// spares or all are held.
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
        if (pick == nullptr || freeAt(spare, now) < freeAt(*pick, now)) pick = &spare;
    }
    if (pick == nullptr) return std::nullopt;
    // A keysym in use stays until the clients can have read it.
    while (pick->keysym != 0) {
        // Read on each turn, since an answer arriving meanwhile can bring freeAt forward.
        readEvents();
        const SteadyTime at = timers_.now(), free = freeAt(*pick, at);
        if (free <= at) break;
        sleeper_.sleepFor(free - at);
    }
    // No wait is needed before the key event: the server handles one connection's requests in
    // order, so the new mapping is in force first.
    setSpare(*pick, keysym);
    pick->lastUse = timers_.now();
    scheduleReset();
    return pick->code;
}

void X11InputInjection::scheduleReset() {
    const SteadyTime now = timers_.now();
    SteadyTime due = SteadyTime::max();
    for (const auto& spare : spares_)
        if (spare.keysym != 0 && !spare.held) due = std::min(due, freeAt(spare, now));
    if (due == SteadyTime::max()) {
        resetTimer_.cancel();
        return;
    }
    resetTimer_ = timers_.after(std::max(due - now, Duration::zero()), [this] { resetIdleSpares(); });
}

void X11InputInjection::resetIdleSpares() {
    readEvents();
    const SteadyTime now = timers_.now();
    for (auto& spare : spares_)
        if (spare.keysym != 0 && !spare.held && freeAt(spare, now) <= now) setSpare(spare, 0);
    forgetUnwaitedPings();
    xcb_flush(conn_.get());
    // Spares whose ping is still open were given a later time by freeAt, so this also keeps the
    // polling going.
    scheduleReset();
}

// True means the request was queued, not that the server acted on it. The caller has to flush or
// make a round trip.
bool X11InputInjection::fake(std::uint8_t type, std::uint8_t detail, std::int16_t x, std::int16_t y) {
    if (!conn_.extensions().xtest || !conn_.alive()) return false;
    xcb_test_fake_input(conn_.get(), type, detail, XCB_CURRENT_TIME, type == XCB_MOTION_NOTIFY ? conn_.root() : XCB_NONE,
                        x, y, 0);
    return true;
}

// Waiting for the reply makes the server process the earlier requests first; the focus it returns
// is where pingAfter starts.
xcb_window_t X11InputInjection::roundTrip() {
    auto reply = xreply(xcb_get_input_focus_reply(conn_.get(), xcb_get_input_focus(conn_.get()), nullptr));
    return reply ? reply->focus : static_cast<xcb_window_t>(XCB_NONE);
}

bool X11InputInjection::tap(xcb_keycode_t code) {
    return fake(XCB_KEY_PRESS, code) && fake(XCB_KEY_RELEASE, code);
}

bool X11InputInjection::key(std::uint32_t keysym, bool down) {
    if (!conn_.extensions().xtest || keysym == 0) return false;
    readEvents();
    std::optional<xcb_keycode_t> code;
    // A release must hit the keycode its press used, so a held spare is found here before the
    // layout is searched.
    if (const auto held = heldSpare_.find(keysym); held != heldSpare_.end()) {
        code = held->second;
    } else {
        code = keycodeAt(keysym, 0);
        if (!code && down) code = spareFor(keysym);
    }
    if (!code) return false;
    std::vector<xcb_keycode_t> used;
    for (auto& spare : spares_)
        if (spare.code == *code) {
            spare.lastUse = timers_.now();
            spare.held = down;
            if (down) heldSpare_[keysym] = *code;
            else heldSpare_.erase(keysym);
            if (!down) used.push_back(*code);
        }
    const bool ok = fake(down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, *code);
    // roundTrip runs first, as an argument, so the server has dealt with the key before the ping
    // is sent.
    pingAfter(used, roundTrip());
    if (!down) scheduleReset();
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
    std::vector<xcb_keycode_t> used;
    for (const std::uint32_t keysym : keysyms) {
        if (const auto plain = keycodeAt(keysym, 0)) {
            ok = tap(*plain) && ok;
        } else if (const auto shifted = keycodeAt(keysym, 1); shifted && shift) {
            // With a and A on one key, A (0x41) is not in column 0 but in column 1, so Shift goes
            // down, the key is tapped and Shift comes up.
            ok = fake(XCB_KEY_PRESS, *shift) && tap(*shifted) && fake(XCB_KEY_RELEASE, *shift) && ok;
        } else if (const auto spare = spareFor(keysym)) {
            ok = tap(*spare) && ok;
            used.push_back(*spare);
        } else {
            ok = false;
        }
    }
    if (capsOn) tap(*caps);
    // One ping behind the last key covers all spares used in this text.
    pingAfter(used, roundTrip());
    scheduleReset();
    return ok;
}

bool X11InputInjection::button(std::uint8_t button, bool down) {
    const bool ok = fake(down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button);
    roundTrip();
    return ok;
}

bool X11InputInjection::motion(const Point& to) {
    // At a ratio of 1.5, x 101 becomes 151.5 and lround gives 152.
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
    // Not an exact inverse of motion because of the rounding there: 152 / 1.5 gives 101.33, not
    // 101.
    return Point{reply->root_x / dpr, reply->root_y / dpr};
}

}  // namespace quorvi::app::platform
