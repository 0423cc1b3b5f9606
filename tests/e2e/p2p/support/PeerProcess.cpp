/*
 * Runs a program inside a network namespace and turns its output into a log that tests can wait
 * on. Lines read are appended to lines_, and next_ marks how far the waits have got. Waits move
 * that mark forward, while drain and the queries over the log leave it alone, so a drained line
 * can still satisfy a later wait.
 */
#include "tests/e2e/p2p/support/PeerProcess.hpp"

#include <csignal>

namespace quorvi::p2ptest {

using namespace std::chrono_literals;

std::string peer_program() { return QUORVI_P2P_PEER; }

namespace {

std::vector<std::string> command_line(const std::string& program, const std::string& ns,
                                      const std::vector<std::string>& args,
                                      const std::map<std::string, std::string>& environment) {
    // The result reads "ip netns exec NS env NAME=value PROGRAM ARGS". The assignments must
    // precede the program, because env takes the first word without "=" as the command. Both ip
    // and env replace themselves with what they start, so a signal sent to the process reaches the
    // program itself.
    std::vector<std::string> argv = {"ip", "netns", "exec", ns, "env"};
    for (const auto& [name, value] : environment) argv.push_back(name + "=" + value);
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

}  // namespace

PeerProcess::PeerProcess(const std::string& ns, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& environment)
    : PeerProcess(peer_program(), ns, args, environment) {}

PeerProcess::PeerProcess(const std::string& program, const std::string& ns, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& environment)
    : process_(command_line(program, ns, args, environment)) {
    // A command to a peer that has ended must fail, not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
}

std::optional<std::string> PeerProcess::wait_for(const std::string& prefix, std::chrono::milliseconds timeout) {
    return wait_matching([&](const std::string& line) { return line.starts_with(prefix); }, timeout);
}

std::optional<std::string> PeerProcess::wait_containing(const std::string& part, std::chrono::milliseconds timeout) {
    return wait_matching([&](const std::string& line) { return line.find(part) != std::string::npos; }, timeout);
}

std::optional<std::string> PeerProcess::wait_matching(const std::function<bool(const std::string&)>& matches,
                                                      std::chrono::milliseconds timeout) {
    // One deadline covers the whole wait, so a program that keeps printing other lines cannot
    // extend it.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        while (next_ < lines_.size()) {
            // The mark moves before the test, so a line that does not match is spent as well.
            // After "online" and "path x", waiting for "path " uses up both, and a later wait for
            // "online" needs a new one.
            const auto& line = lines_[next_++];
            if (matches(line)) return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Lines already kept are tested before this check, so even a zero timeout can succeed. The
        // cast truncates, so less than a millisecond left counts as none.
        if (left <= 0ms) return std::nullopt;
        auto line = process_.read_line(left);
        if (!line) return std::nullopt;
        lines_.push_back(std::move(*line));
    }
}

std::optional<std::string> PeerProcess::value_of(const std::string& prefix, std::chrono::milliseconds timeout) {
    auto line = wait_for(prefix, timeout);
    if (!line) return std::nullopt;
    // For prefix "ticket", the line "ticket abc" gives "abc" and a bare "ticket" gives an empty
    // string. Pass the prefix without its trailing space, or the value loses its first character.
    return line->size() > prefix.size() ? line->substr(prefix.size() + 1) : std::string();
}

void PeerProcess::drain() {
    while (auto line = process_.read_line(0ms)) lines_.push_back(std::move(*line));
}

// Searches the whole log, including lines the waits have passed, but reads nothing new; call drain
// first for the latest output.
std::vector<std::string> PeerProcess::lines_with(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& line : lines_) {
        if (line.starts_with(prefix)) out.push_back(line);
    }
    return out;
}

std::string PeerProcess::transcript() const {
    std::string out;
    for (const auto& line : lines_) {
        // Progress lines say little in a failure message.
        if (!line.starts_with("progress ")) out += line + "\n";
    }
    return out;
}

int PeerProcess::quit(std::chrono::milliseconds timeout) {
    // Stores what is already printed before the wait, so a transcript taken after a failed exit
    // includes it.
    drain();
    return process_.finish(timeout);
}

int PeerProcess::stop(std::chrono::milliseconds timeout) {
    drain();
    process_.signal(SIGTERM);
    return process_.finish(timeout);
}

}  // namespace quorvi::p2ptest
