// The three window views over a scripted window list: what each admits, their signatures, and the
// minimised-window bookkeeping of the accessibility view.
#include "app/sharing/HiddenWindowTracker.hpp"
#include "app/sharing/SharedWindowViews.hpp"

#include "SharingFixture.hpp"

#include <limits>

namespace quorvi::app::sharing {
namespace {

using namespace testing_support;

// Scripts a window server, a process list and an accessibility control, then compares what the
// window views report with exact id sets, candidates and signatures. The script is set before
// views() is called, and views() is called again after the script changes. Ids found on screen
// serve as input to the all-desktops view, while the accessibility view takes the caller's records
// map and changes it, so a later snapshot builds on what an earlier one left there.
struct OnScreenCase {
    std::string name;
    platform::WindowInfo window;
    bool visible;
};

// Works on its own copy and returns it, so a table row can alter a field that win has no argument
// for without naming a variable.
platform::WindowInfo with(platform::WindowInfo w, auto change) {
    change(w);
    return w;
}

// The fixture is a gtest Test already, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class OnScreenView : public SharingViewsTest, public ::testing::WithParamInterface<OnScreenCase> {};

TEST_P(OnScreenView, AdmitsByOwnerOpacityLayerAndSize) {
    // The refused owners differ by process, not by window: 200 runs /tmp/proxy, 300 belongs to
    // another user, and kSelfPID is this process. A row chooses among them by the pid of its
    // window.
    processes.setEntries({process(kSelfPID, kUser, kOurExecutable), process(100),
                          process(200, kUser, platform::ExecutableFile{"/tmp/proxy", 8, 4242}), process(300, 65534u)});
    server.setWindows({GetParam().window});
    const auto snap = views().currentOnScreenWindowSnapshot();
    EXPECT_EQ(snap.visibleIDs.contains(GetParam().window.id), GetParam().visible);
    // With a single window in the list, the signature is empty exactly when that window is
    // refused; a refused window must not cause a change of signature.
    EXPECT_EQ(snap.signature.empty(), !GetParam().visible);
}

// Ordered comparisons with NaN are false, so a limit check can let it slip through. The row that
// uses it has a NaN x and an otherwise admissible size, which leaves the bounds test alone to
// refuse it.
constexpr double kNaNBounds = std::numeric_limits<double>::quiet_NaN();

// Two sets of limits are at work. On layer 8 the small popover sizes apply, so 45 x 40 and 60 x 25
// are in; on layer 0 a window needs far more, with 140 x 120 in and 130 or 119 on one side out.
// Opacity is cut between 0.01 and 0.02. The rows below the sizes use 300 x 300, so that size
// cannot be what refuses them.
INSTANTIATE_TEST_SUITE_P(
    Table, OnScreenView,
    ::testing::Values(
        OnScreenCase{"Popover45x30Out", win(1, 100, {0, 0, 45, 30}, 8), false},
        OnScreenCase{"Popover45x40In", win(1, 100, {0, 0, 45, 40}, 8), true},
        OnScreenCase{"Popover60x25In", win(1, 100, {0, 0, 60, 25}, 8), true},
        OnScreenCase{"Popover40x100Out", win(1, 100, {0, 0, 40, 100}, 8), false},
        OnScreenCase{"Popover50x21Out", win(1, 100, {0, 0, 50, 21}, 8), false},
        OnScreenCase{"Layer0Narrow130Out", win(1, 100, {0, 0, 130, 500}), false},
        OnScreenCase{"Layer0Low119Out", win(1, 100, {0, 0, 500, 119}), false},
        OnScreenCase{"Layer0MinimumIn", win(1, 100, {0, 0, 140, 120}), true},
        OnScreenCase{"Layer399In", win(1, 100, {0, 0, 300, 300}, 399), true},
        OnScreenCase{"Layer400Out", win(1, 100, {0, 0, 300, 300}, 400), false},
        OnScreenCase{"NegativeLayerOut", win(1, 100, {0, 0, 300, 300}, -1), false},
        OnScreenCase{"Opacity001Out", with(win(1, 100, {0, 0, 300, 300}), [](auto& w) { w.alpha = 0.01; }), false},
        OnScreenCase{"Opacity002In", with(win(1, 100, {0, 0, 300, 300}), [](auto& w) { w.alpha = 0.02; }), true},
        OnScreenCase{"NotViewableOut", with(win(1, 100, {0, 0, 300, 300}), [](auto& w) { w.viewable = false; }),
                     false},
        OnScreenCase{"NaNBoundsOut", win(1, 100, {kNaNBounds, 0, 300, 300}), false},
        OnScreenCase{"NumberZeroOut", win(0, 100, {0, 0, 300, 300}), false},
        OnScreenCase{"ThisProcessOut", win(1, kSelfPID, {0, 0, 300, 300}), false},
        OnScreenCase{"ProxyOut", win(1, 200, {0, 0, 300, 300}), false},
        OnScreenCase{"OtherUserOut", win(1, 300, {0, 0, 300, 300}), false},
        OnScreenCase{"UnknownOwnerOut", with(win(1, 100, {0, 0, 300, 300}), [](auto& w) { w.pid.reset(); }),
                     false}),
    [](const auto& info) { return info.param.name; });

TEST_F(SharingViewsTest, OnScreenSignatureIsSevenIntegersPerWindowInListOrder) {
    // Fractions are cut towards zero, 10.9 to 10 and -3.7 to -3. Window 7 stays ahead of 5 because
    // the list order is kept, so a mere change of stacking alters the signature. An empty title
    // still contributes its hash, which keeps the blocks at seven integers.
    server.setWindows({win(7, 100, {10.9, -3.7, 300.2, 200.8}, 0, "A"), win(5, 101, {1, 2, 45, 40}, 8, "")});
    const auto snap = views().currentOnScreenWindowSnapshot();
    const Signature expected = {7, 0, 10, -3, 300, 200, SharedWindowViews::titleHash("A"),
                                5, 8, 1,  2,  45,  40,  SharedWindowViews::titleHash("")};
    EXPECT_EQ(snap.signature, expected);
}

// 1e19 lies beyond the signed 64-bit maximum of about 9.2e18, and converting a double that the
// integer type cannot hold is undefined in C++. Such a coordinate becomes 0, while the width and
// height beside it keep their values and the window stays listed.
TEST_F(SharingViewsTest, CoordinatesNoIntegerHoldsEnterSignaturesAsZero) {
    // A client may place its window anywhere X lets it; far-off numbers must not wrap or trap.
    server.setWindows({win(7, 100, {1e19, -1e300, 300, 200}, 0, "A")});
    const auto snap = views().currentOnScreenWindowSnapshot();
    const Signature expected = {7, 0, 0, 0, 300, 200, SharedWindowViews::titleHash("A")};
    EXPECT_EQ(snap.signature, expected);
}

TEST_F(SharingViewsTest, AllDesktopsSplitsOffDesktopAndHiddenCurrentDesktopWindows) {
    // 20 and 21 are the two that should become candidates. The others each have a reason not to:
    // 22 is on screen, 23 is one point too narrow, 24 is on layer 26, 25 belongs to a process
    // outside the map, 26 is fully transparent, and 27 has no desktop.
    auto other = win(20, 100, {0, 0, 400, 300}, 0, "Other");
    other.desktop = 1;
    other.viewable = false;
    auto hidden = win(21, 100, {5, 6, 400, 300}, 0, "Hidden");
    hidden.viewable = false;
    hidden.minimised = true;
    auto visible = win(22, 100, {0, 0, 400, 300});
    auto small = win(23, 100, {0, 0, 199, 300});
    small.desktop = 1;
    auto high = win(24, 100, {0, 0, 400, 300}, 26);
    high.desktop = 1;
    auto notShared = win(25, 101, {0, 0, 400, 300});
    notShared.desktop = 1;
    auto clear = win(26, 100, {0, 0, 400, 300});
    clear.desktop = 1;
    clear.alpha = 0.0;
    auto noDesktop = win(27, 100, {0, 0, 400, 300});
    noDesktop.desktop.reset();
    noDesktop.viewable = false;
    server.setWindows({other, hidden, visible, small, high, notShared, clear, noDesktop});
    auto& v = views();
    const PidBundleMap map = {{100, "App100"}};
    const auto g = v.snapshotSharedCGAllSpacesWindows(map, v.currentOnScreenWindowSnapshot().visibleIDs);
    // The id set is wider than the candidates: small, high, unshared and desktop-less windows are
    // in it, and 22 as well. The transparent 26 is missing even here.
    EXPECT_EQ(g.allWindowIDs, (WindowIDSet{20, 21, 22, 23, 24, 25, 27}));
    EXPECT_TRUE(g.memoryUsageByID.empty());
    EXPECT_EQ(g.offSpaceIDs, WindowIDSet{20});
    ASSERT_EQ(g.offSpaceCandidates.size(), 1u);
    EXPECT_EQ(g.offSpaceCandidates[0], (CGAllSpacesWindowCandidate{20, 100, "App100", {0, 0, 400, 300}, false}));
    ASSERT_EQ(g.currentSpaceCandidates.size(), 1u);
    EXPECT_EQ(g.currentSpaceCandidates[0].windowID, 21u);
    // The other desktop's block comes first and has eight integers, the current desktop's only
    // seven: it lacks the zero after the window number. Both end in the title hash and a zero.
    const Signature expected = {20, 0, 0, 0, 400, 300, SharedWindowViews::titleHash("Other"), 0,
                                21, 5, 6, 400, 300, SharedWindowViews::titleHash("Hidden"), 0};
    EXPECT_EQ(g.signature, expected);
}

TEST_F(SharingViewsTest, AllDesktopsWithoutDesktopsListsWindowsButNoCandidates) {
    auto other = win(20, 100, {0, 0, 400, 300});
    other.desktop = 1;
    other.viewable = false;
    server.setWindows({other});
    // Without desktop information, desktop 1 cannot be told from the current one, so window 20 is
    // listed but put in neither group.
    server.setDesktops(std::nullopt);
    const auto g = views().snapshotSharedCGAllSpacesWindows({{100, "App100"}}, {});
    EXPECT_EQ(g.allWindowIDs, WindowIDSet{20});
    EXPECT_TRUE(g.offSpaceIDs.empty());
    EXPECT_TRUE(g.currentSpaceCandidates.empty());
}

TEST_F(SharingViewsTest, ViewsAndContentAnswerFromOneWindowListPerRefresh) {
    server.setWindows({win(20, 100, {0, 0, 400, 300})});
    auto& v = views();
    // Read after views(), so a list fetched by that call is not counted. The five queries below
    // must then leave the count as it is.
    const int before = server.snapshotCount();
    const auto o = v.currentOnScreenWindowSnapshot();
    MinimizedWindowMap records;
    const BundleWindowMap primaries;
    const BundleCountMap clicks;
    v.snapshotSharedCGAllSpacesWindows({{100, "App100"}}, o.visibleIDs);
    // The last braces hold, in order, the records, the interaction counter, the primary windows
    // and the click counts. The records are changed in place and so cannot be const like the other
    // two maps.
    v.snapshotOpenSharedAXWindows({{100, "App100"}}, {}, true, {records, 0, primaries, clicks});
    v.shareableWindows(false);
    v.normalWindowZOrder();
    EXPECT_EQ(server.snapshotCount(), before);
}

TEST_F(SharingViewsTest, ContentAndRunningApplicationsLeaveOutRefusedOwners) {
    processes.setEntries({process(kSelfPID, kUser, kOurExecutable), process(100),
                          process(200, kUser, platform::ExecutableFile{"/tmp/proxy", 8, 4242}), process(300, 65534u)});
    // The four windows carry the same application name, so the name cannot tell them apart; the
    // owner's process must. Window 4 of process 100 is the one left.
    server.setWindows({win(1, kSelfPID, {0, 0, 400, 300}, 0, "", "quorvi"), win(2, 200, {0, 0, 400, 300}, 0, "", "quorvi"),
                       win(3, 300, {0, 0, 400, 300}, 0, "", "quorvi"), win(4, 100, {0, 0, 400, 300}, 0, "", "quorvi")});
    auto& v = views();
    const auto content = v.shareableWindows(false);
    ASSERT_EQ(content.size(), 1u);
    EXPECT_EQ(content[0].windowID(), 4u);
    ASSERT_TRUE(content[0].owner);
    EXPECT_EQ(content[0].owner->pid, 100);
    ASSERT_EQ(v.runningApplications().size(), 1u);
    EXPECT_EQ(v.runningApplications()[0].pid, 100);
    // A process map naming a refused process still yields nothing of it.
    MinimizedWindowMap records;
    const BundleWindowMap primaries;
    const BundleCountMap clicks;
    // The map is the caller's claim about who is shared. Naming this process, the proxy and
    // another user's process in it must not get round the refusal of those owners.
    const auto a = v.snapshotOpenSharedAXWindows({{kSelfPID, "quorvi"}, {200, "quorvi"}, {300, "quorvi"}}, {}, true,
                                                 {records, 0, primaries, clicks});
    EXPECT_TRUE(a.items.empty());
}

// The accessibility view's minimised windows: a record at first sight, the return tests after.
struct MinimizedCase {
    std::string name;
    // The interaction counter when the record was made and now. The tests by frame, title and
    // focus need the second to be greater; equal values mean that nobody has interacted since.
    std::uint64_t seqAtRecord, seqNow;
    platform::Rect frameNow;
    std::string titleNow;
    bool focused;
    // The application's click counter at the record and now; a preview click needs it to have
    // grown.
    std::uint64_t clicksAtRecord, clicksNow;
    // The application's primary window. It must exist and differ from 30, the minimised window
    // itself, for a preview click to count.
    std::optional<std::uint32_t> primary;
    bool restored;
};

class MinimizedWindows : public SharingViewsTest, public ::testing::WithParamInterface<MinimizedCase> {};

TEST_P(MinimizedWindows, ReturnWhenTheirTestHolds) {
    const auto& c = GetParam();
    auto w = win(30, 100, c.frameNow, 0, c.titleNow, "App100");
    w.minimised = true;
    w.viewable = false;
    auto other = win(31, 100, {0, 0, 400, 300}, 0, "Main");
    server.setWindows({other, w});
    // Focus goes to the main window 31 when the case does not want it on 30, so that focus cannot
    // be what restores the window.
    control.setFocused(c.focused ? std::optional<std::uint32_t>{30} : std::optional<std::uint32_t>{31});
    // A record made beforehand puts the snapshot straight to the return tests; without it, window
    // 30 would just be recorded as newly minimised.
    MinimizedWindowMap records = {{30, MinimizedWindowState{"App100", {100, 100, 400, 300}, "Doc", 0, c.seqAtRecord,
                                                           c.clicksAtRecord}}};
    BundleWindowMap primaries;
    if (c.primary) primaries["App100"] = *c.primary;
    const BundleCountMap clicks = {{"App100", c.clicksNow}};
    std::vector<std::string> logs;
    const auto a = views().snapshotOpenSharedAXWindows({{100, "App100"}}, {}, true, {records, c.seqNow, primaries, clicks},
                                                       [&](const std::string& l) { logs.push_back(l); });
    // A return shows in three places that must agree: the flag is set, the window counts as open,
    // and its record is gone. If the window stays, its record stays too.
    EXPECT_EQ(a.unminimizedAny, c.restored);
    EXPECT_EQ(a.openIDs.contains(30), c.restored);
    EXPECT_EQ(records.contains(30), !c.restored);
    if (c.restored) {
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_TRUE(logs[0].starts_with("unminimized re-presented singleton window win=30 pid=100")) << logs[0];
        // Activated and raised on the host.
        EXPECT_NE(std::ranges::find(control.calls(), std::string("raise 0x1e")), control.calls().end());
    } else {
        // A window that stays minimised must cause no action on the host and no log line.
        EXPECT_TRUE(control.calls().empty());
        EXPECT_TRUE(logs.empty());
    }
}

// Repeats the frame of the record built in the test body. The two must be kept equal, or the
// unchanged cases would look like moves.
const platform::Rect kRecorded{100, 100, 400, 300};

// Moved3Returns has x 103 against 100, a shift of 3 with the counter gone from 1 to 2; a shift of
// 2, or a counter still at 2, leaves the window minimised. An emptied title is not a new title. A
// preview click does without interaction but needs an empty title, a grown click count and another
// primary window. In the last row the counter goes from the maximum to 0, which is not greater, so
// the moved window stays.
INSTANTIATE_TEST_SUITE_P(
    Table, MinimizedWindows,
    ::testing::Values(
        MinimizedCase{"UnchangedStays", 1, 2, kRecorded, "Doc", false, 0, 0, std::nullopt, false},
        MinimizedCase{"Moved2Stays", 1, 2, {102, 100, 400, 300}, "Doc", false, 0, 0, std::nullopt, false},
        MinimizedCase{"Moved3Returns", 1, 2, {103, 100, 400, 300}, "Doc", false, 0, 0, std::nullopt, true},
        MinimizedCase{"Resized3Returns", 1, 2, {100, 100, 400, 303}, "Doc", false, 0, 0, std::nullopt, true},
        MinimizedCase{"Moved3WithoutInteractionStays", 2, 2, {103, 100, 400, 300}, "Doc", false, 0, 0, std::nullopt,
                      false},
        MinimizedCase{"RetitledReturns", 1, 2, kRecorded, "Doc 2", false, 0, 0, std::nullopt, true},
        MinimizedCase{"RetitledWithoutInteractionStays", 2, 2, kRecorded, "Doc 2", false, 0, 0, std::nullopt, false},
        MinimizedCase{"TitleGoneStays", 1, 2, kRecorded, "", false, 0, 0, std::nullopt, false},
        MinimizedCase{"FocusedAfterInteractionReturns", 1, 2, kRecorded, "Doc", true, 0, 0, std::nullopt, true},
        MinimizedCase{"FocusedWithoutInteractionStays", 2, 2, kRecorded, "Doc", true, 0, 0, std::nullopt, false},
        MinimizedCase{"PreviewClickReturnsWithoutInteraction", 2, 2, kRecorded, "", false, 0, 1, 31u, true},
        MinimizedCase{"PreviewClickNeedsAnotherPrimary", 2, 2, kRecorded, "", false, 0, 1, 30u, false},
        MinimizedCase{"PreviewClickNeedsAPrimary", 2, 2, kRecorded, "", false, 0, 1, std::nullopt, false},
        MinimizedCase{"PreviewClickNeedsAClickSince", 2, 2, kRecorded, "", false, 1, 1, 31u, false},
        MinimizedCase{"PreviewClickNeedsAPreviewTitle", 2, 2, kRecorded, "Doc", false, 0, 1, 31u, false},
        MinimizedCase{"InteractionCounterWrapsAsNumbers", std::numeric_limits<std::uint64_t>::max(), 0,
                      {103, 100, 400, 300}, "Doc", false, 0, 0, std::nullopt, false}),
    [](const auto& info) { return info.param.name; });

// The limit itself is still no change: 104096 and 95904 are exactly 4096 from 100000, 104097 and
// 95903 are 4097 away. A figure of 0 does not restore either, although it is 100000 away.
TEST(MinimizedMemoryFigures, ChangeBeyond4096BytesAfterInteractionRestores) {
    const MinimizedWindowState record{"b", {0, 0, 400, 300}, "t", 100000, 1, 0};
    MinimizedContext context;
    context.interactionSeq = 2;
    for (const auto& [now, restored] : std::vector<std::pair<std::int64_t, bool>>{
             {104096, false}, {104097, true}, {95903, true}, {95904, false}, {0, false}}) {
        // Frame and title equal those of the record, and the counter has risen from 1 to 2, so the
        // memory figure alone decides.
        MinimizedObservation o{30u, {0, 0, 400, 300}, "t", now, ""};
        EXPECT_EQ(minimizedWindowReturns(record, o, context).restore, restored) << now;
    }
}

TEST_F(SharingViewsTest, MinimizedWindowsAreRecordedWithTheCountersThenPrunedOnceNoLongerMinimized) {
    auto w = win(30, 100, {1, 2, 400, 300}, 0, "Doc");
    w.minimised = true;
    server.setWindows({w});
    MinimizedWindowMap records = {{99, MinimizedWindowState{}}};  // a window gone since
    const BundleWindowMap primaries;
    const BundleCountMap clicks = {{"App100", 5}};
    auto a = views().snapshotOpenSharedAXWindows({{100, "App100"}}, {}, true, {records, 7, primaries, clicks});
    ASSERT_EQ(records.size(), 1u);
    const auto& r = records.at(30);
    EXPECT_EQ(r.bundleID, "App100");
    EXPECT_EQ(r.lastFrame, (platform::Rect{1, 2, 400, 300}));
    EXPECT_EQ(r.lastTitle, "Doc");
    // The counters 7 and 5 are stored as they stand at first sight; later snapshots compare
    // against them, so an interaction before the minimising cannot bring the window back.
    EXPECT_EQ(r.minimizedAtInteractionSeq, 7u);
    EXPECT_EQ(r.minimizedAtContentClickSeq, 5u);
    EXPECT_FALSE(a.openIDs.contains(30));
    // A minimised window enters with its number negated, then its title hash and a zero, so it
    // cannot be mistaken for the same window when open.
    EXPECT_EQ(a.signature, (Signature{-30, SharedWindowViews::titleHash("Doc"), 0}));

    // Un-minimised on the host: open again, the record dropped.
    w.minimised = false;
    server.setWindows({w});
    a = views().snapshotOpenSharedAXWindows({{100, "App100"}}, {}, true, {records, 7, primaries, clicks});
    EXPECT_TRUE(records.empty());
    EXPECT_TRUE(a.openIDs.contains(30));
    // The window was reopened on the host and not by one of the return tests, so it is open
    // without the flag being set.
    EXPECT_FALSE(a.unminimizedAny);
}

TEST_F(SharingViewsTest, WithoutTrustOrProcessesNothingIsReadOrChanged) {
    auto w = win(30, 100, {1, 2, 400, 300});
    w.minimised = true;
    server.setWindows({w});
    MinimizedWindowMap records = {{99, MinimizedWindowState{}}};
    const BundleWindowMap primaries;
    const BundleCountMap clicks;
    // Neither call may touch the records: 99 is not pruned although no such window exists, and the
    // minimised 30 is not added. Pruning on a snapshot that could read nothing would throw away
    // the counters kept for windows still minimised.
    EXPECT_TRUE(views().snapshotOpenSharedAXWindows({{100, "b"}}, {}, false, {records, 0, primaries, clicks}).items.empty());
    EXPECT_TRUE(views().snapshotOpenSharedAXWindows({}, {}, true, {records, 0, primaries, clicks}).items.empty());
    EXPECT_EQ(records.size(), 1u);
    EXPECT_TRUE(records.contains(99));
}

TEST_F(SharingViewsTest, MinimizedWindowsWithoutNumbersGetSyntheticKeysInOrderEverySnapshot) {
    auto a = win(0, 100, {0, 0, 400, 300}, 0, "A");
    a.minimised = true;
    auto b = win(0, 100, {0, 0, 500, 300}, 0, "B");
    b.minimised = true;
    server.setWindows({a, b});
    // Lives outside the loop, so the second pass meets the records of the first. Keys are handed
    // out anew from 0x7f000001 in list order; if numbering went on from pass to pass, A and B
    // would lose their records and be recorded afresh under other keys.
    MinimizedWindowMap records;
    const BundleWindowMap primaries;
    const BundleCountMap clicks;
    for (int pass = 0; pass < 2; ++pass) {
        views().snapshotOpenSharedAXWindows({{100, "b"}}, {}, true, {records, 0, primaries, clicks});
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records.at(0x7f000001).lastTitle, "A");
        EXPECT_EQ(records.at(0x7f000002).lastTitle, "B");
    }
}

TEST_F(SharingViewsTest, OpenWindowsBelow200x180AreSkippedAndStandardOnesMarked) {
    auto dialog = win(40, 100, {0, 0, 300, 200}, 0, "Dialog");
    dialog.type = platform::WindowType::dialog;
    auto plain = win(41, 100, {0, 0, 300, 200}, 0, "Plain");
    // One point too narrow; its height of 500 does not make up for that.
    auto tiny = win(42, 100, {0, 0, 199, 500}, 0, "Tiny");
    server.setWindows({dialog, plain, tiny});
    MinimizedWindowMap records;
    const BundleWindowMap primaries;
    const BundleCountMap clicks;
    const auto a = views().snapshotOpenSharedAXWindows({{100, "b"}}, {}, true, {records, 0, primaries, clicks});
    EXPECT_EQ(a.openIDs, (WindowIDSet{40, 41}));
    EXPECT_EQ(a.standardIDs, WindowIDSet{40});
    // Six integers for each open window: number, x, y, width, height and 1 or 0 for standard. The
    // dialog and the plain window have the same frame, so number and mark are what sets them
    // apart.
    EXPECT_EQ(a.signature, (Signature{40, 0, 0, 300, 200, 1, 41, 0, 0, 300, 200, 0}));
}

}  // namespace
}  // namespace quorvi::app::sharing
