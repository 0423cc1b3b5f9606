#include "tests/net/support/PacketCapture.hpp"

#include "tests/support/WaitDeadline.hpp"

#include "tests/net/support/NetTopology.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace quorvi::nettest {

namespace {

constexpr std::uint16_t kMarkerPort = 9;
constexpr char kMarker[] = "quorvi capture marker";

}  // namespace

PacketCapture::PacketCapture(const std::string& ns, const std::string& iface, const std::string& filter)
    : ns_(ns), iface_(iface) {
    if (ns.empty() && iface != "lo") throw std::runtime_error("captures outside a test namespace only on lo");
    char tmpl[] = "/tmp/quorvi-capture-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    dir_ = tmpl;
    file_ = dir_ + "/capture.pcapng";

    std::vector<std::string> argv;
    if (!ns.empty()) argv = {"ip", "netns", "exec", ns};
    for (const char* a : {"dumpcap", "-q", "-i"}) argv.emplace_back(a);
    const std::string with_marker = "(" + filter + ") or (udp dst port " + std::to_string(kMarkerPort) + ")";
    argv.insert(argv.end(), {iface, "-f", with_marker, "-w", file_});
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);

    // dumpcap reports on stderr; a file rather than a pipe, so it never dies of a closed pipe
    // when it prints its summary on the way out.
    const std::string log = dir_ + "/dumpcap.log";
    const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log_fd < 0) throw std::runtime_error("open " + log);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        dup2(log_fd, STDERR_FILENO);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(log_fd);
    // dumpcap names the interface ("Capturing on ...") before it opens it; "File: ..." comes once
    // the capture is open with its filter and the output file exists, so packets are being taken.
    for (int waited_ms = 0;; waited_ms += 20) {
        std::ifstream in(log);
        const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (said.find("File: ") != std::string::npos) break;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
        if (pid_ < 0 || waited_ms > 10000) {
            stop();
            throw std::runtime_error("dumpcap did not start: " + said);
        }
        usleep(20 * 1000);
    }
}

PacketCapture::~PacketCapture() {
    try {
        stop();
    } catch (...) {
        // Entering the namespace failed for the marker, or dumpcap did not end: end it for good.
        if (pid_ > 0) testsupport::kill_and_reap(std::exchange(pid_, -1));
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void PacketCapture::stop() {
    if (pid_ <= 0) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool seen = false;
    while (!seen && std::chrono::steady_clock::now() < deadline) {
        send_marker();
        usleep(100 * 1000);
        seen = marker_in_file();
    }
    if (!seen) std::fprintf(stderr, "packet capture: the end marker never reached %s\n", file_.c_str());
    kill(pid_, SIGINT);
    (void)testsupport::wait_child_within(std::exchange(pid_, -1), "dumpcap to end after SIGINT", std::chrono::seconds(20));
}

void PacketCapture::send_marker() const {
    std::optional<NetnsScope> inside;
    if (!ns_.empty()) inside.emplace(ns_);
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;  // stop() keeps trying until its deadline, then says so
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kMarkerPort);
    if (iface_ == "lo" || iface_ == "any") {
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    } else {
        // A broadcast bound to the interface leaves through it whatever the routes say.
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, iface_.c_str(), static_cast<socklen_t>(iface_.size()));
        to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    }
    sendto(fd, kMarker, sizeof kMarker - 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    close(fd);
}

bool PacketCapture::marker_in_file() const {
    // The file is still being written, so its last packet may be cut short; tshark then
    // complains on stderr and fails, but lists every whole packet before it.
    const auto result = run_command("", {"sh", "-c",
                                         "exec tshark -n -r \"$0\" -Y \"udp.dstport == $1\" -T fields "
                                         "-e frame.number 2>/dev/null",
                                         file_, std::to_string(kMarkerPort)});
    return !result.output.empty();
}

std::vector<std::string> PacketCapture::fields(const std::string& display_filter,
                                               const std::vector<std::string>& names,
                                               const std::string& keylog) const {
    std::vector<std::string> argv = {"tshark", "-n", "-r", file_, "-Y", display_filter, "-T", "fields",
                                     "-E", "occurrence=a", "-E", "aggregator=,"};
    if (!keylog.empty()) argv.insert(argv.end(), {"-o", "tls.keylog_file:" + keylog});
    for (const auto& n : names) argv.insert(argv.end(), {"-e", n});
    const auto result = run_command("", argv);
    if (result.status != 0) throw std::runtime_error("tshark failed on " + file_);
    std::vector<std::string> rows;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    return rows;
}

}  // namespace quorvi::nettest
