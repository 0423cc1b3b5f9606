// Which application identifiers belong to the shared applications.
#include "app/sidechannels/audio/BundleMatch.hpp"

#include <gtest/gtest.h>

namespace quorvi::app {
namespace {

// Checks bundleMatches with a table of identifiers against two shared sets, one holding WeChat and
// one holding other players, and then with empty input. A failing row prints its identifier.
TEST(BundleMatch, SharedIdentifiersTheirDottedContinuationsAndWeChatHelpers) {
    const std::set<std::string> wechat{"com.tencent.xinWeChat"};
    const std::set<std::string> player{"org.videolan.vlc", "firefox"};
    struct Case {
        std::optional<std::string_view> id;
        const std::set<std::string>* shared;
        bool matches;
    };
    // An identifier matches when it equals a shared one or continues it after a dot, so
    // "firefox.tab" matches and "firefoxy" does not. The WeChat aliases match inside an identifier
    // and regardless of case.
    const Case cases[] = {
        {"org.videolan.vlc", &player, true},
        {"firefox", &player, true},
        {"org.videolan.vlc.helper", &player, true},
        {"firefox.tab", &player, true},
        {"org.videolan.vlcplayer", &player, false},
        {"firefoxy", &player, false},
        {"org.videolan", &player, false},
        {"", &player, false},
        {std::nullopt, &player, false},
        {"com.tencent.xinWeChat", &wechat, true},
        {"com.tencent.xinWeChat.WeChatAppEx", &wechat, true},
        {"com.tencent.flue.WECHATAPPEX", &wechat, true},
        {"x.WeixinAppEx.y", &wechat, true},
        {"com.tencent.WeChatPlayer", &wechat, true},
        {"com.tencent.radiumWMPF", &wechat, true},
        {"com.tencent.weixin.helper", &wechat, true},
        {"com.tencent.weixinhelper", &wechat, true},
        {"com.tencent.Weixin", &wechat, false},
        {"com.tencent.qq", &wechat, false},
        // The aliases belong to WeChat only.
        {"com.example.wechatappex", &player, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bundleMatches(c.id, *c.shared), c.matches) << (c.id ? *c.id : "(none)");
    }
}

TEST(BundleMatch, AnEmptySharedIdentifierOrSetMatchesNothing) {
    EXPECT_FALSE(bundleMatches("anything", {}));
    // With an empty shared identifier, ".x" would pass as its dotted continuation, so the empty
    // entry has to be skipped.
    EXPECT_FALSE(bundleMatches(".x", {""}));
    EXPECT_FALSE(bundleMatches("x", {""}));
}

}  // namespace
}  // namespace quorvi::app
