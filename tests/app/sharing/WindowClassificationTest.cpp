// The sharing rules over hand-made windows: bundle ids, normal windows, primary choice, titles and
// stacking ranks.
#include "app/sharing/WindowClassification.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quorvi::app::sharing {
namespace {

// Every window sits at the origin, since the rules tested here look at size, layer, title and
// owner. Leaving out the owner gives a window without an owning application, which the rules treat
// as a case of its own.
ShareableWindow window(std::uint32_t id, double w, double h, std::int32_t layer = 0, std::string title = {},
                       std::optional<OwningApplication> owner = std::nullopt) {
    ShareableWindow out;
    out.info.id = id;
    out.info.bounds = {0, 0, w, h};
    out.info.layer = layer;
    out.info.title = std::move(title);
    out.owner = std::move(owner);
    return out;
}

OwningApplication app(std::string bundle, std::int32_t pid = 100, std::string name = {}) {
    return {std::move(bundle), pid, std::move(name)};
}

// An absent id and an empty one are separate inputs, hence the optional. An expected nullopt means
// that the id belongs to no shared application.
struct CanonicalCase {
    std::set<std::string> shared;
    std::optional<std::string> id;
    std::optional<std::string> expected;
};

class CanonicalSharedBundleID : public testing::TestWithParam<CanonicalCase> {};

TEST_P(CanonicalSharedBundleID, MapsToTheSharedApplication) {
    const auto& c = GetParam();
    EXPECT_EQ(canonicalSharedBundleID(c.id, c.shared), c.expected);
}

const std::set<std::string> kEditor = {"com.example.editor"};
// With this id shared, some ids that do not extend it map to it as well, such as the player2 and
// RadiumWMPF rows. The last two rows of the table repeat such ids with kEditor and expect none, so
// these aliases hold only while the messaging id itself is in the shared set.
const std::set<std::string> kMessaging = {"com.tencent.xinWeChat"};

// An id maps when it equals a shared id or continues it after a dot: "com.example.editor.helper"
// does, "com.example.editorx" does not. The match runs one way, so the shorter "com.example" is
// not taken for the editor. An inputmethod component rules an id out even under a shared prefix,
// whatever its letter case.
INSTANTIATE_TEST_SUITE_P(
    Table, CanonicalSharedBundleID,
    testing::Values(CanonicalCase{kEditor, "com.example.editor", "com.example.editor"},
                    CanonicalCase{kEditor, "com.example.editor.helper", "com.example.editor"},
                    CanonicalCase{kEditor, "com.example.editorx", std::nullopt},
                    CanonicalCase{kEditor, "com.example.editor.inputmethod.x", std::nullopt},
                    CanonicalCase{kEditor, "com.example.editor.InputMethod.x", std::nullopt},
                    CanonicalCase{kEditor, "", std::nullopt},
                    CanonicalCase{kEditor, std::nullopt, std::nullopt},
                    CanonicalCase{kEditor, "com.example", std::nullopt},
                    CanonicalCase{kEditor, "com.example.editor.", "com.example.editor"},
                    CanonicalCase{{""}, ".x", std::nullopt},
                    CanonicalCase{kMessaging, "com.tencent.xinWeChat.WeChatAppEx", "com.tencent.xinWeChat"},
                    CanonicalCase{kMessaging, "com.tencent.weixin.player2", "com.tencent.xinWeChat"},
                    CanonicalCase{kMessaging, "org.other.RadiumWMPF", "com.tencent.xinWeChat"},
                    CanonicalCase{kMessaging, "org.other.app", std::nullopt},
                    CanonicalCase{kEditor, "com.tencent.xinWeChat.WeChatAppEx", std::nullopt},
                    CanonicalCase{kEditor, "com.tencent.weixin.player2", std::nullopt}));

TEST(ResolvedSharedBundleID, OwnerBundleFirstThenTheProcessMap) {
    // Only pid 100 is mapped. The first check uses pid 7, so it can pass only through the owner's
    // own id; the second uses an unrelated id with pid 100, so it can pass only through the map.
    const PidBundleMap map = {{100, "com.example.editor"}};
    // The owner's own id maps to the shared one.
    EXPECT_EQ(resolvedSharedBundleID(window(1, 300, 300, 0, "", app("com.example.editor.helper", 7)), map, kEditor),
              "com.example.editor");
    // An unrelated id: the process map decides.
    EXPECT_EQ(resolvedSharedBundleID(window(1, 300, 300, 0, "", app("org.other", 100)), map, kEditor),
              "com.example.editor");
    // Both routes fail here: the id is unrelated and pid 101 is not in the map.
    EXPECT_EQ(resolvedSharedBundleID(window(1, 300, 300, 0, "", app("org.other", 101)), map, kEditor), std::nullopt);
    // No owner: none, whatever the map holds.
    EXPECT_EQ(resolvedSharedBundleID(window(1, 300, 300), map, kEditor), std::nullopt);
}

struct NormalCase {
    double w, h;
    std::int32_t layer;
    bool standard, offSpace;
    bool expected;
};

class IsNormalAppWindow : public testing::TestWithParam<NormalCase> {};

TEST_P(IsNormalAppWindow, Classifies) {
    const auto& c = GetParam();
    // The window under test has id 5, so each flag decides whether that id is in its set; with the
    // flag off the set is empty.
    const WindowIDSet standard = c.standard ? WindowIDSet{5} : WindowIDSet{};
    const WindowIDSet offSpace = c.offSpace ? WindowIDSet{5} : WindowIDSet{};
    EXPECT_EQ(isNormalAppWindow(window(5, c.w, c.h, c.layer), standard, offSpace), c.expected);
}

// Ordered comparisons with NaN are false, so a plain "width < minimum" test would let such a
// window through. The two NaN rows set both flags and still expect a refusal.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// At layer 0 a window needs 200 by 180: 199 wide or 179 high fails, flags or not. At layer 3 the
// 300 by 300 window passes when it is in either set and fails in neither. Being off-space does not
// lift the size demand there, as 250 by 300 and 260 by 199 fail. A window in neither set passes at
// 600 by 500 but not at 519 by 500. Layer 25 is the last one accepted; 26 and -1 fail even with
// both flags.
INSTANTIATE_TEST_SUITE_P(Table, IsNormalAppWindow,
                         testing::Values(NormalCase{199, 500, 0, false, false, false},
                                         NormalCase{300, 179, 0, true, true, false},
                                         NormalCase{300, 300, 0, false, false, true},
                                         NormalCase{200, 180, 0, false, false, true},
                                         NormalCase{300, 300, 3, true, false, true},
                                         NormalCase{300, 300, 3, false, true, true},
                                         NormalCase{300, 300, 3, false, false, false},
                                         NormalCase{250, 300, 3, false, true, false},
                                         NormalCase{260, 199, 3, false, true, false},
                                         NormalCase{600, 500, 3, false, false, true},
                                         NormalCase{519, 500, 3, false, false, false},
                                         NormalCase{600, 500, 26, true, true, false},
                                         NormalCase{600, 500, -1, true, true, false},
                                         NormalCase{600, 500, 25, false, false, true},
                                         NormalCase{kNaN, 500, 0, true, true, false},
                                         NormalCase{600, kNaN, 0, true, true, false}));

TEST(IsMainBundleProcessWindow, OwnIdWithoutExtensionMark) {
    // A 1 by 1 window is accepted, so size plays no part in this rule, unlike in
    // isNormalAppWindow.
    EXPECT_TRUE(isMainBundleProcessWindow(window(1, 1, 1, 0, "", app("com.n")), "com.n"));
    EXPECT_FALSE(isMainBundleProcessWindow(window(1, 1, 1, 0, "", app("com.n.helper")), "com.n"));
    // Owner id and bundle id are equal here, so equality alone is not enough: the extension mark
    // at the end refuses the window. The next check does the same with the mark in lower case.
    EXPECT_FALSE(isMainBundleProcessWindow(window(1, 1, 1, 0, "", app("com.n.NotesAppEx")), "com.n.NotesAppEx"));
    EXPECT_FALSE(isMainBundleProcessWindow(window(1, 1, 1, 0, "", app("com.n.appex")), "com.n.appex"));
    EXPECT_FALSE(isMainBundleProcessWindow(window(1, 1, 1, 0, "", app("")), ""));
    // Without an owner there is no id to compare, and the answer is false.
    EXPECT_FALSE(isMainBundleProcessWindow(window(1, 1, 1), "com.n"));
}

struct TitleCase {
    std::string title, appName;
    bool expected;
};

class UntitledOrPreview : public testing::TestWithParam<TitleCase> {};

TEST_P(UntitledOrPreview, Classifies) {
    EXPECT_EQ(isUntitledOrPreviewSingletonTitle(GetParam().title, GetParam().appName), GetParam().expected);
}

// Titles are trimmed before they are compared, so " Notes\n" equals the app name Notes. The whole
// title has to match: "Notes 2" and "预览 1" are ordinary titles. The fixed viewer names count
// without help from the app name, and the Latin one ignores letter case.
INSTANTIATE_TEST_SUITE_P(Table, UntitledOrPreview,
                         testing::Values(TitleCase{"  ", "Notes", true}, TitleCase{"", "", true},
                                         TitleCase{"\n\t", "", true}, TitleCase{"Notes", "Notes", true},
                                         TitleCase{" Notes\n", "Notes", true}, TitleCase{"Notes", "", false},
                                         TitleCase{"Notes 2", "Notes", false}, TitleCase{"WeChat", "", true},
                                         TitleCase{"weCHAT", "", true}, TitleCase{"预览", "", true},
                                         TitleCase{"预览 1", "", false}, TitleCase{"图片查看器", "", true},
                                         TitleCase{"微信", "", true}, TitleCase{"Report", "Notes", false}));

// The name becomes part of the test's name through the lambda at the end of the table, so it must
// be unique and hold only letters, digits and underscores.
struct PrimaryCase {
    std::string name;
    std::vector<ShareableWindow> candidates;
    std::string appName;
    std::uint32_t expected;
};

class PickPreferredPrimaryWindow : public testing::TestWithParam<PrimaryCase> {};

TEST_P(PickPreferredPrimaryWindow, Picks) {
    const auto& c = GetParam();
    const auto best = pickPreferredPrimaryWindow(c.candidates, "com.n", c.appName);
    // Stops the test on an empty result, since the next line dereferences the optional.
    ASSERT_TRUE(best);
    EXPECT_EQ(best->windowID(), c.expected);
}

// Its id equals the "com.n" that Picks passes in, so its windows count as the main process's.
// kExtension carries the extension mark and does not, although both share the name Notes.
const OwningApplication kMain = app("com.n", 10, "Notes");
const OwningApplication kExtension = app("com.n.NotesAppEx", 11, "Notes");

// The rows fix the order of the criteria: main process, exact trimmed title, title prefix, area,
// then position in the list. A main window of 200 by 180 beats an extension window of 3000 by
// 2000. Among main windows, "Notes" with an area of 90000 beats "Notes 2" with 810000, and "Notes
// 2" with 120000 beats "Untitled" with 800000. In the tie row all three areas are 120000, so the
// first window stays; a later one has to be strictly better to replace it.
INSTANTIATE_TEST_SUITE_P(
    Table, PickPreferredPrimaryWindow,
    testing::Values(
        PrimaryCase{"ExtensionNeverBeatsMainProcess",
                    {window(1, 3000, 2000, 0, "Notes", kExtension), window(2, 200, 180, 0, "x", kMain)},
                    "Notes",
                    2},
        PrimaryCase{"ExactTitleBeatsPrefix",
                    {window(1, 900, 900, 0, "Notes 2", kMain), window(2, 300, 300, 0, "Notes", kMain)},
                    "Notes",
                    2},
        PrimaryCase{"TrimmedTitleCounts",
                    {window(1, 900, 900, 0, "Notes 2", kMain), window(2, 300, 300, 0, " Notes\n", kMain)},
                    "Notes",
                    2},
        PrimaryCase{"PrefixBeatsArea",
                    {window(1, 1000, 800, 0, "Untitled", kMain), window(2, 400, 300, 0, "Notes 2", kMain)},
                    "Notes",
                    2},
        PrimaryCase{"WithoutNameAreaDecides",
                    {window(1, 400, 300, 0, "Notes", kMain), window(2, 1000, 800, 0, "Untitled", kMain)},
                    "",
                    2},
        PrimaryCase{"TieKeepsTheEarlier",
                    {window(1, 400, 300, 0, "Doc", kMain), window(2, 300, 400, 0, "Doc", kMain),
                     window(3, 400, 300, 0, "Doc", kMain)},
                    "Notes",
                    1},
        PrimaryCase{"LaterBetterWindowReplacesAnEarlierBest",
                    {window(1, 100, 100, 0, "a", kMain), window(2, 200, 200, 0, "b", kMain),
                     window(3, 300, 300, 0, "c", kMain)},
                    "Notes",
                    3},
        PrimaryCase{"NoOwnerLosesToMainProcess",
                    {window(1, 3000, 3000, 0, "Notes"), window(2, 10, 10, 0, "", kMain)},
                    "Notes",
                    2}),
    [](const auto& info) { return info.param.name; });

// The result is an optional, and an empty candidate list is the case in which a caller gets
// nothing back.
TEST(PickPreferredPrimaryWindowEdges, EmptyListGivesNone) {
    EXPECT_FALSE(pickPreferredPrimaryWindow({}, "com.n", "Notes"));
}

// The rank is the entry's index in the whole list, not a count of the ranked ones. Window 13
// therefore gets 3, although the two entries just before it are left out of the result. The layer
// bounds agree with the table for isNormalAppWindow: 25 is ranked, 26 and -1 are not.
TEST(CurrentNormalWindowZOrder, CountsEveryEntryButRanksOnlyNormalLayersWithANumber) {
    std::vector<platform::WindowInfo> list(5);
    list[0].id = 10;  // layer 0, rank 0
    list[1].id = 11;
    list[1].layer = 26;  // counted, not ranked
    list[2].id = 0;  // no number
    list[3].id = 13;
    list[3].layer = 25;
    list[4].id = 14;
    list[4].layer = -1;
    const std::map<std::uint32_t, int> expected = {{10, 0}, {13, 3}};
    EXPECT_EQ(currentNormalWindowZOrder(list), expected);
    EXPECT_TRUE(currentNormalWindowZOrder({}).empty());
}

// The dock and accessibility titles are optional because either source may have nothing to offer;
// the resolver then moves on to the next one.
struct OriginalTitleCase {
    std::string name;
    ShareableWindow window;
    std::string appName;
    std::optional<std::string> dockTitle, accessibilityTitle;
    std::string expected;
};

class ResolveOriginalTitle : public testing::TestWithParam<OriginalTitleCase> {};

TEST_P(ResolveOriginalTitle, Resolves) {
    const auto& c = GetParam();
    // The last argument is the text returned when no source yields a title; every row shares it.
    EXPECT_EQ(resolveOriginalTitle(c.window, c.appName, c.dockTitle, c.accessibilityTitle, "Remote Window"),
              c.expected);
}

// A usable own title wins over everything and comes back trimmed. A generic one, matched without
// regard to letter case, gives way to a dock or accessibility title, and a generic dock title is
// skipped as well. The owner's name goes before the passed app name: "Running" is chosen over
// "App". A window without an owner gets no accessibility title. When neither the dock nor
// accessibility offers one, a generic own title is still preferred to the app name Notes.
INSTANTIATE_TEST_SUITE_P(
    Table, ResolveOriginalTitle,
    testing::Values(
        OriginalTitleCase{"OwnTitleTrimmed", window(1, 1, 1, 0, "  Report\n", app("a", 1, "App")), "App", "Dock", "Ax",
                          "Report"},
        OriginalTitleCase{"GenericOwnTakesDock", window(1, 1, 1, 0, "wechatappex", app("a", 1, "App")), "App",
                          " Chats ", std::nullopt, "Chats"},
        OriginalTitleCase{"GenericCaseInsensitive", window(1, 1, 1, 0, "WeChatAppEx Helper", app("a", 1, "App")),
                          "App", std::nullopt, "Ax title", "Ax title"},
        OriginalTitleCase{"GenericDockSkipped", window(1, 1, 1, 0, "", app("a", 1, "Running")), "App", "wechatappex",
                          std::nullopt, "Running"},
        OriginalTitleCase{"UntitledFallsToAppName", window(1, 1, 1, 0, "", app("a", 1, "")), "Notes", std::nullopt,
                          std::nullopt, "Notes"},
        OriginalTitleCase{"NoNameGivesRemoteWindow", window(1, 1, 1, 0, "", app("a", 1, "")), "", std::nullopt,
                          std::nullopt, "Remote Window"},
        OriginalTitleCase{"NoOwnerIgnoresAccessibility", window(1, 1, 1, 0, ""), "", std::nullopt, "Ax",
                          "Remote Window"},
        OriginalTitleCase{"GenericNonEmptyKeptLast", window(1, 1, 1, 0, "wechatappex", app("a", 1, "")), "Notes",
                          std::nullopt, std::nullopt, "wechatappex"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quorvi::app::sharing
