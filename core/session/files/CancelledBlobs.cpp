/*
 * Remembers cancelled blob ids in one mutex-guarded list for the whole process, searched linearly
 * and limited by dropping the oldest entry.
 */
#include "core/session/files/CancelledBlobs.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <string>

namespace quorvi::session::files {

namespace {

struct CancelledList {
    std::mutex mutex;
    std::deque<std::string> ids;  // oldest first
};

CancelledList& cancelled_blobs() {
    static CancelledList list;
    return list;
}

}  // namespace

void cancel_incoming_blob(std::string_view blob_id) {
    if (blob_id.empty()) return;
    auto& list = cancelled_blobs();
    std::lock_guard lock(list.mutex);
    // A repeated id keeps its old place, so cancelling it again does not delay its removal.
    if (std::find(list.ids.begin(), list.ids.end(), blob_id) != list.ids.end()) return;
    if (list.ids.size() >= kCancelledBlobsLimit) list.ids.pop_front();
    list.ids.emplace_back(blob_id);
}

bool is_blob_cancelled(std::string_view blob_id) {
    auto& list = cancelled_blobs();
    std::lock_guard lock(list.mutex);
    return std::find(list.ids.begin(), list.ids.end(), blob_id) != list.ids.end();
}

}  // namespace quorvi::session::files
