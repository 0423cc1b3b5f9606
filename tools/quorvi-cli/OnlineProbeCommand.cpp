/*
 * Reads the queries, creates a runtime, optionally lets discovery run for a while, then starts an
 * asynchronous probe and waits for its callback. The answer passes from the callback to the
 * waiting command through an Answer on the command's stack, guarded by its mutex. The input is
 * read before the runtime exists, so an unreadable file ends the command early. Once created, the
 * runtime is destroyed whether or not an answer came.
 */
#include "tools/quorvi-cli/OnlineProbeCommand.hpp"

#include "core/include/quorvi.h"
#include "tools/quorvi-cli/CliFlags.hpp"
#include "tools/quorvi-cli/CliLog.hpp"
#include "tools/quorvi-cli/ExitCodes.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace quorvi::cli {

namespace {

using namespace std::chrono_literals;

// How long the local network is browsed with --discover.
constexpr auto kDiscoverTime = 3s;
// The probe answers within its batch lookup's 3.5 s; this only guards against a lost answer.
constexpr auto kAnswerLimit = 15s;

// Hands one text from the callback to the waiting command. The optional doubles as the wait's
// condition, so an answer that arrives before the wait begins is still seen.
struct Answer {
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<std::string> text;

    static void receive(void* context, const char* json) {
        auto* self = static_cast<Answer*>(context);
        std::lock_guard lock(self->mutex);
        self->text = json;
        self->arrived.notify_all();
    }
};

// Gives nullopt only when the file cannot be opened; empty input gives an empty string, which goes
// to the core as it is.
std::optional<std::string> read_queries(const std::string& source) {
    std::ostringstream text;
    if (source == "-") {
        text << std::cin.rdbuf();
        return text.str();
    }
    std::ifstream file(source, std::ios::binary);
    if (!file) return std::nullopt;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

int online_probe_command(std::span<const std::string_view> args) {
    std::string error;
    const auto flags = parse_flags(args, {"--config-dir"}, error, {"--discover"});
    // Skipped when parsing failed, so that the message from parse_flags is kept.
    if (flags && flags->positional.size() != 1) error = "give one FILE, or - for standard input";
    if (!flags || !error.empty()) {
        fmt::print(stderr, "probe: {}\nusage: quorvi-cli probe FILE|- [--config-dir D] [--discover]\n", error);
        return kExitUsage;
    }
    if (auto dir = flags->get("--config-dir")) ::setenv("QUORVI_CONFIG_DIR", std::string(*dir).c_str(), 1);
    const auto source = flags->positional.front();
    const auto queries = read_queries(source);
    if (!queries) {
        log("probe: cannot read {}", source);
        return kExitFailed;
    }

    QuorviRuntime* runtime = quorvi_runtime_create(nullptr);
    if (runtime == nullptr) {
        log("probe: the device identity could not be loaded or created");
        return kExitFailed;
    }
    if (flags->has("--discover")) {
        // A failed start is only logged; the probe goes on without the browsing time.
        if (const auto started = quorvi_start_discovery(runtime); started != QUORVI_OK) {
            log("probe: quorvi_start_discovery answered {}", started);
        } else {
            std::this_thread::sleep_for(kDiscoverTime);
        }
    }
    Answer answer;
    const auto started = quorvi_probe_devices_online(runtime, queries->c_str(), Answer::receive, &answer);
    int code = kExitOk;
    if (started != QUORVI_OK) {
        log("probe: quorvi_probe_devices_online answered {} (-2: not UTF-8, -3: not a JSON array of queries)", started);
        code = kExitFailed;
    } else {
        // wait_for releases the mutex while it sleeps, which lets receive store the text. The lock
        // ends with this block, so it is not held while the runtime is destroyed.
        std::unique_lock lock(answer.mutex);
        if (answer.arrived.wait_for(lock, kAnswerLimit, [&] { return answer.text.has_value(); })) {
            fmt::print("{}\n", *answer.text);
        } else {
            log("probe: no answer within {} s", std::chrono::duration_cast<std::chrono::seconds>(kAnswerLimit).count());
            code = kExitFailed;
        }
    }
    quorvi_runtime_destroy(runtime);
    return code;
}

}  // namespace quorvi::cli
