/*
 * Pins down which error a client reports when a QUIC read fails, for the LAN and the peer-to-peer
 * mapper. Application close codes 1 and 2 give the same user message through both. For the other
 * failures tried here the mappers part ways: the LAN one hands back the read error unchanged, the
 * peer-to-peer one wraps its text in a Wan error.
 */
#include "core/transport/CloseErrorMapping.hpp"

#include <gtest/gtest.h>

namespace quorvi::transport {
namespace {

using Close = QuorviError::ApplicationClose;

TEST(CloseErrorMappingTest, RefusalCodesBecomeTheUserTexts) {
    for (auto map : {&map_lan_close_error, &map_p2p_close_error}) {
        const auto auth = map(QuorviError::quic_read("closed by peer", Close{1, "auth rejected"}));
        EXPECT_EQ(auth.kind(), QuorviError::Kind::UserMessage);
        EXPECT_EQ(auth.to_string(), "设备代码不存在或访问密码错误");

        const auto limited = map(QuorviError::quic_read("closed by peer", Close{2, "rate limited"}));
        EXPECT_EQ(limited.kind(), QuorviError::Kind::UserMessage);
        EXPECT_EQ(limited.to_string(), "尝试次数过多，请稍后再试");

        // The close reason text is not what decides; the code is.
        const auto odd_reason = map(QuorviError::quic_read("closed", Close{1, "whatever"}));
        EXPECT_EQ(odd_reason.to_string(), "设备代码不存在或访问密码错误");
    }
}

TEST(CloseErrorMappingTest, LanKeepsEveryOtherFailureAsTheReadError) {
    // Codes 0 and 3 sit on either side of the two mapped codes. The reset entry has "code 1" in
    // its text but no ApplicationClose, so a mapper that searched the message instead of the
    // structured code would fail here.
    const std::vector<QuorviError> others = {
        QuorviError::quic_read("closed by peer: code 0 (session closed)", Close{0, "session closed"}),
        QuorviError::quic_read("closed by peer: code 3", Close{3, "x"}),
        QuorviError::quic_read("stream finished early"),
        QuorviError::quic_read("stream reset by peer: code 1"),
        QuorviError::quic_read("idle timeout"),
    };
    for (const auto& e : others) {
        const auto mapped = map_lan_close_error(e);
        EXPECT_EQ(mapped, e);
        EXPECT_EQ(mapped.kind(), QuorviError::Kind::QuicRead);
    }
}

TEST(CloseErrorMappingTest, PeerToPeerReportsEveryOtherFailureAsWan) {
    const auto mapped = map_p2p_close_error(QuorviError::quic_read("stream finished early"));
    EXPECT_EQ(mapped.kind(), QuorviError::Kind::Wan);
    EXPECT_EQ(mapped.to_string(), "WAN / P2P error: exact read failed: stream finished early");
    const auto code0 = map_p2p_close_error(QuorviError::quic_read("closed: code 0", Close{0, ""}));
    EXPECT_EQ(code0.kind(), QuorviError::Kind::Wan);
}

}  // namespace
}  // namespace quorvi::transport
