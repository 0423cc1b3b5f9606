#pragma once

// What one diagnosis context receives through the progress and result callbacks, in order, and
// waits for a report with a deadline.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace quorvi::ffi::testing {

class DiagRecorder {
public:
    static void on_stage(void* self, const char* stage) { static_cast<DiagRecorder*>(self)->add(false, stage); }
    static void on_report(void* self, const char* json) { static_cast<DiagRecorder*>(self)->add(true, json); }

    std::vector<std::string> stages() const {
        std::lock_guard lock(mutex_);
        return stages_;
    }
    std::size_t report_count() const {
        std::lock_guard lock(mutex_);
        return reports_.size();
    }
    // The first report, once it came within `limit`; a failure naming what it waited for and an
    // empty object otherwise.
    nlohmann::json report(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, limit, [&] { return !reports_.empty(); })) {
            ADD_FAILURE() << "no diagnosis report within " << limit.count() << " ms; stages: " 
                          << nlohmann::json(stages_).dump();
            return nlohmann::json::object();
        }
        return nlohmann::json::parse(reports_.front());
    }

private:
    void add(bool report, const char* text) {
        std::lock_guard lock(mutex_);
        (report ? reports_ : stages_).emplace_back(text);
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> stages_;
    std::vector<std::string> reports_;
};

}  // namespace quorvi::ffi::testing
