/*
 * Lets a second start of the application wake the first one instead of running beside it. The
 * client side connects, sends one line and waits for "ok"; the server side checks the peer's user,
 * reads that line, answers and calls onReopen_. The client's steps block with a timeout, while the
 * server's run from Qt signals.
 */
#include "app/main/SingleInstance.hpp"

#include "app/services/QuorviLogger.hpp"
#include "app/support/XdgPaths.hpp"

#include <QLocalSocket>

#include <sys/socket.h>
#include <unistd.h>

namespace quorvi::app {
namespace {

constexpr int kConnectTimeoutMs = 2000;
constexpr int kLineLimit = 64;

bool sameUser(const QLocalSocket& socket) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // The kernel supplies these credentials, not the peer; if they cannot be read, the peer counts
    // as another user.
    if (getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == getuid();
}

}  // namespace

std::optional<std::filesystem::path> SingleInstance::socketPath() {
    const auto dir = xdg::privateTempDir();
    if (!dir) return std::nullopt;
    return *dir / "app.sock";
}

bool SingleInstance::sendReopenToRunningInstance(const std::filesystem::path& path) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(path.string()));
    if (!socket.waitForConnected(kConnectTimeoutMs)) return false;
    socket.write("reopen\n");
    if (!socket.waitForBytesWritten(kConnectTimeoutMs)) return false;
    // The answer line tells that the running instance took it.
    return socket.waitForReadyRead(kConnectTimeoutMs) && socket.readLine(kLineLimit).startsWith("ok");
}

SingleInstance::SingleInstance(std::function<void()> onReopen, QObject* parent)
    : QObject(parent), onReopen_(std::move(onReopen)) {
    // Must be set before listen, since the access rights are applied when the socket is created.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(&server_, &QLocalServer::newConnection, this, [this] { accept(); });
}

bool SingleInstance::listen(const std::filesystem::path& path) {
    const QString name = QString::fromStdString(path.string());
    if (server_.listen(name)) return true;
    QLocalServer::removeServer(name);
    return server_.listen(name);
}

void SingleInstance::accept() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        // Connected before the user check, so that a refused socket is deleted too.
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!sameUser(*socket)) {
            QuorviLogger::shared().warn("APP", "refused a reopen request from another user");
            socket->abort();
            continue;
        }
        QObject::connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() > kLineLimit) {
                socket->abort();
                return;
            }
            // A partial line stays buffered until more data brings the next readyRead.
            if (!socket->canReadLine()) return;
            const QByteArray line = socket->readLine(kLineLimit).trimmed();
            if (line == "reopen") {
                socket->write("ok\n");
                // Pushes the answer out before onReopen_ runs, as the client waits at most 2000 ms
                // for it.
                socket->flush();
                onReopen_();
            }
            socket->disconnectFromServer();
        });
    }
}

}  // namespace quorvi::app
