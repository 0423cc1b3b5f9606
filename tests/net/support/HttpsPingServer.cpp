/*
 * Runs a Node script as a child process in a network namespace and learns about it only from its
 * output, read as one JSON object per line. The constructor takes the port from the first line.
 * requests() parses the whole output afresh on each pass, so no position is kept between calls.
 */
#include "tests/net/support/HttpsPingServer.hpp"

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace quorvi::nettest {

HttpsPingServer::HttpsPingServer(const std::string& ns, const std::string& ip, const CertificateFiles& cert) : ip_(ip) {
    process_.emplace(ns, std::vector<std::string>{"node", std::string(QUORVI_SOURCE_DIR) + "/tests/fixtures/https_ping/server.js",
                                                  "--cert", cert.cert, "--key", cert.key, "--host", ip});
    if (!process_->wait_for_output("\n", std::chrono::seconds(20))) {
        throw std::runtime_error("https fixture did not start: " + process_->output());
    }
    const auto first = process_->output();
    // With exceptions off, bad JSON gives a discarded value, which is not an object, so the next
    // check catches it too.
    const auto line = nlohmann::json::parse(first.substr(0, first.find('\n')), nullptr, false);
    if (!line.is_object() || !line.contains("listening")) throw std::runtime_error("https fixture said: " + first);
    port_ = line["listening"].get<std::uint16_t>();
}

std::string HttpsPingServer::base_url() const {
    return "https://" + ip_ + ":" + std::to_string(port_);
}

std::vector<nlohmann::json> HttpsPingServer::requests(std::size_t at_least) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        std::vector<nlohmann::json> out;
        std::istringstream lines(process_->output());
        for (std::string line; std::getline(lines, line);) {
            auto j = nlohmann::json::parse(line, nullptr, false);
            // A half-written last line fails to parse and is skipped; the next pass sees it whole.
            if (j.is_object() && j.contains("method")) out.push_back(std::move(j));
        }
        // On timeout the result may hold fewer than `at_least` entries, so callers must check its
        // size.
        if (out.size() >= at_least || std::chrono::steady_clock::now() >= deadline) return out;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace quorvi::nettest
