/*
 * Keeps a bounded, mutex-guarded list of call texts and thread ids; readers get copies, so
 * recording can go on meanwhile.
 */
#include "app/testing/fakes/CallLog.hpp"

namespace quorvi::app {

void CallLog::record(std::string text) {
    std::lock_guard lock(mutex_);
    // The 100001st call first drops the oldest 10000, leaving 90001 entries, so the costly shift
    // is rare.
    if (calls_.size() >= kMaxCalls) calls_.erase(calls_.begin(), calls_.begin() + kMaxCalls / 10);
    calls_.push_back({std::move(text), std::this_thread::get_id()});
}

std::vector<RecordedCall> CallLog::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::string> CallLog::texts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    out.reserve(calls_.size());
    for (const RecordedCall& call : calls_) out.push_back(call.text);
    return out;
}

void CallLog::clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

}  // namespace quorvi::app
