#include "tests/unit/webrtc/support/HttpSignalServer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace quorvi::webrtc::test {

HttpSignalServer::HttpSignalServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof local;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &len) != 0)
        throw std::runtime_error(std::string("HTTP listener: ") + std::strerror(errno));
    port_ = ntohs(local.sin_port);
}

HttpSignalServer::~HttpSignalServer() {
    if (listener_ >= 0) ::close(listener_);
}

void HttpSignalServer::serve_one() {
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;
    // The page sends its request at once; a stalled one is given up after two seconds. Chromium
    // also opens connections ahead of need and may send on one only later: such a connection is
    // closed without an answer, which Chromium meets by sending its request again on a new one.
    // (An answer there would be read as the answer to whatever request it carries next.)
    timeval limit{2, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string data;
    char buffer[65536];
    std::size_t header_end = std::string::npos;
    std::size_t content_length = 0;
    while (true) {
        const auto n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
        if (header_end == std::string::npos) {
            header_end = data.find("\r\n\r\n");
            if (header_end == std::string::npos) continue;
            std::string lower;
            for (std::size_t i = 0; i < header_end; ++i) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(data[i])));
            if (const auto at = lower.find("content-length:"); at != std::string::npos)
                content_length = std::stoul(lower.substr(at + 15));
        }
        if (data.size() >= header_end + 4 + content_length) break;
    }
    if (header_end == std::string::npos || data.size() < header_end + 4 + content_length) {
        ::close(connection);
        return;
    }
    HttpRequest request;
    const auto first_line = data.substr(0, data.find("\r\n"));
    const auto blank = first_line.find(' ');
    request.method = first_line.substr(0, blank);
    request.path = first_line.substr(blank + 1, first_line.find(' ', blank + 1) - blank - 1);
    request.body = data.substr(header_end + 4);
    const auto response = handler_(request);
    const auto text = "HTTP/1.1 200 OK\r\nContent-Type: " + response.content_type +
                      "\r\nCache-Control: no-store\r\nConnection: close\r\nContent-Length: " +
                      std::to_string(response.body.size()) + "\r\n\r\n" + response.body;
    std::size_t written = 0;
    while (written < text.size()) {
        const auto n = ::send(connection, text.data() + written, text.size() - written, MSG_NOSIGNAL);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    ::close(connection);
}

}  // namespace quorvi::webrtc::test
