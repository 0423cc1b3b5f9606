#include "tools/quorvi-cli/ConnectCommand.hpp"

// The client side works through the core's C interface alone (quorvi.h, libquorvi.so): one
// runtime, quorvi_connect_smart to the target (an address, device code, connection string,
// endpoint id or trusted device), and every status text, control event and media frame the
// callbacks receive printed as a line.

#include "core/include/quorvi.h"
#include "tools/quorvi-cli/CliFlags.hpp"
#include "tools/quorvi-cli/CliLog.hpp"
#include "tools/quorvi-cli/CoreLog.hpp"
#include "tools/quorvi-cli/ConnectTargets.hpp"
#include "tools/quorvi-cli/DiagnoseCommand.hpp"
#include "tools/quorvi-cli/DiagnosisReport.hpp"
#include "tools/quorvi-cli/ExitCodes.hpp"
#include "tools/quorvi-cli/StopSignals.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvi::cli {

namespace {

// The host's two refusal texts, as the connect attempt reports them.
constexpr std::string_view kConnectFailed = "connect failed: ";
constexpr std::string_view kAuthRejected = "设备代码不存在或访问密码错误";
constexpr std::string_view kRateLimited = "尝试次数过多，请稍后再试";
// The live measurement ends by itself within seconds; this only guards against a lost report.
constexpr auto kLiveReportLimit = std::chrono::seconds(60);
constexpr std::string_view kDiagnoseLive = "--diagnose-live";

// The count of --diagnose-live[=N] (1 without "=N"), taken out of `args`; nothing when the flag
// is absent, 0 when N is not a whole number from 1.
std::optional<std::uint64_t> take_live_diagnoses(std::vector<std::string_view>& args) {
    std::optional<std::uint64_t> count;
    for (auto it = args.begin(); it != args.end();) {
        if (*it == kDiagnoseLive) {
            count = 1;
        } else if (it->starts_with(kDiagnoseLive) && it->substr(kDiagnoseLive.size()).starts_with('=')) {
            count = parse_count(it->substr(kDiagnoseLive.size() + 1)).value_or(0);
        } else {
            ++it;
            continue;
        }
        it = args.erase(it);
    }
    return count;
}

// What the callbacks saw that ends the command.
class Outcome {
public:
    void finish(int code) {
        std::lock_guard lock(mutex_);
        if (!code_) code_ = code;
    }
    std::optional<int> code() const {
        std::lock_guard lock(mutex_);
        return code_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<int> code_;
};

struct Client {
    QuorviRuntime* runtime = nullptr;
    Outcome outcome;
    std::atomic<bool> connected{false};
    bool ask_for_apps = false;
    std::string file_to_send;
    std::uint64_t close_after_frames = 0;
    std::uint64_t frames = 0;  // touched only by the video callback, which runs one call at a time
    // The session closes once the frames asked for have come and, with --apps, the host's
    // application list too (the two arrive on different callbacks, in either order).
    std::atomic<bool> frames_done{false};
    std::atomic<bool> apps_answered{false};
    std::atomic<bool> closing{false};
};

void close_when_done(Client& client) {
    if (!client.frames_done || (client.ask_for_apps && !client.apps_answered)) return;
    if (client.closing.exchange(true)) return;
    log("{} frames from the host, closing the session", client.close_after_frames);
    quorvi_disconnect(client.runtime);
    client.outcome.finish(kExitOk);
}

// Once admitted: the requests the command line asked for.
void on_connected(Client& client) {
    client.connected = true;
    if (client.ask_for_apps) log("asked for the host's applications ({})", quorvi_request_app_list_ex(client.runtime, false));
    if (!client.file_to_send.empty()) {
        const auto slash = client.file_to_send.rfind('/');
        const std::string name = slash == std::string::npos ? client.file_to_send : client.file_to_send.substr(slash + 1);
        const auto started = quorvi_send_file_blob(client.runtime, 1, "cli-file-1", name.c_str(),
                                                   client.file_to_send.c_str(), 10.0F, 10.0F);
        log("sending the file {} ({})", name, started);
    }
}

void on_status(void* context, const char* text) {
    auto* client = static_cast<Client*>(context);
    const std::string_view status(text);
    log("status: {}", status);
    if (status.starts_with(kConnectFailed)) {
        const auto reason = status.substr(kConnectFailed.size());
        client->outcome.finish(reason == kAuthRejected   ? kExitAuthRejected
                               : reason == kRateLimited ? kExitRateLimited
                                                        : kExitFailed);
    } else if (status == "disconnected from host") {
        client->outcome.finish(kExitOk);
    } else if (status.starts_with("connected to host: ")) {
        on_connected(*client);
    }
}

void on_control(void* context, const char* json) {
    auto* client = static_cast<Client*>(context);
    log("event: {}", json);
    if (std::string_view(json).find(R"("type":"list_apps_resp")") != std::string_view::npos) {
        client->apps_answered = true;
        close_when_done(*client);
    }
}

void on_video(void* context, uint8_t codec, uint8_t flags, uint32_t window_id, uint64_t timestamp_us, uint16_t width,
              uint16_t height, const uint8_t*, size_t len) {
    auto* client = static_cast<Client*>(context);
    log("video: window {} codec {} flags {} {}x{} at {} us, {} bytes", window_id, codec, flags, width, height,
        timestamp_us, len);
    if (client->close_after_frames == 0) return;
    if (++client->frames == client->close_after_frames) {
        client->frames_done = true;
        close_when_done(*client);
    }
}

void on_audio(void*, uint8_t codec, uint8_t flags, uint8_t channels, uint32_t sample_rate, uint64_t timestamp_us,
              const uint8_t*, size_t len) {
    log("audio: codec {} flags {} {} channel(s) at {} Hz, at {} us, {} bytes", codec, flags, channels, sample_rate,
        timestamp_us, len);
}

// Once connected, starts `count` live-session diagnoses one right after the other (each
// supersedes the one before, so one report comes) and waits for that report; then disconnects.
int diagnose_live(Client& client, std::uint64_t count) {
    while (!client.connected) {
        if (auto code = client.outcome.code()) return *code;
        if (stop_requested(std::chrono::milliseconds(100))) {
            log("interrupted: closing the session");
            quorvi_disconnect(client.runtime);
            return kExitOk;
        }
    }
    DiagnosisReport report;
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto started = quorvi_diagnose_active_session(client.runtime, DiagnosisReport::on_stage,
                                                            DiagnosisReport::on_report, &report);
        log("live diagnosis {} of {}: quorvi_diagnose_active_session answered {}", i + 1, count, started);
        if (started != QUORVI_OK) {
            quorvi_disconnect(client.runtime);
            return kExitFailed;
        }
    }
    const auto json = report.wait(client.runtime, kLiveReportLimit);
    quorvi_disconnect(client.runtime);
    return json ? DiagnosisReport::exit_code(*json) : report.interrupted() ? kExitOk : kExitFailed;
}

// Waits for the outcome or Ctrl-C (SIGINT, SIGTERM), which disconnects.
int wait_for_end(Client& client) {
    for (;;) {
        if (auto code = client.outcome.code()) return *code;
        if (stop_requested(std::chrono::milliseconds(100))) {
            log("interrupted: closing the session");
            quorvi_disconnect(client.runtime);
            return kExitOk;
        }
    }
}

}  // namespace

int connect_command(std::span<const std::string_view> all_args) {
    for (const auto arg : all_args) {
        if (arg == "--diagnose") return diagnose_command(all_args);
    }
    std::vector<std::string_view> args(all_args.begin(), all_args.end());
    const auto live_diagnoses = take_live_diagnoses(args);
    std::string error;
    if (live_diagnoses && *live_diagnoses == 0) error = "--diagnose-live=N takes a whole number from 1";
    const auto flags =
        parse_flags(args, {"--pin", "--config-dir", "--frames", "--file", "--port"}, error, {"--apps", "--discover"});
    std::uint64_t frames = 0;
    std::uint16_t default_port = 0;
    if (flags && flags->positional.size() == 1) {
        if (!is_acceptable_target(flags->positional.front())) error = "ADDR[:PORT] is not an address with an optional port";
        if (auto text = flags->get("--port")) {
            const auto port = parse_port(*text);
            if (!port) error = "--port takes a port number";
            default_port = port.value_or(0);
        }
        if (auto text = flags->get("--frames")) {
            const auto count = parse_count(*text);
            if (!count) error = "--frames takes a whole number";
            frames = count.value_or(0);
        }
    } else if (flags) {
        error = "give one TARGET";
    }
    if (!flags || !error.empty()) {
        fmt::print(stderr,
                   "connect: {}\nusage: quorvi-cli connect TARGET [--pin P] [--port N] [--discover] [--config-dir D] "
                   "[--apps] [--file PATH] [--frames N] [--diagnose-live[=N]]\n",
                   error);
        return kExitUsage;
    }
    if (auto dir = flags->get("--config-dir")) ::setenv("QUORVI_CONFIG_DIR", std::string(*dir).c_str(), 1);

    // Ctrl-C is taken by wait_for_end on this thread; the core's threads, started below, never see it.
    block_stop_signals();
    // The core's notices: among them the key fingerprint of a host reached for the first time.
    show_core_log(spdlog::level::info);

    Client client;
    client.close_after_frames = frames;
    client.ask_for_apps = flags->has("--apps");
    client.file_to_send = flags->get("--file").value_or("");
    client.runtime = quorvi_runtime_create(nullptr);
    if (client.runtime == nullptr) {
        log("cannot connect: the device identity could not be loaded or created");
        return kExitFailed;
    }
    quorvi_set_audio_callback(client.runtime, on_audio, &client);
    const std::string target(flags->positional.front());
    if (flags->has("--discover")) discover_first(client.runtime, target);
    const std::string pin(flags->get("--pin").value_or(""));
    log("connecting to {}", target);
    const auto started =
        quorvi_connect_smart(client.runtime, target.c_str(), default_port, pin.c_str(), on_control, on_video,
                             on_status, &client);
    int code = kExitFailed;
    if (started == QUORVI_OK) {
        code = live_diagnoses ? diagnose_live(client, *live_diagnoses) : wait_for_end(client);
    } else {
        log("cannot connect: quorvi_connect_smart answered {}", started);
    }
    quorvi_set_audio_callback(client.runtime, nullptr, nullptr);
    quorvi_disconnect(client.runtime);
    quorvi_runtime_destroy(client.runtime);
    return code;
}

}  // namespace quorvi::cli
