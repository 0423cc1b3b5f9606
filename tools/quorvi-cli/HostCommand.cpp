/*
 * Checks the flags, sets up the process environment, then creates a runtime, starts hosting on it
 * and polls it about every 50 ms until a stop signal arrives. The core reports back through
 * callbacks that are handed one Host object: a status text flips its client_connected flag, and
 * SyntheticFrames reads that flag to decide whether to send. The order matters: environment and
 * signal mask come before the runtime, and frame sending ends before the host is stopped and the
 * runtime destroyed.
 */
#include "tools/quorvi-cli/HostCommand.hpp"

// The host side works through the core's C interface alone (quorvi.h, libquorvi.so).

#include "core/include/quorvi.h"
#include "core/protocol/ProtocolConstants.hpp"
#include "tools/quorvi-cli/CliFlags.hpp"
#include "tools/quorvi-cli/CliLog.hpp"
#include "tools/quorvi-cli/CoreLog.hpp"
#include "tools/quorvi-cli/ExitCodes.hpp"
#include "tools/quorvi-cli/HostWanOptions.hpp"
#include "tools/quorvi-cli/IdentityJson.hpp"
#include "tools/quorvi-cli/StopSignals.hpp"
#include "tools/quorvi-cli/SyntheticFrames.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <set>
#include <string>

namespace quorvi::cli {

namespace {

constexpr std::string_view kConnectedPrefix = "client connected:";
constexpr std::string_view kListAppsRequest = R"({"type":"list_apps_req")";

// What the host answers a client's application-list request with.
constexpr const char* kFixedAppList =
    R"([{"bundle_id":"com.quorvi.demo.editor","name":"Demo Editor","pid":4242,"window_count":1,)"
    R"("windows":[{"window_id":1,"title":"Untitled"}]},)"
    R"({"bundle_id":"com.quorvi.demo.terminal","name":"Demo Terminal","pid":4343,"window_count":0}])";

// Passed as the callbacks' context, so it has to outlive the hosting; host_command keeps it on its
// stack until after the runtime is destroyed. The flag is atomic because the frame thread reads it
// while on_status writes it.
struct Host {
    QuorviRuntime* runtime = nullptr;
    std::atomic<bool> client_connected{false};
};

void on_status(void* context, const char* text) {
    auto* host = static_cast<Host*>(context);
    const std::string_view status(text);
    log("status: {}", status);
    // The two tests are independent: a text such as "client connected: x" sets the flag, and one
    // with "disconnected" anywhere in it clears the flag, even if it also begins with the prefix.
    if (status.starts_with(kConnectedPrefix)) host->client_connected.store(true);
    if (status.find("disconnected") != std::string_view::npos) host->client_connected.store(false);
}

void on_control(void* context, const char* json) {
    auto* host = static_cast<Host*>(context);
    const std::string_view event(json);
    log("event: {}", event);
    // A plain text prefix match: it holds only if "type" is the first key and there are no blanks
    // up to the end of its value.
    if (event.starts_with(kListAppsRequest)) {
        const auto sent = quorvi_send_app_list_json(host->runtime, kFixedAppList);
        log("answered the application list request ({})", sent == QUORVI_OK ? "sent" : "not sent");
    }
}

void on_video(void*, uint8_t codec, uint8_t flags, uint32_t window_id, uint64_t timestamp_us, uint16_t width,
              uint16_t height, const uint8_t*, size_t len) {
    log("video: window {} codec {} flags {} {}x{} at {} us, {} bytes", window_id, codec, flags, width, height,
        timestamp_us, len);
}

}  // namespace

int host_command(std::span<const std::string_view> args) {
    std::string error;
    std::set<std::string_view> known = {"--port", "--pin", "--config-dir"};
    known.insert(std::begin(kWanValueFlags), std::end(kWanValueFlags));
    std::set<std::string_view> switches = {"--core-log"};
    switches.insert(std::begin(kWanSwitches), std::end(kWanSwitches));
    const auto flags = parse_flags(args, known, error, switches);
    if (!flags || !flags->positional.empty()) {
        fmt::print(stderr,
                   "host: {}\nusage: quorvi-cli host [--port N] [--pin P] [--config-dir D] [--core-log] [--wan "
                   "[--coord-url URL] [--relay URLS] [--relay-token T] [--insecure]]\n",
                   flags ? "unexpected argument " + flags->positional.front() : error);
        return kExitUsage;
    }
    const auto port = flags->get("--port") ? parse_port(*flags->get("--port")) : protocol::kDefaultLanPort;
    // Tests for a missing value, not for zero: port 0 is accepted and passed on.
    if (!port) {
        fmt::print(stderr, "host: --port takes a number from 0 to 65535\n");
        return kExitUsage;
    }
    if (auto dir = flags->get("--config-dir")) ::setenv("QUORVI_CONFIG_DIR", std::string(*dir).c_str(), 1);

    // Ctrl-C is taken on this thread; the core's threads, started below, never see it.
    block_stop_signals();
    if (flags->has("--core-log")) show_core_log();
    prepare_wan_environment(*flags);

    Host host;
    host.runtime = quorvi_runtime_create(nullptr);
    if (host.runtime == nullptr) {
        log("cannot host: the device identity could not be loaded or created");
        return kExitFailed;
    }
    if (!apply_wan_flags(host.runtime, *flags, error)) {
        log("cannot host: {}", error);
        quorvi_runtime_destroy(host.runtime);
        return kExitFailed;
    }
    // The preferred PIN goes in, the PIN in effect comes back (a new one when none was given).
    std::uint8_t pin[32] = {};
    const std::string preferred = flags->get("--pin").value_or("");
    // copy writes no terminator; the zeroed buffer supplies it, since at most 31 of its 32 bytes
    // are filled.
    preferred.copy(reinterpret_cast<char*>(pin), sizeof pin - 1);
    // host.runtime is already set at this point because on_control uses it to answer requests. A
    // result of 0 means that hosting did not start.
    const auto bound = quorvi_start_host(host.runtime, *port, pin, sizeof pin, on_control, on_video, on_status, &host);
    if (bound == 0) {
        quorvi_runtime_destroy(host.runtime);
        return kExitFailed;
    }
    log("port {}", bound);
    log("access PIN {}", reinterpret_cast<const char*>(pin));
    // What a client prints on its first contact, for the two sides to compare.
    if (const auto identity = identity_json(host.runtime); identity.is_object()) {
        log("key fingerprint {}", identity.value("endpoint_id", std::string()));
    }

    SyntheticFrames frames(host.runtime, host.client_connected);
    WanStatusLines wan_lines;
    do {
        wan_lines.poll(host.runtime);
    } while (!stop_requested(std::chrono::milliseconds(50)));
    // Joins the frame thread while the runtime still exists. The destructor of frames runs only
    // after quorvi_runtime_destroy and then finds nothing left to join.
    frames.stop();
    quorvi_stop_host(host.runtime);
    log("stopped");
    quorvi_runtime_destroy(host.runtime);
    return kExitOk;
}

}  // namespace quorvi::cli
