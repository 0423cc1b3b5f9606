// The topology build over classified windows: kinds and parents, popover anchors, positions of
// the visible content, the desktop's record and the order of the list.
#include "app/sharing/WindowTopologyBuilder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvi::app {
namespace {

// Windows share "app.a" unless a test says otherwise, so by default they can become parent and
// child of one another through that app's primary.
TopologyWindow normal(std::uint32_t id, platform::Rect frame, std::string app = "app.a") {
    return {.id = id, .frame = frame, .normal = true, .appKey = std::move(app), .title = "w" + std::to_string(id),
            .iconB64 = std::nullopt};
}
// Differs from normal() by the cleared flag, which is what makes the builder treat the window as a
// popover. The shared default app matters too, because a popover is anchored only to windows of
// its own app.
TopologyWindow popover(std::uint32_t id, platform::Rect frame, std::string app = "app.a") {
    return {.id = id, .frame = frame, .normal = false, .appKey = std::move(app), .title = "p" + std::to_string(id),
            .iconB64 = std::nullopt};
}

// Each member has a default so that a row can name just the inputs it needs. Designated
// initializers must follow the declaration order, so moving a member here breaks the rows. The
// primaries go from app key to window id; insets and cropped sizes are keyed by window id.
struct Case {
    const char* name;
    std::vector<TopologyWindow> windows{};
    std::map<std::string, std::uint32_t> primaries{};
    std::unordered_map<std::uint32_t, platform::Point> insets{};
    std::unordered_map<std::uint32_t, TopologySize> cropped{};
    std::uint32_t lastInteracted = 0;
    WindowRankTable ranks{};
    // Expected (id, parent, kind, rel_x, rel_y, width, height) in list order.
    std::vector<std::tuple<std::uint32_t, std::uint32_t, int, float, float, float, float>> expected{};
};

class WindowTopologyEdges : public ::testing::TestWithParam<Case> {};

TEST_P(WindowTopologyEdges, BuildsKindsParentsAndPositions) {
    const Case& c = GetParam();
    TopologyContext context;
    // The context holds pointers, not copies. They point into the test parameter, which outlives
    // the build.
    context.primaryWindowByBundle = &c.primaries;
    context.contentInsets = &c.insets;
    context.croppedSizes = &c.cropped;
    context.lastInteractedWindowID = c.lastInteracted;
    const auto items = buildWindowTopology(c.windows, context, [&] { return c.ranks; });
    // Must stop the test on a mismatch, because the loop indexes the expected list by the position
    // of the result.
    ASSERT_EQ(items.size(), c.expected.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& [id, parent, kind, x, y, w, h] = c.expected[i];
        SCOPED_TRACE("record " + std::to_string(i));
        EXPECT_EQ(items[i].window_id, id);
        EXPECT_EQ(items[i].parent_window_id, parent);
        EXPECT_EQ(items[i].kind, kind);
        // Exact comparison of floats is fine here: the coordinates are whole numbers small enough
        // for a float to hold exactly.
        EXPECT_EQ(items[i].rel_x, x);
        EXPECT_EQ(items[i].rel_y, y);
        EXPECT_EQ(items[i].width, w);
        EXPECT_EQ(items[i].height, h);
    }
}

// The offsets expected in the table are measured from this origin of 100, 40 wherever window 10 is
// the parent.
const platform::Rect kMain{100, 40, 800, 600};

// Kind 0 is a window without a parent, 1 a child of its app's primary, 2 a popover. Positions are
// the window's origin plus its inset, measured from the parent: in the inset row 110 + 10 - 100 =
// 20 and 52 + 12 - 40 = 24, while the cropped size replaces 340 by 240. A parent that is not in
// the list is still named, with position 0, 0. Records are sorted by id as unsigned numbers; read
// as signed, 0x80000001 would be negative and come first.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowTopologyEdges,
    ::testing::Values(
        Case{.name = "empty", .windows = {}, .expected = {}},
        Case{.name = "no_primary_recorded",
             .windows = {normal(7, {0, 0, 400, 300}), normal(3, {500, 0, 400, 300})},
             .expected = {{3, 0, 0, 0, 0, 400, 300}, {7, 0, 0, 0, 0, 400, 300}}},
        Case{.name = "primary_and_child",
             .windows = {normal(10, kMain), normal(11, {150, 90, 400, 300})},
             .primaries = {{"app.a", 10}},
             .expected = {{10, 0, 0, 0, 0, 800, 600}, {11, 10, 1, 50, 50, 400, 300}}},
        Case{.name = "lone_popover_is_its_own_parent_at_its_inset",
             .windows = {popover(20, {300, 300, 120, 80})},
             .insets = {{20, {6, 4}}},
             .expected = {{20, 20, 2, 6, 4, 120, 80}}},
        Case{.name = "lone_popover_without_inset",
             .windows = {popover(20, {300, 300, 120, 80})},
             .expected = {{20, 20, 2, 0, 0, 120, 80}}},
        // The popover's origin 120 points right of the last-interacted window: within 140.
        Case{.name = "last_interacted_anchors_within_140",
             .windows = {normal(10, kMain), normal(12, {2000, 40, 800, 600}), popover(30, {1020, 100, 50, 50})},
             .primaries = {{"app.a", 12}},
             .lastInteracted = 10,
             .ranks = {{12, 1}, {10, 2}},
             .expected = {{10, 12, 1, -1900, 0, 800, 600}, {12, 0, 0, 0, 0, 800, 600}, {30, 10, 2, 920, 60, 50, 50}}},
        // The same offset from a window that was not interacted with is beyond 80: the popover
        // falls back to the last-interacted window (a candidate) rather than the near one.
        Case{.name = "other_candidate_not_within_80",
             .windows = {normal(10, kMain), normal(12, {3000, 40, 800, 600}), popover(30, {3920, 100, 50, 50})},
             .primaries = {{"app.a", 10}},
             .lastInteracted = 10,
             .ranks = {{12, 1}, {10, 2}},
             .expected = {{10, 0, 0, 0, 0, 800, 600}, {12, 10, 1, 2900, 0, 800, 600}, {30, 10, 2, 3820, 60, 50, 50}}},
        Case{.name = "far_popover_without_interaction_goes_to_primary",
             .windows = {normal(10, kMain), normal(12, {1000, 40, 800, 600}), popover(30, {5000, 5000, 50, 50})},
             .primaries = {{"app.a", 12}},
             .expected = {{10, 12, 1, -900, 0, 800, 600}, {12, 0, 0, 0, 0, 800, 600}, {30, 12, 2, 4000, 4960, 50, 50}}},
        Case{.name = "far_popover_without_primary_is_its_own",
             .windows = {normal(10, kMain), popover(30, {5000, 5000, 50, 50})},
             .expected = {{10, 0, 0, 0, 0, 800, 600}, {30, 30, 2, 0, 0, 50, 50}}},
        Case{.name = "smaller_rank_wins",
             .windows = {normal(10, kMain), normal(11, {150, 90, 800, 600}), popover(30, {400, 400, 50, 50})},
             .primaries = {{"app.a", 10}},
             .ranks = {{10, 5}, {11, 2}},
             .expected = {{10, 0, 0, 0, 0, 800, 600}, {11, 10, 1, 50, 50, 800, 600}, {30, 11, 2, 250, 310, 50, 50}}},
        Case{.name = "unranked_loses_to_ranked",
             .windows = {normal(11, {150, 90, 800, 600}), normal(10, kMain), popover(30, {400, 400, 50, 50})},
             .primaries = {{"app.a", 10}},
             .ranks = {{10, 9}},
             .expected = {{10, 0, 0, 0, 0, 800, 600}, {11, 10, 1, 50, 50, 800, 600}, {30, 10, 2, 300, 360, 50, 50}}},
        Case{.name = "equal_ranks_keep_input_order",
             .windows = {normal(11, {150, 90, 800, 600}), normal(10, kMain), popover(30, {400, 400, 50, 50})},
             .primaries = {{"app.a", 10}},
             .expected = {{10, 0, 0, 0, 0, 800, 600}, {11, 10, 1, 50, 50, 800, 600}, {30, 11, 2, 250, 310, 50, 50}}},
        Case{.name = "popover_of_another_app_is_not_anchored_here",
             .windows = {normal(10, kMain), popover(30, {400, 400, 50, 50}, "app.b")},
             .primaries = {{"app.a", 10}},
             .expected = {{10, 0, 0, 0, 0, 800, 600}, {30, 30, 2, 0, 0, 50, 50}}},
        Case{.name = "inset_and_cropped_size",
             .windows = {normal(1, {100, 40, 800, 600}), normal(2, {110, 52, 340, 240})},
             .primaries = {{"app.a", 1}},
             .insets = {{2, {10, 12}}},
             .cropped = {{2, {300, 200}}},
             .expected = {{1, 0, 0, 0, 0, 800, 600}, {2, 1, 1, 20, 24, 300, 200}}},
        Case{.name = "parent_missing_uses_own_origin",
             .windows = {normal(2, {110, 52, 340, 240})},
             .primaries = {{"app.a", 99}},
             .expected = {{2, 99, 1, 0, 0, 340, 240}}},
        Case{.name = "ids_ordered_unsigned",
             .windows = {normal(0x80000001u, {0, 0, 400, 300}, "x"), normal(5, {0, 0, 400, 300}, "y"),
                         normal(0x7FFFFFFFu, {0, 0, 400, 300}, "z")},
             .expected = {{5, 0, 0, 0, 0, 400, 300},
                          {0x7FFFFFFFu, 0, 0, 0, 0, 400, 300},
                          {0x80000001u, 0, 0, 0, 0, 400, 300}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The anchor on its own: the last-interacted candidate is tried first with 140 points of margin,
// then every candidate front to back with 80.
TEST(WindowTopologyBuilder, PopoverAnchorMargins) {
    // With the origin at 0 and a width of 400, this window ends at x 400; the second one runs from
    // 1000 to 1400. The rows below are measured from these edges.
    const auto a = normal(1, {0, 0, 400, 300});
    const auto b = normal(2, {1000, 0, 400, 300});
    const std::vector<const TopologyWindow*> candidates{&a, &b};
    // The second window is in front, although it comes later in the candidate list, so a row that
    // fits both shows that rank decides and not list order.
    const WindowRankTable ranks{{2, 0}, {1, 1}};
    struct Row {
        const char* name;
        platform::Rect popover;
        std::uint32_t lastInteracted;
        std::uint32_t expected;
    };
    // 99 is the fallback passed in. An x of 520 lies 120 past the first window: inside the margin
    // of 140 when it was interacted with, outside 80 otherwise. A popover may match by its origin
    // or its centre: at -200 with width 300 the origin is too far out, but the centre at -50 is
    // within 80. The wide one has its origin 40 past the first window and its centre at 940, 60
    // short of the second, so both fit and the front one wins. An interacted candidate is also the
    // choice when no margin matches, as in the 1520 row.
    for (const Row& row : std::vector<Row>{
             {"right_of_a_by_120_interacted", {520, 10, 30, 30}, 1, 1},
             {"right_of_a_by_120_not_interacted", {520, 10, 30, 30}, 0, 99},
             {"right_of_a_by_60", {460, 10, 30, 30}, 0, 1},
             {"right_of_b_by_120_a_interacted", {1520, 10, 30, 30}, 1, 1},
             {"inside_both_grown_front_wins", {440, 10, 1000, 30}, 0, 2},
             {"centre_inside_only", {-200, 100, 300, 40}, 0, 1},
             {"far_no_interaction", {5000, 5000, 30, 30}, 0, 99},
             {"interacted_not_a_candidate", {5000, 5000, 30, 30}, 7, 99}}) {
        EXPECT_EQ(resolvePopoverAnchorID(row.popover, candidates, 99, ranks, row.lastInteracted), row.expected)
            << row.name;
    }
    // Window 1 is given as last interacted, but it is not among the candidates, so it cannot be
    // chosen.
    EXPECT_EQ(resolvePopoverAnchorID({0, 0, 10, 10}, {}, 42, ranks, 1), 42u) << "no candidates: the fallback";
}

TEST(WindowTopologyBuilder, DesktopRecordHasNoIconAndSortsAmongWindows) {
    std::map<std::string, std::uint32_t> primaries;
    TopologyContext context;
    context.primaryWindowByBundle = &primaries;
    // Setting a desktop size adds a record for the desktop itself, which is why two windows give
    // three items.
    context.desktopSize = TopologySize{2560, 1440};
    context.desktopTitle = "Remote Desktop - host";
    // The id is picked to sort after kFullDesktopWindowID while 4 sorts before it, so the desktop
    // has to land in the middle instead of being put at either end.
    auto high = normal(0x7FFFFF10u, kMain, "b");
    high.iconB64 = "aWNvbg==";
    const std::vector<TopologyWindow> windows{high, normal(4, kMain)};
    // No rank source is needed, as both windows are normal and ranks are read only for popovers.
    const auto items = buildWindowTopology(windows, context, nullptr);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].window_id, 4u);
    const auto& desktop = items[1];
    EXPECT_EQ(desktop.window_id, kFullDesktopWindowID);
    EXPECT_EQ(desktop.kind, 0);
    EXPECT_EQ(desktop.parent_window_id, 0u);
    EXPECT_EQ(desktop.width, 2560.0f);
    EXPECT_EQ(desktop.height, 1440.0f);
    EXPECT_EQ(desktop.title, "Remote Desktop - host");
    EXPECT_FALSE(desktop.icon_png_b64);
    EXPECT_EQ(items[2].icon_png_b64, "aWNvbg==");
    // A span over the single record encodes it as a list of one. The missing icon has to leave its
    // key out of the JSON altogether, not appear as null.
    const auto json = encodeWindowTopology(std::span(&desktop, 1));
    ASSERT_TRUE(json);
    EXPECT_EQ(json->find("icon_png_b64"), std::string::npos) << *json;
}

TEST(WindowTopologyBuilder, PopoversCarryNoIconAndRanksAreReadOnlyForThem) {
    std::map<std::string, std::uint32_t> primaries;
    TopologyContext context;
    context.primaryWindowByBundle = &primaries;
    // Counts calls of the rank source, which is a callable so that the builder can leave it alone
    // when nothing needs ranking.
    int queries = 0;
    const auto ranks = [&] {
        ++queries;
        return WindowRankTable{};
    };
    auto w = normal(1, kMain);
    w.iconB64 = "aQ==";
    EXPECT_EQ(buildWindowTopology(std::vector{w}, context, ranks)[0].icon_png_b64, "aQ==");
    EXPECT_EQ(queries, 0) << "only normal windows: no window-list read";
    auto p = popover(2, {120, 60, 50, 50});
    // The popover is given an icon on purpose: the record must come out without one because of its
    // kind, not because there was none to copy.
    p.iconB64 = "aQ==";
    const auto items = buildWindowTopology(std::vector{w, p}, context, ranks);
    // The first build left the counter at 0, so this is one read for the whole second build.
    EXPECT_EQ(queries, 1);
    // Index 1 is the popover, because records are sorted by id and 2 follows 1.
    EXPECT_FALSE(items[1].icon_png_b64);
}

TEST(WindowTopologyBuilder, NonFiniteRecordsAreNotEncodable) {
    // The baseline has to pass first; otherwise the refusals below could come from something other
    // than the changed field.
    WindowTopologyItem ok{.window_id = 1, .width = 10, .height = 10, .title = "t"};
    EXPECT_TRUE(isEncodableTopologyItem(ok));
    // JSON has no number for NaN or infinity, so a record that holds either cannot be written.
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        for (int field = 0; field < 4; ++field) {
            // A fresh copy each round leaves exactly one bad field. The conditional below yields
            // the field itself and not its value, so it can be assigned to: 0 to 2 select rel_x,
            // rel_y and width, and 3 selects height.
            auto item = ok;
            (field == 0 ? item.rel_x : field == 1 ? item.rel_y : field == 2 ? item.width : item.height) = bad;
            EXPECT_FALSE(isEncodableTopologyItem(item)) << "field " << field;
            // The encoder applies the same rule as the check above and returns no value for the
            // list, so a caller has to test the result before using it.
            EXPECT_FALSE(encodeWindowTopology(std::span(&item, 1))) << "the bridge would drop the list";
        }
    }
}

}  // namespace
}  // namespace quorvi::app
