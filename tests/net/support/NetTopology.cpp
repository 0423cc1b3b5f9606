#include "tests/net/support/NetTopology.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace quorvi::nettest {
namespace {

std::string tool_path() { return std::string(QUORVI_SOURCE_DIR) + "/tests/net/netns_topology.py"; }

std::runtime_error sys_error(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

bool netns_available() { return geteuid() == 0 && access("/usr/sbin/ip", X_OK) == 0; }

CommandResult run_command(const std::string& ns, const std::vector<std::string>& argv) {
    std::vector<std::string> full;
    if (!ns.empty()) full = {"ip", "netns", "exec", ns};
    full.insert(full.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    for (auto& a : full) args.push_back(a.data());
    args.push_back(nullptr);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw sys_error("pipe");
    const pid_t pid = fork();
    if (pid < 0) throw sys_error("fork");
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(out[1]);
    CommandResult result;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n > 0) {
            result.output.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

NetTopology::NetTopology(std::string_view spec_json) {
    const auto r = run_command("", {"/usr/bin/python3", tool_path(), "up", "--owner",
                                    std::to_string(getpid()), std::string(spec_json)});
    if (r.status != 0) throw std::runtime_error("netns_topology up failed (see stderr)");
    const auto j = nlohmann::json::parse(r.output);
    id_ = j.at("id").get<std::string>();
    for (const auto& [node, name] : j.at("namespaces").items()) {
        namespaces_.emplace(node, name.get<std::string>());
    }
}

NetTopology::~NetTopology() {
    try {
        run_command("", {"/usr/bin/python3", tool_path(), "down", id_});
    } catch (...) {
        // Left for the next run's sweep, which removes topologies of processes that are gone.
    }
}

const std::string& NetTopology::ns(std::string_view node) const {
    const auto it = namespaces_.find(node);
    if (it == namespaces_.end()) throw std::out_of_range("no node " + std::string(node));
    return it->second;
}

NetnsScope::NetnsScope(const std::string& ns) {
    previous_fd_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (previous_fd_ < 0) throw sys_error("open own network namespace");
    const int fd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        close(previous_fd_);
        throw sys_error("open namespace " + ns);
    }
    const int rc = setns(fd, CLONE_NEWNET);
    close(fd);
    if (rc != 0) {
        close(previous_fd_);
        throw sys_error("enter namespace " + ns);
    }
}

NetnsScope::~NetnsScope() {
    setns(previous_fd_, CLONE_NEWNET);
    close(previous_fd_);
}

}  // namespace quorvi::nettest
