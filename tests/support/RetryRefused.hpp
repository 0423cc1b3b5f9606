#pragma once

// Connecting again after a host refused an attempt at once (QUIC CONNECTION_REFUSED). A host
// takes at most a few attempts from one address at a time, each until its session is attached;
// on a loaded machine its side of a test's earlier connections can still hold them when a quick
// loop connects again. Such a refusal is the host's answer to a client too quick for it; tests
// about something else make the attempt again a little later. (Not for tests of whether one
// address can lock another out: there a refusal is the fault.)

#include <chrono>
#include <string>
#include <thread>

namespace quorvi::testsupport {

inline bool refused_at_once(const std::string& error) {
    return error.find("transport error 0x2") != std::string::npos;
}

// Calls `connect` (giving a Result) until it gives anything but a refusal at once, 20 ms apart,
// for `limit` at most; the last result.
template <typename Connect>
auto retry_refused(Connect&& connect, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto result = connect();
        if (result || !refused_at_once(result.error().to_string()) || std::chrono::steady_clock::now() > until) {
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace quorvi::testsupport
