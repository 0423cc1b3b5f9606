/*
 * Hands a diagnosis report from the core's callback to the thread that waits for it, and turns its
 * JSON into an exit status. The mutex guards the stored text, and the condition variable wakes the
 * waiter.
 */
#include "tools/quorvi-cli/DiagnosisReport.hpp"

#include "tools/quorvi-cli/CliLog.hpp"
#include "tools/quorvi-cli/ExitCodes.hpp"
#include "tools/quorvi-cli/StopSignals.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace quorvi::cli {

namespace {

// Matched in full against the report's "error" text, so a change of wording on either side turns
// the status into the general failure.
constexpr std::string_view kAuthRejected = "设备代码不存在或访问密码错误";
constexpr std::string_view kRateLimited = "尝试次数过多，请稍后再试";
constexpr auto kStopPoll = std::chrono::milliseconds(100);

}  // namespace

void DiagnosisReport::on_stage(void*, const char* stage) { log("{}", stage); }

void DiagnosisReport::on_report(void* context, const char* json) {
    auto* self = static_cast<DiagnosisReport*>(context);
    fmt::print("{}\n", json);
    std::fflush(stdout);
    std::lock_guard lock(self->mutex_);
    // Copies the text, so the waiter does not depend on the core's buffer after the callback
    // returns.
    self->json_ = json;
    self->arrived_.notify_all();
}

std::optional<std::string> DiagnosisReport::wait(QuorviRuntime* runtime, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            // Waits in slices of 100 ms so that a stop signal is noticed between them; the inner
            // scope releases the lock before that check.
            std::unique_lock lock(mutex_);
            if (arrived_.wait_for(lock, kStopPoll, [&] { return json_.has_value(); })) return json_;
        }
        if (stop_requested(std::chrono::milliseconds(0))) {
            log("interrupted: the diagnosis is cancelled");
            interrupted_ = true;
            quorvi_cancel_diagnosis(runtime);
            return std::nullopt;
        }
    }
    log("no diagnosis report within {} s", std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    return std::nullopt;
}

int DiagnosisReport::exit_code(const std::string& json) {
    // With exceptions off, malformed text gives a discarded value, which is not an object and so
    // counts as a failure.
    const auto report = nlohmann::json::parse(json, nullptr, false);
    if (!report.is_object()) return kExitFailed;
    if (report.value("ok", false)) return kExitOk;
    const auto error = report.value("error", std::string());
    if (error == kAuthRejected) return kExitAuthRejected;
    if (error == kRateLimited) return kExitRateLimited;
    return kExitFailed;
}

}  // namespace quorvi::cli
