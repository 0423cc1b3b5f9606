// The application's drag-out messages in a proxy: what reaches the transfers, what is offered to
// the windows, and the messages that lack a field.
#include "app/proxy/DragOutMessages.hpp"

#include "app/support/ManualExecutor.hpp"
#include "app/support/ManualTimers.hpp"
#include "tests/app/dragout/DragOutTestFolders.hpp"

#include <gtest/gtest.h>

namespace quorvi::app {
namespace {

namespace fs = std::filesystem;
using K = ParentToProxyControl::Kind;
using testing::DragOutTestFolders;

// Sends control messages through routeDragOutControl into a coordinator driven by manual timers
// and a manual executor. The offer callback stands for the windows: it stores each offered list
// and answers with `accept`, which decides whether a finished file is kept for a drag or
// abandoned. The tests then look at the coordinator's records, the stored offers and the inbox
// folder on disk. What route() returns tells whether the message was a drag-out message, not
// whether it had an effect.
class DragOutMessagesTest : public ::testing::Test {
protected:
    DragOutMessagesTest() {
        coordinator.onCancelIncomingBlob = [this](const std::string& id) { cancelled.push_back(id); };
    }
    bool route(ParentToProxyControl message) {
        return routeDragOutControl(message, coordinator, [this](const std::vector<DragOutItemDescriptor>& items) {
            offers.push_back(items);
            return accept;
        });
    }

    DragOutTestFolders folders;
    ManualTimers timers;
    ManualExecutor mainThread;
    // Declared after the timers and the executor it is built from, and so destroyed before them.
    DragOutTransferCoordinator coordinator{timers, mainThread};
    std::vector<std::vector<DragOutItemDescriptor>> offers;
    std::vector<std::string> cancelled;
    bool accept = false;
};

TEST_F(DragOutMessagesTest, AStartedTransferIsRegisteredAndOffered) {
    EXPECT_TRUE(route({.kind = K::dragOutStarted, .blobID = "b", .filename = "a.txt", .totalBytes = 9}));
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(offers[0], (std::vector<DragOutItemDescriptor>{{"b", "a.txt", 9}}));
    route({.kind = K::dragOutStarted, .blobID = "c"});
    // A missing name becomes "file.bin" and a missing size 0.
    EXPECT_EQ(offers[1], (std::vector<DragOutItemDescriptor>{{"c", "file.bin", 0}}));
    // Not taken: the transfer goes on.
    EXPECT_TRUE(coordinator.record("b"));
    EXPECT_TRUE(cancelled.empty());
}

TEST_F(DragOutMessagesTest, ProgressAndFailureReachTheTransfer) {
    route({.kind = K::dragOutProgress, .blobID = "b", .receivedBytes = 5});
    ASSERT_TRUE(coordinator.record("b"));
    EXPECT_EQ(coordinator.record("b")->filename, "file.bin");
    EXPECT_EQ(coordinator.record("b")->receivedBytes, 5u);
    route({.kind = K::dragOutFailed, .blobID = "b"});
    EXPECT_FALSE(coordinator.record("b"));
}

TEST_F(DragOutMessagesTest, MessagesWithoutTheirFieldDoNothing) {
    EXPECT_TRUE(route({.kind = K::dragOutStarted}));
    EXPECT_TRUE(route({.kind = K::dragOutProgress, .receivedBytes = 1}));
    EXPECT_TRUE(route({.kind = K::dragOutCompleted, .blobID = "b"}));
    // An empty path counts as a missing one.
    EXPECT_TRUE(route({.kind = K::dragOutCompleted, .blobID = "b", .filePath = ""}));
    EXPECT_TRUE(route({.kind = K::dragOutFailed}));
    EXPECT_TRUE(offers.empty());
    EXPECT_TRUE(coordinator.visibleRows().empty());
    EXPECT_FALSE(coordinator.record("b"));
    // Not a drag-out message: false leaves it to the caller.
    EXPECT_FALSE(route({.kind = K::closeWindow, .windowID = 3}));
}

TEST_F(DragOutMessagesTest, AnUnclaimedCompletionIsOfferedAndAbandonedWhenNobodyTakesIt) {
    const fs::path inbox = folders.inboxFile("b", "a.txt", "abc");
    route({.kind = K::dragOutCompleted, .blobID = "b", .filePath = inbox.string()});
    ASSERT_EQ(offers.size(), 1u);
    // Without a start message the name is taken from the path. The size stays 0, although the file
    // holds 3 bytes, because the message gave none.
    EXPECT_EQ(offers[0], (std::vector<DragOutItemDescriptor>{{"b", "a.txt", 0}}));
    EXPECT_FALSE(coordinator.record("b"));
    EXPECT_FALSE(fs::exists(inbox.parent_path()));
}

TEST_F(DragOutMessagesTest, ATakenCompletionStaysForTheDrag) {
    // Set before routing, since the callback is asked during the call.
    accept = true;
    const fs::path inbox = folders.inboxFile("b", "a.txt", "abc");
    route({.kind = K::dragOutCompleted, .blobID = "b", .filePath = inbox.string(), .totalBytes = 3});
    ASSERT_TRUE(coordinator.record("b"));
    EXPECT_TRUE(fs::exists(inbox));
    const auto item = coordinator.makeDraggingItem(offers.at(0).at(0), 0, 0, 0);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->filePath, inbox.string());
}

TEST_F(DragOutMessagesTest, ACompletionWithoutAnIdGetsOneAndTouchesNoOtherFolder) {
    const fs::path inbox = folders.inboxFile("keep", "a.txt", "abc");
    route({.kind = K::dragOutCompleted, .filePath = inbox.string()});
    ASSERT_EQ(offers.size(), 1u);
    // A UUID in text form has 36 characters: 32 hex digits and 4 hyphens.
    EXPECT_EQ(offers[0][0].blobID.size(), 36u);
    // The folder is not the made-up id's: it stays.
    EXPECT_TRUE(fs::exists(inbox));
}

}  // namespace
}  // namespace quorvi::app
