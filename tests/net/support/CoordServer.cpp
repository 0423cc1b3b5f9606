/*
 * Starts the Node coordination fixture in a namespace and talks to it through two channels: a
 * control file it is given by path, and its standard output, which carries first the listening
 * port and then the request log. The constructor returns once the port is known, and later calls
 * replace the file or read the log.
 */
#include "tests/net/support/CoordServer.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <unistd.h>

namespace quorvi::nettest {

CoordServer::CoordServer(const std::string& ns, const std::string& ip, const CertificateFiles& cert) : ip_(ip) {
    char path[] = "/tmp/quorvi-coord-control-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) throw std::runtime_error("no control file");
    ::close(fd);
    control_file_ = path;
    // The file holds a valid empty object before the process that is given its path starts.
    control(nlohmann::json::object());
    process_.emplace(ns, std::vector<std::string>{"node", std::string(QUORVI_SOURCE_DIR) + "/tests/fixtures/coord/server.js",
                                                  "--cert", cert.cert, "--key", cert.key, "--host", ip, "--control",
                                                  control_file_});
    // A newline means the first line is complete and can be parsed as a whole.
    if (!process_->wait_for_output("\n", std::chrono::seconds(20))) {
        throw std::runtime_error("coordination fixture did not start: " + process_->output());
    }
    const auto first = process_->output();
    const auto line = nlohmann::json::parse(first.substr(0, first.find('\n')), nullptr, false);
    if (!line.is_object() || !line.contains("listening")) throw std::runtime_error("coordination fixture said: " + first);
    port_ = line["listening"].get<std::uint16_t>();
}

CoordServer::~CoordServer() {
    // The service is stopped before its control file disappears.
    process_.reset();
    std::filesystem::remove(control_file_);
}

std::string CoordServer::base_url() const { return "https://" + ip_ + ":" + std::to_string(port_); }

void CoordServer::control(const nlohmann::json& settings) {
    // Written aside and renamed, so the service never reads half a file.
    const auto temp = control_file_ + ".new";
    std::ofstream(temp) << settings.dump();
    std::filesystem::rename(temp, control_file_);
}

// Parses the whole output again in each round and returns what lies beyond seen_. With seen_ = 3
// and expected = 2 it waits for five requests and returns those from index 3 on. At the deadline
// it returns what is there, possibly fewer, and an expected of 0 does not wait.
std::vector<nlohmann::json> CoordServer::take_requests(std::size_t expected) {
    // The service logs a request before it answers, but its output may reach us after the answer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<nlohmann::json> all;
    for (;;) {
        all.clear();
        std::istringstream lines(process_->output());
        for (std::string line; std::getline(lines, line);) {
            // A line still being written fails to parse without throwing, is left out and gets
            // picked up in a later round.
            auto j = nlohmann::json::parse(line, nullptr, false);
            if (j.is_object() && j.contains("method")) all.push_back(std::move(j));
        }
        if (all.size() >= seen_ + expected || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<nlohmann::json> fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen_, all.size())), all.end());
    seen_ = all.size();
    return fresh;
}

}  // namespace quorvi::nettest
