// Helper-window icons over a scripted batch on a clock the test moves: which windows are helper
// windows, the four asks of the schedule, title changes, kept icons and what is logged.
#include "app/sharing/HelperWindowIcons.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvi::app::sharing {
namespace {

// Calls refreshHelperWindowIcons() again and again with a time the test chooses and checks which
// windows it asks icons for. pass() builds the input from the fixture's members, so a test changes
// windows or the scripted answer between passes. The states map outlives each pass and carries the
// icon, the title and the count of asks from one to the next. A second, table-driven part checks
// isHelperOrDistinctIconWindow() alone, without time or state.
constexpr const char* kMail = "org.example.Mail";

// The process id is stored twice, in the window's info and in its owner, and a test can clear one
// without the other. The defaults give an ordinary mail window at layer 0, large enough that its
// size never decides.
ShareableWindow window(std::uint32_t id, std::int32_t pid, std::string bundle = kMail,
                       platform::Rect bounds = {0, 0, 800, 600}, std::int32_t layer = 0) {
    ShareableWindow w;
    w.info.id = id;
    w.info.pid = pid;
    w.info.bounds = bounds;
    w.info.layer = layer;
    w.info.title = "Inbox";
    w.owner = OwningApplication{.bundleIdentifier = std::move(bundle), .pid = pid, .applicationName = "Mail"};
    return w;
}

// The pass over the windows: the mail application shared, its primary window 0x10 in process 100.
class HelperIcons : public ::testing::Test {
protected:
    std::vector<HelperIconRequest> pass(double now) {
        HelperIconPass p{.windows = windows,
                         .pidToSharedBundle = pids,
                         .sharedBundleIDs = shared,
                         .standardIDs = standard,
                         .offSpaceIDs = offSpace,
                         .primaryWindowByBundle = primaries,
                         .primaryApplication =
                             [](const std::string& b) -> std::optional<PrimaryApplication> {
                                 if (b != kMail) return std::nullopt;
                                 return PrimaryApplication{"Mail", "/usr/share/applications/org.example.Mail.desktop"};
                             },
                         .captureBatch =
                             [this](const std::vector<HelperIconRequest>& r) {
                                 // The scripted answer comes back whatever was asked for, so a
                                 // test that wants a batch without icons has to clear it first.
                                 batches.push_back(r);
                                 return answer;
                             },
                         .debugLog = [this](const std::string& line) { logged.push_back(line); },
                         .now = now};
        return refreshHelperWindowIcons(p, states);
    }

    // Both processes map to the mail bundle, and 0x10 is the primary window. Window 0x20 therefore
    // counts as a helper only because its process, 200, is not the primary's 100.
    std::vector<ShareableWindow> windows{window(0x10, 100), window(0x20, 200)};
    PidBundleMap pids{{100, kMail}, {200, kMail}};
    std::set<std::string> shared{kMail};
    WindowIDSet standard, offSpace;
    BundleWindowMap primaries{{kMail, 0x10}};
    std::map<std::uint32_t, HelperIconResult> answer{{0x20, {.iconB64 = "AAAA", .dockTitle = "Composer"}}};
    std::map<std::uint32_t, WindowIconState> states;
    std::vector<std::vector<HelperIconRequest>> batches;
    std::vector<std::string> logged;
};

TEST_F(HelperIcons, AWindowOfAnotherProcessIsAskedForWithTheSharedApplicationsNames) {
    const auto asked = pass(0);
    // Two windows go in and one is asked for: 0x10 shares both process and bundle with the primary
    // window.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], (HelperIconRequest{.windowID = 0x20,
                                           .pid = 200,
                                           .rawBundleID = kMail,
                                           .appName = "Mail",
                                           .windowTitle = "Inbox",
                                           .primaryAppName = "Mail",
                                           .primaryBundlePath = "/usr/share/applications/org.example.Mail.desktop"}));
    EXPECT_EQ(states[0x20].iconB64, "AAAA");
    EXPECT_EQ(states[0x20].dockTitle, "Composer");
}

TEST_F(HelperIcons, FourAsksOnTheScheduleAndNoFifth) {
    std::vector<double> askedAt;
    // The gaps of 0.8, 2.0 and 4.5 seconds put the last ask at 7.3 at the earliest. Steps of 0.1
    // can delay each ask by about one step, which still leaves it below 8. The loop runs on to 20
    // so that a fifth ask would show, and the 1e-9 below absorbs the rounding of the summed steps.
    for (double t = 0; t <= 20; t += 0.1) {
        if (!pass(t).empty()) askedAt.push_back(t);
    }
    ASSERT_EQ(askedAt.size(), 4u);
    EXPECT_DOUBLE_EQ(askedAt[0], 0);
    EXPECT_GE(askedAt[1] - askedAt[0], 0.8 - 1e-9);
    EXPECT_GE(askedAt[2] - askedAt[1], 2.0 - 1e-9);
    EXPECT_GE(askedAt[3] - askedAt[2], 4.5 - 1e-9);
    EXPECT_LT(askedAt[3], 8);  // each ask comes as soon as it is due
}

TEST_F(HelperIcons, ANewTitleMakesTheWindowDueAtOnceAndKeepsItsIcon) {
    // These times use up all four asks, since the gaps of 1.0, 2.5 and 5.0 seconds each exceed the
    // one required. The pass at 9 is therefore empty, and only the new title can explain the ask
    // at 9.1.
    for (double t : {0.0, 1.0, 3.5, 8.5}) pass(t);
    ASSERT_TRUE(pass(9).empty());
    windows[1].info.title = "Sent";
    answer.clear();
    const auto asked = pass(9.1);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].windowTitle, "Sent");
    EXPECT_EQ(states[0x20].iconB64, "AAAA") << "a batch without an icon keeps the one found";
    EXPECT_EQ(states[0x20].dockTitle, "Composer");
    // The count starts again with the new title, so the ask at 9.1 is the first of a new schedule.
    EXPECT_EQ(states[0x20].attempts, 1);
}

TEST_F(HelperIcons, AnEmptyTitleKeepsTheSchedule) {
    pass(0);
    // Blanks are stored as an empty title, and that change does not restart the schedule: nothing
    // is due at 0.5, and the second ask comes at 0.8, counted from the first pass.
    windows[1].info.title = "  ";
    EXPECT_TRUE(pass(0.5).empty());
    EXPECT_EQ(pass(0.8).size(), 1u);
    EXPECT_EQ(states[0x20].lastTitle, "");
}

TEST_F(HelperIcons, OnlyANewIconIsLogged) {
    pass(0);
    pass(1);
    // The second ask brought the same icon and added no line. The window id is logged in decimal,
    // 0x20 being 32, and bytes is the length of the base64 text, not of the decoded picture.
    ASSERT_EQ(logged, std::vector<std::string>{"updated live dock icon win=32 title='Composer' bytes=4"});
    answer[0x20].iconB64 = "BBBBBBBB";
    // The next answer has no dock title, so the title in the second line must be the one kept from
    // before.
    answer[0x20].dockTitle.reset();
    pass(3.5);
    EXPECT_EQ(logged.back(), "updated live dock icon win=32 title='Composer' bytes=8");
    EXPECT_EQ(logged.size(), 2u);
}

TEST_F(HelperIcons, AWindowWithoutAnOwningProcessIsNotAskedForButItsTitleChangeIsKept) {
    // An extension of the shared application: a helper window whatever its process.
    windows[1] = window(0x20, 200, "org.example.Mail.Compose");
    pass(0);
    // Only the owner's id is cleared; the one in info stays 200. By 10 seconds the second ask
    // would be due even without a new title, so the empty result comes from the missing process.
    // The new title sets the count back to 0, and with no ask made it stays there.
    windows[1].owner->pid = 0;
    windows[1].info.title = "Drafts";
    EXPECT_TRUE(pass(10).empty());
    EXPECT_EQ(states[0x20].lastTitle, "Drafts");
    EXPECT_EQ(states[0x20].attempts, 0);
}

struct HelperRow {
    const char* name;
    ShareableWindow window;
    std::string sharedID;
    std::int32_t primaryPID;
    WindowIDSet standard;
    WindowIDSet offSpace;
    bool helper;
};

// gtest finds this overload by argument lookup and prints the row's name in place of the raw bytes
// of the struct.
void PrintTo(const HelperRow& r, std::ostream* os) { *os << r.name; }

class HelperRule : public ::testing::TestWithParam<HelperRow> {};

TEST_P(HelperRule, Decides) {
    const auto& r = GetParam();
    EXPECT_EQ(isHelperOrDistinctIconWindow(r.window, r.sharedID, r.primaryPID, r.standard, r.offSpace), r.helper);
}

// The first six rows use a foreign bundle and process 7 against primary 1, so size, layer and the
// two id sets decide. At layer 3, 300 x 220 is refused unless id 1 is in one of the sets, while
// 520 x 480 passes by itself. The other rows are 800 x 600 at layer 0, so identity decides. A
// primary process of 0 means there is none to compare with, so process 8 does not count as a
// different one.
INSTANTIATE_TEST_SUITE_P(
    Rows, HelperRule,
    ::testing::Values(
        HelperRow{"TooNarrow", window(1, 7, "org.other", {0, 0, 199, 600}), kMail, 1, {}, {}, false},
        HelperRow{"Layer26", window(1, 7, "org.other", {0, 0, 800, 600}, 26), kMail, 1, {}, {}, false},
        HelperRow{"SmallLayer3", window(1, 7, "org.other", {0, 0, 300, 220}, 3), kMail, 1, {}, {}, false},
        HelperRow{"SmallLayer3Standard", window(1, 7, "org.other", {0, 0, 300, 220}, 3), kMail, 1, {1}, {}, true},
        HelperRow{"SmallLayer3OffSpace", window(1, 7, "org.other", {0, 0, 300, 220}, 3), kMail, 1, {}, {1}, true},
        HelperRow{"LargeLayer3", window(1, 7, "org.other", {0, 0, 520, 480}, 3), kMail, 1, {}, {}, true},
        HelperRow{"OwnProcess", window(1, 7), kMail, 7, {}, {}, false},
        HelperRow{"OwnIdWithAppExInAnyCase", window(1, 7, "org.example.Mail.APPEX"),
                  "org.example.Mail.APPEX", 7, {}, {}, true},
        HelperRow{"AnotherBundle", window(1, 7, "org.example.Other"), kMail, 7, {}, {}, true},
        HelperRow{"AnotherProcessSameBundle", window(1, 8), kMail, 7, {}, {}, true},
        HelperRow{"NoPrimaryProcess", window(1, 8), kMail, 0, {}, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvi::app::sharing
