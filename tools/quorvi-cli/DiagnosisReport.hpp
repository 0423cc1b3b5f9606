#pragma once

// What the diagnose commands receive from the core: each stage name logged as its own line as it
// arrives, and the one report, printed as one line of JSON and kept for the exit status.

#include "core/include/quorvi.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace quorvi::cli {

class DiagnosisReport {
public:
    // The callbacks, with this object as their context.
    static void on_stage(void* context, const char* stage);
    static void on_report(void* context, const char* json);

    // Waits for the report at most `limit`, or until a stop signal (then cancels the diagnosis of
    // `runtime`). Nothing when none came.
    std::optional<std::string> wait(QuorviRuntime* runtime, std::chrono::milliseconds limit);

    // Whether the wait ended by a stop signal.
    bool interrupted() const { return interrupted_; }

    // The exit status of a report: 0 when "ok", 3 or 4 for the host's refusals, else 1.
    static int exit_code(const std::string& json);

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::optional<std::string> json_;
    bool interrupted_ = false;  // touched only by the waiting thread
};

}  // namespace quorvi::cli
