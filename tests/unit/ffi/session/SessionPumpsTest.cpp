// Attached sessions between two runtimes: the order of what the callbacks see, replacement,
// disconnection, backlogs under a stalled peer, and isolation between runtimes.

#include "tests/unit/ffi/session/FfiSessionFixture.hpp"

#include "core/ffi/BacklogRules.hpp"
#include "core/ffi/ControlSend.hpp"
#include "core/handshake/LanConnect.hpp"
#include "tests/support/RetryRefused.hpp"
#include "tests/support/WaitDeadline.hpp"

#include <gmock/gmock.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>

#include <boost/asio/use_future.hpp>

namespace quorvi::ffi::test {
namespace {

std::ptrdiff_t index_of(const std::vector<std::string>& lines, std::string_view prefix) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].starts_with(prefix)) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

std::size_t count_of(const std::vector<std::string>& lines, std::string_view part) {
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return l.find(part) != std::string::npos; }));
}

bool has_session(QuorviRuntime* runtime) {
    std::lock_guard lock(runtime->session->mutex);
    return runtime->session->current != nullptr;
}

// A gate a callback waits at until the test opens it (or the limit passes).
class Hold {
public:
    void wait(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, limit, [&] { return open_; });
    }
    bool wait_entered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return entered_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool open_ = false;
};

// Connected text, the first link report, the peer's events, then the disconnected text when the
// peer goes away; the side that disconnects hears nothing.
TEST(SessionPumpsTest, ConnectedLinkEventsThenDisconnected) {
    HostSide host;
    ClientSide client;
    ASSERT_TRUE(client.connect_and_wait(host));
    ASSERT_TRUE(host.recorder.wait_prefix("status: client connected: fixture-client (LAN/IP)"));
    EXPECT_EQ(quorvi_send_key_event(host.runtime(), 4, 5, true, false, 0), 0);
    EXPECT_EQ(quorvi_send_badge_update(host.runtime(), "com.example", "3"), 0);
    ASSERT_TRUE(client.recorder.wait_prefix("control: {\"type\":\"badge_update\""));
    quorvi_disconnect(host.runtime());
    ASSERT_TRUE(client.recorder.wait_line("status: disconnected from host"));
    EXPECT_FALSE(has_session(client.runtime()));
    EXPECT_FALSE(has_session(host.runtime()));

    const auto lines = client.recorder.lines();
    const auto connected = index_of(lines, "status: connected to host: fixture-host");
    const auto link = index_of(lines, "control: {\"type\":\"link_quality\",\"link_mode\":\"lan\"");
    const auto key = index_of(lines, "control: {\"type\":\"key\",\"window_id\":4");
    const auto badge = index_of(lines, "control: {\"type\":\"badge_update\"");
    const auto gone = index_of(lines, "status: disconnected from host");
    EXPECT_LT(connected, link);
    EXPECT_LT(link, key);
    EXPECT_LT(key, badge);
    EXPECT_LT(badge, gone);
    EXPECT_EQ(gone, static_cast<std::ptrdiff_t>(lines.size()) - 1);

    // The host that disconnected hears nothing of it; a second disconnect is harmless.
    quorvi_disconnect(host.runtime());
    quorvi_disconnect(client.runtime());
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(count_of(host.recorder.lines(), "disconnected"), 0u);
    EXPECT_EQ(count_of(client.recorder.lines(), "status:"), 4u);
}

// A second client replaces the first on the host: the first ends without a text on the host's
// side, and the host's messages reach the second.
TEST(SessionPumpsTest, SecondAttachmentClosesTheFirstSilently) {
    HostSide host;
    ClientSide first("first-client");
    ClientSide second("second-client");
    ASSERT_TRUE(first.connect_and_wait(host));
    ASSERT_TRUE(host.recorder.wait_prefix("status: client connected: first-client"));
    ASSERT_TRUE(second.connect_and_wait(host));
    ASSERT_TRUE(host.recorder.wait_prefix("status: client connected: second-client"));
    ASSERT_TRUE(first.recorder.wait_line("status: disconnected from host"));
    EXPECT_EQ(quorvi_request_keyframe(host.runtime(), 9), 0);
    ASSERT_TRUE(second.recorder.wait_line("control: {\"type\":\"request_keyframe\",\"window_id\":9}"));
    const auto lines = host.recorder.lines();
    EXPECT_EQ(count_of(lines, "client disconnected"), 0u);
    // The second's link report comes after the second's connected text.
    EXPECT_LT(index_of(lines, "status: client connected: second-client"),
              static_cast<std::ptrdiff_t>(lines.size()) - 1);
    EXPECT_TRUE(lines.back().starts_with("control: {\"type\":\"link_quality\""));
}

// The host's control callback is stuck while the client floods it with pointer moves and a few
// keys: the client's backlog never grows past its capacity, every call returns 0, and once the
// host goes on every key arrives, in order.
TEST(SessionPumpsTest, StalledPeerKeepsTheBacklogBoundedAndTheKeysInOrder) {
    HostSide host;
    ClientSide client;
    ASSERT_TRUE(client.connect_and_wait(host));
    ASSERT_TRUE(host.recorder.wait_prefix("status: client connected"));
    Hold hold;
    std::atomic<bool> first{true};
    host.recorder.control_hook = [&](const char* json) {
        if (std::string_view(json).find("\"type\":\"mouse\"") != std::string_view::npos && first.exchange(false)) {
            hold.wait(60s);
        }
    };
    constexpr int kMoves = 100'000;
    constexpr int kKeys = 50;
    std::size_t most = 0;
    for (int i = 0; i < kMoves; ++i) {
        ASSERT_EQ(quorvi_send_mouse_event(client.runtime(), 1, static_cast<float>(i), 0, 0, 0, 0, 0), 0);
        if (i % (kMoves / kKeys) == kMoves / kKeys - 1) {
            ASSERT_EQ(quorvi_send_key_event(client.runtime(), 1, static_cast<std::uint32_t>(i / (kMoves / kKeys)), true,
                                            false, 0),
                      0);
        }
        auto current = current_session(*client.runtime()->session);
        ASSERT_TRUE(current);
        most = std::max(most, current->senders->control->waiting());
    }
    EXPECT_GT(most, 0u) << "the stall reached the backlog";
    EXPECT_LE(most, kControlBacklogCapacity);
    hold.open();
    ASSERT_TRUE(host.recorder.wait_count("\"type\":\"key\"", kKeys, 30s));
    std::vector<std::uint32_t> keys;
    for (const auto& json : host.recorder.of("control")) {
        if (json.find("\"type\":\"key\"") == std::string::npos) continue;
        const auto at = json.find("\"key_code\":") + 11;
        keys.push_back(static_cast<std::uint32_t>(std::stoul(json.substr(at))));
    }
    std::vector<std::uint32_t> expected(kKeys);
    for (int k = 0; k < kKeys; ++k) expected[k] = static_cast<std::uint32_t>(k);
    EXPECT_EQ(keys, expected);
    EXPECT_TRUE(has_session(client.runtime()));
}

// A disconnect that lands after the handshake and before the attachment: the session is closed,
// the slot stays empty and the application hears nothing.
TEST(SessionPumpsTest, DisconnectBeforeAttachmentLeavesNoSessionAndNoText) {
    HostSide host;
    ClientSide client;
    auto* runtime = client.runtime();
    const auto identity = runtime->snapshot_identity();
    const boost::asio::ip::udp::endpoint target(boost::asio::ip::make_address("127.0.0.1"), host.port());
    // The host takes at most four attempts from one address at a time: a quick loop may find its
    // side of the earlier connections still holding them, and tries again.
    const auto connect = [&] {
        return testsupport::retry_refused([&] {
            return testsupport::get_within(
                boost::asio::co_spawn(*shared_async_runtime(),
                                      transport::connect_to_host_pinned(target, std::nullopt, identity, kPin),
                                      boost::asio::use_future),
                "the connect to the host");
        });
    };
    for (int i = 0; i < 200; ++i) {
        const Attempt attempt = runtime->begin_connect_attempt();
        auto connected = connect();
        ASSERT_TRUE(connected) << connected.error().to_string();
        quorvi_disconnect(runtime);
        EXPECT_FALSE(attach_session_callbacks(AttachPoint::of(*runtime), connected->session,
                                              std::move(connected->incoming),
                                              SessionCallbacks{Recorder::on_control, Recorder::on_video,
                                                               Recorder::on_status, &client.recorder},
                                              "connected to host: x", kDisconnectedFromHostText, &attempt));
        EXPECT_FALSE(has_session(runtime));
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(client.recorder.lines().empty());
}

// One runtime's control callback is stuck for 5 s; another runtime's session goes on meanwhile.
TEST(SessionPumpsTest, StuckCallbackOfOneRuntimeDoesNotStallAnother) {
    HostSide host_a("host-a");
    HostSide host_b("host-b");
    ClientSide client_a("client-a");
    ClientSide client_b("client-b");
    ASSERT_TRUE(client_a.connect_and_wait(host_a));
    ASSERT_TRUE(client_b.connect_and_wait(host_b));
    Hold hold;
    client_a.recorder.control_hook = [&](const char* json) {
        if (std::string_view(json).find("\"type\":\"key\"") != std::string_view::npos) hold.wait(5s);
    };
    ASSERT_EQ(quorvi_send_key_event(host_a.runtime(), 1, 1, true, false, 0), 0);
    ASSERT_TRUE(hold.wait_entered());
    for (std::uint32_t i = 0; i < 20; ++i) ASSERT_EQ(quorvi_request_keyframe(host_b.runtime(), i), 0);
    EXPECT_TRUE(client_b.recorder.wait_line("control: {\"type\":\"request_keyframe\",\"window_id\":19}", 3s));
    EXPECT_EQ(quorvi_send_key_event(client_b.runtime(), 2, 2, true, false, 0), 0);
    EXPECT_TRUE(host_b.recorder.wait_prefix("control: {\"type\":\"key\",\"window_id\":2", 3s));
    hold.open();
}

// Audio goes to the runtime's audio callback, read per frame: clearing it stops delivery from
// the next frame on, setting it again resumes. Frames are fed into the session's incoming queue
// directly, so only the pump is under test.
TEST(SessionPumpsTest, ClearedAudioCallbackStopsAudioAtTheNextFrame) {
    HostSide host;
    std::promise<std::shared_ptr<session::PeerSession>> admitted;
    host.on_admitted([&](handshake::HostHandshakeResult result) { admitted.set_value(result.session); });
    ClientSide client;
    ASSERT_TRUE(client.connect_and_wait(host));
    auto session = testsupport::get_within(admitted.get_future(), "the host to admit the client");

    auto [control_tx, control_rx] = session::make_bounded_queue<protocol::ControlEnvelope>(8);
    auto [video_tx, video_rx] = session::make_bounded_queue<protocol::VideoFrame>(8);
    // One place: a frame is accepted only once the pump took the one before.
    auto [audio_tx, audio_rx] = session::make_bounded_queue<protocol::AudioFrame>(1);
    Recorder recorder;
    ASSERT_TRUE(attach_session_callbacks(AttachPoint::of(*host.runtime()), session,
                                         {std::move(control_rx), std::move(video_rx), std::move(audio_rx)},
                                         SessionCallbacks{Recorder::on_control, Recorder::on_video, Recorder::on_status,
                                                          &recorder},
                                         "attached", kClientDisconnectedText));
    auto frame = [](std::uint64_t ts) {
        return protocol::AudioFrame{1, 0, 2, 48000, ts, protocol::SharedBytes::copy_of(std::vector<std::uint8_t>(4))};
    };
    // A video frame with no audio callback set: the pump drains it to the video callback.
    ASSERT_EQ(video_tx.try_send(protocol::VideoFrame{1, 1, 3, 7, 2, 2, protocol::SharedBytes::copy_of(std::vector<std::uint8_t>(9))}),
              session::TrySend::Sent);
    ASSERT_TRUE(recorder.wait_frames(false, 1));
    EXPECT_EQ(recorder.video()[0].len, 9u);

    ASSERT_EQ(quorvi_set_audio_callback(host.runtime(), Recorder::on_audio, &recorder), 0);
    ASSERT_EQ(audio_tx.try_send(frame(1)), session::TrySend::Sent);
    ASSERT_TRUE(recorder.wait_frames(true, 1));
    ASSERT_EQ(quorvi_set_audio_callback(host.runtime(), nullptr, nullptr), 0);
    // Frames 2, 20 and 21 in turn: once 21 is accepted, the pump has finished with 2.
    auto send_when_taken = [&](std::uint64_t ts) {
        while (audio_tx.try_send(frame(ts)) != session::TrySend::Sent) std::this_thread::yield();
    };
    send_when_taken(2);
    send_when_taken(20);
    send_when_taken(21);
    ASSERT_EQ(quorvi_set_audio_callback(host.runtime(), Recorder::on_audio, &recorder), 0);
    send_when_taken(3);
    ASSERT_TRUE(recorder.wait_frames(true, 2));
    for (int i = 0; i < 100 && recorder.audio().back().timestamp_us != 3; ++i) std::this_thread::sleep_for(10ms);
    const auto audio = recorder.audio();
    EXPECT_EQ(audio.front().timestamp_us, 1u);
    EXPECT_EQ(audio.back().timestamp_us, 3u);
    for (const auto& f : audio) EXPECT_NE(f.timestamp_us, 2u) << "delivered while the callback was cleared";
    quorvi_set_audio_callback(host.runtime(), nullptr, nullptr);
    control_tx.reset();
    ASSERT_TRUE(recorder.wait_line("status: client disconnected"));
}

}  // namespace
}  // namespace quorvi::ffi::test
