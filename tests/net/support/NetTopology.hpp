#pragma once

// C++ side of tests/net/netns_topology.py: builds a namespace topology for one test and removes
// it when the test ends, also when the test fails. See the script for the format of a topology description.

#include "tests/support/WaitDeadline.hpp"

#include <map>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::nettest {

// Two hosts, "a" and "b", on one link "lan", each with an IPv4 and an IPv6 address.
inline constexpr const char* kTwoHostLan = R"({"nodes": {
  "a": {"links": {"lan": ["10.93.0.2/24", "fd93::2/64"]}},
  "b": {"links": {"lan": ["10.93.0.3/24", "fd93::3/64"]}}
}})";

// Whether this process may build network namespaces (it runs as root).
bool netns_available();

class NetTopology {
public:
    // Builds the topology of `spec_json`; throws std::runtime_error when the tool fails (its
    // message goes to standard error).
    explicit NetTopology(std::string_view spec_json);
    ~NetTopology();
    NetTopology(const NetTopology&) = delete;
    NetTopology& operator=(const NetTopology&) = delete;

    // The namespace name of a node of the topology description; throws std::out_of_range for an unknown node.
    const std::string& ns(std::string_view node) const;
    const std::string& id() const { return id_; }

private:
    std::string id_;
    std::map<std::string, std::string, std::less<>> namespaces_;
};

// Moves the calling thread into a network namespace until destroyed; sockets the thread creates
// meanwhile belong to that namespace for their whole life, whichever thread uses them later.
class NetnsScope {
public:
    explicit NetnsScope(const std::string& ns);
    ~NetnsScope();
    NetnsScope(const NetnsScope&) = delete;
    NetnsScope& operator=(const NetnsScope&) = delete;

private:
    int previous_fd_ = -1;
};

// Runs argv inside namespace `ns` (empty: the current one) and returns its exit status and
// standard output. Throws std::runtime_error when the program cannot be started, and
// testsupport::WaitTimedOut when it has not ended within testsupport::kHangLimit.
using CommandResult = testsupport::CommandOutput;
CommandResult run_command(const std::string& ns, const std::vector<std::string>& argv,
                          std::source_location where = std::source_location::current());

}  // namespace quorvi::nettest
