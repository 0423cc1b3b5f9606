// Stopped windows in the pass: pruned to present windows, back on a visible change, on focus after
// an interaction, on a preview click, or once in front after having been seen behind.
#include "app/sharing/HiddenWindowTracker.hpp"

#include <gtest/gtest.h>

namespace quorvi::app::sharing {
namespace {

// Process 100 is the one the tests map to com.n. The application name given here matters as well:
// a window titled "Notes" is treated like one without a title of its own.
ShareableWindow shared(std::uint32_t id, platform::Rect frame, std::string title = "Doc", std::int32_t pid = 100) {
    ShareableWindow w;
    w.info.id = id;
    w.info.bounds = frame;
    w.info.title = std::move(title);
    w.owner = OwningApplication{"com.n", pid, "Notes"};
    return w;
}

// Large enough to count as a normal window when the stacking order is judged, unlike the 100 x 100
// frame used in one row of the table.
const platform::Rect kFrame{100, 100, 400, 300};

// The constructor supplies defaults from interactionSeq onwards, so a row lists only the values up
// to the last one it needs. seenBehindAfter is checked only for windows that stay stopped.
struct SuppressedCase {
    SuppressedCase(std::string name, SuppressedWindowState state, ShareableWindow window, std::uint64_t interactionSeq = 0,
                   std::uint64_t clicks = 0, std::optional<std::uint32_t> primary = {},
                   std::optional<std::uint32_t> focused = {}, std::map<std::uint32_t, int> ranks = {},
                   bool returned = false, bool seenBehindAfter = false)
        : name(std::move(name)), state(std::move(state)), window(std::move(window)), interactionSeq(interactionSeq),
          clicks(clicks), primary(primary), focused(focused), ranks(std::move(ranks)), returned(returned),
          seenBehindAfter(seenBehindAfter) {}
    std::string name;
    SuppressedWindowState state;
    ShareableWindow window;
    // Compared with the number in the record, which stopped() sets to 1 by default: 2 means there
    // was input after the stop, 1 or 0 means there was none.
    std::uint64_t interactionSeq = 0;
    // Works the same way for clicks in the application's content: 1 against a recorded 0 is a
    // click since the stop, 1 against 1 is not.
    std::uint64_t clicks = 0;
    std::optional<std::uint32_t> primary;
    std::optional<std::uint32_t> focused;
    std::map<std::uint32_t, int> ranks;  // the stopped window is 5, the application's other one 6
    bool returned = false;
    bool seenBehindAfter = false;
};

// seenBehind comes last here because few rows set it, although it is the second field of the
// record. Take care with the order when adding an argument.
SuppressedWindowState stopped(platform::Rect frame = kFrame, std::string title = "Doc", std::uint64_t seq = 1,
                              std::uint64_t clicks = 0, bool seenBehind = false) {
    return SuppressedWindowState{"com.n", seenBehind, frame, std::move(title), 0, seq, clicks};
}

class SuppressedWindows : public ::testing::TestWithParam<SuppressedCase> {};

TEST_P(SuppressedWindows, ReturnOrStay) {
    const auto& c = GetParam();
    // Window 6 is the application's other window. It serves as the rival for focus, for the
    // primary place and in the stacking order.
    const std::vector<ShareableWindow> content = {c.window, shared(6, {0, 0, 800, 600}, "Main")};
    const PidBundleMap map = {{100, "com.n"}};
    const std::set<std::string> sharedIDs = {"com.n"};
    const std::map<std::uint32_t, std::int64_t> memory;
    // Both windows are listed as present, so no row loses its record by pruning, and a missing
    // record always means that the window came back.
    const WindowIDSet present = {5, 6}, none;
    BundleWindowMap primaries;
    if (c.primary) primaries["com.n"] = *c.primary;
    const BundleCountMap clicks = {{"com.n", c.clicks}};
    int focusAsks = 0;
    SuppressionPass pass{content, map, sharedIDs, memory, present, none, none, c.interactionSeq, primaries, clicks,
                         [&] { return c.ranks; },
                         [&](std::int32_t) {
                             ++focusAsks;
                             return c.focused;
                         }};
    SuppressedWindowMap suppressed = {{5, c.state}};
    const auto back = representSuppressedWindows(suppressed, pass);
    EXPECT_EQ(!back.empty(), c.returned);
    EXPECT_EQ(suppressed.contains(5), !c.returned);
    // Asking for the focused window is limited to one query in a pass, and rows that are decided
    // without it may ask none.
    EXPECT_LE(focusAsks, 1);
    if (!c.returned) {
        EXPECT_EQ(suppressed.at(5).seenBehindActiveWindow, c.seenBehindAfter);
        if (c.seenBehindAfter) {
            EXPECT_EQ(suppressed.at(5).lastFrame, c.window.frame());
        }
    }
}

// A lower rank is nearer the front: here window 5 is behind window 6, and in kInFront it is the
// other way round.
const std::map<std::uint32_t, int> kBehind = {{5, 3}, {6, 1}};
const std::map<std::uint32_t, int> kInFront = {{5, 1}, {6, 3}};

// A frame shifted by 3 points brings the window back, 2 points do not. Focus counts only with
// input since the stop. A preview click needs a new click, another window as primary and a window
// with no title of its own. Coming to the front counts only after the window was seen behind: the
// first sighting sets the flag, a later pass with rank 1 against 3 returns it, and a window
// without a rank or too small to be normal keeps its flag and stays.
INSTANTIATE_TEST_SUITE_P(
    Table, SuppressedWindows,
    ::testing::Values(
        SuppressedCase{"UnchangedStays", stopped(), shared(5, kFrame)},
        SuppressedCase{"Moved3ReturnsWithoutInteraction", stopped(), shared(5, {103, 100, 400, 300}), 0, 0, {}, {}, {},
                       true},
        SuppressedCase{"Moved2Stays", stopped(), shared(5, {102, 100, 400, 300})},
        SuppressedCase{"UnlistedWhenStoppedDoesNotReturnByMoving", stopped(platform::Rect{}),
                       shared(5, {300, 300, 400, 300})},
        SuppressedCase{"RetitledReturns", stopped(), shared(5, kFrame, "Doc 2"), 0, 0, {}, {}, {}, true},
        SuppressedCase{"TitleGoneStays", stopped(), shared(5, kFrame, "")},
        SuppressedCase{"FocusedAfterInteractionReturns", stopped(), shared(5, kFrame), 2, 0, {}, 5u, {}, true},
        SuppressedCase{"FocusedWithoutInteractionStays", stopped(), shared(5, kFrame), 1, 0, {}, 5u},
        SuppressedCase{"OtherFocusedStays", stopped(), shared(5, kFrame), 2, 0, {}, 6u},
        SuppressedCase{"PreviewClickReturns", stopped(kFrame, "", 1, 0), shared(5, kFrame, ""), 1, 1, 6u, {}, {}, true},
        SuppressedCase{"AppNamedWindowIsPreviewLike", stopped(kFrame, "Notes", 1, 0), shared(5, kFrame, "Notes"), 1, 1,
                       6u, {}, {}, true},
        SuppressedCase{"PreviewClickNeedsOtherPrimary", stopped(kFrame, "", 1, 0), shared(5, kFrame, ""), 1, 1, 5u},
        SuppressedCase{"PreviewClickNeedsClickSince", stopped(kFrame, "", 1, 1), shared(5, kFrame, ""), 1, 1, 6u},
        SuppressedCase{"SeenBehindIsRecorded", stopped(), shared(5, kFrame), 1, 0, {}, {}, kBehind, false, true},
        SuppressedCase{"InFrontAfterSeenBehindReturns", stopped(kFrame, "Doc", 1, 0, true), shared(5, kFrame), 1, 0,
                       {}, {}, kInFront, true},
        SuppressedCase{"InFrontNeverSeenBehindStays", stopped(), shared(5, kFrame), 1, 0, {}, {}, kInFront},
        SuppressedCase{"UnrankedStays", stopped(kFrame, "Doc", 1, 0, true), shared(5, kFrame), 1, 0, {}, {},
                       {{6, 1}}, false, true},
        SuppressedCase{"SmallWindowIsNoNormalAndStays", stopped({0, 0, 100, 100}, "Doc", 1, 0, true),
                       shared(5, {0, 0, 100, 100}), 1, 0, {}, {}, kInFront, false, true}),
    [](const auto& info) { return info.param.name; });

TEST(SuppressedWindowsPruning, KeepOnlyPresentWindowsAndAskNothingWhenNoneIsLeft) {
    const std::vector<ShareableWindow> content;
    const PidBundleMap map;
    const std::set<std::string> sharedIDs;
    const std::map<std::uint32_t, std::int64_t> memory;
    const WindowIDSet present = {7}, none;
    const BundleWindowMap primaries;
    const BundleCountMap clicks;
    int rankAsks = 0;
    SuppressionPass pass{content, map, sharedIDs, memory, present, none, none, 0, primaries, clicks,
                         [&] {
                             ++rankAsks;
                             return std::map<std::uint32_t, int>{};
                         },
                         {}};
    // Only 7 is in the present set, so the record of 5 is pruned and must not be reported as a
    // window coming back.
    SuppressedWindowMap suppressed = {{5, stopped()}, {7, stopped()}};
    // 7 is known open (another desktop, say) but not in the content: kept unchanged.
    EXPECT_TRUE(representSuppressedWindows(suppressed, pass).empty());
    EXPECT_EQ(suppressed.size(), 1u);
    EXPECT_TRUE(suppressed.contains(7));
    // One record was left after pruning, so the stacking order was still needed and was asked for
    // once.
    EXPECT_EQ(rankAsks, 1);
    const WindowIDSet nothing;
    // Takes over the counting callback of the first pass, so rankAsks goes on from 1. With nothing
    // present the last record is pruned first, and the count staying at 1 shows that the order is
    // not queried for an empty map.
    SuppressionPass gone{content, map, sharedIDs, memory, nothing, none, none, 0, primaries, clicks, pass.normalWindowZOrder, {}};
    EXPECT_TRUE(representSuppressedWindows(suppressed, gone).empty());
    EXPECT_TRUE(suppressed.empty());
    EXPECT_EQ(rankAsks, 1);
}

TEST(SuppressedMemoryFigures, ChangeBeyond4096BytesAfterInteractionReturns) {
    // Measured against a record of 100000: 104096 differs by exactly 4096 and stays, 104097
    // returns, but only with input after the stop at 1. A figure of 0 differs by far more and
    // still stays, so it is not taken as a change.
    for (const auto& [now, seq, returned] : std::vector<std::tuple<std::int64_t, std::uint64_t, bool>>{
             {104096, 2, false}, {104097, 2, true}, {104097, 1, false}, {0, 2, false}}) {
        const std::vector<ShareableWindow> content = {shared(5, kFrame)};
        const PidBundleMap map = {{100, "com.n"}};
        const std::set<std::string> sharedIDs = {"com.n"};
        const std::map<std::uint32_t, std::int64_t> memory = {{5, now}};
        const WindowIDSet present = {5}, none;
        const BundleWindowMap primaries;
        const BundleCountMap clicks;
        // Both queries are left empty and the frame and title match the record, which leaves the
        // memory figure as the only thing that can bring the window back.
        SuppressionPass pass{content, map, sharedIDs, memory, present, none, none, seq, primaries, clicks, {}, {}};
        auto state = stopped();
        state.lastMemoryUsage = 100000;
        SuppressedWindowMap suppressed = {{5, state}};
        EXPECT_EQ(representSuppressedWindows(suppressed, pass).size(), returned ? 1u : 0u) << now << " " << seq;
    }
}

}  // namespace
}  // namespace quorvi::app::sharing

namespace quorvi::app::sharing {
namespace {

TEST(SuppressedRecord, TakesTheListedWindowAndTheCountersNow) {
    const auto w = shared(5, {1, 2, 400, 300}, "Doc");
    // Two applications with different counts make sure that the record takes the count of its own
    // application, 4, and not the 9 of the other.
    const BundleCountMap clicks = {{"com.n", 4}, {"com.other", 9}};
    const auto s = suppressedRecordFor(&w, "com.n", 8192, 7, clicks);
    EXPECT_EQ(s.bundleID, "com.n");
    EXPECT_FALSE(s.seenBehindActiveWindow);
    EXPECT_EQ(s.lastFrame, (platform::Rect{1, 2, 400, 300}));
    EXPECT_EQ(s.lastTitle, "Doc");
    EXPECT_EQ(s.lastMemoryUsage, 8192);
    EXPECT_EQ(s.suppressedAtInteractionSeq, 7u);
    EXPECT_EQ(s.suppressedAtContentClickSeq, 4u);
    // A window the last pass did not list: zero frame (it cannot come back by moving), no title.
    const auto unlisted = suppressedRecordFor(nullptr, "", -1, 7, clicks);
    EXPECT_EQ(unlisted.lastFrame, platform::Rect{});
    EXPECT_TRUE(unlisted.lastTitle.empty());
    EXPECT_EQ(unlisted.lastMemoryUsage, 0);
    EXPECT_EQ(unlisted.suppressedAtContentClickSeq, 0u);
}

TEST(SharingAnAppAgain, DropsItsRecordsAndThoseOfNoKnownApplication) {
    const auto stoppedOf = [](std::string bundle) {
        SuppressedWindowState state;
        state.bundleID = std::move(bundle);
        return state;
    };
    const auto minimisedOf = [](std::string bundle) {
        MinimizedWindowState state;
        state.bundleID = std::move(bundle);
        return state;
    };
    // Each map holds a record of the application being shared again, one of another application
    // and one with no known application, so that the two maps can be compared.
    SuppressedWindowMap suppressed = {{1, stoppedOf("com.n")}, {2, stoppedOf("")}, {3, stoppedOf("com.other")}};
    MinimizedWindowMap minimized = {{4, minimisedOf("com.n")}, {5, minimisedOf("com.other")}, {6, minimisedOf("")}};
    dropHiddenRecordsForSharedApp("com.n", suppressed, minimized);
    EXPECT_EQ(suppressed.size(), 1u);
    EXPECT_TRUE(suppressed.contains(3));
    // The maps are treated differently. Among the stopped windows the record without a known
    // application is dropped along with that of com.n; among the minimised ones it is kept, and
    // only record 4 goes.
    EXPECT_EQ(minimized.size(), 2u);
    EXPECT_TRUE(minimized.contains(5) && minimized.contains(6));
}

}  // namespace
}  // namespace quorvi::app::sharing
