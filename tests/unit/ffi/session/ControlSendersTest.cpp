// The control senders of the C interface between two runtimes over loopback: what reaches the
// peer, the sequence numbers on the wire, and the result codes.

#include "tests/unit/ffi/session/FfiSessionFixture.hpp"

#include "core/ffi/ControlEventJson.hpp"
#include "core/protocol/Messages.hpp"

#include <gmock/gmock.h>

#include <functional>
#include <vector>

#include <boost/asio/co_spawn.hpp>

namespace quorvi::ffi::test {
namespace {

using ::testing::ElementsAreArray;

// The control events of the lines that the peer sent (not the link reports of its own side).
std::vector<std::string> peer_events(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) {
        // Link quality reports come through the same control callback. Left in, they would add
        // entries that match no sender and break the exact list comparison.
        if (line.starts_with("control: ") && line.find("\"type\":\"link_quality\"") == std::string::npos) {
            // The prefix "control: " is 9 characters long, so the line control: {"type":"x"}
            // becomes {"type":"x"}, the bare JSON the goldens hold.
            out.push_back(line.substr(9));
        }
    }
    return out;
}

// One sender call and the JSON text the peer's control callback must get for it. The match is by
// string, so key order and number formatting count: 20.0f has to arrive as 20.0, not 20.
struct SenderCase {
    std::function<std::int32_t(QuorviRuntime*)> send;
    std::string golden;
};

// Its prefixes exercise the three base64 endings: 3 bytes give AQID, 2 give AQI= and 1 gives AQ==.
// At namespace scope, the lambdas can use it without a capture.
const std::uint8_t kImage[] = {1, 2, 3};

// The order here is the order of sending and so the expected order of arrival. Several cases pin
// down how optional strings are treated: an image's MIME type that is null or not UTF-8 becomes
// image/png, while an empty one stays empty; null or non-UTF-8 texts in a notification or badge
// arrive as "". App list fields absent from the input, or null like icon_png_b64, arrive with
// defaults. A new sender needs its call and its golden in the same entry.
std::vector<SenderCase> sender_cases() {
    return {
        {[](auto* r) { return quorvi_request_app_list_ex(r, true); }, R"({"type":"list_apps_req","include_installed":true})"},
        {[](auto* r) { return quorvi_request_keyframe(r, 7); }, R"({"type":"request_keyframe","window_id":7})"},
        {[](auto* r) { return quorvi_start_remote_session(r, "com.example.app", 3); },
         R"({"type":"start_session","bundle_id":"com.example.app","window_id":3})"},
        {[](auto* r) { return quorvi_stop_remote_session(r, 3); }, R"({"type":"stop_session","window_id":3})"},
        {[](auto* r) { return quorvi_send_mouse_event(r, 7, 10.5f, 20.0f, 1, 0, 1, 0); },
         R"({"type":"mouse","window_id":7,"x":10.5,"y":20.0,"event_type":1,"button":0,"click_count":1,"modifiers":0})"},
        {[](auto* r) { return quorvi_send_scroll_event(r, 7, 1, 2, 0.5f, -3, true, 4); },
         R"({"type":"scroll","window_id":7,"x":1.0,"y":2.0,"delta_x":0.5,"delta_y":-3.0,"is_continuous":true,"modifiers":4,"scroll_phase":0,"momentum_phase":0})"},
        {[](auto* r) { return quorvi_send_key_event(r, 7, 36, true, false, 256); },
         R"({"type":"key","window_id":7,"key_code":36,"is_down":true,"is_repeat":false,"modifiers":256})"},
        {[](auto* r) { return quorvi_send_text_commit(r, 7, "q\"b\\\n你"); },
         R"({"type":"text_commit","window_id":7,"text":"q\"b\\\n你"})"},
        {[](auto* r) { return quorvi_send_resize_window(r, 7, 800, 600.5f); },
         R"({"type":"resize_window","window_id":7,"width":800.0,"height":600.5})"},
        {[](auto* r) { return quorvi_send_audio_control(r, true, false); },
         R"({"type":"audio_control","audio_enabled":true,"mute_host":false})"},
        // HEVC is not preferred when the client cannot decode it.
        {[](auto* r) { return quorvi_send_stream_quality(r, 1, 1920, 60, 8000, true, true); },
         R"({"type":"stream_quality","quality_mode":1,"max_long_edge":1920,"max_fps":60,"max_bitrate_kbps":8000,"prefer_hevc":false,"hevc_unsupported":true})"},
        {[](auto* r) { return quorvi_send_stream_quality(r, 0, 0, 30, 0, true, false); },
         R"({"type":"stream_quality","quality_mode":0,"max_long_edge":0,"max_fps":30,"max_bitrate_kbps":0,"prefer_hevc":true,"hevc_unsupported":false})"},
        {[](auto* r) { return quorvi_send_host_screen_power_req(r, true); },
         R"({"type":"host_screen_power_req","screen_off":true})"},
        {[](auto* r) { return quorvi_send_clipboard_text(r, "h1", "hello"); },
         R"({"type":"clipboard_sync","content_hash":"h1","clip_kind":0,"text":"hello","mime_type":"text/plain","image_b64":""})"},
        {[](auto* r) { return quorvi_send_clipboard_image(r, "h2", nullptr, kImage, 3); },
         R"({"type":"clipboard_sync","content_hash":"h2","clip_kind":1,"text":"","mime_type":"image/png","image_b64":"AQID"})"},
        {[](auto* r) { return quorvi_send_clipboard_image(r, "h3", "\xff", kImage, 2); },
         R"({"type":"clipboard_sync","content_hash":"h3","clip_kind":1,"text":"","mime_type":"image/png","image_b64":"AQI="})"},
        {[](auto* r) { return quorvi_send_clipboard_image(r, "h4", "", kImage, 1); },
         R"({"type":"clipboard_sync","content_hash":"h4","clip_kind":1,"text":"","mime_type":"","image_b64":"AQ=="})"},
        {[](auto* r) { return quorvi_send_cursor_update(r, "arrow", nullptr, 5, 1.5f, 2); },
         R"({"type":"cursor","kind":"arrow","hotspot_x":1.5,"hotspot_y":2.0})"},
        {[](auto* r) { return quorvi_send_notification(r, "com.example.app", nullptr, "sub", "\xff", 99); },
         R"({"type":"notification","app_bundle_id":"com.example.app","title":"","subtitle":"sub","body":"","timestamp_ms":99})"},
        {[](auto* r) { return quorvi_send_badge_update(r, "\xfe", nullptr); },
         R"({"type":"badge_update","app_bundle_id":"","badge_text":""})"},
        {[](auto* r) { return quorvi_send_app_list_json(r, R"([{"bundle_id":"b","icon_png_b64":null}])"); },
         R"({"type":"list_apps_resp","apps":[{"bundle_id":"b","name":"","pid":0,"window_count":0,"icon_png_b64":"","is_installed_only":false,"mru_rank":0,"windows":[],"english_name":"","cannot_quit":false,"zoom_steps":0,"is_zoomable":false}]})"},
        {[](auto* r) {
             // The ids 2, 1, 3 are unsorted, so the golden shows that the list order is kept. The
             // z_order of 9 given here does not appear in the event, which carries no stacking
             // value; the test that reads raw envelopes checks that part.
             return quorvi_send_window_topology_json(
                 r, R"([{"window_id":2,"title":"B","z_order":9},{"window_id":1,"title":"A"},{"window_id":3,"title":"C"}])");
         },
         R"({"type":"window_topology","windows":[{"window_id":2,"parent_window_id":0,"kind":0,"rel_x":0.0,"rel_y":0.0,"width":0.0,"height":0.0,"title":"B","icon_png_b64":""},{"window_id":1,"parent_window_id":0,"kind":0,"rel_x":0.0,"rel_y":0.0,"width":0.0,"height":0.0,"title":"A","icon_png_b64":""},{"window_id":3,"parent_window_id":0,"kind":0,"rel_x":0.0,"rel_y":0.0,"width":0.0,"height":0.0,"title":"C","icon_png_b64":""}]})"},
    };
}

// Every sender reaches the peer's control callback as its event, in the order sent.
TEST(ControlSendersTest, EverySenderReachesThePeerAsItsEvent) {
    HostSide host;
    ClientSide client;
    // Waits for both sides, since the client can report itself connected before the host has
    // attached its callbacks.
    ASSERT_TRUE(client.connect_and_wait(host));
    std::vector<std::string> goldens;
    for (const auto& c : sender_cases()) {
        // A failed send does not stop the loop, and its golden is still added, so the wait below
        // then runs to its time limit and fails.
        EXPECT_EQ(c.send(client.runtime()), 0) << c.golden;
        goldens.push_back(c.golden);
    }
    // The predicate runs while the recorder's mutex is held, so it must use the lines passed in;
    // calling lines() there would lock the same mutex a second time.
    ASSERT_TRUE(host.recorder.wait([&](const auto& lines) { return peer_events(lines).size() >= goldens.size(); }));
    EXPECT_THAT(peer_events(host.recorder.lines()), ElementsAreArray(goldens));
}

// The host's side reads the envelopes themselves: their sequence numbers and the windows' stacking.
class RawHost {
public:
    // Has to be constructed before the client connects: a session admitted while no handler is set
    // is attached to the host runtime's callbacks instead, and its envelopes never get here.
    explicit RawHost(HostSide& host) {
        host.on_admitted([this](handshake::HostHandshakeResult admitted) {
            session_ = admitted.session;
            // The receiver moves into a coroutine on the shared runtime, so the handler returns at
            // once while reading goes on in the background.
            boost::asio::co_spawn(*shared_async_runtime(), read(std::move(admitted.incoming.control)),
                                  boost::asio::detached);
        });
    }
    ~RawHost() {
        // Still null when no client was admitted.
        if (session_) session_->close();
    }
    // Counts all envelopes since construction, not the new ones since the last call. Gives false
    // after 10 seconds.
    bool wait(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return envelopes_.size() >= count; });
    }
    // Returns a copy taken under the lock, so a test can index it while read() may still be
    // appending.
    std::vector<protocol::ControlEnvelope> envelopes() {
        std::lock_guard lock(mutex_);
        return envelopes_;
    }

private:
    // Takes the receiver by value so that the coroutine frame owns it; the handler's result it
    // came from is gone once the handler returns. The loop ends when receive() yields no envelope.
    boost::asio::awaitable<void> read(session::EnvelopeReceiver receiver) {
        while (auto envelope = co_await receiver.receive()) {
            // The lock lasts for the loop body only and is released before the next co_await, so
            // the coroutine is never suspended while holding it.
            std::lock_guard lock(mutex_);
            envelopes_.push_back(*std::move(envelope));
            changed_.notify_all();
        }
    }

    std::shared_ptr<session::PeerSession> session_;
    // Guards envelopes_, which the reading coroutine fills and the test's thread reads.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<protocol::ControlEnvelope> envelopes_;
};

TEST(ControlSendersTest, SequenceNumbersStartAtTenAndSkipNothingWithoutASession) {
    HostSide host;
    // Set up before connect(), so its handler is in place when the client is admitted.
    RawHost raw(host);
    ClientSide client;
    // Without a session: -3, and no number is used up.
    EXPECT_EQ(quorvi_send_key_event(client.runtime(), 1, 2, true, false, 0), -3);
    EXPECT_EQ(quorvi_request_keyframe(client.runtime(), 1), -3);
    ASSERT_EQ(client.connect(host.address()), 0);
    // A result of 0 from connect() is not taken as proof of a session; the status line is awaited
    // before anything is sent.
    ASSERT_TRUE(client.recorder.wait_prefix("status: connected to host: "));

    EXPECT_EQ(quorvi_request_keyframe(client.runtime(), 1), 0);
    EXPECT_EQ(quorvi_send_key_event(client.runtime(), 1, 2, true, false, 0), 0);
    // The ids 20, 10, 30 are unsorted, to tell list order from order by id. The last window has no
    // title and is still accepted.
    EXPECT_EQ(quorvi_send_window_topology_json(
                  client.runtime(), R"([{"window_id":20,"title":"B"},{"window_id":10,"title":"A"},{"window_id":30}])"),
              0);
    ASSERT_TRUE(raw.wait(3));
    const auto envelopes = raw.envelopes();
    // The two refused calls above would have moved this to 12 had they each used up a number.
    EXPECT_EQ(envelopes[0].seq, 10u);
    EXPECT_EQ(envelopes[1].seq, 11u);
    EXPECT_EQ(envelopes[2].seq, 12u);
    const auto& update = std::get<protocol::WindowTopologyUpdate>(envelopes[2].payload);
    ASSERT_EQ(update.windows.size(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        // Stacking follows the position in the list: window 20 gets 0, window 10 gets 1 and window
        // 30 gets 2.
        EXPECT_EQ(update.windows[i].z_order, i);
        // The JSON names no scale, so 2.0 is the value filled in by the sender.
        EXPECT_EQ(update.windows[i].scale_factor, 2.0f);
    }
    EXPECT_EQ(update.windows[0].window_id, 20u);
    EXPECT_EQ(update.windows[1].window_id, 10u);
}

// The codes of every export of this group before a session is needed, then without one.
TEST(ControlSendersTest, ResultCodes) {
    // Never connected, so a call whose arguments pass the checks ends in -3.
    ClientSide client;
    auto* r = client.runtime();
    // The oversized image case passes this single byte with a length of 20 MiB, so its -1 must
    // come from the length alone, before the data is read.
    const std::uint8_t byte = 0;
    struct Case {
        const char* name;
        std::function<std::int32_t()> call;
        std::int32_t expected;
    };
    // With no session at hand, the -1 and -2 results show that arguments are checked before the
    // session is looked up. Null required pointers give -1, and required strings that are not
    // UTF-8 give -2, except clipboard text, which gives -3. The lenient notification gets past its
    // bad bundle id and null texts and stops at the missing session.
    const std::vector<Case> cases = {
        {"null runtime", [&] { return quorvi_send_mouse_event(nullptr, 1, 0, 0, 0, 0, 0, 0); }, -1},
        {"null runtime, keyframe", [&] { return quorvi_request_keyframe(nullptr, 1); }, -1},
        {"no session", [&] { return quorvi_send_mouse_event(r, 1, 0, 0, 0, 0, 0, 0); }, -3},
        {"bundle id null", [&] { return quorvi_start_remote_session(r, nullptr, 1); }, -1},
        {"bundle id not UTF-8", [&] { return quorvi_start_remote_session(r, "\xc3", 1); }, -2},
        {"text null", [&] { return quorvi_send_text_commit(r, 1, nullptr); }, -1},
        {"text not UTF-8", [&] { return quorvi_send_text_commit(r, 1, "a\xff"); }, -2},
        {"clipboard hash null", [&] { return quorvi_send_clipboard_text(r, nullptr, "x"); }, -1},
        {"clipboard hash not UTF-8", [&] { return quorvi_send_clipboard_text(r, "\xff", "x"); }, -2},
        {"clipboard text not UTF-8", [&] { return quorvi_send_clipboard_text(r, "h", "\xff"); }, -3},
        {"clipboard text, no session", [&] { return quorvi_send_clipboard_text(r, "h", "x"); }, -3},
        {"image of length 0", [&] { return quorvi_send_clipboard_image(r, "h", nullptr, &byte, 0); }, -1},
        {"image data null", [&] { return quorvi_send_clipboard_image(r, "h", nullptr, nullptr, 1); }, -1},
        {"image hash not UTF-8", [&] { return quorvi_send_clipboard_image(r, "\xff", nullptr, &byte, 1); }, -2},
        {"image over the frame limit", [&] { return quorvi_send_clipboard_image(r, "h", nullptr, &byte, 20u << 20); }, -1},
        {"cursor kind null", [&] { return quorvi_send_cursor_update(r, nullptr, nullptr, 0, 0, 0); }, -1},
        {"cursor kind not UTF-8", [&] { return quorvi_send_cursor_update(r, "\xff", nullptr, 0, 0, 0); }, -2},
        {"notification bundle null", [&] { return quorvi_send_notification(r, nullptr, "t", "s", "b", 1); }, -1},
        {"notification lenient, no session", [&] { return quorvi_send_notification(r, "\xff", nullptr, nullptr, nullptr, 1); }, -3},
        {"badge bundle null", [&] { return quorvi_send_badge_update(r, nullptr, "1"); }, -1},
        {"app list null", [&] { return quorvi_send_app_list_json(r, nullptr); }, -1},
        {"app list not UTF-8", [&] { return quorvi_send_app_list_json(r, "[\"\xff\"]"); }, -2},
        {"app list not an array", [&] { return quorvi_send_app_list_json(r, "{}"); }, -3},
        {"app list, no session", [&] { return quorvi_send_app_list_json(r, "[]"); }, -3},
        {"window without id", [&] { return quorvi_send_window_topology_json(r, R"([{"title":"x"}])"); }, -3},
        {"app list, null runtime", [&] { return quorvi_send_app_list_json(nullptr, "[]"); }, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(c.call(), c.expected) << c.name;
}

// Envelopes over the 16 MiB frame limit are refused with -1 instead of being lost; the session
// stays usable and no sequence number is used.
TEST(ControlSendersTest, OversizedEnvelopesAreRefused) {
    HostSide host;
    RawHost raw(host);
    ClientSide client;
    ASSERT_TRUE(client.connect_and_wait(host));
    // 20 MiB is over the limit even before base64 makes it a third larger.
    const std::vector<std::uint8_t> image(20u << 20, 7);
    EXPECT_EQ(quorvi_send_clipboard_image(client.runtime(), "h", "image/png", image.data(), image.size()), -1);
    // 16,777,217 characters, one more than 16 MiB, so the text alone is too big whatever the
    // envelope adds.
    const std::string text((16u << 20) + 1, 'x');
    EXPECT_EQ(quorvi_send_text_commit(client.runtime(), 1, text.c_str()), -1);
    EXPECT_EQ(quorvi_send_key_event(client.runtime(), 1, 2, true, false, 0), 0);
    ASSERT_TRUE(raw.wait(1));
    // The first envelope to arrive has the starting number 10, so neither refused call took one;
    // otherwise the key event would have 11 or 12.
    EXPECT_EQ(raw.envelopes()[0].seq, 10u);
}

}  // namespace
}  // namespace quorvi::ffi::test
