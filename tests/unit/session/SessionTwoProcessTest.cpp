// Media and a file between two processes over loopback: the peer process
// (tests/e2e/session/MediaPeer.cpp) hosts a session and sends; this process is the client.

#include "core/transport/LanDial.hpp"
#include "tests/e2e/session/SyntheticMedia.hpp"
#include "tests/unit/session/MediaTestSupport.hpp"
#include "tests/net/support/LineProcess.hpp"
#include "tests/unit/session/files/InboxTestSupport.hpp"

#include <gtest/gtest.h>

#include <map>

namespace quorvi::session::testing {
namespace {

TEST(SessionTwoProcessTest, VideoOfThreeWindowsAudioAndAFileArriveIntact) {
    files::testing::ScratchDir scratch;
    // Declared ahead of the peer and the runtime: locals are destroyed in reverse order, so the
    // directory and the variable stay in place until both are gone.
    files::testing::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", scratch.path().string());
    nettest::LineProcess peer({QUORVI_MEDIA_PEER});
    // A peer that prints nothing in 20 s yields an empty string, which fails the prefix check
    // before stoi sees it. For "port 5000", substr(5) leaves "5000".
    const auto port_line = peer.read_line(20s).value_or("");
    ASSERT_EQ(port_line.rfind("port ", 0), 0u) << port_line;
    const auto port = static_cast<std::uint16_t>(std::stoi(port_line.substr(5)));

    nettest::TestRuntime rt;
    auto pending = expect_ok(rt.run(transport::dial_host_pinned({asio::ip::address_v4::loopback(), port}, std::nullopt)),
                             "dial");
    auto backend = *pending.take_connection();
    auto bidi = expect_ok(rt.run(backend.connection().open_bidi()), "open_bidi");
    // A QUIC peer learns of a new stream only when something is sent on it, so the client has to
    // write first or the host's accept would keep waiting.
    const std::array<std::uint8_t, 4> empty_envelope{0, 0, 0, 0};
    require(rt.run(bidi.send.write_all(empty_envelope)), "first frame");
    auto client = spawn_session_loops(rt.executor(), backend, transport::BackendSendStream::lan(std::move(bidi.send)),
                                      transport::BackendRecvStream::lan(std::move(bidi.recv)), false, "linux", "client");

    // Frames are grouped by window because only the order within a window is checked; windows may
    // interleave in any way.
    std::map<std::uint32_t, std::vector<protocol::VideoFrame>> video;
    for (std::uint64_t i = 0; i < e2e::kSyntheticWindows * e2e::kSyntheticRounds; ++i) {
        auto frame = next_item(rt, client.incoming.video, 10s);
        ASSERT_TRUE(frame) << "video frame " << i;
        video[frame->window_id].push_back(*frame);
    }
    for (std::uint32_t w = 1; w <= e2e::kSyntheticWindows; ++w) {
        // A window that sent nothing gets an empty vector from operator[] and fails here, before
        // the loop below indexes into it.
        ASSERT_EQ(video[w].size(), e2e::kSyntheticRounds);
        for (std::uint64_t r = 0; r < e2e::kSyntheticRounds; ++r) EXPECT_EQ(video[w][r], e2e::synthetic_video(w, r));
    }
    // Audio arrives intact and in order, up to the last frame. Frames may be missing: when the
    // peer's audio sender falls behind (a loaded machine), its backlog rule resets the audio
    // stream, and what was written to the old stream and not yet delivered goes with it.
    const std::uint64_t audio_frames = e2e::kSyntheticRounds * e2e::kSyntheticAudioPerRound;
    std::optional<std::uint64_t> last_audio;
    // Ends only at the last index: of 100 frames, 0, 3, 99 would pass, while a stream that stops
    // at 98 times out.
    while (!last_audio || *last_audio + 1 < audio_frames) {
        auto frame = next_item(rt, client.incoming.audio, 10s);
        ASSERT_TRUE(frame) << "audio after frame " << (last_audio ? static_cast<std::int64_t>(*last_audio) : -1);
        // The position comes from the timestamp, not from a count of arrivals, so a gap doesn't
        // shift the frames compared after it.
        const std::uint64_t index = frame->timestamp_us / e2e::kSyntheticAudioTimestampStep;
        ASSERT_LT(index, audio_frames) << "timestamp " << frame->timestamp_us;
        if (last_audio) {
            ASSERT_GT(index, *last_audio) << "audio out of order or repeated";
        }
        EXPECT_EQ(*frame, e2e::synthetic_audio(index));
        last_audio = index;
    }

    auto started = next_drop(rt, client.incoming.control, 10s);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->state, 1u);
    std::optional<protocol::FileDropAction> done;
    // State 1 came first; any number of state 2 events may follow, even none. Any other state
    // leaves the loop, and only 0 passes the check after it.
    do {
        done = next_drop(rt, client.incoming.control, 10s);
        ASSERT_TRUE(done);
    } while (done->state == 2);
    ASSERT_EQ(done->state, 0u);
    EXPECT_EQ(done->received_bytes, e2e::kSyntheticBlobBytes);
    const auto content = files::testing::read_file(done->filename);
    ASSERT_EQ(content.size(), e2e::kSyntheticBlobBytes);
    for (std::size_t i = 0; i < content.size(); ++i) {
        // Stops at the first difference, so a shifted file gives one failure instead of one for
        // nearly every byte.
        if (static_cast<std::uint8_t>(content[i]) != e2e::synthetic_byte(7, i)) {
            ADD_FAILURE() << "content differs at byte " << i;
            break;
        }
    }
    // The session is kept open until the peer has reported, and its exit status is checked only
    // after the close.
    EXPECT_EQ(peer.read_line(20s).value_or(""), "sent");
    client.session->close();
    EXPECT_EQ(peer.wait_exit(20s), 0);
}

}  // namespace
}  // namespace quorvi::session::testing
