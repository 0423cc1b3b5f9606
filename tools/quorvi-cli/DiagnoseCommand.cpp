/*
 * Runs one link diagnosis from the command line: checks the flags, creates a runtime, browses for
 * the target first if asked, then starts the diagnosis and blocks until a report, a stop signal or
 * the time limit. The stages and the report arrive through callbacks that share one
 * DiagnosisReport with the waiting thread, and its outcome decides the exit status.
 */
#include "tools/quorvi-cli/DiagnoseCommand.hpp"

#include "core/include/quorvi.h"
#include "tools/quorvi-cli/CliFlags.hpp"
#include "tools/quorvi-cli/CliLog.hpp"
#include "tools/quorvi-cli/ConnectTargets.hpp"
#include "tools/quorvi-cli/DiagnosisReport.hpp"
#include "tools/quorvi-cli/ExitCodes.hpp"
#include "tools/quorvi-cli/StopSignals.hpp"

#include <cstdlib>
#include <string>

namespace quorvi::cli {

namespace {

// The diagnosis bounds itself (its dial 16 s, its handshake 12 s, the measurement); this only
// guards against a report that never comes.
constexpr auto kReportLimit = std::chrono::seconds(90);

}  // namespace

int diagnose_command(std::span<const std::string_view> args) {
    std::string error;
    const auto flags = parse_flags(args, {"--pin", "--port", "--config-dir"}, error, {"--discover", "--diagnose"});
    std::uint16_t default_port = 0;
    if (flags && flags->positional.size() == 1) {
        if (!is_acceptable_target(flags->positional.front())) error = "ADDR[:PORT] is not an address with an optional port";
        if (auto text = flags->get("--port")) {
            const auto port = parse_port(*text);
            if (!port) error = "--port takes a port number";
            // A bad port also gives 0 here, but the error set above ends the command before the
            // value is used.
            default_port = port.value_or(0);
        }
    } else if (flags) {
        error = "give one TARGET";
    }
    if (!flags || !error.empty()) {
        fmt::print(stderr,
                   "diagnose: {}\nusage: quorvi-cli diagnose TARGET [--pin P] [--port N] [--discover] "
                   "[--config-dir D]\n",
                   error);
        return kExitUsage;
    }
    if (auto dir = flags->get("--config-dir")) ::setenv("QUORVI_CONFIG_DIR", std::string(*dir).c_str(), 1);
    // Comes before the runtime is created, because a new thread inherits the signal mask of the
    // thread that starts it.
    block_stop_signals();

    QuorviRuntime* runtime = quorvi_runtime_create(nullptr);
    if (runtime == nullptr) {
        log("cannot diagnose: the device identity could not be loaded or created");
        return kExitFailed;
    }
    const std::string target(flags->positional.front());
    if (flags->has("--discover")) discover_first(runtime, target);
    const std::string pin(flags->get("--pin").value_or(""));
    // The callbacks get a pointer to this local, so it has to outlive the diagnosis; the runtime
    // is destroyed below while it still exists.
    DiagnosisReport report;
    const auto started = quorvi_diagnose_target(runtime, target.c_str(), default_port, pin.c_str(),
                                                DiagnosisReport::on_stage, DiagnosisReport::on_report, &report);
    int code = kExitFailed;
    if (started == QUORVI_OK) {
        auto json = report.wait(runtime, kReportLimit);
        // Without a report, a stop signal counts as a normal end (0) and a timeout as a failure
        // (1).
        code = json ? DiagnosisReport::exit_code(*json) : report.interrupted() ? kExitOk : kExitFailed;
    } else {
        log("cannot diagnose: quorvi_diagnose_target answered {}", started);
    }
    quorvi_runtime_destroy(runtime);
    return code;
}

}  // namespace quorvi::cli
