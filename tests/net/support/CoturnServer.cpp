/*
 * Runs coturn in a test namespace and treats it as ready when real STUN requests get answers, not
 * when its log says so. The constructor builds the command line, starts the process and probes the
 * addresses in turn; the destructor stops the process and then deletes its temporary folder.
 */
#include "tests/net/support/CoturnServer.hpp"

#include "core/identity/Random.hpp"
#include "core/wan/StunMessage.hpp"
#include "tests/net/support/NetTopology.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace quorvi::nettest {

CoturnServer::CoturnServer(const std::string& ns, std::vector<std::string> ips, std::uint16_t port)
    : ns_(ns), ips_(std::move(ips)), port_(port) {
    char tmpl[] = "/tmp/quorvi-coturn-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    std::vector<std::string> argv = {"turnserver", "-n", "--stun-only", "--no-cli", "--no-tls", "--no-dtls",
                                     "--no-tcp", "--relay-threads", "0", "--listening-port", std::to_string(port),
                                     "--log-file", "stdout", "--simple-log", "--pidfile", dir_ + "/turnserver.pid",
                                     "--userdb", dir_ + "/turndb"};
    for (const auto& ip : ips_) argv.insert(argv.end(), {"--listening-ip", ip});
    process_.emplace(ns_, std::move(argv));
    // Ready once every address answers; coturn opens its listeners in no fixed order.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (const auto& ip : ips_) {
        while (!answers(ip)) {
            if (std::chrono::steady_clock::now() > deadline) {
                const auto said = process_->output();
                stop();
                throw std::runtime_error("coturn did not answer on " + ip + ": " + said);
            }
        }
    }
}

CoturnServer::~CoturnServer() {
    stop();
    std::error_code ec;
    // The error_code form reports a failed removal without throwing, as a destructor must not.
    std::filesystem::remove_all(dir_, ec);
}

void CoturnServer::stop() {
    if (process_) process_->stop();
}

std::string CoturnServer::server_list() const {
    std::string list;
    for (const auto& ip : ips_) list += (list.empty() ? "" : ",") + ip + ":" + std::to_string(port_);
    return list;
}

// One Binding Request from inside the namespace, with 100 ms for the answer.
bool CoturnServer::answers(const std::string& ip) const {
    // This must come before socket(), since a socket belongs to the namespace its thread is in at
    // creation.
    const NetnsScope inside(ns_);
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const timeval wait{0, 100 * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
    // A fresh transaction id for each request ties the answer to this probe.
    wan::StunTransactionId txid;
    identity::random_fill(txid);
    const auto request = wan::build_stun_binding_request(txid);
    sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    std::uint8_t buf[512];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    close(fd);
    // A timeout makes recv return -1, which counts as no answer, as does a reply that does not
    // parse for this id.
    return n > 0 && wan::parse_stun_binding_response(std::span(buf, static_cast<std::size_t>(n)), txid).has_value();
}

}  // namespace quorvi::nettest
