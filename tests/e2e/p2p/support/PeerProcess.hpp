#pragma once

// A quorvi_p2p_peer process (tests/e2e/p2p/P2pPeer.cpp) inside a network namespace, driven line
// by line: every line it printed is kept, and a test waits for the next line of a kind.

#include "tests/net/support/LineProcess.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvi::p2ptest {

// The peer program this build made.
std::string peer_program();

class PeerProcess {
public:
    // Starts `peer_program() <args>` in namespace `ns` with `environment` (NAME=value) added.
    // Throws std::runtime_error when it cannot be started.
    PeerProcess(const std::string& ns, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& environment);
    // The same for another program.
    PeerProcess(const std::string& program, const std::string& ns, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& environment);

    // The next line starting with `prefix` after the last line waited for; lines in between are
    // kept but passed over. Nothing when none came in time or the program ended.
    std::optional<std::string> wait_for(const std::string& prefix,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // The same for the next line that contains `part` anywhere.
    std::optional<std::string> wait_containing(const std::string& part,
                                               std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // What follows `prefix` on that line (the line without the prefix and one space).
    std::optional<std::string> value_of(const std::string& prefix,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Reads what the program has printed so far without waiting.
    void drain();
    // Every line read so far, and those of them that start with `prefix`.
    const std::vector<std::string>& lines() const { return lines_; }
    std::vector<std::string> lines_with(const std::string& prefix) const;
    // All lines read so far, one per line, for failure messages.
    std::string transcript() const;

    void command(const std::string& line) { process_.write_line(line); }
    // Asks the program to quit (closes its input) and waits; its exit status, -1 when it had to
    // be killed.
    int quit(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // The same for a program that stops on SIGTERM and never reads its input (quorvi-cli host):
    // sends it and waits.
    int stop(std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    std::optional<std::string> wait_matching(const std::function<bool(const std::string&)>& matches,
                                             std::chrono::milliseconds timeout);

    nettest::LineProcess process_;
    std::vector<std::string> lines_;
    std::size_t next_ = 0;  // lines before it were waited for or passed over
};

}  // namespace quorvi::p2ptest
