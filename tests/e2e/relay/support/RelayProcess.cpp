/*
 * Runs the relay as a child process and learns its ports by parsing the lines it prints. The later
 * queries hold no state of their own: they look the child up by pid in Linux's /proc on each call.
 */
#include "tests/e2e/relay/support/RelayProcess.hpp"

#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>


namespace quorvi::relaytest {

std::string relay_program() { return QUORVI_RELAY; }

RelayProcess::RelayProcess(const std::string& ns, const std::string& ip, std::vector<std::string> args,
                           std::uint16_t port) {
    std::vector<std::string> argv = {relay_program(), "--listen", ip + ":" + std::to_string(port)};
    argv.insert(argv.end(), args.begin(), args.end());
    process_.emplace(ns, argv);
    if (!process_->wait_for_output("listening on https://", std::chrono::seconds(10))) {
        throw std::runtime_error("relay did not start: " + process_->output());
    }
    // The STUN line follows the listening line at once.
    process_->wait_for_output("\n", std::chrono::seconds(1));
    const auto out = process_->output();
    std::smatch m;
    if (std::regex_search(out, m, std::regex(R"(listening on https://[^\s]*:(\d+))"))) port_ = std::stoi(m[1]);
    if (std::regex_search(out, m, std::regex(R"(stun on udp [^\s]*:(\d+))"))) stun_port_ = std::stoi(m[1]);
}

bool RelayProcess::alive() const {
    std::ifstream status("/proc/" + std::to_string(process_->pid()) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // A child that exited but was not reaped still has its entry, with "State: Z (zombie)",
        // and counts as dead.
        if (line.rfind("State:", 0) == 0) return line.find('Z') == std::string::npos;
    }
    return false;
}

std::size_t RelayProcess::rss_kib() const {
    std::ifstream status("/proc/" + std::to_string(process_->pid()) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // stoul skips the blanks and stops at the unit: "VmRSS:   5120 kB" gives 5120.
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
    }
    return 0;
}

}  // namespace quorvi::relaytest
