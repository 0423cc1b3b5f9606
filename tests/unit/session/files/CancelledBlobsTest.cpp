/*
 * Checks the list of cancelled blob ids through its two free functions. The list outlives a single
 * test, so each test uses ids with a prefix of its own.
 */
#include "core/session/files/CancelledBlobs.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvi::session::files {
namespace {

TEST(CancelledBlobs, ListsIdsExactlyAndIgnoresEmpty) {
    EXPECT_FALSE(is_blob_cancelled("cancel-exact"));
    cancel_incoming_blob("cancel-exact");
    cancel_incoming_blob("cancel-exact");
    EXPECT_TRUE(is_blob_cancelled("cancel-exact"));
    EXPECT_FALSE(is_blob_cancelled("CANCEL-EXACT"));
    EXPECT_FALSE(is_blob_cancelled("cancel-exac"));
    // An empty id is dropped on entry, so it can never match a blob.
    cancel_incoming_blob("");
    EXPECT_FALSE(is_blob_cancelled(""));
}

TEST(CancelledBlobs, KeepsTheNewest256) {
    // These 257 ids are one more than the list holds, so number 0 is pushed out whatever earlier
    // tests left behind.
    for (int i = 0; i < 257; ++i) cancel_incoming_blob("keep-newest-" + std::to_string(i));
    EXPECT_FALSE(is_blob_cancelled("keep-newest-0"));
    EXPECT_TRUE(is_blob_cancelled("keep-newest-1"));
    EXPECT_TRUE(is_blob_cancelled("keep-newest-256"));
}

TEST(CancelledBlobs, ARepeatedIdTakesNoSecondPlace) {
    // This id and the 255 below make 256 distinct ids, exactly the limit.
    cancel_incoming_blob("repeat-first");
    for (int i = 0; i < 255; ++i) {
        cancel_incoming_blob("repeat-" + std::to_string(i));
        cancel_incoming_blob("repeat-first");
    }
    EXPECT_TRUE(is_blob_cancelled("repeat-first"));
}

}  // namespace
}  // namespace quorvi::session::files
