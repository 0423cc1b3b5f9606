/*
 * Drives the live-resize state with explicit times, so no timer or sleep is involved. resized()
 * tells whether to send now, and even a call that sends nothing pushes the end back; endIfQuiet()
 * then ends the resize once.
 */
#include "app/presentation/ProxyLiveResize.hpp"

#include <gtest/gtest.h>

namespace quorvi::app {
namespace {

using std::chrono::milliseconds;
const SteadyTime kStart = SteadyTime{} + std::chrono::hours(1);

TEST(ProxyLiveResize, ResizesAreSentAtMostEvery75MsAndTheResizeEndsAfter200MsOfQuiet) {
    ProxyLiveResize resize;
    struct Step {
        int atMs;
        bool sends;
    };
    // The gap counts from the last send, not the last call: 160 is 85 ms after 75 and sends, 230
    // is only 70 ms after 160 and waits.
    for (const Step& s : {Step{0, true}, Step{20, false}, Step{74, false}, Step{75, true}, Step{100, false},
                          Step{160, true}, Step{230, false}}) {
        EXPECT_EQ(resize.resized(kStart + milliseconds(s.atMs)), s.sends) << s.atMs;
        EXPECT_TRUE(resize.isLive());
    }
    EXPECT_EQ(resize.endsAt(), kStart + milliseconds(430));
    EXPECT_FALSE(resize.endIfQuiet(kStart + milliseconds(429)));
    EXPECT_TRUE(resize.endIfQuiet(kStart + milliseconds(430)));
    EXPECT_FALSE(resize.endIfQuiet(kStart + milliseconds(500))) << "ended once";
    EXPECT_FALSE(resize.isLive());
    EXPECT_EQ(resize.endsAt(), std::nullopt);
}

TEST(ProxyLiveResize, TheUserCountsAsResizingFor700MsAfterTheEnd) {
    ProxyLiveResize resize;
    EXPECT_FALSE(resize.isUserResizing(kStart));
    resize.resized(kStart);
    EXPECT_TRUE(resize.isUserResizing(kStart + milliseconds(100)));
    ASSERT_TRUE(resize.endIfQuiet(kStart + milliseconds(200)));
    // The resize ended at 200 ms, so the 700 ms run up to 900, which is already outside.
    EXPECT_TRUE(resize.isUserResizing(kStart + milliseconds(899)));
    EXPECT_FALSE(resize.isUserResizing(kStart + milliseconds(900)));
}

}  // namespace
}  // namespace quorvi::app
