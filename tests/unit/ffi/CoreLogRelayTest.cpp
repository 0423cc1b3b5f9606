// The core's records reach the receiver installed through the C interface, and only while it is
// installed.
#include "core/session/SessionLog.hpp"
#include "core/wan/WanLog.hpp"
#include "core/include/quorvi.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Shared by the test thread and the threads that log. The mutex guards the records, while the flag
// and the counter are atomic because collect uses them before it takes the mutex.
struct Received {
    std::mutex mutex;
    std::vector<std::pair<int32_t, std::string>> records;
    std::atomic<bool> removed{false};
    std::atomic<int> afterRemoval{0};
};

void collect(void* context, int32_t level, const char* text) {
    auto* received = static_cast<Received*>(context);
    // Looked at before the mutex is taken, so a call counts as late by when it began, not by how
    // long it then waited for the lock.
    if (received->removed) ++received->afterRemoval;
    std::lock_guard lock(received->mutex);
    received->records.emplace_back(level, text);
}

class CoreLogRelayTest : public ::testing::Test {
protected:
    // Runs even when an ASSERT leaves a test before its own removal, so no receiver pointing at a
    // dead local stays for the next test. It also requires a removal with nothing installed to
    // return QUORVI_OK.
    void TearDown() override { EXPECT_EQ(quorvi_set_log_callback(nullptr, nullptr), QUORVI_OK); }
};

TEST_F(CoreLogRelayTest, RecordsOfInfoAndAboveArriveWithTheirLevelsUntilRemoved) {
    Received received;
    ASSERT_EQ(quorvi_set_log_callback(&collect, &received), QUORVI_OK);
    // Below the relayed levels: the expected list has no entry for it, so a relayed debug record
    // would fail the comparison.
    quorvi::wan::log_debug("not given: {}", 0);
    quorvi::wan::log_info("first contact with host {}: key fingerprint {}", "Box", "ab:cd");
    quorvi::session::log_warn("send_file_blob failed: {}", "gone");
    quorvi::session::session_logger()->error("an error {}", 3);
    ASSERT_EQ(quorvi_set_log_callback(nullptr, nullptr), QUORVI_OK);
    quorvi::wan::log_warn("after the removal");
    // Info arrives as 1, warn as 2 and error as 3, in the order logged, whether a record came from
    // the wan or the session helpers. The warning after the removal is absent.
    const std::vector<std::pair<int32_t, std::string>> expected{
        {1, "first contact with host Box: key fingerprint ab:cd"},
        {2, "send_file_blob failed: gone"},
        {3, "an error 3"},
    };
    EXPECT_EQ(received.records, expected);
}

TEST_F(CoreLogRelayTest, AReplacedReceiverGetsNothingMore) {
    Received first, second;
    ASSERT_EQ(quorvi_set_log_callback(&collect, &first), QUORVI_OK);
    quorvi::wan::log_info("one");
    ASSERT_EQ(quorvi_set_log_callback(&collect, &second), QUORVI_OK);
    quorvi::wan::log_info("two");
    // The first receiver still holds only "one", so the second installation replaced it rather
    // than being added beside it.
    ASSERT_EQ(first.records.size(), 1u);
    ASSERT_EQ(second.records.size(), 1u);
    EXPECT_EQ(second.records[0].second, "two");
}

TEST_F(CoreLogRelayTest, NoCallRunsOrFollowsOnceTheRemovalReturned) {
    Received received;
    ASSERT_EQ(quorvi_set_log_callback(&collect, &received), QUORVI_OK);
    std::atomic<bool> stop{false};
    std::vector<std::thread> loggers;
    // Four threads log without pause until stop is set, so calls are likely to be under way at the
    // moment of the removal.
    for (int t = 0; t < 4; ++t)
        loggers.emplace_back([&stop, t] {
            while (!stop) quorvi::wan::log_info("thread {}", t);
        });
    // Goes on only after more than 100 records, when the relay is known to be busy. The guard ends
    // with the loop body, before the yield, so collect can get the mutex between two looks.
    for (bool enough = false; !enough; std::this_thread::yield()) {
        std::lock_guard lock(received.mutex);
        enough = received.records.size() > 100;
    }
    ASSERT_EQ(quorvi_set_log_callback(nullptr, nullptr), QUORVI_OK);
    // Set only after the removal returned. Setting it earlier would count calls that were still
    // allowed to run.
    received.removed = true;
    // The loggers keep logging during this pause, which gives a late call the time to show up in
    // afterRemoval.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop = true;
    for (auto& thread : loggers) thread.join();
    EXPECT_EQ(received.afterRemoval, 0);
}

TEST_F(CoreLogRelayTest, AProgramsOwnLoggerIsLeftAloneAndMayFollowARemoval) {
    Received received;
    {
        // Takes the name in spdlog's registry first. The installation must then answer -2, give
        // the receiver nothing and leave this logger registered; once the name is dropped, the
        // same installation succeeds.
        auto own = std::make_shared<spdlog::logger>("quorvi");
        spdlog::register_logger(own);
        EXPECT_EQ(quorvi_set_log_callback(&collect, &received), -2);
        quorvi::wan::log_warn("to the program's logger");
        EXPECT_TRUE(received.records.empty());
        EXPECT_EQ(spdlog::get("quorvi"), own);
        spdlog::drop("quorvi");
    }
    ASSERT_EQ(quorvi_set_log_callback(&collect, &received), QUORVI_OK);
    ASSERT_EQ(quorvi_set_log_callback(nullptr, nullptr), QUORVI_OK);
    EXPECT_EQ(spdlog::get("quorvi"), nullptr) << "a removal leaves the name free";
}

}  // namespace
