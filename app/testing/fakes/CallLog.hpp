// One log of the calls the recording stand-ins received, in order, each with the thread it came
// on. Any thread.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvi::app {

struct RecordedCall {
    std::string text;  // "<Type>.<member>(<arguments>)"
    std::thread::id thread;
};

class CallLog {
public:
    // The stand-ins of the application record what a peer can make them do (a host's topologies
    // reach the proxy manager's): past this many calls the oldest tenth goes.
    static constexpr std::size_t kMaxCalls = 100000;

    void record(std::string text);
    std::vector<RecordedCall> calls() const;
    // The texts only, in order.
    std::vector<std::string> texts() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<RecordedCall> calls_;
};

}  // namespace quorvi::app
