#pragma once

// The smallest HTTP/1.1 server a browser page can signal through: it listens on 127.0.0.1,
// reads one request per connection (headers and a Content-Length body) and answers it with what
// the handler returns. Served from the test's own poll loop (UdpEngineHost::watch).

#include <functional>
#include <string>

namespace quorvi::webrtc::test {

struct HttpRequest {
    std::string method;
    std::string path;  // with its query
    std::string body;
};

struct HttpResponse {
    std::string content_type = "text/plain";
    std::string body;
};

class HttpSignalServer {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;
    explicit HttpSignalServer(Handler handler);
    ~HttpSignalServer();

    int fd() const { return listener_; }
    int port() const { return port_; }
    // Accepts and answers one connection (the listener is readable).
    void serve_one();

private:
    Handler handler_;
    int listener_ = -1;
    int port_ = 0;
};

}  // namespace quorvi::webrtc::test
