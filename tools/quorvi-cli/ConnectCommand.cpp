#include "tools/quorvi-cli/ConnectCommand.hpp"

// The client side works through the core's C interface alone (quorvi.h, libquorvi.so): one
// runtime, quorvi_connect_smart to the target (an address, device code, connection string,
// endpoint id or trusted device), and every status text, control event and media frame the
// callbacks receive printed as a line.

#include "core/include/quorvi.h"
#include "tools/quorvi-cli/CliFlags.hpp"
#include "tools/quorvi-cli/CliLog.hpp"
#include "tools/quorvi-cli/DiagnoseCommand.hpp"
#include "tools/quorvi-cli/ExitCodes.hpp"
#include "tools/quorvi-cli/StopSignals.hpp"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

namespace quorvi::cli {

namespace {

// The host's two refusal texts, as the connect attempt reports them.
constexpr std::string_view kConnectFailed = "connect failed: ";
constexpr std::string_view kAuthRejected = "设备代码不存在或访问密码错误";
constexpr std::string_view kRateLimited = "尝试次数过多，请稍后再试";

// How long --discover browses before connecting, at most: until the target shows up.
constexpr auto kDiscoverWait = std::chrono::seconds(3);

// "host", "host:port", "[v6]", "[v6]:port", or a bare IPv6 address (two colons or more); a port,
// when given, must be one. Checked here so that a mistyped port is a usage error.
bool is_address_with_port(std::string_view text) {
    std::string_view port_text;
    bool has_port = false;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos || close == 1) return false;
        const auto rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(':')) return false;
            port_text = rest.substr(1);
            has_port = true;
        }
    } else if (const auto colon = text.find(':'); colon != std::string_view::npos && text.rfind(':') == colon) {
        if (colon == 0) return false;
        port_text = text.substr(colon + 1);
        has_port = true;
    } else if (text.empty()) {
        return false;
    }
    return !has_port || parse_port(port_text).has_value();
}

// A target typed with a colon names an address with a port (a connection string aside); other
// targets (codes, ids, names) go to the core as they are.
bool is_acceptable_target(std::string_view text) {
    if (text.starts_with("quorvi://")) return true;
    if (text.find(':') == std::string_view::npos && text.find('[') == std::string_view::npos) return !text.empty();
    return is_address_with_port(text);
}

// The text by which a listing of nearby devices names `target`: the target itself, or the digits
// of a device code typed with blanks or dashes.
std::string listed_form(std::string_view target) {
    std::string digits;
    for (const char c : target) {
        if (c >= '0' && c <= '9') {
            digits.push_back(c);
        } else if (c != ' ' && c != '-') {
            return std::string(target);
        }
    }
    return digits;
}

// Browses the local network until the target shows up among the nearby devices, at most
// kDiscoverWait.
void discover_first(QuorviRuntime* runtime, std::string_view target) {
    const auto started = quorvi_start_discovery(runtime);
    if (started != QUORVI_OK) {
        log("discovery not started: quorvi_start_discovery answered {}", started);
        return;
    }
    const auto wanted = "\"" + listed_form(target) + "\"";
    const auto deadline = std::chrono::steady_clock::now() + kDiscoverWait;
    std::string shown;
    while (std::chrono::steady_clock::now() < deadline) {
        char* listed = quorvi_list_peers_json(runtime);
        const std::string text = listed != nullptr ? listed : "";
        quorvi_free_string(listed);
        if (text != shown) log("peers: {}", text);
        shown = text;
        if (text.find(wanted) != std::string::npos || stop_requested(std::chrono::milliseconds(100))) return;
    }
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
    bool ask_for_apps = false;
    std::string file_to_send;
    std::uint64_t close_after_frames = 0;
    std::uint64_t frames = 0;  // touched only by the video callback, which runs one call at a time
};

// Once admitted: the requests the command line asked for.
void on_connected(Client& client) {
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

void on_control(void*, const char* json) { log("event: {}", json); }

void on_video(void* context, uint8_t codec, uint8_t flags, uint32_t window_id, uint64_t timestamp_us, uint16_t width,
              uint16_t height, const uint8_t*, size_t len) {
    auto* client = static_cast<Client*>(context);
    log("video: window {} codec {} flags {} {}x{} at {} us, {} bytes", window_id, codec, flags, width, height,
        timestamp_us, len);
    if (client->close_after_frames == 0) return;
    if (++client->frames == client->close_after_frames) {
        log("{} frames from the host, closing the session", client->frames);
        quorvi_disconnect(client->runtime);
        client->outcome.finish(kExitOk);
    }
}

void on_audio(void*, uint8_t codec, uint8_t flags, uint8_t channels, uint32_t sample_rate, uint64_t timestamp_us,
              const uint8_t*, size_t len) {
    log("audio: codec {} flags {} {} channel(s) at {} Hz, at {} us, {} bytes", codec, flags, channels, sample_rate,
        timestamp_us, len);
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

int connect_command(std::span<const std::string_view> args) {
    for (const auto arg : args) {
        if (arg == "--diagnose") return diagnose_command(args);
    }
    std::string error;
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
                   "[--apps] [--file PATH] [--frames N]\n",
                   error);
        return kExitUsage;
    }
    if (auto dir = flags->get("--config-dir")) ::setenv("QUORVI_CONFIG_DIR", std::string(*dir).c_str(), 1);

    // Ctrl-C is taken by wait_for_end on this thread; the core's threads, started below, never see it.
    block_stop_signals();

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
        code = wait_for_end(client);
    } else {
        log("cannot connect: quorvi_connect_smart answered {}", started);
    }
    quorvi_set_audio_callback(client.runtime, nullptr, nullptr);
    quorvi_disconnect(client.runtime);
    quorvi_runtime_destroy(client.runtime);
    return code;
}

}  // namespace quorvi::cli
