/*
 * Drives the Python topology script through run_command() and moves threads between network
 * namespaces. NetTopology runs the script's "up", keeps the id and the node-to-namespace map from
 * its JSON reply, and passes that id to "down" on destruction. NetnsScope works from a namespace
 * name alone, such as one returned by ns().
 */
#include "tests/net/support/NetTopology.hpp"

#include <fcntl.h>
#include <sched.h>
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

CommandResult run_command(const std::string& ns, const std::vector<std::string>& argv, std::source_location where) {
    std::vector<std::string> full;
    if (!ns.empty()) full = {"ip", "netns", "exec", ns};
    full.insert(full.end(), argv.begin(), argv.end());
    // argv must not be empty, because front() names the command in the message.
    return testsupport::run_command_within(full, "the command " + argv.front() + " to end", testsupport::kHangLimit,
                                           where);
}

NetTopology::NetTopology(std::string_view spec_json) {
    const auto r = run_command("", {"/usr/bin/python3", tool_path(), "up", "--owner",
                                    std::to_string(getpid()), std::string(spec_json)});
    // Checked before parsing, so a failed run is not reported as a JSON error.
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
    // Uses thread-self because setns moves only the calling thread; /proc/self would give the main
    // thread's namespace, which may be another one.
    previous_fd_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (previous_fd_ < 0) throw sys_error("open own network namespace");
    const int fd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // The destructor does not run when the constructor throws, so the descriptor is closed
        // here.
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
    // This acts on the calling thread, so a scope must be destroyed on the thread that made it,
    // and nested scopes in reverse order.
    setns(previous_fd_, CLONE_NEWNET);
    close(previous_fd_);
}

}  // namespace quorvi::nettest
