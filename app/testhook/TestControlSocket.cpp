/*
 * Runs a local socket server that turns text lines from processes of the same user into handler
 * calls. Listening starts only when asked, and a new connection has its peer's uid checked before
 * any request is read. Each complete line then goes to the handler along with a callback that
 * writes the answer to that same socket.
 */
#include "app/testhook/TestControlSocket.hpp"

#include "app/support/XdgPaths.hpp"

#include <QLocalSocket>
#include <QPointer>

#include <sys/socket.h>
#include <unistd.h>

namespace quorvi::app {

TestControlSocket::TestControlSocket(QuorviLogger& logger, Handler handler)
    : logger_(logger), handler_(std::move(handler)) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(&server_, &QLocalServer::newConnection, this, [this] { accept(); });
}

bool TestControlSocket::listen(const std::filesystem::path& path) {
    if (!path.is_absolute() || !xdg::isPrivateDir(path.parent_path())) {
        logger_.log(QuorviLogLevel::error, "TEST", "test control refused: the socket's folder is not private to this user");
        return false;
    }
    // A socket file left behind by a process that died would make listening fail, so the path is
    // cleared first.
    QLocalServer::removeServer(QString::fromStdString(path.string()));
    if (server_.listen(QString::fromStdString(path.string()))) return true;
    logger_.log(QuorviLogLevel::error, "TEST", "test control could not listen");
    return false;
}

void TestControlSocket::accept() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        ucred peer{};
        socklen_t length = sizeof peer;
        if (getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
            peer.uid != getuid()) {
            logger_.warn("TEST", "test control refused a peer of uid " + std::to_string(peer.uid));
            socket->abort();
            continue;
        }
        QObject::connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            while (socket->canReadLine()) {
                const QByteArray line = socket->readLine(kMaxRequestBytes + 1);
                // The handler may answer after the peer has gone and the socket is deleted; the
                // QPointer is then null and the answer is dropped.
                handler_(line.trimmed().toStdString(), [target = QPointer<QLocalSocket>(socket)](const std::string& text) {
                    if (!target) return;
                    target->write(QByteArray::fromStdString(text + "\n"));
                    target->flush();
                });
            }
            if (socket->bytesAvailable() > kMaxRequestBytes) socket->abort();
        });
    }
}

}  // namespace quorvi::app
