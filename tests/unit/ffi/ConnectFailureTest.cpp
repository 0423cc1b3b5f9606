// What a failed smart connect reports, and whether it tries once more.

#include "core/ffi/ConnectFailure.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include <string>
#include <vector>

namespace quorvi::ffi {
namespace {

// Builds a dial target with the given relays and as many direct addresses as asked. The relay
// strings must parse, because the result is dereferenced unchecked.
wan::EndpointAddr dial_with(std::vector<const char*> relays, std::size_t direct) {
    wan::EndpointAddr addr;
    for (const auto* r : relays) addr.relay_urls.push_back(*wan::RelayUrl::parse(r));
    for (std::size_t i = 0; i < direct; ++i) {
        addr.direct_addrs.emplace_back(boost::asio::ip::make_address("100.64.0.1"), static_cast<std::uint16_t>(1000 + i));
    }
    return addr;
}

TEST(DialRaceFailureTextTest, Table) {
    const auto unreachable = QuorviError::wan(std::string(kP2pUnreachable));
    struct Case {
        const char* name;
        QuorviError error;
        bool code_without_ticket;
        wan::EndpointAddr dial;
        std::string expected;
    };
    // Three outcomes are covered. A user message comes back untouched, even when
    // code_without_ticket is set. Otherwise that flag replaces the error with the wrong-code text.
    // Failing both, the error's own text is followed by the relays, joined by commas, and the
    // number of direct addresses.
    const std::vector<Case> cases = {
        {"relays joined without blanks", unreachable, false,
         dial_with({"https://r1.test/", "https://r2.test/"}, 2),
         "WAN / P2P error: 连接超时：双方中继或直连 UDP 不可达（目标中继=https://r1.test/,https://r2.test/，候选直连IP=2）"},
        {"no relays", unreachable, false, dial_with({}, 0),
         "WAN / P2P error: 连接超时：双方中继或直连 UDP 不可达（无中继地址，候选直连IP=0）"},
        {"a refusal as it stands", QuorviError::user_message("设备代码不存在或访问密码错误"), false,
         dial_with({"https://r1.test/"}, 1), "设备代码不存在或访问密码错误"},
        {"a refusal wins over the code's text", QuorviError::user_message("尝试次数过多，请稍后再试"), true,
         dial_with({}, 0), "尝试次数过多，请稍后再试"},
        {"a code resolved from the trust list alone", unreachable, true, dial_with({"https://r1.test/"}, 1),
         "设备代码不存在或访问密码错误"},
        {"another kind of error keeps its prefix", QuorviError::quic_connect("no route"), false, dial_with({}, 3),
         QuorviError::quic_connect("no route").to_string() + "（无中继地址，候选直连IP=3）"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(connect_failure_reason(c.error, c.code_without_ticket, c.dial), c.expected) << c.name;
    }
}

TEST(DialRaceRetryTest, Decision) {
    struct Case {
        RetryFacts facts;
        bool retry;
    };
    // The first row has no reason to retry, and each of the next three sets a single fact, showing
    // that one is enough. The last sets all of them together with refused, which overrides the
    // rest.
    const std::vector<Case> cases = {
        {{.refused = false, .new_address = false, .endpoint_live_at_start = false, .retry_wanted = false}, false},
        {{.refused = false, .new_address = true, .endpoint_live_at_start = false, .retry_wanted = false}, true},
        {{.refused = false, .new_address = false, .endpoint_live_at_start = true, .retry_wanted = false}, true},
        {{.refused = false, .new_address = false, .endpoint_live_at_start = false, .retry_wanted = true}, true},
        {{.refused = true, .new_address = true, .endpoint_live_at_start = true, .retry_wanted = true}, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(should_retry(cases[i].facts), cases[i].retry) << "row " << i;

    // A refusal is recognised by its kind, not its wording: the same "x" counts as a user message
    // but not as a WAN error.
    EXPECT_TRUE(is_refusal(QuorviError::user_message("x")));
    EXPECT_FALSE(is_refusal(QuorviError::wan("x")));

    const std::string id64(64, 'a');
    struct Lookup {
        bool typed;
        const char* coord;
        std::string endpoint_id;
        bool expected;
    };
    // Only the first row resolves again. Each other row breaks one condition: the code was not
    // typed, there is no coordinator address, or the endpoint id has 63 characters instead of 64.
    const std::vector<Lookup> lookups = {
        {true, "https://coord.test", id64, true},
        {false, "https://coord.test", id64, false},
        {true, "", id64, false},
        {true, "https://coord.test", std::string(63, 'a'), false},
    };
    for (const auto& l : lookups) {
        EXPECT_EQ(should_reresolve_ticket(l.typed, l.coord, l.endpoint_id), l.expected) << l.typed << l.coord;
    }
}

}  // namespace
}  // namespace quorvi::ffi
