#pragma once

// A resolv.conf for one test namespace: `ip netns exec` puts /etc/netns/<ns>/resolv.conf in
// place of /etc/resolv.conf for the processes it starts there, so a child process of the test
// asks the test's own DNS server. Removed again on destruction.

#include <chrono>
#include <filesystem>
#include <string>

namespace quorvi::nettest {

class NetnsResolvConf {
public:
    // One try per query, `per_query` long, at `nameserver`.
    NetnsResolvConf(const std::string& ns, const std::string& nameserver,
                    std::chrono::seconds per_query = std::chrono::seconds(5));
    ~NetnsResolvConf();
    NetnsResolvConf(const NetnsResolvConf&) = delete;
    NetnsResolvConf& operator=(const NetnsResolvConf&) = delete;

private:
    std::filesystem::path dir_;
};

}  // namespace quorvi::nettest
