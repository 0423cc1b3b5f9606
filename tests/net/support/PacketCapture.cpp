#include "tests/net/support/PacketCapture.hpp"

#include "tests/net/support/NetTopology.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace quorvi::nettest {

PacketCapture::PacketCapture(const std::string& ns, const std::string& iface, const std::string& filter) {
    if (ns.empty() && iface != "lo") throw std::runtime_error("captures outside a test namespace only on lo");
    char tmpl[] = "/tmp/quorvi-capture-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    dir_ = tmpl;
    file_ = dir_ + "/capture.pcapng";

    std::vector<std::string> argv;
    if (!ns.empty()) argv = {"ip", "netns", "exec", ns};
    for (const char* a : {"dumpcap", "-q", "-i"}) argv.emplace_back(a);
    argv.insert(argv.end(), {iface, "-f", filter, "-w", file_});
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
    stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void PacketCapture::stop() {
    if (pid_ <= 0) return;
    // The kernel hands captured packets over in blocks that are released after a timeout;
    // dumpcap stopped before that drops the open block, so give the last packets time.
    usleep(700 * 1000);
    kill(pid_, SIGINT);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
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
