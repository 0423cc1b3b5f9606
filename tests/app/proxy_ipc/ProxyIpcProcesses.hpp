// The two fixtures and the outsider as processes for the tests: the application's server
// (proxy_ipc_host), a proxy's client (proxy_ipc_peer) and a foreign writer of frames
// (ipc_outsider.py), each read as JSON lines.
#pragma once

#include "tests/net/support/LineProcess.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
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

class Host : public JsonLines {
public:
    explicit Host(std::vector<std::string> prefix = {}) : JsonLines(withProgram(std::move(prefix))) {
        path = until("kind", "listening")["path"];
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
    static std::vector<std::string> withProgram(std::vector<std::string> prefix) {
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

inline json setQuality(int n) { return {{"kind", "setQualityMode"}, {"uint32Value", n}}; }

}  // namespace quorvi::app::ipctest
