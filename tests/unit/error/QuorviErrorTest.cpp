/*
 * Pins the text and the extra data that errors carry. Each factory sets a kind, and to_string puts
 * that kind's prefix before the detail. The remaining tests cover what must survive beside the
 * text: the system error code, the peer's close code and reason, and passage through Result.
 */
#include "core/error/QuorviError.hpp"

#include <gtest/gtest.h>

namespace quorvi {
namespace {

struct DisplayCase {
    QuorviError error;
    std::string expected;
};

TEST(QuorviErrorTest, DisplayFormOfEveryKind) {
    // The expected strings are exact, so a changed prefix shows up here. user_message is the one
    // kind without a prefix: its text is displayed as it stands.
    const std::vector<DisplayCase> cases = {
        {QuorviError::io(std::make_error_code(std::errc::permission_denied)),
         "I/O error: Permission denied"},
        {QuorviError::protobuf_decode("failed to decode Protobuf message: buffer underflow"),
         "protobuf decode error: failed to decode Protobuf message: buffer underflow"},
        {QuorviError::protobuf_encode("x"), "protobuf encode error: x"},
        {QuorviError::quic_connection("timed out"), "QUIC connection error: timed out"},
        {QuorviError::quic_connect("invalid remote address"),
         "QUIC connect error: invalid remote address"},
        {QuorviError::quic_write("stopped by peer: code 7"),
         "QUIC write error: stopped by peer: code 7"},
        {QuorviError::quic_read("early end of stream"), "QUIC read error: early end of stream"},
        {QuorviError::tls("keygen failed: x"), "TLS / crypto error: keygen failed: x"},
        {QuorviError::mdns("daemon gone"), "mDNS discovery error: daemon gone"},
        {QuorviError::protocol("control frame too large: 16777217"),
         "protocol error: control frame too large: 16777217"},
        {QuorviError::user_message("设备码无效"), "设备码无效"},
        {QuorviError::wan("连接超时：双方中继或直连 UDP 不可达"),
         "WAN / P2P error: 连接超时：双方中继或直连 UDP 不可达"},
        {QuorviError::peer_closed("connection lost"),
         "peer closed before handshake: connection lost"},
    };
    for (const auto& c : cases) {
        // The kind name is printed on failure, because the loop runs all rows from one line.
        EXPECT_EQ(c.error.to_string(), c.expected) << kind_name(c.error.kind());
    }
}

TEST(QuorviErrorTest, IoKeepsTheOperatingSystemCode) {
    auto e = QuorviError::io(std::make_error_code(std::errc::address_in_use), "bind");
    EXPECT_EQ(e.kind(), QuorviError::Kind::Io);
    // Compares an error_code with a portable errc condition, so it holds whatever number the
    // platform gives this error.
    EXPECT_EQ(e.error_code(), std::errc::address_in_use);
    // The optional context goes between the prefix and the system's message.
    EXPECT_EQ(e.to_string(), "I/O error: bind: Address already in use");
}

TEST(QuorviErrorTest, ApplicationCloseTravelsWithQuicErrors) {
    auto e = QuorviError::quic_read("closed by peer: bye (code 2)",
                                    QuorviError::ApplicationClose{2, "bye"});
    // Fatal, since the next lines dereference the optional.
    ASSERT_TRUE(e.application_close().has_value());
    EXPECT_EQ(e.application_close()->code, 2u);
    EXPECT_EQ(e.application_close()->reason, "bye");
    // Without an ApplicationClose argument the optional stays empty, which tells a plain read
    // failure from a deliberate close by the peer.
    EXPECT_FALSE(QuorviError::quic_read("reset").application_close().has_value());
}

TEST(QuorviErrorTest, ResultCarriesTheError) {
    // fail() converts to a Result of whatever value type the caller declares, here int.
    Result<int> r = fail(QuorviError::protocol("bad"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), "protocol error: bad");
    Result<void> good = ok();
    EXPECT_TRUE(good.has_value());
}

}  // namespace
}  // namespace quorvi
