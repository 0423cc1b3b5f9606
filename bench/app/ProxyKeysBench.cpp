// Keys in a real proxy window, timed end to end on a display of its own: the tests' proxy_parent
// (the real manager, IPC server and launcher) starts quorvi --dock-proxy and shows the bars fixture
// in a window that gets the focus; XTest presses keys on this program's own X connection.
//  - key: an XTest press of Left to its "key" message decoded at the parent (p50, p99), beside the
//    floor: a bare xcb window of this program with the focus reading the same press (same run);
//    goals p50 <= floor + 0.5 ms, p99 <= 3 ms;
//  - text: 100 letters pressed back to back, from the last press to the last "textCommit" at the
//    parent; goal <= 20 ms.
// Usage (under xenv): tests/app/support/xenv --wm -- taskset -c 0,1 build/bench/app/bench_proxy_keys [rounds]
#include "tests/net/support/LineProcess.hpp"

#include <nlohmann/json.hpp>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;
using nlohmann::json;
using quorvi::nettest::LineProcess;

namespace {

constexpr xcb_keycode_t kLeft = 113;  // the US layout's keycodes
constexpr xcb_keycode_t kLetterA = 38;
constexpr auto kWait = std::chrono::seconds(30);

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Nearest-rank percentile on a sorted copy: the rank p * (n - 1) is rounded to the closest index.
// With 200 samples p 0.5 picks index 100 and p 0.99 gives 197.51, so index 197. The list must hold
// at least one value, since size() - 1 on an empty one wraps around.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

// Owns one X connection and closes it on destruction. The queries below are blocking round trips,
// each of which frees its own malloc'd reply, so they belong in setup and not between a timed
// press and its arrival.
class X {
public:
    // xcb_connect hands back a connection object even when it fails, so the error state is what
    // has to be tested, not a null pointer. The display comes from the environment, and without
    // one the program ends with status 2.
    X() : c_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(c_)) {
            std::fprintf(stderr, "bench_proxy_keys: no X display\n");
            std::exit(2);
        }
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    }
    ~X() { xcb_disconnect(c_); }
    xcb_connection_t* get() const { return c_; }
    xcb_window_t root() const { return root_; }

    // The 0 asks the server to create the atom if it doesn't exist yet. Nothing is cached, so each
    // call costs a round trip; a failed request gives XCB_ATOM_NONE.
    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : XCB_ATOM_NONE;
        std::free(reply);
        return a;
    }
    // The windows the window manager lists as its own on the root. A missing property comes back
    // with a format other than 32 and leaves the list empty.
    std::vector<xcb_window_t> clients() {
        std::vector<xcb_window_t> out;
        auto* reply = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, root_, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 1024), nullptr);
        if (reply && reply->format == 32) {
            const auto* w = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
            // The value's length is in bytes and each window id takes four, so 12 bytes make three
            // windows.
            out.assign(w, w + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        return out;
    }
    std::string name(xcb_window_t window) {
        auto* reply = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 0, 256), nullptr);
        std::string out;
        // The property's bytes carry no terminating zero, so the string is built from pointer and
        // length. A window without a title gives an empty string.
        if (reply) out.assign(static_cast<const char*>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
        std::free(reply);
        return out;
    }
    xcb_window_t active() {
        auto* reply = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, root_, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1), nullptr);
        xcb_window_t w = XCB_WINDOW_NONE;
        // Exactly one 32-bit id is accepted before the value is read; otherwise the answer stays
        // XCB_WINDOW_NONE, which matches no real window.
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply) == 4)
            w = *static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
        std::free(reply);
        return w;
    }
    // As a pager asks the window manager.
    void activate(xcb_window_t window) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom("_NET_ACTIVE_WINDOW");
        event.data.data32[0] = 2;
        // Sent to the root with the substructure masks, the event reaches the window manager,
        // which selects for them there. This is only a request: callers poll active() to learn
        // when the focus has really moved.
        xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(c_);
    }
    // The server treats the fake input as coming from the keyboard and routes it to whichever
    // window has the focus, so the right window must be active first. The flush sends each event
    // at once; left in xcb's buffer, it would add waiting time to the sample.
    void key(xcb_keycode_t code, bool down) {
        xcb_test_fake_input(c_, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(c_);
    }

private:
    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
};

// Polls every 10 ms and returns false once the limit has passed. That step is far coarser than the
// latencies measured here, so it serves setup only.
template <typename F>
bool waitUntil(F&& done, Clock::duration limit = kWait) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The next parent message of `kind` passing `match`; none within the wait.
std::optional<json> nextMessage(LineProcess& parent, const std::string& kind,
                                const std::function<bool(const json&)>& match = {}) {
    // One deadline covers the whole search, and each read gets only what is left of it, so a
    // steady flow of other messages can't stretch the wait. Lines that don't match are consumed
    // and gone for later calls.
    const auto until = Clock::now() + kWait;
    while (Clock::now() < until) {
        const auto line = parent.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
        if (!line) return std::nullopt;
        // With exceptions turned off, a line that isn't JSON parses to a discarded value, which
        // fails the is_object test below and is skipped.
        const json event = json::parse(*line, nullptr, false);
        if (!event.is_object() || event.value("event", "") != "message") continue;
        const json& message = event["message"];
        if (message.value("kind", "") == kind && (!match || match(message))) return message;
    }
    return std::nullopt;
}

// Reads up to and including the named event under one deadline. Messages that arrive ahead of it
// are dropped, so call it only when nothing before the event matters.
bool nextEvent(LineProcess& parent, const std::string& name) {
    const auto until = Clock::now() + kWait;
    while (Clock::now() < until) {
        const auto line = parent.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
        if (!line) return false;
        const json event = json::parse(*line, nullptr, false);
        if (event.is_object() && event.value("event", "") == name) return true;
    }
    return false;
}

// A bare window of this program with the focus: how fast the server hands it a key press.
std::vector<double> floorLatencies(int rounds) {
    X x;
    xcb_connection_t* c = x.get();
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t mask = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_FOCUS_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, x.root(), 0, 0, 300, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    xcb_map_window(c, window);
    xcb_flush(c);
    // The window manager has to list the window before it can be asked to activate it, and the
    // presses below reach this window only once it has the focus.
    waitUntil([&] { return std::find(x.clients().begin(), x.clients().end(), window) != x.clients().end(); });
    x.activate(window);
    waitUntil([&] { return x.active() == window; });
    std::vector<double> out;
    for (int i = 0; i < rounds; ++i) {
        const auto at = Clock::now();
        x.key(kLeft, true);
        for (;;) {
            xcb_generic_event_t* event = xcb_wait_for_event(c);
            if (event == nullptr) return out;
            // The top bit of the type marks events sent by another client and is masked off. Focus
            // changes and the release of the round before also arrive here, and the loop passes
            // over them until the press.
            const bool press = (event->response_type & 0x7f) == XCB_KEY_PRESS;
            std::free(event);
            if (press) break;
        }
        out.push_back(ms(Clock::now() - at));
        // The key goes up before the next round so that each round starts with a fresh press. The
        // release and the pause fall outside the sample.
        x.key(kLeft, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    xcb_destroy_window(c, window);
    xcb_flush(c);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // At least 10 rounds: an argument that isn't a number reads as 0 and is raised to 10.
    const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
    // A folder named by the process id keeps runs apart. The variables below are set before the
    // parent starts, since a child gets its environment at its start.
    const auto config = std::filesystem::temp_directory_path() / ("quorvi-bench-keys-" + std::to_string(::getpid()));
    std::filesystem::create_directories(config);
    ::setenv("QUORVI_CONFIG_DIR", config.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (config / "cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (config / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (config / "state").c_str(), 1);

    X x;
    LineProcess parent({QUORVI_PROXY_PARENT});
    parent.write_line(json{{"op", "ensure"}, {"appKey", "bench::keys"}, {"title", "Keys"}}.dump());
    if (!nextEvent(parent, "connected")) {
        std::fprintf(stderr, "bench_proxy_keys: the proxy did not connect\n");
        return 1;
    }
    parent.write_line(json{{"op", "play"}, {"appKey", "bench::keys"}, {"windowID", 7},
                           {"packets", QUORVI_SOURCE_DIR "/tests/app/fixtures/video/bars-h264.packets"}}
                          .dump());
    xcb_window_t window = XCB_WINDOW_NONE;
    waitUntil([&] {
        // The window is found by the title given in the ensure request. It may appear some time
        // after play is sent, so the list is asked for anew on each poll.
        for (const xcb_window_t w : x.clients())
            if (x.name(w) == "Keys") window = w;
        return window != XCB_WINDOW_NONE;
    });
    if (window == XCB_WINDOW_NONE) {
        std::fprintf(stderr, "bench_proxy_keys: no proxy window\n");
        return 1;
    }
    x.activate(window);
    if (!waitUntil([&] { return x.active() == window; })) {
        std::fprintf(stderr, "bench_proxy_keys: the proxy window never became active\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the play's end and the focus settle

    std::vector<double> proxy;
    for (int i = 0; i < rounds; ++i) {
        const auto at = Clock::now();
        x.key(kLeft, true);
        // Keycode 113 pressed here arrives as keyCode 123. A message lacking isDown counts as
        // false and doesn't match, so only a real press ends the sample.
        if (!nextMessage(parent, "key", [](const json& m) { return m.value("keyCode", 0) == 123 && m.value("isDown", false); })) {
            std::fprintf(stderr, "bench_proxy_keys: no key at the parent\n");
            return 1;
        }
        proxy.push_back(ms(Clock::now() - at));
        x.key(kLeft, false);
        // Waiting for the release empties the parent's output of this round's pair, so the next
        // round can't take an old line for its own press. Here a missing isDown defaults to true
        // and again doesn't match.
        nextMessage(parent, "key", [](const json& m) { return m.value("keyCode", 0) == 123 && !m.value("isDown", true); });
    }

    constexpr int kLetters = 100;
    std::vector<double> typed;
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < kLetters; ++i) {
            x.key(kLetterA, true);
            x.key(kLetterA, false);
        }
        // Taken after the last letter's press and release have both been flushed; none of the 200
        // events waited for an answer.
        const auto last = Clock::now();
        int seen = 0;
        Clock::time_point lastText;
        while (seen < kLetters) {
            const auto text = nextMessage(parent, "textCommit");
            if (!text) {
                std::fprintf(stderr, "bench_proxy_keys: %d of %d letters arrived\n", seen, kLetters);
                return 1;
            }
            // One message may carry several letters, so bytes are counted and not messages: "aaa"
            // adds 3. Key messages for the same letters are skipped by nextMessage.
            seen += static_cast<int>(text->value("text", std::string()).size());
            lastText = Clock::now();
        }
        typed.push_back(ms(lastText - last));
    }
    // Measured last because its window takes the focus away from the proxy's, whose samples are
    // complete by now.
    const auto floor = floorLatencies(rounds);
    // The parent is finished before the folder its environment points to is removed.
    parent.finish(std::chrono::seconds(10));
    std::filesystem::remove_all(config);

    const double floor50 = percentile(floor, 0.5);
    std::printf("keys in a proxy window (%d presses, %d typed rounds of %d letters)\n", rounds, 5, kLetters);
    std::printf("  key at the parent:  p50 %.3f ms  p99 %.3f ms  (goals p50 <= floor + 0.5 ms, p99 <= 3 ms)\n",
                percentile(proxy, 0.5), percentile(proxy, 0.99));
    std::printf("  floor (bare window): p50 %.3f ms  p99 %.3f ms\n", floor50, percentile(floor, 0.99));
    std::printf("  last text after the last of 100 letters: p50 %.2f ms  max %.2f ms  (goal <= 20 ms)\n",
                percentile(typed, 0.5), *std::max_element(typed.begin(), typed.end()));
    return 0;
}
