// The two fixtures and the outsider as processes for the tests: the application's server
// (proxy_ipc_host), a proxy's client (proxy_ipc_peer) and a foreign writer of frames
// (ipc_outsider.py), each read as JSON lines.
#pragma once

#include "tests/net/support/LineProcess.hpp"
#include "tests/support/TempDir.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvi::app::ipctest {

using nlohmann::json;
using namespace std::chrono_literals;

inline constexpr auto kLong = std::chrono::milliseconds(30'000);

// Reads lines until one whose "kind" (or the given key) is `value`; skipped lines are kept.
class JsonLines {
public:
    explicit JsonLines(const std::vector<std::string>& argv) : process_(argv) {}

    std::optional<json> next(std::chrono::milliseconds timeout = kLong) {
        const auto line = process_.read_line(timeout);
        if (!line) return std::nullopt;
        return json::parse(*line, nullptr, false);
    }
    // The next line with key == value; lines before it are kept in `skipped`.
    json until(const std::string& key, const std::string& value, std::chrono::milliseconds timeout = kLong) {
        for (auto it = skipped.begin(); it != skipped.end(); ++it) {
            if (matches(*it, key, value)) {
                json found = std::move(*it);
                skipped.erase(it);
                return found;
            }
        }
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) throw std::runtime_error("no line with " + key + " = " + value);
            auto line = next(left);
            if (!line) throw std::runtime_error("output ended before " + key + " = " + value);
            if (matches(*line, key, value)) return *line;
            skipped.push_back(std::move(*line));
        }
    }
    void write(const json& line) { process_.write_line(line.dump()); }
    nettest::LineProcess& process() { return process_; }
    pid_t pid() const { return process_.pid(); }

    std::vector<json> skipped;

private:
    static bool matches(const json& line, const std::string& key, const std::string& value) {
        return line.is_object() && line.contains(key) && line[key].is_string() && line[key] == value;
    }

    nettest::LineProcess process_;
};

// The folder a host keeps its state in (XDG_STATE_HOME: its log), made before the host starts.
struct HostState {
    test::TempDir stateFolder;
};

// The server's process. Each line it writes to the application's log ("IPC") is reported as
// {"kind":"log","level":…,"line":…}; finishedLog reads the log file itself once the host ended.
class Host : private HostState, public JsonLines {
public:
    // A `prefix` runs the host as another user (otherUser()).
    explicit Host(std::vector<std::string> prefix = {})
        : JsonLines(withProgram(std::move(prefix), stateFolder.path())) {
        path = until("kind", "listening")["path"];
    }
    // The next line logged, its text.
    std::string nextLogLine() { return until("kind", "log")["line"]; }
    // Ends the host (end of input stops its server) and gives every line of its log file.
    std::vector<std::string> finishedLog() {
        if (process().finish(kLong) != 0) throw std::runtime_error("the host did not end well");
        std::ifstream file(stateFolder / "quorvi/quorvi.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);) lines.push_back(line);
        return lines;
    }
    void command(json line) {
        const std::string op = line["op"];
        write(line);
        until("kind", "done");
    }
    void expect(const std::string& appKey, std::uint64_t generation, pid_t pid) {
        command({{"op", "expect"}, {"appKey", appKey}, {"generation", generation}, {"pid", pid}});
    }
    void control(const std::string& appKey, const json& message) {
        command({{"op", "control"}, {"appKey", appKey}, {"message", message}});
    }
    void video(const std::string& appKey, std::uint32_t windowID, int count, int bytes, int keyEvery) {
        command({{"op", "video"}, {"appKey", appKey}, {"windowID", windowID}, {"count", count}, {"bytes", bytes},
                 {"keyEvery", keyEvery}});
    }
    std::string path;

private:
    static std::vector<std::string> withProgram(std::vector<std::string> prefix, const std::filesystem::path& state) {
        const bool otherUser = !prefix.empty();
        prefix.push_back("env");
        prefix.push_back("XDG_STATE_HOME=" + state.string());
        // Another user's files stay removable by the test.
        if (otherUser) {
            for (const char* word : {"/bin/sh", "-c", "umask 0; exec \"$0\""}) prefix.push_back(word);
        }
        prefix.push_back(QUORVI_PROXY_IPC_HOST);
        return prefix;
    }
};

class Peer : public JsonLines {
public:
    Peer(const std::string& path, const std::string& appKey, std::uint64_t generation, pid_t parentPID,
         std::vector<std::string> prefix = {})
        : JsonLines(argv(path, appKey, generation, parentPID, std::move(prefix))) {}

private:
    static std::vector<std::string> argv(const std::string& path, const std::string& appKey,
                                         std::uint64_t generation, pid_t parentPID,
                                         std::vector<std::string> prefix) {
        for (std::string arg : {std::string(QUORVI_PROXY_IPC_PEER), std::string("--ipc-socket"), path,
                                std::string("--app-key"), appKey, std::string("--generation"),
                                std::to_string(generation), std::string("--parent-pid"), std::to_string(parentPID)}) {
            prefix.push_back(arg);
        }
        return prefix;
    }
};

inline std::vector<std::string> outsider(std::vector<std::string> args, std::vector<std::string> prefix = {}) {
    prefix.push_back("/usr/bin/python3");
    prefix.push_back(std::string(QUORVI_SOURCE_DIR) + "/tests/app/proxy_ipc/ipc_outsider.py");
    for (auto& arg : args) prefix.push_back(std::move(arg));
    return prefix;
}

// Another user who can still pass the folder's permissions, as a squatter with privileges could.
inline std::vector<std::string> otherUser() {
    return {"setpriv", "--reuid", "65534", "--inh-caps", "+dac_override", "--ambient-caps", "+dac_override", "--"};
}

// The lines of a log that are the server's warnings; every line must be one whole entry, so none
// of a sender's text can have started a line of its own.
inline std::vector<std::string> ipcWarnings(const std::vector<std::string>& log) {
    static const std::regex entry(R"(^\[\d\d:\d\d:\d\d\.\d{3}\] \[(DEBUG|INFO |WARN |ERROR)\] \[[^\]]*\] .+$)");
    std::vector<std::string> warnings;
    for (const auto& line : log) {
        if (!std::regex_match(line, entry)) throw std::runtime_error("not a log entry: " + line);
        if (line.find("] [WARN ] [IPC] ") != std::string::npos) warnings.push_back(line);
    }
    return warnings;
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline json setQuality(int n) { return {{"kind", "setQualityMode"}, {"uint32Value", n}}; }

}  // namespace quorvi::app::ipctest
