// One side of a session driven through the application's bridge over the real core
// (libquorvi.so), for the bridge's end-to-end tests. Writes one JSON object per line on stdout:
//   {"kind":"started","port":P,"pin":"..."}        host: bound
//   {"kind":"status","text":"..."}                  a status text
//   {"kind":"event","event":{...}}                  a control event, re-encoded
//   {"kind":"video","window_id":W,"len":N,"sha256":"..."}
//   {"kind":"refused","code":C}                     the core refused the start
// and runs until its standard input closes.
//
//   bridge_peer host --port 0 --pin P [--frames N [--early K]]
//   bridge_peer client 127.0.0.1:PORT --pin P [--send-all] [--big-text]
//
// The host answers "list_apps_req" with a fixed application list and "start_session" with a
// fixed window topology and one frame. --frames N: instead of that frame, N frames of the window,
// timestamps 1 to N, the first a keyframe; --early K: K of them go before the topology. --send-all: on connecting the client asks for the
// application list, calls every sender once (a file of its own twice) and starts a session.
// --big-text: on connecting it commits a 10 MB text, then a short one.
// The client reads lines on standard input meanwhile:
//   start B [W]   starts a session of application B (window W, 0 when left out)
//   stop W        stops window W's stream
//   click W X Y   a left press and release at (X, Y) in window W
//   apps [installed]  asks for the host's application list (with the installed applications)
// answering {"kind":"error","line":"..."} to any other line.
#include "app/bridge/QuorviBridge.hpp"
#include "app/bridge/core_api/RealCoreApi.hpp"
#include "app/support/JsonWriter.hpp"
#include "tests/app/bridge_peer/PeerScript.hpp"
#include "tests/support/StdoutLines.hpp"

#include <openssl/evp.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <sstream>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <span>
#include <thread>

namespace {

using namespace quorvi::app;

void emit(const std::string& line) { quorvi::test::printLine(line); }

void emitText(const char* kind, const char* key, const std::string& text) {
    json::JsonWriter writer;
    writer.beginObject().key("kind").string(kind).key(key).string(text).endObject();
    emit(*writer.finish());
}

std::string sha256Hex(const std::vector<std::uint8_t>& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(kHex[digest[i] >> 4]);
        text.push_back(kHex[digest[i] & 0x0F]);
    }
    return text;
}

void emitEvent(const ControlEventMessage& event) {
    const std::optional<std::string> encoded = encodeControlEvent(event);
    if (encoded) {
        emit(R"({"kind":"event","event":)" + *encoded + "}");
    }
}

void waitForStdinToClose() {
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
}

std::optional<std::uint32_t> windowNumber(const std::string& text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<float> coordinate(const std::string& text) {
    float value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// One input line of the client (see above); false when it is none.
bool runClientLine(QuorviBridge& bridge, const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    if (words.empty()) return true;
    if (words[0] == "start" && (words.size() == 2 || words.size() == 3)) {
        const auto window = words.size() == 3 ? windowNumber(words[2]) : std::optional<std::uint32_t>(0);
        if (!window) return false;
        bridge.startRemoteSession(words[1], *window);
        return true;
    }
    if (words[0] == "stop" && words.size() == 2) {
        const auto window = windowNumber(words[1]);
        if (!window) return false;
        bridge.stopRemoteSession(*window);
        return true;
    }
    if (words[0] == "apps" && (words.size() == 1 || (words.size() == 2 && words[1] == "installed"))) {
        bridge.core().request_app_list_ex(bridge.runtime(), words.size() == 2);
        return true;
    }
    if (words[0] == "click" && words.size() == 4) {
        const auto window = windowNumber(words[1]);
        const auto x = coordinate(words[2]);
        const auto y = coordinate(words[3]);
        if (!window || !x || !y) return false;
        // Mouse event types: 1 down, 2 up; button 0 is the left one.
        bridge.sendMouse(*window, *x, *y, 1, 0, 1, 0);
        bridge.sendMouse(*window, *x, *y, 2, 0, 1, 0);
        return true;
    }
    return false;
}

// Input lines for the client's bridge until standard input closes; a line longer than this is
// refused whole.
constexpr std::size_t kMaxLineBytes = 4096;
void runClientLines(QuorviBridge& bridge) {
    std::string pending;
    bool overlong = false;
    char buffer[4096];
    for (ssize_t n; (n = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0;) {
        pending.append(buffer, static_cast<std::size_t>(n));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (overlong) {
                overlong = false;
                continue;
            }
            if (!runClientLine(bridge, line)) {
                json::JsonWriter writer;
                writer.beginObject().key("kind").string("error").key("line").string(line).endObject();
                emit(*writer.finish());
            }
        }
        if (pending.size() > kMaxLineBytes) {
            pending.clear();
            if (!overlong) emit(R"({"kind":"error","line":"too long"})");
            overlong = true;
        }
    }
}

int usage() {
    std::fprintf(stderr,
                 "usage: bridge_peer host --port P --pin PIN [--frames N [--early K]]\n"
                 "       bridge_peer client ADDR:PORT --pin PIN [--send-all] [--big-text]\n");
    return 64;
}

// What the host sends for "start_session": with `frames` 0 the topology and one frame, else the
// frames 1 to `frames` of the window with the topology after the first `early` of them.
struct HostScript {
    std::uint32_t frames = 0;
    std::uint32_t early = 0;
};

void startSession(QuorviBridge& self, const HostScript& script) {
    const std::vector<WindowTopologyItem> windows = peer_script::topology();
    const std::vector<std::uint8_t> frame = peer_script::frame();
    if (script.frames == 0) {
        self.sendWindowTopology(windows);
        self.core().send_video_frame(self.runtime(), 1, 1, peer_script::kFrameWindow, 1000, 1280, 800, frame.data(),
                                     frame.size());
        return;
    }
    // Small frames a little apart, so the core's send queue never has to drop one.
    const std::span<const std::uint8_t> small(frame.data(), 1024);
    for (std::uint32_t n = 1; n <= script.frames; ++n) {
        if (n == script.early + 1) self.sendWindowTopology(windows);
        self.core().send_video_frame(self.runtime(), 1, n == 1 ? 1 : 0, peer_script::kFrameWindow, n, 1280, 800,
                                     small.data(), small.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (script.early >= script.frames) self.sendWindowTopology(windows);
}

int runHost(std::uint16_t port, const std::string& pin, HostScript script) {
    auto bridge = QuorviBridge::create(realCoreApi(), "bridge-peer-host");
    if (!bridge) {
        std::fprintf(stderr, "%s\n", QuorviBridge::kRuntimeCreationFailed);
        return 1;
    }
    const std::weak_ptr<QuorviBridge> weak = bridge;
    bridge->setOnStatus([](std::string text) { emitText("status", "text", text); });
    bridge->setOnControlEvent([weak, script](ControlEventMessage event) {
        emitEvent(event);
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        if (event.type == "list_apps_req") {
            const std::vector<RemoteAppSummary> apps = peer_script::appList();
            self->sendAppList(apps);
        } else if (event.type == "start_session") {
            startSession(*self, script);
        }
    });
    const std::optional<HostStart> started = bridge->startHost(port, pin);
    if (!started) {
        emit(R"({"kind":"refused","code":0})");
        return 1;
    }
    json::JsonWriter writer;
    writer.beginObject().key("kind").string("started").key("port").unsignedNumber(started->boundPort);
    writer.key("pin").string(started->pin).endObject();
    emit(*writer.finish());
    waitForStdinToClose();
    return 0;
}

void sendAll(QuorviBridge& bridge) {
    bridge.core().request_app_list_ex(bridge.runtime(), true);
    for (const peer_script::Send& send : peer_script::sends()) {
        send.call(bridge);
    }
    const std::filesystem::path file = peer_script::writeOutgoingFile();
    bridge.sendFileBlob(7, 5, 6, file);
    bridge.sendFileBlob(7, 5, 6, file);
    bridge.startRemoteSession(peer_script::kSessionBundle, 0);
}

void sendBigText(QuorviBridge& bridge) {
    bridge.sendTextCommit(1, std::string(10 * 1024 * 1024, 'x'));
    bridge.sendTextCommit(1, "after");
}

int runClient(const std::string& target, const std::string& pin, bool all, bool bigText) {
    auto bridge = QuorviBridge::create(realCoreApi(), "bridge-peer-client");
    if (!bridge) {
        std::fprintf(stderr, "%s\n", QuorviBridge::kRuntimeCreationFailed);
        return 1;
    }
    const std::weak_ptr<QuorviBridge> weak = bridge;
    bridge->setOnStatus([weak, all, bigText](std::string text) {
        emitText("status", "text", text);
        if (!text.starts_with("connected to host: ")) {
            return;
        }
        if (const auto self = weak.lock()) {
            if (all) {
                sendAll(*self);
            }
            if (bigText) {
                sendBigText(*self);
            }
        }
    });
    bridge->setOnControlEvent([](ControlEventMessage event) { emitEvent(event); });
    bridge->setOnVideoFrame([](EncodedVideoPacket packet) {
        json::JsonWriter writer;
        writer.beginObject().key("kind").string("video").key("window_id").unsignedNumber(packet.windowID);
        writer.key("len").unsignedNumber(packet.data.size()).key("sha256").string(sha256Hex(packet.data));
        writer.endObject();
        emit(*writer.finish());
    });
    const CoreStart start = bridge->connectSmart(target, 0, pin);
    if (!start.started()) {
        emit(R"({"kind":"refused","code":)" + std::to_string(start.code) + "}");
        return 1;
    }
    runClientLines(*bridge);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        return usage();
    }
    std::string pin;
    std::optional<std::uint16_t> port;
    HostScript script;
    const auto number = [](const std::string& text) -> std::optional<std::uint32_t> {
        std::uint32_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
        return value;
    };
    std::string target;
    bool all = false;
    bool bigText = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--pin" && i + 1 < args.size()) {
            pin = args[++i];
        } else if (args[i] == "--port" && i + 1 < args.size()) {
            const std::string& text = args[++i];
            std::uint16_t value = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (error != std::errc() || end != text.data() + text.size()) {
                return usage();
            }
            port = value;
        } else if ((args[i] == "--frames" || args[i] == "--early") && i + 1 < args.size()) {
            const auto value = number(args[i + 1]);
            if (!value) {
                return usage();
            }
            (args[i] == "--frames" ? script.frames : script.early) = *value;
            ++i;
        } else if (args[i] == "--send-all") {
            all = true;
        } else if (args[i] == "--big-text") {
            bigText = true;
        } else if (target.empty() && !args[i].starts_with("--")) {
            target = args[i];
        } else {
            return usage();
        }
    }
    if (args[0] == "host" && port) {
        return runHost(*port, pin, script);
    }
    if (args[0] == "client" && !target.empty()) {
        return runClient(target, pin, all, bigText);
    }
    return usage();
}
