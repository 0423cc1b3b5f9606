// Host notification texts: badge growth, time stamps, banner fields, the sender's identity as the
// only key to a watched application, and the 30-second banner memory.
#include "app/sidechannels/notifications/BannerText.hpp"

#include <gtest/gtest.h>

namespace quorvi::app::notifications {
namespace {

using namespace std::chrono_literals;

TEST(BannerText, BadgeIncreased) {
    const struct {
        const char* from;
        const char* to;
        bool increased;
    } cases[] = {
        {"", "3", true},     {"5", "3", false},   {"3", "", false},     {"3", "•", false},
        {"•", "3", true},    {"99+", "120", true}, {"3", "5", true},    {"3", "3", false},
        {"", "•", true},     {"•", "", false},     {"12", "12+", false}, {"  ", " 2 ", true},
    };
    for (const auto& c : cases) EXPECT_EQ(badgeIncreased(c.from, c.to), c.increased) << c.from << " -> " << c.to;
}

TEST(BannerText, TimestampTexts) {
    for (const char* stamp : {"now", "Yesterday", "3 sec", "12 mins ago", "2h", "9:41", "10:42 PM", "下午 3:05",
                              "3分钟前", "刚刚", "  ", " Now "})
        EXPECT_TRUE(isTimestampText(stamp)) << stamp;
    for (const char* text : {"Hello", "3 apples", "9:41 meeting", "now what", "12:345", "Alice"})
        EXPECT_FALSE(isTimestampText(text)) << text;
}

TEST(BannerText, ParseBannerFields) {
    const struct {
        std::vector<std::string> texts;
        std::string description;
        BannerFields fields;
    } cases[] = {
        {{}, "  a description \n", {"Editor", "", "a description"}},
        {{"now"}, "", {"Editor", "", ""}},
        {{"only line"}, "", {"Editor", "", "only line"}},
        {{"Alice", "hi"}, "", {"Alice", "", "hi"}},
        {{"editor", "5 min ago", "Alice", "hi there"}, "", {"Alice", "", "hi there"}},
        {{"Alice", "Team", "line one", "line two"}, "", {"Alice", "Team", "line one line two"}},
    };
    for (const auto& c : cases) EXPECT_EQ(parseBannerFields("Editor", c.texts, c.description), c.fields) << c.texts.size();
}

const WatchedApps kWatched{{"org.quorvi.FakeEditor", {"Fake Editor"}}, {"com.example.chat", {"Chat", "聊天"}}};

TEST(BannerText, NotificationOfAWatchedSender) {
    auto banner = bannerFromNotification(kWatched, "whatever", "org.quorvi.FakeEditor", "Saved", "<b>notes</b> &amp; more");
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->bundleID, "org.quorvi.FakeEditor");
    EXPECT_EQ(banner->fields, (BannerFields{"Saved", "", "notes & more"}));
    // By name when there is no desktop entry, ignoring case.
    banner = bannerFromNotification(kWatched, "fake editor", "", "Hi", "there");
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->bundleID, "org.quorvi.FakeEditor");
    banner = bannerFromNotification(kWatched, "聊天", "", "Hi", "");
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->bundleID, "com.example.chat");
    // An empty summary: title and body from the body's lines.
    banner = bannerFromNotification(kWatched, "", "com.example.chat", "", "Alice\n9:41\nlunch?");
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->fields, (BannerFields{"Alice", "", "lunch?"}));
    banner = bannerFromNotification(kWatched, "", "com.example.chat", "", "just one line");
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->fields, (BannerFields{"Chat", "", "just one line"}));
}

TEST(BannerText, TextsNamingAWatchedAppDoNotMakeItTheSender) {
    // An unwatched program's message that names a watched one stays on the host.
    EXPECT_FALSE(bannerFromNotification(kWatched, "Mailer", "org.example.Mailer", "Fake Editor", "Fake Editor: chat"));
    EXPECT_FALSE(bannerFromNotification(kWatched, "Mailer", "", "org.quorvi.FakeEditor", "com.example.chat"));
    EXPECT_FALSE(bannerFromNotification(kWatched, "", "", "Chat", "Chat"));
    // The desktop entry is the identity: an app name that looks like a watched one does not override it.
    EXPECT_FALSE(bannerFromNotification(kWatched, "Chat", "org.example.Mailer", "Hi", "there"));
}

TEST(BannerText, OverlongTextsAreLeftOut) {
    const std::string limit(kMaxBannerTextChars, 'x'), over(kMaxBannerTextChars + 1, 'y');
    auto banner = bannerFromNotification(kWatched, "", "com.example.chat", "Title", limit);
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->fields.body, limit);
    banner = bannerFromNotification(kWatched, "", "com.example.chat", "Title", over + "\nshort");
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->fields.body, "short");
    EXPECT_FALSE(bannerFromNotification(kWatched, "", "com.example.chat", over, over));
    // Characters, not bytes: 400 CJK characters fit.
    std::string cjk;
    for (std::size_t i = 0; i < kMaxBannerTextChars; ++i) cjk += "字";
    banner = bannerFromNotification(kWatched, "", "com.example.chat", "T", cjk);
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->fields.body, cjk);
}

TEST(BannerText, BannerSeenAgainWithinThirtySecondsIsNotNew) {
    BannerMemory memory;
    const Banner banner{"com.example.chat", {"Alice", "", "hi"}};
    const Banner other{"com.example.chat", {"Alice", "", "hi again"}};
    SteadyTime t{};
    EXPECT_TRUE(memory.noteSeen(banner, t));
    EXPECT_FALSE(memory.noteSeen(banner, t + 29s));
    EXPECT_TRUE(memory.noteSeen(other, t + 29s));
    // 29 s after it was last seen: still known; 31 s: new again.
    EXPECT_FALSE(memory.noteSeen(banner, t + 58s));
    EXPECT_TRUE(memory.noteSeen(banner, t + 89s));
    memory.clear();
    EXPECT_TRUE(memory.noteSeen(banner, t + 90s));
}

}  // namespace
}  // namespace quorvi::app::notifications
