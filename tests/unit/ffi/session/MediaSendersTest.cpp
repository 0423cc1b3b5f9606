// The video and audio senders of the C interface: their result codes and the congestion notices
// of a stalled peer.

#include "tests/unit/ffi/session/FfiSessionFixture.hpp"

#include "core/ffi/CongestionNotice.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace quorvi::ffi::test {
namespace {

TEST(MediaSendersTest, ResultCodes) {
    HostSide host;
    ClientSide client;
    auto* r = client.runtime();
    const std::vector<std::uint8_t> frame(100, 1);
    const auto* d = frame.data();
    struct Case {
        const char* name;
        std::function<std::int32_t()> call;
        std::int32_t expected;
    };
    const std::vector<Case> without_session = {
        {"video: null runtime", [&] { return quorvi_send_video_frame(nullptr, 1, 0, 1, 0, 4, 4, d, 100); }, -1},
        {"video: null data", [&] { return quorvi_send_video_frame(r, 1, 0, 1, 0, 4, 4, nullptr, 100); }, -1},
        {"video: empty", [&] { return quorvi_send_video_frame(r, 1, 0, 1, 0, 4, 4, d, 0); }, -1},
        // Larger than any receiver takes: refused before anything is read or copied.
        {"video: over the receiver's limit", [&] { return quorvi_send_video_frame(r, 1, 0, 1, 0, 4, 4, d, (16u << 20) + 1); }, -1},
        {"video: codec 3", [&] { return quorvi_send_video_frame(r, 3, 0, 1, 0, 4, 4, d, 100); }, -2},
        {"video: no session", [&] { return quorvi_send_video_frame(r, 2, 0, 1, 0, 4, 4, d, 100); }, -3},
        {"audio: null data", [&] { return quorvi_send_audio_frame(r, 1, 0, 2, 48000, 0, nullptr, 10); }, -1},
        {"audio: 65536 bytes", [&] { return quorvi_send_audio_frame(r, 1, 0, 2, 48000, 0, d, 65536); }, -1},
        {"audio: codec 4", [&] { return quorvi_send_audio_frame(r, 4, 0, 2, 48000, 0, d, 10); }, -2},
        {"audio: no session", [&] { return quorvi_send_audio_frame(r, 3, 0, 2, 48000, 0, d, 10); }, -3},
        {"file: null runtime", [&] { return quorvi_send_file_blob(nullptr, 1, "id", "a", "/p", 0, 0); }, -1},
        {"file: null path", [&] { return quorvi_send_file_blob(r, 1, "id", "a", nullptr, 0, 0); }, -1},
        {"file: id not UTF-8", [&] { return quorvi_send_file_blob(r, 1, "\xff", "a", "/p", 0, 0); }, -2},
        {"file: name not UTF-8", [&] { return quorvi_send_file_blob(r, 1, "id", "\xff", "/p", 0, 0); }, -3},
        {"file: path not UTF-8", [&] { return quorvi_send_file_blob(r, 1, "id", "a", "\xff", 0, 0); }, -4},
        {"file: no session", [&] { return quorvi_send_file_blob(r, 1, "id", "a", "/p", 0, 0); }, -5},
        {"cancel: null", [&] { return quorvi_cancel_file_blob(nullptr); }, -1},
        {"cancel: not UTF-8", [&] { return quorvi_cancel_file_blob("\xff"); }, -2},
        {"cancel: unknown id", [&] { return quorvi_cancel_file_blob("not-being-received"); }, 0},
    };
    for (const auto& c : without_session) EXPECT_EQ(c.call(), c.expected) << c.name;
    ASSERT_TRUE(client.connect_and_wait(host));
    EXPECT_EQ(quorvi_send_audio_frame(r, 1, 0, 2, 48000, 0, d, 65535 > frame.size() ? frame.size() : 65535), 0);
    EXPECT_EQ(quorvi_send_video_frame(r, 1, 1, 1, 0, 4, 4, d, frame.size()), 0);
}

TEST(MediaSendersTest, CongestionNoticeInterval) {
    std::atomic<std::uint64_t> last{0};
    // The first congestion of a runtime is always noticed, whatever the clock reads.
    EXPECT_TRUE(claim_congestion_notice(last, 5));
    EXPECT_FALSE(claim_congestion_notice(last, 5 + 1499));
    EXPECT_TRUE(claim_congestion_notice(last, 5 + 1500));
    // A reading before the last notice (a clock that went back) does not mute later notices.
    EXPECT_FALSE(claim_congestion_notice(last, 100));
    EXPECT_TRUE(claim_congestion_notice(last, 5 + 3000));
    EXPECT_GT(congestion_clock_ms(), 0u);
}

// The client's video callback is stuck: the host's frames back up until the sender reports
// congestion. One congestion_hint reaches the host's control callback at once, none while the
// next 1.5 s last, and one after.
TEST(MediaSendersTest, StalledPeerGetsOneCongestionHintPerInterval) {
    HostSide host;
    ClientSide client;
    ASSERT_TRUE(client.connect_and_wait(host));
    ASSERT_TRUE(host.recorder.wait_prefix("status: client connected"));
    host.runtime()->host_control_callback->set(Recorder::on_control, &host.recorder);
    std::mutex stuck;
    std::unique_lock hold(stuck);
    client.recorder.video_hook = [&] { std::lock_guard wait(stuck); };

    const std::vector<std::uint8_t> payload(100'000, 0x42);
    auto send = [&](std::uint8_t flags) {
        return quorvi_send_video_frame(host.runtime(), 1, flags, 5, 0, 1920, 1080, payload.data(), payload.size());
    };
    int congested = 0;
    for (int i = 0; i < 5000 && congested == 0; ++i) congested = send(i == 0 ? 1 : 0) == 1 ? 1 : 0;
    // The first notice went out with the send that first found the path backed up.
    const auto first_notice = std::chrono::steady_clock::now();
    ASSERT_EQ(congested, 1) << "the video path never backed up";
    ASSERT_TRUE(host.recorder.wait_line(R"(control: {"type":"congestion_hint","window_id":5})", 2s));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(send(0), 1);
    if (std::chrono::steady_clock::now() - first_notice < 1400ms) {
        // Still one hint (the link report may come in between, whenever the monitor ticks).
        const auto control = host.recorder.of("control");
        EXPECT_EQ(std::count_if(control.begin(), control.end(),
                                [](const std::string& line) { return line.find("congestion_hint") != std::string::npos; }),
                  1);
    }
    std::this_thread::sleep_until(first_notice + 1600ms);
    EXPECT_EQ(send(0), 1);
    EXPECT_TRUE(host.recorder.wait_count("congestion_hint", 2, 2s));
    hold.unlock();
}

// A local file sent with quorvi_send_file_blob lands whole in the peer's inbox and is announced
// to its control callback. A file over 512 MiB and a blob id that does not fit the header open no
// stream at all: only the file sent after them arrives.
TEST(MediaSendersTest, FilesReachThePeersInboxAndOversizedOnesOpenNoStream) {
    ConfigDir scratch;
    ::setenv("XDG_RUNTIME_DIR", scratch.path().c_str(), 1);
    const auto small = scratch.path() / "small.txt";
    std::ofstream(small) << "abc";
    const auto big = scratch.path() / "big.bin";
    std::ofstream(big).close();
    std::filesystem::resize_file(big, (512ull << 20) + 1);  // sparse: costs no disk
    const auto last = scratch.path() / "last.txt";
    std::ofstream(last) << "last";

    HostSide host;
    ClientSide client;
    ASSERT_TRUE(client.connect_and_wait(host));
    ASSERT_TRUE(host.recorder.wait_prefix("status: client connected"));
    auto* h = host.runtime();
    EXPECT_EQ(quorvi_send_file_blob(h, 5, "id1", "a.txt", small.c_str(), 1.0f, 2.0f), 0);
    const std::string arrived = R"(control: {"type":"file_drop","window_id":5,"x":1.0,"y":2.0,"blob_id":"id1","local_path":")";
    ASSERT_TRUE(client.recorder.wait_prefix(arrived));
    std::string path;
    for (const auto& line : client.recorder.lines()) {
        if (line.starts_with(arrived)) path = line.substr(arrived.size(), line.find('"', arrived.size()) - arrived.size());
    }
    EXPECT_TRUE(path.starts_with((scratch.path() / "quorvi-inbox").string())) << path;
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "abc");

    const std::string long_id(65536, 'i');
    EXPECT_EQ(quorvi_send_file_blob(h, 5, long_id.c_str(), "b.txt", small.c_str(), 0, 0), 0);
    EXPECT_EQ(quorvi_send_file_blob(h, 5, "too-big", "big.bin", big.c_str(), 0, 0), 0);
    EXPECT_EQ(quorvi_send_file_blob(h, 5, "missing", "m.txt", (scratch.path() / "none").c_str(), 0, 0), 0);
    EXPECT_EQ(quorvi_send_file_blob(h, 5, "id-last", "last.txt", last.c_str(), 0, 0), 0);
    ASSERT_TRUE(client.recorder.wait_prefix(R"(control: {"type":"file_drop","window_id":5,"x":0.0,"y":0.0,"blob_id":"id-last")"));
    for (const auto& line : client.recorder.of("control")) {
        EXPECT_EQ(line.find("too-big"), std::string::npos) << line;
        EXPECT_EQ(line.find("iiii"), std::string::npos) << line.substr(0, 120);
        EXPECT_EQ(line.find("missing"), std::string::npos) << line;
    }
    ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace quorvi::ffi::test
