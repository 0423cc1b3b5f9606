/*
 * Starts discovery and then polls the peer list about every 100 ms, printing it when its text
 * differs from the last one printed. The pause between polls is also the check for a stop signal,
 * which is why the signals are blocked before the runtime is created. Running out of time is a
 * failure only with --until-found; a stop signal ends the command with success.
 */
#include "tools/quorvi-cli/PeersCommand.hpp"

#include "core/include/quorvi.h"
#include "tools/quorvi-cli/CliFlags.hpp"
#include "tools/quorvi-cli/CliLog.hpp"
#include "tools/quorvi-cli/ExitCodes.hpp"
#include "tools/quorvi-cli/StopSignals.hpp"

#include <chrono>
#include <cstdlib>
#include <string>

namespace quorvi::cli {

namespace {

// Takes ownership of a string from the core: copies it, then hands the original back to be freed.
// A null becomes an empty string.
std::string take(char* text) {
    std::string out = text != nullptr ? text : "";
    quorvi_free_string(text);
    return out;
}

}  // namespace

int peers_command(std::span<const std::string_view> args) {
    std::string error;
    const auto flags = parse_flags(args, {"--config-dir", "--seconds"}, error, {"--until-found"});
    std::uint64_t seconds = 5;
    if (flags && !flags->positional.empty()) error = "unexpected argument " + flags->positional.front();
    if (flags && flags->get("--seconds")) {
        const auto count = parse_count(*flags->get("--seconds"));
        if (!count) error = "--seconds takes a whole number";
        // The 0 is never waited on: an invalid count has set error, which ends the command below.
        seconds = count.value_or(0);
    }
    if (!flags || !error.empty()) {
        fmt::print(stderr, "peers: {}\nusage: quorvi-cli peers [--config-dir D] [--seconds N] [--until-found]\n", error);
        return kExitUsage;
    }
    if (auto dir = flags->get("--config-dir")) ::setenv("QUORVI_CONFIG_DIR", std::string(*dir).c_str(), 1);

    block_stop_signals();

    QuorviRuntime* runtime = quorvi_runtime_create(nullptr);
    if (runtime == nullptr) {
        log("cannot browse: the device identity could not be loaded or created");
        return kExitFailed;
    }
    const auto started = quorvi_start_discovery(runtime);
    if (started != QUORVI_OK) {
        log("cannot browse: quorvi_start_discovery answered {}", started);
        quorvi_runtime_destroy(runtime);
        return kExitFailed;
    }
    const bool until_found = flags->has("--until-found");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // Starts empty, so even a first answer of [] is printed.
    std::string shown;
    int code = kExitOk;
    for (;;) {
        const auto listed = take(quorvi_list_peers_json(runtime));
        if (listed != shown) {
            log("peers: {}", listed);
            shown = listed;
        }
        if (until_found && shown != "[]") break;
        // Checked after the list has been read, so --seconds 0 still reads it once.
        if (std::chrono::steady_clock::now() >= deadline) {
            if (until_found) code = kExitFailed;
            break;
        }
        if (stop_requested(std::chrono::milliseconds(100))) break;
    }
    quorvi_runtime_destroy(runtime);
    return code;
}

}  // namespace quorvi::cli
