/*
 * Prints log lines stamped with the local time, and formats endpoints for them.
 */
#include "tools/quorvi-cli/CliLog.hpp"

#include "core/handshake/LimiterKey.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace quorvi::cli {

void log_line(std::string_view text) {
    static std::mutex mutex;
    const auto now = std::chrono::system_clock::now();
    const auto secs = std::chrono::system_clock::to_time_t(now);
    // Taken from the same reading as the seconds, so the two parts of the time agree.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&secs, &local);
    const std::lock_guard lock(mutex);
    fmt::print("[{:02}:{:02}:{:02}.{:03}] {}\n", local.tm_hour, local.tm_min, local.tm_sec, ms, text);
    // Output to a pipe or file is buffered in blocks, so without this lines would show up late.
    std::fflush(stdout);
}

std::string endpoint_text(const boost::asio::ip::udp::endpoint& endpoint) {
    // The address as the host's limiter counts the client.
    const auto address = handshake::lan_limiter_key(endpoint);
    // A colon marks IPv6: "::1" with port 40001 becomes "[::1]:40001".
    return address.find(':') == std::string::npos ? fmt::format("{}:{}", address, endpoint.port())
                                                  : fmt::format("[{}]:{}", address, endpoint.port());
}

}  // namespace quorvi::cli
