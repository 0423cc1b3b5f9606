// The test hook's socket (test builds only): a local server at a path inside a folder of ours
// closed to everyone else, taking one request a line from processes of this user and handing each
// to the owner with the way to answer it. A peer of another user is logged and answered nothing;
// a line longer than kMaxRequestBytes drops its connection. Main thread.
#pragma once

#include "app/services/QuorviLogger.hpp"

#include <QLocalServer>
#include <QObject>

#include <filesystem>
#include <functional>
#include <string>

namespace quorvi::app {

class TestControlSocket final : public QObject {
public:
    // The variable naming the application's socket.
    static constexpr const char* kVariable = "QUORVI_TEST_CONTROL";
    static constexpr qint64 kMaxRequestBytes = 65536;
    // One request line (trimmed) and where its answer line goes (without its line feed).
    using Handler = std::function<void(const std::string&, const std::function<void(const std::string&)>&)>;

    TestControlSocket(QuorviLogger& logger, Handler handler);
    // Listens at `path`; false (with one error line) when its folder is not ours alone or
    // listening fails.
    bool listen(const std::filesystem::path& path);

private:
    void accept();

    QuorviLogger& logger_;
    Handler handler_;
    QLocalServer server_;
};

}  // namespace quorvi::app
