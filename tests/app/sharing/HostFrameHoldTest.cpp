// The test hook's hold in front of the host's frames: held windows send nothing, a release asks
// for a keyframe and lets nothing out before it, and window 0 catches the next new window.
#include "app/testhook/HostFrameHold.hpp"
#include "app/testing/fakes/CallLog.hpp"
#include "app/testing/fakes/FakeNeighbours.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quorvi::app {
namespace {

struct Frame {
    std::uint32_t window;
    bool key;
};

class HostFrameHoldTest : public ::testing::Test {
protected:
    HostFrameHoldTest() {
        send_ = hold_.wrap([this](std::uint8_t, std::uint8_t flags, std::uint32_t windowID, std::uint64_t,
                                  std::uint16_t, std::uint16_t, std::span<const std::uint8_t>) {
            delivered_.push_back({windowID, (flags & 1) != 0});
        });
    }
    void frame(std::uint32_t window, bool key) {
        const std::uint8_t byte = 0;
        send_(0, key ? 1 : 0, window, 0, 2, 2, std::span<const std::uint8_t>(&byte, 1));
    }
    std::vector<std::pair<std::uint32_t, bool>> delivered() const {
        std::vector<std::pair<std::uint32_t, bool>> out;
        for (const Frame& f : delivered_) out.emplace_back(f.window, f.key);
        return out;
    }

    CallLog log_;
    FakeMultiWindowCaptureManager manager_{log_};
    HostFrameHold hold_{manager_};
    MultiWindowCaptureManagerApi::EncodedFrameHandler send_;
    std::vector<Frame> delivered_;
};

TEST_F(HostFrameHoldTest, WindowZeroHoldsTheNextNewWindowOnlyUntilItsReleaseAndKeyframe) {
    frame(5, true);  // seen before the hold: never caught by it
    hold_.hold(0, true);
    frame(5, false);
    frame(6, true);  // the first new window: held
    frame(6, false);
    frame(7, true);  // the next one is not
    EXPECT_EQ(delivered(), (std::vector<std::pair<std::uint32_t, bool>>{{5, true}, {5, false}, {7, true}}));
    EXPECT_TRUE(log_.texts().empty());

    delivered_.clear();
    hold_.hold(6, false);
    EXPECT_EQ(log_.texts(), std::vector<std::string>{"MultiWindowCaptureManager.requestKeyframe(6)"});
    frame(6, false);  // encoded before the keyframe: still held
    frame(6, true);
    frame(6, false);
    EXPECT_EQ(delivered(), (std::vector<std::pair<std::uint32_t, bool>>{{6, true}, {6, false}}));
}

TEST_F(HostFrameHoldTest, AStreamingWindowHeldByIdAndWindowsNeverHeldAskForNoKeyframe) {
    frame(9, true);
    hold_.hold(9, true);
    frame(9, true);
    frame(9, false);
    hold_.hold(8, false);  // never held: no keyframe asked for
    hold_.hold(0, true);
    hold_.hold(0, false);  // taken back before any new window came
    frame(10, false);
    EXPECT_EQ(delivered(), (std::vector<std::pair<std::uint32_t, bool>>{{9, true}, {10, false}}));
    EXPECT_TRUE(log_.texts().empty());
    hold_.hold(9, false);
    frame(9, true);
    EXPECT_EQ(delivered().back(), (std::pair<std::uint32_t, bool>{9, true}));
    EXPECT_EQ(log_.texts(), std::vector<std::string>{"MultiWindowCaptureManager.requestKeyframe(9)"});
}

}  // namespace
}  // namespace quorvi::app
