// The frame codec: the bytes of a frame and a video payload, the two read limits, skipped kinds,
// truncation, and the blocking writer and reader over a socket pair.
#include "app/proxy/ipc/DockProxyWireCodec.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <sys/socket.h>
#include <unistd.h>

namespace quorvi::app {
namespace {

namespace codec = DockProxyWireCodec;
using Bytes = codec::Bytes;

// Checks the codec byte by byte and over a connected pair of local stream sockets. A frame is five
// header bytes, the kind and a little-endian 32-bit payload length, and then the payload. header()
// builds those five bytes by hand, so the expected values do not come from the encoder. In each
// pair the tests write to a and read from b, and both ends are closed with the scope.
struct SocketPair {
    int a = -1;
    int b = -1;
    SocketPair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        a = fds[0];
        b = fds[1];
    }
    ~SocketPair() {
        if (a >= 0) ::close(a);
        if (b >= 0) ::close(b);
    }
    // Gives the reader an end of stream. The -1 keeps the destructor from closing the descriptor a
    // second time.
    void closeWriter() {
        ::close(a);
        a = -1;
    }
};

Bytes header(std::uint8_t kind, std::uint32_t length) {
    return {kind, std::uint8_t(length), std::uint8_t(length >> 8), std::uint8_t(length >> 16),
            std::uint8_t(length >> 24)};
}

// Writes on a thread of its own (the payloads are larger than a socket's buffer).
void writeInBackground(int fd, Bytes bytes, std::thread& thread) {
    // On a single thread writeAll would block on a full buffer with nobody reading. The thread
    // owns the bytes through the move, and the caller must join it.
    thread = std::thread([fd, bytes = std::move(bytes)] { codec::writeAll(fd, bytes); });
}

TEST(DockProxyWireCodec, KeyframeIsTheDocumentedTwentySixBytes) {
    EncodedVideoPacket packet{.codec = 1, .flags = 1, .windowID = 42, .timestampUS = 1'000'000, .width = 1920,
                              .height = 1080, .data = {0, 0, 0}};
    // Kind 1, then length 0x15 = 21: 18 fixed bytes and 3 of data. Width 0x0780 and height 0x0438
    // come before window 0x2a, unlike in the struct, and the timestamp 0x0f4240 fills eight bytes.
    // With the header that makes 26.
    const Bytes expected = {0x01, 0x15, 0x00, 0x00, 0x00, 0x01, 0x01, 0x80, 0x07, 0x38, 0x04, 0x2a, 0x00,
                            0x00, 0x00, 0x40, 0x42, 0x0f, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(codec::encodeVideo(packet), expected);
    // decodeVideo takes the payload alone, hence the five header bytes are cut off.
    const auto decoded = codec::decodeVideo(std::span(expected).subspan(5));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->windowID, 42u);
    EXPECT_EQ(decoded->timestampUS, 1'000'000u);
    EXPECT_EQ(decoded->width, 1920);
    EXPECT_EQ(decoded->height, 1080);
    EXPECT_EQ(decoded->data, (std::vector<std::uint8_t>{0, 0, 0}));
}

TEST(DockProxyWireCodec, EmptyDataAndExtremeFieldsRoundTrip) {
    EncodedVideoPacket packet{.codec = 2, .flags = 0xFE, .windowID = 0x7FFFFF00,
                              .timestampUS = (std::uint64_t{1} << 32) + 7, .width = 65535, .height = 1, .data = {}};
    const Bytes frame = codec::encodeVideo(packet);
    // 5 header bytes and the 18 fixed ones; empty data is valid.
    ASSERT_EQ(frame.size(), 23u);
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 5), header(1, 18));
    const auto decoded = codec::decodeVideo(std::span(frame).subspan(5));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->codec, 2);
    EXPECT_EQ(decoded->flags, 0xFE);
    EXPECT_EQ(decoded->windowID, 0x7FFFFF00u);
    EXPECT_EQ(decoded->timestampUS, (std::uint64_t{1} << 32) + 7);
    EXPECT_EQ(decoded->width, 65535);
    EXPECT_TRUE(decoded->data.empty());
    // One byte short of the fixed part, so it is refused.
    EXPECT_FALSE(codec::decodeVideo(std::span(frame).subspan(6)));  // 17 bytes
}

TEST(DockProxyWireCodec, ControlFrameOfThirtyBytes) {
    const std::string text = R"({"kind":"beforePasteShortcut"})";
    ASSERT_EQ(text.size(), 30u);
    const Bytes frame = codec::encodeFrame(
        DockProxyFrameKind::control, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 5), header(2, 30));
    EXPECT_EQ(std::string(frame.begin() + 5, frame.end()), text);
}

// A limit is the longest payload read whole; one byte more ends the stream before any payload byte.
struct LimitCase {
    std::uint32_t limit;
};
class ReadLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(ReadLimit, LengthAtTheLimitIsReadOneMoreIsRefusedUnread) {
    const std::uint32_t limit = GetParam().limit;
    {
        SocketPair pair;
        Bytes frame = header(2, limit);
        frame.resize(5 + limit, 'x');
        std::thread writer;
        writeInBackground(pair.a, std::move(frame), writer);
        const auto read = codec::readFrame(pair.b, limit);
        writer.join();
        ASSERT_TRUE(read);
        EXPECT_EQ(read->payload.size(), limit);
    }
    // The header announces limit + 1 bytes but just one follows. The refusal has to come from the
    // length, since a reader waiting for the payload would block here.
    SocketPair pair;
    Bytes frame = header(2, limit + 1);
    frame.push_back('x');
    ASSERT_TRUE(codec::writeAll(pair.a, frame));
    EXPECT_FALSE(codec::readFrame(pair.b, limit));
    char left = 0;
    // MSG_DONTWAIT makes a missing byte fail the check at once instead of hanging the test.
    EXPECT_EQ(::recv(pair.b, &left, 1, MSG_DONTWAIT), 1) << "the payload byte was read";
    EXPECT_EQ(left, 'x');
}

INSTANTIATE_TEST_SUITE_P(BothEnds, ReadLimit,
                         ::testing::Values(LimitCase{codec::kParentReadLimit}, LimitCase{codec::kProxyReadLimit}));

TEST(DockProxyWireCodec, UnknownKindsAreReadWholeAndTheNextFrameFollows) {
    SocketPair pair;
    Bytes stream;
    // Kind 1 is video, and four bytes are too few for a video payload: readFrame hands over the
    // bytes without decoding them.
    for (std::uint8_t kind : {0, 3, 1}) {
        const Bytes h = header(kind, 4);
        stream.insert(stream.end(), h.begin(), h.end());
        stream.insert(stream.end(), {kind, kind, kind, kind});
    }
    // A frame with an empty payload is still a frame, and it shows that the stream is in step
    // after the others.
    const Bytes control = codec::encodeFrame(DockProxyFrameKind::control, {});
    stream.insert(stream.end(), control.begin(), control.end());
    ASSERT_TRUE(codec::writeAll(pair.a, stream));
    for (std::uint8_t kind : {0, 3, 1}) {
        const auto frame = codec::readFrame(pair.b, codec::kParentReadLimit);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->kind, kind);
        EXPECT_EQ(frame->payload, Bytes(4, kind));
    }
    const auto empty = codec::readFrame(pair.b, codec::kParentReadLimit);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->kind, 2);
    EXPECT_TRUE(empty->payload.empty());
}

TEST(DockProxyWireCodec, TruncatedHeaderOrPayloadDeliversNothing) {
    // Of a 13-byte frame, 3 cuts into the header, 5 leaves the header alone and 10 leaves five of
    // the eight payload bytes.
    for (std::size_t cut : {3u, 5u, 10u}) {
        SocketPair pair;
        Bytes frame = header(2, 8);
        frame.resize(13, 'y');
        frame.resize(cut);
        ASSERT_TRUE(codec::writeAll(pair.a, frame));
        // Without the end of stream the reader, which has no deadline here, would wait for the
        // rest.
        pair.closeWriter();
        EXPECT_FALSE(codec::readFrame(pair.b, codec::kParentReadLimit)) << cut;
    }
}

TEST(DockProxyWireCodec, WriterEdges) {
    const Bytes some = {1, 2, 3};
    EXPECT_FALSE(codec::writeAll(-1, some));
    // A bad descriptor fails even with nothing to write, while an empty write to an open one
    // succeeds.
    EXPECT_FALSE(codec::writeAll(-1, {}));
    SocketPair pair;
    EXPECT_TRUE(codec::writeAll(pair.a, {}));
    EXPECT_FALSE(codec::readExact(-1, 1));
    // Asking for zero bytes gives an empty result, which differs from the missing result of a
    // failure, and does not wait for data.
    const auto none = codec::readExact(pair.b, 0);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    // A peer gone: the write fails instead of raising SIGPIPE.
    ::close(pair.b);
    pair.b = -1;
    EXPECT_FALSE(codec::writeAll(pair.a, Bytes(1 << 20, 0)));
}

TEST(DockProxyWireCodec, DeadlinePassesWithoutData) {
    SocketPair pair;
    const auto start = std::chrono::steady_clock::now();
    // The deadline is a point in time, not a duration, and applies although the writer's end stays
    // open.
    EXPECT_FALSE(codec::readFrame(pair.b, codec::kParentReadLimit, start + std::chrono::milliseconds(50)));
    // There is no upper bound, so a slow machine does not fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

}  // namespace
}  // namespace quorvi::app
