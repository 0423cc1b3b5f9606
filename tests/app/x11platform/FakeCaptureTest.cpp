/*
 * Drives the fake capture source and the fake process table by script and checks what they hand
 * back, with pictures and errors passing through a serial queue that has to be drained before the
 * results are read.
 */
#include "app/platform/fake/FakeProcessTable.hpp"
#include "app/platform/fake/FakeScreenCaptureSource.hpp"

#include <gtest/gtest.h>

#include <future>

namespace quorvi::app::platform {
namespace {

// The width alone tells one test picture from another.
Picture sized(int width) {
    Picture p;
    p.width = width;
    p.height = 1;
    return p;
}

TEST(FakeScreenCaptureSource, DeliversTheNewestOnTheQueueAndNothingAfterStop) {
    SerialQueue queue("fake-capture");
    FakeScreenCaptureSource source;
    std::vector<int> widths;
    std::vector<CaptureError> errors;
    CaptureConfig config;
    config.window = 0x42;
    // The callbacks fill these vectors from the queue without a lock, so each check of them below
    // comes after a sync.
    ASSERT_TRUE(source.start(config, queue, [&](Picture p) { widths.push_back(p.width); },
                             [&](CaptureError e) { errors.push_back(e); }));
    EXPECT_FALSE(source.start(config, queue, {}, {})) << "already running";
    // While the queue is busy three pictures come: only the newest is still waiting when it is free.
    std::promise<void> release;
    // Holds the queue until the release; otherwise width 1 could be delivered before 2 and 3 were
    // emitted.
    queue.async([f = release.get_future().share()] { f.wait(); });
    source.emit(sized(1));
    source.emit(sized(2));
    source.emit(sized(3));
    release.set_value();
    queue.sync([] {});
    EXPECT_EQ(widths, std::vector<int>{3});
    source.fail(CaptureError::windowGone);
    queue.sync([] {});
    EXPECT_EQ(errors, std::vector<CaptureError>{CaptureError::windowGone});
    source.stop();
    source.emit(sized(4));
    queue.sync([] {});
    EXPECT_EQ(widths, std::vector<int>{3});
    // The refused second start is logged too, while emit and fail leave no entry.
    EXPECT_EQ(source.calls(), (std::vector<std::string>{"start 0x42", "start 0x42", "stop"}));
}

TEST(FakeScreenCaptureSource, ScriptedRefusalAndScreenshot) {
    SerialQueue queue("fake-capture");
    FakeScreenCaptureSource source;
    source.setCapturable(false);
    EXPECT_FALSE(source.start(CaptureConfig{}, queue, {}, {}));
    EXPECT_FALSE(source.screenshot(CaptureConfig{}));
    // Capturing is still switched off here, yet a scripted screenshot is returned.
    source.setScreenshot(sized(7));
    EXPECT_EQ(source.screenshot(CaptureConfig{})->width, 7);
}

TEST(FakeProcessTable, ScriptedEntries) {
    FakeProcessTable table({{10, 2, "a", 5, 1000, {}}, {11, 10, "b", 6, 1000, {}}});
    EXPECT_EQ(table.parentMap(), (std::map<std::int32_t, std::int32_t>{{10, 2}, {11, 10}}));
    EXPECT_EQ(table.process(11)->name, "b");
    EXPECT_FALSE(table.process(12));
    // 11 has parent 10, so starting from 10 gives both; 2, the parent of 10, stays out.
    EXPECT_EQ(expandDescendantPIDs({10}, table.parentMap(), 1), (std::set<std::int32_t>{10, 11}));
}

}  // namespace
}  // namespace quorvi::app::platform
